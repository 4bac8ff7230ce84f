// The local folder store beside the tools a user would otherwise run on the folder: a depth-1
// PROPFIND of 10,000 files (live properties, two stat calls and a database probe per entry)
// beside `find -maxdepth 1 -printf '%s %T@ %i\n'`, and the checksum of a 100 MB file (MD5 and
// SHA-256 in one read) beside `tee >(md5sum) | sha256sum`. The counter x_tool is the tool's time
// divided by ours (above 1: we are faster).
#include "bench/StoreBench.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

using storebench::factory;
using storebench::nowNs;
using storebench::report;
using storebench::shell;

constexpr size_t kFiles = 10000;
constexpr size_t kBigSize = 100u * 1024 * 1024;

struct Tree {
    Tree() : dir(qovtest::makeTempDir("bench-filestore"))
    {
        mkdir((dir + "/many").c_str(), 0755);
        for (size_t i = 0; i < kFiles; ++i)
            qovtest::writeFile(dir + "/many/file-" + std::to_string(i) + ".txt", "content");
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(dir + "/big.bin", std::ios::binary);
        for (size_t i = 0; i < kBigSize / chunk.size(); ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    ~Tree() { qovtest::removeTree(dir); }
    std::string dir;
};

Tree& tree()
{
    static Tree t;
    return t;
}

std::shared_ptr<ResourceManager> store()
{
    return factory().newResourceManager(URI::fromFileName(tree().dir + "/"), URI(), -1);
}



void FindListing(benchmark::State& state)
{
    std::string cmd = "find '" + tree().dir + "/many' -maxdepth 1 -printf '%s %T@ %i\\n' > /dev/null";
    double start = nowNs();
    for (auto _ : state)
        shell(state, cmd);
    report(state, "propfind", nowNs() - start, true, "x_tool");
}

void StorePropfind(benchmark::State& state)
{
    auto s = store();
    URI::Path folder("many", true);
    ResourceManager::MapSrcProperties m;
    double start = nowNs();
    for (auto _ : state) {
        s->propFind(folder, {}, m, ResourceManager::Depth1, nullptr, 0, 1);
        if (m.size() != kFiles + 1)
            state.SkipWithError("wrong listing");
    }
    report(state, "propfind", nowNs() - start, false, "x_tool");
}

void TeeDigests(benchmark::State& state)
{
    std::string cmd = "bash -c \"tee >(md5sum > /dev/null) < '" + tree().dir + "/big.bin' | sha256sum > /dev/null\"";
    double start = nowNs();
    for (auto _ : state)
        shell(state, cmd);
    report(state, "checksum", nowNs() - start, true, "x_tool");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void StoreChecksum(benchmark::State& state)
{
    auto s = store();
    URI::Path path("big.bin", false);
    double start = nowNs();
    for (auto _ : state) {
        std::string qov, amz;
        s->checksumResource(path, qov, amz, false, nullptr, 0, 1);
        benchmark::DoNotOptimize(qov);
    }
    report(state, "checksum", nowNs() - start, false, "x_tool");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

} // namespace

BENCHMARK(FindListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StorePropfind)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TeeDigests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreChecksum)->Unit(benchmark::kMillisecond)->UseRealTime();
