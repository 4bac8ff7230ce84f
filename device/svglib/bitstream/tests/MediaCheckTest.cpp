// The media compatibility check: the model limits as tables, the codec rules on hand-made
// configurations, and the whole check on files ffmpeg made (tests/make-mediacheck-files.sh),
// each verdict's numbers taken from ffprobe's view of the same file.
#include "device/svglib/bitstream/MediaCheck.h"

#include "device/resac/ContentType.h"
#include "device/resac/MimeConvert.h"
#include "device/svglib/bitstream/internal/MediaCheckRules.h"
#include "device/svglib/bitstream/tests/H264Fixtures.h"
#include "device/svglib/bitstream/tests/HEVCFixtures.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/JSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace svg::mediacheck;

constexpr auto T2 = TargetModel2;
constexpr auto T3 = TargetModel3;
constexpr auto T4 = TargetModel4;
constexpr auto T5 = TargetModel5;
// Flags share the integer with the model number, and the bitwise or of the two needs the cast back
// to the enum.
constexpr auto T4HDR = static_cast<ProjectTarget>(TargetModel4 | TargetFlagHDR);
// Written as a number; the tests use it as the model with the narrowest support.
constexpr auto T6 = static_cast<ProjectTarget>(6);

TEST(MediaCheckLimitsTest, throughputPerCodecAndModel)
{
    struct Row {
        QOVCodecType codec;
        int mbps[5]; // models 2, 3, 4, 5 and 6
    };
    // Limits are macroblocks per second, with -1 where the model has no figure for the codec. A
    // 1920x1080 picture takes 120 x 68 = 8160 macroblocks, so 245760 allows 30.12 pictures a
    // second and 489600 exactly 60.
    const Row rows[] = {
        {QOV_CODEC_MPEG2, {245760, 489600, 489600, 489600, -1}},
        {QOV_CODEC_MPEG4, {245760, 489600, 245760, 245760, -1}},
        {QOV_CODEC_WMV3, {245760, 245760, 245760, 245760, -1}},
        {QOV_CODEC_H264, {245760, 489600, 2073600, 2073600, -1}},
        {QOV_CODEC_VC1, {245760, 245760, 489600, 489600, -1}},
        {QOV_CODEC_HEVC, {-1, -1, 2088960, 8355840, -1}},
        {QOV_CODEC_AV1, {-1, -1, -1, 8355840, -1}},
        {QOV_CODEC_MJPEG, {-1, 489600, 1966080, 1966080, -1}},
        {QOV_CODEC_GIF, {-1, -1, -1, -1, -1}},
        {QOV_CODEC_AAC, {-1, -1, -1, -1, -1}},
    };
    for (const Row& r : rows)
        for (int m = 2; m <= 6; ++m) {
            // The columns begin at model 2, hence the index m - 2.
            EXPECT_EQ(getMaxMBPS(static_cast<ProjectTarget>(m), r.codec), r.mbps[m - 2]) << r.codec << " on " << m;
            // Flags above the low byte do not change the model.
            EXPECT_EQ(getMaxMBPS(static_cast<ProjectTarget>(m | TargetFlagHDR), r.codec), r.mbps[m - 2]);
        }
}

TEST(MediaCheckLimitsTest, pictureSizesPerModel)
{
    struct Row {
        int model;
        unsigned image, imageLarge, multi, multiLarge;
    };
    // Model 5 is the one row where the large flag changes the result. Model 0 stands for a value
    // that names no listed model and gets the same limits as models 2 and 3.
    for (const Row& r :
         {Row{5, 7680, 16384, 8192, 16384}, Row{4, 3840, 3840, 4096, 4096}, Row{3, 1920, 1920, 2048, 2048},
          Row{2, 1920, 1920, 2048, 2048}, Row{0, 1920, 1920, 2048, 2048}}) {
        const auto t = static_cast<ProjectTarget>(r.model);
        EXPECT_EQ(getMaxImageSize(t, false), r.image) << r.model;
        EXPECT_EQ(getMaxImageSize(t, true), r.imageLarge) << r.model;
        EXPECT_EQ(getMaxMultiscreenImageSize(t, false), r.multi) << r.model;
        EXPECT_EQ(getMaxMultiscreenImageSize(t, true), r.multiLarge) << r.model;
    }
}

