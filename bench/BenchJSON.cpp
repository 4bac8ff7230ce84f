// JSON::parse and JSON::stringify throughput beside json-glib on the same documents
// (a 1 MB and a 10 kB one, generated deterministically). Each of our benchmarks reports
// "x_json_glib": how many times faster than json-glib on the same input (above 1 is faster).
#include "utils/JSON.h"

#include <benchmark/benchmark.h>
#include <json-glib/json-glib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

// Records of mixed content: strings with escapes and non-ASCII text, integers, decimals,
// booleans, null, nested arrays and objects.
std::string makeDocument(size_t targetBytes)
{
    // The fixed seed makes the generator repeat the same sequence in every run, so results can be
    // compared between runs.
    std::mt19937 rng(12345);
    std::string out = "{\"generator\":\"bench\",\"items\":[";
    static const char* words[] = {"alpha", "beta", "caf\\u00e9", "tab\\there", "quote\\\"d", "\xE2\x82\xAC uro",
                                  "line\\nbreak", "path\\/x", "plain", "ascii text of some length"};
    // The size is tested before a record is added, so the document passes the target by at most
    // one record and the closing brackets.
    for (int i = 0; out.size() < targetBytes; ++i) {
        if (i)
            out += ',';
        // A record cut off by snprintf would be invalid JSON. The longest word has 25 characters
        // and a record uses four, which leaves ample room in 512 bytes.
        char buf[512];
        snprintf(buf, sizeof buf,
                 "{\"id\":%d,\"name\":\"%s %s\",\"price\":%.4f,\"ratio\":%.15g,\"active\":%s,\"note\":null,"
                 "\"tags\":[\"%s\",\"%s\",%d],\"pos\":{\"x\":%d,\"y\":%d,\"scale\":%.3e}}",
                 i, words[rng() % 10], words[rng() % 10], (rng() % 1000000) / 100.0, rng() / 4294967296.0,
                 rng() % 2 ? "true" : "false", words[rng() % 10], words[rng() % 10], static_cast<int>(rng() % 1000),
                 static_cast<int>(rng() % 4000) - 2000, static_cast<int>(rng() % 4000) - 2000, rng() / 1e6);
        out += buf;
    }
    out += "]}";
    return out;
}

const std::string& document(int64_t size)
{
    // Documents are built on first use and kept. Map nodes do not move on insertion, so a returned
    // reference stays valid when another size is added.
    static std::map<int64_t, std::string> docs;
    auto it = docs.find(size);
    if (it == docs.end())
        it = docs.emplace(size, makeDocument(static_cast<size_t>(size))).first;
    return it->second;
}

// Nanoseconds per iteration under keys such as "parse/10000"; both sides must build the same key
// for a ratio to appear.
std::map<std::string, double> g_glibNsPerIter;  // filled by the json-glib runs, which go first

// The clock starts at construction, so a Timer is declared right before the loop, after the setup.
struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const
    {
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
};

// Call this after the loop, when the iteration count is final. If json-glib took 300,000 ns per
// iteration and ours 100,000, x_json_glib is 3; without a stored json-glib time the counter is
// left out.
void report(benchmark::State& state, const std::string& key, double ns, bool isGlib, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    double perIter = ns / static_cast<double>(state.iterations());
    if (isGlib) {
        g_glibNsPerIter[key] = perIter;
    } else if (g_glibNsPerIter.count(key)) {
        state.counters["x_json_glib"] = g_glibNsPerIter[key] / perIter;
    }
}

void GlibParse(benchmark::State& state)
{
    const std::string& doc = document(state.range(0));
    Timer t;
    for (auto _ : state) {
        JsonParser* parser = json_parser_new();
        GError* err = nullptr;
        if (!json_parser_load_from_data(parser, doc.c_str(), static_cast<gssize>(doc.size()), &err))
            state.SkipWithError("json-glib refused the document");
        benchmark::DoNotOptimize(json_parser_get_root(parser));
        // The parser owns the root node, so this frees the tree as well, and parsing and freeing
        // are both timed.
        g_object_unref(parser);
    }
    report(state, "parse/" + std::to_string(state.range(0)), t.ns(), true, doc.size());
}

void QovParse(benchmark::State& state)
{
    const std::string& doc = document(state.range(0));
    Timer t;
    for (auto _ : state) {
        // v goes out of scope in each iteration, so its destruction is timed like the unref on the
        // json-glib side.
        JSON::Ptr v = JSON::parse(doc);
        if (!v)
            state.SkipWithError("JSON::parse refused the document");
        benchmark::DoNotOptimize(v.get());
    }
    report(state, "parse/" + std::to_string(state.range(0)), t.ns(), false, doc.size());
}

void GlibStringify(benchmark::State& state)
{
    const std::string& doc = document(state.range(0));
    JsonParser* parser = json_parser_new();
    json_parser_load_from_data(parser, doc.c_str(), static_cast<gssize>(doc.size()), nullptr);
    JsonGenerator* gen = json_generator_new();
    // The tree is parsed once, outside the timing; the loop measures only text generation and the
    // release of its buffer.
    json_generator_set_root(gen, json_parser_get_root(parser));
    Timer t;
    for (auto _ : state) {
        gsize len = 0;
        gchar* text = json_generator_to_data(gen, &len);
        benchmark::DoNotOptimize(text);
        g_free(text);
    }
    report(state, "stringify/" + std::to_string(state.range(0)), t.ns(), true, doc.size());
    g_object_unref(gen);
    g_object_unref(parser);
}

void QovStringify(benchmark::State& state)
{
    const std::string& doc = document(state.range(0));
    JSON::Ptr v = JSON::parse(doc);
    Timer t;
    for (auto _ : state) {
        // A fresh string in each iteration pays for its growth every time, just as json-glib
        // allocates a new buffer per call.
        std::string out;
        v->stringify(out, -1);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput is based on the size of the source document, not of the generated text, so both
    // sides share one measure.
    report(state, "stringify/" + std::to_string(state.range(0)), t.ns(), false, doc.size());
}

}  // namespace

// Benchmarks run in the order registered here: each json-glib row has to precede its counterpart
// and use the same sizes.
BENCHMARK(GlibParse)->Arg(10 * 1000)->Arg(1000 * 1000);
BENCHMARK(QovParse)->Arg(10 * 1000)->Arg(1000 * 1000);
BENCHMARK(GlibStringify)->Arg(10 * 1000)->Arg(1000 * 1000);
BENCHMARK(QovStringify)->Arg(10 * 1000)->Arg(1000 * 1000);
