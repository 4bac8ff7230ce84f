#include "device/resac/DigestCalculator.h"

#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int64_t kPart = DigestCalculator::kDefaultPartSize;

std::string content(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

std::string run(const std::string& command)
{
    std::string out = shellOutput(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string firstWord(const std::string& s)
{
    return s.substr(0, s.find(' '));
}

// The S3 multipart ETag as the reference tool computes it from the file, parts of `part` bytes.
std::string pythonETag(const ScratchDir& dir, const std::string& file, int64_t part)
{
    std::string script = "import hashlib,sys\n"
                         "d=open(sys.argv[1],'rb').read(); p=int(sys.argv[2])\n"
                         "parts=[d[i:i+p] for i in range(0,len(d),p)] or [b'']\n"
                         "if len(parts)==1: print('\"%s\"' % hashlib.md5(d).hexdigest())\n"
                         "else: print('\"%s-%d\"' % (hashlib.md5(b''.join(hashlib.md5(x).digest() for x in "
                         "parts)).hexdigest(), len(parts)))\n";
    std::string py = dir.write("etag.py", script);
    return run("/usr/bin/python3 '" + py + "' '" + file + "' " + std::to_string(part));
}

void feed(DigestCalculator& d, const std::string& s, size_t chunk)
{
    for (size_t i = 0; i < s.size(); i += chunk)
        d.update(s.data() + i, std::min(chunk, s.size() - i));
}

} // namespace

struct SizeCase {
    size_t size;
    const char* suffix; // of the S3-style tag
};

class DigestCalculatorSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DigestCalculatorSizes, matchesTheCommandLineDigestsAndTheMultipartReference)
{
    ScratchDir dir;
    std::string data = content(GetParam().size);
    std::string file = dir.write("c.bin", data);

    DigestCalculator d(true, kPart);
    feed(d, data, 1 << 20);
    std::string amz = d.getAMZETag();
    std::string qov = d.getQOVETag();

    EXPECT_EQ(qov, "\"SHA256-" + firstWord(run("sha256sum '" + file + "'")) + "\"");
    EXPECT_EQ(amz, pythonETag(dir, file, kPart));
    if (std::string(GetParam().suffix).empty())
        EXPECT_EQ(amz, "\"" + firstWord(run("md5sum '" + file + "'")) + "\"");
    else
        EXPECT_NE(amz.find(GetParam().suffix), std::string::npos) << amz;
}

INSTANTIATE_TEST_SUITE_P(Sizes, DigestCalculatorSizes,
                         ::testing::Values(SizeCase{0, ""}, SizeCase{1, ""}, SizeCase{kPart, ""},
                                           SizeCase{kPart + 1, "-2\""}, SizeCase{2 * kPart + 7, "-3\""}));

TEST(DigestCalculatorTest, anyChunkingGivesTheSameTags)
{
    // A small part size makes single calls cross many part boundaries.
    ScratchDir dir;
    std::string data = content(95);
    std::string file = dir.write("c.bin", data);
    std::string expected = pythonETag(dir, file, 10);
    ASSERT_NE(expected.find("-10\""), std::string::npos) << expected;
    for (size_t chunk : {size_t(1), size_t(3), size_t(10), size_t(11), size_t(95)}) {
        DigestCalculator d(true, 10);
        feed(d, data, chunk);
        EXPECT_EQ(d.getAMZETag(), expected) << chunk;
        EXPECT_EQ(d.getPartCount(), 10);
    }
    // Exactly k parts keeps the last one open until a tag is taken.
    DigestCalculator exact(true, 10);
    feed(exact, content(30), 30);
    EXPECT_EQ(exact.getPartCount(), 3);
}

TEST(DigestCalculatorTest, tagsMayBeTakenInEitherOrderAndStayTheSame)
{
    std::string data = content(25);
    DigestCalculator a(true, 10), b(true, 10);
    feed(a, data, 25);
    feed(b, data, 25);
    std::string amz = a.getAMZETag();
    std::string qovB = b.getQOVETag();
    EXPECT_EQ(b.getAMZETag(), amz);
    EXPECT_EQ(a.getQOVETag(), qovB);
    EXPECT_EQ(a.getAMZETag(), amz);
    EXPECT_EQ(b.getQOVETag(), qovB);
}

TEST(DigestCalculatorTest, misuseIsRefusedWithItsMessage)
{
    auto code = [](auto&& f) {
        try {
            f();
        } catch (const QOVError& e) {
            return std::to_string(e.code()) + " " + e.what();
        }
        return std::string("no error");
    };
    DigestCalculator manual(false, 0);
    EXPECT_NE(code([&] { manual.newPart(); }).find("do not call newPart for the first part"), std::string::npos);
    DigestCalculator automatic;
    automatic.update("x", 1);
    EXPECT_NE(code([&] { automatic.newPart(); }).find("do not call newPart if auto multipart is on"),
              std::string::npos);
    automatic.getQOVETag();
    std::string after = code([&] { automatic.update("y", 1); });
    EXPECT_EQ(after.substr(0, 3), "50 ");
    EXPECT_NE(after.find("do not call update after get"), std::string::npos);
    manual.update("x", 1);
    manual.getAMZETag();
    EXPECT_NE(code([&] { manual.newPart(); }).find("do not call newPart after get"), std::string::npos);
    EXPECT_NE(code([] { DigestCalculator bad(true, 0); }).find("auto multipart requires part size"),
              std::string::npos);
}

TEST(DigestCalculatorTest, resetForgetsEverythingBefore)
{
    DigestCalculator d(true, 4);
    d.update("0123456789", 10);
    d.getAMZETag();
    d.reset();
    d.update("ab", 2);
    DigestCalculator fresh(true, 4);
    fresh.update("ab", 2);
    EXPECT_EQ(d.getAMZETag(), fresh.getAMZETag());
    EXPECT_EQ(d.getQOVETag(), fresh.getQOVETag());
    EXPECT_EQ(d.getPartCount(), 1);
}

TEST(DigestCalculatorTest, manualPartsFollowTheCallersSplit)
{
    DigestCalculator d(false, 0);
    d.update("abc", 3);
    d.newPart();
    d.update("de", 2);
    std::list<std::string> parts;
    MD5Digest p1, p2;
    p1.update("abc", 3);
    p2.update("de", 2);
    parts.push_back("\"" + toBase16(p1.final()) + "\"");
    parts.push_back("\"" + toBase16(p2.final()) + "\"");
    EXPECT_EQ(d.getAMZETag(), DigestCalculator::computeMultipartAMZETag(parts));
}

TEST(DigestCalculatorTest, multipartTagFromPartTags)
{
    // The MD5 of no bytes.
    EXPECT_EQ(DigestCalculator::computeMultipartAMZETag({}), "\"d41d8cd98f00b204e9800998ecf8427e-0\"");
    EXPECT_EQ(DigestCalculator::computeMultipartAMZETag({"\"d41d8cd98f00b204e9800998ecf8427e\"",
                                                         "d41d8cd98f00b204e9800998ecf8427e"}),
              "");
    EXPECT_EQ(DigestCalculator::computeMultipartAMZETag({"\""}), "");
}

TEST(MD5DigestTest, finalIsHeldUntilTheNextUpdate)
{
    MD5Digest d;
    EXPECT_EQ(toBase16(d.final()), "d41d8cd98f00b204e9800998ecf8427e");
    d.update("abc", 3);
    std::string abc = toBase16(d.final());
    EXPECT_EQ(abc, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(toBase16(d.final()), abc);
    d.update("abc", 3); // a new run, not a continuation
    EXPECT_EQ(toBase16(d.final()), abc);
}
