// Test helpers of the display outputs and swap chains: a clock the tests move themselves, a
// capture sink that keeps or drops what it gets, and a wait with a limit.
#pragma once

#include "device/svgrender/DisplayClock.h"
#include "device/svglib/dom/RawFrame.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace svgrendertest {

// Starts at `start`; a sleep advances the time by what was asked and is recorded. A step of
// the wall clock moves `t` and `offset` together.
class FakeClock : public DisplayClock {
public:
    explicit FakeClock(int64_t start = 1700000000LL * 1000000000) : t(start) {}
    int64_t now() override { return t.load(); }
    int64_t realtimeOffset() override { return offset.load(); }
    void step(int64_t ns)
    {
        t += ns;
        offset += ns;
    }
    void sleep(int64_t ns) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            sleeps.push_back(ns);
        }
        t += ns;
    }
    std::vector<int64_t> recordedSleeps()
    {
        std::lock_guard<std::mutex> g(lock);
        return sleeps;
    }

    std::atomic<int64_t> t;
    std::atomic<int64_t> offset{0};
    std::mutex lock; // guards sleeps
    std::vector<int64_t> sleeps;
};

// Keeps every frame it is given (or none), in order.
class KeepingSink : public svg::CaptureVideoOut {
public:
    explicit KeepingSink(bool keep = true) : keep(keep) {}
    void push(std::unique_ptr<svg::RawFrame>& frame) override
    {
        std::lock_guard<std::mutex> g(lock);
        ++pushes;
        if (keep)
            frames.push_back(std::move(frame));
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }

    const bool keep;
    std::mutex lock; // guards frames and pushes
    std::vector<std::unique_ptr<svg::RawFrame>> frames;
    int pushes = 0;
};

// True once `ready` holds, polled for at most `limit`.
inline bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace svgrendertest
