/*
 * Checks how a count of units at a rate becomes nanosecond ticks, in plain, fractional and
 * parts-per-million form. A table drives the plain form through its 64-bit and 128-bit paths and
 * past the limits of int64_t, where results saturate instead of wrapping. The remaining tests pin
 * the fraction and ppm arithmetic and the exception for a zero divisor.
 */
#include "device/svglib/smil/Ticks.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct RateCase {
    int64_t count;
    int64_t rate;
    int64_t expected;
};

const RateCase kRateCases[] = {
    {48000, 48000, 1000000000},
    {1, 3, 333333333},
    {-1, 3, -333333333},
    {1, -3, -333333333},
    {10000000000LL, 1, kMax},
    {-10000000000LL, 1, kMin},
    {9223372035LL, 1, 9223372035000000000LL}, // last count of the 64-bit path
    {9223372036LL, 1, 9223372036000000000LL}, // first of the 128-bit path
    {9223372037LL, 1, kMax},
    {9223372036LL, 2, 4611686018000000000LL},   // 128-bit path, exact
    {-9223372036LL, 3, -3074457345333333333LL}, // truncated toward zero
    {kMin, kMin, 1000000000},
    {kMin, 1, kMin},
    {kMax, kMax, 1000000000},
    {0, -7, 0},
};

class NumTicksRate : public testing::TestWithParam<RateCase> {};

TEST_P(NumTicksRate, isExactTruncatedAndSaturated)
{
    EXPECT_EQ(svg::num_ticks(GetParam().count, GetParam().rate).count(), GetParam().expected)
        << GetParam().count << " / " << GetParam().rate;
}

INSTANTIATE_TEST_SUITE_P(Cases, NumTicksRate, testing::ValuesIn(kRateCases));

} // namespace

TEST(TicksTest, numTicksWithFraction)
{
    EXPECT_EQ(svg::num_ticks(90000, 1, 90000).count(), 1000000000);
    // 1001/30000 s is 33366666.67 ns, and the fraction is cut off.
    EXPECT_EQ(svg::num_ticks(1, 1001, 30000).count(), 33366666);
    EXPECT_EQ(svg::num_ticks(kMax, kMax, 1).count(), kMax);
    EXPECT_EQ(svg::num_ticks(kMax, -kMax, 1).count(), kMin);
    // A third of a nanosecond below zero truncates to 0; rounding down would give -1.
    EXPECT_EQ(svg::num_ticks(-1, 1, 3000000000LL).count(), 0);
}

TEST(TicksTest, numTicksPpmShortensOrLengthensUnits)
{
    // A positive ppm value shortens the result: 1 s * (1 - 100/1000000) = 999900000 ns.
    EXPECT_EQ(svg::num_ticks_ppm(48000, 48000, 100).count(), 999900000);
    EXPECT_EQ(svg::num_ticks_ppm(48000, 48000, -100).count(), 1000100000);
    EXPECT_EQ(svg::num_ticks_ppm(48000, 48000, 0).count(), 1000000000);
    // Beyond the fast path's range the 128-bit path gives the same arithmetic.
    EXPECT_EQ(svg::num_ticks_ppm(4611686018LL, 2, 0).count(), 2305843009000000000LL);
    // The factor is 1 - 2000000/1000000 = -1, so the sign flips.
    EXPECT_EQ(svg::num_ticks_ppm(1, 1, 2000000).count(), -1000000000);
    EXPECT_EQ(svg::num_ticks_ppm(kMax, 1, 0).count(), kMax);
}

TEST(TicksTest, zeroRateOrDenominatorThrows)
{
    EXPECT_THROW(svg::num_ticks(1, 0), std::overflow_error);
    EXPECT_THROW(svg::num_ticks(1, 1, 0), std::overflow_error);
    EXPECT_THROW(svg::num_ticks_ppm(1, 0, 0), std::overflow_error);
    // EXPECT_THROW checks only the type, so the message is read from a caught exception.
    try {
        svg::num_ticks(5, 0);
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "Division by zero.");
    }
}
