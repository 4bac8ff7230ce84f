#include "device/svglib/bitstream/ProfileNames.h"

#include <gtest/gtest.h>

namespace {

using svg::hevc_layer_profile_tier_level;

TEST(ProfileNamesTest, h264ProfilesFollowTheConstraintFlagsFirst)
{
    struct Case {
        int profile, flags;
        const char* name;
    } cases[] = {
        {100, 0, "High"},       {77, 0x40, "Main"},          {66, 0x40, "Constrained Baseline"},
        {66, 0, "Baseline"},    {77, 0, "Main"},             {88, 0, "Extended"},
        {100, 0x80, "Baseline"}, {100, 0xC0, "Constrained Baseline"}, {100, 0x40, "Main"},
        {100, 0x20, "Extended"}, {110, 0, "High 10"},        {122, 0, "High 4:2:2"},
        {244, 0, "High 4:4:4"}, {44, 0, "CAVLC 4:4:4"},      {1, 0, "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(svg::getH264ProfileName(c.profile, c.flags), c.name) << c.profile << "/" << c.flags;
}

TEST(ProfileNamesTest, levelNamesSplitTheirNumbers)
{
    EXPECT_EQ(svg::getH264LevelName(9), "1b");
    EXPECT_EQ(svg::getH264LevelName(41), "4.1");
    EXPECT_EQ(svg::getH264LevelName(50), "5.0");
    EXPECT_EQ(svg::getH264LevelName(10), "1.0");
    EXPECT_EQ(svg::getHEVCLevelName(93), "3.1");
    EXPECT_EQ(svg::getHEVCLevelName(153), "5.1");
    EXPECT_EQ(svg::getHEVCLevelName(183), "6.1");
    EXPECT_EQ(svg::getHEVCLevelName(0), "0.0");
}

TEST(ProfileNamesTest, mpeg2ProfileAndLevelAreJoinedWithUnknownPartsMarked)
{
    EXPECT_EQ(svg::getMPEG2ProfileLevelName(4, 8), "MP@ML");
    EXPECT_EQ(svg::getMPEG2ProfileLevelName(1, 6), "HP@H-14");
    EXPECT_EQ(svg::getMPEG2ProfileLevelName(7, 0), "??@??");
    EXPECT_EQ(svg::getMPEG2ProfileLevelName(5, 10), "SP@LL");
    EXPECT_EQ(svg::getMPEG2ProfileLevelName(2, 4), "Spatial@HL");
    EXPECT_EQ(svg::getMPEG2ProfileLevelName(3, 8), "SNR@ML");
}

hevc_layer_profile_tier_level ptl(unsigned idc, uint32_t compat, uint64_t constraints)
{
    hevc_layer_profile_tier_level p;
    p.profile_idc = idc;
    p.profile_compatibility_flags = compat;
    p.constraint_flags = constraints;
    return p;
}

TEST(ProfileNamesTest, hevcProfilesTakeTheFirstMatchingNumberOrCompatibilityFlag)
{
    using P = hevc_layer_profile_tier_level;
    const uint64_t to8 = P::kMax12Bit | P::kMax10Bit | P::kMax8Bit;
    const uint64_t to10 = P::kMax12Bit | P::kMax10Bit;
    const uint64_t to12 = P::kMax12Bit;
    struct Case {
        hevc_layer_profile_tier_level p;
        const char* name;
    } cases[] = {
        {ptl(2, 0, 0), "Main 10"},
        {ptl(0, 0x40000000, 0), "Main"},
        {ptl(2, 0x40000000, 0), "Main"}, // flag 1 is tested before profile 2
        {ptl(3, 0, 0), "Main Still Picture"},
        {ptl(4, 0, to8 | P::kMax422Chroma), "Main 4:2:2"},
        {ptl(4, 0, to10 | P::kMax422Chroma | P::kMax420Chroma), "Main 10"},
        {ptl(4, 0, to10), "Main 4:4:4 10"},
        {ptl(4, 0, to12 | P::kMax422Chroma | P::kIntra), "Main 4:2:2 12 Intra"},
        {ptl(4, 0, P::kIntra | P::kOnePictureOnly), "Main 4:4:4 16 Still Picture"},
        {ptl(4, 0, to8 | P::kMaxMonochrome), "Monochrome"},
        {ptl(4, 0, to12 | P::kMaxMonochrome), "Monochrome 12"},
        {ptl(5, 0, 0), "High Throughput 4:4:4 16"},
        {ptl(5, 0, P::kMax14Bit), "High Throughput 4:4:4 14"},
        {ptl(5, 0, P::kMax14Bit | to10 | P::kIntra), "High Throughput 4:4:4 10 Intra"},
        {ptl(5, 0, P::kMax14Bit | to8), "High Throughput 4:4:4"},
        {ptl(9, 0, P::kMax422Chroma | P::kMax8Bit), "Screen-Extended Main"},
        {ptl(9, 0, 0), "Screen-Extended Main 4:4:4 10"},
        {ptl(11, 0, to12), "Screen-Extended High Throughput 4:4:4 10"},
        {ptl(11, 0, 0), "Screen-Extended High Throughput 4:4:4 14"},
        {ptl(11, 0, to8), "Screen-Extended High Throughput 4:4:4"},
        {ptl(0, 0x04000000, P::kMax14Bit | to8), "High Throughput 4:4:4"},
        {ptl(7, 0, 0), "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(svg::getHEVCProfileName(c.p), c.name) << c.p.profile_idc << " " << std::hex << c.p.constraint_flags;
}

} // namespace
