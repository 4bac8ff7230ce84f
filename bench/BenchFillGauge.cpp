// fillgauge over 200 tmpfs mounts beside `df -i` over the same mounts, both run as programs in
// a private mount namespace of the benchmark's own. The ratio counter "x_df" is how many times
// faster fillgauge examines the table than df (above 1 is faster).
#include "bench/RunProgram.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kMounts = 200;

// The mounts vanish with the namespace when the benchmark ends; the folder is removed at exit.
struct Mounts {
    std::string dir;
    bool ok = false;
    Mounts()
    {
        std::string tmpl = qovbench::tempPath("bench-fillgauge-XXXXXX");
        if (!mkdtemp(tmpl.data()) || unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        dir = tmpl;
        for (int i = 0; i < kMounts; ++i) {
            std::string p = dir + "/m" + std::to_string(i);
            std::filesystem::create_directory(p);
            if (mount("benchfs", p.c_str(), "tmpfs", 0, "size=64k,nr_inodes=64") != 0)
                return;
        }
        ok = true;
    }
    ~Mounts()
    {
        for (int i = 0; i < kMounts; ++i)
            umount2((dir + "/m" + std::to_string(i)).c_str(), MNT_DETACH);
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

Mounts& mounts()
{
    static Mounts m;
    return m;
}

using qovbench::runOnce;

double g_dfSeconds = 0;

void BM_DfInodes(benchmark::State& state)
{
    if (!mounts().ok) {
        state.SkipWithError("needs root to mount tmpfs in a private namespace");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        double s = runOnce({"df", "-i"});
        state.SetIterationTime(s);
        total += s;
    }
    g_dfSeconds = total / static_cast<double>(state.iterations());
}

void BM_FillGauge(benchmark::State& state)
{
    if (!mounts().ok) {
        state.SkipWithError("needs root to mount tmpfs in a private namespace");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        double s = runOnce({QOV_FILLGAUGE_BIN});
        state.SetIterationTime(s);
        total += s;
    }
    double mine = total / static_cast<double>(state.iterations());
    if (g_dfSeconds > 0 && mine > 0)
        state.counters["x_df"] = g_dfSeconds / mine;
}

BENCHMARK(BM_DfInodes)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillGauge)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace
