// The WebDAV store beside the curl tool a user would otherwise run, against a local WebDAV nginx
// started here: a depth-1 PROPFIND of a folder of 10,000 files (request, multistatus and maps),
// the multistatus parse alone (entries/s), and a 100 MB GET into a checksum writer (MD5 and SHA-256
// in the same pass) beside `curl -o /dev/null` and `curl | tee >(md5sum) | sha256sum`. The counter
// x_curl is the curl run's time divided by ours (above 1: we are faster).
#include "device/resac/ChecksumWriter.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/webdav/WebDAVManager.h"
#include "utils/XMLUtils.h"
#include "utils/qovlog.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// Times each store operation beside a curl command for the same request, with one lazily started
// local server behind both. The curl benchmarks leave their nanoseconds per iteration in a shared
// map under a key, and the store benchmarks look that key up to publish a ratio. This makes run
// order matter: a store row that runs before its curl row gets no ratio. The multistatus parse
// stands apart, working on a body fetched once before its loop.
constexpr size_t kFiles = 10000;
constexpr size_t kBigSize = 100u * 1024 * 1024;

qovtest::DavNginx& server()
{
    // Built on the first call and then shared by the benchmarks. They ask for a URL before taking
    // their start time, so creating the files is not measured.
    static std::unique_ptr<qovtest::DavNginx> nginx = [] {
        auto n = std::make_unique<qovtest::DavNginx>();
        mkdir((n->www + "/many").c_str(), 0777);
        for (size_t i = 0; i < kFiles; ++i)
            qovtest::writeFile(n->www + "/many/file-" + std::to_string(i) + ".txt", "content");
        // 131 is odd, so the pattern runs through all 256 byte values before it repeats. The 1 MiB
        // chunk is written 100 times, and kBigSize must stay a multiple of it for the size check
        // in StoreGetChecksum to hold.
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        // Closed when the lambda ends, so the file is flushed before any caller gets the server.
        std::ofstream out(n->www + "/big.bin", std::ios::binary);
        for (size_t i = 0; i < kBigSize / chunk.size(); ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return n;
    }();
    return *nginx;
}

ResourceFactory& factory()
{
    // As on a player: no debug lines formatted per request.
    static bool logging = qovlog::configureBasic(true, true);
    (void)logging;
    // These static initializers run once, and in this order, so the XML and resource set-up is
    // done before the factory below is constructed.
    static bool names = [] {
        XMLUtils::init();
        ResourceManager::init();
        return true;
    }();
    (void)names;
    static ResourceFactory f(nullptr, "bench");
    return f;
}

std::shared_ptr<ResourceManager> store()
{
    return factory().newResourceManager(URI::fromString(server().url("/")), URI(), -1);
}

std::map<std::string, double> g_curlNsPerIter; // filled by the curl runs, which go first

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A curl run of 300 ms per iteration against 200 ms for the store gives 1.5. If the curl row was
// filtered out, the counter is omitted.
void report(benchmark::State& state, const std::string& key, double ns, bool isCurl)
{
    double perIter = ns / static_cast<double>(state.iterations());
    if (isCurl)
        g_curlNsPerIter[key] = perIter;
    else if (g_curlNsPerIter.count(key))
        state.counters["x_curl"] = g_curlNsPerIter[key] / perIter;
}

// Each call starts a shell and the program, so process start-up is part of the curl times.
void shell(benchmark::State& state, const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

std::string listing()
{
    std::string out;
    FILE* p = popen(("curl -s -X PROPFIND -H 'Depth: 1' '" + server().url("/many/") + "'").c_str(), "r");
    char buf[65536];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

void CurlPropfind(benchmark::State& state)
{
    std::string cmd = "curl -s -X PROPFIND -H 'Depth: 1' -o /dev/null '" + server().url("/many/") + "'";
    double start = nowNs();
    for (auto _ : state)
        shell(state, cmd);
    report(state, "propfind", nowNs() - start, true);
}

void StorePropfind(benchmark::State& state)
{
    auto s = store();
    URI::Path folder("many", true);
    ResourceManager::MapSrcProperties m;
    double start = nowNs();
    for (auto _ : state) {
        s->propFind(folder, {}, m, ResourceManager::Depth1, nullptr, 0, 1);
        // The depth-1 answer lists the folder itself too, hence 10,001 entries for 10,000 files.
        if (m.size() != kFiles + 1)
            state.SkipWithError("wrong listing");
    }
    report(state, "propfind", nowNs() - start, false);
}

void ParseMultistatus(benchmark::State& state)
{
    // Called only for its one-time initialization, since no store is created here.
    factory();
    std::string body = listing();
    URI base = URI::fromString(server().url("/"));
    URI requested = URI::fromString(server().url("/many/"));
    for (auto _ : state) {
        // A new map per pass, so entries are inserted afresh each time.
        ResourceManager::MapSrcProperties m;
        WebDAVManager::parseMultiStatus(body, m, base, requested);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFiles + 1)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void CurlGet(benchmark::State& state)
{
    std::string cmd = "curl -s -o /dev/null '" + server().url("/big.bin") + "'";
    double start = nowNs();
    for (auto _ : state)
        shell(state, cmd);
    report(state, "get", nowNs() - start, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void CurlTeeDigests(benchmark::State& state)
{
    // Process substitution needs bash, while std::system runs plain sh.
    std::string cmd = "bash -c \"curl -s '" + server().url("/big.bin") +
                      "' | tee >(md5sum > /dev/null) | sha256sum > /dev/null\"";
    double start = nowNs();
    for (auto _ : state)
        shell(state, cmd);
    report(state, "get-digests", nowNs() - start, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void StoreGetChecksum(benchmark::State& state)
{
    auto s = store();
    URI::Path path("big.bin", false);
    double start = nowNs();
    for (auto _ : state) {
        // A new writer per download starts the digests and byte count afresh.
        ChecksumWriter w(nullptr, path);
        s->getResource(path, &w, nullptr, 0, 1);
        benchmark::DoNotOptimize(w.digest.getQOVETag());
        benchmark::DoNotOptimize(w.digest.getAMZETag());
        if (w.bytesWritten != static_cast<int64_t>(kBigSize))
            state.SkipWithError("short download");
    }
    double ns = nowNs() - start;
    // This curl run computes no digests, whereas the time measured here includes both.
    report(state, "get", ns, false);
    // Beside the pipe that computes the same two digests.
    double perIter = ns / static_cast<double>(state.iterations());
    if (g_curlNsPerIter.count("get-digests"))
        state.counters["x_curl_tee"] = g_curlNsPerIter["get-digests"] / perIter;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

} // namespace

// Benchmarks run in registration order, so curl rows stay first. Real time is used because curl's
// work happens in child processes, which this process's CPU time would miss.
BENCHMARK(CurlPropfind)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StorePropfind)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParseMultistatus)->Unit(benchmark::kMillisecond);
BENCHMARK(CurlGet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlTeeDigests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreGetChecksum)->Unit(benchmark::kMillisecond)->UseRealTime();
