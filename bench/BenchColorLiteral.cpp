// CSS colour literals: 1 M Lab (D50) colours to sRGB through ColorLiteralParser beside a Little
// CMS transform (Lab D50 -> sRGB, float) on the same input, and parsing cost per literal for
// each colour syntax.
#include "device/svglib/style/ColorLiteralParser.h"
#include "device/svglib/style/ColorSpec.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr int kColours = 1000000;

// The fixed seed gives the same colours on every run, with L from 0 to 100 and a and b from -80 to
// 80.
std::vector<float> makeLab()
{
    std::vector<float> lab(3 * kColours);
    uint32_t seed = 7;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 fit a float exactly, so the result stays below 1. A
        // value of 8388608 gives 0.5, hence L = 50 or a = 0.
        return static_cast<float>(seed >> 8) / 16777216.f;
    };
    for (int i = 0; i < kColours; ++i) {
        lab[3 * i] = 100 * next();
        lab[3 * i + 1] = 160 * next() - 80;
        lab[3 * i + 2] = 160 * next() - 80;
    }
    return lab;
}

// Both converters read this one array. They fetch it before their loops, so generating it is not
// timed.
const std::vector<float>& labInput()
{
    static const std::vector<float> s_lab = makeLab();
    return s_lab;
}

// Carries the parser's cost to the lcms2 benchmark, which must therefore run later. It stays 0
// when the parser benchmark is filtered out, and the ratio is then left out.
double g_parserNs = 0;

void BM_LabToSRGB_ColorLiteralParser(benchmark::State& state)
{
    const std::vector<float>& lab = labInput();
    std::vector<float> out(lab.size());
    const svg::ColorLiteralParser parser(svg::CSS_LAB, svg::sRGB, 400);
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kColours; ++i) {
            // One call per colour, whereas lcms2 below receives the whole array in a single call.
            const svg::ColorVector c = parser.applyVector({lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]});
            out[3 * i] = c[0];
            out[3 * i + 1] = c[1];
            out[3 * i + 2] = c[2];
        }
        benchmark::DoNotOptimize(out.data());
        // Overwritten in each iteration, so the figure reported is that of the last one.
        ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kColours;
    }
    g_parserNs = ns;
    state.counters["ns_per_colour"] = ns;
}
BENCHMARK(BM_LabToSRGB_ColorLiteralParser)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LabToSRGB_lcms2(benchmark::State& state)
{
    const std::vector<float>& lab = labInput();
    std::vector<float> out(lab.size());
    cmsHPROFILE labProfile = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The float formats take Lab in its natural units and return RGB from 0 to 1, so the input
    // needs no rescaling. Creating the transform is set-up and stays outside the timing.
    cmsHTRANSFORM t = cmsCreateTransform(labProfile, TYPE_Lab_FLT, srgb, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE);
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The count is in colours, not in floats: a third of the array's length.
        cmsDoTransform(t, lab.data(), out.data(), kColours);
        benchmark::DoNotOptimize(out.data());
        ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kColours;
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(labProfile);
    state.counters["ns_per_colour"] = ns;
    if (g_parserNs > 0)
        state.counters["lcms2_over_ColorLiteralParser"] = ns / g_parserNs;
}
BENCHMARK(BM_LabToSRGB_lcms2)->Unit(benchmark::kMillisecond)->Iterations(5);

void parseLiterals(benchmark::State& state, const char* const* literals, int count)
{
    // The rendering mode is shared by all ColorSpec objects, so it is set here and no group
    // depends on what ran before.
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    svg::ColorSpec c;
    float alpha = 1;
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(c.parse(literals[i], &alpha));
        n += count;
    }
    state.SetItemsProcessed(n);
    // The inverted rate is seconds per literal: 4 million literals in 0.2 s give 5e-8, printed as
    // 50n.
    state.counters["ns_per_literal"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Defines and registers one benchmark per group. The literals are variadic, so a group can have
// any length, and the closing semicolon comes from the place of use.
#define QOV_LITERAL_BENCH(name, ...)                                                                                   \
    void BM_Parse_##name(benchmark::State& state)                                                                      \
    {                                                                                                                  \
        static const char* const s_literals[] = {__VA_ARGS__};                                                         \
        parseLiterals(state, s_literals, static_cast<int>(std::size(s_literals)));                                     \
    }                                                                                                                  \
    BENCHMARK(BM_Parse_##name)

QOV_LITERAL_BENCH(hex, "#ff8000", "#0af", "#11223344", "#C0FFEE");
QOV_LITERAL_BENCH(keyword, "red", "lightgoldenrodyellow", "Teal", "darkslategray");
QOV_LITERAL_BENCH(rgb, "rgb(255, 128, 0)", "rgb(10% 20% 30% / 0.5)", "rgba(1, 2, 3, 0.4)");
QOV_LITERAL_BENCH(hsl, "hsl(120, 100%, 50%)", "hsl(0.5turn 40% 60% / 50%)", "hwb(30 10% 20%)");
// The group reports one average over its four syntaxes, so a change in one of them shows only in
// part.
QOV_LITERAL_BENCH(lab, "lab(50% 20 -30)", "lch(70 40 120deg)", "oklab(0.6 0.1 -0.05)", "oklch(0.7 0.1 200)");
QOV_LITERAL_BENCH(color, "color(display-p3 1 0.5 0)", "color(rec2020 0.2 0.4 0.6 / 0.5)", "color(xyz-d50 0.3 0.3 0.3)");

} // namespace
