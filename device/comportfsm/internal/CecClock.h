// The CEC thread's clock and the polled deadlines its actions and timers use. The clock gives
// monotonic milliseconds; the thread reads the steady clock, tests give it a clock they move.
#pragma once

#include <cstdint>
#include <functional>

namespace comport::internal {

using CecClock = std::function<int64_t()>;

// The steady clock in milliseconds.
int64_t steadyMS();

// A deadline that reports its expiry once per start (as SteadyExpirableTimer does), read
// against a clock the owner passes in. Disarmed when made.
class CecTimer {
public:
    void start(uint32_t ms, int64_t now) { m_tDeadline = now + ms; }
    void stop() { m_tDeadline = -1; }
    bool armed() const { return m_tDeadline >= 0; }
    int64_t deadline() const { return m_tDeadline; }
    // True exactly once when the deadline has passed, which disarms the timer.
    bool isExpired(int64_t now)
    {
        if (m_tDeadline < 0 || now < m_tDeadline)
            return false;
        m_tDeadline = -1;
        return true;
    }

private:
    int64_t m_tDeadline = -1;
};

} // namespace comport::internal
