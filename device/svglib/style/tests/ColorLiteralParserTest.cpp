#include "device/svglib/style/ColorLiteralParser.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/svglib/style/ColorSpec.h"

using namespace svg;

namespace {

ColorVector convert(CSSColorSpace space, RenderingMode mode, ColorVector c, float white = 400)
{
    return ColorLiteralParser(space, mode, white).applyVector(c);
}

TEST(ColorLiteralParserTest, literalsAlreadyInTheTargetAreCopied)
{
    EXPECT_FALSE(ColorLiteralParser(CSS_SRGB, sRGB, 400).hasStages());
    EXPECT_FALSE(ColorLiteralParser(CSS_SRGB_LINEAR, scRGB, 400).hasStages());
    const ColorVector v = convert(CSS_SRGB, sRGB, {1.5f, -0.25f, 0.3f});
    EXPECT_EQ(v, (ColorVector{1.5f, -0.25f, 0.3f}));
}

TEST(ColorLiteralParserTest, hslAndHwbFollowTheCSSConversion)
{
    ColorVector red = convert(CSS_HSL, sRGB, {0, 1, 0.5f});
    EXPECT_NEAR(red[0], 1, 1e-6);
    EXPECT_NEAR(red[1], 0, 1e-6);
    EXPECT_NEAR(red[2], 0, 1e-6);
    const ColorVector a = convert(CSS_HSL, sRGB, {-120, 1, 0.5f}), b = convert(CSS_HSL, sRGB, {240, 1, 0.5f});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-6);
    EXPECT_NEAR(b[2], 1, 1e-6);
    const ColorVector grey = convert(CSS_HWB, sRGB, {77, 0.6f, 0.6f});
    for (float v : grey)
        EXPECT_FLOAT_EQ(v, 0.5f);
    // In a linear mode HSL is decoded with the sRGB curve.
    const ColorVector lin = convert(CSS_HSL, scRGB, {0, 0, 0.5f});
    EXPECT_NEAR(lin[0], 0.21404114f, 1e-5);
}

TEST(ColorLiteralParserTest, labWhiteIsWhiteInEveryModeAndLightnessIsClamped)
{
    const ColorVector xyz = ColorLiteralParser(CSS_LAB, Rec2020, 400).applyVector({100, 0, 0});
    for (RenderingMode mode : {sRGB, DisplayP3, Rec2020, scRGB}) {
        const ColorVector w = convert(CSS_LAB, mode, {100, 0, 0});
        for (float v : w)
            EXPECT_NEAR(v, 1.f, 2e-3) << renderingModeName(mode);
        const ColorVector over = convert(CSS_LAB, mode, {150, 0, 0});
        EXPECT_EQ(over, w);
        const ColorVector under = convert(CSS_LAB, mode, {-5, 0, 0});
        for (float v : under)
            EXPECT_NEAR(v, 0.f, 1e-6);
    }
    (void)xyz;
}

TEST(ColorLiteralParserTest, wideGamutRedIsOutOfRangeInSRGB)
{
    const ColorVector v = convert(CSS_DISPLAY_P3, sRGB, {1, 0, 0});
    EXPECT_GT(v[0], 1.f);
    EXPECT_LT(v[1], 0.f);
    EXPECT_LT(v[2], 0.f);
    // Display P3 into its own mode: decoding only.
    const ColorVector p = convert(CSS_DISPLAY_P3, DisplayP3, {0.5f, 0.5f, 0.5f});
    EXPECT_NEAR(p[0], 0.21404114f, 1e-5);
}

TEST(ColorLiteralParserTest, hdrLiteralsDecodeRelativeToTheWhite)
{
    // The PQ code of 400 cd/m² decodes to 1.0 with a white of 400.
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(0.04, m1);
    const float code = static_cast<float>(std::pow((c1 + c2 * p) / (1 + c3 * p), m2));
    const ColorVector v = convert(CSS_REC2100_PQ, Rec2020, {code, code, code}, 400);
    for (float c : v)
        EXPECT_NEAR(c, 1.f, 1e-4);
    const ColorVector a98 = convert(CSS_A98_RGB, DisplayP3, {0.5f, 0.5f, 0.5f});
    // Grey stays grey through the primaries change; the exponent is 563/256, not 2.2.
    for (float c : a98)
        EXPECT_NEAR(c, std::pow(0.5f, 2.19921875f), 1e-5);
}

TEST(ColorLiteralParserTest, ictcpIntoRec2020UsesOnlyItsMatricesAndPQ)
{
    // I = 0.5 PQ with no chroma is a neutral grey: L'M'S' all 0.5.
    const ColorVector v = convert(CSS_ICTCP, Rec2020, {0.5f, 0, 0});
    const auto pq = getTransferFunction(16, 400, 1);
    const float lms = pq->EOTFChannel(0.5f);
    const ColorVector expected = ColorMatrix::RGBtoLMS().inv().apply({lms, lms, lms});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(v[i], expected[i], 1e-4);
}

TEST(ColorLiteralParserTest, jzazbzAndOklabGiveFiniteNeutralColours)
{
    const ColorVector ok = convert(CSS_OKLAB, sRGB, {1, 0, 0});
    for (float c : ok)
        EXPECT_NEAR(c, 1.f, 2e-3);
    const ColorVector okch = convert(CSS_OKLCH, sRGB, {0.5f, 0, 123});
    EXPECT_NEAR(okch[0], okch[1], 2e-3);
    for (CSSColorSpace s : {CSS_JZAZBZ, CSS_JZCZHZ}) {
        const ColorVector j = convert(s, scRGB, {0.01f, 0, 0});
        for (float c : j)
            EXPECT_TRUE(std::isfinite(c));
        EXPECT_GT(j[1], 0.f);
    }
}

// The reference table: transicc (Little CMS) and python3-colormath, both Bradford-adapted
// from D50. Tolerance 0.002 in sRGB-encoded units (half an 8-bit step). Deliberate differences
// that stay inside it: CIE Lab uses the rounded constants 0.008856 and 903.3 and clamps XYZ to
// [0, 1]; the whites come from xy chromaticities (D50 0.3457, 0.3585) rather than the
// tabulated XYZ of D50; the sRGB matrix is derived from its chromaticities.
TEST(ColorLiteralParserTest, labLchAndXyzAgreeWithTwoReferences)
{
    std::ifstream in(QOV_TEST_DATA "/colour_reference.csv");
    ASSERT_TRUE(in.good());
    std::string line;
    std::getline(in, line);
    int rows = 0;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string space, ref, f[6];
        std::getline(ss, space, ',');
        std::string c[3];
        for (auto& x : c)
            std::getline(ss, x, ',');
        std::getline(ss, ref, ',');
        for (auto& x : f)
            std::getline(ss, x, ',');
        const CSSColorSpace s = space == "lab"       ? CSS_LAB
                                : space == "lch"     ? CSS_LCH
                                : space == "xyz-d50" ? CSS_XYZ_D50
                                                     : CSS_XYZ_D65;
        const ColorVector out = convert(s, sRGB, {std::stof(c[0]), std::stof(c[1]), std::stof(c[2])});
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], std::stod(f[i]), 0.002) << line;
        ++rows;
    }
    EXPECT_GE(rows, 40);
}

} // namespace
