// SteadyTimerBase: the POSIX clock helpers and the absolute deadline shared by the steady
// timers. A timer object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <ctime>

class SteadyTimerBase {
public:
    // The clock's resolution in whole milliseconds, rounded up; 0 (and an error log) on failure.
    static unsigned getResolution(clockid_t clockId);
    // Reads the clock; false (and an error log) on failure.
    static bool readClock(clockid_t clockId, timespec& now);
    // `now` plus `ms` milliseconds with the nanoseconds carried into the seconds.
    static timespec addMilliseconds(const timespec& now, uint32_t ms);

    // Deadline of now + ms on that clock, without the resolution margin; unchanged when the
    // clock cannot be read.
    void start(clockid_t clockId, unsigned ms);

    bool isArmed() const { return m_deadline.tv_nsec >= 0; }
    // The absolute deadline on the timer's clock; tv_nsec is -1 when disarmed.
    const timespec& deadline() const { return m_deadline; }

protected:
    // Deadline of now + (ms + resolutionMS), the sum formed in unsigned 32-bit arithmetic.
    void startWithMargin(clockid_t clockId, unsigned ms, unsigned resolutionMS);
    void disarm() { m_deadline = {0, -1}; }

    timespec m_deadline{0, -1};
};
