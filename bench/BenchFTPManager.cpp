// The FTP store beside curl against a local pyftpdlib started here: an MLSD listing of a folder of
// 10,000 files (transfer, parse and maps) beside `curl -X MLSD`, and a 100 MB RETR into a writer
// beside `curl -o /dev/null`. The counter x_curl is curl's time divided by ours (above 1: we are
// faster); the Python server bounds both.
#include "bench/StoreBench.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/ftp/tests/FTPPeers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using storebench::factory;
using storebench::nowNs;
using storebench::report;
using storebench::shell;

// StoreMLSD checks its listing against this count, so the files made in server() and the check
// change together.
constexpr size_t kFiles = 10000;
// Keep this a multiple of the 1 MiB chunk in server(): big.bin is written as 104857600 / 1048576 =
// 100 whole chunks, and a remainder would be cut off, failing the length check in StoreRETR.
constexpr size_t kBigSize = 100u * 1024 * 1024;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-word";

// The first call starts the server and fills its root; later calls return the same one. Each
// benchmark reaches it, through curlURL() or store(), before reading the clock, so this set-up is
// not timed.
ftptest::PyFTPd& server()
{
    static std::unique_ptr<ftptest::PyFTPd> s = [] {
        auto p = std::make_unique<ftptest::PyFTPd>(kUser, kPassword);
        mkdir((p->root + "/many").c_str(), 0755);
        for (size_t i = 0; i < kFiles; ++i)
            qovtest::writeFile(p->root + "/many/file-" + std::to_string(i) + ".txt", "content");
        std::string chunk(1 << 20, '\0');
        // The cast keeps the low byte, so the chunk starts 7, 138, 13 (269 - 256) and repeats
        // every 256 bytes.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(p->root + "/big.bin", std::ios::binary);
        for (size_t i = 0; i < kBigSize / chunk.size(); ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return p;
    }();
    return *s;
}

std::shared_ptr<ResourceManager> store()
{
    auto s = factory().newResourceManager(URI::fromString(server().url("/")), URI(), -1);
    s->setCredentials(std::make_shared<UserCredentials>(Credentials::HTTP, kUser, kPassword));
    return s;
}

// Drops the data and keeps only its length, as curl does with /dev/null.
class Counting : public ResourceManager::Writer {
public:
    void start(int64_t) override { isStarted = true; }
    void write(const void*, size_t n) override { bytesWritten += static_cast<int64_t>(n); }
    void complete() override {}
};



// The name and password go into the URL unescaped, so neither may hold a character that is special
// in a URL, nor a single quote, which would end the quoting in the shell commands.
std::string curlURL(const std::string& path)
{
    return "ftp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(server().port) + path;
}

void CurlMLSD(benchmark::State& state)
{
    std::string cmd = "curl -s -X MLSD -o /dev/null '" + curlURL("/many/") + "'";
    double start = nowNs();
    for (auto _ : state)
        shell(state, cmd);
    report(state, "mlsd", nowNs() - start, true, "x_curl");
}

void StoreMLSD(benchmark::State& state)
{
    auto s = store();
    URI::Path folder("many", true);
    double start = nowNs();
    for (auto _ : state) {
        // A new map for each pass, so entries from an earlier listing cannot satisfy the count.
        ResourceManager::MapSrcProperties m;
        s->propFind(folder, {}, m, ResourceManager::Depth1, nullptr, 0, 1);
        // Depth1 returns the folder itself beside its files: 10,000 + 1 = 10,001 entries.
        if (m.size() != kFiles + 1)
            state.SkipWithError("wrong listing");
    }
    report(state, "mlsd", nowNs() - start, false, "x_curl");
}

void CurlRETR(benchmark::State& state)
{
    std::string cmd = "curl -s -o /dev/null '" + curlURL("/big.bin") + "'";
    double start = nowNs();
    for (auto _ : state)
        shell(state, cmd);
    report(state, "retr", nowNs() - start, true, "x_curl");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void StoreRETR(benchmark::State& state)
{
    auto s = store();
    URI::Path path("big.bin", false);
    double start = nowNs();
    for (auto _ : state) {
        Counting w;
        s->getResource(path, &w, nullptr, 0, 1);
        if (w.bytesWritten != static_cast<int64_t>(kBigSize))
            state.SkipWithError("short download");
    }
    report(state, "retr", nowNs() - start, false, "x_curl");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

} // namespace

// Wall time is used because curl and the server work in other processes, whose CPU time this one's
// would not show. Benchmarks run in the order registered, so each curl row comes before the store
// row with the same key.
BENCHMARK(CurlMLSD)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreMLSD)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlRETR)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreRETR)->Unit(benchmark::kMillisecond)->UseRealTime();
