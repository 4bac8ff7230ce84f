// SteadyExpirableTimer: a polled deadline on the coarse monotonic clock that reports its expiry
// once per start. One thread at a time.
#pragma once

#include "utils/SteadyTimerBase.h"

#include <atomic>

class SteadyExpirableTimer : public SteadyTimerBase {
public:
    static constexpr clockid_t ms_eClockID = CLOCK_MONOTONIC_COARSE;
    static std::atomic<unsigned> ms_uResMS; // resolution of ms_eClockID in ms; 0 until measured

    // Disarmed.
    SteadyExpirableTimer();

    // Arms the timer for ms milliseconds plus the clock's resolution; unchanged when the clock
    // cannot be read.
    void start(unsigned ms);

    // True exactly once when the deadline has passed (or the clock cannot be read), which
    // disarms the timer; false before that, after that and when never started.
    bool isExpired();
};
