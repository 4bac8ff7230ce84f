/*
 * Sleeps until an absolute deadline that start computes with the resolution margin; wait is called
 * again after a signal until it returns true.
 */
#include "utils/SteadyWaitableTimer.h"

#include "utils/qovlog.h"

#include <cerrno>
#include <cstring>

static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"));

std::atomic<unsigned> SteadyWaitableTimer::ms_uResMS{0};

SteadyWaitableTimer::SteadyWaitableTimer()
{
    if (ms_uResMS == 0) {
        ms_uResMS = getResolution(ms_eClockID);
        QOVLOG_TRACE(s_log, "SteadyWaitableTimer clock resolution is %u ms", ms_uResMS.load());
    }
}

void SteadyWaitableTimer::start(unsigned ms)
{
    startWithMargin(ms_eClockID, ms, ms_uResMS);
}

bool SteadyWaitableTimer::wait()
{
    if (!isArmed())
        return true;
    // The error comes back as the result, not in errno. An absolute deadline needs no remaining
    // time, hence the null.
    const int rc = clock_nanosleep(ms_eClockID, TIMER_ABSTIME, &m_deadline, nullptr);
    if (rc == EINTR)
        return false;
    if (rc != 0)
        QOVLOG_ERROR(s_log, "SteadyWaitableTimer failed to sleep: %s", strerror(rc));
    // Other errors disarm too, so a caller's retry loop ends.
    disarm();
    return true;
}
