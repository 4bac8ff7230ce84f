/*
 * Turns a delay into an absolute deadline and lets the owner poll it: start sets the deadline with
 * the clock's resolution added, and isExpired compares it with the clock and disarms.
 */
#include "utils/SteadyExpirableTimer.h"

#include "utils/qovlog.h"

static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"));

std::atomic<unsigned> SteadyExpirableTimer::ms_uResMS{0};

SteadyExpirableTimer::SteadyExpirableTimer()
{
    // A failed measurement leaves 0, so the next constructor tries again.
    if (ms_uResMS == 0) {
        ms_uResMS = getResolution(ms_eClockID);
        QOVLOG_TRACE(s_log, "SteadyExpirableTimer clock resolution is %u ms", ms_uResMS.load());
    }
}

void SteadyExpirableTimer::start(unsigned ms)
{
    startWithMargin(ms_eClockID, ms, ms_uResMS);
}

bool SteadyExpirableTimer::isExpired()
{
    if (!isArmed())
        return false;
    timespec now{};
    if (readClock(ms_eClockID, now)) {
        // A clock equal to the deadline already counts as expired.
        if (now.tv_sec < m_deadline.tv_sec || (now.tv_sec == m_deadline.tv_sec && now.tv_nsec < m_deadline.tv_nsec))
            return false;
    }
    disarm();
    return true;
}
