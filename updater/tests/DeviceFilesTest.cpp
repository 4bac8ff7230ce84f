#include "updater/DeviceFiles.h"

#include "updater/SystemPaths.h"
#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

namespace {

class DeviceFilesTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string saved[4];
    void SetUp() override
    {
        saved[0] = SystemPaths::ms_strIdentifiers;
        saved[1] = SystemPaths::ms_strOsRelease;
        saved[2] = SystemPaths::ms_strOsReleaseFallback;
        saved[3] = SystemPaths::ms_strRandom;
        SystemPaths::ms_strIdentifiers = dir.file("identifiers");
        SystemPaths::ms_strOsRelease = dir.file("etc-os-release");
        SystemPaths::ms_strOsReleaseFallback = dir.file("usr-os-release");
    }
    void TearDown() override
    {
        SystemPaths::ms_strIdentifiers = saved[0];
        SystemPaths::ms_strOsRelease = saved[1];
        SystemPaths::ms_strOsReleaseFallback = saved[2];
        SystemPaths::ms_strRandom = saved[3];
    }
};

struct IdCase {
    const char* file;
    const char* expected;
};

class IdentifierCases : public DeviceFilesTest, public ::testing::WithParamInterface<IdCase> {};

} // namespace

TEST_P(IdentifierCases, readsTheFirstNonEmptyValue)
{
    dir.write("identifiers", GetParam().file);
    EXPECT_EQ(readIdentifier("QOV_SN"), GetParam().expected) << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IdentifierCases,
    ::testing::Values(IdCase{"QOV_SN=A1\n", "A1"}, IdCase{"   QOV_SN=A1 B  \t\n", "A1 B"}, IdCase{"QOV_SN = A1\n", ""},
                      IdCase{"QOV_SN=\"quoted x\"\n", "quoted x"}, IdCase{"QOV_SN='single'\n", "single"},
                      IdCase{"QOV_SN=\"open\nQOV_SN=later\n", ""}, IdCase{"QOV_SN=\nQOV_SN=later\n", "later"},
                      IdCase{"# QOV_SN=no\nQOV_SNX=no\nQOV_SN= lead\n", " lead"},
                      IdCase{"QOV_SN=\"\"\nQOV_SN=x\n", "x"}, IdCase{"QOV_SN=\"\n", ""}, IdCase{"noequals\n", ""}));

TEST_F(DeviceFilesTest, longIdentifierLinesArriveInPieces)
{
    // The second piece of the long line starts with the key and is read as a line of its own.
    dir.write("identifiers", std::string("X=") + std::string(125, 'a') + "QOV_SN=piece\n");
    EXPECT_EQ(readIdentifier("QOV_SN"), "piece");
}

TEST_F(DeviceFilesTest, missingIdentifiersFileWarnsAndGivesNothing)
{
    LogCapture log;
    EXPECT_EQ(readIdentifier("QOV_SN"), "");
    EXPECT_TRUE(log.has("WARNING: could not open " + dir.file("identifiers") + ": No such file or directory"));
}

TEST_F(DeviceFilesTest, osReleaseValuesLoseQuotesAndBackslashesAndTheLastLineWins)
{
    dir.write("etc-os-release", "NAME=x\nVERSION_ID=\"1.2\"\nVERSION_ID='3.4-a\\\"b'  \n");
    std::string v;
    EXPECT_TRUE(readOsReleaseValue("VERSION_ID=", v));
    EXPECT_EQ(v, "3.4-a\"b");
    dir.write("etc-os-release", "VERSION_ID=a\\\n");
    EXPECT_EQ(firmwareVersion(), "a") << "a trailing backslash ends the value";
    dir.write("etc-os-release", "QOV_NO_UPDATE=\n");
    v = "old";
    EXPECT_TRUE(readOsReleaseValue("QOV_NO_UPDATE=", v));
    EXPECT_EQ(v, "");
    EXPECT_FALSE(readOsReleaseValue("VERSION_ID=", v));
    EXPECT_EQ(firmwareVersion(), "");
}

TEST_F(DeviceFilesTest, osReleaseFallsBackOnlyWhenTheFirstFileIsMissing)
{
    dir.write("usr-os-release", "VERSION_ID=9.1\n");
    EXPECT_EQ(firmwareVersion(), "9.1");
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a mode-0 file";
    dir.write("etc-os-release", "VERSION_ID=1\n");
    chmod(dir.file("etc-os-release").c_str(), 0);
    EXPECT_EQ(firmwareVersion(), "");
}

TEST_F(DeviceFilesTest, osReleaseThatIsADirectoryGivesNoVersionWithoutTheFallback)
{
    dir.write("usr-os-release", "VERSION_ID=9.1\n");
    mkdir(dir.file("etc-os-release").c_str(), 0755);
    EXPECT_EQ(firmwareVersion(), "") << "an /etc/os-release that exists but cannot be read";
}

TEST_F(DeviceFilesTest, randomBytesFailInsteadOfLoopingAtEndOfFile)
{
    uint8_t buf[8];
    EXPECT_TRUE(readRandomBytes(buf, sizeof buf));
    LogCapture log;
    SystemPaths::ms_strRandom = dir.write("short", "abc");
    EXPECT_FALSE(readRandomBytes(buf, sizeof buf));
    EXPECT_TRUE(log.has("could not read random data")) << log.text();
    SystemPaths::ms_strRandom = dir.file("none");
    EXPECT_FALSE(readRandomBytes(buf, sizeof buf));
    EXPECT_TRUE(
        log.has("ERROR: could not open '" + dir.file("none") + "' to gather random data (No such file or directory)."));
    SystemPaths::ms_strRandom = dir.path(); // a directory: read fails with EISDIR
    EXPECT_FALSE(readRandomBytes(buf, sizeof buf));
}
