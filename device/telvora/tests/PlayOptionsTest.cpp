/*
 * Feeds argument lists to parsePlayOptions and checks the returned fields and the messages built
 * from them. Three kinds of trouble are kept apart: a malformed value is recorded with its option
 * and asks for the usage text, an unknown option or one lacking values is recorded as ignored and
 * does not ask for it, and -h or a misplaced argument asks for it without being recorded as
 * malformed. File names are only compared as text.
 */
#include "device/telvora/PlayOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

PlayOptions parse(std::vector<const char*> args)
{
    // args is a copy, so the caller's list stays as it was. The program name takes index 0 as in
    // main, but no null pointer follows the last entry, so the parser has to go by the count.
    args.insert(args.begin(), "telvora");
    return parsePlayOptions(static_cast<int>(args.size()), args.data());
}

struct UsageCase {
    const char* name;
    std::vector<const char*> args;
    bool usage;
};

class PlayOptionsUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(PlayOptionsUsageTest, malformedValuesAndMisplacedArgumentsAskForTheUsageText)
{
    EXPECT_EQ(parse(GetParam().args).usageWanted, GetParam().usage) << GetParam().name;
}

// 4294967296 is 2 to the power 32: cut to 32 bits it becomes 0, which -buffers refuses, while as a
// 64-bit long it stays positive, which -mbreak accepts. Zero is fine for -minfactor but not for
// -buffers, -bpc or -mbreak.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayOptionsUsageTest,
    ::testing::Values(UsageCase{"help", {"-h"}, true}, UsageCase{"two documents", {"a.xml", "b.xml"}, true},
                      UsageCase{"one document", {"a.xml"}, false}, UsageCase{"zero width", {"-size", "0", "720"}, true},
                      UsageCase{"good size", {"-size", "1920", "1080"}, false},
                      UsageCase{"negative factor", {"-minfactor", "-1"}, true},
                      UsageCase{"zero factor", {"-minfactor", "0"}, false},
                      UsageCase{"zero buffers", {"-buffers", "0"}, true},
                      UsageCase{"zero bits", {"-bpc", "0"}, true},
                      UsageCase{"mbreak zero", {"-mbreak", "0"}, true},
                      // -mbreak is tested on the whole long, the others on 32 bits.
                      UsageCase{"mbreak beyond 32 bits", {"-mbreak", "4294967296"}, false},
                      UsageCase{"buffers wrapping to zero", {"-buffers", "4294967296"}, true},
                      UsageCase{"gl display", {"-dis", "gl"}, true}, UsageCase{"v4l2 display", {"-dis", "v4l2"}, true},
                      UsageCase{"unknown option", {"-foo"}, false},
                      UsageCase{"value missing at the end", {"-dur"}, false},
                      UsageCase{"size with one value", {"-size", "5"}, false}),
    [](const auto& info) {
        std::string n = info.param.name;
        // gtest names take only letters, digits and underscores, so "two documents" becomes
        // two_documents; the names must still differ after this. The cast is needed because
        // isalnum is undefined for negative char values.
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

struct MalformedCase {
    std::vector<const char*> args;
    const char* option;
    const char* value;
};

TEST(PlayOptionsTest, eachMalformedValueIsNamedWithItsOptionAndTheValueAsGiven)
{
    // A word such as -5 after an option is taken as its value, not as another option. The two
    // values of -size are reported joined by a blank. 0x8 is refused because its leading digits
    // read as 0, yet the message keeps the text as typed.
    const MalformedCase cases[] = {
        {{"-dis", "gl"}, "-dis", "gl"},
        {{"-dis", "v4l2", "cfg.xml"}, "-dis", "v4l2"},
        {{"-size", "0", "0"}, "-size", "0 0"},
        {{"-size", "1920", "-5"}, "-size", "1920 -5"},
        {{"-buffers", "0"}, "-buffers", "0"},
        {{"-buffers", "4294967296"}, "-buffers", "4294967296"},
        {{"-minfactor", "-1"}, "-minfactor", "-1"},
        {{"-bpc", "0x8"}, "-bpc", "0x8"},
        {{"-mbreak", "-3"}, "-mbreak", "-3"},
        {{"-dur", "abc"}, "-dur", "abc"},
        {{"-dur", "-5"}, "-dur", "-5"},
        {{"-dur", "5x"}, "-dur", "5x"},
        {{"-dur", "media"}, "-dur", "media"},
    };
    for (const MalformedCase& c : cases) {
        PlayOptions o = parse(c.args);
        EXPECT_TRUE(o.usageWanted) << c.option;
        // Has to be fatal, since the next lines read element 0.
        ASSERT_EQ(o.malformed.size(), 1u) << c.option;
        EXPECT_EQ(o.malformed[0].option, c.option);
        EXPECT_EQ(o.malformed[0].value, c.value);
        EXPECT_EQ(malformedText(o),
                  std::string("telvora: malformed value '") + c.value + "' of option " + c.option + "\n");
    }
    // A size no frame can have names the bound; the largest one is fine.
    PlayOptions big = parse({"-size", "99999", "99999"});
    // The bound is added to the message only for a side that is too large; the cases 0 0 and 1920
    // -5 above get the plain text.
    EXPECT_TRUE(big.usageWanted);
    EXPECT_EQ(malformedText(big), "telvora: malformed value '99999 99999' of option -size (a side is at most 32767 "
                                  "pixels)\n");
    EXPECT_TRUE(parse({"-size", "32767", "1"}).malformed.empty());
    EXPECT_EQ(parse({"-size", "1", "32768"}).malformed.size(), 1u);
    // Several are named in order; -h and a misplaced argument ask for the text without a fault.
    PlayOptions o = parse({"-buffers", "0", "-h", "-dis", "gl"});
    // Parsing goes on after a malformed value and after -h, so the later -dis is still reported.
    ASSERT_EQ(o.malformed.size(), 2u);
    EXPECT_EQ(malformedText(o),
              "telvora: malformed value '0' of option -buffers\ntelvora: malformed value 'gl' of option -dis\n");
    // The first element spells out its type because the type of the whole braced list is deduced
    // from it; the bare inner braces then convert to it.
    for (std::vector<const char*> fine :
         {std::vector<const char*>{"-h"}, {"a.xml", "b.xml"}, {"-size", "1", "1"}, {"-dur", "5"}, {"-dur", "0"},
          {"-dur", "1:30"}, {"-dur", "2.5s"}, {"-dur", "indefinite"}}) {
        EXPECT_TRUE(parse(fine).malformed.empty()) << fine[0];
        EXPECT_TRUE(malformedText(parse(fine)).empty()) << fine[0];
    }
}

TEST(PlayOptionsTest, unknownOptionsAndMissingValuesAreIgnoredAndListedForOneWarningEach)
{
    PlayOptions o = parse({"-sizee", "-fullscreen", "-v", "-size", "5"});
    EXPECT_FALSE(o.usageWanted);
    EXPECT_TRUE(o.versionWanted);
    EXPECT_TRUE(o.malformed.empty());
    // "-size 5" lacks its second value: the word is ignored, and the 5 last is the configuration.
    ASSERT_EQ(o.ignored.size(), 3u);
    EXPECT_EQ(ignoredText(o.ignored[0]), "Ignoring unknown option '-sizee'");
    EXPECT_EQ(ignoredText(o.ignored[1]), "Ignoring unknown option '-fullscreen'");
    EXPECT_EQ(ignoredText(o.ignored[2]), "Ignoring option '-size': not enough values follow it");
    EXPECT_EQ(o.configFile, "5");
    o = parse({"-v", "-dur"});
    ASSERT_EQ(o.ignored.size(), 1u);
    EXPECT_EQ(ignoredText(o.ignored[0]), "Ignoring option '-dur': not enough values follow it");
    // Option names are case-sensitive: -fullScreen is known, while -fullscreen above was not.
    EXPECT_TRUE(parse({"-daemon", "-fullScreen", "-adapter", "2"}).ignored.empty());
}

// When the usage text ends the start, the words it ignored are named on standard error all the
// same: the usage text alone does not say which word was wrong.
TEST(PlayOptionsTest, theIgnoredWordsAreNamedBesideTheUsageText)
{
    PlayOptions o = parse({"-sizee", "640", "360"}); // "640" is then a misplaced argument
    EXPECT_TRUE(o.usageWanted);
    EXPECT_TRUE(o.malformed.empty());
    EXPECT_EQ(ignoredLinesText(o), "telvora: Ignoring unknown option '-sizee'\n");
    o = parse({"-x", "-h", "-size", "5"});
    // -size comes after -h and is still listed, so asking for help does not stop the search for
    // ignored words.
    EXPECT_EQ(ignoredLinesText(o), "telvora: Ignoring unknown option '-x'\n"
                                   "telvora: Ignoring option '-size': not enough values follow it\n");
    EXPECT_EQ(ignoredLinesText(parse({"-h"})), "");
}

struct DisplayCase {
    const char* word;
    int type;
};

TEST(PlayOptionsTest, displayWordsAndNumbersChooseTheOutput)
{
    // Each output can be chosen by word or by number, and both must give the same type: egl and 8
    // both give 8.
    for (DisplayCase c : {DisplayCase{"fb", 1}, {"1", 1}, {"file", 2}, {"2", 2}, {"headless", 3}, {"3", 3},
                          {"egl", 8}, {"8", 8}}) {
        PlayOptions o = parse({"-dis", c.word});
        EXPECT_EQ(o.displayType, c.type) << c.word;
        EXPECT_FALSE(o.usageWanted) << c.word;
    }
}

TEST(PlayOptionsTest, aSkippedValueIsNotTakenForTheConfigurationFile)
{
    // If the 0 were not consumed as the value of -adapter, it would be a bare word before the last
    // one and would ask for the usage text.
    PlayOptions o = parse({"-adapter", "0", "cfg.xml"});
    EXPECT_EQ(o.configFile, "cfg.xml");
    EXPECT_FALSE(o.usageWanted);
    o = parse({"-size", "1280", "720", "-content", "/srv/x", "-initialDir", "/tmp/p", "cfg.xml"});
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.height, 720);
    EXPECT_EQ(o.contentSource, "/srv/x");
    EXPECT_EQ(o.initialDir, "/tmp/p");
    EXPECT_EQ(o.configFile, "cfg.xml");
}

