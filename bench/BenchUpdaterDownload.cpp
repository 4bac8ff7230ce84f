// The updater's downloader beside `curl -o` on a 256 MB file from a local nginx, its checksum
// beside `sha256sum`, and ordering 100,000 dependencies beside ordering their names alone. Each
// x_* counter is the other side's time divided by ours (above 1: we are faster).
#include "device/resac/tests/LoopbackServers.h"
#include "updater/Checksum.h"
#include "updater/Dependency.h"
#include "updater/Logger.h"
#include "updater/SystemPaths.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/Downloader.h"

#include <algorithm>
#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>

namespace {

// Times pairs of jobs, an outside or simpler one first and the updater's own second, and reports
// the first time over the second. server() sets up one nginx with a 256 MiB file that the download
// and checksum pairs share; the sorting pair uses generated dependencies. The first of each pair
// leaves its nanoseconds per iteration in a global that the second reads, so the order of
// registration matters. A second one run alone still works but leaves out its ratio.
constexpr size_t kBigSize = 256u * 1024 * 1024;

qovtest::Nginx& server()
{
    static std::unique_ptr<qovtest::Nginx> nginx = [] {
        auto n = std::make_unique<qovtest::Nginx>();
        std::string chunk(1 << 20, '\0');
        // The pattern repeats every 256 bytes and is the same in every run: 7, 138, 13 and so on.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        // The stream closes as the lambda returns, so the 256 chunks of 1 MiB are all written out
        // before a caller can ask for the file.
        std::ofstream out(n->www + "/big.bin", std::ios::binary);
        for (size_t i = 0; i < kBigSize / chunk.size(); ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return n;
    }();
    return *nginx;
}

// 0 means that the baseline hasn't run in this process.
double g_curlNs = 0, g_shaNs = 0, g_namesNs = 0;

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_CurlDownload(benchmark::State& state)
{
    // Calling server() here, ahead of the clock, keeps writing the big file out of the
    // measurement.
    std::string cmd = "curl -s -o /tmp/bench-updater-curl.bin '" + server().url("/big.bin") + "'";
    double start = nowNs();
    for (auto _ : state)
        benchmark::DoNotOptimize(system(cmd.c_str()));
    g_curlNs = (nowNs() - start) / static_cast<double>(state.iterations());
    // Wall time: curl works in a child process, invisible to this process's CPU time.
    state.counters["MB/s"] = static_cast<double>(kBigSize) / 1e6 / (g_curlNs / 1e9);
    unlink(qovbench::tempPath("bench-updater-curl.bin").c_str());
}

void BM_UpdaterDownload(benchmark::State& state)
{
    updater::Logger::instance().setLevel(updater::WARNING);
    updater::UpdaterConfig config;
    config.userAgentBase = "bench";
    updater::URLFetcher::init(config);
    updater::Downloader dl;
    // Configuring the fetcher and opening the base address come before the clock, so only the
    // download calls are timed. The name passed to download() is relative to this address.
    dl.open(server().url("/"));
    double start = nowNs();
    for (auto _ : state)
        benchmark::DoNotOptimize(dl.download("big.bin", qovbench::tempPath("bench-updater-dl.bin"), false));
    double ns = (nowNs() - start) / static_cast<double>(state.iterations());
    state.counters["MB/s"] = static_cast<double>(kBigSize) / 1e6 / (ns / 1e9);
    unlink(qovbench::tempPath("bench-updater-dl.bin").c_str());
    if (g_curlNs > 0)
        state.counters["x_curl"] = g_curlNs / ns;
}

void BM_Sha256sum(benchmark::State& state)
{
    // Reads the file straight from nginx's directory, without HTTP, just as BM_ChecksumCheck does.
    // The time includes starting the shell and the process.
    std::string cmd = "sha256sum '" + server().www + "/big.bin' > /dev/null";
    double start = nowNs();
    for (auto _ : state)
        benchmark::DoNotOptimize(system(cmd.c_str()));
    g_shaNs = (nowNs() - start) / static_cast<double>(state.iterations());
}

void BM_ChecksumCheck(benchmark::State& state)
{
    updater::Logger::instance().setLevel(updater::WARNING);
    // 64 hex digits is the length of a SHA-256 digest. Only the time of check() is used here, not
    // its answer.
    updater::Checksum sum{std::string(64, '0'), "sha256"};
    std::string path = server().www + "/big.bin";
    double start = nowNs();
    for (auto _ : state)
        benchmark::DoNotOptimize(sum.check(path));
    double ns = (nowNs() - start) / static_cast<double>(state.iterations());
    if (g_shaNs > 0)
        state.counters["x_sha256sum"] = g_shaNs / ns;
}

// The fixed seed makes the input repeatable. 100,000 entries share at most 5,000 names, about 20
// to a name, so names alone leave many ties for the rest of the comparison to settle.
std::vector<updater::Dependency> dependencies()
{
    std::mt19937 rng(3);
    std::vector<updater::Dependency> v(100000);
    for (auto& d : v) {
        d.name = "lib" + std::to_string(rng() % 5000);
        d.evr = updater::EVR{static_cast<uint32_t>(rng() % 2),
                             std::to_string(rng() % 20) + "." + std::to_string(rng() % 100),
                             "r" + std::to_string(rng() % 9)};
        d.flags = 8;
    }
    return v;
}

void BM_SortNames(benchmark::State& state)
{
    auto deps = dependencies();
    std::vector<std::string> names;
    for (auto& d : deps)
        names.push_back(d.name);
    double start = nowNs();
    for (auto _ : state) {
        // Sorting works in place, so each iteration needs a fresh copy; otherwise all but the
        // first would sort sorted data. The copy is timed here and in BM_SortDependencies alike.
        auto copy = names;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    g_namesNs = (nowNs() - start) / static_cast<double>(state.iterations());
}

void BM_SortDependencies(benchmark::State& state)
{
    auto deps = dependencies();
    double start = nowNs();
    for (auto _ : state) {
        auto copy = deps;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    double ns = (nowNs() - start) / static_cast<double>(state.iterations());
    // Names at 40 ms and whole dependencies at 80 ms give 0.5.
    if (g_namesNs > 0)
        state.counters["x_names_only"] = g_namesNs / ns;
}

} // namespace

// Keep each baseline ahead of the benchmark that divides by it. Three fixed iterations bound the
// time spent on the 256 MiB jobs, while the sorts leave the count to the library.
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UpdaterDownload)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChecksumCheck)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortDependencies)->Unit(benchmark::kMillisecond);
