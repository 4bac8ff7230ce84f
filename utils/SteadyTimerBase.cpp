/*
 * Does the clock arithmetic behind the steady timers: reads a POSIX clock, adds a delay and keeps
 * the sum as an absolute deadline. startWithMargin goes through start, which stores a deadline
 * only after a successful read.
 */
#include "utils/SteadyTimerBase.h"

#include "utils/qovlog.h"

#include <cerrno>
#include <cstring>

static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"));

unsigned SteadyTimerBase::getResolution(clockid_t clockId)
{
    timespec res{};
    if (clock_getres(clockId, &res) != 0) {
        // Saved first, because logging may change errno.
        const int err = errno;
        QOVLOG_ERROR(s_log, "failed to get POSIX clock %u resolution: %s", static_cast<unsigned>(clockId),
                     strerror(err));
        return 0;
    }
    // Rounds up: 1 ns gives (1 + 999999) / 1000000 = 1 ms, and 4000000 ns gives exactly 4.
    return static_cast<unsigned>(res.tv_sec * 1000 + (res.tv_nsec + 999999) / 1000000);
}

bool SteadyTimerBase::readClock(clockid_t clockId, timespec& now)
{
    if (clock_gettime(clockId, &now) != 0) {
        const int err = errno;
        QOVLOG_ERROR(s_log, "failed to read POSIX clock %u: %s", static_cast<unsigned>(clockId), strerror(err));
        return false;
    }
    return true;
}

timespec SteadyTimerBase::addMilliseconds(const timespec& now, uint32_t ms)
{
    timespec t = now;
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough, as both terms are below a second: 10.9 s plus 1200 ms gives 11 s and
    // 1100000000 ns, hence 12.1 s.
    if (t.tv_nsec > 999999999L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

void SteadyTimerBase::start(clockid_t clockId, unsigned ms)
{
    timespec now{};
    if (readClock(clockId, now))
        m_deadline = addMilliseconds(now, ms);
}

void SteadyTimerBase::startWithMargin(clockid_t clockId, unsigned ms, unsigned resolutionMS)
{
    // The margin keeps a coarse clock from firing before the full delay has passed.
    start(clockId, static_cast<uint32_t>(ms + resolutionMS));
}
