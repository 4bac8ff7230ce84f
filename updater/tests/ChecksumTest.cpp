/*
 * Compares Checksum with the digests that sha1sum and sha256sum print for the same file, then
 * tries expected values and types it must refuse. The fixture writes one 5000-octet file for each
 * test. check digests the stored octets and checkOpen the decompressed ones, so they agree on a
 * plain file and differ on a gzip file. Refusals are judged by the result and by the log line, so
 * a LogCapture must exist before the call.
 */
#include "updater/Checksum.h"

#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;
using updater::test::shellOutput;

namespace {

std::string firstWord(const std::string& s)
{
    // The tools print the digest, then spaces and the path. Without a space find gives npos and
    // the whole string is returned.
    return s.substr(0, s.find(' '));
}

class ChecksumTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string data;
    std::string path;
    void SetUp() override
    {
        // 7919 is odd, so the low octet takes all 256 values before it repeats: 0, 239, 222 and so
        // on, zero octets included.
        for (int i = 0; i < 5000; ++i)
            data += static_cast<char>((i * 7919) & 0xff);
        path = dir.write("blob", data);
    }
};

} // namespace

TEST_F(ChecksumTest, matchesSha1sumAndSha256sum)
{
    Checksum sha{firstWord(shellOutput("sha1sum '" + path + "'")), "sha"};
    Checksum sha256{firstWord(shellOutput("sha256sum '" + path + "'")), "sha256"};
    ASSERT_EQ(sha.value.size(), 40u);
    ASSERT_EQ(sha256.value.size(), 64u);
    EXPECT_TRUE(sha.check(path));
    EXPECT_TRUE(sha256.check(path));
    EXPECT_TRUE(sha256.checkOpen(path)) << "an uncompressed file's open checksum is its stored one";
}

TEST_F(ChecksumTest, checkOpenDigestsTheDecompressedContent)
{
    // -k keeps the plain file beside the compressed one.
    ASSERT_EQ(system(("gzip -k '" + path + "'").c_str()), 0);
    std::string gz = path + ".gz";
    Checksum open{firstWord(shellOutput("zcat '" + gz + "' | sha256sum")), "sha256"};
    EXPECT_TRUE(open.checkOpen(gz));
    EXPECT_FALSE(open.check(gz));
}

TEST_F(ChecksumTest, refusesValuesThatAreNotExactLowercaseHex)
{
    std::string good = firstWord(shellOutput("sha256sum '" + path + "'"));
    std::string upper = good;
    for (auto& c : upper)
        c = static_cast<char>(toupper(c));
    for (const std::string& v : {upper, " " + good, good + " ", good.substr(1)}) {
        // A new capture for each value, so an earlier failure's message cannot satisfy this check.
        LogCapture log;
        EXPECT_FALSE((Checksum{v, "sha256"}.check(path))) << v;
        EXPECT_TRUE(log.has("FAILS against")) << log.text();
    }
}

TEST_F(ChecksumTest, refusesMd5OnceLoudlyAndUnknownTypesEveryTime)
{
    LogCapture log;
    EXPECT_FALSE((Checksum{"00", "md5"}.check(path)));
    EXPECT_FALSE((Checksum{"00", "md5"}.check(path)));
    std::string t = log.text();
    // The second search starts 20 characters on, past the place where the first match's
    // "encountered" begins, so only a repeated warning is found.
    size_t first = t.find("WARNING: encountered insecure MD5 checksums: discarding them");
    // Another test of this binary may have given the warning already; never twice.
    EXPECT_EQ(t.find("encountered insecure MD5", first == std::string::npos ? 0 : first + 20), std::string::npos);
    // Only the exact names "sha" and "sha256" are used as valid here; "sha1" and a different case
    // are refused.
    for (const char* type : {"sha1", "sha512", "SHA256", ""}) {
        EXPECT_FALSE((Checksum{"00", type}.check(path)));
        EXPECT_TRUE(log.has(std::string("ERROR: unsupported checksum type '") + type + "'")) << type;
    }
}

TEST_F(ChecksumTest, failsOnMissingFileAndEmptyExpectedValue)
{
    LogCapture log;
    // "ab" is not empty, so the failure comes from opening the file and not from the empty-value
    // check.
    EXPECT_FALSE((Checksum{"ab", "sha256"}.check(dir.file("missing"))));
    EXPECT_TRUE(log.has("failed opening '" + dir.file("missing") + "' for checksumming (No such file or directory)"))
        << log.text();
    EXPECT_FALSE((Checksum{"", "sha256"}.check(path)));
    EXPECT_TRUE(log.has("ERROR: attempted to check an empty checksum"));
}

TEST_F(ChecksumTest, emptyFileVerifiesAgainstTheDigestOfEmptyInput)
{
    std::string empty = dir.write("empty", "");
    EXPECT_TRUE((Checksum{"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "sha256"}.check(empty)));
    EXPECT_TRUE((Checksum{"da39a3ee5e6b4b0d3255bfef95601890afd80709", "sha"}.checkOpen(empty)));
}

TEST(HexTextTest, writesHighNibbleFirstInLowercase)
{
    const uint8_t b[] = {0xab, 0x01, 0xf0};
    EXPECT_EQ(hexText(b, 3), "ab01f0");
}
