// Filters and group opacity in the paint pass, in process at 1920 x 1080, beside librsvg
// rendering the same document (rsvg_handle_render_document into a Cairo image of the frame's
// size). Rows:
// - NestedOpacity: 2,000 shapes in 300 nested opacity groups; our first frame with the opacity
//   clusters and with the surface-per-group reference path ("contexts" off-screen contexts a
//   frame, "max_diff" the largest channel difference between the two paths), x_rsvg.
// - DropShadowFirst: a card with a blurred, offset drop shadow: the first frame (document
//   opened, filter run), x_rsvg.
// - DropShadowUnchanged: the next frame of the same document (the filter reuses its results), in
//   microseconds.
// - DropShadowMoving: the card moves every frame (the filter runs again), against the 16.7 ms
//   of a 60 Hz frame ("of_60Hz").
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/internal/PlainOpacityManager.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Engine {
    Engine()
    {
        svg::init(false);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        svg::SVG::ms_bEnableCaching = false; // every frame paints, as the preview does
    }
};

void engine()
{
    static Engine s_engine;
}

std::string writeDocument(const std::string& name, const std::string& text)
{
    static std::string s_dir = [] {
        char dir[] = "/tmp/bench-filter-engine-XXXXXX";
        return std::string(mkdtemp(dir));
    }();
    const std::string path = s_dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

const char* kHead = "<svg xmlns='http://www.w3.org/2000/svg' width='1920' height='1080' viewBox='0 0 1920 1080'>"
                    "<rect width='1920' height='1080' fill='#f8f4ec'/>\n";

// Runs of ten nested 0.9 groups, seven squares in each group, 2,000 shapes in all.
const std::string& nestedOpacity()
{
    static const std::string s_path = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> x(0, 1880), y(0, 1040);
        std::string s = kHead;
        char b[160];
        int shapes = 0, open = 0;
        for (int g = 0; g < 300; ++g) {
            s += "<g opacity='0.9'>";
            ++open;
            for (int k = 0; k < 7 && shapes < 2000; ++k, ++shapes) {
                std::snprintf(b, sizeof b, "<rect x='%.0f' y='%.0f' width='40' height='40' fill='#%06x'/>", x(rng), y(rng),
                              static_cast<unsigned>(rng() & 0xffffff));
                s += b;
            }
            if (open == 10) {
                for (; open > 0; --open)
                    s += "</g>";
                s += "\n";
            }
        }
        for (; open > 0; --open)
            s += "</g>";
        for (; shapes < 2000; ++shapes) {
            std::snprintf(b, sizeof b, "<circle cx='%.0f' cy='%.0f' r='15' fill='#2a9d8f'/>", x(rng), y(rng));
            s += b;
        }
        return writeDocument("nested-opacity.svg", s + "</svg>\n");
    }();
    return s_path;
}

const std::string& dropShadow(bool moving)
{
    static const std::string s_paths[2] = {
        [] {
            return writeDocument("drop-shadow.svg",
                                 std::string(kHead) +
                                     "<defs><filter id='s' x='-20%' y='-20%' width='150%' height='150%' "
                                     "color-interpolation-filters='sRGB'><feGaussianBlur in='SourceAlpha' "
                                     "stdDeviation='12'/><feOffset dx='16' dy='16' result='o'/><feMerge>"
                                     "<feMergeNode in='o'/><feMergeNode in='SourceGraphic'/></feMerge></filter></defs>"
                                     "<g filter='url(#s)'><rect x='460' y='240' width='1000' height='600' rx='30' "
                                     "fill='#3060c0'/><circle cx='960' cy='540' r='200' fill='#f0c040'/></g></svg>");
        }(),
        [] {
            return writeDocument("drop-shadow-moving.svg",
                                 std::string(kHead) +
                                     "<defs><filter id='s' x='-20%' y='-20%' width='150%' height='150%' "
                                     "color-interpolation-filters='sRGB'><feGaussianBlur in='SourceAlpha' "
                                     "stdDeviation='12'/><feOffset dx='16' dy='16' result='o'/><feMerge>"
                                     "<feMergeNode in='o'/><feMergeNode in='SourceGraphic'/></feMerge></filter></defs>"
                                     "<g filter='url(#s)'><rect x='460' y='240' width='1000' height='600' rx='30' "
                                     "fill='#3060c0'><animateTransform attributeName='transform' type='translate' "
                                     "from='0 0' to='200 0' dur='10s' repeatCount='indefinite'/></rect></g></svg>");
        }(),
    };
    return s_paths[moving ? 1 : 0];
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// librsvg's time for one full-frame rendering of the document (best of a few).
double rsvgSeconds(const std::string& path)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        GError* error = nullptr;
        RsvgHandle* h = rsvg_handle_new_from_file(path.c_str(), &error);
        if (!h) {
            if (error)
                g_error_free(error);
            return 0;
        }
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cairo_t* cr = cairo_create(s);
        RsvgRectangle viewport{0, 0, double(kWidth), double(kHeight)};
        rsvg_handle_render_document(h, cr, &viewport, nullptr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        cairo_surface_destroy(s);
        g_object_unref(h);
        best = std::min(best, seconds(t0));
    }
    return best;
}

