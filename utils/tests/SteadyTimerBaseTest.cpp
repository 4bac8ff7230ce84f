#include "utils/SteadyTimerBase.h"

#include <gtest/gtest.h>

namespace {
struct AddCase {
    timespec now;
    uint32_t ms;
    timespec expected;
};
} // namespace

TEST(SteadyTimerBaseTest, addsMillisecondsAndCarriesNanosecondsIntoSeconds)
{
    const AddCase cases[] = {
        {{10, 0}, 0, {10, 0}},
        {{10, 400000000}, 1501, {11, 901000000}},
        {{10, 499000000}, 1501, {12, 0}},
        {{10, 600000000}, 1501, {12, 101000000}},
        {{10, 999999999}, 1, {11, 999999}},
        {{0, 0}, 4294967295u, {4294967, 295000000}},
    };
    for (const auto& c : cases) {
        const timespec t = SteadyTimerBase::addMilliseconds(c.now, c.ms);
        EXPECT_EQ(t.tv_sec, c.expected.tv_sec) << c.now.tv_sec << "." << c.now.tv_nsec << " + " << c.ms;
        EXPECT_EQ(t.tv_nsec, c.expected.tv_nsec) << c.now.tv_sec << "." << c.now.tv_nsec << " + " << c.ms;
    }
}

TEST(SteadyTimerBaseTest, resolutionRoundsUpToWholeMillisecondsAndBadClockGivesZero)
{
    timespec res{};
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC_COARSE, &res), 0);
    EXPECT_EQ(SteadyTimerBase::getResolution(CLOCK_MONOTONIC_COARSE),
              static_cast<unsigned>(res.tv_sec * 1000 + (res.tv_nsec + 999999) / 1000000));
    EXPECT_EQ(SteadyTimerBase::getResolution(CLOCK_MONOTONIC), 1u); // 1 ns rounds up to 1 ms
    EXPECT_EQ(SteadyTimerBase::getResolution(static_cast<clockid_t>(12345)), 0u);
    timespec now{};
    EXPECT_FALSE(SteadyTimerBase::readClock(static_cast<clockid_t>(12345), now));
}

TEST(SteadyTimerBaseTest, plainStartHasNoMarginAndBadClockLeavesTimerAsItWas)
{
    SteadyTimerBase t;
    EXPECT_FALSE(t.isArmed());
    t.start(static_cast<clockid_t>(12345), 10);
    EXPECT_FALSE(t.isArmed());
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    t.start(CLOCK_MONOTONIC, 1500);
    clock_gettime(CLOCK_MONOTONIC, &after);
    ASSERT_TRUE(t.isArmed());
    const timespec lo = SteadyTimerBase::addMilliseconds(before, 1500);
    const timespec hi = SteadyTimerBase::addMilliseconds(after, 1500);
    auto ns = [](const timespec& x) { return x.tv_sec * 1000000000LL + x.tv_nsec; };
    EXPECT_GE(ns(t.deadline()), ns(lo));
    EXPECT_LE(ns(t.deadline()), ns(hi));
}