TEST(MediaCheckLimitsTest, audioPerCodecAndModel)
{
    // A rate of 0 means that the codec has no sample rate limit on that model, as opposed to 48000
    // on model 6 or 8000 for the G.711 and G.726 rows. In these rows the mask follows the model
    // alone: models 4 and 5 share the wide one, and 2, 3 and 6 the narrow one.
    struct Row {
        QOVCodecType codec;
        ProjectTarget target;
        bool supported;
        unsigned rate, channels;
        uint64_t mask;
        bool uncompressed;
    };
    const Row rows[] = {
        {QOV_CODEC_AAC, T4, true, 0, 8, 0x6000063F, false},     {QOV_CODEC_MP3, T5, true, 0, 8, 0x6000063F, false},
        {QOV_CODEC_WMAV2, T2, true, 0, 2, 0x60000007, false},   {QOV_CODEC_AAC_LATM, T3, true, 0, 2, 0x60000007, false},
        {QOV_CODEC_AAC, T6, true, 48000, 2, 0x60000007, false}, {QOV_CODEC_AC3, T4, true, 0, 8, 0x6000063F, false},
        {QOV_CODEC_DTS, T2, true, 0, 2, 0x60000007, false},     {QOV_CODEC_EAC3, T3, true, 0, 2, 0x60000007, false},
        {QOV_CODEC_OPUS, T5, true, 0, 8, 0x6000063F, false},    {QOV_CODEC_WMAPRO, T6, false, 0, 0, 0x60000007, false},
        {QOV_CODEC_AC3, T6, false, 0, 0, 0x60000007, false},    {QOV_CODEC_PCM, T4, true, 0, 8, 0x6000063F, true},
        {QOV_CODEC_PCM, T2, true, 0, 2, 0x60000007, true},      {QOV_CODEC_PCM, T6, true, 48000, 2, 0x60000007, true},
        {QOV_CODEC_G726, T5, true, 8000, 1, 0x6000063F, true},  {QOV_CODEC_G711A, T2, true, 8000, 1, 0x60000007, true},
        {QOV_CODEC_G711U, T6, true, 8000, 1, 0x60000007, true}, {QOV_CODEC_G726LE, T4, false, 0, 0, 0x6000063F, false},
        {QOV_CODEC_MPEG2, T4, false, 0, 0, 0x6000063F, false},
    };
    for (const Row& r : rows) {
        // Starting values that occur in no row, so a limit of 0 has to be written by the call and
        // cannot be left over.
        unsigned rate = 99, channels = 99;
        uint64_t mask = 0;
        bool uncompressed = false;
        ASSERT_EQ(getMaxAudio(r.target, r.codec, rate, channels, mask, uncompressed), r.supported) << r.codec;
        // The mask is checked before the unsupported rows drop out, because it is filled in for
        // them too; their other outputs are not compared.
        EXPECT_EQ(mask, r.mask) << r.codec;
        if (!r.supported)
            continue;
        EXPECT_EQ(rate, r.rate) << r.codec << " on " << r.target;
        EXPECT_EQ(channels, r.channels) << r.codec << " on " << r.target;
        EXPECT_EQ(uncompressed, r.uncompressed) << r.codec;
    }
}

TEST(MediaCheckLimitsTest, legacyColourCodePoints)
{
    // The three lists differ in small ways: 0 is accepted as transfer function and gamut but not
    // as matrix, 8 as gamut alone, and 3 in none of them.
    const std::set<unsigned> matrices{1, 2, 4, 5, 6, 7};
    const std::set<unsigned> transfers{0, 1, 2, 4, 5, 6, 7, 13, 14, 15};
    const std::set<unsigned> gamuts{0, 1, 2, 4, 5, 6, 7, 8};
    // Running through all byte values also catches a code point that is accepted by mistake, which
    // a list of good values would not show.
    for (unsigned c = 0; c < 256; ++c) {
        EXPECT_EQ(isLegacyColorMatrixOK(c), matrices.count(c) == 1) << c;
        EXPECT_EQ(isLegacyTransferFunctionOK(c), transfers.count(c) == 1) << c;
        EXPECT_EQ(isLegacyColorGamutOK(c), gamuts.count(c) == 1) << c;
    }
}

std::vector<uint8_t> bytes(std::initializer_list<int> b)
{
    // The list holds ints so that expressions such as 0xC0 | (3 << 3) need no cast; each one is
    // narrowed to a byte here.
    return std::vector<uint8_t>(b.begin(), b.end());
}

// One row of a rule table. The message decides both expectations: an empty one means the verdict
// must be accepted with no text, any other one that it must be refused with exactly that text.
struct RuleCase {
    const char* name;
    std::vector<uint8_t> data;
    ProjectTarget target;
    const char* message; // empty: accepted
};

// The highest level is 3 on model 2 and 4 on models 4 and 5. Level 4 is coded as 0xC0 | 0x20 =
// 0xE0. One row puts a byte in front of the start code, so the sequence layer has to be searched
// for and not expected at offset 0. A start code with nothing after it counts as a wrong profile,
// while data without the start code has no sequence layer at all.
TEST(MediaCheckRulesTest, advancedVC1SequenceLayer)
{
    // The byte after 00 00 01 0F: PROFILE in the top two bits, LEVEL in bits 3 to 5.
    const RuleCase cases[] = {
        {"level 3 on the first model", bytes({0, 0, 1, 0x0F, 0xC0 | (3 << 3), 0x10}), T2, ""},
        {"level 4 on the first model", bytes({0, 0, 1, 0x0F, 0xC0 | (4 << 3)}), T2,
         "VC-1 Advanced profile level 4 not supported. Highest level supported is 3."},
        {"level 4 on a newer model", bytes({0xFF, 0, 0, 1, 0x0F, 0xC0 | (4 << 3)}), T4, ""},
        {"level 5 on a newer model", bytes({0, 0, 1, 0x0F, 0xC0 | (5 << 3)}), T5,
         "VC-1 Advanced profile level 5 not supported. Highest level supported is 4."},
        {"main profile", bytes({0, 0, 1, 0x0F, 0x80}), T2,
         "Advanced VC-1 video file does not contain an Advanced profile bitstream."},
        {"cut after the start code", bytes({0, 0, 1, 0x0F}), T2,
         "Advanced VC-1 video file does not contain an Advanced profile bitstream."},
        {"entry point only", bytes({0, 0, 1, 0x0E, 0xC8, 0, 0, 0}), T2,
         "Advanced VC-1 video file does not contain a sequence layer."},
        {"nothing", {}, T2, "Advanced VC-1 video file does not contain a sequence layer."},
    };
    for (const RuleCase& c : cases) {
        const Verdict v = checkVC1Advanced(c.target, c.data.data(), c.data.size());
        EXPECT_EQ(v.accepted, *c.message == 0) << c.name;
        EXPECT_EQ(v.message, c.message) << c.name;
    }
}

