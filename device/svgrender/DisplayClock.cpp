#include "device/svgrender/DisplayClock.h"

#include <algorithm>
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

int64_t DisplayClock::realtimeOffset()
{
    auto read = [](clockid_t id) {
        timespec ts{};
        clock_gettime(id, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    // The system clock read between two monotonic readings close together (a thread preempted
    // between them would blur the offset by as long as it waited).
    int64_t offset = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int64_t a = read(CLOCK_MONOTONIC), r = read(CLOCK_REALTIME), b = read(CLOCK_MONOTONIC);
        offset = r - a / 2 - b / 2;
        if (b - a <= 1000000)
            break;
    }
    return offset;
}

void DisplayClock::sleepUntil(int64_t target)
{
    int64_t t = now();
    target = std::min(target, t + kLongestPresentWait);
    for (; t < target; t = now())
        sleep(target - t);
}

DisplayClock* DisplayClock::system()
{
    static DisplayClock* const s_clock = new DisplayClock;
    return s_clock;
}
