/*
 * Checks how a RendererConfig collects output names, from lists given as text and from XML files.
 * Each test gets a scratch folder, a fresh config and a recording logger. XML cases put a body
 * between kHead and kTail, write it with file() and load it. outputs() is compared as a set, so
 * order and duplicates do not count there, and a missing file is told from a broken one by
 * load()'s return value and the level of the logged line.
 */
#include "panelwright/RendererConfig.h"

#include "modeset/tests/RecordingLogger.h"
#include "panelwright/tests/PanelFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using Set = std::set<std::string>;

// Opens both elements and sets the default namespace, so a body without prefixes belongs to it;
// kTail closes them.
const std::string kHead = "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'><player>";
const std::string kTail = "</player></configFile>";

class RendererConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qov-rconf-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Each call overwrites the same file, so a path from an earlier call then leads to the new
    // text.
    std::string file(const std::string& text)
    {
        const std::string path = dir + "/qovconfig.xml";
        PanelFixture::writeFile(path, text);
        return path;
    }

    std::string dir;
    RecordingLogger log;
    RendererConfig config;
};

} // namespace

TEST_F(RendererConfigTest, listsSplitAtCommasAndWhiteSpaceAndDropSuffixesAndAuto)
{
    // In the first text ":foo" is cut off, "auto" and the empty piece between two commas are
    // dropped, and two names remain. A piece with nothing before its colon gives no output.
    struct Case {
        std::string text;
        Set outputs;
    } cases[] = {
        {"card0-HDMI-A-1:foo, auto,,card1-DP-1", {"card0-HDMI-A-1", "card1-DP-1"}},
        {"card0-DP-2\tcard0-DP-1\r\ncard0-DP-2", {"card0-DP-1", "card0-DP-2"}},
        {"", {}},
        {" , ,\n", {}},
        {"auto auto:1920x1080 :only-a-suffix", {}},
        {"card0-eDP-1:a:b", {"card0-eDP-1"}},
    };
    for (const auto& c : cases) {
        config.clear(&log);
        config.add_outputs(c.text, &log);
        EXPECT_EQ(config.outputs(), c.outputs) << c.text;
    }
    EXPECT_TRUE(std::find(log.lines.begin(), log.lines.end(),
                          std::make_pair(flog::Debug, std::string("adding output 'card0-eDP-1' to renderer config"))) !=
                log.lines.end());
}

TEST_F(RendererConfigTest, cardOutputsAreTheNamesWithThatCardsPrefix)
{
    config.add_outputs("card0-HDMI-A-1 card1-DP-1 card10-DP-1 card0-DP-3 card0 xcard0-DP-1", &log);
    // The prefix includes the dash: card10-DP-1 belongs to card 10 and not to card 1, and a bare
    // "card0" to none. The names come back sorted, so DP-3 stands before HDMI-A-1 although it was
    // added later.
    EXPECT_EQ(config.card_outputs(0), (std::vector<std::string>{"card0-DP-3", "card0-HDMI-A-1"}));
    EXPECT_EQ(config.card_outputs(1), std::vector<std::string>{"card1-DP-1"});
    EXPECT_EQ(config.card_outputs(10), std::vector<std::string>{"card10-DP-1"});
    EXPECT_TRUE(config.card_outputs(2).empty());
    EXPECT_TRUE(config.card_outputs(-1).empty());
}

TEST_F(RendererConfigTest, theLastDisplayElementOfThePlayerSectionCounts)
{
    // A last displayEGL without an output attribute still counts and leaves the set empty, while
    // an element of another name after it changes nothing.
    struct Case {
        std::string body;
        Set outputs;
    } cases[] = {
        {"<displayEGL output='card0-DP-1'/><displayEGL output='card0-HDMI-A-1, card0-HDMI-A-2'/>",
         {"card0-HDMI-A-1", "card0-HDMI-A-2"}},
        {"<displayEGL output='card0-DP-1'/><displayEGL/>", {}},
        {"<displayEGL output='card0-DP-1'/><other output='card0-DP-9'/>", {"card0-DP-1"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Left over on purpose: load() has to drop earlier outputs even when the file names none.
        config.add_outputs("card9-stale-1", &log);
        EXPECT_TRUE(config.load(file(kHead + c.body + kTail).c_str(), &log)) << c.body;
        EXPECT_EQ(config.outputs(), c.outputs) << c.body;
    }
    // Outside the player section, or in another namespace, there is nothing.
    EXPECT_TRUE(config.load(
        file("<configFile xmlns='urn:other'><player><displayEGL output='card0-DP-1'/>" + kTail).c_str(), &log));
    EXPECT_TRUE(config.outputs().empty());
}

TEST_F(RendererConfigTest, aMissingFileIsNoErrorAndABrokenOneIsAWarning)
{
    config.add_outputs("card0-DP-1", &log);
    EXPECT_TRUE(config.load((dir + "/none.xml").c_str(), &log));
    EXPECT_TRUE(config.outputs().empty());
    EXPECT_EQ(log.at(flog::Debug).back(), "no renderer configuration file '" + dir + "/none.xml'");

    // kTail is left out and displayEGL stays open, so the file is not well-formed XML.
    const std::string broken = file(kHead + "<displayEGL output='card0-DP-1'>");
    EXPECT_FALSE(config.load(broken.c_str(), &log));
    EXPECT_EQ(log.at(flog::Warning), std::vector<std::string>{"failed parsing renderer config file '" + broken + "'"});
}
