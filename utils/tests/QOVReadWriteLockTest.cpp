#include "utils/QOVReadWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Spins (bounded) until the predicate holds.
template <class F> bool eventually(F f)
{
    for (int i = 0; i < 10000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}
} // namespace

TEST(QOVReadWriteLockTest, unboundedLockAdmitsReadersTogetherAndWriterWaitsForTheLast)
{
    QOVReadWriteLock rw(0);
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    std::vector<std::future<void>> readers;
    for (int i = 0; i < 4; ++i)
        readers.push_back(std::async(std::launch::async, [&] {
            rw.readLock();
            ++inside;
            eventually([&] { return release.load(); });
            --inside;
            rw.unlock();
        }));
    ASSERT_TRUE(eventually([&] { return inside == 4; })) << "readers did not share the lock";

    std::atomic<bool> written{false};
    auto writer = std::async(std::launch::async, [&] {
        rw.writeLock();
        written = true;
        EXPECT_EQ(inside, 0);
        rw.unlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(written);
    release = true;
    for (auto& r : readers)
        r.get();
    writer.get();
    EXPECT_TRUE(written);
}

TEST(QOVReadWriteLockTest, boundedLockHoldsBackTheReaderBeyondTheBound)
{
    QOVReadWriteLock rw(1);
    rw.readLock();
    std::atomic<bool> second{false};
    auto r = std::async(std::launch::async, [&] {
        rw.readLock();
        second = true;
        rw.unlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(second);
    rw.unlock();
    r.get();
    EXPECT_TRUE(second);
}

TEST(QOVReadWriteLockTest, unlockOfAFreeLockLeavesItFree)
{
    QOVReadWriteLock rw(0);
    rw.unlock();
    rw.writeLock(); // would block forever if the count had gone wrong
    rw.unlock();
    rw.readLock();
    rw.readLock();
    rw.unlock();
    rw.unlock();
    auto w = std::async(std::launch::async, [&] {
        rw.writeLock();
        rw.unlock();
    });
    EXPECT_EQ(w.wait_for(10s), std::future_status::ready);
}
