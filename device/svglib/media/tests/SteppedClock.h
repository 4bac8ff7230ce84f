// Test helper of the background player's tests: a schedule clock that moves only when the test
// moves it, counting its readings so that the test knows when a cycle has run on the time it set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace svgtest {

class SteppedClock {
public:
    explicit SteppedClock(int64_t start) : m_now(start) {}
    int64_t now() const { return m_now.load(); }
    // For AsyncAudioPlayer::setClock; the clock must outlive the player's thread.
    std::function<int64_t()> fn()
    {
        return [this] {
            ++m_reads;
            return m_now.load();
        };
    }
    // Moves the clock on by `ns` and waits (at most 20 s) until a cycle has read it and finished
    // its fill: a cycle reads the clock before its fill and after it, so the third reading from
    // now ends a cycle that began on the new time.
    bool step(int64_t ns)
    {
        const int before = m_reads.load();
        m_now += ns;
        for (int i = 0; i < 2000; ++i) {
            if (m_reads.load() >= before + 3)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::atomic<int64_t> m_now;
    std::atomic<int> m_reads{0};
};

} // namespace svgtest