TEST(PlayOptionsTest, numbersReadTheirLeadingDigitsOnly)
{
    // 3x gives 3 and 7.5 gives 7, cut and not rounded. -dur is stricter: 5x is malformed there.
    PlayOptions o = parse({"-buffers", "3x", "-minfactor", "7.5"});
    EXPECT_EQ(o.frameBuffers, 3);
    EXPECT_EQ(o.minStepFactor, 7);
    EXPECT_FALSE(o.usageWanted);
}

TEST(PlayOptionsTest, flagsAndTextsLandInTheirFields)
{
    PlayOptions o = parse({"-daemon", "-no-switch", "-safemode", "-noupdate", "-no-hotplug", "-fast", "-raisesigs",
                           "-v", "-dur", "30s", "-netIface", "wlan0", "-streaming", "s.xml", "-live-preview", "l.xml",
                           "-stage", "beta"});
    // hotPlug is the one flag here that its option clears, so it is tested negated.
    EXPECT_TRUE(o.daemon && o.noSwitch && o.safeMode && o.noUpdate && !o.hotPlug && o.fast && o.raiseSignals &&
                o.versionWanted);
    EXPECT_EQ(o.durationText, "30s");
    EXPECT_EQ(o.netIface, "wlan0");
    EXPECT_EQ(o.streamingFile, "s.xml");
    EXPECT_EQ(o.livePreviewFile, "l.xml");
    EXPECT_EQ(o.stage, "beta");
    // An empty name shows that each text option consumed its value; otherwise the final word beta
    // would be taken as the configuration.
    EXPECT_TRUE(o.configFile.empty());
}

TEST(PlayOptionsTest, theUsageTextNamesEveryAdvertisedOptionOnItsOwnLine)
{
    std::string text = usageText();
    // rfind with position 0 can match only at the very start, so this tests the opening of the
    // text without searching the rest.
    EXPECT_EQ(text.rfind("telvora [options] [config.xml]\nspecial mode options:\n", 0), 0u);
    EXPECT_NE(text.find("\t\t-dis v4l2 <dur> <ar> use framebuffer v4l2 API"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // The hidden options stay hidden.
    for (const char* hidden : {"-no-switch", "-no-hotplug", "-initialDir", "-netIface"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

} // namespace
