// The player program as a user runs it: version, usage text and the start-up failures that end
// with status 1.
#include "TelvoraTestSupport.h"

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

constexpr const char* kConfig =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n";

class TelvoraProgramTest : public ::testing::Test {
protected:
    // The program run inside the scratch folder, which becomes its initial directory too.
    Outcome play(const std::string& args)
    {
        return run("cd " + quote(dir.path()) + " && " + quote(player()) + " -no-switch -initialDir " +
                   quote(dir.path()) + " " + args + " 2>/dev/null");
    }
    Scratch dir;
};

TEST_F(TelvoraProgramTest, versionPrintsTheNameAndBannerAndAnEmptyLine)
{
    Outcome r = play("-v");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lumaric Player version 'Taldrum 4.9.8-39432'\n\n");
}

struct UsageRun {
    const char* name;
    const char* args;
};

class TelvoraUsageTest : public TelvoraProgramTest, public ::testing::WithParamInterface<UsageRun> {};

TEST_P(TelvoraUsageTest, printsTheUsageTextByteForByteAndEndsWithStatusZero)
{
    Outcome r = play(GetParam().args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readFile(std::string(QOV_TEST_DATA) + "/usage.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TelvoraUsageTest,
                         ::testing::Values(UsageRun{"help", "-h"}, UsageRun{"glDisplay", "-dis gl cfg.xml"},
                                           UsageRun{"twoDocuments", "a.xml b.xml"},
                                           UsageRun{"zeroSize", "-size 0 720"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TelvoraProgramTest, withoutADisplayOutputPlayModeEndsWithStatusOneAndSaysWhy)
{
    dir.write("cfg.xml", kConfig);
    Outcome r = play("-dis fb cfg.xml");
    EXPECT_EQ(r.status, 1);
    std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("Display not available, cannot play"), std::string::npos) << log;
    // The start line names the whole command line.
    EXPECT_NE(log.find("started with : '"), std::string::npos) << log;
}

TEST_F(TelvoraProgramTest, theDefaultDisplayIsUnavailableToo)
{
    dir.write("cfg.xml", kConfig);
    Outcome r = play("cfg.xml");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(readFile(dir.file("log/player.log")).find("Display not available, cannot play"), std::string::npos);
}

TEST_F(TelvoraProgramTest, aConfiguredFileOutputIsBuiltAndTheControllerStillNeedsARenderer)
{
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>\n"
                         "  <player><displayFile/></player>\n"
                         "</configFile>\n");
    Outcome r = play("cfg.xml");
    EXPECT_EQ(r.status, 1);
    std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("Build SVGDisplayFile(dir=tmp/)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Display not available, cannot play"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot make the playback controller: no renderer for the playback controller"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Player failed to start."), std::string::npos) << log;
}

TEST_F(TelvoraProgramTest, aConfiguredScreenOutputIsNotAvailableYet)
{
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>\n"
                         "  <player><displayEGL/></player>\n"
                         "</configFile>\n");
    Outcome r = play("cfg.xml");
    EXPECT_EQ(r.status, 1);
    std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("Error while building display, display not available"), std::string::npos) << log;
    EXPECT_NE(log.find("Display not available, cannot play"), std::string::npos) << log;
}

TEST_F(TelvoraProgramTest, theOfflineModeWordsAloneSetUpAndEndWithStatusZeroWritingNothing)
{
    for (const char* mode : {"-preview", "-mediacheck"}) {
        Outcome r = runPrivate("cd " + quote(dir.path()) + " && " + quote(player()) + " " + mode + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(r.out, "") << mode;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace
