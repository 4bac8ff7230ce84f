/*
 * Feeds the clock-steering loops made-up pairs of times and reads their public state afterwards.
 * PIDController turns an error and its spread into a correction; DPLL gathers the errors given to
 * feedBack over a measuring period, runs its controller on them and publishes through changePPM;
 * TSPLL is fed in the same way and maps source timestamps onto a local clock. The order of feeds
 * matters: the first one sets the reference, and the first computation has no derivative, so a
 * correction can appear from the second full period on. No real clock is read, so the numbers
 * repeat from run to run.
 */
#include "device/svglib/smil/DPLL.h"
#include "device/svglib/smil/PIDController.h"
#include "device/svglib/smil/TSPLL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using svg::DPLL;
using svg::PIDController;
using svg::ticks;
using svg::TSPLL;

constexpr int64_t kMs = 1000000;
constexpr int64_t kS = 1000000000;

// Counts the corrections the loop publishes.
class CountingDPLL : public DPLL {
public:
    using DPLL::DPLL;
    // Records the value and then forwards it, so that ppm still moves and the loop under test
    // behaves as it does without the recorder.
    void changePPM(double value) override
    {
        changes.push_back(value);
        DPLL::changePPM(value);
    }
    std::vector<double> changes;
};

// A one-second measuring period, the loop not inverted. The tests that need a correction they can
// work out by hand build their own loop with simpler gains.
CountingDPLL makeLoop(double maxPPM = 200)
{
    return CountingDPLL("test", ticks(kS), 50, ticks(5 * kS), ticks(0), maxPPM, ticks(kS), false);
}

TEST(PIDControllerTest, aHistoryOfZeroOrLessHoldsOneInput)
{
    // The fifth argument is the history size; the last one turns a spread into a number of inputs
    // to average.
    PIDController c(1, 0, 0, 0, 0, 1);
    EXPECT_EQ(c.capacity, 1);
    PIDController d(1, 0, 0, 0, -5, 1);
    EXPECT_EQ(d.capacity, 1);
}

TEST(PIDControllerTest, theSmoothedSpreadStartsAtTheFirstSpreadAfterConstructionAndReset)
{
    PIDController c(1e-6, 0, 0, 0, 16, 2e-6);
    EXPECT_TRUE(std::isnan(c.smoothedSpread));
    c.run(0, 3 * kMs);
    EXPECT_DOUBLE_EQ(c.smoothedSpread, 3.0 * kMs);
    EXPECT_EQ(c.window, 6) << "twice the spread in milliseconds";
    c.run(0, 13 * kMs);
    // A later spread counts for a tenth: 3 + (13 - 3) / 10 = 4 ms.
    EXPECT_DOUBLE_EQ(c.smoothedSpread, 4.0 * kMs);
    c.reset();
    EXPECT_TRUE(std::isnan(c.smoothedSpread));
    c.run(0, 100 * kMs);
    // The reset makes 100 ms the first spread again, taken whole: 100000000 * 2e-6 = 200 inputs,
    // cut to the 16 the history can hold.
    EXPECT_EQ(c.window, 16) << "capped at the history size";
}

TEST(PIDControllerTest, waitsForAFullWindowThenAveragesIt)
{
    PIDController c(1, 0, 0, 0, 16, 2e-6);
    // A marker value: while the window fills, run must hand back the output it already had, so 7
    // shows that nothing was computed.
    c.output = 7;
    EXPECT_EQ(c.run(10, 2 * kMs), 7) << "window 4, one input stored";
    EXPECT_EQ(c.run(20, 2 * kMs), 7);
    EXPECT_EQ(c.run(30, 2 * kMs), 7);
    const double first = c.run(40, 2 * kMs);
    // The window is full with (10 + 20 + 30 + 40) / 4 = 25. The derivative is NaN and stays so
    // when multiplied by a kd of 0, which makes the whole output NaN; callers must expect that
    // from the first computation.
    EXPECT_TRUE(std::isnan(first)) << "no previous average: the derivative is undefined";
    EXPECT_DOUBLE_EQ(c.previousAverage, 25);
    EXPECT_DOUBLE_EQ(c.integral, 25);
    EXPECT_DOUBLE_EQ(c.run(50, 2 * kMs), -35) << "P on the mean of 20..50 (kd and ki are 0)";
    EXPECT_DOUBLE_EQ(c.derivative, 10);
}

