// Network accessor beside libcurl's easy interface (what `curl -o /dev/null` runs), both against a
// local nginx started here: a 100 MB download and a 304 revalidation round trip. The counter
// x_curl is libcurl's time divided by ours (above 1: we are faster).
#include "device/resac/ResAcNet.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"
#include "utils/qovlog.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>

namespace {

// Runs each task twice, first with libcurl and then with the network accessor, against one server
// that is started on first use. Every benchmark times its own loop and passes the total to
// report(), which stores libcurl's time per iteration under a key and lets the accessor's run with
// the same key divide by it. The order of registration at the end therefore matters. Connections
// and accessors are set up before the clock starts, and the revalidation pair also fetches the
// document once beforehand.
constexpr size_t kBigSize = 100u * 1024 * 1024;

qovtest::Nginx& server()
{
    // The lambda writes both documents before the static is ready, so no caller can get a URL to a
    // file that is still being written. The local ofstream is flushed and closed when the lambda
    // returns.
    static std::unique_ptr<qovtest::Nginx> nginx = [] {
        auto n = std::make_unique<qovtest::Nginx>();
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(n->www + "/big.bin", std::ios::binary);
        for (size_t i = 0; i < kBigSize / chunk.size(); ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        qovtest::writeFile(n->www + "/small.txt", "small document\n");
        return n;
    }();
    return *nginx;
}

ResourceFactory& factory()
{
    // As on a player: no debug lines formatted per request.
    static bool logging = qovlog::configureBasic(true, true);
    (void)logging;
    // Constructed after the logging static above, so the factory already runs with that logging
    // setup.
    static ResourceFactory f(nullptr, "bench");
    return f;
}

std::map<std::string, double> g_curlNsPerIter; // filled by the libcurl runs, which go first

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Dividing by the iterations makes runs of different length comparable: 40 ms per libcurl download
// against 32 ms here gives x_curl = 1.25. The library may call a benchmark several times while it
// looks for an iteration count; each libcurl call overwrites the entry, so the last one stands. If
// a filter leaves libcurl out, the key is absent and no counter is set.
void report(benchmark::State& state, const std::string& key, double ns, bool isCurl)
{
    double perIter = ns / static_cast<double>(state.iterations());
    if (isCurl)
        g_curlNsPerIter[key] = perIter;
    else if (g_curlNsPerIter.count(key))
        state.counters["x_curl"] = g_curlNsPerIter[key] / perIter;
}

// Must return the full byte count: libcurl takes any smaller value as a write error and aborts the
// transfer.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void CurlDownload(benchmark::State& state)
{
    std::string url = server().url("/big.bin");
    // One handle serves all iterations, so libcurl can keep the connection open between downloads.
    CURL* c = curl_easy_init();
    double start = nowNs();
    for (auto _ : state) {
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
        if (curl_easy_perform(c) != CURLE_OK)
            state.SkipWithError("curl failed");
    }
    report(state, "download", nowNs() - start, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
    curl_easy_cleanup(c);
}

void ResAcNetDownload(benchmark::State& state)
{
    auto r =
        std::make_shared<ResAcNet>(&factory(), URI::fromString(server().url("/big.bin")), URI(), -1, ResAcConfig());
    std::unique_ptr<char[]> buf(new char[1 << 16]);
    double start = nowNs();
    for (auto _ : state) {
        r->get(ResAc::GET_DEFAULT);
        size_t total = 0, n;
        while ((n = r->read(buf.get(), (1 << 16) - 1, true)) > 0)
            total += n;
        // A truncated transfer would look fast, so the length is checked in every iteration.
        if (total != kBigSize)
            state.SkipWithError("short download");
        r->close();
    }
    report(state, "download", nowNs() - start, false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void CurlRevalidate(benchmark::State& state)
{
    std::string url = server().url("/small.txt");
    CURL* c = curl_easy_init();
    std::string etag;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
    // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt is variadic
    // and would not convert a closure by itself.
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
            // libcurl passes one header line per call without a terminating null, so the length
            // has to be given.
            std::string line(d, s * n);
            // The value starts at index 6, after the name, colon and space, and the line end is
            // cut off. For ETag: "abc" the last character kept is at index 10, so 10 - 5 = 5
            // characters are taken, quotes included, as If-None-Match needs them.
            if (line.compare(0, 5, "ETag:") == 0 || line.compare(0, 5, "etag:") == 0)
                *static_cast<std::string*>(u) = line.substr(6, line.find_last_not_of("\r\n") - 5);
            return s * n;
        });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &etag);
    // Untimed request that fills etag; the conditional header below is built from it.
    curl_easy_perform(c);
    curl_slist* headers = curl_slist_append(nullptr, ("If-None-Match: " + etag).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    double start = nowNs();
    for (auto _ : state) {
        curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // Any other status means that a body was sent or the request failed, and the time would
        // not be that of a revalidation.
        if (status != 304)
            state.SkipWithError("no 304");
    }
    report(state, "revalidate", nowNs() - start, true);
    // libcurl does not copy the header list, so it must stay alive until the last transfer is
    // done.
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
}

void ResAcNetRevalidate(benchmark::State& state)
{
    auto r =
        std::make_shared<ResAcNet>(&factory(), URI::fromString(server().url("/small.txt")), URI(), -1, ResAcConfig());
    char buf[256];
    // Fetches the 15-byte document to its end before timing, so the accessor has something to
    // revalidate.
    r->get(ResAc::GET_DEFAULT);
    while (r->read(buf, sizeof buf - 1, false) > 0) {
    }
    r->close();
    double start = nowNs();
    for (auto _ : state) {
        // A true result counts as an error here: it means that there is new content to read, where
        // the unchanged file should give none.
        if (r->get(ResAc::GET_REVALIDATE))
            state.SkipWithError("content refetched instead of 304");
    }
    report(state, "revalidate", nowNs() - start, false);
}

// Benchmarks run in the order they are registered, so each libcurl entry must stay ahead of its
// counterpart. The downloads get at least two seconds each because a single iteration moves 100
// MiB and a short run would average only a few.
BENCHMARK(CurlDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ResAcNetDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CurlRevalidate)->Unit(benchmark::kMicrosecond);
BENCHMARK(ResAcNetRevalidate)->Unit(benchmark::kMicrosecond);

} // namespace
