#include "utils/ProcessTimer.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <ctime>
#include <thread>
#include <vector>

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

// The count follows the calling thread's affinity mask: narrowed on a thread of the test's own
// (the mask is per thread, so the rest of the process keeps its processors).
TEST(ProcessTimerTest, availableProcessorsCountsTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all))
            allowed.push_back(cpu);
    EXPECT_EQ(availableProcessors(), allowed.size());

    for (size_t want : {size_t(1), size_t(2)}) {
        if (want > allowed.size())
            continue;
        unsigned inside = 0;
        std::thread([&] {
            cpu_set_t narrow;
            CPU_ZERO(&narrow);
            for (size_t i = 0; i < want; ++i)
                CPU_SET(allowed[i], &narrow);
            if (sched_setaffinity(0, sizeof narrow, &narrow) == 0)
                inside = availableProcessors();
        }).join();
        EXPECT_EQ(inside, want) << "mask of " << want << " processors";
    }
    EXPECT_EQ(availableProcessors(), allowed.size()); // this thread's mask is untouched
}
