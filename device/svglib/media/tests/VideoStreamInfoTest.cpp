/*
 * Checks the colour description of VideoStreamInfo by writing each table row's codes straight into
 * a fresh object and comparing the text it returns.
 */
#include "device/svglib/media/VideoStreamInfo.h"

#include <gtest/gtest.h>

using namespace svg;

namespace {

TEST(VideoStreamInfoTest, colourFormatTextsNameKnownCombinationsOrTheirParts)
{
    // Rows are filled by position, so swapped codes still compile. The two sRGB rows differ only
    // in kFullRange: with it 1, 13, 0 reads "RGB sRGB", without it each part is spelled out. A
    // depth of 8 is not printed, and codes 2, 2, 2 add nothing, even at full range.
    struct Case {
        uint8_t encoding, bits, primaries, transfer, matrix;
        const char* text;
    } cases[] = {
        {VCE_420, 10, 9, 16, 9, "4:2:0 10 HDR (PQ)"},
        {VCE_420, 8, 1, 1, 1, "4:2:0 BT.709"},
        {VCE_RGB, 8 | VideoStreamInfo::kFullRange, 1, 13, 0, "RGB sRGB"},
        {VCE_RGB, 8, 1, 13, 0, "RGB Primaries: BT.709 Transfer: sRGB Matrix: RGB"},
        {VCE_420, 8 | VideoStreamInfo::kFullRange, 1, 6, 6,
         "4:2:0 Primaries: BT.709 Transfer: BT.601 Matrix: BT.601 Full range"},
        {VCE_RGBA, 8, 12, 13, 1, "RGB with alpha Display P3"},
        {VCE_MONOA, 12, 9, 18, 9, "MONO 12 with alpha HDR (HLG)"},
        {VCE_422, 10, 9, 14, 9, "4:2:2 10 BT.2020 (WCG)"},
        {VCE_444, 8, 6, 6, 5, "4:4:4 BT.601"},
        {VCE_420, 16, 2, 2, 2, "4:2:0 16"},
        {VCE_420, 8 | VideoStreamInfo::kFullRange, 2, 2, 2, "4:2:0"},
        {42, 0, 2, 3, 15, ""},
    };
    for (const Case& c : cases) {
        VideoStreamInfo v;
        // The codes as stored, past setColorSpace's defaults for unspecified ones.
        v.colorsEncoding = c.encoding;
        // Depth and range flag share this field, so the row's value goes in whole.
        v.bitDepth = c.bits;
        v.colorPrimaries = c.primaries;
        v.transferCharacteristics = c.transfer;
        v.matrixCoefficients = c.matrix;
        EXPECT_EQ(v.getColorFormatDescription(), c.text);
    }
}

} // namespace
