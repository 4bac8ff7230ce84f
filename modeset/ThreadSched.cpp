#include "modeset/ThreadSched.h"

#include <glib.h>

#include <cerrno>

std::atomic<int> ThreadSched::rt_prio{-1};

ThreadSched::ThreadSched() : m_thread(pthread_self()) {}

int ThreadSched::getRealtimePrio()
{
    int cached = rt_prio.load();
    if (cached != -1)
        return cached;
    int min = sched_get_priority_min(SCHED_FIFO);
    int max = sched_get_priority_max(SCHED_FIFO);
    if (min == -1 || max == -1) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "%s: failed to get min / max priority for real-time policy (%s)",
              "static int ThreadSched::getRealtimePrio()", g_strerror(errno));
        return -1;
    }
    int prio = realtimePrioForRange(min, max);
    rt_prio.store(prio);
    return prio;
}

bool ThreadSched::save()
{
    int policy;
    struct sched_param param;
    int err = pthread_getschedparam(m_thread, &policy, &param);
    if (err != 0) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "%s: failed (%s)", "bool ThreadSched::save()", g_strerror(err));
        return false;
    }
    m_iPolicy = policy;
    m_param = param;
    m_bSaved = true;
    return true;
}

bool ThreadSched::setRealtime()
{
    struct sched_param param = {};
    param.sched_priority = getRealtimePrio();
    int err = pthread_setschedparam(m_thread, rt_policy, &param);
    if (err != 0) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "%s: failed (%s)", "bool ThreadSched::setRealtime()", g_strerror(err));
        return false;
    }
    return true;
}

bool ThreadSched::restore()
{
    if (!m_bSaved) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "%s: attempted to restore but not saved", "bool ThreadSched::restore()");
        return false;
    }
    int err = pthread_setschedparam(m_thread, m_iPolicy, &m_param);
    if (err != 0) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "%s: failed (%s)", "bool ThreadSched::restore()", g_strerror(err));
        return false;
    }
    return true;
}
