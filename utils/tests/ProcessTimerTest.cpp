#include "utils/ProcessTimer.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {
// Uses about `ms` milliseconds of CPU time.
void burn(int ms)
{
    timespec start{}, now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    volatile unsigned x = 0;
    do {
        for (int i = 0; i < 10000; ++i)
            x = x + static_cast<unsigned>(i);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < ms);
}
} // namespace

TEST(ProcessTimerTest, stopAccumulatesAndClearingStartResets)
{
    ProcessTimer t;
    EXPECT_EQ(t.total(), 0);
    t.start(true);
    burn(20);
    t.stop();
    const int64_t first = t.total();
    EXPECT_GE(first, 15000);
    t.start(false);
    burn(20);
    t.stop();
    EXPECT_GE(t.total(), first + 15000);
    t.start(true);
    EXPECT_EQ(t.total(), 0);
}

TEST(ProcessTimerTest, restartReplacesTheTotalWithTheTimeSinceTheLastStart)
{
    ProcessTimer t;
    t.start(true);
    burn(30);
    t.restart();
    const int64_t burned = t.total();
    EXPECT_GE(burned, 25000);
    t.restart(); // nothing burned in between
    EXPECT_LT(t.total(), burned);
    EXPECT_GE(t.total(), 0);
}
