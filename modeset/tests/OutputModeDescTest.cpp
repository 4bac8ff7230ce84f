#include "modeset/OutputModeDesc.h"

#include <gtest/gtest.h>

#include <numeric>

using modeset::OutputModeDesc;

namespace {

OutputModeDesc desc(uint64_t clock, uint32_t htotal, uint32_t vtotal, uint32_t scan = 0)
{
    OutputModeDesc d;
    d.clock = clock;
    d.htotal = htotal;
    d.vtotal = vtotal;
    d.scan = scan;
    return d;
}

} // namespace

TEST(OutputModeDescTest, refreshRateIsAReducedExactFraction)
{
    struct Case {
        uint64_t clock;
        uint32_t htotal, vtotal, scan;
        uint64_t num, den;
    } cases[] = {
        {148500000, 2200, 1125, 0, 60, 1},       {148352000, 2200, 1125, 0, 148352, 2475},
        {25175000, 800, 525, 0, 5035, 84},       {74250000, 2200, 1125, 1, 60, 1},
        {25175000, 800, 525, 2, 5035, 168},      {0, 2200, 1125, 0, 0, 1},
        {148500000, 0, 1125, 0, 1, 0},           {0, 0, 0, 0, 0, 1},
        {UINT64_MAX / 2, 65535, 65535, 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint64_t n = 7, d = 7;
        desc(c.clock, c.htotal, c.vtotal, c.scan).refreshRate(n, d);
        if (c.num == 0 && c.den == 0) {
            // Huge values: only the fraction's exactness matters.
            EXPECT_EQ(modeset::binary_gcd(n, d), 1u);
            continue;
        }
        EXPECT_EQ(n, c.num) << c.clock;
        EXPECT_EQ(d, c.den) << c.clock;
    }
}

TEST(OutputModeDescTest, roundedAndFloatingRefreshRates)
{
    EXPECT_EQ(desc(148352000, 2200, 1125).roundRefreshRate(), 60u);
    EXPECT_NEAR(desc(148352000, 2200, 1125).refreshRate(), 59.94, 0.001);
    EXPECT_EQ(desc(74250000, 2200, 1125, 1).refreshRate(), 60.0);
    EXPECT_EQ(desc(0, 0, 0).refreshRate(), 0.0);
    EXPECT_EQ(desc(0, 0, 0).roundRefreshRate(), 0u);
    EXPECT_EQ(desc(1000, 0, 0).refreshRate(), 0.0);
    EXPECT_EQ(desc(1000, 0, 0).roundRefreshRate(), 0u);
}

TEST(OutputModeDescTest, binaryGcdMatchesEuclid)
{
    const uint64_t pairs[][2] = {{0, 0}, {0, 5}, {12, 18}, {148352000, 2475000}, {1ull << 40, 3ull << 20}, {17, 13}};
    for (auto& p : pairs)
        EXPECT_EQ(modeset::binary_gcd(p[0], p[1]), std::gcd(p[0], p[1])) << p[0] << " " << p[1];
}

TEST(OutputModeDescTest, modeLineOfTheExample)
{
    OutputModeDesc d = desc(148500000, 2200, 1125);
    d.hdisplay = 1920;
    d.hsyncStart = 2008;
    d.hsyncEnd = 2052;
    d.vdisplay = 1080;
    d.vsyncStart = 1084;
    d.vsyncEnd = 1089;
    d.hsyncPositive = d.vsyncPositive = true;
    d.aspectWidth = 16;
    d.aspectHeight = 9;
    EXPECT_EQ(d.modeLine(), "1080p60 = 1920 1080 60 148 88 36 4 44 5 ++ p 16:9");
    d.clock = 148352000;
    d.hsyncPositive = false;
    EXPECT_EQ(d.modeLine(), "1080p60 = 1920 1080 59.94 148 88 36 4 44 5 -+ p 16:9");
    d.aspectWidth = 5;
    d.aspectHeight = 4;
    d.scan = 1;
    EXPECT_EQ(d.modeLine(), "1920x1080@120i = 1920 1080 119.88 148 88 36 4 44 5 -+ i 5:4");
    d.aspectWidth = 1000;
    EXPECT_EQ(d.modeLine(), "1920x1080@120i = 1920 1080 119.88 148 88 36 4 44 5 -+ i x:x");
}

TEST(OutputModeDescTest, setTimingsFillsOnlyTheTimingFields)
{
    EDID::Timings t;
    t.hActive = 1920;
    t.vActive = 1080;
    t.pixelClockKHz = 148500;
    t.hFrontPorch = 88;
    t.hSync = 44;
    t.hBackPorch = 148;
    t.vFrontPorch = 4;
    t.vSync = 5;
    t.vBackPorch = 36;
    t.hSyncPositive = true;
    OutputModeDesc d;
    d.name = "HDMI-A-1";
    d.bpc = 10;
    d.setTimings(t);
    EXPECT_EQ(d.clock, 148500000u);
    EXPECT_EQ(d.hsyncStart, 2008u);
    EXPECT_EQ(d.hsyncEnd, 2052u);
    EXPECT_EQ(d.htotal, 2200u);
    EXPECT_EQ(d.vsyncStart, 1084u);
    EXPECT_EQ(d.vsyncEnd, 1089u);
    EXPECT_EQ(d.vtotal, 1125u);
    EXPECT_TRUE(d.hsyncPositive);
    EXPECT_FALSE(d.vsyncPositive);
    EXPECT_EQ(d.scan, 0u);
    EXPECT_EQ(d.name, "HDMI-A-1");
    EXPECT_EQ(d.bpc, 10u);
    EXPECT_EQ(d.roundRefreshRate(), 60u);
    t.interlaced = true;
    d.setTimings(t);
    EXPECT_EQ(d.vtotal, 1126u);
    EXPECT_EQ(d.scan, 1u);
}
