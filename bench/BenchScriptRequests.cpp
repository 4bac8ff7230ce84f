// Script requests of a document (on its download pool, frame by frame) beside curl fetching the
// same URLs from the same local nginx: ten 16 MiB XMLHttpRequest arraybuffer downloads one after
// the other beside `curl -o /dev/null` of the ten (x_curl = curl's time ÷ ours, with MB/s) and
// beside curl keeping the ten in /dev/shm (x_curl_memory); 200 sequential 1 KB
// requests beside curl with the 200 URLs on one connection (requests a second and a frame); 21
// getURL calls queued at once beside `curl --parallel --parallel-max 5`; a frame's step with 100
// requests in flight (µs); and the text decoding of a 16 MiB ISO-8859-1 body to UTF-8 beside
// `iconv` (x_iconv).
#include "bench/EngineOnce.h"
#include "bench/RunProgram.h"
#include "device/resac/ContentType.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/scripthost/SVGGlobal.h"
#include "device/svglib/scripthost/tests/RequestTestSupport.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBig = 16u << 20;

qovtest::Nginx& server()
{
    static std::unique_ptr<qovtest::Nginx> nginx = [] {
        qovbench::startEngineOnce(); // the engine, scripts included, as the player starts it
        // /slow/ trickles its answers, so requests to it stay in flight.
        auto n = std::make_unique<qovtest::Nginx>("location /slow/ { limit_rate 1; }\n");
        std::string big(kBig, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 131 + 7);
        std::ofstream(n->www + "/big.bin", std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
        qovtest::writeFile(n->www + "/1k.txt", std::string(1024, 'k'));
        mkdir((n->www + "/slow").c_str(), 0755);
        qovtest::writeFile(n->www + "/slow/1k.txt", std::string(1024, 'k'));
        qovtest::writeFile(n->www + "/doc.svg", scripttest::svgDocument(""));
        return n;
    }();
    return *nginx;
}

std::map<std::string, double> g_peerSeconds; // filled by the peer rows, which run first

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void ratio(benchmark::State& state, const char* key, const char* counter, double ours)
{
    if (g_peerSeconds.count(key) && ours > 0)
        state.counters[counter] = g_peerSeconds[key] / ours;
}

// The number in the document's global variable `name` (NaN for anything else), read without
// running a script: compiling a test each frame would cost the harness more than the frame.
double globalNumber(requesttest::PooledDocument& d, const char* name)
{
    JSContext* cx = d.doc()->getJSContext();
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    JSAutoRealm realm(cx, global);
    JS::RootedValue value(cx);
    if (!JS_GetProperty(cx, global, name, &value) || !value.isNumber()) {
        JS_ClearPendingException(cx);
        return std::nan("");
    }
    return value.toNumber();
}

// The document runs `script` and plays frames until its `left` is 0; its seconds and frames.
double runInDocument(const std::string& script, int& frames)
{
    requesttest::PooledDocument d("", server().url("/doc.svg"));
    if (!d.opened())
        return -1;
    // The document's first script sets the engine up for it (30 ms here), as a document's
    // own scripts do at load: not part of the requests.
    d.eval("0");
    const auto start = std::chrono::steady_clock::now();
    d.eval(script);
    frames = 0;
    while (globalNumber(d, "left") != 0) {
        d.play(10 * ++frames);
        // The player leaves the processor between frames: frames spun back to back took the
        // time the download worker needs on a loaded machine (a third of the rate).
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (frames > 100000) {
            fprintf(stderr, "not done: %s\n%s\n", d.eval("left").c_str(), d.renderLog().c_str());
            return -1;
        }
    }
    const double s = seconds(start);
    return s;
}

void peerRun(benchmark::State& state, const char* key, const std::vector<std::string>& argv)
{
    double total = 0;
    for (auto _ : state) {
        const double s = qovbench::runOnce(argv);
        if (s < 0)
            state.SkipWithError("the peer did not run");
        total += s;
    }
    g_peerSeconds[key] = total / static_cast<double>(state.iterations());
}

std::vector<std::string> curlOf(const std::string& path, int n, std::vector<std::string> options = {})
{
    std::vector<std::string> argv = {"curl", "-s"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (int i = 0; i < n; ++i) {
        argv.push_back("-o");
        argv.push_back("/dev/null");
        argv.push_back(server().url(path) + "?n=" + std::to_string(i));
    }
    return argv;
}

// --- ten 16 MiB downloads ----------------------------------------------------------------------

void BM_Curl_TenBigDownloads(benchmark::State& state)
{
    peerRun(state, "big", curlOf("/big.bin", 10));
    state.counters["MB/s"] = 10.0 * kBig / 1e6 / g_peerSeconds["big"];
}

// The same ten bodies kept in memory (files in /dev/shm, all ten until the run ends), as the
// XMLHttpRequests keep theirs: the fresh pages a body lands on cost what /dev/null never does.
void BM_Curl_TenBigDownloadsIntoMemory(benchmark::State& state)
{
    const std::string prefix = "/dev/shm/qov-bench-big-" + std::to_string(getpid()) + "-";
    std::vector<std::string> argv = {"curl", "-s"};
    for (int i = 0; i < 10; ++i) {
        argv.push_back("-o");
        argv.push_back(prefix + std::to_string(i));
        argv.push_back(server().url("/big.bin") + "?n=" + std::to_string(i));
    }
    double total = 0;
    for (auto _ : state) {
        const double s = qovbench::runOnce(argv);
        for (int i = 0; i < 10; ++i)
            unlink((prefix + std::to_string(i)).c_str());
        if (s < 0)
            state.SkipWithError("the peer did not run");
        total += s;
    }
    g_peerSeconds["bigmem"] = total / static_cast<double>(state.iterations());
    state.counters["MB/s"] = 10.0 * kBig / 1e6 / g_peerSeconds["bigmem"];
}

void BM_XHR_TenBigDownloads(benchmark::State& state)
{
    // One after the other, each answer dropped before the next: ten bodies at once would pass
    // the script memory limit.
    const std::string script = "var left = 10, bytes = 0; function next() { var x = new XMLHttpRequest();"
                               "  x.open('GET', '" +
                               server().url("/big.bin") +
                               "?n=' + left + '-' + Math.random()); x.responseType = 'arraybuffer';"
                               "  x.onloadend = function () { bytes += x.response ? x.response.byteLength : 0;"
                               "    if (--left > 0) next(); }; x.send(); } next();";
    double total = 0;
    int frames = 0;
    for (auto _ : state)
        total += runInDocument(script, frames);
    const double ours = total / static_cast<double>(state.iterations());
    state.counters["MB/s"] = 10.0 * kBig / 1e6 / ours;
    state.counters["frames"] = frames;
    ratio(state, "big", "x_curl", ours);
    ratio(state, "bigmem", "x_curl_memory", ours);
}

// --- 1 KB requests, one after the other -----------------------------------------------------------

constexpr int kSmall = 200;

void BM_Curl_SmallRequests(benchmark::State& state)
{
    peerRun(state, "small", curlOf("/1k.txt", kSmall));
    state.counters["req/s"] = kSmall / g_peerSeconds["small"];
}

void BM_XHR_SmallRequests(benchmark::State& state)
{
    const std::string script = "var left = " + std::to_string(kSmall) +
                               "; function next() { var x = new XMLHttpRequest(); x.open('GET', '" +
                               server().url("/1k.txt") +
                               "?n=' + left + '-' + Math.random()); x.onload = function () { if (--left > 0) next(); }; x.send(); } next();";
    double total = 0;
    int frames = 0;
    for (auto _ : state)
        total += runInDocument(script, frames);
    const double ours = total / static_cast<double>(state.iterations());
    state.counters["req/s"] = kSmall / ours;
    state.counters["req/frame"] = static_cast<double>(kSmall) / frames;
    ratio(state, "small", "x_curl", ours);
}

// --- 21 getURL calls queued at once --------------------------------------------------------------

void BM_Curl_QueuedGets(benchmark::State& state)
{
    peerRun(state, "queued", curlOf("/1k.txt", 21, {"--parallel", "--parallel-max", "5"}));
}

void BM_GetURL_QueuedGets(benchmark::State& state)
{
    const std::string script = "var left = 21; for (var i = 0; i < 21; i++) getURL('" + server().url("/1k.txt") +
                               "?n=' + i + '-' + Math.random(), function (r) { if (r.success) left--; });";
    double total = 0;
    int frames = 0;
    for (auto _ : state)
        total += runInDocument(script, frames);
    const double ours = total / static_cast<double>(state.iterations());
    state.counters["frames"] = frames;
    ratio(state, "queued", "x_curl", ours);
}

// --- the per-frame step with 100 requests in flight -------------------------------------------------

void BM_XHR_FrameWith100InFlight(benchmark::State& state)
{
    requesttest::PooledDocument d("", server().url("/doc.svg"));
    if (!d.opened()) {
        state.SkipWithError("no document");
        return;
    }
    d.eval("var all = []; for (var i = 0; i < 100; i++) { var x = new XMLHttpRequest(); x.open('GET', '" +
           server().url("/slow/1k.txt") + "?n=' + i + '-' + Math.random()); x.send(); all.push(x); }");
    int64_t t = 1000;
    d.play(t);
    for (auto _ : state)
        d.play(t += 10);
    state.counters["in_flight"] = std::stod(d.eval("all.filter(function (x) { return x.readyState < 4; }).length"));
    d.eval("all.forEach(function (x) { x.abort(); }); 'ok'");
}

// --- response decoding ---------------------------------------------------------------------------

const std::string& latin1Path()
{
    static const std::string path = [] {
        std::string text(kBig, '\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(0x20 + i % 0xDF); // printable ASCII and Latin-1
        const std::string p = server().www + "/latin1.txt";
        std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        return p;
    }();
    return path;
}

void BM_Iconv_Decode(benchmark::State& state)
{
    peerRun(state, "decode", {"iconv", "-f", "ISO-8859-1", "-t", "UTF-8", latin1Path(), "-o", "/dev/null"});
    state.counters["MB/s"] = kBig / 1e6 / g_peerSeconds["decode"];
}

void BM_DecodeToUTF8(benchmark::State& state)
{
    std::ifstream in(latin1Path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ContentType type("text/plain; charset=ISO-8859-1");
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string out, charset, error;
        size_t produced = 0;
        benchmark::DoNotOptimize(svg::decodeToUTF8(bytes, type, out, charset, error, produced));
        total += seconds(start);
    }
    const double ours = total / static_cast<double>(state.iterations());
    state.counters["MB/s"] = kBig / 1e6 / ours;
    ratio(state, "decode", "x_iconv", ours);
}

} // namespace

BENCHMARK(BM_Curl_TenBigDownloads)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Curl_TenBigDownloadsIntoMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
// One run: the bodies of finished requests stay charged to the script memory limit until the
// collector frees their objects, and a second run of ten would pass it.
BENCHMARK(BM_XHR_TenBigDownloads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Curl_SmallRequests)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XHR_SmallRequests)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Curl_QueuedGets)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GetURL_QueuedGets)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_XHR_FrameWith100InFlight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Iconv_Decode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeToUTF8)->Unit(benchmark::kMillisecond)->Iterations(5);
