// The worked values of the kernels as tables: single pixels and small buffers through every body
// this processor can run (a body it cannot run is skipped).
#include "device/svglib/kernels/ColorMatrix.h"
#include "device/svglib/kernels/Compositing.h"
#include "device/svglib/kernels/FillCopy.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/kernels/Premultiply.h"
#include "device/svglib/kernels/ReadBack.h"
#include "device/svglib/kernels/StartCode.h"
#include "device/svglib/kernels/ToneMapping.h"
#include "device/svglib/kernels/VideoConversion.h"
#include "device/svglib/kernels/testing/KernelCatalog.h"
#include "device/svglib/kernels/testing/KernelHarness.h"
#include "device/svglib/kernels/testing/KernelReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using namespace svg::kerneltest;
using svg::kernelref::floatToHalf;
using svg::kernelref::halfToFloat;

namespace {

bool hasAVX2()
{
    return hostLevels().avx2;
}

bool hasHalfFloats()
{
    const Levels l = hostLevels();
    return l.avx2 && l.f16c;
}

// GTEST_SKIP returns from the function it stands in, so these checks are macros: inside a helper
// function they would leave only the helper and the test would go on.
#define REQUIRE_AVX2()                                                                                                 \
    if (!hasAVX2())                                                                                                    \
    GTEST_SKIP() << "needs AVX2"
#define REQUIRE_HALF_FLOATS()                                                                                          \
    if (!hasHalfFloats())                                                                                              \
    GTEST_SKIP() << "needs AVX2 and F16C"

TEST(WorkedValuesTest, byteProductRoundsToNearest)
{
    struct Case {
        unsigned x, y, product;
    };
    // The last cases sit around the rounding point: 191 x 40 / 255 is 29.96 and gives 30, 127 /
    // 255 is just under a half and gives 0, 128 / 255 is just over and gives 1.
    for (const Case& c : {Case{255, 255, 255}, Case{128, 255, 128}, Case{0, 200, 0}, Case{1, 255, 1},
                          Case{128, 128, 64}, Case{191, 40, 30}, Case{127, 1, 0}, Case{128, 1, 1}})
        EXPECT_EQ(svg::kernelref::mul255(c.x, c.y), c.product) << c.x << " x " << c.y;
}

TEST(WorkedValuesTest, outByAlphaScalesEveryChannel)
{
    using Fn = void (*)(size_t, size_t, const uint32_t*, size_t, const uint8_t*, size_t, uint32_t*, size_t);
    std::vector<Fn> bodies{composite_out_ARGB32_A8, composite_out_ARGB32_A8_SSE2};
    if (hasAVX2())
        bodies.push_back(composite_out_ARGB32_A8_AVX2);
    for (Fn fn : bodies) {
        const uint32_t x[1] = {0xA0785028u}; // bytes 40, 80, 120, 160
        // The mask's 64 leaves a factor of 255 - 64 = 191, so byte 40 becomes 40 x 191 / 255 =
        // 29.96, rounded to 30. Alpha is scaled like the colours, from 160 to 120.
        const uint8_t y[1] = {64};
        uint32_t d[1] = {};
        fn(1, 1, x, 4, y, 1, d, 4);
        EXPECT_EQ(d[0], 0x785A3C1Eu); // bytes 30, 60, 90, 120
    }
}

TEST(WorkedValuesTest, matrixCoefficientOnTheRoundingEdge)
{
    // 0.7499 is 1535.8 in fixed point: the AVX2 bodies round it to 1536, the SSE2 bodies cut it
    // to 1535; red 2 then comes out 2 and 1.
    const float m[12] = {0.7499f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // With 2048 steps to the unit, 2 x 1536 is exactly 1.5 and rounds up to 2, while 2 x 1535
    // stays just below 1.5 and gives 1. Any other red value might hide the difference between the
    // bodies.
    uint8_t px[4] = {0, 0, 2, 255};
    auto red = [&](auto fn) {
        uint8_t d[4] = {};
        fn(1, 1, AnyPtr{px}, 4, AnyPtr{d}, 4, m);
        return d[2];
    };
    EXPECT_EQ(red(color_matrix_RGB24_SSE2), 1);
    EXPECT_EQ(red(color_matrix_ARGB32_SSE2), 1);
    if (hasAVX2()) {
        EXPECT_EQ(red(color_matrix_RGB24_AVX2), 2);
        EXPECT_EQ(red(color_matrix_ARGB32_AVX2), 2);
    }
}

TEST(WorkedValuesTest, premultiplyRoundsEachChannel)
{
    using Fn = void (*)(uint8_t*, size_t, size_t, size_t);
    std::vector<Fn> bodies{premul_ARGB32, premul_ARGB32_SSE2};
    if (hostLevels().ssse3)
        bodies.push_back(premul_ARGB32_SSSE3);
    if (hasAVX2())
        bodies.push_back(premul_ARGB32_AVX2);
    for (Fn fn : bodies) {
        // The first pixel has alpha 128: 200 x 128 / 255 is 100.4 and gives 100. The second has
        // alpha 0, which must clear its colours.
        uint8_t px[8] = {200, 100, 50, 128, 255, 255, 255, 0};
        fn(px, 8, 2, 1);
        EXPECT_EQ((std::array<uint8_t, 8>{px[0], px[1], px[2], px[3], px[4], px[5], px[6], px[7]}),
                  (std::array<uint8_t, 8>{100, 50, 25, 128, 0, 0, 0, 0}));
    }
    // Opaque alpha leaves the values alone, so only the exchange of bytes 0 and 2 shows.
    uint8_t swapped[4] = {200, 100, 50, 255};
    premul_swap_ARGB32(swapped, 4, 1, 1);
    EXPECT_EQ((std::array<uint8_t, 4>{swapped[0], swapped[1], swapped[2], swapped[3]}),
              (std::array<uint8_t, 4>{50, 100, 200, 255}));
}

TEST(WorkedValuesTest, halfFloatFillAndConversions)
{
    REQUIRE_HALF_FLOATS();
    uint16_t px[4] = {};
    const float bgra[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    fill_ARGB64_AVX2(1, 1, px, 8, bgra);
    EXPECT_EQ((std::array<uint16_t, 4>{px[0], px[1], px[2], px[3]}),
              (std::array<uint16_t, 4>{0x3800, 0x3400, 0x3C00, 0x3C00}));

    // The edges of the half range: 65504 is the largest finite half, and 65520, midway to the next
    // step, rounds to infinity. 5.96e-8 is the smallest subnormal, code 1, and 1e-8 is less than
    // half of it and becomes 0. Six values do not fill an AVX register of eight floats, so the
    // short tail is what runs here.
    const float in[6] = {65520.0f, 65504.0f, 1e-8f, 1.0f, -2.0f, 5.9604645e-8f};
    uint16_t out[6] = {};
    fp32_to_fp16_AVX2(in, out, 6);
    EXPECT_EQ((std::array<uint16_t, 6>{out[0], out[1], out[2], out[3], out[4], out[5]}),
              (std::array<uint16_t, 6>{0x7C00, 0x7BFF, 0x0000, 0x3C00, 0xC000, 0x0001}));
    float back[6] = {};
    fp16_to_fp32_AVX2(out, back, 6);
    EXPECT_TRUE(std::isinf(back[0]));
    EXPECT_EQ(back[1], 65504.0f);
    EXPECT_EQ(back[5], 5.9604645e-8f);
}

// Four pixels of one value v in every colour channel (alpha 1) through an HDR output conversion.
uint32_t encodeGrey(float v, int curve, float s)
{
    // Four pixels of four halves make the 32-byte row, which the x4 bodies count as a width of 1.
    uint16_t px[16];
    for (int i = 0; i < 4; ++i) {
        px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = floatToHalf(v);
        px[4 * i + 3] = 0x3C00;
    }
    uint32_t out[4] = {};
    // The sRGB conversion takes no scale, so s has no effect when curve is 0.
    if (curve == 0)
        ABGR64_to_sRGB32_x4_AVX2(px, 32, out, 16, 1, 1);
    else if (curve == 1)
        ABGR64_to_HLG32_x4_AVX2(px, 32, out, 16, 1, 1, s);
    else
        ABGR64_to_PQ32_x4_AVX2(px, 32, out, 16, 1, 1, s);
    // One pixel stands for the four. Its three colours are equal, so these codes cannot reveal a
    // wrong channel order.
    return out[0];
}

TEST(WorkedValuesTest, hdrOutputCodes)
{
    REQUIRE_HALF_FLOATS();
    EXPECT_EQ(encodeGrey(0.5f, 0, 1), 0xFFBCBCBCu); // sRGB 187.5 rounds to 188
    EXPECT_EQ(encodeGrey(1.0f, 0, 1), 0xFFFFFFFFu); // full scale is 255
    EXPECT_EQ(encodeGrey(0.0f, 0, 1), 0xFF000000u);
    // Builds the 2:10:10:10 word expected for a grey: alpha 3 in the top two bits, then the same
    // 10-bit code three times.
    auto word = [](uint32_t code) { return 0xC0000000u | code << 20 | code << 10 | code; };
    EXPECT_EQ(encodeGrey(1.0f, 1, 1), word(512)); // HLG 0.5: 511.5 rounds to 512
    // On this HLG scale 1 is half of the signal and 12 is its full code, 1023.
    EXPECT_EQ(encodeGrey(12.0f, 1, 1), word(1023));
    EXPECT_EQ(encodeGrey(1.0f, 2, 1), word(592));
    // Negative light is clamped to code 0 and does not turn into a NaN in the power function.
    EXPECT_EQ(encodeGrey(-1.0f, 2, 1), word(0));
}

// One pixel (B, G, R, A) through a tone mapper with the default weights, white 400 and scale 1.
std::array<float, 4> toneMap(void (*fn)(void*, size_t, size_t, size_t, float, float, float, float, float),
                             std::array<float, 4> bgra, float white = 400.0f)
{
    // The mapper works in place on this one pixel, eight bytes wide. The weights are passed in the
    // order red, green, blue, although the pixel is stored blue first.
    uint16_t px[4];
    for (int i = 0; i < 4; ++i)
        px[i] = floatToHalf(bgra[i]);
    fn(px, 8, 1, 1, 0.2126f, 0.7152f, 0.0722f, white, 1.0f);
    return {halfToFloat(px[0]), halfToFloat(px[1]), halfToFloat(px[2]), halfToFloat(px[3])};
}

// Within one step of a half float at the value (the table's values have four digits).
void expectNear(const std::array<float, 4>& got, const std::array<float, 4>& want)
{
    for (int i = 0; i < 4; ++i) {
        // A half has 10 fraction bits, so its step at a value is 2^(exponent - 10): for 0.8335 the
        // exponent is -1 and the step 2^-11, about 0.0005. Zero has no usable exponent and is
        // handled apart; the 0.00005 added below covers the rounding of the table to four digits.
        const float step = want[i] == 0 ? 0.0f : std::ldexp(1.0f, std::ilogb(want[i]) - 10);
        EXPECT_NEAR(got[i], want[i], step + 0.00005f) << "channel " << i;
    }
}

TEST(WorkedValuesTest, toneMappingCurves)
{
    REQUIRE_HALF_FLOATS();
    expectNear(toneMap(tonemap_reinhard_ARGB64_AVX2, {1, 1, 1, 1}), {0.8335f, 0.8335f, 0.8335f, 1});
    expectNear(toneMap(tonemap_reinhard_ARGB64_AVX2, {0.25f, 0.25f, 0.25f, 1}), {0.5557f, 0.5557f, 0.5557f, 1});
    // Red alone: its luminance is 4 x 0.2126 = 0.85, and the expected result moves part of the
    // light into blue and green.
    expectNear(toneMap(tonemap_reinhard_ARGB64_AVX2, {0, 0, 4, 1}), {0.1207f, 0.1207f, 0.9312f, 1});
    expectNear(toneMap(tonemap_hable_ARGB64_AVX2, {1, 1, 1, 1}), {0.5679f, 0.5679f, 0.5679f, 1});
    expectNear(toneMap(tonemap_hable_ARGB64_AVX2, {0, 0, 4, 1}), {0.0978f, 0.0978f, 0.7539f, 1});
    // Black has zero luminance and must come out as zero, not as a NaN from a division; alpha
    // passes through unchanged.
    expectNear(toneMap(tonemap_reinhard_ARGB64_AVX2, {0, 0, 0, 0.25f}), {0, 0, 0, 0.25f});
    expectNear(toneMap(tonemap_hable_ARGB64_AVX2, {0, 0, 0, 0.75f}), {0, 0, 0, 0.75f});
    // The colour goes in unmultiplied and comes out multiplied: 0.8335, the plain curve's value at
    // 1, times alpha 0.5 gives 0.4167.
    expectNear(toneMap(tonemap_reinhard_premul_ARGB64_AVX2, {1, 1, 1, 0.5f}), {0.4167f, 0.4167f, 0.4167f, 0.5f});
    // A white reference that is not positive and finite leaves the pixel as it was.
    for (float white : {0.0f, -400.0f, INFINITY, NAN})
        EXPECT_EQ(toneMap(tonemap_hable_ARGB64_AVX2, {2, 3, 4, 1}, white), (std::array<float, 4>{2, 3, 4, 1}));
}

// One 16-pixel block of one colour through the 8-bit colour conversions (bytes B, G, R, A).
std::array<uint8_t, 4> yuvPixel(int body, uint8_t Y, uint8_t U, uint8_t V)
{
    alignas(32) uint8_t y[2][32], u[16], v[16], d[2][128];
    std::memset(y, Y, sizeof y);
    std::memset(u, U, sizeof u);
    std::memset(v, V, sizeof v);
    // The two bodies count width differently: the SSE2 one in blocks of 16 pixels, the AVX2 one in
    // pixels.
    if (body == 0)
        yuv420P_to_ARGB32_x16_SSE2(y[0], 32, u, 16, v, 16, d[0], 128, 1, 2);
    else
        yuv420P_to_ARGB32_AVX2(y[0], 32, u, 16, v, 16, d[0], 128, 32, 2);
    // Bytes 60 to 63 of row 1 are pixel 15, the last of the block, in the second of the two rows
    // that share one chroma row.
    return {d[1][60], d[1][61], d[1][62], d[1][63]};
}

TEST(WorkedValuesTest, videoColours)
{
    struct Case {
        uint8_t y, u, v;
        std::array<uint8_t, 3> rgb;
    };
    // Luma runs from 16 to 235: 126 gives 110 x 255 / 219 = 128. The all-zero case shows that Y
    // below 16 is raised to 16 before chroma is added: green gets 0.391 x 128 + 0.813 x 128 = 154,
    // where a negative luma term would have pulled it down to about 136.
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0}},        {235, 128, 128, {255, 255, 255}}, {255, 128, 128, {255, 255, 255}},
        {126, 128, 128, {128, 128, 128}}, {81, 90, 240, {254, 0, 0}},       {145, 54, 34, {0, 255, 1}},
        {41, 240, 110, {0, 0, 255}},      {0, 0, 0, {0, 154, 0}},           {3, 128, 128, {0, 0, 0}},
    };
    for (int body = 0; body < 2; ++body) {
        if (body == 1 && !hasAVX2())
            continue;
        for (const Case& c : cases) {
            const auto px = yuvPixel(body, c.y, c.u, c.v);
            EXPECT_EQ((std::array<uint8_t, 4>{px[2], px[1], px[0], px[3]}),
                      (std::array<uint8_t, 4>{c.rgb[0], c.rgb[1], c.rgb[2], 255}))
                << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v) << " body " << body;
        }
    }
    // 10-bit full-scale white.
    alignas(16) uint16_t y[16], u[8], v[8];
    alignas(16) uint8_t d[64];
    // The 10-bit levels are four times the 8-bit ones: 940 is 4 x 235 and neutral chroma 512 is 4
    // x 128.
    std::fill(std::begin(y), std::end(y), uint16_t(940));
    std::fill(std::begin(u), std::end(u), uint16_t(512));
    std::fill(std::begin(v), std::end(v), uint16_t(512));
    yuv420P10_to_ARGB32_x16_SSE2(y, 32, u, 16, v, 16, d, 64, 1, 1);
    EXPECT_EQ((std::array<uint8_t, 4>{d[0], d[1], d[2], d[3]}), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

TEST(WorkedValuesTest, videoWidthsAndOddHeights)
{
    REQUIRE_AVX2();
    // Width 1 writes 8 pixels of every row, width 33 writes 40; an odd last row takes chroma row
    // height / 2.
    for (size_t width : {size_t(1), size_t(33)}) {
        alignas(32) uint8_t y[3][64], u[2][32], v[2][32], d[3][256];
        std::memset(y, 126, sizeof y);
        std::memset(u, 128, sizeof u);
        std::memset(v, 128, sizeof v);
        std::memset(u[1], 255, 32); // chroma row 1: blue
        // The 7 marks bytes that were not written, which the check just past the written width
        // relies on.
        std::memset(d, 7, sizeof d);
        yuv420P_to_ARGB32_AVX2(y[0], 64, u[0], 32, v[0], 32, d[0], 256, width, 3);
        // Widths round up to whole groups of 8: 1 becomes 8 and 33 becomes 40, so a caller's rows
        // need room for the extra pixels.
        const size_t written = (width + 7) / 8 * 8;
        for (size_t r = 0; r < 3; ++r) {
            // The last byte written is the alpha of the last pixel, and the byte after it must
            // still hold the mark.
            EXPECT_EQ(d[r][4 * written - 1], 255) << "row " << r;
            EXPECT_EQ(d[r][4 * written], 7) << "row " << r;
        }
        EXPECT_EQ(d[0][0], 128);
        EXPECT_EQ(d[2][0], 255); // blue from chroma row 1
    }
}

TEST(WorkedValuesTest, lumaToAlpha)
{
    struct Case {
        uint8_t y, a;
    };
    // These values are the bodies' own arithmetic, not the nearest rounding: 128 gives 131
    // although 112 x 255 / 219 is 130.4, and 234 already reaches 255. A change of rounding or
    // constants fails here.
    const Case cases[] = {{0, 0}, {16, 0}, {17, 1}, {128, 131}, {233, 254}, {234, 255}, {235, 255}, {255, 255}};
    for (const Case& c : cases) {
        alignas(32) uint8_t s[32], d[32] = {};
        std::memset(s, c.y, 32);
        Y_to_A_x16_SSE2(s, 16, d, 16, 1, 1);
        EXPECT_EQ(d[15], c.a) << int(c.y);
        if (hasAVX2()) {
            Y_to_A_x32_AVX2(s, 32, d, 32, 1, 1);
            EXPECT_EQ(d[31], c.a) << int(c.y);
        }
    }
    struct Case10 {
        uint16_t y;
        uint8_t a;
    };
    // 502 lies midway between 64 and 940, which is 127.5, and comes out as 127. The inputs 0 and
    // 1023 lie outside that range and are clamped.
    for (const Case10& c : {Case10{64, 0}, Case10{0, 0}, Case10{940, 255}, Case10{502, 127}, Case10{1023, 255}}) {
        alignas(16) uint16_t s[16];
        alignas(16) uint8_t d[16] = {};
        std::fill(std::begin(s), std::end(s), c.y);
        Y10_to_A_x16_SSE2(s, 32, d, 16, 1, 1);
        EXPECT_EQ(d[0], c.a) << c.y;
    }
}

TEST(WorkedValuesTest, packedRGBToARGB)
{
    alignas(16) uint8_t s[48], d[64];
    for (int i = 0; i < 48; ++i)
        s[i] = static_cast<uint8_t>(i);
    // The width counts groups of 4 pixels, so 4 covers all 16. Pixel 1 comes from source bytes 3,
    // 4, 5, which are reversed and given alpha 255.
    BGR24_to_XRGB32_x4_SSE2(s, 48, d, 64, 4, 1);
    EXPECT_EQ((std::array<uint8_t, 4>{d[4], d[5], d[6], d[7]}), (std::array<uint8_t, 4>{5, 4, 3, 255}));
    if (hostLevels().ssse3) {
        // Cleared so that the SSE2 body's output cannot pass for that of the SSSE3 body.
        std::memset(d, 0, sizeof d);
        BGR24_to_XRGB32_x16_SSSE3(s, 48, d, 64, 1, 1);
        EXPECT_EQ((std::array<uint8_t, 4>{d[60], d[61], d[62], d[63]}), (std::array<uint8_t, 4>{47, 46, 45, 255}));
    }
}

TEST(WorkedValuesTest, readBackFlipSwapsRedAndBlue)
{
    // Height 3: rows 0 and 2 exchange, row 1 stays.
    alignas(32) uint8_t buf[3][32] = {};
    for (int r = 0; r < 3; ++r) {
        buf[r][0] = 10;
        buf[r][1] = 20;
        buf[r][2] = 30;
        // Alpha carries the row number, so the checks can tell a row that moved from one whose
        // colours were merely swapped in place.
        buf[r][3] = static_cast<uint8_t>(40 + r);
    }
    // The call takes the first and the last row and a height counted in row pairs, here 3 / 2 = 1.
    // The middle row is in no pair, so its red and blue are not swapped either.
    if (hostLevels().ssse3)
        glreverse_ARGB32_x4_SSSE3(buf[0], buf[2], 32, 1, 1);
    else
        GTEST_SKIP() << "needs SSSE3";
    EXPECT_EQ((std::array<uint8_t, 4>{buf[0][0], buf[0][1], buf[0][2], buf[0][3]}),
              (std::array<uint8_t, 4>{30, 20, 10, 42}));
    EXPECT_EQ((std::array<uint8_t, 4>{buf[2][0], buf[2][1], buf[2][2], buf[2][3]}),
              (std::array<uint8_t, 4>{30, 20, 10, 40}));
    EXPECT_EQ(buf[1][0], 10);
}

// Returns the index of the first zero of 00 00 01, or -1 if there is none. Taking a vector lets
// the tests pass short byte lists directly.
int64_t find(const std::vector<uint8_t>& b)
{
    return sse2_find_001(b.data(), b.size());
}

TEST(WorkedValuesTest, startCodeSearch)
{
    // The 32 zeros fill two 16-byte registers, so the start code at 30 crosses the boundary
    // between bytes 31 and 32. It counts only once a byte follows the 01.
    std::vector<uint8_t> zeros(32, 0);
    zeros.push_back(1);
    EXPECT_EQ(find(zeros), -1); // the 01 is the last byte
    zeros.push_back(0x65);
    EXPECT_EQ(find(zeros), 30);
    EXPECT_EQ(find({0, 0, 1, 9}), 0);
    EXPECT_EQ(find({0, 0, 1}), -1);
    EXPECT_EQ(find({}), -1);
    // With three zeros the match is the pair directly before the 01, so the index is 1, not 0.
    EXPECT_EQ(find({0, 0, 0, 1, 5}), 1);
}

// The window search against the plain one on buffers rich in zeros.
TEST(WorkedValuesTest, startCodeSearchEqualsThePlainSearch)
{
    Rng rng(7);
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 79, which includes empty buffers and ones shorter than a 16-byte
        // register.
        std::vector<uint8_t> b(rng() % 80);
        for (uint8_t& x : b) {
            const unsigned k = rng() % 8;
            // At least five bytes in eight are 0 and one in eight is 1, so start codes and near
            // misses are frequent; evenly random bytes would hardly ever form one.
            x = k < 5 ? 0 : k < 6 ? 1 : static_cast<uint8_t>(rng());
        }
        int64_t want = -1;
        // Written as p + 4 <= size because size - 4 would wrap around for buffers under four
        // bytes. The fourth byte is the one that must follow the 01.
        for (size_t p = 0; p + 4 <= b.size(); ++p)
            if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1) {
                want = static_cast<int64_t>(p);
                break;
            }
        // Exactly the bytes of the buffer: a copy of its own size.
        std::vector<uint8_t> exact(b);
        // Without spare capacity behind the data, a memory checker can notice a read past the end.
        exact.shrink_to_fit();
        ASSERT_EQ(sse2_find_001(exact.data(), exact.size()), want) << "round " << round;
    }
}

} // namespace
