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

    // Until the clock reads `target` or later: read, sleep the remaining span, read again.
    void sleepUntil(int64_t target);

    static DisplayClock* system();
};
