#include "utils/SteadyExpirableTimer.h"

#include <gtest/gtest.h>

#include <thread>

namespace {
int64_t ns(const timespec& t)
{
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}
int64_t coarseNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return ns(t);
}
} // namespace

TEST(SteadyExpirableTimerTest, neverStartedIsNotExpired)
{
    SteadyExpirableTimer t;
    EXPECT_FALSE(t.isExpired());
    EXPECT_FALSE(t.isArmed());
}

TEST(SteadyExpirableTimerTest, deadlineIncludesTheClockResolution)
{
    SteadyExpirableTimer t;
    const unsigned res = SteadyExpirableTimer::ms_uResMS;
    ASSERT_GT(res, 0u);
    const int64_t before = coarseNow();
    t.start(10);
    const int64_t after = coarseNow();
    EXPECT_GE(ns(t.deadline()), before + (10 + res) * 1000000LL);
    EXPECT_LE(ns(t.deadline()), after + (10 + res) * 1000000LL);
}

TEST(SteadyExpirableTimerTest, reportsExpiryOnceAndNeverBeforeTheDeadline)
{
    SteadyExpirableTimer t;
    for (int round = 0; round < 2; ++round) { // a second start re-arms
        t.start(10);
        const int64_t deadline = ns(t.deadline());
        bool expired = false;
        for (int i = 0; i < 20000 && !expired; ++i) {
            const int64_t before = coarseNow();
            expired = t.isExpired();
            if (!expired) {
                EXPECT_LT(before, deadline);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else {
                EXPECT_GE(coarseNow(), deadline);
            }
        }
        ASSERT_TRUE(expired);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(t.isExpired());
    }
}
