// EDID decoding with every timing list beside the edid-decode program on the same dumps (its process
// start-up, measured on an empty run, is taken out), and calcCVTMode beside libxcvt. Counters
// "x_edid_decode" and "x_libxcvt": how many times faster than the peer (above 1 is faster).
#include "modeset/EDIDDecoder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libxcvt/libxcvt.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The real dumps the tests compare with the reference program.
const std::string kDumpDir = std::string(QOV_SOURCE_DIR) + "/modeset/tests/data/edid";

std::vector<std::string> dumpPaths()
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(kDumpDir))
        out.push_back(e.path().string());
    return out;
}

std::vector<std::vector<uint8_t>> dumps()
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : dumpPaths()) {
        std::ifstream in(p, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

double secondsOf(const std::string& cmd, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        // A failed conformity check ends the program with a non-zero status: that is a result too.
        if (system(cmd.c_str()) == -1)
            return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Microseconds per dump that the program spends decoding, start-up taken out.
double programMicrosPerDump()
{
    static double us = [] {
        const int runs = 20;
        double startup = secondsOf("edid-decode --version > /dev/null 2>&1", runs);
        double total = 0;
        auto paths = dumpPaths();
        for (const auto& p : paths)
            total += secondsOf("edid-decode -n -p -c " + p + " > /dev/null 2>&1", runs) - startup;
        return startup < 0 || paths.empty() ? -1.0 : total / double(paths.size()) * 1e6;
    }();
    return us;
}

void EDIDDecodeAllTimings(benchmark::State& state)
{
    auto all = dumps();
    size_t n = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& d : all) {
            EDID::Decoder dec;
            dec.init(d.data(), d.size());
            dec.check();
            unsigned w, h;
            dec.getNativeResolution(w, h);
            benchmark::DoNotOptimize(dec.getPreferredTimings());
            benchmark::DoNotOptimize(dec.getSupportedTimings());
            ++n;
        }
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / double(n);
    state.counters["us_per_dump"] = us;
    double peer = programMicrosPerDump();
    if (peer > 0)
        state.counters["x_edid_decode"] = peer / us;
}
BENCHMARK(EDIDDecodeAllTimings);

double g_xcvtNs = 0; // filled by the libxcvt run, which goes first

void LibxcvtGenModeInfo(benchmark::State& state)
{
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        libxcvt_mode_info* m = libxcvt_gen_mode_info(1920, 1080, 60.0f, state.range(0) != 0, false);
        benchmark::DoNotOptimize(m);
        free(m);
    }
    g_xcvtNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               double(state.iterations());
}
BENCHMARK(LibxcvtGenModeInfo)->Arg(0)->Arg(1);

void CalcCVTMode(benchmark::State& state)
{
    EDID::Decoder d;
    auto rb = state.range(0) ? EDID::ReducedBlanking::RB : EDID::ReducedBlanking::None;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(d.calcCVTMode(1920, 1080, 60.0, rb));
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                double(state.iterations());
    if (g_xcvtNs > 0)
        state.counters["x_libxcvt"] = g_xcvtNs / ns;
}
BENCHMARK(CalcCVTMode)->Arg(0)->Arg(1);

} // namespace
