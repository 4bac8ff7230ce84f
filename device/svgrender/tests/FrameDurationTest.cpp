// FrameDuration: the grid arithmetic on worked values, its errors and saturation, and agreement
// with libavutil's rescaling over many random times.
#include "device/svgrender/FrameDuration.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mathematics.h>
}

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace {

// Chooses which FrameDuration method a table row calls, so one parameterised test can cover all
// three.
enum class Op { Floor, Round, Ceil };

// One worked value: a frame lasts num/den seconds, count is a time in milliseconds, and frames is
// added to the frame index after rounding and before the index is turned back into a time.
struct GridCase {
    const char* name;
    uint32_t num, den;
    Op op;
    int64_t count;
    int32_t frames;
    int64_t expected; // milliseconds
};

// The unit is passed denominator first: 1000, 1 means ticks of 1/1000 second.
int64_t apply(const FrameDuration& d, Op op, int64_t count, int64_t unitDen, int64_t unitNum, int32_t frames)
{
    switch (op) {
    case Op::Floor:
        return d.floor(count, unitDen, unitNum, frames);
    case Op::Round:
        return d.round(count, unitDen, unitNum, frames);
    case Op::Ceil:
        return d.ceil(count, unitDen, unitNum, frames);
    }
    // Reached only if op holds none of the three values; it gives the function a result on every
    // path.
    return 0;
}

class FrameDurationGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(FrameDurationGridTest, snapsMillisecondTimesOntoTheFrameGrid)
{
    const GridCase& c = GetParam();
    EXPECT_EQ(apply(FrameDuration(c.num, c.den), c.op, c.count, 1000, 1, c.frames), c.expected);
}

// At 50 Hz a frame is 20 ms, so 39 lies in frame 1: floor gives 20, two frames more give frame 3
// at 60, and one frame back gives 0. The halfway time 30 rounds up to 40. At 1001/60000 a frame is
// about 16.683 ms, so 1000 lies between frame 59 at 984.3 and frame 60 at 1001, and the boundaries
// are truncated to whole milliseconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDurationGridTest,
    ::testing::Values(GridCase{"floor39at50Hz", 1, 50, Op::Floor, 39, 0, 20},
                      GridCase{"ceil21at50Hz", 1, 50, Op::Ceil, 21, 0, 40},
                      GridCase{"round29at50Hz", 1, 50, Op::Round, 29, 0, 20},
                      GridCase{"round30at50Hz", 1, 50, Op::Round, 30, 0, 40},
                      GridCase{"floorOnABoundary", 1, 50, Op::Floor, 40, 0, 40},
                      GridCase{"ceilOnABoundary", 1, 50, Op::Ceil, 60, 0, 60},
                      GridCase{"floorOfMinusOneTruncatesTowardsZero", 1, 50, Op::Floor, -1, 0, 0},
                      GridCase{"floorWithTwoFramesMore", 1, 50, Op::Floor, 39, 2, 60},
                      GridCase{"floorOneFrameBack", 1, 50, Op::Floor, 39, -1, 0},
                      GridCase{"floor1000at5994", 1001, 60000, Op::Floor, 1000, 0, 984},
                      GridCase{"ceil1000at5994", 1001, 60000, Op::Ceil, 1000, 0, 1001},
                      GridCase{"floor1000NextFrameAt5994", 1001, 60000, Op::Floor, 1000, 1, 1001}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

// Each step finds the nearest frame again from the truncated time, so the lost fraction does not
// build up: 16 is nearest to frame 1, one more is frame 2 at 33.37, giving 33, and then frame 3 at
// 50.05, giving 50. Stepping with floor would stay at 16, since 16 lies just before the exact
// boundary of frame 1.
TEST(FrameDurationTest, steppingByRoundNeverAccumulatesMoreThanOneTick)
{
    const FrameDuration d(1001, 60000);
    int64_t t = 0;
    const int64_t expected[] = {16, 33, 50};
    for (int64_t e : expected) {
        t = d.round(t, 1000, 1, 1);
        EXPECT_EQ(t, e);
    }
    // A thousand steps further the boundary is still the exact one, truncated to ticks.
    for (int i = 3; i < 1000; ++i)
        t = d.round(t, 1000, 1, 1);
    // Frame 1000 lies at 16683.33 ms, so 16683 is expected.
    EXPECT_EQ(t, 1000LL * 1001 * 1000 / 60000);
}

// 1000 ms is 59.94 frames and counts as 60, and 30 ms is 1.5 frames and counts as 2. A slightly
// negative span is accepted when it rounds to zero, as -9 ms does at 20 ms a frame.
TEST(FrameDurationTest, countsWholeFramesRoundedToNearest)
{
    EXPECT_EQ(FrameDuration(1001, 60000).roundFrames(1000, 1000, 1), 60u);
    EXPECT_EQ(FrameDuration(1, 50).roundFrames(-9, 1000, 1), 0u);
    EXPECT_EQ(FrameDuration(1, 50).roundFrames(30, 1000, 1), 2u);
    EXPECT_EQ(FrameDuration(1, 25).roundFrames(3600LL * 1000000000, 1000000000, 1), 90000u);
}

// The 0/0 duration wins over bad units: even a zero unit, which raises an error for a set
// duration, gives 0 here.
TEST(FrameDurationTest, anUnsetDurationAnswersZeroWhateverTheArguments)
{
    const FrameDuration unset(0, 0);
    for (int64_t count : {int64_t(0), int64_t(-5), std::numeric_limits<int64_t>::max()}) {
        EXPECT_EQ(unset.floor(count, 0, 0, 3), 0);
        EXPECT_EQ(unset.round(count, 1000, 1, -3), 0);
        EXPECT_EQ(unset.ceil(count, 1, 0, 0), 0);
        EXPECT_EQ(unset.roundFrames(count, 0, 1), 0u);
    }
}

TEST(FrameDurationTest, aZeroDivisorRaisesTheLibrarysDivisionError)
{
    auto expectDivision = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ(e.what(), "Division by zero.");
        }
    };
    // Here only the denominator is zero. That is not the unset 0/0 duration, so it raises instead
    // of answering 0.
    expectDivision([] { (void)FrameDuration(1, 0).floor(1000, 1000, 1, 0); });        // C = 0
    expectDivision([] { (void)FrameDuration(1, 50).round(1000, 0, 1, 0); });          // B = 0
    expectDivision([] { (void)FrameDuration(1, 50).roundFrames(1000, 0, 1); });       // B = 0
}

