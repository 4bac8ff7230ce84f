// ThreadSched: saves, raises to real-time and restores the scheduling of the thread that created it;
// AutoThreadSched saves on construction and restores on destruction. Never throw: failures are logged
// through GLib (no domain) and reported by false / -1; the thread's scheduling then stays as it was.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>

class ThreadSched {
public:
    static constexpr int rt_policy = SCHED_FIFO;
    // Computed once per process; -1 until then.
    static std::atomic<int> rt_prio;

    ThreadSched();
    bool save();
    bool setRealtime();
    // Sets the saved state again; may be called more than once.
    bool restore();
    // min + (3 * (max - min) + 3) / 4 of SCHED_FIFO (75 on Linux's 1..99); -1 when unknown.
    static int getRealtimePrio();
    // The same arithmetic over a given range (tests and callers with their own limits).
    static int realtimePrioForRange(int min, int max) { return min + (3 * (max - min) + 3) / 4; }

    bool isSaved() const { return m_bSaved; }

private:
    pthread_t m_thread;
    bool m_bSaved = false;
    int m_iPolicy = -1;
    struct sched_param m_param = {};
};

class AutoThreadSched {
public:
    AutoThreadSched() { m_sched.save(); }
    ~AutoThreadSched()
    {
        if (m_sched.isSaved())
            m_sched.restore();
    }
    AutoThreadSched(const AutoThreadSched&) = delete;
    AutoThreadSched& operator=(const AutoThreadSched&) = delete;

    bool setRealtime() { return m_sched.setRealtime(); }
    ThreadSched& sched() { return m_sched; }

private:
    ThreadSched m_sched;
};
