// QOVThreadPool: a named set of worker threads that run QOVJob objects in the order of their
// keys (larger first, -1 last), holding back jobs whose precondition is false. Any thread may
// queue and wait; jobs' precondition and done run under the pool lock.
#pragma once

#include "utils/QOVThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

class QOVJob;

class QOVThreadPool {
public:
    class JobThread;

    struct RunningJob {
        JobThread* worker;
        QOVThread::Priority priority;
        int key;
    };

    // An empty pool: queue refuses jobs until init.
    explicit QOVThreadPool(std::string name);
    // Terminates (errors swallowed). A subclass that overrides threadFini must terminate in its
    // own destructor, while its overrides still exist.
    virtual ~QOVThreadPool();

    QOVThreadPool(const QOVThreadPool&) = delete;
    QOVThreadPool& operator=(const QOVThreadPool&) = delete;

    // Creates and starts `count` workers (0: one per processor). Throws QOVError INPUT_BAD_STATE
    // when the pool has workers.
    void init(unsigned count);

    // Queues the job; the priority is applied to the worker that runs it. False when the pool
    // has no workers, is terminating, or the job is pending or running already.
    bool queue(QOVJob* job, QOVThread::Priority priority, int key);
    // The same for callers that hold the pool lock (done implementations).
    bool queueLocked(QOVJob* job, QOVThread::Priority priority, int key);

    // Some precondition may have become true: hands out jobs while it can.
    void checkPreconditionsAgain();

    // Blocks until the job is neither pending nor running. True when it finished (or was never
    // queued), false when it was still pending and the pool is terminating.
    bool waitOnJob(QOVJob* job);
    // The same for at most `bound`: true when the job finished (or was never queued) by then.
    bool waitOnJobFor(QOVJob* job, std::chrono::nanoseconds bound);

    // Stops every worker after its current job and deletes the workers; pending jobs stay
    // pending and are not run. Wakes every waitOnJob. Safe to call more than once.
    void terminate();

    size_t workerCount();

protected:
    // On the worker, with the worker's own mutex held, before its first and after its last job.
    virtual void threadInit(QOVThread* worker, unsigned index);
    virtual void threadFini(QOVThread* worker, unsigned index);

    std::mutex m_lock; // the pool lock: guards every member below (not recursive)

private:
    struct Pending {
        QOVJob* job;
        QOVThread::Priority priority;
        int key;
    };

    void jobDone(QOVJob* job);
    bool submit();
    void submitWhilePossible();

    const std::string m_strName;
    bool m_bTerminating = false;
    std::condition_variable m_cond; // notified when a job finished and on terminate
    std::map<QOVJob*, RunningJob> m_running;
    std::list<Pending> m_pending; // service order
    std::set<QOVJob*> m_queued;   // the jobs of m_pending
    std::set<JobThread*> m_workers;
    std::deque<JobThread*> m_idle; // the front gets the next job
};
