#include "utils/ProcessTimer.h"

#include <sys/resource.h>

bool ProcessTimer::read(int64_t& systemUS, int64_t& userUS)
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return false;
    systemUS = static_cast<int64_t>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
    userUS = static_cast<int64_t>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
    return true;
}

void ProcessTimer::start(bool clear)
{
    if (clear)
        m_iTotalUS = 0;
    int64_t sys = 0, user = 0;
    if (read(sys, user)) {
        m_iStartSystemUS = sys;
        m_iStartUserUS = user;
    }
}

void ProcessTimer::stop()
{
    int64_t sys = 0, user = 0;
    if (read(sys, user))
        m_iTotalUS += (user + sys) - (m_iStartUserUS + m_iStartSystemUS);
}

void ProcessTimer::restart()
{
    int64_t sys = 0, user = 0;
    if (!read(sys, user))
        return;
    m_iTotalUS = (user + sys) - (m_iStartUserUS + m_iStartSystemUS);
    m_iStartSystemUS = sys;
    m_iStartUserUS = user;
}
