#include "device/svglib/dom/RenderLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs `f` on another thread and waits for it at most 10 s.
template <typename F> auto onOtherThread(F f)
{
    auto task = std::async(std::launch::async, f);
    EXPECT_EQ(task.wait_for(10s), std::future_status::ready) << "the other side never returned";
    return task.get();
}

TEST(RenderLockTest, aFreshLockGivesTheModelSideAtOnce)
{
    svg::RenderLock lock;
    EXPECT_EQ(lock.m_pTopLevel, nullptr);
    EXPECT_FALSE(lock.skip());
    ASSERT_TRUE(lock.mlock());
    EXPECT_EQ(lock.holders(), 1);
    lock.munlock();
    EXPECT_EQ(lock.holders(), 0);
}

TEST(RenderLockTest, aSuspendedFrameRefusesTheModelSideUntilTheNextFrame)
{
    svg::RenderLock lock;
    lock.rlock();
    lock.runlock(true);
    EXPECT_FALSE(onOtherThread([&] { return lock.mlock(); }));
    EXPECT_EQ(lock.holders(), 0);
    lock.rlock();
    lock.runlock(false);
    EXPECT_TRUE(onOtherThread([&] {
        bool ok = lock.mlock();
        if (ok)
            lock.munlock();
        return ok;
    }));
    EXPECT_EQ(lock.holders(), 0);
}

TEST(RenderLockTest, aBlockedModelSideIsRefusedWhenTheFrameItWaitedForIsSuspended)
{
    svg::RenderLock lock;
    lock.rlock();
    std::atomic<bool> started{false};
    auto model = std::async(std::launch::async, [&] {
        started = true;
        bool ok = lock.mlock();
        if (ok)
            lock.munlock();
        return ok;
    });
    while (!started)
        std::this_thread::yield();
    // The model side is still waiting for the mutex.
    EXPECT_EQ(model.wait_for(50ms), std::future_status::timeout);
    lock.runlock(true);
    ASSERT_EQ(model.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(model.get());
}

TEST(RenderLockTest, nestedRenderHoldsUnwindToAFreeLockWithTheLastSkipValue)
{
    svg::RenderLock lock;
    lock.rlock();
    lock.rlock();
    EXPECT_EQ(lock.holders(), 2);
    lock.runlock(false);
    lock.runlock(true);
    EXPECT_EQ(lock.holders(), 0);
    EXPECT_TRUE(lock.skip());
    // Free: another thread takes the render side without waiting, and that clears the flag.
    onOtherThread([&] {
        lock.rlock();
        EXPECT_FALSE(lock.skip());
        lock.runlock(false);
        return 0;
    });
}

TEST(RenderLockTest, theRenderSideMayTakeTheModelSideOnTheSameThread)
{
    svg::RenderLock lock;
    lock.rlock();
    ASSERT_TRUE(lock.mlock());
    EXPECT_EQ(lock.holders(), 2);
    lock.munlock();
    lock.runlock(false);
    EXPECT_EQ(lock.holders(), 0);
}

// Frames with and without suspension on one thread, edits on another: every edit either gets
// the model side or is refused because the last frame was suspended; both threads finish.
TEST(RenderLockTest, framesAndEditsOnTwoThreadsFinishAndSeeTheSkipFlagConsistently)
{
    svg::RenderLock lock;
    int shared = 0; // guarded by the lock's mutex
    std::atomic<bool> stop{false};
    std::atomic<int> granted{0}, refused{0};
    auto render = std::async(std::launch::async, [&] {
        for (int i = 0; i < 2000; ++i) {
            lock.rlock();
            ++shared;
            lock.runlock(i % 3 == 0);
        }
        lock.rlock();
        lock.runlock(false);
        stop = true;
    });
    auto model = std::async(std::launch::async, [&] {
        while (!stop) {
            if (lock.mlock()) {
                EXPECT_FALSE(lock.skip());
                ++shared;
                ++granted;
                lock.munlock();
            } else {
                ++refused;
            }
        }
    });
    ASSERT_EQ(render.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(model.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(lock.holders(), 0);
    EXPECT_EQ(shared, 2000 + granted.load());
}

} // namespace

namespace {

TEST(RenderLockTest, onlyTheHoldingThreadSeesItsOwnHold)
{
    svg::RenderLock lock;
    EXPECT_FALSE(lock.heldByCaller()); // free
    lock.rlock();
    EXPECT_TRUE(lock.heldByCaller());
    EXPECT_FALSE(onOtherThread([&] { return lock.heldByCaller(); }));
    EXPECT_EQ(lock.holders(), 1); // the probe leaves no hold behind
    lock.runlock(false);
    EXPECT_FALSE(lock.heldByCaller());
    ASSERT_TRUE(lock.mlock());
    EXPECT_TRUE(lock.heldByCaller()); // the model side counts too
    lock.munlock();
}

} // namespace