// An atom is a four-byte size that includes its own eight-byte header, a four-letter type and the
// data. A refusal needs a "fiel" atom of exactly 10 bytes whose first data byte is 2. Damaged data
// is no reason to refuse: a size of 11 with 10 bytes left simply ends the walk, and the file is
// accepted.
TEST(MediaCheckRulesTest, motionJPEGAtomsEndAtABadSizeOrTheEnd)
{
    const RuleCase cases[] = {
        {"two fields", bytes({0, 0, 0, 10, 'f', 'i', 'e', 'l', 2, 0}), T4, "Interlaced motion jpeg not supported."},
        {"one field", bytes({0, 0, 0, 10, 'f', 'i', 'e', 'l', 1, 0}), T4, ""},
        {"after another atom", bytes({0, 0, 0, 9, 'a', 'b', 'c', 'd', 7, 0, 0, 0, 10, 'f', 'i', 'e', 'l', 2, 1}), T4,
         "Interlaced motion jpeg not supported."},
        // A size below the header kept the walk in place for ever; it ends the walk now.
        {"size below the header", bytes({0, 0, 0, 4, 'f', 'r', 'e', 'e', 0, 0, 0, 10, 'f', 'i', 'e', 'l', 2, 0}), T4,
         ""},
        {"size zero", bytes({0, 0, 0, 0, 'f', 'i', 'e', 'l', 2, 0}), T4, ""},
        {"past the end", bytes({0, 0, 0, 11, 'f', 'i', 'e', 'l', 2, 0}), T4, ""},
        {"fiel of another size", bytes({0, 0, 0, 12, 'f', 'i', 'e', 'l', 2, 0, 0, 0}), T4, ""},
        {"nothing", {}, T4, ""},
    };
    for (const RuleCase& c : cases) {
        const Verdict v = checkMJPEG(c.data.data(), c.data.size());
        EXPECT_EQ(v.accepted, *c.message == 0) << c.name;
        EXPECT_EQ(v.message, c.message) << c.name;
    }
}

TEST(MediaCheckRulesTest, configurationsWithoutTheirHeadersAreRefused)
{
    // Inputs that are well formed as far as they go but lack the one header the rules need: zeros
    // without any parameter set, an MPEG-4 sequence and visual object without a video object
    // layer, an MPEG-2 group of pictures without a sequence header, and an AV1 temporal delimiter
    // of size 0.
    const std::vector<uint8_t> short13(13, 0);
    const std::vector<uint8_t> vos = bytes({0, 0, 1, 0xB0, 0xF5, 0, 0, 1, 0xB5, 0x09});
    const std::vector<uint8_t> gop = bytes({0, 0, 1, 0xB8, 0, 8, 0, 0});
    const std::vector<uint8_t> td = bytes({0x12, 0x00});
    bool warning = false;
    // Metadata lookup for a file without tags: every key gives an empty string, so no maker or
    // encoder rule applies.
    auto none = [](const std::string&) { return std::string(); };
    EXPECT_EQ(checkHEVC(T4, short13.data(), short13.size()).message,
              "H.265 / HEVC video file does not contain Video Parameter Set (VPS).");
    EXPECT_EQ(checkMPEG4("video/mp4", vos.data(), vos.size()).message, "File is missing critical header information");
    // The container is judged before the configuration, which is why no data is needed to get this
    // verdict.
    EXPECT_EQ(checkMPEG4("video/x-matroska", nullptr, 0).message,
              "MPEG4 ASP video inside an MKV container is not suported");
    EXPECT_EQ(checkMPEG4("video/mp2t", nullptr, 0).message,
              "MPEG4 ASP video inside an MPEG2TS container is not suported");
    EXPECT_EQ(checkMPEG2(gop.data(), gop.size()).message, "MPEG video file does not contain a valid sequence header.");
    EXPECT_EQ(checkAV1(td.data(), td.size()).message, "AV1 video file does not contain a sequence header.");
    // H.264 takes two inputs, Annex B data and an avcC record; the one not in use is passed as
    // null with size 0.
    EXPECT_EQ(checkH264(T2, gop.data(), gop.size(), nullptr, 0, none, warning).message,
              "H.264 / AVC video file does not contain Sequence Parameter Set (SPS).");
    // A refusal for a missing SPS must leave the warning flag alone.
    EXPECT_FALSE(warning);
}