// -30 ms is -1.5 frames and rounds to a negative count, which the unsigned result cannot hold.
TEST(FrameDurationTest, aNegativeSpanIsNoFrameCount)
{
    try {
        (void)FrameDuration(1, 50).roundFrames(-30, 1000, 1);
        ADD_FAILURE() << "no error";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Attempt to assign a negative value to an unsigned type.");
    }
}

TEST(FrameDurationTest, resultsBeyondSixtyFourBitsSaturate)
{
    const FrameDuration d(1, 50);
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    // The next boundary after the largest time lies outside the range, so the result is held at
    // the limit instead of wrapping to a negative time.
    EXPECT_EQ(d.ceil(max, 1000000000, 1, 1), max);
    EXPECT_EQ(d.floor(min, 1000000000, 1, -1), min);
    EXPECT_EQ(d.floor(max, 1000000000, 1, 1000), max);
    // With ticks of a second a frame is a fiftieth of a tick: 50 frames more is one tick more.
    EXPECT_EQ(d.floor(max / 2, 1, 1, 0), max / 2);
    EXPECT_EQ(d.floor(max - 1, 1, 1, 50), max);
    EXPECT_EQ(d.floor(max, 1, 1, 50), max);
    EXPECT_EQ(d.floor(min, 1, 1, -50), min);
    // Just inside the range nothing saturates.
    EXPECT_EQ(d.floor(max, 1000000000, 1, 0), max - max % 20000000);
}

// The frame index and the boundary agree with av_rescale_rnd's exact 128-bit products.
TEST(FrameDurationTest, agreesWithLibavutilOverAMillionRandomTimes)
{
    // The default-constructed distribution state and the fixed seed give the same times on every
    // run of one build, and a failure prints the time that caused it.
    std::mt19937_64 random(53);
    // Stopping at 2^62 leaves room above, so rounding up to the next frame cannot reach the
    // saturation that libavutil does not share.
    std::uniform_int_distribution<int64_t> times(0, int64_t(1) << 62);
    const FrameDuration durations[] = {{1, 50}, {1, 60}, {1001, 60000}};
    for (const FrameDuration& d : durations) {
        // With nanosecond ticks the frame index is t * c / b, and q * b / c leads back to a time.
        const int64_t b = int64_t(1000000000) * d.num, c = d.den;
        for (int i = 0; i < 1000000 / 3; ++i) {
            const int64_t t = times(random);
            const int64_t qDown = av_rescale_rnd(t, c, b, AV_ROUND_DOWN);
            const int64_t qUp = av_rescale_rnd(t, c, b, AV_ROUND_UP);
            const int64_t qNear = av_rescale_rnd(t, c, b, AV_ROUND_NEAR_INF);
            // Only the index follows the chosen rounding; the boundary is rounded down in all
            // three checks. At 1/60 second, ceil of 1 ns is frame 1, whose time 16666666.67
            // becomes 16666666.
            ASSERT_EQ(d.floor(t, 1000000000, 1, 0), av_rescale_rnd(qDown, b, c, AV_ROUND_DOWN)) << t;
            ASSERT_EQ(d.ceil(t, 1000000000, 1, 0), av_rescale_rnd(qUp, b, c, AV_ROUND_DOWN)) << t;
            ASSERT_EQ(d.round(t, 1000000000, 1, 0), av_rescale_rnd(qNear, b, c, AV_ROUND_DOWN)) << t;
            ASSERT_EQ(d.roundFrames(t, 1000000000, 1), static_cast<uint64_t>(qNear)) << t;
        }
    }
}

} // namespace
