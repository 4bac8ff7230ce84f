#include "modeset/ModeFile.h"

#include "modeset/tests/RecordingLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using modeset::ScanParams;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string fixture(const char* name)
{
    return std::string(QOV_TEST_DATA "/modefile/") + name;
}

} // namespace

TEST(ModeFileTest, missingDisplaysEmptiesTheListWithTheReadersMessage)
{
    RecordingLogger log;
    EXPECT_TRUE(modeset::loadModeFile(fixture("no-displays.json"), log).empty());
    EXPECT_THAT(log.at(flog::Warning),
                ElementsAre("ignoring invalid data in mode settings file: missing member 'displays'"));
}

TEST(ModeFileTest, unknownTypeDropsOnlyItsElementAndZeroRefreshIsSixty)
{
    RecordingLogger log;
    auto modes = modeset::loadModeFile(fixture("unknown-type.json"), log);
    EXPECT_THAT(log.at(flog::Warning),
                ElementsAre("ignoring invalid mode for output 'HDMI-A-1' in configuration file: unknown mode "
                            "specification type 'CVT'"));
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].output, "DP-1");
    ASSERT_TRUE(modes[0].params);
    EXPECT_EQ(modes[0].params->timings, ScanParams::CVT);
    EXPECT_EQ(modes[0].params->vrefresh, 60.0);
    EXPECT_EQ(modes[0].params->scan, "p");
    EXPECT_FALSE(modes[0].colorManaged);
    EXPECT_EQ(modes[0].gamut, modeset::Gamut::sRGB);
    EXPECT_FALSE(modes[0].hdr);
    EXPECT_THAT(log.at(flog::Debug), ElementsAre("loaded mode setings from " + fixture("unknown-type.json")));
}

TEST(ModeFileTest, modeWithoutTypeIsAStructuralErrorThatEmptiesEverything)
{
    RecordingLogger log;
    EXPECT_TRUE(modeset::loadModeFile(fixture("mode-without-type.json"), log).empty());
    EXPECT_THAT(log.at(flog::Warning).back(),
                StartsWith("ignoring invalid data in mode settings file: missing member 'type'"));
}

TEST(ModeFileTest, theFirstRequestForAnOutputWins)
{
    RecordingLogger log;
    auto modes = modeset::loadModeFile(fixture("duplicates.json"), log);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].output, "DP-1");
    EXPECT_EQ(modes[0].params->timings, ScanParams::Native);
    EXPECT_EQ(modes[1].output, "");
    EXPECT_EQ(modes[1].modeline, "1920 1080 60 148 88 36 4 44 5 ++ p");
    EXPECT_FALSE(modes[1].params);
    EXPECT_THAT(
        log.at(flog::Warning),
        ElementsAre("ignoring invalid mode for output 'DP-1' in configuration file: duplicate mode specification",
                    "ignoring invalid default mode in configuration file: duplicate mode specification"));
    modeset::RequestModes req;
    req.modes = modes;
    EXPECT_EQ(req.find(""), req.modes.begin() + 1);
    EXPECT_EQ(req.find("DP-1"), req.modes.begin());
    EXPECT_EQ(req.find("dp-1"), req.modes.end());
}

TEST(ModeFileTest, eachInvalidModeGetsItsWarningAndValidOnesStay)
{
    RecordingLogger log;
    auto modes = modeset::loadModeFile(fixture("rejected.json"), log);
    const std::string pre = "ignoring invalid mode for output '";
    EXPECT_THAT(log.at(flog::Warning),
                ElementsAre(pre + "A' in configuration file: missing params for standard / gtf / cvt / ovt mode "
                                  "specification",
                            pre + "B' in configuration file: missing modeline for custom mode specification",
                            pre + "C' in configuration file: mode specification type 'gtf' requires width and height",
                            pre + "D' in configuration file: mode specification type 'gtf' requires width and height",
                            pre + "E' in configuration file: no mode specified"));
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0].output, "F");
    EXPECT_EQ(*modes[0].params, (ScanParams{ScanParams::Native, 0, 0, 0.0, "", ""}));
    EXPECT_EQ(modes[1].output, "G");
    EXPECT_EQ(*modes[1].params, (ScanParams{ScanParams::Auto, 1920, 1080, 60.0, "p", ""}));
    EXPECT_EQ(modes[2].output, "H");
    EXPECT_FALSE(modes[2].params) << "custom drops the parameters";
    EXPECT_EQ(modes[3].output, "I");
    EXPECT_FALSE(modes[3].params);
    EXPECT_TRUE(modes[3].modeline.empty());
}

TEST(ModeFileTest, brokenEmptyAndWrongKindFiles)
{
    struct Case {
        const char* file;
        const char* warning;
    } cases[] = {
        {"broken.json", "failed to parse JSON mode settings file "},
        {"empty.json", "mode settings file "},
        {"wrong-kind.json", "ignoring invalid data in mode settings file: member 'width' does not hold a value"},
        {"missing.json", "failed to parse JSON mode settings file "},
    };
    for (auto& c : cases) {
        RecordingLogger log;
        EXPECT_TRUE(modeset::loadModeFile(fixture(c.file), log).empty()) << c.file;
        ASSERT_FALSE(log.at(flog::Warning).empty()) << c.file;
        EXPECT_THAT(log.at(flog::Warning).back(), StartsWith(c.warning)) << c.file;
    }
}

TEST(ModeFileTest, bufferFormReadsTheSameAsTheFile)
{
    RecordingLogger log;
    const char text[] = R"({"displays": [{"output": "X", "mode": {"type": "ovt", "params": {"width": 3840,
        "height": 2160, "vrefresh": 120, "scan": "i", "ar": "16:9"}}}]})";
    auto modes = modeset::loadModeData(text, sizeof text - 1, "mem", log);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(*modes[0].params, (ScanParams{ScanParams::OVT, 3840, 2160, 120.0, "i", "16:9"}));
}

TEST(ModeFileTest, namesOfFormulasAndColourValues)
{
    const char* formulas[] = {"",       "GTF",     "CVT", "CVT-R",    "CVT_R2", "CVT_R2N",
                              "CVT_R3", "CVT_R3L", "OVT", "(native)", ""};
    for (int t = 0; t <= 10; ++t)
        EXPECT_STREQ(ScanParams::timingsFormulaName(ScanParams::Timings(t)), formulas[t]) << t;
    EXPECT_STREQ(ScanParams::timingsFormulaName(ScanParams::Timings(77)), "");
    EXPECT_STREQ(modeset::gamutName(modeset::Gamut(2)), "Rec2020");
    EXPECT_STREQ(modeset::gamutName(modeset::Gamut(9)), "sRGB");
    EXPECT_STREQ(modeset::transferFunctionName(modeset::TransferFunction(3)), "HLG");
    EXPECT_STREQ(modeset::transferFunctionName(modeset::TransferFunction(-1)), "Identity");
    EXPECT_STREQ(modeset::colorSpaceName(modeset::ColorSpace(4)), "YCbCr 4:2:2");
    EXPECT_STREQ(modeset::colorSpaceName(modeset::ColorSpace(6)), "any");
}
