#include "utils/QOVThread.h"

#include "utils/FatalSigHandler.h"
#include "utils/QOVError.h"
#include "utils/qovlog.h"

#include <sched.h>

#include <exception>
#include <memory>
#include <sstream>

const std::string& QOVThread::loggerName()
{
    static const std::string s_name = qovlog::append(qovlog::TOP_LOGGER_NAME, "utils.thread");
    return s_name;
}

static const qovlog::LoggerPtr s_log = qovlog::getLogger(QOVThread::loggerName());

namespace {
std::string idText(std::thread::id id)
{
    std::ostringstream out;
    out << id;
    return out.str();
}
} // namespace

void setThreadName(std::thread& thread, const std::string& name)
{
    // The kernel keeps 16 bytes including the terminator.
    (void)pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

QOVThread::QOVThread(const std::string& name) : m_strName(name) {}

QOVThread::~QOVThread()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopRequestLocked();
    }
    try {
        join();
    } catch (...) {
    }
    if (m_thread.joinable())
        std::terminate();
}

void QOVThread::stopRequestLocked()
{
    if (m_eState == Finished || m_eState == Idle)
        return;
    m_eState = Stopping;
    m_cond.notify_all();
}

void QOVThread::stopNoWait()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopRequestLocked();
}

void QOVThread::stopNoWaitLocked()
{
    stopRequestLocked();
}

void QOVThread::stop()
{
    stopNoWait();
    join();
}

void QOVThread::start()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_eState != Idle)
        throw QOVError(QOVError::INPUT_BAD_STATE, strfmt("Thread '%s' is already running", m_strName.c_str()));
    m_eState = Starting;
    lock.unlock();
    m_cond.notify_all();
    lock.lock();
    // The new thread's first step takes m_mutex, so it waits until the handle is stored.
    try {
        std::thread thread(&QOVThread::runAndEnd, this);
        setThreadName(thread, m_strName);
        m_tid = thread.native_handle();
        m_thread = std::move(thread);
    } catch (const std::exception& e) {
        QOVLOG_ERROR(s_log, "Thread '%s' not started: %s", m_strName.c_str(), e.what());
        m_eState = Idle;
        lock.unlock();
        m_cond.notify_all();
        throw;
    }
    const std::thread::id id = m_thread.get_id();
    lock.unlock();
    QOVLOG_DEBUG(s_log, "Thread id '%s' aka '%s' started", idText(id).c_str(), m_strName.c_str());
}

void QOVThread::runAndEnd()
{
    // A stack overflow in run still gets its crash report. Released before a detached thread
    // deletes the object, and in any case before the thread ends.
    auto altStack = std::make_unique<FatalSigHandler::AltStack>();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_eState == Starting) {
        m_eState = Running;
        if (m_iRequestedPriority != m_iAppliedPriority)
            (void)changePriorityLocked(static_cast<Priority>(m_iRequestedPriority));
        lock.unlock();
        m_cond.notify_all();
        run();
        lock.lock();
    }
    m_eState = Finished;
    // Read under the mutex: detach decides under it whether this thread or detach deletes.
    const bool detached = m_bDetached;
    lock.unlock();
    QOVLOG_DEBUG(s_log, "Thread id '%s' aka '%s' stopped", idText(std::this_thread::get_id()).c_str(),
                 m_strName.c_str());
    if (detached) {
        altStack.reset();
        delete this;
        return;
    }
    m_cond.notify_all();
}

bool QOVThread::waitForStart(int64_t timeoutUs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_eState != Starting)
        return true;
    if (timeoutUs <= 0) {
        m_cond.wait(lock);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
    m_cond.wait_until(lock, deadline);
    return std::chrono::steady_clock::now() < deadline;
}

void QOVThread::join()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bDetached)
        throw QOVError(QOVError::INPUT_BAD_STATE, strfmt("Thread '%s' is detached", m_strName.c_str()));
    if (m_eState == Idle)
        return;
    // Taken out under the mutex so that two joiners never join the same handle.
    std::thread thread = std::move(m_thread);
    lock.unlock();
    if (thread.joinable())
        thread.join();
    lock.lock();
    m_eState = Idle;
}

void QOVThread::detach()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bDetached || !m_thread.joinable())
        return;
    m_bDetached = true;
    if (m_eState == Finished) {
        // run has returned and runAndEnd saw no detach, so nobody else deletes the object.
        std::thread thread = std::move(m_thread);
        lock.unlock();
        thread.join();
        delete this;
        return;
    }
    m_thread.detach();
}

bool QOVThread::setPriority(Priority priority)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (priority == m_iAppliedPriority && priority == m_iRequestedPriority)
        return true;
    if (m_eState == Running || m_eState == Stopping)
        return changePriorityLocked(priority);
    QOVLOG_DEBUG(s_log, "delayed setPriority() on thread '%s'", m_strName.c_str());
    m_iRequestedPriority = priority;
    return true;
}

bool QOVThread::changePriorityLocked(Priority priority)
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(m_tid, &policy, &param) != 0) {
        QOVLOG_ERROR(s_log, "failed to retrive thread's scheduling parameters");
        return false;
    }
    bool apply = true;
    int targetPolicy = policy;
    int targetPriority = param.sched_priority;
    if (priority == RealTime) {
        targetPolicy = SCHED_FIFO;
        const int lo = sched_get_priority_min(SCHED_FIFO);
        if (lo == -1 || sched_get_priority_max(SCHED_FIFO) == -1)
            return false;
        targetPriority = lo;
    } else if (policy == SCHED_OTHER) {
        // Static priorities of SCHED_OTHER are always 0; the request counts as applied.
        QOVLOG_DEBUG(s_log, "ignoring set priority for SCHED_OTHER thread (cannot set)");
        apply = false;
    } else {
        const int lo = sched_get_priority_min(policy);
        const int hi = sched_get_priority_max(policy);
        if (lo == -1 || hi == -1)
            return false;
        targetPriority = lo + (hi - lo) * static_cast<int>(priority) / 4;
    }
    if (apply && (targetPriority != param.sched_priority || targetPolicy != policy)) {
        if (targetPolicy == policy) {
            if (pthread_setschedprio(m_tid, targetPriority) != 0)
                return false;
        } else {
            sched_param target{};
            target.sched_priority = targetPriority;
            if (pthread_setschedparam(m_tid, targetPolicy, &target) != 0)
                return false;
        }
    }
    m_iAppliedPriority = priority;
    m_iRequestedPriority = priority;
    return true;
}
