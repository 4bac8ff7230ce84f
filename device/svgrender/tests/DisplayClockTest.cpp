// The pacing clock: a present wait never holds longer than the longest present wait, whatever
// the target (one made before the wall clock stepped back lies as far ahead as the step).
#include "device/svgrender/DisplayClock.h"

#include "DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace svgrendertest;

namespace {

constexpr int64_t kMs = 1000000, kS = 1000 * kMs;

TEST(DisplayClockTest, aPresentWaitEndsAtItsTargetOrAtTheLongestWait)
{
    const std::vector<std::pair<int64_t, int64_t>> cases = {
        {15 * kMs, 15 * kMs},
        {DisplayClock::kLongestPresentWait, DisplayClock::kLongestPresentWait},
        {3600 * kS, DisplayClock::kLongestPresentWait},
        {-5 * kS, 0},
    };
    for (const auto& [ahead, waited] : cases) {
        FakeClock clock;
        const int64_t start = clock.now();
        clock.sleepUntil(start + ahead);
        const std::vector<int64_t> sleeps = clock.recordedSleeps();
        EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), int64_t(0)), waited) << ahead;
        EXPECT_EQ(clock.now() - start, waited) << ahead;
    }
}

} // namespace
