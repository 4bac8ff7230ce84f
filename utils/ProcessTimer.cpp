#include "utils/ProcessTimer.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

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

unsigned availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    // More processors than a cpu_set_t holds, or no mask: the machine's count.
    return std::max(1u, std::thread::hardware_concurrency());
}
