// Path data: parsing in MB/s beside librsvg loading a document that holds the same path, and the
// distance table's build time and point lookups.
#include "device/svglib/graphics/PathSpec.h"

#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// 100,000 commands of every path-data kind, relative and absolute, as drawing tools write them.
const std::string& pathData()
{
    // Built once and shared, so the parser and librsvg read exactly the same text.
    static const std::string d = [] {
        std::string s = "M 10 10";
        char buf[160];
        uint32_t seed = 7;
        // Gives whole numbers from -100 to 99; the first draw from seed 7 is 32. C++ leaves the
        // order of function arguments open, so the several draws in one snprintf call may land in
        // different places with another compiler.
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<int>((seed >> 16) % 200) - 100;
        };
        // Starts at 1 because the opening M is the first command, which makes 100,000 in total.
        // The remainder by 8 cycles through the kinds evenly.
        for (int i = 1; i < 100000; ++i) {
            switch (i % 8) {
            case 0:
                snprintf(buf, sizeof buf, " L %d.5 %d", next(), next());
                break;
            case 1:
                snprintf(buf, sizeof buf, " c %d,%d %d,%d %d.25,%d", next(), next(), next(), next(), next(), next());
                break;
            case 2:
                snprintf(buf, sizeof buf, " S %d %d %d %d", next(), next(), next(), next());
                break;
            case 3:
                snprintf(buf, sizeof buf, " q %d %d %d %d", next(), next(), next(), next());
                break;
            case 4:
                snprintf(buf, sizeof buf, " T %d %d", next(), next());
                break;
            case 5:
                snprintf(buf, sizeof buf, " a 25 15 30 0 1 %d %d", next(), next());
                break;
            case 6:
                snprintf(buf, sizeof buf, " h %d.75", next());
                break;
            default:
                // Exercises exponent notation: a draw of -35 is written as -35e-1, which is -3.5.
                snprintf(buf, sizeof buf, " V %de-1", next());
                break;
            }
            s += buf;
        }
        return s;
    }();
    return d;
}

// Mean nanoseconds per parse, stored for BM_PathLibrsvgLoad; 0 means the parser benchmark has not
// run, and the ratio is left out.
double g_oursNs = 0;

void BM_PathParse(benchmark::State& state)
{
    const std::string& d = pathData();
    svg::PathSpec p;
    double ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = p.parse(d.c_str());
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(ok);
    }
    g_oursNs = ns / static_cast<double>(state.iterations());
    // Counts the path text once per iteration, which the library turns into the bytes-per-second
    // rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
    state.counters["commands"] = static_cast<double>(p.commands().count());
}
BENCHMARK(BM_PathParse)->Unit(benchmark::kMillisecond);

// The same path in a minimal document, loaded by librsvg; x_ours is how many times faster the
// engine's parser reads the path data than librsvg loads the document.
void BM_PathLibrsvgLoad(benchmark::State& state)
{
    // Assembled before the loop, so joining the strings is not timed. The path data contains no
    // quotes or markup characters, so it needs no escaping.
    const std::string doc =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\"><path d=\"" + pathData() + "\"/></svg>";
    double ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        GError* err = nullptr;
        RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(doc.data()), doc.size(), &err);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        // The clock has already stopped, so neither error handling nor releasing the handle below
        // is counted. The error is freed only after its message has been passed on.
        if (!h) {
            state.SkipWithError(err ? err->message : "librsvg refused the document");
            if (err)
                g_error_free(err);
            return;
        }
        g_object_unref(h);
    }
    const double perIter = ns / static_cast<double>(state.iterations());
    // Only the path data is counted, not the few bytes of markup around it, so the rate compares
    // directly with the parser's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pathData().size()));
    if (g_oursNs > 0)
        state.counters["x_ours"] = perIter / g_oursNs;
}
BENCHMARK(BM_PathLibrsvgLoad)->Unit(benchmark::kMillisecond);

// A motion path of 1,000 commands (curves, arcs and lines) measured at the motion tolerance.
svg::PathSpec motionPath()
{
    std::string d = "M 0 0";
    char buf[96];
    for (int i = 0; i < 1000; ++i) {
        // Repeats a curve, an arc and a line, all relative, so the path keeps moving on: each
        // round of three ends 175 to the right and 5 down.
        snprintf(buf, sizeof buf,
                 i % 3 == 0   ? " c 30 40 60 -40 90 0"
                 : i % 3 == 1 ? " a 40 25 0 0 1 60 10"
                              : " l 25 -5");
        d += buf;
    }
    svg::PathSpec p;
    p.parse(d.c_str());
    return p;
}

void BM_ComputeLengthTable(benchmark::State& state)
{
    const svg::PathSpec p = motionPath();
    svg::PathSpec::Table table;
    double ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        float len = p.computeLength(0.01f, &table, nullptr);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(len);
    }
    // The number of entries in the table from the last pass, which shows how finely the tolerance
    // split the path.
    state.counters["entries"] = static_cast<double>(table.size());
    // 1,001 is the 1,000 generated commands plus the opening M.
    state.counters["ns_per_command"] = ns / (static_cast<double>(state.iterations()) * 1001);
}
BENCHMARK(BM_ComputeLengthTable)->Unit(benchmark::kMicrosecond);

void BM_GetPointOnPath(benchmark::State& state)
{
    const svg::PathSpec p = motionPath();
    svg::PathSpec::Table table;
    // The table is built once ahead of the loop, so only lookups are timed. It has to come from
    // the same path that total measures.
    const float total = p.computeLength(0.01f, &table, nullptr);
    float d = 0;
    for (auto _ : state) {
        float x, y, dx, dy;
        svg::PathSpec::getPointOnPath(d, table, x, y, dx, dy);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(dx);
        // Each lookup moves a little further along, so the loop walks the whole table instead of
        // hitting one entry.
        d += 7.31f;
        // One subtraction is enough to get back in range: the path is at least 58,365 long, its
        // horizontal extent, against a step of 7.31.
        if (d > total)
            d -= total;
    }
}
BENCHMARK(BM_GetPointOnPath);

} // namespace
