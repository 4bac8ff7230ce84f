/*
 * Checks how DisplayInfo describes a display and picks a rendering mode for it. Most tests start
 * from a copy of makeSDR, change a few fields and look at what is derived from them: equality, the
 * description text, the FP16 multiplier or the mode. The mode follows from the triangle of the
 * display's primaries, compared by area with the gamut of each mode. The last test checks the
 * reference colour space that belongs to a mode.
 */
#include "device/svglib/style/DisplayInfo.h"

#include <cmath>

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"
#include "device/svglib/style/H273.h"
#include "device/svglib/style/ReferenceColorSpace.h"

using namespace svg;

namespace {

class DisplayInfoTest : public CommaLocaleTest {};

// Fills all eight chromaticities from a standard set of primaries. A failing ASSERT leaves only
// this helper, so the calling test would carry on with the gamut it had.
void setGamut(DisplayInfo& d, H273ColorPrimaries p)
{
    ASSERT_TRUE(getColorPrimaries(p, d.redX, d.redY, d.greenX, d.greenY, d.blueX, d.blueY, d.whiteX, d.whiteY));
}

TEST_F(DisplayInfoTest, equalityIgnoresToneMappingBoostAndFixedScale)
{
    const auto sdr = DisplayInfo::makeSDR();
    DisplayInfo other = *sdr;
    other.exposureBoost = 3;
    other.toneMapping = Hable;
    other.fixedFP16Scale = true;
    EXPECT_EQ(*sdr, other);
    // The three ignored fields still differ here, so the inequality comes from maxBrightness
    // alone, 401 against 400.
    other.maxBrightness = 401;
    EXPECT_NE(*sdr, other);
    DisplayInfo nan = *sdr;
    // NaN equals nothing, itself included, so a display holding one is unequal even to itself.
    nan.diffuseWhite = std::nanf("");
    EXPECT_NE(nan, nan);
}

TEST_F(DisplayInfoTest, descriptionTextIsExactInAnyLocale)
{
    const auto sdr = DisplayInfo::makeSDR();
    // makeSDR leaves the chromaticities at zero, which the text prints as they are. The whole
    // string is compared, so its wording, order and number of decimals are all fixed.
    EXPECT_EQ(sdr->getDescription(sRGB),
              "sRGB SDR, White reference: 400lm, Tone mapping: Reinhard, Exposure boost: 2, Display luminance: "
              "min=0lm max=400lm full frame=400lm, Display gammut: rx=0.000 ry=0.000 gx=0.000 gy=0.000 bx=0.000 "
              "by=0.000 wx=0.000 wy=0.000, FB: sRGB8");
    DisplayInfo pq = *sdr;
    pq.hdrMode = PQ;
    pq.exposureBoost = 1.5f;
    setGamut(pq, H273_CP_BT2020);
    const std::string d = pq.getDescription(sRGB);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(d.rfind("sRGB HDR PQ, ", 0), 0u) << d;
    // The copy still holds the Reinhard setting of makeSDR, yet the text says None once the mode
    // is PQ.
    EXPECT_NE(d.find("Tone mapping: None, Exposure boost: 1.5,"), std::string::npos) << d;
    EXPECT_NE(d.find("rx=0.708 ry=0.292"), std::string::npos) << d;
    DisplayInfo hable = *sdr;
    hable.toneMapping = Hable;
    hable.frameBufferFormat = DisplayInfo::FP16;
    const std::string h = hable.getDescription(DisplayP3);
    EXPECT_EQ(h.rfind("DisplayP3 WCG, ", 0), 0u) << h;
    EXPECT_NE(h.find("Tone mapping: Hable"), std::string::npos);
    EXPECT_NE(h.find("FB: FP16"), std::string::npos);
    // Values outside the enumerations must still give a printable name, not a read past a table or
    // a null pointer.
    EXPECT_STREQ(renderingModeName(RenderingMode(7)), "Unknown");
    EXPECT_STREQ(hdrModeName(HDRMode(7)), "???");
    EXPECT_STREQ(DisplayInfo::frameBufferFormatName(DisplayInfo::FrameBufferFormat(9)), "Unknown");
    EXPECT_STREQ(DisplayInfo::frameBufferFormatName(DisplayInfo::HLG10), "HLG10");
}

TEST_F(DisplayInfoTest, fp16MultiplierAndDefaultHDRParameters)
{
    DisplayInfo d = *DisplayInfo::makeSDR();
    EXPECT_EQ(d.fp16Multiplier(), 1.f);
    setGamut(d, H273_CP_DISPLAYP3);
    d.toneMapping = Hable;
    // Overwrites the mode, the frame buffer format and the brightness, but keeps the tone mapping
    // and the primaries set just before.
    d.setDefaultHDRParams();
    EXPECT_EQ(d.hdrMode, HLG);
    EXPECT_EQ(d.frameBufferFormat, DisplayInfo::FP16);
    EXPECT_EQ(d.maxFullFrameBrightness, 1000.f);
    EXPECT_EQ(d.toneMapping, Hable);
    EXPECT_EQ(d.redX, 0.68f);
    EXPECT_FLOAT_EQ(d.fp16Multiplier(), 2.5f);
    d.fixedFP16Scale = true;
    EXPECT_EQ(d.fp16Multiplier(), 128.f);
    // The fixed scale is still switched on, but it counts only for an FP16 buffer; with PQ10 the
    // multiplier returns to 1.
    d.frameBufferFormat = DisplayInfo::PQ10;
    EXPECT_EQ(d.fp16Multiplier(), 1.f);
}

TEST_F(DisplayInfoTest, bestRenderingModeIsTheSmallestCoveringGamut)
{
    DisplayInfo d = *DisplayInfo::makeSDR();
    // With all primaries at zero the display has no gamut to cover, and the answer is sRGB.
    // Setting BT.709 primaries on the same object turns it into scRGB.
    EXPECT_EQ(d.getBestRenderingMode(), sRGB);
    struct Case {
        H273ColorPrimaries gamut;
        RenderingMode mode;
    } cases[] = {
        {H273_CP_BT709, scRGB}, {H273_CP_DISPLAYP3, DisplayP3}, {H273_CP_BT2020, Rec2020}, {H273_CP_BT601, scRGB}};
    for (const Case& c : cases) {
        setGamut(d, c.gamut);
        EXPECT_EQ(d.getBestRenderingMode(), c.mode) << int(c.gamut);
    }
    // Larger than BT.2020: nothing reaches 0.98, BT.2020 covers most.
    d.redX = 0.75f, d.redY = 0.26f, d.greenX = 0.12f, d.greenY = 0.85f, d.blueX = 0.12f, d.blueY = 0.02f;
    // Receives the share of the display's triangle that the chosen mode covers, from 0 to 1; a
    // mode needs 0.98 to be taken as covering.
    float coverage = 0;
    EXPECT_EQ(d.getBestRenderingMode(coverage), Rec2020);
    EXPECT_LT(coverage, 0.98f);
    EXPECT_GT(coverage, 0.5f);
    // The other orientation clips to nothing.
    setGamut(d, H273_CP_BT709);
    // Exchanging red and blue keeps the same triangle but reverses its winding. The coverage is
    // then 0 although the area is that of BT.709, and Rec2020 remains as the fallback.
    std::swap(d.redX, d.blueX);
    std::swap(d.redY, d.blueY);
    EXPECT_EQ(d.getBestRenderingMode(coverage), Rec2020);
    EXPECT_EQ(coverage, 0.f);
}

TEST_F(DisplayInfoTest, coverageThresholdDecidesEitherSide)
{
    // Shrink the BT.709 triangle towards its centre: coverage of BT.709 is 1 while the display
    // lies inside; grow it slightly and the BT.709 coverage drops below 0.98 at some point, so
    // Display P3 takes over.
    float rx, ry, gx, gy, bx, by, wx, wy;
    ASSERT_TRUE(getColorPrimaries(H273_CP_BT709, rx, ry, gx, gy, bx, by, wx, wy));
    const float cx = (rx + gx + bx) / 3, cy = (ry + gy + by) / 3;
    // Scales the three corners about their centroid, so the enlarged triangle contains the BT.709
    // one and the coverage is simply the ratio of their areas, 1/k². The white point stays at
    // zero, as makeSDR leaves it.
    const auto grown = [&](float k) {
        DisplayInfo d = *DisplayInfo::makeSDR();
        d.redX = cx + (rx - cx) * k, d.redY = cy + (ry - cy) * k;
        d.greenX = cx + (gx - cx) * k, d.greenY = cy + (gy - cy) * k;
        d.blueX = cx + (bx - cx) * k, d.blueY = cy + (by - cy) * k;
        float coverage = 0;
        const RenderingMode m = d.getBestRenderingMode(coverage);
        return std::make_pair(m, coverage);
    };
    // Area grows with k², so k = 1.0095 keeps 1/k² ≈ 0.981 and k = 1.0110 gives ≈ 0.978.
    auto [inside, c1] = grown(1.0095f);
    EXPECT_EQ(inside, scRGB);
    EXPECT_GE(c1, 0.98f);
    auto [outside, c2] = grown(1.0110f);
    EXPECT_NE(outside, scRGB);
    (void)c2;
}

TEST_F(DisplayInfoTest, referenceColourSpacesPerMode)
{
    EXPECT_EQ(referenceColorSpace(sRGB), refColorSpaceSRGB);
    EXPECT_EQ(referenceColorSpace(scRGB)->transfer, ReferenceColorSpace::TransferLinear);
    // scRGB shares the primaries of sRGB and differs in its linear transfer, so the matrices must
    // agree exactly.
    EXPECT_EQ(referenceColorSpace(scRGB)->toXYZD50.m[0], refColorSpaceSRGB->toXYZD50.m[0]);
    EXPECT_EQ(referenceColorSpace(DisplayP3)->toXYZD50.m[0], 0.515102f);
    EXPECT_EQ(referenceColorSpace(Rec2020)->toXYZD50.m[8], 0.797162f);
    // Each matrix maps white to the D50 white.
    for (RenderingMode m : {sRGB, DisplayP3, Rec2020}) {
        // Applying the matrix to (1, 1, 1) adds up each row, so one wrong coefficient shows up as
        // a shifted white.
        const ColorVector w = referenceColorSpace(m)->toXYZD50.apply({1, 1, 1});
        EXPECT_NEAR(w[0], 0.9642f, 2e-3);
        EXPECT_NEAR(w[1], 1.f, 2e-3);
        EXPECT_NEAR(w[2], 0.8249f, 2e-3);
    }
}

} // namespace
