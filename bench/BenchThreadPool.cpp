// Job hand-over latency (queued -> run begins) of QOVThreadPool beside std::async on the same
// work; the ratio counter is std::async's latency over the pool's (above 1: the pool is faster).
#include "utils/QOVJob.h"
#include "utils/QOVThreadPool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;

// One job object is queued again and again; each run overwrites the stamp of the last.
class StampJob : public QOVJob {
public:
    // Atomic because a pool thread writes it and the benchmark thread reads it.
    std::atomic<int64_t> startedNs{0};
    void run() override { startedNs = Clock::now().time_since_epoch().count(); }
};

int64_t nowNs()
{
    return Clock::now().time_since_epoch().count();
}

int64_t poolHandOver(QOVThreadPool& pool, StampJob& job)
{
    const int64_t t0 = nowNs();
    pool.queue(&job, QOVThread::Normal, 0);
    // The stamp is valid only after the run, and the job must be done before it is queued again.
    // The wait does not count: queued at 1,000 and begun at 6,000 gives 5,000, however late the
    // wait returns.
    pool.waitOnJob(&job);
    return job.startedNs - t0;
}

int64_t asyncHandOver()
{
    std::atomic<int64_t> started{0};
    const int64_t t0 = nowNs();
    // launch::async rules out deferred execution on this thread. get() waits for the end, which
    // also keeps the captured local alive long enough.
    std::async(std::launch::async, [&started] { started = nowNs(); }).get();
    return started - t0;
}

void BM_PoolHandOver(benchmark::State& state)
{
    QOVThreadPool pool("bench");
    pool.init(4);
    StampJob job;
    int64_t total = 0;
    for (auto _ : state)
        total += poolHandOver(pool, job);
    // The mean up to the start of the run; the library's own time column also includes the wait
    // for its end.
    state.counters["handover_ns"] = benchmark::Counter(static_cast<double>(total) / state.iterations());
}

void BM_StdAsyncHandOver(benchmark::State& state)
{
    int64_t total = 0;
    for (auto _ : state)
        total += asyncHandOver();
    state.counters["handover_ns"] = benchmark::Counter(static_cast<double>(total) / state.iterations());
}

// Both in alternate blocks of 32 hand-overs, so that the ratio compares like with like.
void BM_HandOverRatio(benchmark::State& state)
{
    QOVThreadPool pool("bench");
    pool.init(4);
    StampJob job;
    int64_t poolTotal = 0, asyncTotal = 0;
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i)
            poolTotal += poolHandOver(pool, job);
        for (int i = 0; i < 32; ++i)
            asyncTotal += asyncHandOver();
    }
    // Ten iterations make 320 hand-overs of each kind.
    const double n = 32.0 * static_cast<double>(state.iterations());
    state.counters["pool_ns"] = poolTotal / n;
    state.counters["async_ns"] = asyncTotal / n;
    state.counters["async_over_pool"] = poolTotal > 0 ? static_cast<double>(asyncTotal) / poolTotal : 0.0;
}

} // namespace

// The work runs on other threads, so wall time is measured rather than this thread's CPU time.
BENCHMARK(BM_PoolHandOver)->UseRealTime();
BENCHMARK(BM_StdAsyncHandOver)->UseRealTime();
BENCHMARK(BM_HandOverRatio)->UseRealTime();
