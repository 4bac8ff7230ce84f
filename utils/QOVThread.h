// QOVThread: base of every long-lived worker thread (subclasses implement run) with a
// life-cycle state that doubles as the cooperative stop flag. Owned by one controlling thread;
// stop requests and priority changes may come from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

class QOVThread {
public:
    enum State {
        Starting = 0, // start accepted; run has not begun
        Running = 1,  // run executes and no stop was requested
        Stopping = 2, // a stop was requested
        Finished = 3, // run returned (or was skipped); not joined yet
        Idle = 4      // never started, failed to start, or joined
    };

    enum Priority { Lowest = 0, Low = 1, Normal = 2, High = 3, Highest = 4, RealTime = 5 };

    explicit QOVThread(const std::string& name);
    // Stops and joins a thread that is still attached; the process terminates if that fails.
    // Subclasses must stop and join in their own destructor, before their members go.
    virtual ~QOVThread();

    QOVThread(const QOVThread&) = delete;
    QOVThread& operator=(const QOVThread&) = delete;

    // Starts the operating-system thread. Throws QOVError INPUT_BAD_STATE unless Idle; rethrows
    // the failure to create the thread (the object is Idle again).
    void start();

    // Waits (at most timeoutUs microseconds; <= 0 waits without limit) for one state change
    // while Starting. True when not Starting or woken in time. Callers re-check the state.
    bool waitForStart(int64_t timeoutUs);

    void stopNoWait();       // stop request; takes m_mutex
    void stopNoWaitLocked(); // stop request; the caller holds m_mutex
    void stop();             // stop request, then join

    // Waits for the thread to end; Idle afterwards. Throws QOVError INPUT_BAD_STATE when detached.
    void join();

    // Gives the thread up: the object deletes itself when run returns (at once when run has
    // returned already). The owner must not join or delete it afterwards.
    void detach();

    // Applies the priority to a running thread, or remembers it until the thread starts.
    // False when the system refuses (e.g. RealTime without the privilege).
    bool setPriority(Priority priority);
    // The same for a caller that holds m_mutex and a thread that runs.
    bool changePriorityLocked(Priority priority);

    const std::string& name() const { return m_strName; }

    // "qov.utils.thread"
    static const std::string& loggerName();

protected:
    // The thread's work. Returns once m_eState is no longer Running; waits on m_cond (or with
    // short time-outs) so that a stop request ends it promptly. Must not let exceptions escape.
    virtual void run() = 0;

    // Renames a thread that has not started (the pool names its workers after creation).
    void setName(const std::string& name) { m_strName = name; }

    mutable std::mutex m_mutex;     // guards every member below, and subclasses' state as they choose (const readers lock it too)
    std::condition_variable m_cond; // notified on every state change made by this class
    State m_eState = Idle;

private:
    void runAndEnd();
    void stopRequestLocked();

    std::string m_strName;
    bool m_bDetached = false;
    std::thread m_thread;          // empty until start and again after join or detach
    pthread_t m_tid{};             // the running thread, kept for priority changes after detach
    int m_iAppliedPriority = -1;   // QOVThread::Priority or -1
    int m_iRequestedPriority = -1; // QOVThread::Priority or -1
};

// Sets the operating-system name of the thread (first 15 characters); failures are ignored.
void setThreadName(std::thread& thread, const std::string& name);
