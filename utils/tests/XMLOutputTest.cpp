/*
 * Covers the outputs an XML writer sends its bytes to, using libxml2's output buffer directly.
 * init creates that buffer, with an encoder where the encoding needs one; text goes in through
 * libxml2 calls and reaches write on a flush or close. The file tests call write themselves, and a
 * counting output shows which callbacks run when a buffer is closed and when the object is merely
 * destroyed.
 */
#include "utils/XMLOutput.h"

#include <gtest/gtest.h>
#include <libxml/xmlIO.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

struct EncodingCase {
    const char* name;
    bool ok;
    const char* bytes; // what "é" becomes
};

class XMLOutputEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(XMLOutputEncodingTest, convertsOnlyForEncodingsOtherThanUTF8AndASCII)
{
    XMLStringOutput out;
    ASSERT_EQ(out.init(GetParam().name), GetParam().ok);
    if (!GetParam().ok) {
        EXPECT_EQ(out.buffer(), nullptr);
        return;
    }
    ASSERT_NE(out.buffer(), nullptr);
    // The two bytes are "é" in UTF-8, the form libxml2 takes its text in. ISO-8859-1 has to turn
    // them into the single byte e9.
    EXPECT_GE(xmlOutputBufferWriteString(out.buffer(), "\xc3\xa9"), 0);
    // Text may wait in the buffer or the encoder, so the string is complete only after the flush.
    EXPECT_GE(xmlOutputBufferFlush(out.buffer()), 0);
    EXPECT_EQ(out.getString(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, XMLOutputEncodingTest,
                         ::testing::Values(EncodingCase{"", true, "\xc3\xa9"}, EncodingCase{"UTF-8", true, "\xc3\xa9"},
                                           EncodingCase{"utf-8", true, "\xc3\xa9"},
                                           // libxml2 does not classify "ASCII" as ASCII, so its
                                           // encoder writes character references.
                                           EncodingCase{"ASCII", true, "&#233;"},
                                           EncodingCase{"ISO-8859-1", true, "\xe9"},
                                           EncodingCase{"no-such-charset", false, ""}));

// mkstemp creates the file and replaces the X's in place. Only the path is used afterwards, so the
// descriptor is closed at once; the caller unlinks the file.
std::string tempPath()
{
    char tmpl[] = "/tmp/qovxmloutXXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    return tmpl;
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(XMLOutputTest, fileOutputTruncatesOnConstructionAndWritesOnClose)
{
    std::string path = tempPath();
    // The temporary stream closes at the end of this statement, so the old content is in the file
    // before the output is constructed.
    std::ofstream(path) << "old content";
    {
        XMLFileOutput out(path);
        EXPECT_EQ(slurp(path), ""); // truncated before anything is written
        ASSERT_TRUE(out.init(""));
        EXPECT_EQ(out.write("<a/>", 4), 4);
        EXPECT_EQ(out.close(), 0);
        EXPECT_EQ(out.write("x", 1), -1); // closed
    }
    EXPECT_EQ(slurp(path), "<a/>");
    unlink(path.c_str());

    XMLFileOutput bad("/nonexistent/dir/out.xml");
    EXPECT_FALSE(bad.init(""));
}

TEST(XMLOutputTest, shortFileWriteIsAnError)
{
    // On Linux this device opens normally and refuses written data for lack of space, so init
    // succeeds and the failure shows in write.
    XMLFileOutput out("/dev/full");
    ASSERT_TRUE(out.init(""));
    std::string big(1 << 16, 'x'); // larger than stdio's buffer, so the write reaches the device
    EXPECT_EQ(out.write(big.data(), static_cast<int>(big.size())), -1);
}

// Counts calls through pointers to the test's own variables, which can still be read after the
// object is destroyed. write claims to have taken the full length, so libxml2 sees no error.
struct CountingOutput : XMLOutput {
    explicit CountingOutput(int* writes, int* closes) : m_writes(writes), m_closes(closes) {}
    int write(const char*, int length) override
    {
        ++*m_writes;
        return length;
    }
    int close() override
    {
        ++*m_closes;
        return 0;
    }
    int* m_writes;
    int* m_closes;
};

TEST(XMLOutputTest, destroyingAnOpenOutputWritesNothingMore)
{
    int writes = 0, closes = 0;
    {
        CountingOutput out(&writes, &closes);
        ASSERT_TRUE(out.init(""));
        EXPECT_EQ(xmlOutputBufferWriteString(out.buffer(), "<pending/>"), 0); // buffered, nothing written yet
    }
    // Checked after the block, once the destructor has run: the pending text is dropped, neither
    // written nor followed by a close.
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(closes, 0);
}

TEST(XMLOutputTest, closeCallbackClosesAndDropsTheBufferButKeepsTheObject)
{
    int writes = 0, closes = 0;
    CountingOutput out(&writes, &closes);
    ASSERT_TRUE(out.init(""));
    xmlOutputBufferWriteString(out.buffer(), "<a/>");
    xmlOutputBufferClose(out.buffer()); // flushes, then runs the close callback
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(closes, 1);
    // libxml2 frees the buffer in this close, so the object has to forget its pointer or its
    // destructor would free it again.
    EXPECT_EQ(out.buffer(), nullptr);
}

} // namespace
