#include "utils/QOVThreadPool.h"

#include "utils/ProcessTimer.h"
#include "utils/QOVError.h"
#include "utils/QOVJob.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Shared log of job runs, in order.
struct RunLog {
    std::mutex m;
    std::vector<int> order;
    void add(int id)
    {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(id);
    }
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> lock(m);
        return order;
    }
};

class TestJob : public QOVJob {
public:
    TestJob(RunLog* log = nullptr, int id = 0) : m_pLog(log), m_iId(id) {}

    std::atomic<bool> ready{true}; // precondition
    std::atomic<int> runs{0};
    std::atomic<int> dones{0};
    std::atomic<int> requeues{0};  // done returns false this many times
    std::shared_future<void> gate; // when valid, run waits for it (bounded)
    std::promise<void> started;    // set when run begins the first time
    bool throwInRun = false;

    bool precondition() override { return ready; }
    void run() override
    {
        if (runs++ == 0)
            started.set_value();
        if (m_pLog)
            m_pLog->add(m_iId);
        if (gate.valid())
            gate.wait_for(10s);
        if (throwInRun)
            throw std::runtime_error("job failed");
    }
    bool done() override
    {
        ++dones;
        if (requeues > 0) {
            --requeues;
            return false;
        }
        return true;
    }
    bool waitStarted() { return started.get_future().wait_for(10s) == std::future_status::ready; }

private:
    RunLog* m_pLog;
    int m_iId;
};

// A job that holds the single worker until the test opens the gate.
struct Blocker {
    std::promise<void> open;
    TestJob job;
    Blocker() { job.gate = open.get_future().share(); }
};

struct OrderCase {
    std::vector<int> keys;     // queued in this order (job id = position)
    std::vector<int> expected; // ids in run order
};

class QOVThreadPoolOrderTest : public ::testing::TestWithParam<OrderCase> {};

} // namespace

