/*
 * Drives the sources an XML parser pulls its bytes from: characters in memory, an owned string and
 * a file. Tests call read directly, with init and close around it where those matter; the last one
 * goes through the static callbacks that take the input as a plain pointer. read gives the number
 * of bytes, 0 at the end and -1 on failure.
 */
#include "utils/XMLInput.h"

#include "utils/URI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(XMLInputTest, constInputReadsInPiecesAndTerminatesShortReads)
{
    XMLConstCharInput empty("", 0);
    char buf[8];
    EXPECT_EQ(empty.read(buf, sizeof buf), 0);

    const char data[] = "abcdef";
    XMLConstCharInput in(data, 6);
    EXPECT_EQ(in.read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // The fill of 'x' tells the one zero byte written at index 2 from the untouched byte at index
    // 3.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(in.read(buf, 8), 2); // the remainder, then a zero byte right after it
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 'x');
    EXPECT_EQ(in.read(buf, 8), 0);
    EXPECT_TRUE(in.init("ISO-8859-1"));
    EXPECT_EQ(in.encoding(), "ISO-8859-1");
    EXPECT_TRUE(in.baseURI().isEmpty());
}

TEST(XMLInputTest, stringInputReadsItsOwnCopy)
{
    auto text = std::make_unique<std::string>("<a/>");
    XMLStringInput in(*text);
    (*text)[1] = 'b';
    // The source is altered and then freed before the first read, so an input that merely pointed
    // at it could not yield "<a/>".
    text.reset();
    char buf[16];
    EXPECT_EQ(in.read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf), "<a/>");
}

TEST(XMLInputTest, fileInputOnMissingFileFailsButKeepsItsName)
{
    XMLFileInput in("/nonexistent/dir/conf.xml");
    EXPECT_FALSE(in.init(""));
    char buf[4];
    EXPECT_EQ(in.read(buf, 4), -1);
    EXPECT_EQ(in.baseURI().toString(), "file:/nonexistent/dir/conf.xml");
    in.close(); // harmless without a file
}

TEST(XMLInputTest, fileInputPassesBytesThroughUndecompressed)
{
    XMLFileInput in(QOV_TEST_DATA "/xml/config.xml.gz");
    ASSERT_TRUE(in.init(""));
    unsigned char buf[2];
    ASSERT_EQ(in.read(reinterpret_cast<char*>(buf), 2), 2);
    EXPECT_EQ(buf[0], 0x1f); // gzip magic, as stored
    EXPECT_EQ(buf[1], 0x8b);
    in.close();
    EXPECT_EQ(in.read(reinterpret_cast<char*>(buf), 2), -1);
}

TEST(XMLInputTest, fileInputReportsReadErrors)
{
    XMLFileInput in("/"); // opens, but reading a directory fails
    char buf[4];
    // Where the platform refuses to open a directory, init fails and there is no read error to
    // check.
    if (in.init("")) {
        EXPECT_EQ(in.read(buf, 4), -1);
    }
}

struct TrackedInput : XMLConstCharInput {
    TrackedInput(bool* closed, bool* destroyed) : XMLConstCharInput("", 0), m_closed(closed), m_destroyed(destroyed) {}
    ~TrackedInput() override { *m_destroyed = true; }
    void close() override { *m_closed = true; }
    // The flags live in the test, because the object is already gone when they are checked.
    bool* m_closed;
    bool* m_destroyed;
};

TEST(XMLInputTest, closeCallbackClosesThenDestroys)
{
    bool closed = false, destroyed = false;
    // Allocated with new because closeCallback deletes the input; a local object would be
    // destroyed twice.
    XMLInput* in = new TrackedInput(&closed, &destroyed);
    char buf[4];
    EXPECT_EQ(XMLInput::readCallback(in, buf, 4), 0);
    EXPECT_EQ(XMLInput::closeCallback(in), 0);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(destroyed);
}

} // namespace
