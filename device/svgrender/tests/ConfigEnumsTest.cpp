/*
 * Checks the functions that turn configuration words into enum values. Each takes a string and
 * returns a value directly, with no separate error result, so the tests cover both sides of that
 * contract: known words match in upper, lower or mixed case, and other words give a fixed fallback
 * value.
 */
#include "device/svgrender/ConfigEnums.h"

#include <gtest/gtest.h>

TEST(ConfigEnumsTest, wordsAreReadWithoutRegardToCase)
{
    EXPECT_EQ(audioCodecFromString("OPUS"), AudioCodecOpus);
    EXPECT_EQ(audioCodecFromString("Aac"), AudioCodecAAC);
    EXPECT_EQ(audioCodecFromString("ac3"), AudioCodecAC3);
    EXPECT_EQ(audioCodecFromString("mp2"), AudioCodecMP2);
    EXPECT_EQ(videoCodecFromString("H264"), VideoCodecH264);
    EXPECT_EQ(videoCodecFromString("hevc"), VideoCodecHEVC);
    EXPECT_EQ(videoCodecFromString("vp8"), VideoCodecVP8);
    EXPECT_EQ(videoCodecFromString("VP9"), VideoCodecVP9);
    EXPECT_EQ(videoProfileFromString("Main"), VideoProfileMain);
    EXPECT_EQ(videoProfileFromString("baseline"), VideoProfileBaseline);
    EXPECT_EQ(videoProfileFromString("HIGH"), VideoProfileHigh);
    EXPECT_EQ(videoProfileFromString("auto"), VideoProfileAuto);
    EXPECT_EQ(audioBandFromString("SuperWide"), AudioBandSuperWide);
    EXPECT_EQ(audioBandFromString("wide"), AudioBandWide);
    EXPECT_EQ(downMixFromString("MONO"), DownMixMono);
    EXPECT_EQ(downMixFromString("stereo"), DownMixStereo);
    EXPECT_EQ(rtspAuthMethodFromString("Digest"), RTSPAuthDigest);
    EXPECT_EQ(rtspAuthMethodFromString("basic"), RTSPAuthBasic);
}

// The fallback depends on the function. Codecs and the RTSP method give a None value and the
// profile gives Unknown, but band and down-mix give the usable settings Full and Surround, so
// there the result alone does not show that the word was unknown.
TEST(ConfigEnumsTest, unknownWordsGiveTheDocumentedFallback)
{
    EXPECT_EQ(audioCodecFromString("flac"), AudioCodecNone);
    EXPECT_EQ(videoCodecFromString("av1"), VideoCodecNone);
    EXPECT_EQ(videoProfileFromString("extended"), VideoProfileUnknown);
    EXPECT_EQ(audioBandFromString("narrow"), AudioBandFull);
    EXPECT_EQ(downMixFromString(""), DownMixSurround);
    EXPECT_EQ(rtspAuthMethodFromString("none"), RTSPAuthNone);
    // Only ASCII letters are folded: a Latin-1 capital stays different.
    EXPECT_EQ(audioCodecFromString("OPU\xc3\x9a"), AudioCodecNone);
}
