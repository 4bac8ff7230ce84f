#include "utils/QOVThread.h"

#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sched.h>

namespace {

using namespace std::chrono_literals;

// Runs until a stop request; records what it saw. Every wait in the tests is bounded.
class Worker : public QOVThread {
public:
    explicit Worker(const std::string& name = "worker") : QOVThread(name) {}
    ~Worker() override { stop(); }

    State state()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_eState;
    }

    // Waits until the state is one of the two given ones; false after 10 s.
    bool waitForState(State a, State b)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, 10s, [&] { return m_eState == a || m_eState == b; });
    }
    bool waitForState(State s) { return waitForState(s, s); }

    std::atomic<int> runs{0};
    std::atomic<bool> sawStop{false};
    std::string osName;
    pthread_t self{};

    // Waits (bounded) until run has begun and returns its thread.
    pthread_t selfHandle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, 10s, [this] { return runs > 0; });
        return self;
    }

protected:
    void run() override
    {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            osName = buf;
            self = pthread_self();
            ++runs;
        }
        m_cond.notify_all();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_eState != Running; });
        sawStop = m_eState == Stopping;
    }
};

// Returns at once from run; used to reach Finished without a stop request.
class Quick : public QOVThread {
public:
    explicit Quick(std::promise<void>* destroyed = nullptr) : QOVThread("quick"), m_pDestroyed(destroyed) {}
    ~Quick() override
    {
        if (m_pDestroyed)
            m_pDestroyed->set_value();
    }
    bool waitFinished()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, 10s, [this] { return m_eState == Finished; });
    }
    std::future<void> release; // when valid, run waits for it

protected:
    void run() override
    {
        if (release.valid())
            release.wait_for(10s);
    }

private:
    std::promise<void>* m_pDestroyed;
};

int policyOf(pthread_t t, int* prio)
{
    int policy = -1;
    sched_param p{};
    if (pthread_getschedparam(t, &policy, &p) != 0)
        return -1;
    *prio = p.sched_priority;
    return policy;
}

} // namespace

TEST(QOVThreadTest, walksTheLifeCycleAndRestartsAfterJoin)
{
    Worker w;
    EXPECT_EQ(w.state(), QOVThread::Idle);
    for (int round = 0; round < 2; ++round) {
        w.start();
        ASSERT_TRUE(w.waitForState(QOVThread::Running));
        w.stopNoWait();
        ASSERT_TRUE(w.waitForState(QOVThread::Finished));
        EXPECT_TRUE(w.sawStop);
        w.join();
        EXPECT_EQ(w.state(), QOVThread::Idle);
        EXPECT_EQ(w.runs, round + 1);
    }
}

TEST(QOVThreadTest, secondStartWithoutJoinThrowsBadState)
{
    Worker w("dup");
    w.start();
    ASSERT_TRUE(w.waitForState(QOVThread::Running));
    try {
        w.start();
        FAIL() << "second start accepted";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_BAD_STATE);
        EXPECT_NE(std::string(e.what()).find("Thread 'dup' is already running"), std::string::npos) << e.what();
    }
    w.stop();
    EXPECT_EQ(w.state(), QOVThread::Idle);
    EXPECT_EQ(w.runs, 1);
}

TEST(QOVThreadTest, stopOnIdleAndTwiceReturnsAndStopOnFinishedJoins)
{
    Worker idle;
    idle.stop(); // never started: returns at once
    EXPECT_EQ(idle.state(), QOVThread::Idle);

    Quick q;
    q.start();
    ASSERT_TRUE(q.waitFinished());
    q.stop(); // Finished: no stop request, only the join
    q.stop();
    q.join();
}