// Levels are written as ten times their number, so 51 is 5.1. Models 2 and 3 stop at 5.0, models 4
// and 5 at 5.2. Profile 66 is Baseline: with constraint bits 0xC0 it counts as Constrained
// Baseline and passes quietly, without them it is accepted with a warning. A warning is thus
// independent of the verdict, and both are checked.
TEST(MediaCheckRulesTest, h264ProfilesLevelsSizesAndMakers)
{
    struct Case {
        const char* name;
        h264test::Sps sps;
        ProjectTarget target;
        std::map<std::string, std::string> meta;
        const char* message; // empty: accepted
        bool warning;
    };
    auto sps = [](unsigned profile, unsigned constraints, unsigned level) {
        h264test::Sps s;
        s.profile = profile;
        s.constraints = constraints;
        s.level = level;
        return s;
    };
    // Shrinks the picture to 40 x 30 = 1200 macroblocks, below the 1620 that level 3.0 allows.
    // Rows at level 3.0 need this to reach the rule they are about; the row that leaves it out is
    // refused for its size.
    auto small = [](h264test::Sps s) {
        s.widthMbs = 40;
        s.heightMapUnits = 30;
        return s;
    };
    const std::map<std::string, std::string> none;
    // The maker rows show three things: the tags are looked up under their plain and their
    // QuickTime names, the Apple models are refused on model 2 but not on model 4, and the vlc
    // rule also holds on model 4 but wants the blank after the name, so "vlcx" passes.
    const Case cases[] = {
        {"high", sps(100, 0, 40), T2, none, "", false},
        {"baseline warns", small(sps(66, 0, 30)), T2, none, "", true},
        {"constrained baseline", small(sps(66, 0xC0, 30)), T2, none, "", false},
        {"set0 on another profile warns", small(sps(77, 0x80, 30)), T2, none, "", true},
        {"extended", small(sps(88, 0, 30)), T2, none,
         "H.264 / AVC Extended profile not supported. Only 'High Profile', 'Main Profile' and 'Constrained Baseline "
         "Profile' supported.",
         false},
        {"high 10", small(sps(110, 0, 30)), T4, none,
         "H.264 / AVC High 10 profile not supported. Only 'High Profile', 'Main Profile' and 'Constrained Baseline "
         "Profile' supported.",
         false},
        {"level 5.1 on the first models", sps(100, 0, 51), T3, none,
         "H.264 / AVC level 5.1 not supported. Highest level supported is 5.0.", false},
        {"level 5.2 on a newer model", sps(100, 0, 52), T4, none, "", false},
        {"level 6.0 on a newer model", sps(100, 0, 60), T5, none,
         "H.264 / AVC level 6.0 not supported. Highest level supported is 5.2.", false},
        {"1080p at level 3.0", sps(100, 0, 30), T2, none,
         "H.264 / AVC level 3.0 is too low for the video frame size. Please reencode the video with a matching "
         "level.",
         false},
        {"iPad Pro on the first models",
         small(sps(100, 0, 30)),
         T2,
         {{"com.apple.quicktime.make", "Apple"}, {"com.apple.quicktime.model", "iPad Pro"}},
         "Video files produced by iPhone 6 and iPhone 6S are not supported",
         false},
        {"iPhone 6 on a newer model",
         small(sps(100, 0, 30)),
         T4,
         {{"make", "Apple"}, {"model", "iPhone 6"}},
         "",
         false},
        {"another iPhone", small(sps(100, 0, 30)), T2, {{"make", "Apple"}, {"model", "iPhone 7"}}, "", false},
        {"vlc",
         small(sps(100, 0, 30)),
         T4,
         {{"encoder", "vlc 3.0.18"}},
         "Video files produced by vlc are not supported",
         false},
        {"vlc without the blank", small(sps(100, 0, 30)), T4, {{"encoder", "vlcx"}}, "", false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> nal = c.sps.nal();
        bool warning = false;
        // Answers a missing key with an empty string, as a file without that tag would. It refers
        // to the row of this iteration and must not outlive it.
        const auto meta = [&](const std::string& key) {
            auto it = c.meta.find(key);
            return it == c.meta.end() ? std::string() : it->second;
        };
        const Verdict v = checkH264(c.target, nal.data(), nal.size(), nullptr, 0, meta, warning);
        EXPECT_EQ(v.message, c.message) << c.name;
        EXPECT_EQ(v.accepted, *c.message == 0) << c.name;
        EXPECT_EQ(warning, c.warning) << c.name;
    }
}

// HEVC levels are coded as thirty times their number: 120 is 4.0, 183 is 6.1, and 100 gives 3.3,
// which is no defined level. The highest level is 5.1 on model 4 and 6.1 on model 5. Main 10
// depends on the HDR flag and not on the model number alone.
TEST(MediaCheckRulesTest, hevcProfilesLevelsSizesAndBuffers)
{
    struct Case {
        const char* name;
        // The buffer size is stored less one, so 4 means five pictures and 6 means seven.
        unsigned profile, vpsLevel, spsLevel, width, height, decBufferingMinus1;
        ProjectTarget target;
        const char* message; // empty: accepted
    };
    // Level 4.0 allows 2228224 luma samples. 3840x2160 has 8294400 and fails on area. 8192x256 has
    // 2097152 and fits, but neither side may exceed the square root of eight times the limit,
    // about 4222, so it fails on width. 640x360 is under a quarter of the limit, which raises the
    // picture count far enough for seven.
    const Case cases[] = {
        {"main 1080p at 4.0", 1, 120, 120, 1920, 1088, 4, T4, ""},
        {"main 10 without the flag", 2, 120, 120, 1920, 1088, 4, T4, "H.265 / HEVC Main 10 profile not supported."},
        {"main 10 with the flag", 2, 120, 120, 1920, 1088, 4, T4HDR, ""},
        {"level 6.1 on model 4", 1, 183, 183, 1920, 1088, 4, T4,
         "H.265 / HEVC level 6.1 not supported. Highest level supported is 5.1."},
        {"level 6.1 on model 5", 1, 183, 183, 1920, 1088, 4, T5, ""},
        {"level 6.2 on model 5", 1, 186, 186, 1920, 1088, 4, T5,
         "H.265 / HEVC level 6.2 not supported. Highest level supported is 6.1."},
        {"unknown level", 1, 100, 100, 1920, 1088, 4, T4, "H.265 / HEVC video file has unknown level 3.3."},
        {"4K at 4.0", 1, 120, 120, 3840, 2160, 4, T4,
         "H.265 / HEVC level 4.0 is too low for the video frame size. Please reencode the video with a matching "
         "level."},
        {"too wide for 4.0", 1, 120, 120, 8192, 256, 4, T4,
         "H.265 / HEVC level 4.0 is too low for the video width or height. Please reencode the video with a "
         "matching level."},
        // 1088 lines of 1920 are above three quarters of MaxLumaPs at 4.0: six pictures.
        {"seven pictures at 4.0", 1, 120, 120, 1920, 1088, 6, T4,
         "H.265 / HEVC level 4.0 with 7 reference frames not supported. Maximum number of references frames "
         "supported is 6."},
        {"seven small pictures at 4.0", 1, 120, 120, 640, 360, 6, T4, ""},
    };
    for (const Case& c : cases) {
        // VPS and SPS get the same profile and buffer size, so that a refusal comes from the value
        // the row is about and not from a mismatch between the two.
        hevctest::Vps vps;
        vps.profile = c.profile;
        vps.level = c.vpsLevel;
        vps.decBufferingMinus1 = c.decBufferingMinus1;
        vps.reorder = 0;
        hevctest::Sps sps;
        sps.profile = c.profile;
        sps.level = c.spsLevel;
        sps.width = c.width;
        sps.height = c.height;
        sps.confBottom = 0;
        sps.decBufferingMinus1 = c.decBufferingMinus1;
        sps.reorder = 0;
        std::vector<uint8_t> data = vps.nal();
        const std::vector<uint8_t> s = sps.nal();
        // The VPS has to be there as well: the check asks for it first, as the thirteen zero bytes
        // in the test of missing headers show.
        data.insert(data.end(), s.begin(), s.end());
        const Verdict v = checkHEVC(c.target, data.data(), data.size());
        EXPECT_EQ(v.message, c.message) << c.name;
        EXPECT_EQ(v.accepted, *c.message == 0) << c.name;
    }
    // A VPS alone: no SPS.
    const std::vector<uint8_t> vps = hevctest::Vps().nal();
    EXPECT_EQ(checkHEVC(T4, vps.data(), vps.size()).message,
              "H.265 / HEVC video file does not contain Sequence Parameter Set (SPS).");
}

// ---- Files made by ffmpeg ----

std::string filePath(const std::string& name)
{
    // The directory comes from a macro set by the build, so the tests do not depend on the working
    // directory.
    return std::string(QOV_MEDIACHECK_FILES) + "/" + name;
}

std::vector<uint8_t> readFile(const std::string& name)
{
    // A file that cannot be opened gives an empty vector and no error; callers have to check the
    // size.
    std::ifstream in(filePath(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

JSON::Ptr probeOf(const std::string& name)
{
    // The ffprobe output lies beside the media file under the full name plus ".json", such as
    // "h264.ts.json".
    std::ifstream in(filePath(name) + ".json");
    std::stringstream ss;
    ss << in.rdbuf();
    return JSON::parse(ss.str());
}

// The first stream of a kind in ffprobe's view.
const JSON* firstStream(const JSON& probe, const char* kind)
{
    // A probe without "streams" gives null, the same answer as a file without a stream of that
    // kind. The result belongs to the probe, which the caller must keep alive.
    const JSON* streams = probe.get("streams");
    for (size_t i = 0; streams && i < streams->size(); ++i) {
        const JSON* s = streams->at(i);
        if (s->get("codec_type") && s->get("codec_type")->toString() == kind)
            return s;
    }
    return nullptr;
}

double number(const JSON* v)
{
    // Missing values become -1, which no real size, rate or duration equals.
    if (!v)
        return -1;
    // ffprobe writes some numbers as JSON strings, such as the sample rate and the duration, and
    // others, such as width and height, as numbers. Both forms are accepted here.
    if (v->type == JSON::TypeString)
        return std::strtod(v->toString().c_str(), nullptr);
    return static_cast<double>(*v);
}

// "{w}", "{h}", "{fps}", "{level}" (H.264's, as "4.0") of the video, "{ch}", "{hz}" of the audio
// and "{long}" (the video codec's long name) replaced with ffprobe's values.
std::string fill(std::string text, const JSON& probe)
{
    std::map<std::string, std::string> values;
    if (const JSON* v = firstStream(probe, "video")) {
        values["{w}"] = std::to_string(static_cast<long>(number(v->get("width"))));
        values["{h}"] = std::to_string(static_cast<long>(number(v->get("height"))));
        // The rate is a fraction: "60000/1001" is read as 60000 up to the slash and 1001 after it,
        // and prints as 59.94. The fallback "0/1" prints as 0.00, and the test of the denominator
        // keeps "0/0" from dividing by zero.
        const std::string rate = v->get("r_frame_rate") ? v->get("r_frame_rate")->toString() : "0/1";
        const double num = std::strtod(rate.c_str(), nullptr);
        const double den = std::strtod(rate.c_str() + rate.find('/') + 1, nullptr);
        char fps[32];
        std::snprintf(fps, sizeof fps, "%.2f", den > 0 ? num / den : 0);
        values["{fps}"] = fps;
        values["{long}"] = v->get("codec_long_name") ? v->get("codec_long_name")->toString() : "";
        // H.264 levels are ten times their number, so 40 becomes "4.0" and 51 becomes "5.1".
        const long level = static_cast<long>(number(v->get("level")));
        values["{level}"] = std::to_string(level / 10) + "." + std::to_string(level % 10);
    }
    if (const JSON* a = firstStream(probe, "audio")) {
        values["{ch}"] = std::to_string(static_cast<long>(number(a->get("channels"))));
        values["{hz}"] = std::to_string(static_cast<long>(number(a->get("sample_rate"))));
    }
    // Replaces a placeholder until none is left, so one may occur several times. The loop ends
    // because no value contains its own placeholder. A placeholder of a stream the file lacks
    // stays in the text and makes the comparison fail visibly.
    for (const auto& [key, value] : values)
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

struct FileCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* file;
    ProjectTarget target;
    // Video verdict and reason, audio verdict and reason, description, warning; the texts with
    // ffprobe's numbers put in.
    bool videoOK;
    // A refused stream with an empty message means that the file has no such stream; a stream that
    // was judged and refused comes with its reason.
    const char* videoMessage;
    bool audioOK;
    const char* audioMessage;
    const char* description;
    bool warning;
};

// GoogleTest finds this function through the argument's namespace and uses it to show the
// parameter in failures, in place of a dump of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.file << " on " << c.target;
}

class MediaCheckFileTest : public ::testing::TestWithParam<FileCase> {
protected:
    // Runs once for the whole suite and not per file, with its counterpart after the last case.
    static void SetUpTestSuite() { svg::initFFMPEGSource2(); }
    static void TearDownTestSuite() { svg::finiFFMPEGSource2(); }
};

TEST_P(MediaCheckFileTest, verdictsAreThoseOfTheModelWithFfprobesNumbers)
{
    const FileCase& c = GetParam();
    // The noise file has no ffprobe output, so an empty object stands in for it and yields no
    // streams.
    const bool isNoise = std::string(c.file) == "noise.mp4";
    JSON::Ptr probe = isNoise ? JSON::parse("{}") : probeOf(c.file);
    ASSERT_TRUE(probe) << c.file;
    const JSON& p = *probe;
    mediatest::ScratchFactory files;
    std::shared_ptr<ResAc> res = files.open(URI::fromFileName(filePath(c.file)));
    // The type comes from the file name's extension, not from the content. That matters for the
    // container rules, and for the noise file, which claims to be an mp4.
    const std::string mime = MimeConvert::ms_oConverter.getMimeType(c.file);
    // Most outputs start with values that the call has to replace: no row expects the text "x",
    // and no file has a width of -1. An output left unwritten therefore shows up as a failure.
    bool videoOK = true, hasVideo = false, audioOK = true, hasAudio = false, warning = true;
    std::string videoMessage = "x", audioMessage = "x", description = "x";
    svg::ClockValue duration;
    int width = -1, height = -1;
    // The return value says that the check ran, not that the file passed: it is true for refused
    // files and even for noise. The verdicts are in the outputs.
    ASSERT_TRUE(checkMediaForPlayer(c.target, res, ContentType(mime), videoOK, hasVideo, videoMessage, audioOK,
                                    hasAudio, audioMessage, description, duration, warning, width, height));
    const JSON* video = firstStream(p, "video");
    const JSON* audio = firstStream(p, "audio");
    // Noise is reported as a video that cannot be played, although it has no stream, so that the
    // refusal has a place for its message.
    EXPECT_EQ(hasVideo, video != nullptr || isNoise);
    EXPECT_EQ(hasAudio, audio != nullptr);
    EXPECT_EQ(videoOK, c.videoOK);
    EXPECT_EQ(videoMessage, fill(c.videoMessage, p));
    EXPECT_EQ(audioOK, c.audioOK);
    EXPECT_EQ(audioMessage, fill(c.audioMessage, p));
    EXPECT_EQ(description, fill(c.description, p));
    EXPECT_EQ(warning, c.warning);
    if (video) {
        EXPECT_EQ(width, number(video->get("width")));
        EXPECT_EQ(height, number(video->get("height")));
    }
    // The longer duration of the accepted streams, as ffprobe gives the stream's.
    double expected = 0;
    // A refused stream does not count, even if it is the longer one, because the player would not
    // play it.
    for (const JSON* s : {c.videoOK ? video : nullptr, c.audioOK ? audio : nullptr})
        if (s && s->get("duration"))
            expected = std::max(expected, number(s->get("duration")));
    if (expected > 0 && duration.isResolved()) {
        // Ticks are nanoseconds. The tolerance of 0.03 s is a little less than one picture at 30
        // pictures a second.
        EXPECT_NEAR(static_cast<double>(duration.ticks.count()) * 1e-9, expected, 0.03) << c.file;
    } else if (!c.videoOK && !c.audioOK) {
        // With nothing accepted there is nothing to play, so the duration must stay unset.
        EXPECT_FALSE(duration.isResolved());
    }
}

// The limit is 245760 / 8160 = 30.12 for 1920x1080. The number is padded to six characters, which
// gives the two blanks before it; they are part of the text compared.
const char* const kHD60 =
    "File frame rate is {fps}fps. Frame rate cannot exceed  30.12fps with a resolution of {w}x{h} for codec H.264.";

// Rows for one file on several models show which rule decides. The PQ files pass on model 4 with
// the HDR flag and fail without it; full range H.264 fails on model 2 and passes on model 4. The
// description names the accepted streams alone: on model 6 the H.264 and AAC file is just "AAC
// stereo". At 1920x1080, level 4.0 holds 32768 / 8160 = 4 reference pictures, the number in the
// refs16 message. The last argument turns the name field into the test name.
INSTANTIATE_TEST_SUITE_P(
    Files, MediaCheckFileTest,
    ::testing::Values(
        FileCase{"h264_4k_model2", "h264-4k30.mp4", T2, false,
                 "File resolution is {w}x{h}. Width and height cannot exceed 2048.", false, "", "", true},
        // A tenth of a second of 4K in 800 KB: the mean bit rate is above what the size needs.
        FileCase{"h264_4k_model4", "h264-4k30.mp4", T4, true, "", false, "", "H.264 {w}x{h}", true},
        FileCase{"h264_hd60_model2", "h264-hd60.mp4", T2, false, kHD60, false, "", "", false},
        FileCase{"h264_hd60_model3", "h264-hd60.mp4", T3, true, "", false, "", "H.264 {w}x{h}", false},
        FileCase{"h264_hd30_model2", "h264-hd30.mp4", T2, true, "", false, "", "H.264 {w}x{h}", false},
        FileCase{"h264_hd25_model2", "h264-hd25.mp4", T2, true, "", false, "", "H.264 {w}x{h}", false},
        FileCase{"h264_fullrange_model2", "h264-full.mp4", T2, false,
                 "Color format 4:2:0 BT.709 is not supported for codec H.264.", false, "", "", false},
        FileCase{"h264_fullrange_model4", "h264-full.mp4", T4, true, "", false, "", "H.264 {w}x{h}", false},
        FileCase{"h264_pq_model4", "h264-pq.mp4", T4, false,
                 "Color format 4:2:0 HDR (PQ) is not supported for codec H.264.", false, "", "", false},
        FileCase{"h264_pq_model4hdr", "h264-pq.mp4", T4HDR, true, "", false, "", "H.264 {w}x{h}", false},
        FileCase{
            "h264_refs16_model2", "h264-refs16.mp4", T2, false,
            "H.264 / AVC level {level} with 16 reference frames not supported. Maximum number of references frames "
            "supported is 4. Please reencode the video with level 5.0.",
            false, "", "", false},
        FileCase{"h264_vlc_model4", "h264-vlc.mkv", T4, false, "Video files produced by vlc are not supported", false,
                 "", "", false},
        FileCase{"h264_iphone_model3", "h264-iphone.mkv", T3, false,
                 "Video files produced by iPhone 6 and iPhone 6S are not supported", false, "", "", false},
        FileCase{"h264_iphone_model4", "h264-iphone.mkv", T4, true, "", false, "", "H.264 {w}x{h}", false},
        FileCase{"h264_ts_model2", "h264.ts", T2, true, "", false, "", "H.264 {w}x{h}", false},
        FileCase{"h264_aac_model2", "h264-aac.mp4", T2, true, "", true, "", "H.264 {w}x{h} + AAC stereo", false},
        FileCase{"h264_model6", "h264-aac.mp4", T6, false, "Video codec not supported: H.264.", true, "", "AAC stereo",
                 false},
        FileCase{"hevc_4k_model2", "hevc-4k.mp4", T2, false, "Video codec not supported: HEVC.", false, "", "", false},
        FileCase{"hevc_4k_model3", "hevc-4k.mp4", T3, false, "Video codec not supported: HEVC.", false, "", "", false},
        FileCase{"hevc_4k_model4", "hevc-4k.mp4", T4, true, "", false, "", "HEVC {w}x{h}", false},
        FileCase{"hevc_main10_model4", "hevc-main10.mp4", T4, false,
                 "Color format 4:2:0 10 HDR (PQ) is not supported for codec HEVC.", false, "", "", false},
        FileCase{"hevc_main10_model4hdr", "hevc-main10.mp4", T4HDR, true, "", false, "", "HEVC {w}x{h}", false},
        FileCase{"hevc_intra_model4", "hevc-intra.mkv", T4, false, "H.265 / HEVC Main Intra profile not supported.",
                 false, "", "", false},
        FileCase{"av1_model4", "av1.mkv", T4, false, "Video codec not supported: AV1.", false, "", "", false},
        FileCase{"av1_model5", "av1.mkv", T5, true, "", false, "", "AV1 {w}x{h}", false},
        FileCase{"mpeg2_high_model2", "mpeg2-hp.mpg", T2, false,
                 "MPEG-2 profile/level HP@HL not supported. Only SP and MP supported.", false, "", "", false},
        FileCase{"mpeg2_main_model2", "mpeg2.mpg", T2, true, "", false, "", "MPEG-2 {w}x{h}", false},
        FileCase{"mpeg4_avi_model2", "mpeg4.avi", T2, true, "", false, "", "MPEG-4 {w}x{h}", false},
        FileCase{"mpeg4_mkv_model2", "mpeg4.mkv", T2, false, "MPEG4 ASP video inside an MKV container is not suported",
                 false, "", "", false},
        FileCase{"mpeg4_ts_model4", "mpeg4.ts", T4, false,
                 "MPEG4 ASP video inside an MPEG2TS container is not suported", false, "", "", false},
        FileCase{"xvid_gmc_model3", "xvid-gmc.avi", T3, false, "MPEG4 file is using an unsupported coding tool: GMC",
                 false, "", "", false},
        FileCase{"mjpeg_model2", "mjpeg.avi", T2, false, "Video codec not supported: MJPEG.", false, "", "", false},
        FileCase{"mjpeg_fullrange_model3", "mjpeg.avi", T3, false,
                 "Color format 4:2:0 Primaries: BT.709 Transfer: BT.709 Matrix: BT.601 Full range is not supported "
                 "for codec MJPEG.",
                 false, "", "", false},
        FileCase{"mjpeg_model4", "mjpeg.avi", T4, true, "", false, "", "MJPEG {w}x{h}", false},
        FileCase{"no_decoder_model5", "ffv1.mkv", T5, false, "Video codec not supported: {long}.", false, "", "",
                 false},
        FileCase{"noise_model2", "noise.mp4", T2, false, "File format not supported.", false, "", "", false},
        FileCase{"ac3_51_model2", "ac3-51.mkv", T2, false, "", false,
                 "Audio file has {ch} channels at {hz}Hz. Maximum of 2 channels for codec AC3 supported.", "", false},
        FileCase{"ac3_51_model4", "ac3-51.mkv", T4, false, "", true, "", "AC3 5.1(side)", false},
        FileCase{"ac3_model6", "ac3-51.mkv", T6, false, "", false, "Audio codec not supported: AC3", "", false},
        FileCase{"opus_51_model3", "opus-51.ogg", T3, false, "", false,
                 "Audio file has {ch} channels at {hz}Hz. Maximum of 2 channels for codec OPUS supported.", "", false},
        FileCase{"opus_51_model5", "opus-51.ogg", T5, false, "", true, "", "OPUS 5.1", false},
        FileCase{"g711_16k_model2", "g711-16k.wav", T2, false, "", false,
                 "Audio file has {ch} channels at {hz}Hz. Maximum sample rate 8000Hz for codec G.711-A-law supported.",
                 "", false},
        FileCase{"g711_16k_model5", "g711-16k.wav", T5, false, "", false,
                 "Audio file has {ch} channels at {hz}Hz. Maximum sample rate 8000Hz for codec G.711-A-law supported.",
                 "", false},
        FileCase{"g711_8k_model2", "g711-8k.wav", T2, false, "", true, "", "G.711-\xCE\xBC-law mono", true},
        FileCase{"aac_adts_model2", "aac.aac", T2, false, "", true, "", "AAC stereo", true},
        FileCase{"aac_96k_model4", "aac-96k.m4a", T4, false, "", true, "", "AAC stereo", true},
        FileCase{"aac_96k_model6", "aac-96k.m4a", T6, false, "", false,
                 "Audio file has {ch} channels at {hz}Hz. Maximum sample rate 48000Hz for codec AAC supported.", "",
                 false},
        FileCase{"wma_model2", "wma.asf", T2, false, "", true, "", "WMAV2 stereo", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The avcC record of a file: the box's payload.
std::vector<uint8_t> avcCOf(const std::vector<uint8_t>& file)
{
    static const char kTag[] = "avcC";
    // Looks for the four letters anywhere in the file instead of walking the boxes. It starts at 4
    // because the box size is in the four bytes before the tag.
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::equal(kTag, kTag + 4, file.begin() + static_cast<long>(i))) {
            // The size is stored high byte first and includes the eight bytes of size and tag, so
            // a box of 50 gives a record of 42.
            const size_t size =
                (size_t(file[i - 4]) << 24) | (size_t(file[i - 3]) << 16) | (size_t(file[i - 2]) << 8) | file[i - 1];
            // Both bounds are needed: a size below 8 would put the end before the start, and
            // letters that match by chance in media data may give a size beyond the file. Such a
            // match is passed over and the search goes on.
            if (size >= 8 && i - 4 + size <= file.size())
                return std::vector<uint8_t>(file.begin() + static_cast<long>(i + 4),
                                            file.begin() + static_cast<long>(i - 4 + size));
        }
    return {};
}

// The H.264 rules read the same SPS from an avcC record as from its Annex B form: the record's
// first SPS after its length and NAL header (read from the record's second byte, the size and the
// reference count came from the header bytes).
TEST(MediaCheckRulesTest, anAvcCRecordGivesTheVerdictOfItsAnnexBForm)
{
    struct Case {
        const char* file;
        ProjectTarget target;
        const char* message;
    };
    // The 4K file is refused here for its level on model 2, while the check of the whole file
    // reports its resolution: that check compares the picture size with the model's limits before
    // it gets to the codec rules.
    const Case cases[] = {
        {"h264-refs16.mp4", T2,
         "H.264 / AVC level 4.0 with 16 reference frames not supported. Maximum number of references frames "
         "supported is 4. Please reencode the video with level 5.0."},
        {"h264-hd60.mp4", T3, ""},
        {"h264-4k30.mp4", T4, ""},
        {"h264-4k30.mp4", T2, "H.264 / AVC level 5.1 not supported. Highest level supported is 5.0."},
    };
    auto none = [](const std::string&) { return std::string(); };
    for (const Case& c : cases) {
        const std::vector<uint8_t> avcC = avcCOf(readFile(c.file));
        // Also stops on a missing file or one without the box, since both give an empty record,
        // and the reads of bytes 6 and 7 below rely on it.
        ASSERT_GT(avcC.size(), 8u) << c.file;
        // The record has six bytes of header, ending in the number of SPS, then the first SPS with
        // its length in two bytes. The NAL unit itself begins at byte 8.
        const size_t spsSize = (size_t(avcC[6]) << 8) | avcC[7];
        ASSERT_LE(8 + spsSize, avcC.size());
        // The same NAL unit behind a start code is its Annex B form; the length field is left out.
        std::vector<uint8_t> annexB{0, 0, 0, 1};
        annexB.insert(annexB.end(), avcC.begin() + 8, avcC.begin() + 8 + static_cast<long>(spsSize));
        bool w1 = false, w2 = false;
        const Verdict fromRecord = checkH264(c.target, nullptr, 0, avcC.data(), avcC.size(), none, w1);
        const Verdict fromAnnexB = checkH264(c.target, annexB.data(), annexB.size(), nullptr, 0, none, w2);
        EXPECT_EQ(fromRecord.message, c.message) << c.file;
        EXPECT_EQ(fromAnnexB.message, c.message) << c.file;
        EXPECT_EQ(fromRecord.accepted, *c.message == 0) << c.file;
        // A record cut inside its SPS is no SPS.
        const std::vector<uint8_t> cut(avcC.begin(), avcC.begin() + 8 + static_cast<long>(spsSize) / 2);
        EXPECT_EQ(checkH264(c.target, nullptr, 0, cut.data(), cut.size(), none, w1).message,
                  "H.264 / AVC video file does not contain Sequence Parameter Set (SPS).");
    }
}

} // namespace