TEST_P(QOVThreadPoolOrderTest, runsLargerKeysFirstFirstComeAmongEqualsAndMinusOneLast)
{
    const OrderCase& c = GetParam();
    RunLog log;
    Blocker blocker;
    std::vector<std::unique_ptr<TestJob>> jobs;
    for (size_t i = 0; i < c.keys.size(); ++i)
        jobs.push_back(std::make_unique<TestJob>(&log, static_cast<int>(i)));
    QOVThreadPool pool("order");
    pool.init(1);
    ASSERT_TRUE(pool.queue(&blocker.job, QOVThread::Normal, 100));
    ASSERT_TRUE(blocker.job.waitStarted());
    for (size_t i = 0; i < c.keys.size(); ++i)
        ASSERT_TRUE(pool.queue(jobs[i].get(), QOVThread::Normal, c.keys[i]));
    blocker.open.set_value();
    for (auto& j : jobs)
        EXPECT_TRUE(pool.waitOnJob(j.get()));
    EXPECT_EQ(log.get(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, QOVThreadPoolOrderTest,
                         ::testing::Values(OrderCase{{3, 3, 0, 3, -1}, {0, 1, 3, 2, 4}},
                                           OrderCase{{-1, 5, -1, 0, 7}, {4, 1, 3, 0, 2}},
                                           OrderCase{{0, 1, 2, 3}, {3, 2, 1, 0}}, OrderCase{{-1, -1, -1}, {0, 1, 2}}));

TEST(QOVThreadPoolTest, heldBackJobRunsOnceItsPreconditionHoldsAndSomebodyAsks)
{
    for (const bool viaCheckAgain : {true, false}) {
        SCOPED_TRACE(viaCheckAgain ? "checkPreconditionsAgain" : "another job finishing");
        RunLog log;
        TestJob held(&log, 1), later(&log, 2), trigger(&log, 3);
        held.ready = false;
        QOVThreadPool pool("pre");
        pool.init(1);
        ASSERT_TRUE(pool.queue(&held, QOVThread::Normal, 5));
        ASSERT_TRUE(pool.queue(&later, QOVThread::Normal, 0));
        ASSERT_TRUE(pool.waitOnJob(&later));
        EXPECT_EQ(held.runs, 0);
        held.ready = true;
        if (viaCheckAgain) {
            pool.checkPreconditionsAgain();
        } else {
            ASSERT_TRUE(pool.queue(&trigger, QOVThread::Normal, -1));
        }
        EXPECT_TRUE(pool.waitOnJob(&held));
        EXPECT_EQ(held.runs, 1);
        if (!viaCheckAgain) {
            EXPECT_TRUE(pool.waitOnJob(&trigger));
        }
        EXPECT_EQ(log.get().front(), 2);
        EXPECT_EQ(log.get().at(1), 1);
    }
}

TEST(QOVThreadPoolTest, doneReturningFalseQueuesAgainAndWaitLastsUntilTrue)
{
    TestJob job;
    job.requeues = 4;
    QOVThreadPool pool("again");
    pool.init(2);
    ASSERT_TRUE(pool.queue(&job, QOVThread::High, 1));
    EXPECT_TRUE(pool.waitOnJob(&job));
    EXPECT_EQ(job.runs, 5);
    EXPECT_EQ(job.dones, 5);
}

TEST(QOVThreadPoolTest, refusesJobsThatArePendingRunningOrWithoutWorkers)
{
    TestJob running, pending, never;
    QOVThreadPool pool("refuse");
    EXPECT_FALSE(pool.queue(&never, QOVThread::Normal, 0)); // no workers yet
    EXPECT_TRUE(pool.waitOnJob(&never));                    // never queued
    pool.init(1);
    std::promise<void> open;
    running.gate = open.get_future().share();
    ASSERT_TRUE(pool.queue(&running, QOVThread::Normal, 0));
    ASSERT_TRUE(running.waitStarted());
    EXPECT_FALSE(pool.queue(&running, QOVThread::Normal, 0));
    ASSERT_TRUE(pool.queue(&pending, QOVThread::Normal, 0));
    EXPECT_FALSE(pool.queue(&pending, QOVThread::Normal, 9));
    open.set_value();
    EXPECT_TRUE(pool.waitOnJob(&pending));
    EXPECT_TRUE(pool.waitOnJob(&running)); // finished: at once
    EXPECT_EQ(running.runs, 1);
    EXPECT_EQ(pending.runs, 1);
}

namespace {
class NamingPool : public QOVThreadPool {
public:
    using QOVThreadPool::QOVThreadPool;
    ~NamingPool() override { terminate(); }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> inits;
    std::atomic<int> finis{0};

    // A worker stopped before its thread began never runs threadInit (nor threadFini).
    bool waitInits(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 10s, [&] { return inits.size() == n; });
    }

protected:
    void threadInit(QOVThread* worker, unsigned index) override
    {
        std::lock_guard<std::mutex> lock(m);
        inits.push_back(strfmt("%u=%s", index, worker->name().c_str()));
        cv.notify_all();
    }
    void threadFini(QOVThread*, unsigned) override { ++finis; }
};
} // namespace

TEST(QOVThreadPoolTest, initMakesOneWorkerPerProcessorNamedAfterThePoolAndOnlyOnce)
{
    const unsigned n = availableProcessors();
    ASSERT_GT(n, 0u);
    NamingPool pool("cache");
    pool.init(0);
    EXPECT_EQ(pool.workerCount(), n);
    try {
        pool.init(2);
        FAIL() << "second init accepted";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_BAD_STATE);
        EXPECT_NE(std::string(e.what()).find("Thread pool already initialized"), std::string::npos);
    }
    ASSERT_TRUE(pool.waitInits(n));
    pool.terminate();
    EXPECT_EQ(pool.workerCount(), 0u);
    EXPECT_EQ(pool.finis, static_cast<int>(n));
    std::vector<std::string> names = pool.inits;
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (unsigned i = 0; i < n; ++i)
        expected.push_back(strfmt("%u=cache: th %u", i, i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(QOVThreadPoolTest, initCountsOnlyTheProcessorsTheProcessMayRunOn)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &all))
        ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    size_t workers = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            return;
        QOVThreadPool pool("narrow");
        pool.init(0);
        workers = pool.workerCount();
        pool.terminate();
    }).join();
    EXPECT_EQ(workers, 1u);
}