TEST(PIDControllerTest, theIntegralGrowsOnlyInsideItsLimit)
{
    // The fourth argument, 5, is the limit. 3 is added; 9 would bring the sum to 12 and is left
    // out; -4 is added and gives -1. A limit of 0 does not hold the integral back: with it the
    // test above reaches 25.
    PIDController c(0, 1, 0, 5, 1, 0);
    c.run(3, 0);
    c.run(9, 0);
    c.run(-4, 0);
    EXPECT_DOUBLE_EQ(c.integral, -1);
}

TEST(PIDControllerTest, aResetWithAnOutputContinuesFromIt)
{
    PIDController c(0, 0.5, 0, 0, 1, 0);
    c.reset(12);
    EXPECT_DOUBLE_EQ(c.output, 12);
    // The output is the negated sum of the terms, so with ki at 0.5 the integral that yields 12 is
    // -12 / 0.5 = -24.
    EXPECT_DOUBLE_EQ(c.integral, -24);
    c.run(0, 0);
    // The first run after a reset has no derivative, so feed a second zero.
    EXPECT_DOUBLE_EQ(c.run(0, 0), 12);
}

TEST(DPLLTest, theFirstFeedTakesTheReferenceWithoutPublishing)
{
    CountingDPLL loop = makeLoop();
    loop.ppm = 33;
    // The two times are a whole second apart, which a later feed would be refused for, yet the
    // first feed returns true: it has no reference to compare with. The old ppm of 33 is cleared
    // without a call to changePPM.
    EXPECT_TRUE(loop.feedBack(ticks(5 * kS), ticks(4 * kS), nullptr));
    EXPECT_EQ(loop.lastTime, 5 * kS);
    EXPECT_EQ(loop.ppm, 0);
    EXPECT_TRUE(loop.changes.empty());
    EXPECT_EQ(loop.count, 0u);
}

TEST(DPLLTest, aMeasuringPeriodNeedsAPeriodAndAHundredErrors)
{
    CountingDPLL loop = makeLoop();
    loop.feedBack(ticks(0), ticks(0), nullptr);
    // 99 errors over three periods: still collecting.
    for (int i = 1; i <= 99; ++i)
        ASSERT_TRUE(loop.feedBack(ticks(i * 30 * kMs + kMs), ticks(i * 30 * kMs), nullptr));
    EXPECT_EQ(loop.count, 99u);
    EXPECT_EQ(loop.lastTime, 0);
    // The hundredth closes it.
    ASSERT_TRUE(loop.feedBack(ticks(100 * 30 * kMs + kMs), ticks(100 * 30 * kMs), nullptr));
    EXPECT_EQ(loop.count, 0u);
    // The next period is counted from the measured time of the feed that closed this one, here 3 s
    // and 1 ms, not from the expected time.
    EXPECT_EQ(loop.lastTime, 100 * 30 * kMs + kMs);
    EXPECT_TRUE(loop.changes.empty()) << "the first computation has no derivative";
    // A hundred errors within one period wait for the period to pass.
    for (int i = 1; i <= 150; ++i)
        loop.feedBack(ticks(3 * kS + i * kMs + kMs), ticks(3 * kS + i * kMs), nullptr);
    EXPECT_EQ(loop.count, 150u);
}

