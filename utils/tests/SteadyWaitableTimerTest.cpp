#include "utils/SteadyWaitableTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <pthread.h>
#include <thread>

using namespace std::chrono_literals;

namespace {
int64_t ns(const timespec& t)
{
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}
int64_t monoNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ns(t);
}
void onSignal(int) {}
} // namespace

TEST(SteadyWaitableTimerTest, neverStartedReturnsAtOnceAndStartedSleepsToTheDeadline)
{
    SteadyWaitableTimer t;
    EXPECT_TRUE(t.wait());
    t.start(20);
    const int64_t deadline = ns(t.deadline());
    EXPECT_GT(deadline, monoNow());
    EXPECT_TRUE(t.wait());
    EXPECT_GE(monoNow(), deadline);
    EXPECT_FALSE(t.isArmed());
    EXPECT_TRUE(t.wait()); // disarmed again
}

TEST(SteadyWaitableTimerTest, signalEndsTheWaitEarlyAndTheNextWaitResumesTheDeadline)
{
    struct sigaction sa {
    }, old{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);

    std::atomic<int> first{-1};
    std::promise<void> stopped; // the test has stopped signalling
    std::promise<pthread_t> self;
    int64_t deadline = 0;
    auto waiter = std::async(std::launch::async, [&] {
        SteadyWaitableTimer t;
        t.start(1000);
        deadline = ns(t.deadline());
        self.set_value(pthread_self());
        first = t.wait() ? 1 : 0;
        stopped.get_future().wait();
        const bool armed = t.isArmed();
        const bool second = t.wait();
        return std::make_tuple(armed, second, monoNow());
    });
    const pthread_t th = self.get_future().get();
    // A signal that arrives before the sleep begins is lost; keep sending until one lands.
    for (int i = 0; i < 2000 && first < 0; ++i) {
        pthread_kill(th, SIGUSR2);
        std::this_thread::sleep_for(1ms);
    }
    stopped.set_value();
    const auto [armed, second, end] = waiter.get();
    sigaction(SIGUSR2, &old, nullptr);
    ASSERT_EQ(first, 0) << "the wait was not interrupted";
    EXPECT_TRUE(armed);
    EXPECT_TRUE(second);
    EXPECT_GE(end, deadline);
}