void NestedOpacity(benchmark::State& state)
{
    engine();
    const std::string& path = nestedOpacity();
    const bool clusters = state.range(0) != 0;
    const bool saved = svg::PlainOpacityManager::ms_bClusters;
    svg::PlainOpacityManager::ms_bClusters = clusters;
    double total = 0;
    unsigned long contexts = 0;
    for (auto _ : state) {
        svg::testing::DocumentFrameDriver driver(kWidth, kHeight);
        if (!driver.open(path)) {
            state.SkipWithError("document did not open");
            break;
        }
        const unsigned long before = svg::PlainOpacityManager::ms_nSimilarContexts;
        const auto t0 = std::chrono::steady_clock::now();
        driver.frame(0);
        total += seconds(t0);
        contexts = svg::PlainOpacityManager::ms_nSimilarContexts - before;
    }
    // The two paths side by side, pixel by pixel.
    int worst = 0;
    {
        svg::testing::DocumentFrameDriver a(kWidth, kHeight), b(kWidth, kHeight);
        svg::PlainOpacityManager::ms_bClusters = true;
        a.open(path);
        a.frame(0);
        svg::PlainOpacityManager::ms_bClusters = false;
        b.open(path);
        b.frame(0);
        for (int y = 0; y < kHeight; y += 3)
            for (int x = 0; x < kWidth; x += 3) {
                const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
                for (int c = 0; c < 32; c += 8)
                    worst = std::max(worst, std::abs(int((p >> c) & 0xFF) - int((q >> c) & 0xFF)));
            }
    }
    svg::PlainOpacityManager::ms_bClusters = saved;
    const double ours = total / double(state.iterations());
    state.counters["ms"] = ours * 1000;
    state.counters["contexts"] = double(contexts);
    state.counters["max_diff"] = worst;
    if (clusters) {
        const double theirs = rsvgSeconds(path);
        state.counters["rsvg_ms"] = theirs * 1000;
        state.counters["x_rsvg"] = ours > 0 ? theirs / ours : 0;
    }
}

void DropShadowFirst(benchmark::State& state)
{
    engine();
    const std::string& path = dropShadow(false);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        svg::testing::DocumentFrameDriver driver(kWidth, kHeight);
        driver.open(path);
        driver.frame(0);
        total += seconds(t0);
    }
    const double ours = total / double(state.iterations());
    const double theirs = rsvgSeconds(path);
    state.counters["ms"] = ours * 1000;
    state.counters["rsvg_ms"] = theirs * 1000;
    state.counters["x_rsvg"] = ours > 0 ? theirs / ours : 0;
}

void DropShadowUnchanged(benchmark::State& state)
{
    engine();
    svg::testing::DocumentFrameDriver driver(kWidth, kHeight);
    driver.open(dropShadow(false));
    driver.frame(0);
    int64_t ms = 0;
    for (auto _ : state)
        driver.frame(ms += 16, false);
}

void DropShadowMoving(benchmark::State& state)
{
    engine();
    svg::testing::DocumentFrameDriver driver(kWidth, kHeight);
    driver.open(dropShadow(true));
    driver.frame(0);
    int64_t ms = 0;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        driver.frame(ms += 17);
        total += seconds(t0);
    }
    state.counters["of_60Hz"] = total / double(state.iterations()) / (1.0 / 60);
}

} // namespace

BENCHMARK(NestedOpacity)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DropShadowFirst)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(DropShadowUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(DropShadowMoving)->Unit(benchmark::kMillisecond);
