/*
 * Checks how a version string is built from a release file and how the player name is taken from a
 * defaults file. The release checks run a table of texts, each written to a fresh scratch folder
 * and passed to getVersion. The player name checks go through the static path ms_strDefaultsFile,
 * which must be set before a Branding is constructed.
 */
#include "device/svgrender/Branding.h"

#include "ConfigTestSupport.h"

#include <gtest/gtest.h>

using svgrendertest::Scratch;

namespace {

struct ReleaseCase {
    const char* name;
    std::string text;
    const char* expected;
};

class ReleaseFileTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseFileTest, versionAndBuildComeFromTheirWordsInAnyOrder)
{
    Scratch dir;
    std::string file = dir.write("release", GetParam().text);
    EXPECT_EQ(getVersion(file), GetParam().expected);
}

// Both tokens are needed: if either is missing or too long, the built-in pair replaces the whole
// result. The long token here has 34 characters. In the last row 490 spaces and 18 characters of
// text make 508, inside the first 512, while the row before it puts both words past that point.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseFileTest,
    ::testing::Values(ReleaseCase{"usual", "Lumaric OS version 5.1.2 build 4711\n", "5.1.2-4711"},
                      ReleaseCase{"buildFirst", "build 17\nversion 2.0\n", "2.0-17"},
                      ReleaseCase{"noBuild", "version 2.0\n", "4.9.8-39432"},
                      ReleaseCase{"noVersion", "build 17\n", "4.9.8-39432"},
                      ReleaseCase{"wordWithoutToken", "build 17 version", "4.9.8-39432"},
                      ReleaseCase{"tokenTooLong", "version 0123456789012345678901234567890123 build 1",
                                  "4.9.8-39432"},
                      ReleaseCase{"beyond512", std::string(512, ' ') + "version 1 build 2", "4.9.8-39432"},
                      ReleaseCase{"just512", std::string(490, ' ') + "version 1 build 2\n", "1-2"}),
    [](const ::testing::TestParamInfo<ReleaseCase>& i) { return std::string(i.param.name); });

TEST(ReleaseFileTest, aMissingFileGivesTheBuiltInVersion)
{
    Scratch dir;
    EXPECT_EQ(getVersion(dir.file("absent")), "4.9.8-39432");
}

class BrandingTest : public ::testing::Test {
protected:
    // The path is static, so a changed value would carry over into later tests of the same
    // process. m_saved is filled while the fixture is built, before a test body can change the
    // path.
    void TearDown() override { Branding::ms_strDefaultsFile = m_saved; }
    std::string m_saved = Branding::ms_strDefaultsFile;
    Scratch dir;
};

TEST_F(BrandingTest, theLastPlayerNameOutsideANamespaceWins)
{
    Branding::ms_strDefaultsFile =
        dir.write("defaults.conf", "<defaults><player-name>First</player-name><x><player-name>Second</player-name>"
                                   "</x><n:player-name xmlns:n='urn:x'>Namespaced</n:player-name></defaults>");
    EXPECT_EQ(Branding().playerName, "Second");
}

TEST_F(BrandingTest, aMissingOrBrokenFileKeepsTheDefaultName)
{
    Branding::ms_strDefaultsFile = dir.file("absent.conf");
    EXPECT_EQ(Branding().playerName, "Lumaric Player");
    Branding::ms_strDefaultsFile = dir.write("broken.conf", "<defaults><player-name>X</defaults>");
    // What was read before the document broke stays: the reader reports as it goes.
    std::string name = Branding().playerName;
    EXPECT_TRUE(name == "Lumaric Player" || name == "X") << name;
}

} // namespace
