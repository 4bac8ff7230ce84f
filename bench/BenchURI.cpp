// URI parse and print against libcurl's URL API (curl_url_set / curl_url_get) on one corpus.
#include "utils/URI.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A few thousand addresses of the kinds a player meets: content servers, CDNs, cameras, local
// files, with escapes, queries, fragments, ports and the odd user name, IPv6 or IDN host.
std::vector<std::string> makeCorpus()
{
    // A fixed seed gives the same corpus in every run of one build, so timings can be compared
    // between runs.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        // Linear congruential step; the unsigned arithmetic wraps at 32 bits by definition. The
        // low bits of such a generator repeat quickly, so the upper 16 are used. A draw is
        // therefore at most 65535, whatever n is.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    static const char* const words[] = {"content",  "media",   "videos", "images",        "2024",
                                        "playlist", "signage", "assets", "Store%20Front", "caf%C3%A9",
                                        "menu",     "v1",      "feeds",  "schedule"};
    static const char* const files[] = {"index.svg", "clip.mp4", "logo.png",    "feed.xml",
                                        "data.json", "cal.ics",  "stream.m3u8", "promo%20video.webm"};
    std::vector<std::string> corpus;
    char buf[128];
    for (int i = 0; i < 4000; ++i) {
        std::string url;
        uint32_t kind = next(100);
        // Out of 100: 40 https, 40 http, 8 rtsp, 6 ftp and 6 file. A kind of 85 gives rtsp.
        const char* scheme = kind < 40 ? "https" : kind < 80 ? "http" : kind < 88 ? "rtsp" : kind < 94 ? "ftp" : "file";
        url = scheme;
        url += "://";
        if (std::string(scheme) != "file") {
            // The at sign inside the password is escaped as %40, so that the only bare one ends
            // the user part.
            if (next(100) < 3)
                url += "player:s%40cret@";
            // Half the hosts are plain names, a quarter have capitals, 17 in 100 are IPv4, 6 are
            // IPv6 in brackets, which keep its colons apart from a port, and 2 carry UTF-8 as
            // percent escapes.
            uint32_t h = next(100);
            if (h < 50)
                snprintf(buf, sizeof buf, "cdn%u.media-server.net", next(20));
            else if (h < 75)
                snprintf(buf, sizeof buf, "www.Example%u.COM", next(50));
            else if (h < 92)
                snprintf(buf, sizeof buf, "10.%u.%u.%u", next(256), next(256), next(256));
            else if (h < 98)
                snprintf(buf, sizeof buf, "[2001:db8::%x]", next(65536));
            else
                snprintf(buf, sizeof buf, "b%%C3%%BCcher%u.example", next(10));
            url += buf;
            if (next(100) < 15) {
                // Ports run from 1024 to 61023, within the 16-bit limit.
                snprintf(buf, sizeof buf, ":%u", 1024 + next(60000));
                url += buf;
            }
        }
        uint32_t depth = 1 + next(5);
        for (uint32_t d = 0; d < depth; ++d) {
            url += '/';
            // About one segment in 30 is "..", which gives the parsers dot segments to deal with.
            url += next(30) == 0 ? ".." : words[next(std::size(words))];
        }
        url += '/';
        url += files[next(std::size(files))];
        if (next(100) < 45) {
            // A doubled percent sign prints one, so the token reads ab%2Fcd7: an escaped slash
            // that must not be taken for a path separator.
            snprintf(buf, sizeof buf, "?id=%u&lang=en&token=ab%%2Fcd%u", next(100000), next(1000));
            url += buf;
        }
        if (next(100) < 8)
            url += "#t=10,20";
        corpus.push_back(std::move(url));
    }
    return corpus;
}

const std::vector<std::string>& corpus()
{
    // Built on the first call and shared by the four benchmarks. They call corpus() before reading
    // the clock, so building it is not timed.
    static const std::vector<std::string> c = makeCorpus();
    return c;
}

// Nanoseconds per URL from each benchmark's latest run; 0 means it hasn't run. The library may
// call a benchmark several times with growing iteration counts, and each call overwrites the
// value.
double g_uriParsePrintNs = 0;
double g_uriParseNs = 0;
double g_curlParsePrintNs = 0;
double g_curlParseNs = 0;

