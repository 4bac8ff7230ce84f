// UTF-8 to UTF-16 conversion beside GLib's g_utf8_to_utf16 on the same mixed text (ASCII words,
// accented Latin, Cyrillic, CJK and emoji) at a few sizes. Our runs report "x_glib": how many
// times faster than GLib on the same input (above 1 is faster).
#include "utils/Unicode.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

namespace {

std::string makeText(size_t bytes)
{
    static const char* words[] = {"the",  "player", "schedule", "caf\xC3\xA9", "na\xC3\xAFve", "\xD0\xBC\xD0\xB8\xD1\x80",
                                  "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80", "display", "M\xC3\xBCnchen",
                                  "signage", "\xE2\x82\xAC" "12"};
    std::mt19937 rng(42);
    std::string out;
    while (out.size() < bytes) {
        out += words[rng() % (sizeof words / sizeof words[0])];
        out += ' ';
    }
    while (out.size() > bytes)  // cut back to a character boundary at or below the size
        out.pop_back();
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
        out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0)
        out.pop_back();
    return out;
}

const std::string& text(int64_t size)
{
    static std::map<int64_t, std::string> texts;
    auto it = texts.find(size);
    if (it == texts.end())
        it = texts.emplace(size, makeText(static_cast<size_t>(size))).first;
    return it->second;
}

std::map<int64_t, double> g_glibNsPerIter;  // filled by the GLib runs, which go first

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

void report(benchmark::State& state, double ns, bool isGlib)
{
    const int64_t size = state.range(0);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text(size).size()));
    double perIter = ns / static_cast<double>(state.iterations());
    if (isGlib)
        g_glibNsPerIter[size] = perIter;
    else if (g_glibNsPerIter.count(size))
        state.counters["x_glib"] = g_glibNsPerIter[size] / perIter;
}

void GlibUTF8To16(benchmark::State& state)
{
    const std::string& s = text(state.range(0));
    Timer t;
    for (auto _ : state) {
        glong written = 0;
        gunichar2* out = g_utf8_to_utf16(s.data(), static_cast<glong>(s.size()), nullptr, &written, nullptr);
        if (!out)
            state.SkipWithError("GLib refused the text");
        benchmark::DoNotOptimize(out);
        g_free(out);
    }
    report(state, t.ns(), true);
}

// The counterpart of g_utf8_to_utf16: a new zero-terminated block from malloc.
void QovUTF8To16Alloc(benchmark::State& state)
{
    const std::string& s = text(state.range(0));
    Timer t;
    for (auto _ : state) {
        int written = 0;
        unsigned short* out = utf8To16AllocN(s.data(), static_cast<int>(s.size()), &written);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    report(state, t.ns(), false);
}

// The common use: converting into a string that is reused.
void QovUTF8To16String(benchmark::State& state)
{
    const std::string& s = text(state.range(0));
    UTF16String out;
    Timer t;
    for (auto _ : state) {
        utf8To16N(s.data(), static_cast<int>(s.size()), out);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, t.ns(), false);
}

}  // namespace

BENCHMARK(GlibUTF8To16)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(QovUTF8To16Alloc)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(QovUTF8To16String)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
