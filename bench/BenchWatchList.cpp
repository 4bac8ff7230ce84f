// The controller's per-frame watch-list poll: hasChanged on 100 watched file sources, as the
// render loop runs it once a frame, beside 100 plain stat(2) calls of the same files. Counters:
// "us_per_frame" (microseconds per poll) and "frame_share" (the poll's share of the 16.7 ms
// period of 60 Hz). "Fresh" keeps the usual caching time (most polls answer from freshness);
// "Stat" sets it to zero, so every poll asks the file system.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/tests/PlayerDoubles.h"
#include "device/svglib/dom/EngineInit.h"
#include "utils/qovlog.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSources = 100;
constexpr double kFrameUs = 1e6 / 60.0;

class WatchWorld {
public:
    explicit WatchWorld(bool statEveryFrame)
    {
        qovlog::configureBasic(true, true);
        svg::init(false);
        QOVCONFIG::init();
        std::string templ = qovbench::tempPath("bench-watchlist-XXXXXX");
        m_dir = mkdtemp(templ.data()) ? templ : qovbench::tempPath("");
        ResourceFactoryConfig cfg;
        cfg.tempDir = m_dir + "/tmp/";
        if (statEveryFrame) {
            cfg.minDuration = 0;
            cfg.maxDurationFile = 0;
        }
        m_factory = std::make_unique<ResourceFactory>(&cfg, "");
        SVGPlayerConfig config(nullptr, m_factory.get(), true);
        config.safeMode = true; // every source is watched, none opened
        for (int i = 0; i < kSources; ++i) {
            std::string p = m_dir + "/s" + std::to_string(i) + ".svg";
            std::ofstream(p) << "<svg/>";
            paths.push_back(p);
            config.sources[i] = URI::fromFileName(p);
        }
        m_player = std::make_unique<SVGPlayer>(nullptr, nullptr, config, m_factory.get(),
                                               std::make_unique<svgrendertest::FakeRender>(m_factory.get()),
                                               nullptr);
        m_player->openSource(m_player->config(), true);
    }
    ~WatchWorld()
    {
        m_player.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    SVGPlayer& player() { return *m_player; }
    std::vector<std::string> paths;

private:
    std::string m_dir;
    std::unique_ptr<ResourceFactory> m_factory;
    std::unique_ptr<SVGPlayer> m_player;
};

// Wall time per poll in microseconds, and its share of one 60 Hz frame.
void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed)
{
    double us = std::chrono::duration<double, std::micro>(elapsed).count() /
                static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["us_per_frame"] = us;
    state.counters["frame_share"] = us / kFrameUs;
}

void BM_WatchPoll(benchmark::State& state, bool statEveryFrame)
{
    WatchWorld w(statEveryFrame);
    if (w.player().watchCount() != kSources) {
        state.SkipWithError("sources not watched");
        return;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.player().pollWatched());
    report(state, std::chrono::steady_clock::now() - t0);
}

void BM_PlainStat(benchmark::State& state)
{
    WatchWorld w(true);
    struct stat st {};
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const auto& p : w.paths)
            benchmark::DoNotOptimize(stat(p.c_str(), &st));
    report(state, std::chrono::steady_clock::now() - t0);
}

} // namespace

BENCHMARK_CAPTURE(BM_WatchPoll, Fresh, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WatchPoll, Stat, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainStat)->Unit(benchmark::kMicrosecond);
