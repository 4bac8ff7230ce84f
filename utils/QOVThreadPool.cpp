#include "utils/QOVThreadPool.h"

#include "utils/ProcessTimer.h"

#include "utils/QOVError.h"
#include "utils/QOVJob.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <exception>
#include <memory>

static const qovlog::LoggerPtr s_log = qovlog::getLogger(QOVThread::loggerName());

// A worker: waits on its own condition for a job, runs it, reports it to the pool.
class QOVThreadPool::JobThread : public QOVThread {
public:
    JobThread(QOVThreadPool& pool, unsigned index) : QOVThread("JobThread"), m_pool(pool), m_uIndex(index) {}
    ~JobThread() override { stop(); }

    using QOVThread::setName;

    // Pool lock held. Hands the job to a running worker; false when it is not (going to be) running.
    bool submitJob(QOVJob* job)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_eState == Running) {
                    m_pJob = job;
                    m_cond.notify_all();
                    return true;
                }
                if (m_eState != Starting)
                    return false;
            }
            waitForStart(0);
        }
    }

protected:
    void run() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_pool.threadInit(this, m_uIndex);
        while (m_eState == Running) {
            if (m_pJob == nullptr) {
                m_cond.wait(lock);
                continue;
            }
            QOVJob* job = m_pJob;
            lock.unlock();
            try {
                job->run();
            } catch (const std::exception& e) {
                QOVLOG_ERROR(s_log, "Unexpected exception from run() method of QOVJob @%p,job was aborted: %s",
                             static_cast<void*>(job), e.what());
            }
            lock.lock();
            m_pJob = nullptr;
            lock.unlock();
            // The worker's mutex is never held while the pool lock is taken.
            m_pool.jobDone(job);
            lock.lock();
        }
        m_pool.threadFini(this, m_uIndex);
    }

private:
    QOVThreadPool& m_pool;
    QOVJob* m_pJob = nullptr; // guarded by m_mutex
    const unsigned m_uIndex;
};

QOVThreadPool::QOVThreadPool(std::string name) : m_strName(std::move(name)) {}

QOVThreadPool::~QOVThreadPool()
{
    try {
        terminate();
    } catch (...) {
    }
}

void QOVThreadPool::threadInit(QOVThread*, unsigned) {}

void QOVThreadPool::threadFini(QOVThread*, unsigned) {}

size_t QOVThreadPool::workerCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_workers.size();
}

void QOVThreadPool::init(unsigned count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_workers.empty())
        throw QOVError(QOVError::INPUT_BAD_STATE, "Thread pool already initialized");
    m_bTerminating = false;
    // The processors this process may run on (its affinity mask), not all the machine's: more
    // workers than that only wait for each other, each with its own stack and allocator arena.
    if (count == 0)
        count = availableProcessors();
    for (unsigned i = 0; i < count; ++i) {
        auto worker = std::make_unique<JobThread>(*this, i);
        if (m_strName.empty())
            worker->setName(strfmt("QOVThreadPool %p: th %zu", static_cast<void*>(this), m_workers.size()));
        else
            worker->setName(strfmt("%s: th %zu", m_strName.c_str(), m_workers.size()));
        worker->start();
        m_workers.insert(worker.get());
        m_idle.push_back(worker.release());
    }
}

bool QOVThreadPool::queue(QOVJob* job, QOVThread::Priority priority, int key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return queueLocked(job, priority, key);
}

bool QOVThreadPool::queueLocked(QOVJob* job, QOVThread::Priority priority, int key)
{
    if (m_workers.empty() || m_bTerminating)
        return false;
    if (m_running.count(job) != 0 || !m_queued.insert(job).second)
        return false;
    if (key == -1) {
        m_pending.push_back({job, priority, key});
    } else {
        // In front of the first entry with a smaller key: the list is ordered by key, so this
        // bisects it (first come first served among equal keys).
        auto at =
            std::partition_point(m_pending.begin(), m_pending.end(), [key](const Pending& p) { return p.key >= key; });
        m_pending.insert(at, {job, priority, key});
    }
    if (!m_idle.empty())
        submit();
    return true;
}

bool QOVThreadPool::submit()
{
    auto entry =
        std::find_if(m_pending.begin(), m_pending.end(), [](const Pending& p) { return p.job->precondition(); });
    if (entry == m_pending.end())
        return false;
    JobThread* worker = m_idle.front();
    worker->setPriority(entry->priority);
    if (!worker->submitJob(entry->job))
        return false;
    m_running[entry->job] = RunningJob{worker, entry->priority, entry->key};
    m_idle.pop_front();
    m_queued.erase(entry->job);
    m_pending.erase(entry);
    return true;
}

void QOVThreadPool::submitWhilePossible()
{
    while (!m_idle.empty() && !m_pending.empty() && submit()) {
    }
}

void QOVThreadPool::jobDone(QOVJob* job)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_running.find(job);
    // Every job a worker reports was recorded as running by submit.
    const RunningJob info = it->second;
    m_running.erase(it);
    m_idle.push_front(info.worker);
    if (!job->done() && !m_bTerminating)
        queueLocked(job, info.priority, info.key);
    if (!m_bTerminating)
        submitWhilePossible();
    m_cond.notify_all();
}

void QOVThreadPool::checkPreconditionsAgain()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bTerminating)
        submitWhilePossible();
}

bool QOVThreadPool::waitOnJob(QOVJob* job)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_queued.count(job) != 0) {
            if (m_bTerminating)
                return false;
            QOVLOG_TRACE(s_log, "QOVThreadPool %p waiting on queued job %p", static_cast<void*>(this),
                         static_cast<void*>(job));
            m_cond.wait(lock);
        } else if (m_running.count(job) != 0) {
            QOVLOG_TRACE(s_log, "QOVThreadPool %p waiting on running job %p", static_cast<void*>(this),
                         static_cast<void*>(job));
            m_cond.wait(lock);
        } else {
            return true;
        }
    }
}

bool QOVThreadPool::waitOnJobFor(QOVJob* job, std::chrono::nanoseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_queued.count(job) != 0 || m_running.count(job) != 0) {
        if (m_bTerminating && m_queued.count(job) != 0)
            return false;
        if (m_cond.wait_until(lock, until) == std::cv_status::timeout)
            return m_queued.count(job) == 0 && m_running.count(job) == 0;
    }
    return true;
}

void QOVThreadPool::terminate()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_bTerminating = true;
    // A waiter on a pending job must learn that it will not run, even when no job is running
    // to notify it later.
    m_cond.notify_all();
    for (;;) {
        while (!m_idle.empty()) {
            JobThread* worker = m_idle.front();
            m_idle.pop_front();
            worker->stop();
            m_workers.erase(worker);
            delete worker;
        }
        if (m_workers.empty())
            break;
        m_cond.wait(lock);
    }
}