TEST(DPLLTest, halfASecondOfErrorRestartsTheMeasurementAndKeepsTheCorrection)
{
    CountingDPLL loop = makeLoop();
    loop.feedBack(ticks(0), ticks(0), nullptr);
    loop.ppm = -12;
    // The bound itself is still accepted, in both directions, and counted as an ordinary error;
    // 500000000 ticks is already past it.
    EXPECT_TRUE(loop.feedBack(ticks(kS), ticks(kS - DPLL::kMaxError), nullptr));
    EXPECT_EQ(loop.count, 1u);
    EXPECT_TRUE(loop.feedBack(ticks(kS), ticks(kS + DPLL::kMaxError), nullptr));
    EXPECT_EQ(loop.count, 2u);
    EXPECT_FALSE(loop.feedBack(ticks(2 * kS), ticks(2 * kS - 500000000), nullptr));
    EXPECT_EQ(loop.count, 0u);
    EXPECT_EQ(loop.sum, 0);
    EXPECT_EQ(loop.lastTime, 2 * kS);
    // Only the measurement starts again. The correction reached so far is kept, since a jump in
    // time says nothing about the rate of the clock.
    EXPECT_EQ(loop.ppm, -12);
    EXPECT_TRUE(std::isnan(loop.controller.smoothedSpread));
    EXPECT_FALSE(loop.feedBack(ticks(3 * kS), ticks(3 * kS + 500000000), nullptr));
}

TEST(DPLLTest, correctionsAreClampedAndAnUnchangedOneIsNotPublished)
{
    CountingDPLL loop("clamp", ticks(kS), 1000, ticks(0), ticks(0), 5, ticks(0), false);
    loop.feedBack(ticks(0), ticks(0), nullptr);
    int64_t t = 0;
    // Closes one measuring period for each call: 100 errors 11 ms apart take 1.1 s, which meets
    // both the count and the one-second length. A spacing under 10 ms would leave the hundredth
    // error short of the second.
    auto period = [&](int64_t error) {
        for (int i = 0; i < 100; ++i) {
            t += 11 * kMs;
            loop.feedBack(ticks(t + error), ticks(t), nullptr);
        }
    };
    period(10 * kMs); // no derivative yet
    EXPECT_TRUE(loop.changes.empty());
    period(10 * kMs);
    ASSERT_EQ(loop.changes.size(), 1u);
    // With a gain of 1000 ppm per ms, 10 ms of error asks for -10000 ppm.
    EXPECT_EQ(loop.changes[0], -5) << "clamped to -maxPPM";
    period(10 * kMs);
    EXPECT_EQ(loop.changes.size(), 1u) << "the same clamped correction again";
}

TEST(DPLLTest, anInvertedLoopNegatesTheController)
{
    CountingDPLL loop("inv", ticks(kS), 1, ticks(0), ticks(0), 100, ticks(0), true);
    loop.feedBack(ticks(0), ticks(0), nullptr);
    int64_t t = 0;
    // Two periods are needed for one correction, because the first gives no derivative and
    // publishes nothing.
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 100; ++i) {
            t += 11 * kMs;
            loop.feedBack(ticks(t + kMs), ticks(t), nullptr);
        }
    ASSERT_EQ(loop.changes.size(), 1u);
    EXPECT_NEAR(loop.changes[0], 1.0, 1e-9) << "1 ppm per ms, sign turned";
}

TEST(DPLLTest, debugLinesFollowTheTwoFormats)
{
    // The second argument selects the format: 500 gives whole milliseconds and a whole ppm, 100
    // gives decimals. The times go in as nanoseconds. P and PPM carry a sign even when positive,
    // and a NaN is printed rather than hidden.
    EXPECT_EQ(DPLL::debugLine("vsync", 500, 2.5e6, 12e6, -3e6, 0.25e6, 3, 42.4),
              "vsync PLL: P=+2ms I=12ms D=-3ms stdDev=0.25ms W=3 -> PPM=+42");
    EXPECT_EQ(DPLL::debugLine("audio", 100, 0.0126e6, 1.5e6, 0.00007e6, 0.0123e6, 1, -3.456),
              "audio PLL: P=+0.013ms I=1.50ms D=0.0001ms stdDev=0.012ms W=1 -> PPM=-3.46");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(DPLL::debugLine("a", 100, 0, 0, nan, 0, 1, nan),
              "a PLL: P=+0.000ms I=0.00ms D=nanms stdDev=0.000ms W=1 -> PPM=+nan");
}

