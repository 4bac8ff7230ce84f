/*
 * Pins the lookups that turn codec numbers and stream kinds into display names, and container
 * format tags into codec numbers. The tables use plain numbers and cast them to the enum types, so
 * renumbering an enumerator fails here even if the code still compiles. Each table mixes known
 * entries with near misses, which have to reach the fallback: the text "<illegal>" for names,
 * codec 0 for tags. The tests share no state and can run in any order.
 */
#include "device/svglib/bitstream/CodecNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Packs four characters with the first in the lowest byte, so "H264" becomes 0x34363248, a value
// the tag table also lists directly. The step through unsigned char keeps a negative char from
// spreading its sign over the higher bytes. The string needs at least four characters.
unsigned fourcc(const char* s)
{
    return static_cast<unsigned>(static_cast<unsigned char>(s[0])) |
           static_cast<unsigned>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(s[3])) << 24;
}

TEST(CodecNamesTest, everyCodecNumberHasItsDisplayNameAndOthersAreIllegal)
{
    // Two numbers may share one name, as 9 and 11 do. The entries 1, 163 and 1000 are gaps between
    // valid numbers, so a plain range check would not pass.
    struct Case {
        unsigned codec;
        const char* name;
    } cases[] = {
        {0, "unknown"},      {2, "MPEG-2"},       {4, "MPEG-4"},       {5, "GIF"},         {8, "JPEG"},
        {9, "VC-1"},         {10, "H.264"},       {11, "VC-1"},        {12, "HEVC"},       {13, "RAW"},
        {14, "AV1"},         {51, "AAC"},         {52, "AC3"},         {53, "DTS"},        {54, "E-AC3"},
        {55, "OPUS"},        {64, "PNG"},         {65, "WebP"},        {66, "DNG"},        {67, "HEIF"},
        {68, "PDF"},         {69, "AVIF"},        {70, "JPEG-XL"},     {88, "MJPEG"},      {100, "PCM"},
        {123, "MP3"},        {161, "WMAV2"},      {162, "WMAPRO"},     {726, "G.726"},     {1001, "DVD"},
        {1002, "Blu-ray"},   {1003, "DivX"},      {1004, "MOV(text)"}, {1005, "WebVTT"},   {1006, "UTF-8"},
        {1007, "RLE DVB"},   {1008, "Teletext"},  {1009, "EIA608"},    {1010, "SRT"},      {1011, "SSA"},
        {1726, "G.726-LE"},  {5151, "AAC-LATM"},  {7116, "G.711-A-law"}, {7117, "G.711-\xCE\xBC-law"},
        {1, "<illegal>"},    {163, "<illegal>"},  {1000, "<illegal>"}, {0xFFFFFFFF, "<illegal>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(getCodecTypeStr(static_cast<QOVCodecType>(c.codec)), c.name) << c.codec;
}

TEST(CodecNamesTest, streamKindsHaveNamesAndOthersAreIllegal)
{
    EXPECT_STREQ(getStreamTypeStr(STREAM_TYPE_UNKNOWN), "unknown");
    EXPECT_STREQ(getStreamTypeStr(STREAM_TYPE_VIDEO), "video");
    EXPECT_STREQ(getStreamTypeStr(STREAM_TYPE_AUDIO), "audio");
    EXPECT_STREQ(getStreamTypeStr(STREAM_TYPE_DATA), "data");
    EXPECT_STREQ(getStreamTypeStr(STREAM_TYPE_SUBTITLE), "subtitle");
    EXPECT_STREQ(getStreamTypeStr(static_cast<StreamType>(4)), "<illegal>");
    EXPECT_STREQ(getStreamTypeStr(static_cast<StreamType>(-2)), "<illegal>");
}

TEST(CodecNamesTest, formatTagsMapExactlyPerStreamKind)
{
    // Matching depends on the stream kind and on letter case: "H264" is codec 10 for kind 0 but 0
    // for kinds 1 and 2, and "AVC1" is known while "avc1" is not.
    struct Case {
        int type;
        unsigned tag;
        unsigned codec;
    } cases[] = {
        {1, 0x55, 123},           {0, 0x55, 0},             {3, 0x55, 0},           {1, 0x0001, 100},
        {1, 0x0003, 100},         {1, 0x0002, 0},           {1, 0x00FF, 0},         {1, 0x0006, 7116},
        {1, 0x0007, 7117},        {1, 0x0050, 123},         {1, 0x0064, 726},       {1, 0x0092, 52},
        {1, 0x0161, 161},         {1, 0x0162, 162},         {1, fourcc("mp4a"), 51}, {1, fourcc("Opus"), 55},
        {0, fourcc("H264"), 10},  {0, 0x34363248, 10},      {0, fourcc("AVC1"), 10}, {0, fourcc("avc1"), 0},
        {0, fourcc("xvid"), 0},   {0, fourcc("XVID"), 4},   {0, fourcc("wvc1"), 0}, {0, fourcc("WVC1"), 11},
        {0, fourcc("mjpg"), 0},   {0, fourcc("MJPG"), 88},  {0, fourcc("hvc1"), 0}, {0, fourcc("hev1"), 12},
        {0, fourcc("LMP4"), 10},  {0, fourcc("WMV3"), 9},   {0, fourcc("av01"), 14}, {0, 0x10000001, 2},
        {0, 0x10000002, 2},       {0, fourcc("mp2v"), 2},   {0, fourcc("DX50"), 4}, {2, fourcc("H264"), 0},
        {1, fourcc("H264"), 0},   {-1, 0x55, 0},
    };
    // Comparing as unsigned makes a failure print codec numbers, and the message adds the kind and
    // the tag in hex.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<unsigned>(getCodecTypeFromFormatTag(static_cast<StreamType>(c.type), c.tag)), c.codec)
            << c.type << " " << std::hex << c.tag;
}

} // namespace