TEST(QOVThreadPoolTest, exceptionFromRunIsLoggedAndTheJobStillFinishes)
{
    TestJob bad, next;
    bad.throwInRun = true;
    QOVThreadPool pool("");
    pool.init(1);
    ASSERT_TRUE(pool.queue(&bad, QOVThread::Normal, 0));
    ASSERT_TRUE(pool.queue(&next, QOVThread::Normal, 0));
    EXPECT_TRUE(pool.waitOnJob(&bad));
    EXPECT_TRUE(pool.waitOnJob(&next));
    EXPECT_EQ(bad.dones, 1);
    EXPECT_EQ(next.runs, 1);
}

TEST(QOVThreadPoolTest, terminateWakesWaiterOnPendingJobWithNothingRunning)
{
    TestJob held;
    held.ready = false; // stays pending, no job runs
    QOVThreadPool pool("term");
    pool.init(2);
    ASSERT_TRUE(pool.queue(&held, QOVThread::Normal, 0));
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        waiting.set_value();
        return pool.waitOnJob(&held);
    });
    waiting.get_future().wait();
    std::this_thread::sleep_for(20ms); // let the waiter block (the test holds either way)
    pool.terminate();
    const bool woke = waiter.wait_for(10s) == std::future_status::ready;
    if (!woke) {
        // Rescue the blocked waiter so that the test ends: run the job on fresh workers.
        held.ready = true;
        pool.init(1);
        pool.checkPreconditionsAgain();
    }
    ASSERT_TRUE(woke) << "waitOnJob stayed blocked through terminate";
    EXPECT_FALSE(waiter.get());
    EXPECT_EQ(held.runs, 0);
}

TEST(QOVThreadPoolTest, terminateWaitsForRunningJobsAndStartsNoPendingOne)
{
    Blocker a, b;
    TestJob pending;
    QOVThreadPool pool("busy");
    pool.init(2);
    ASSERT_TRUE(pool.queue(&a.job, QOVThread::Normal, 0));
    ASSERT_TRUE(pool.queue(&b.job, QOVThread::Normal, 0));
    ASSERT_TRUE(a.job.waitStarted());
    ASSERT_TRUE(b.job.waitStarted());
    ASSERT_TRUE(pool.queue(&pending, QOVThread::Normal, 0));
    auto waiter = std::async(std::launch::async, [&] { return pool.waitOnJob(&pending); });
    auto term = std::async(std::launch::async, [&] { pool.terminate(); });
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_EQ(term.wait_for(50ms), std::future_status::timeout); // both jobs still run
    EXPECT_FALSE(pool.queue(&pending, QOVThread::Normal, 0));
    a.open.set_value();
    b.open.set_value();
    ASSERT_EQ(term.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pool.workerCount(), 0u);
    EXPECT_EQ(pending.runs, 0);
    EXPECT_EQ(a.job.dones, 1);
    EXPECT_EQ(b.job.dones, 1);

    // The job stayed pending: new workers hand it out at the next queue.
    TestJob other;
    pool.init(1);
    ASSERT_TRUE(pool.queue(&other, QOVThread::Normal, -1));
    EXPECT_TRUE(pool.waitOnJob(&pending));
    EXPECT_TRUE(pool.waitOnJob(&other));
    EXPECT_EQ(pending.runs, 1);
}

TEST(QOVThreadPoolTest, manyProducersWithRequeuesAllFinish)
{
    constexpr int kJobs = 200;
    std::vector<std::unique_ptr<TestJob>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(std::make_unique<TestJob>());
        jobs.back()->requeues = i % 3;
        jobs.back()->ready = i % 5 != 0;
    }
    QOVThreadPool pool("stress");
    pool.init(4);
    std::vector<std::future<void>> producers;
    for (int p = 0; p < 4; ++p)
        producers.push_back(std::async(std::launch::async, [&, p] {
            for (int i = p; i < kJobs; i += 4) {
                EXPECT_TRUE(pool.queue(jobs[i].get(), static_cast<QOVThread::Priority>(i % 5), i % 7 - 1));
                if (i % 10 == 0) {
                    jobs[i]->ready = true;
                    pool.checkPreconditionsAgain();
                }
            }
        }));
    for (auto& p : producers)
        p.get();
    for (auto& j : jobs)
        j->ready = true;
    pool.checkPreconditionsAgain();
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_TRUE(pool.waitOnJob(jobs[i].get()));
        EXPECT_EQ(jobs[i]->runs, 1 + i % 3) << i;
    }
}
