// transform-attribute parsing in ns per item, and svg::vector appends beside std::vector's.
#include "device/svglib/dom/ParseTransform.h"
#include "device/svglib/dom/Vector.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Transform texts of the kinds documents carry: single translations, scale-rotate lists,
// rotations about a centre and full matrices.
struct Corpus {
    std::vector<std::string> texts;
    int64_t items = 0;
};

Corpus makeCorpus()
{
    static const char* const kinds[][2] = {
        {"translate(%d %d)", "1"},
        {"translate(%d,%d) scale(1.5)", "2"},
        {"rotate(%d, 960, 540)", "1"},
        {"matrix(0.866 0.5 -0.5 0.866 %d %d)", "1"},
        {"translate(%d %d) rotate(90) scale(2, 0.5) skewX(10)", "4"},
    };
    Corpus c;
    char buf[128];
    for (int i = 0; i < 1000; ++i) {
        const auto& k = kinds[i % std::size(kinds)];
        snprintf(buf, sizeof buf, k[0], i * 7 % 1920, i * 13 % 1080);
        c.texts.emplace_back(buf);
        c.items += k[1][0] - '0';
    }
    return c;
}

void BM_ParseTransform(benchmark::State& state)
{
    const Corpus corpus = makeCorpus();
    svg::ParseTransform parse;
    svg::ReffedMatrix m;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const std::string& t : corpus.texts) {
            bool ok = parse(t.c_str(), m);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(m);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ns_per_item"] = seconds * 1e9 / (static_cast<double>(corpus.items) * state.iterations());
}
BENCHMARK(BM_ParseTransform);

template <typename Append> double appendSeconds(int n, Append append)
{
    auto t0 = std::chrono::steady_clock::now();
    append(n);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Appends n floats into a fresh svg::vector; the counter is its time over std::vector's
// push_back of the same n floats (below 1: svg::vector is faster).
void BM_VectorAppend(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += appendSeconds(n, [](int count) {
            svg::vector<float> v;
            for (int i = 0; i < count; ++i)
                v.append(static_cast<float>(i));
            benchmark::DoNotOptimize(v.data());
        });
        theirs += appendSeconds(n, [](int count) {
            std::vector<float> v;
            for (int i = 0; i < count; ++i)
                v.push_back(static_cast<float>(i));
            benchmark::DoNotOptimize(v.data());
        });
    }
    state.counters["ratio_vs_std_vector"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_VectorAppend)->Arg(16)->Arg(1000)->Arg(100000);

} // namespace
