// Stream descriptions: texts, merging, compatibility, colour defaults and languages.
#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/DMCVTData.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

namespace {

using namespace svg;

TEST(StreamInfoTest, plainDescriptionsNameTheirKindAndCodec)
{
    StreamInfo data(STREAM_TYPE_DATA);
    EXPECT_EQ(data.getDescription(), "data unknown");
    StreamInfo none(STREAM_TYPE_UNKNOWN, QOV_CODEC_H264);
    EXPECT_EQ(none.getDescription(), "unknown");
}

TEST(StreamInfoTest, mergeTakesOnlyWhatThisDescriptionLacks)
{
    StreamInfo a(STREAM_TYPE_DATA), b(STREAM_TYPE_DATA);
    b.extraData = {1, 2};
    b.rateNum = 30000;
    b.rateDen = 1001;
    b.frameDuration = ticks(5);
    b.duration = ClockValue(ticks(7));
    a.merge(b);
    EXPECT_EQ(a.extraData, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(a.rateNum, 30000u);
    EXPECT_EQ(a.frameDuration.count(), 33366666); // from the taken rate, not the other's 5
    EXPECT_EQ(a.duration.kind, ClockValue::Resolved);
    EXPECT_EQ(a.duration.ticks.count(), 7);

    StreamInfo c(STREAM_TYPE_DATA);
    c.extraData = {9};
    c.rateNum = 25;
    c.rateDen = 1;
    c.frameDuration = ticks(40);
    c.merge(b);
    EXPECT_EQ(c.extraData, (std::vector<uint8_t>{9}));
    EXPECT_EQ(c.rateNum, 25u);
    EXPECT_EQ(c.frameDuration.count(), 40);
}

TEST(StreamInfoTest, baseCompatibilityNeedsTheCodecAndNoNewlyKnownRate)
{
    StreamInfo a(STREAM_TYPE_DATA, QOV_CODEC_H264), b(STREAM_TYPE_DATA, QOV_CODEC_H264);
    EXPECT_TRUE(a.isCompatible(b));
    b.rateNum = 25;
    b.rateDen = 1;
    EXPECT_FALSE(a.isCompatible(b));
    EXPECT_TRUE(b.isCompatible(a));
    StreamInfo c(STREAM_TYPE_DATA, QOV_CODEC_HEVC);
    EXPECT_FALSE(c.isCompatible(a));
}

TEST(VideoStreamInfoDescriptionTest, textsCarrySizeAspectRateProfileAndDepths)
{
    VideoStreamInfo v(QOV_CODEC_H264);
    v.width = 1920;
    v.height = 1080;
    v.sarNum = v.sarDen = 1;
    v.rateNum = 30000;
    v.rateDen = 1001;
    // Two bytes before the SPS start code; High profile, level 4.1.
    v.extraData = {0xAA, 0xBB, 0, 0, 1, 0x67, 100, 0, 41, 0x11};
    v.reorderDepth = 2;
    v.refFrames = 4;
    v.rotation = 90;
    v.flags = VideoStreamInfo::kProgressive;
    EXPECT_EQ(v.getDescription(), "video H.264, 1920x1080  (16:9) 4:2:0 BT.709 29.97 fps High profile Level 4.1 "
                                  "Reorder=2 Refs=4 rotated 90deg progressive");

    struct Aspect {
        uint32_t w, h;
        int32_t n, d;
        const char* mark;
    } aspects[] = {{720, 576, 16, 15, " (4:3)"}, {720, 576, 64, 45, " (16:9)"}, {100, 100, 3, 2, " (1.50:1)"},
                   {720, 576, 0, 1, ""}};
    for (const Aspect& a : aspects) {
        VideoStreamInfo s(QOV_CODEC_MPEG2);
        s.width = a.w;
        s.height = a.h;
        s.sarNum = a.n;
        s.sarDen = a.d;
        EXPECT_EQ(s.getDescription(), strfmt("video MPEG-2, %ux%u %s 4:2:0 BT.709", a.w, a.h, a.mark)) << a.mark;
    }
}

TEST(VideoStreamInfoDescriptionTest, mergeTakesSizesTogetherEvenWhenTheyAreZero)
{
    VideoStreamInfo a, b;
    a.width = 0;
    a.height = 720;
    a.codedWidth = 16;
    a.codedHeight = 736;
    b.width = 0;
    b.height = 0;
    a.merge(b);
    EXPECT_EQ(a.height, 0u);
    EXPECT_EQ(a.codedWidth, 0u);
    EXPECT_EQ(a.codedHeight, 0u);
}

TEST(VideoStreamInfoDescriptionTest, mergeTakesTheContainersTurnWhenThisHasNone)
{
    VideoStreamInfo parsed, container, turned;
    container.rotation = 90;
    parsed.merge(container);
    EXPECT_EQ(parsed.rotation, 90);
    turned.rotation = 180;
    turned.merge(container);
    EXPECT_EQ(turned.rotation, 180);
}

TEST(VideoStreamInfoDescriptionTest, mergeKeepsAColourDescriptionFromTheBitstream)
{
    VideoStreamInfo parsed, container;
    container.setColorSpace(VCE_420, 10 | VideoStreamInfo::kFullRange, 9, 16, 9, false);
    container.reorderDepth = 3;
    container.maxCLL = 1000;
    container.mastering = std::make_unique<MasteringDisplayInfo>();
    container.mastering->maxLuminance = 4000;
    container.flags |= VideoStreamInfo::kProgressive;

    VideoStreamInfo plain = parsed;
    plain.merge(container);
    EXPECT_EQ(plain.colorPrimaries, 9);
    EXPECT_EQ(plain.transferCharacteristics, 16);
    EXPECT_EQ(plain.bitDepth & VideoStreamInfo::kFullRange, VideoStreamInfo::kFullRange);
    EXPECT_EQ(plain.reorderDepth, 3);
    EXPECT_EQ(plain.flags, VideoStreamInfo::kProgressive);
    ASSERT_TRUE(plain.mastering);
    EXPECT_EQ(plain.mastering->maxLuminance, 4000);
    EXPECT_EQ(plain.maxCLL, 1000);

    parsed.setColorSpace(VCE_420, 8, 6, 6, 6, true);
    parsed.merge(container);
    EXPECT_EQ(parsed.colorPrimaries, 6);
    EXPECT_EQ(parsed.bitDepth & VideoStreamInfo::kFullRange, 0);
    EXPECT_EQ(parsed.flags & VideoStreamInfo::kProgressive, VideoStreamInfo::kProgressive);

    // A copy owns its own mastering record.
    VideoStreamInfo copy = plain;
    copy.mastering->maxLuminance = 1;
    EXPECT_EQ(plain.mastering->maxLuminance, 4000);
}

TEST(VideoStreamInfoDescriptionTest, compatibilityComparesTheDecoderRelevantFields)
{
    VideoStreamInfo a(QOV_CODEC_H264);
    a.codedWidth = 1920;
    a.codedHeight = 1088;
    a.reorderDepth = 2;
    a.refFrames = 4;
    VideoStreamInfo b = a;
    EXPECT_TRUE(a.isCompatible(b));
    b.reorderDepth = 3;
    EXPECT_TRUE(a.isCompatible(b));
    EXPECT_FALSE(b.isCompatible(a));
    b = a;
    b.bitDepth = 10;
    EXPECT_FALSE(a.isCompatible(b));
    b = a;
    b.bitDepth = 8 | VideoStreamInfo::kFullRange;
    EXPECT_TRUE(a.isCompatible(b));
    b = a;
    b.interlaced = 1;
    EXPECT_FALSE(a.isCompatible(b));
    b = a;
    b.codedHeight = 1080;
    EXPECT_FALSE(a.isCompatible(b));
}

TEST(VideoStreamInfoDescriptionTest, unspecifiedColourCodesTakeTheDefaultsOfTheDepth)
{
    struct Case {
        uint8_t encoding, bits, primaries, transfer, matrix;
        uint8_t wantBits, wantP, wantT, wantM;
    } cases[] = {
        {VCE_420, 8, 2, 2, 2, 8, 1, 1, 1},
        {VCE_420, 10, 0, 2, 2, 10, 9, 16, 9},
        {VCE_420, 8, 2, 2, 0, 8, 1, 13, 0},
        {VCE_RGB, 8, 2, 2, 2, 8 | 0x40, 1, 13, 0},
        {VCE_RGBA, 8, 1, 2, 1, 8, 1, 13, 0},
        {VCE_MONO, 8, 1, 1, 2, 8 | 0x40, 1, 1, 0},
        {VCE_422, 12, 9, 18, 9, 12, 9, 18, 9},
    };
    for (const Case& c : cases) {
        VideoStreamInfo v;
        v.setColorSpace(c.encoding, c.bits, c.primaries, c.transfer, c.matrix, true);
        EXPECT_EQ(v.bitDepth, c.wantBits);
        EXPECT_EQ(v.colorPrimaries, c.wantP);
        EXPECT_EQ(v.transferCharacteristics, c.wantT);
        EXPECT_EQ(v.matrixCoefficients, c.wantM);
        EXPECT_EQ(v.flags, VideoStreamInfo::kColorFromBitstream);
    }
}

TEST(AudioStreamInfoTest, languagesAreCodesWithTheAudioDescriptionMark)
{
    AudioStreamInfo a(QOV_CODEC_AAC);
    a.setLanguage("qad", false);
    EXPECT_EQ(std::string(a.language, 3), "UND");
    EXPECT_TRUE(a.audioDescription);
    EXPECT_EQ(a.getLanguage(), "QAD");
    a.setLanguage("en", false);
    EXPECT_EQ(a.getLanguage(), "UND");
    a.setLanguage("eng", true);
    EXPECT_EQ(a.getLanguage(), "ENG AD");
    EXPECT_TRUE(a.languageMatches("eng"));
    EXPECT_TRUE(a.languageMatches("QAD"));
    EXPECT_FALSE(a.languageMatches("fre"));
    EXPECT_FALSE(a.languageMatches("en"));
    a.setLanguage("fre", false);
    EXPECT_FALSE(a.languageMatches("qad"));
}

TEST(AudioStreamInfoTest, descriptionMergeAndCompatibility)
{
    AudioStreamInfo a(QOV_CODEC_AAC);
    a.sampleRate = 48000;
    a.channels = 2;
    a.setLanguage("eng", false);
    EXPECT_EQ(a.getDescription(), "audio AAC, 48000Hz stereo (ENG)");

    AudioStreamInfo b(QOV_CODEC_AAC);
    b.merge(a);
    EXPECT_EQ(b.sampleRate, 48000u);
    EXPECT_EQ(b.channels, 2u);
    EXPECT_EQ(b.getLanguage(), "ENG");
    EXPECT_FALSE(AudioStreamInfo(QOV_CODEC_AAC).isCompatible(a));

    a.profile = 2;
    b.profile = 0;
    EXPECT_FALSE(b.isCompatible(a));
    EXPECT_TRUE(a.isCompatible(b));

    AudioStreamInfo p(QOV_CODEC_PCM), q(QOV_CODEC_PCM);
    EXPECT_TRUE(p.isCompatible(q));
    q.extraData = {1, 0};
    EXPECT_FALSE(p.isCompatible(q));
    p.extraData = {1, 0};
    EXPECT_TRUE(p.isCompatible(q));
}

TEST(AudioFormatTest, layoutHelpersFollowTheNativeOrder)
{
    EXPECT_EQ(AudioFormat::getNumChannels(0x60f), 6u);
    EXPECT_EQ(AudioFormat::getDefaultChannelsMask(2), 3u);
    EXPECT_EQ(AudioFormat::getDefaultChannelsMask(1), 4u);
    EXPECT_EQ(AudioFormat::getDefaultChannelsMask(0), 0u);
    EXPECT_EQ(AudioFormat::getAudioTypeStr(2, 0), "stereo");
    EXPECT_EQ(AudioFormat::getAudioTypeStr(6, 0x3f), "5.1");
    EXPECT_EQ(AudioFormat::getAudioTypeStr(0, 0), "");
}

TEST(SubtitleStreamInfoTest, languageListsStopAtTheFirstOtherSeparatorOrSixteenCodes)
{
    SubtitleStreamInfo s(QOV_CODEC_SUB_SRT, "eng,fre;ger", false);
    ASSERT_EQ(s.languageCount, 2u);
    EXPECT_EQ(std::string(s.languages[1].code, 3), "FRE");
    EXPECT_EQ(s.getDescription(), "subtitle SRT, lang ENG FRE");
    std::string many;
    for (int i = 0; i < 17; ++i)
        many += (i ? "," : "") + std::string("a") + static_cast<char>('a' + i) + "x";
    s.setInfo(many, true);
    EXPECT_EQ(s.languageCount, 16u);
    s.setInfo("en", false);
    EXPECT_EQ(s.languageCount, 0u);
    s.setInfo("eng,fr", false);
    EXPECT_EQ(s.languageCount, 1u);
    EXPECT_EQ(SubtitleStreamInfo(QOV_CODEC_SUB_DVD, "", false).isBitmap, 1u);
    EXPECT_EQ(SubtitleStreamInfo(QOV_CODEC_SUB_RLEDVB, "", false).isBitmap, 1u);
    EXPECT_EQ(SubtitleStreamInfo(QOV_CODEC_SUB_SRT, "", false).isBitmap, 0u);
    SubtitleStreamInfo cc(QOV_CODEC_SUB_EIA608, "und,und", true);
    EXPECT_EQ(cc.getDescription(), "subtitle EIA608, lang UND (hearing impaired) UND (hearing impaired)");
}

TEST(SubtitleStreamInfoTest, wantedTextsPickTheirEntries)
{
    SubtitleStreamInfo s(QOV_CODEC_SUB_EIA608, "und", true);
    s.setInfo("und,eng,und", true);
    s.languages[3] = {{'F', 'R', 'E'}, false};
    s.languageCount = 4;
    struct Case {
        const char* wanted;
        bool match;
        int index;
    } cases[] = {
        {"on", true, -1},    {"CC", true, 0},     {"cc2", true, 2},    {"CC1", true, 0},   {"CC3", false, -1},
        {"CC5", false, -1},  {"CC0", false, -1},  {"eng-cc", true, 1}, {"fre", true, 3},   {"eng", false, -1},
        {"und", true, 0},    {"fr", false, -1},   {"CCX", false, -1},  {"CC99999999999", false, -1},
    };
    for (const Case& c : cases) {
        int32_t index = 7;
        EXPECT_EQ(s.languageMatches(c.wanted, index), c.match) << c.wanted;
        if (c.match) {
            EXPECT_EQ(index, c.index) << c.wanted;
        }
    }
}

TEST(DMCVTDataTest, maxCLLUsesTheTopPercentileOnlyAbove98Percent)
{
    DMCVTData d;
    d.maxscl[0] = 0.01f;
    d.maxscl[1] = 0.03f;
    d.maxscl[2] = 0.02f;
    d.numDistributions = 1;
    d.distributionPercentages[0] = 99;
    d.distributionValues[0] = 0.05f;
    EXPECT_FLOAT_EQ(d.maxCLL(), 500);
    d.distributionPercentages[0] = 98;
    EXPECT_FLOAT_EQ(d.maxCLL(), 300);
    d.numDistributions = 0;
    EXPECT_FLOAT_EQ(d.maxCLL(), 300);
}

TEST(GcdTest, binaryGcdOfPositiveArgumentsOnly)
{
    EXPECT_EQ(gcd<int>(60000, 1000), 1000);
    EXPECT_EQ(gcd<unsigned>(30000, 1001), 1u);
    EXPECT_EQ(gcd<long>(1000000000L, 40000000L), 40000000L);
    EXPECT_EQ(gcd<int>(0, 5), 0);
    EXPECT_EQ(gcd<int>(-4, 8), 0);
    EXPECT_EQ(gcd<long>(16, -2), 0);
    EXPECT_EQ(gcd<unsigned>(0xFFFFFFF0u, 0x80000000u), 16u);
    EXPECT_EQ(gcd<int>(7, 7), 7);
}

} // namespace