// A display clock 50 ppm fast, steered by the loop's correction: every frame the flip comes
// (50 + ppm) millionths of a frame earlier or later than expected, plus a small jitter.
TEST(DPLLTest, locksAFiftyPpmDriftAndRelocksAfterAStep)
{
    CountingDPLL loop = makeLoop();
    const int64_t frame = 16666667;
    double phase = 0; // ns
    int64_t expected = 0;
    int64_t n = 0;
    // The frame number n runs on across calls, so the jitter continues where it stopped and stepAt
    // is an absolute frame number; its default of -1 matches no frame.
    auto run = [&](int frames, bool& sawRestart, int64_t stepAt = -1) {
        for (int i = 0; i < frames; ++i, ++n) {
            expected += frame;
            // With no correction a frame adds 16666667 * 50e-6, about 833 ns; at -50 ppm it adds
            // nothing, which is the state the loop has to find.
            phase += frame * (50 + loop.ppm) * 1e-6;
            const double jitter = ((n * 7919) % 101 - 50) * 1000.0; // ±50 µs
            int64_t measured = expected + static_cast<int64_t>(phase + jitter);
            if (n == stepAt)
                measured += 600 * kMs;
            if (!loop.feedBack(ticks(measured), ticks(expected), nullptr))
                sawRestart = true;
        }
    };
    bool restart = false;
    run(60 * 600, restart); // ten minutes
    EXPECT_FALSE(restart);
    EXPECT_NEAR(loop.ppm, -50, 1) << "locked";
    run(60 * 60, restart);
    EXPECT_NEAR(loop.ppm, -50, 1) << "stays locked";

    // One frame is 600 ms off, beyond the half-second bound, so feedBack returns false for it. The
    // phase itself is untouched, and the loop has ten minutes to settle again.
    run(60 * 600, restart, n + 10); // a 0.6 s glitch
    EXPECT_TRUE(restart);
    EXPECT_NEAR(loop.ppm, -50, 1) << "relocked after the restart";
}

TEST(TSPLLTest, adjustPPMIsExactAndSaturates)
{
    EXPECT_EQ(TSPLL::adjustPPM(ticks(kS), 1).count(), 1000);
    EXPECT_EQ(TSPLL::adjustPPM(ticks(-kS), 1).count(), -1000);
    EXPECT_EQ(TSPLL::adjustPPM(ticks(kS), -1).count(), -1000);
    EXPECT_EQ(TSPLL::adjustPPM(ticks(999999), 1).count(), 0) << "truncated toward zero";
    EXPECT_EQ(TSPLL::adjustPPM(ticks(-999999), 1).count(), 0);
    EXPECT_EQ(TSPLL::adjustPPM(ticks(0), 50).count(), 0);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // The product in between is near 2^83, so it needs more than 64 bits to give the input back
    // exactly; a result outside the range stops at its end instead of wrapping.
    EXPECT_EQ(TSPLL::adjustPPM(ticks(kMax), 1000000).count(), kMax);
    EXPECT_EQ(TSPLL::adjustPPM(ticks(kMax), 2000000).count(), kMax);
    EXPECT_EQ(TSPLL::adjustPPM(ticks(kMin), 2000000).count(), kMin);
    EXPECT_EQ(TSPLL::adjustPPM(ticks(kMin), 1000000).count(), kMin);
    EXPECT_EQ(TSPLL::adjustPPM(ticks(kMax), -2000000).count(), kMin);
}

TEST(TSPLLTest, mapsNothingBeforeTheFirstFeedThenAnchors)
{
    TSPLL pll("ts", ticks(kS), 1, ticks(0), ticks(0), 100, ticks(0));
    EXPECT_EQ(pll.adjustTS(ticks(123)).count(), 123);
    pll.feedBack(ticks(10 * kS), ticks(70 * kS), nullptr);
    // The offset is local minus source time, 70 s - 10 s. Until it is set, timestamps pass through
    // unchanged.
    EXPECT_EQ(pll.offset, 60 * kS);
    EXPECT_EQ(pll.adjustTS(ticks(11 * kS)).count(), 71 * kS);
}

