/*
 * Builds transfer functions from numeric codes with getTransferFunction and checks both of their
 * forms: the curve evaluated directly and the shader text that expresses it. EOTFChannel and
 * inverseEOTFChannel are probed at segment borders, with negative and out-of-range input, and as
 * round trips. The shader tests compare whole strings, so even a changed space or literal fails
 * them. The text generators take a counter owned by the caller, which numbers their temporaries
 * across calls.
 */
#include "device/svglib/style/ColorTransferFunction.h"

#include <cmath>

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"

using namespace svg;

namespace {

class ColorTransferFunctionTest : public CommaLocaleTest {};

TEST_F(ColorTransferFunctionTest, factoryMapsCodesAndRefusesTheGaps)
{
    // An unsupported code yields a null pointer, so a caller has to test the result before using
    // it.
    for (unsigned code : {0u, 2u, 3u, 19u, 255u})
        EXPECT_EQ(getTransferFunction(code, 400, 1), nullptr) << code;
    for (unsigned code : {1u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u})
        EXPECT_NE(getTransferFunction(code, 400, 1), nullptr) << code;
    // Codes 6 and 14 are the BT.709 curve.
    const auto a = getTransferFunction(6, 400, 1), b = getTransferFunction(14, 400, 1),
               c = getTransferFunction(1, 400, 1);
    // The equality is exact, so the three codes must run the same arithmetic. The samples reach
    // both segments: 0.05 lies in the linear one, 0.3 and 0.9 in the power one, which starts at
    // 0.081.
    for (float v : {0.05f, 0.3f, 0.9f}) {
        EXPECT_EQ(a->EOTFChannel(v), c->EOTFChannel(v));
        EXPECT_EQ(b->EOTFChannel(v), c->EOTFChannel(v));
    }
}

TEST_F(ColorTransferFunctionTest, segmentsSwitchAtTheirThresholds)
{
    const auto srgb = getTransferFunction(13, 400, 1);
    EXPECT_FLOAT_EQ(srgb->EOTFChannel(0.04045f), 0.04045f * 0.07739938f); // linear segment includes it
    const auto bt709 = getTransferFunction(1, 400, 1);
    // Here the border belongs to the power segment, unlike sRGB above. At 0.081 the power form
    // gives about 0.01795 and the linear form would give 0.018, far enough apart for
    // EXPECT_FLOAT_EQ to tell them apart.
    EXPECT_FLOAT_EQ(bt709->EOTFChannel(0.081f), std::pow((0.081f + 0.099f) * 0.9099181f, 2.2222223f));
    EXPECT_FLOAT_EQ(bt709->EOTFChannel(0.08f), 0.08f * 0.22222222f);
    for (const auto* f : {srgb.get(), bt709.get()}) {
        // Negative input is mirrored through zero, so it never reaches pow as a negative base,
        // which would give NaN.
        EXPECT_FLOAT_EQ(f->EOTFChannel(-0.5f), -f->EOTFChannel(0.5f));
        EXPECT_NEAR(f->inverseEOTFChannel(f->EOTFChannel(0.7f)), 0.7f, 1e-5);
    }
    const auto log100 = getTransferFunction(9, 400, 1), logSqrt = getTransferFunction(10, 400, 1);
    // At the floor of each log curve, 0.01 and 10^-2.5, the inverse is exactly 0. Just above it, 1
    // + log10(0.0100001) / 2 is about 2e-6, so the curve joins the floor without a jump.
    EXPECT_EQ(log100->inverseEOTFChannel(0.01f), 0.f);
    EXPECT_NEAR(log100->inverseEOTFChannel(0.0100001f), 0.f, 1e-5);
    EXPECT_EQ(logSqrt->inverseEOTFChannel(0.0031622776f), 0.f);
    EXPECT_NEAR(logSqrt->inverseEOTFChannel(0.0031623f), 0.f, 1e-5);
    EXPECT_NEAR(log100->EOTFChannel(1.f), 1.f, 1e-6);
    const auto g22 = getTransferFunction(4, 400, 1);
    EXPECT_FLOAT_EQ(g22->EOTFChannel(0.5f), std::pow(0.5f, 2.2f));
    EXPECT_FLOAT_EQ(g22->EOTFChannel(-0.5f), -std::pow(0.5f, 2.2f));
}

TEST_F(ColorTransferFunctionTest, hdrCurvesScaleByWhiteAndBoost)
{
    const auto pq = getTransferFunction(16, 400, 2);
    EXPECT_EQ(pq->EOTFChannel(-0.1f), 0.f);
    // PQ peaks at 10000 nits; with white at 400 and a boost of 2 that is 10000 / 400 * 2 = 50.
    EXPECT_NEAR(pq->EOTFChannel(1.f), 50.f, 1e-3);
    // Beyond the code range the curve would turn non-finite; it stays at the peak.
    EXPECT_TRUE(std::isfinite(pq->EOTFChannel(3.f)));
    EXPECT_NEAR(pq->EOTFChannel(3.f), 50.f, 1e-3);
    EXPECT_NEAR(pq->EOTFChannel(pq->inverseEOTFChannel(0.8f)), 0.8f, 1e-4);
    // A negative base under a fractional power would be NaN, so the inverse has to deal with
    // negative light first.
    EXPECT_TRUE(std::isfinite(pq->inverseEOTFChannel(-1.f)));
    const auto hlg = getTransferFunction(18, 1000, 1);
    // The lower HLG segment is v² / 3, so 0.5 gives 0.25 / 3 = 1/12. That is also the border in
    // linear light: 0.3 below takes the logarithmic branch back and 0.02 the square root.
    EXPECT_NEAR(hlg->EOTFChannel(0.5f), 1.f / 12, 1e-6);
    EXPECT_NEAR(hlg->EOTFChannel(hlg->inverseEOTFChannel(0.3f)), 0.3f, 1e-5);
    EXPECT_NEAR(hlg->EOTFChannel(hlg->inverseEOTFChannel(0.02f)), 0.02f, 1e-6);
    EXPECT_EQ(hlg->inverseEOTFChannel(-1.f), 0.f);
    // The lookup-table address space: 2048 entries.
    EXPECT_EQ(kTransferLUTSize, 2048u);
}

TEST_F(ColorTransferFunctionTest, shaderTextsNameTemporariesInOrderAndUseFloatLiterals)
{
    // One counter runs through all calls, so the order of the expectations matters: sRGB takes 0
    // and 1, then 2 and 3, PQ takes 4 and HLG 5. Inserting a call that makes temporaries shifts
    // the later names.
    unsigned counter = 0;
    const auto srgb = getTransferFunction(13, 400, 1);
    // mix picks its second argument where the condition is true, so Low0 must come second to serve
    // the values up to and including 0.04045.
    EXPECT_EQ(srgb->fragmentShader("i", "o", counter),
              "lowp vec3 Low0 = i.rgb * vec3( 0.07739938 );\n"
              "lowp vec3 Gamma1 = pow( ( i.rgb + vec3( 0.055 ) ) * vec3( 0.9478673 ), vec3( 2.4 ) );\n"
              "o.rgb = mix( Gamma1, Low0, lessThanEqual( i.rgb, vec3( 0.04045 ) ) );\n");
    EXPECT_EQ(srgb->pixelShaderScalar("i", "o", counter), "float Low2 = i * 0.07739938;\n"
                                                          "float Gamma3 = pow( ( i + 0.055 ) * 0.9478673, 2.4 );\n"
                                                          "o = i <= 0.04045 ? Low2 : Gamma3;\n");
    EXPECT_EQ(counter, 4u);
    const auto gamma = getTransferFunction(17, 400, 1);
    EXPECT_EQ(gamma->fragmentShader("i", "o", counter), "o.rgb = pow( i.rgb, vec3( 2.600000 ) );\n");
    // 4.605170186 is ln 100, so the text computes 100^(i - 1): 1 at i = 1 and 0.01 at i = 0.
    EXPECT_EQ(getTransferFunction(9, 400, 1)->fragmentShaderScalar("i", "o", counter),
              "o = exp( ( i - 1.0 ) * 4.605170186 );\n");
    EXPECT_EQ(getTransferFunction(9, 400, 1)->pixelShaderScalar("i", "o", counter),
              "o = exp( ( i - 1 ) * 4.605170186 );\n");
    // The factor is the table size less one: an input of 1 lands on entry 2047, the last of 2048.
    // Without the clamp a larger input would index past the end.
    EXPECT_EQ(getTransferFunction(16, 400, 1)->fragmentShaderScalar("i", "o", counter),
              "highp float Idx4 = clamp( i, 0.0, 1.0 ) * 2047.0;\n"
              "o = texelFetch( lutPQ, int( Idx4 ) ).r;\n");
    EXPECT_EQ(getTransferFunction(18, 400, 1)->fragmentShader("i", "o", counter),
              "highp vec3 Idx5 = clamp( i.rgb, vec3( 0.0, 0.0, 0.0 ), vec3( 1.0, 1.0, 1.0 ) ) * vec3( 2047.0 );\n"
              "o.r = texelFetch( lutHLG, int( Idx5.r ) ).r;\n"
              "o.g = texelFetch( lutHLG, int( Idx5.g ) ).r;\n"
              "o.b = texelFetch( lutHLG, int( Idx5.b ) ).r;\n");
    // These two calls return empty text and take no number, which leaves the counter at 6.
    EXPECT_EQ(getTransferFunction(16, 400, 1)->pixelShader("i", "o", counter), "");
    EXPECT_EQ(makeProphotoTransferFunction(400)->fragmentShader("i", "o", counter), "");
    EXPECT_EQ(counter, 6u);
}

} // namespace
