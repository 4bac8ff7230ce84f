// HDR10+ payloads: version and window checks, the luminance rule, window 0 only, non-decreasing
// percentiles, the light level, and the end-of-data results.
#include "device/svglib/bitstream/HDRDynamicMetadata.h"
#include "device/svglib/bitstream/tests/T35Fixtures.h"

#include <gtest/gtest.h>

namespace {

using t35test::Dmcvt;

// The result and the filled record are checked separately: a refused payload can still leave the
// fields read before the refusal in d.
bool parse(const std::vector<uint8_t>& bytes, svg::DMCVTData& d)
{
    svg::MPEGBitBuffer b(bytes.data(), bytes.size());
    return svg::parse_dmcvt_data_in_itu_t35(b, d);
}

TEST(HDRDynamicMetadataTest, keepsWindowZeroAndScalesItsValues)
{
    // The fixture's defaults describe one window; only maxscl[0] is changed here, so the other
    // maxscl values show the plain division by 100000 and the first shows the clamp.
    Dmcvt m;
    m.maxscl[0] = 123456; // above 100000: 1.0
    svg::DMCVTData d;
    ASSERT_TRUE(parse(m.payload(), d));
    EXPECT_EQ(d.applicationVersion, 1u);
    EXPECT_FLOAT_EQ(d.targetMaxLuminance, 400);
    EXPECT_FLOAT_EQ(d.maxscl[0], 1.0f);
    EXPECT_FLOAT_EQ(d.maxscl[1], 0.4f);
    EXPECT_FLOAT_EQ(d.averageMaxrgb, 0.1f);
    ASSERT_EQ(d.numDistributions, 2u);
    EXPECT_EQ(d.distributionPercentages[1], 99u);
    EXPECT_FLOAT_EQ(d.distributionValues[0], 0.01f);
    EXPECT_FLOAT_EQ(d.distributionValues[1], 0.08f);
    EXPECT_FLOAT_EQ(d.fractionBrightPixels, 0.1f);
    EXPECT_TRUE(d.toneMapping);
    EXPECT_FLOAT_EQ(d.kneePointX, 1.0f);
    // Knee coordinates are 12-bit fractions of 4095, while the anchors below are 10-bit fractions
    // of 1023.
    EXPECT_FLOAT_EQ(d.kneePointY, 2048.0f / 4095.0f);
    ASSERT_EQ(d.numAnchors, 2u);
    EXPECT_FLOAT_EQ(d.anchors[1], 512.0f / 1023.0f);
    // Percentage 99 > 98: the last percentile, 0.08 × 10000.
    EXPECT_FLOAT_EQ(d.maxCLL(), 800);
}

TEST(HDRDynamicMetadataTest, luminanceRuleByVersion)
{
    // Version 1 carries whole candelas, version 0 units of 0.0001, so 4000000 / 10000 = 400.
    // Values beyond 10000 candelas become 0: 4000000 read as version 1, or 100000001 as version 0,
    // one unit over the limit. The parse itself still succeeds.
    struct Case {
        unsigned version;
        uint32_t value;
        float expected;
    } cases[] = {{1, 400, 400}, {0, 4000000, 400}, {1, 4000000, 0}, {0, 0, 0}, {0, 100000001, 0}, {1, 10000, 10000}};
    for (const Case& c : cases) {
        Dmcvt m;
        m.version = c.version;
        m.targetLuminance = c.value;
        svg::DMCVTData d;
        ASSERT_TRUE(parse(m.payload(), d)) << c.value;
        EXPECT_FLOAT_EQ(d.targetMaxLuminance, c.expected) << c.version << " " << c.value;
    }
}

TEST(HDRDynamicMetadataTest, refusesVersionTwoAndNoWindows)
{
    Dmcvt m;
    m.version = 2;
    svg::DMCVTData d;
    EXPECT_FALSE(parse(m.payload(), d));
    // The version is stored before it is judged, so a caller can see which one was refused.
    EXPECT_EQ(d.applicationVersion, 2u);
    m.version = 1;
    m.numWindows = 0;
    // A fresh record keeps the first refusal's fields out of this one.
    svg::DMCVTData e;
    EXPECT_FALSE(parse(m.payload(), e));
}

TEST(HDRDynamicMetadataTest, threeWindowsAreReadPastAndOnlyTheFirstKept)
{
    Dmcvt m;
    m.numWindows = 3;
    // Both peak matrices are switched on so that the reader must step over them exactly; a
    // miscounted bit would shift the fields that follow, such as the anchors.
    m.targetPeakMatrix = true;
    m.masteringPeakMatrix = true;
    svg::DMCVTData d;
    ASSERT_TRUE(parse(m.payload(), d));
    EXPECT_FLOAT_EQ(d.maxscl[0], 0.5f);
    EXPECT_FLOAT_EQ(d.maxCLL(), 800);
    EXPECT_EQ(d.numAnchors, 2u);
}

TEST(HDRDynamicMetadataTest, percentilesAreMadeNonDecreasingAndTheLightLevelFallsBack)
{
    Dmcvt m;
    m.percentages = {1, 95};
    // The second percentile, 0.4, is below the first and is raised to 0.5.
    m.percentiles = {50000, 40000};
    svg::DMCVTData d;
    ASSERT_TRUE(parse(m.payload(), d));
    EXPECT_FLOAT_EQ(d.distributionValues[0], 0.5f);
    EXPECT_FLOAT_EQ(d.distributionValues[1], 0.5f);
    // 95 is not above 98: 10000 × the largest maxscl (0.5).
    EXPECT_FLOAT_EQ(d.maxCLL(), 5000);
}

TEST(HDRDynamicMetadataTest, endOfDataDecidesTheResult)
{
    Dmcvt m;
    // Without a saturation weight the one-bit flag is the payload's last field.
    m.saturation = false;
    const bitstreamtest::BitWriter w = m.bits();
    std::vector<uint8_t> exact = w.data();
    svg::DMCVTData d;
    // Ends inside the last byte after the saturation flag: true.
    EXPECT_TRUE(parse(exact, d));
    // Cut inside the tone-mapping syntax (the anchors): false.
    const size_t cut = (w.bitCount() - 20) / 8;
    std::vector<uint8_t> shorter(exact.begin(), exact.begin() + static_cast<long>(cut));
    svg::DMCVTData e;
    EXPECT_FALSE(parse(shorter, e));
    svg::DMCVTData f;
    EXPECT_FALSE(parse({}, f));
}

} // namespace
