#include "device/svgrender/DisplayClock.h"

#include <cerrno>
#include <ctime>

DisplayClock::~DisplayClock() = default;

int64_t DisplayClock::now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void DisplayClock::sleep(int64_t ns)
{
    if (ns <= 0)
        return;
    timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void DisplayClock::sleepUntil(int64_t target)
{
    for (int64_t t = now(); t < target; t = now())
        sleep(target - t);
}

DisplayClock* DisplayClock::system()
{
    static DisplayClock* const s_clock = new DisplayClock;
    return s_clock;
}
