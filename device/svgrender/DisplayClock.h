// DisplayClock: the system clock and the sleep that swap chains and display outputs pace
// frames with. A seam: tests hand a chain or an output a clock of their own. Any thread; the
// system clock is one process-wide object that is never destroyed.
#pragma once

#include <cstdint>

class DisplayClock {
public:
    virtual ~DisplayClock();
    // Nanoseconds since the epoch of the system clock.
    virtual int64_t now();
    // Sleeps about `ns` nanoseconds (nanosleep, resumed with the time left after a signal).
    virtual void sleep(int64_t ns);
    // The system clock minus the monotonic one, in nanoseconds: it moves only when the wall
    // clock is stepped (NTP at boot, an operator), or slewed by a few milliseconds a second.
    virtual int64_t realtimeOffset();

    // Until the clock reads `target` or later: read, sleep the remaining span, read again; but
    // never longer than kLongestPresentWait from the call on. Every target is a frame's time,
    // made at most the rendering delay (1 s at most) ahead: one farther off was made before the
    // wall clock stepped back, and waiting for it would hold the screen as long as the step.
    void sleepUntil(int64_t target);
    static constexpr int64_t kLongestPresentWait = 2000000000;

    // A change of realtimeOffset() this large between two frames is a step of the wall clock,
    // not a slew (which moves it by at most 83 ms a second, chrony's fastest).
    static constexpr int64_t kClockStepNs = 100000000;

    static DisplayClock* system();
};
