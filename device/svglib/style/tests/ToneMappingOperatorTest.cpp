/*
 * Checks the Reinhard and Hable curves that bring HDR light down to a display's range, both as
 * arithmetic and as generated shader text. Colours are relative to the white level given to the
 * constructor, so with 400 a value of 1.0 means 400 cd/m². desat first pulls bright colours
 * towards grey and reports the peak, the curve then works on that peak, and getScaleToMax gives
 * the factor that brings the content's peak to 1.
 */
#include "device/svglib/style/ToneMappingOperator.h"

#include <gtest/gtest.h>

using namespace svg;

namespace {

TEST(ToneMappingOperatorTest, blackStaysBlackWithBothCurves)
{
    // Black needs care because Hable divides by the peak, which is 0 here; a NaN would fail the
    // comparison.
    for (auto algorithm : {Reinhard, Hable}) {
        const auto op = ToneMappingOperator::make(algorithm, H273_CP_BT2020, 400);
        const ColorVector out = op->apply({0, 0, 0});
        for (float v : out)
            EXPECT_EQ(v, 0.f);
    }
}

TEST(ToneMappingOperatorTest, desaturationMovesOnlyTheLumaAboveTwoHundredTowardsGrey)
{
    const ReinhardToneMapping op(H273_CP_BT709, 400);
    ColorVector d;
    float peak = 0;
    // Luma 0.25 (100 cd/m²): only the dark-colour fraction.
    const ColorVector green = {0, 0.25f / 0.7152f, 0};
    op.desat(green, d, peak);
    // The fraction is tiny: 6.104e-5 / 0.25 is about 0.00024, so green stays close to 0.3495.
    const float o = 6.104e-5f / 0.25f;
    EXPECT_NEAR(d[1], green[1] * (1 - o) + 0.25f * o, 1e-6);
    // A saturated red of luma 1.0 (400 cd/m²) goes half-way to grey.
    const ColorVector red = {1 / 0.2126f, 0, 0};
    op.desat(red, d, peak);
    // Red starts at 1 / 0.2126, about 4.70, and half-way to the grey 1.0 is about 2.85. That is
    // the largest component, so it is also the peak.
    EXPECT_NEAR(d[0], red[0] * 0.5f + 0.5f, 1e-5);
    EXPECT_NEAR(d[1], 0.5f, 1e-5);
    EXPECT_NEAR(peak, d[0], 1e-6);
}

TEST(ToneMappingOperatorTest, reinhardPeakMapsToOneWithItsScale)
{
    const ReinhardToneMapping op(H273_CP_BT709, 400);
    // The knee is 80 / 400. The scale uses the same 80 over the content peak, 80 / 2000 + 1 =
    // 1.04, which is why the two cancel at 2000 / 400 = 5.
    EXPECT_FLOAT_EQ(op.knee, 0.2f);
    EXPECT_NEAR(ReinhardToneMapping::getScaleToMax(2000), 1.04f, 1e-6);
    // A grey of 5.0 has no chroma to lose: 5 / 5.2, then the scale brings it to 1.
    const ColorVector out = op.apply({5, 5, 5});
    EXPECT_NEAR(out[0], 5 / 5.2f, 1e-5);
    EXPECT_NEAR(out[0] * ReinhardToneMapping::getScaleToMax(2000), 1.f, 1e-5);
}

TEST(ToneMappingOperatorTest, scaleToMaxUsesTheTransferDefaultPeakTimesBoost)
{
    // A content peak of 0 selects the transfer's default, 1000 for HLG and 4000 for PQ. The boost
    // of 2 then multiplies the default or the given peak, so 1000 becomes 2000.
    EXPECT_FLOAT_EQ(ToneMappingOperator::getScaleToMax(Reinhard, H273_TC_HLG, 2, 0), 80.f / 2000 + 1);
    EXPECT_FLOAT_EQ(ToneMappingOperator::getScaleToMax(Reinhard, H273_TC_PQ, 2, 0), 80.f / 8000 + 1);
    EXPECT_FLOAT_EQ(ToneMappingOperator::getScaleToMax(Reinhard, H273_TC_PQ, 2, 1000), 80.f / 2000 + 1);
    EXPECT_FLOAT_EQ(ToneMappingOperator::getScaleToMax(Hable, H273_TC_PQ, 1, 1000),
                    HableToneMapping::getScaleToMax(1000));
    // Hable: the content peak over white, through the curve, times the scale is 1.
    const HableToneMapping op(H273_CP_BT709, 400);
    // Content at 1000 cd/m² over a white of 400 is 2.5.
    const float m = 1000 / 400.f;
    const ColorVector out = op.apply({m, m, m});
    EXPECT_NEAR(out[0] * HableToneMapping::getScaleToMax(1000), 1.f, 1e-4);
}

TEST(ToneMappingOperatorTest, undefinedPrimariesUseTheBT709Weights)
{
    // Value 3 is reserved among the H.273 primaries, so it has no chromaticities to derive weights
    // from.
    const ReinhardToneMapping op(H273ColorPrimaries(3), 400);
    EXPECT_EQ(op.lumaR, 0.2126f);
    EXPECT_EQ(op.lumaG, 0.7152f);
    EXPECT_EQ(op.lumaB, 0.0722f);
}

TEST(ToneMappingOperatorTest, shaderTemporariesAreNamedInTheirOrder)
{
    unsigned counter = 0;
    const std::string hable = HableToneMapping(H273_CP_BT709, 400).fragmentShader("i", "o", counter);
    // The numbers do not follow the order of calculation: the luma L4 is needed before Max7, which
    // feeds X2 and then Scale1. A change in how names are handed out breaks these exact strings.
    EXPECT_EQ(counter, 8u);
    EXPECT_NE(hable.find("highp float L4 = dot( i.rgb, vec3( 0.212600, 0.715200, 0.072200 ) );\n"), std::string::npos);
    EXPECT_NE(hable.find("highp float X2 = Max7 * 5.000000;\n"), std::string::npos);
    EXPECT_NE(hable.find("highp float Scale1 = mix( TM0 / Max7, 0.0, Max7 <= 0.0 );\n"), std::string::npos);
    EXPECT_NE(hable.find("o.rgb = Desat6 * vec3( Scale1 );\n"), std::string::npos);
    counter = 0;
    const std::string reinhard = ReinhardToneMapping(H273_CP_BT709, 400).pixelShader("i", "o", counter);
    EXPECT_NE(reinhard.find("float Scale0 = rcp( Max4 + 0.200000 );\n"), std::string::npos);
    EXPECT_NE(reinhard.find("float3 Desat3 = lerp( i.rgb, L1, Overbright2 );\n"), std::string::npos);
    // Five temporaries, numbered 0 to 4: Scale0, L1, Overbright2, Desat3 and Max4.
    EXPECT_EQ(counter, 5u);
}

} // namespace