TEST(TSPLLTest, aNewWholePpmKeepsTheLastTimestampInPlace)
{
    TSPLL pll("ts", ticks(kS), 1, ticks(0), ticks(0), 100, ticks(0));
    pll.feedBack(ticks(1000 * kS), ticks(1005 * kS), nullptr);
    const int64_t before = pll.adjustTS(ticks(1000 * kS)).count();
    const int64_t offset = pll.offset;
    pll.changePPM(10.5);
    // The mapping works with a whole ppm, halves rounded away from zero, while ppm keeps the exact
    // value. Changing the rate alone would move the current timestamp by 11 ms, so the offset
    // takes up the opposite amount.
    EXPECT_EQ(pll.ppmInt, 11);
    EXPECT_EQ(pll.ppm, 10.5);
    EXPECT_EQ(pll.offset, offset - 11 * 1000 * 1000) << "-11 millionths of the last source time";
    EXPECT_EQ(pll.adjustTS(ticks(1000 * kS)).count(), before);
    pll.changePPM(-10.5);
    EXPECT_EQ(pll.ppmInt, -11);
    EXPECT_EQ(pll.adjustTS(ticks(1000 * kS)).count(), before);
    // One second later the stretch shows.
    EXPECT_EQ(pll.adjustTS(ticks(1001 * kS)).count(), before + kS - 11000);
}

TEST(TSPLLTest, aLateTimestampReanchorsTheMapping)
{
    TSPLL pll("ts", ticks(kS), 1, ticks(0), ticks(0), 100, ticks(0));
    pll.feedBack(ticks(0), ticks(kS), nullptr);
    pll.changePPM(3);
    // The old mapping puts 2 s at about 3 s, 2 s away from the 5 s given. The mapping is moved at
    // once instead of being steered there.
    pll.feedBack(ticks(2 * kS), ticks(5 * kS), nullptr); // 2 s late
    EXPECT_EQ(pll.adjustTS(ticks(2 * kS)).count(), 5 * kS);
    pll.reset();
    EXPECT_EQ(pll.offset, 0);
    EXPECT_EQ(pll.ppmInt, 0);
    EXPECT_EQ(pll.lastSource, 0);
    EXPECT_EQ(pll.adjustTS(ticks(77)).count(), 77);
}

TEST(TSPLLTest, clocksAnyDistanceApartMapOntoEachOther)
{
    // A stream's timestamps may be anywhere in the 64-bit range, the device's clock is where it
    // is: the offset between them works modulo 2^64, and a jump across the end of the range is
    // out of bounds like any other.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kLocal = 1766000000LL * kS;
    // For kMin the distance to kLocal is about 1.1e19, above the largest int64_t of about 9.2e18,
    // so the offset has to wrap and wrap back when it is applied.
    for (const int64_t source : {kMax - kS, kMin + 1, kMax, kMin, -kLocal}) {
        TSPLL pll("ts", ticks(kS), 1, ticks(0), ticks(0), 100, ticks(0));
        pll.feedBack(ticks(source), ticks(kLocal), nullptr);
        EXPECT_EQ(pll.adjustTS(ticks(source)).count(), kLocal) << source;
        pll.changePPM(50);
        EXPECT_EQ(pll.adjustTS(ticks(source)).count(), kLocal) << source;
        // The mirrored time at the opposite end of the range: kMax - kS becomes kMin + kS, and
        // kMax becomes kMin.
        const int64_t across = source > 0 ? kMin + (kMax - source) : kMax - (source - kMin);
        pll.feedBack(ticks(across), ticks(kLocal + kS), nullptr);
        EXPECT_EQ(pll.adjustTS(ticks(across)).count(), kLocal + kS) << source;
    }
}

} // namespace
