// SteadyWaitableTimer: an absolute sleep on the monotonic clock until a deadline. One thread
// at a time.
#pragma once

#include "utils/SteadyTimerBase.h"

#include <atomic>

class SteadyWaitableTimer : public SteadyTimerBase {
public:
    static constexpr clockid_t ms_eClockID = CLOCK_MONOTONIC;
    static std::atomic<unsigned> ms_uResMS; // resolution of ms_eClockID in ms; 0 until measured

    // Disarmed.
    SteadyWaitableTimer();

    // Arms the timer for ms milliseconds plus the clock's resolution; unchanged when the clock
    // cannot be read.
    void start(unsigned ms);

    // Sleeps until the deadline and disarms: true. A signal ends the sleep early: false, and the
    // timer stays armed so that the next wait resumes the same deadline. Disarmed: true at once.
    bool wait();
};