TEST(QOVThreadTest, stopRightAfterStartEitherSkipsOrEndsRun)
{
    // Whether the stop lands before the new thread's first step is up to the scheduler; either
    // way the thread must end, run must see the stop if it ran, and join must make it Idle.
    Worker w;
    int skipped = 0;
    for (int i = 0; i < 300; ++i) {
        const int before = w.runs;
        w.start();
        w.stopNoWait();
        ASSERT_TRUE(w.waitForState(QOVThread::Finished, QOVThread::Idle));
        if (w.runs == before)
            ++skipped;
        else
            EXPECT_TRUE(w.sawStop);
        w.join();
        ASSERT_EQ(w.state(), QOVThread::Idle);
    }
    RecordProperty("skipped", skipped);
}

TEST(QOVThreadTest, givesTheSystemTheFirstFifteenCharactersOfTheName)
{
    Worker w("abcdefghijklmnopqrst");
    w.start();
    w.selfHandle();
    w.stop();
    EXPECT_EQ(w.osName, "abcdefghijklmno");
    EXPECT_EQ(w.name(), "abcdefghijklmnopqrst");
}

TEST(QOVThreadTest, waitForStartOnNeverStartedObjectReturnsAtOnce)
{
    Worker w;
    EXPECT_TRUE(w.waitForStart(0));
    EXPECT_TRUE(w.waitForStart(1000));
}

TEST(QOVThreadTest, priorityAskedBeforeStartIsKeptAndApplied)
{
    Worker w;
    EXPECT_TRUE(w.setPriority(QOVThread::High)); // delayed until the thread runs
    w.start();
    ASSERT_TRUE(w.waitForState(QOVThread::Running));
    int prio = -1;
    // Levels 0 to 4 leave a SCHED_OTHER thread as it is.
    EXPECT_EQ(policyOf(w.selfHandle(), &prio), SCHED_OTHER);
    EXPECT_EQ(prio, 0);
    EXPECT_TRUE(w.setPriority(QOVThread::High)); // same value again: nothing to do
    EXPECT_TRUE(w.setPriority(QOVThread::Lowest));
    w.stop();
}

TEST(QOVThreadTest, realTimeSwitchesToFifoMinimumAndLevelsMapIntoFifoRange)
{
    Worker w;
    w.start();
    ASSERT_TRUE(w.waitForState(QOVThread::Running));
    int prio = -1;
    const pthread_t t = w.selfHandle();
    if (!w.setPriority(QOVThread::RealTime)) {
        // Without the privilege the thread stays as it was.
        EXPECT_EQ(policyOf(t, &prio), SCHED_OTHER);
        w.stop();
        GTEST_SKIP() << "no privilege for SCHED_FIFO here";
    }
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    EXPECT_EQ(policyOf(t, &prio), SCHED_FIFO);
    EXPECT_EQ(prio, lo);
    const struct {
        QOVThread::Priority level;
        int expected;
    } cases[] = {
        {QOVThread::Highest, hi},
        {QOVThread::Low, lo + (hi - lo) * 1 / 4},
        {QOVThread::Normal, lo + (hi - lo) * 2 / 4},
        {QOVThread::High, lo + (hi - lo) * 3 / 4},
        {QOVThread::Lowest, lo},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(w.setPriority(c.level)) << c.level;
        EXPECT_EQ(policyOf(t, &prio), SCHED_FIFO);
        EXPECT_EQ(prio, c.expected) << c.level;
    }
    w.stop();
}

TEST(QOVThreadTest, detachedThreadDeletesItselfAndRefusesJoin)
{
    std::promise<void> destroyed;
    std::promise<void> go;
    auto* q = new Quick(&destroyed);
    q->release = go.get_future();
    q->start();
    q->detach();
    try {
        q->join();
        FAIL() << "join of a detached thread accepted";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_BAD_STATE);
        EXPECT_NE(std::string(e.what()).find("Thread 'quick' is detached"), std::string::npos);
    }
    go.set_value();
    EXPECT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
}

TEST(QOVThreadTest, detachAfterRunReturnedStillDeletesTheObject)
{
    // run is over and the thread did not see a detach, so detach itself must release it.
    std::promise<void> destroyed;
    auto* q = new Quick(&destroyed);
    q->start();
    ASSERT_TRUE(q->waitFinished());
    q->detach();
    EXPECT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
}