// Prints the ratios of the last (measured) runs once, when the program ends.
struct Summary {
    ~Summary()
    {
        // Both sides must have run, which a benchmark filter can prevent. With URI at 200 ns and
        // libcurl at 600 ns this prints 3.00x.
        if (g_uriParsePrintNs > 0 && g_curlParsePrintNs > 0)
            printf("parse+print: URI %.0f ns, libcurl %.0f ns per URL: URI is %.2fx as fast\n", g_uriParsePrintNs,
                   g_curlParsePrintNs, g_curlParsePrintNs / g_uriParsePrintNs);
        if (g_uriParseNs > 0 && g_curlParseNs > 0)
            printf("parse: URI %.0f ns, libcurl %.0f ns per URL: URI is %.2fx as fast\n", g_uriParseNs, g_curlParseNs,
                   g_curlParseNs / g_uriParseNs);
    }
} s_summary;

double nsPerItem(std::chrono::steady_clock::duration d, int64_t items)
{
    // No items gives 0, the same value as "not run", instead of a division by zero. 8 ms over
    // 4,000 URLs gives 2000.
    return items ? std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(items) : 0;
}

void BM_URI_ParsePrint(benchmark::State& state)
{
    const auto& urls = corpus();
    int64_t items = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const std::string& s : urls) {
            // Building and freeing the result string is part of the measured time, as
            // curl_url_get's allocation and curl_free are on the other side.
            std::string out = URI::fromString(s).toString();
            benchmark::DoNotOptimize(out.data());
        }
        items += static_cast<int64_t>(urls.size());
    }
    g_uriParsePrintNs = nsPerItem(std::chrono::steady_clock::now() - t0, items);
    state.SetItemsProcessed(items);
    state.counters["ns_per_uri"] = g_uriParsePrintNs;
}

void BM_Curl_ParsePrint(benchmark::State& state)
{
    const auto& urls = corpus();
    CURLU* h = curl_url(); // one handle reused: libcurl's cheapest way
    int64_t items = 0;
    int64_t failed = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const std::string& s : urls) {
            char* out = nullptr;
            // The flag lets libcurl accept schemes that it can't transfer itself. An absolute URL
            // replaces what the handle held, while a relative one would be resolved against it, so
            // the corpus must stay absolute. The get runs only after a successful set.
            if (curl_url_set(h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                curl_url_get(h, CURLUPART_URL, &out, 0) == CURLUE_OK) {
                benchmark::DoNotOptimize(out);
                curl_free(out);
            } else {
                // Counts over all iterations, so one refused URL in ten passes shows as 10.
                // Refused URLs still count in items and so in the average.
                ++failed;
            }
        }
        items += static_cast<int64_t>(urls.size());
    }
    // Read before the cleanup, so freeing the handle is not timed.
    double ns = nsPerItem(std::chrono::steady_clock::now() - t0, items);
    curl_url_cleanup(h);
    state.SetItemsProcessed(items);
    state.counters["ns_per_uri"] = ns;
    state.counters["failed"] = static_cast<double>(failed);
    g_curlParsePrintNs = ns;
    // Left out unless the URI benchmark ran earlier in this process.
    if (g_uriParsePrintNs > 0)
        state.counters["curl_over_URI"] = ns / g_uriParsePrintNs;
}

void BM_URI_Parse(benchmark::State& state)
{
    const auto& urls = corpus();
    int64_t items = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const std::string& s : urls) {
            URI uri = URI::fromString(s);
            // Passing the address makes the compiler treat the object as used, so the parse can't
            // be dropped. Destroying the URI is timed too.
            benchmark::DoNotOptimize(&uri);
        }
        items += static_cast<int64_t>(urls.size());
    }
    g_uriParseNs = nsPerItem(std::chrono::steady_clock::now() - t0, items);
    state.SetItemsProcessed(items);
    state.counters["ns_per_uri"] = g_uriParseNs;
}

void BM_Curl_Parse(benchmark::State& state)
{
    const auto& urls = corpus();
    CURLU* h = curl_url();
    int64_t items = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const std::string& s : urls)
            benchmark::DoNotOptimize(curl_url_set(h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME));
        items += static_cast<int64_t>(urls.size());
    }
    double ns = nsPerItem(std::chrono::steady_clock::now() - t0, items);
    curl_url_cleanup(h);
    state.SetItemsProcessed(items);
    state.counters["ns_per_uri"] = ns;
    g_curlParseNs = ns;
    if (g_uriParseNs > 0)
        state.counters["curl_over_URI"] = ns / g_uriParseNs;
}

} // namespace

// The order matters: each URI benchmark must come before its curl counterpart, which divides by
// the time it stored.
BENCHMARK(BM_URI_ParsePrint);
BENCHMARK(BM_Curl_ParsePrint);
BENCHMARK(BM_URI_Parse);
BENCHMARK(BM_Curl_Parse);
