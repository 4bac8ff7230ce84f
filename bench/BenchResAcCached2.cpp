// A 256 MB resource read through the disk cache (ResAcCached2) beside read(2) of the same chunk
// files. The file is fetched once from a loopback nginx into a cache under /tmp, removed after.
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/ResAcCached2.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// Fills a disk cache once through a local nginx, then times reading the resource back through the
// cache and reading the cache's chunk files directly. The first call of setup() does the
// preparation: it writes the file, starts the server, downloads everything and collects the chunk
// paths. After that readCached() opens a new accessor for each pass, while readDirect() walks the
// collected paths. Both return the bytes they read, and the two plain benchmarks compare that with
// the full size, so an incomplete pass is reported as an error.
constexpr size_t kSize = 256u << 20;
constexpr size_t kBuffer = 65536;

// Owns the scratch directory and everything that runs in it. The member initialiser creates the
// directory before the constructor body starts, so each path below can be built from it.
struct Setup {
    std::string scratch = qovtest::makeTempDir("benchcache");
    std::unique_ptr<qovtest::ChildProcess> nginx;
    std::unique_ptr<ResourceFactory> factory;
    std::string url;
    std::vector<std::string> chunks;  // in order

    Setup()
    {
        int port = qovtest::freePort();
        std::string www = scratch + "/www";
        std::filesystem::create_directories(www);
        std::filesystem::create_directories(scratch + "/tmp");
        {
            std::vector<char> block(1 << 20);
            // 131 is odd, so the pattern runs through all 256 byte values before it repeats: 7,
            // 138, 13 (269 - 256) and so on.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 131 + 7);
            FILE* f = std::fopen((www + "/big.mp4").c_str(), "wb");
            for (size_t i = 0; i < kSize / block.size(); ++i)
                std::fwrite(block.data(), 1, block.size(), f);
            // Closing flushes the stdio buffer, so the file is complete on disk before the server
            // is started.
            std::fclose(f);
        }
        // Log, pid file and all temporary paths point into the scratch directory, so nginx does
        // not depend on its built-in locations, which an ordinary user often cannot write to.
        qovtest::writeFile(scratch + "/nginx.conf",
                           "worker_processes 1;\nerror_log " + scratch + "/error.log;\npid " + scratch +
                               "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n"
                               " client_body_temp_path " + scratch + "/tmp; proxy_temp_path " + scratch + "/tmp;\n"
                               " fastcgi_temp_path " + scratch + "/tmp; uwsgi_temp_path " + scratch + "/tmp;\n"
                               " scgi_temp_path " + scratch + "/tmp;\n types { video/mp4 mp4; }\n server { listen 127.0.0.1:" +
                               std::to_string(port) + "; root " + www + "; }\n}\n");
        nginx = std::make_unique<qovtest::ChildProcess>();
        // With "daemon off;" nginx stays in the foreground, so the child started here is the
        // server itself and not a launcher that exits at once.
        nginx->start({"nginx", "-p", scratch, "-c", scratch + "/nginx.conf", "-g", "daemon off;"}, scratch + "/nginx.log");
        // The download below would be refused if it came before nginx listens.
        nginx->waitForPort(port);
        url = "http://127.0.0.1:" + std::to_string(port) + "/big.mp4";
        ResourceFactory::ms_strReleaseFile = scratch + "/no-release";
        ResourceFactoryConfig cfg;
        cfg.tempDir = scratch + "/tmp/";
        cfg.root = scratch + "/cache/";
        cfg.credentialsFile = "";
        factory = std::make_unique<ResourceFactory>(&cfg, "bench");
        ResAcPtr r = open();
        r->get(ResAc::GET_DEFAULT);
        std::vector<char> buf(kBuffer);
        // The data is thrown away; reading to the end is what brings the whole resource into the
        // cache.
        while (r->read(buf.data(), buf.size(), false) > 0) {
        }
        // Only regular files with an underscore in the name count as chunks. Together they must
        // hold exactly the resource's bytes, because the direct benchmark compares their sum with
        // kSize.
        for (const auto& e : std::filesystem::recursive_directory_iterator(scratch + "/cache"))
            if (e.is_regular_file() && e.path().filename().string().find('_') != std::string::npos)
                chunks.push_back(e.path().string());
        // Directory iteration has no defined order; sorting by path gives every direct pass the
        // same sequence.
        std::sort(chunks.begin(), chunks.end());
    }
    ~Setup()
    {
        // The factory goes first, while the server and the cache directory still exist, and the
        // files go last. The error_code overload keeps remove_all from throwing out of a
        // destructor.
        factory.reset();
        nginx.reset();
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
    // Used for the first download and for the timed reads alike, so both ask for the same URL with
    // the same options. It needs the factory, so the constructor calls it only after creating
    // that.
    ResAcPtr open()
    {
        ResourceOptions o;
        o.freshness = ResourceOptions::FRESHNESS_HTTP;
        o.usage = ResourceOptions::USAGE_DATA;
        o.downloadType = 1;
        return factory->newResAc(URI::fromString(url), URI(), -1, o);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

size_t readCached()
{
    Setup& s = setup();
    std::vector<char> buf(kBuffer);
    ResAcPtr r = s.open();
    r->get(ResAc::GET_DEFAULT);
    size_t total = 0, n;
    while ((n = r->read(buf.data(), buf.size(), false)) > 0)
        total += n;
    return total;
}

size_t readDirect()
{
    Setup& s = setup();
    std::vector<char> buf(kBuffer);
    size_t total = 0;
    for (const std::string& path : s.chunks) {
        int fd = ::open(path.c_str(), O_RDONLY);
        // Signed, so that an error (-1) ends the loop just as end of file (0) does. The missing
        // bytes then show in the total.
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            total += static_cast<size_t>(n);
        ::close(fd);
    }
    return total;
}

void BM_ResAcCached2Read(benchmark::State& state)
{
    for (auto _ : state)
        if (readCached() != kSize)
            state.SkipWithError("short read through the cache");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_DirectChunkRead(benchmark::State& state)
{
    for (auto _ : state)
        if (readDirect() != kSize)
            state.SkipWithError("short direct read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Alternating passes, so that both see the same page-cache state.
void BM_ReadRatio(benchmark::State& state)
{
    double direct = 0, cached = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(readDirect());
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(readCached());
        auto t2 = std::chrono::steady_clock::now();
        direct += std::chrono::duration<double>(t1 - t0).count();
        cached += std::chrono::duration<double>(t2 - t1).count();
    }
    // MiB moved by each side over all passes: 256 for each of 8 iterations makes 2,048. If the
    // direct reads took 0.5 s in total, read2_MiBps is 4,096.
    const double mib = static_cast<double>(kSize) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["read2_MiBps"] = direct > 0 ? mib / direct : 0;
    state.counters["cached_MiBps"] = cached > 0 ? mib / cached : 0;
    // Both sides move the same amount, so the throughput ratio is the inverse ratio of the times:
    // 0.5 s direct against 1.0 s cached gives 0.5.
    state.counters["cached_over_read2"] = cached > 0 ? direct / cached : 0;
}

}  // namespace

// UseRealTime bases the rates on elapsed time, which includes waiting for the kernel and other
// threads; CPU time of this thread would leave that out.
BENCHMARK(BM_DirectChunkRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResAcCached2Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
