// Filters and group opacity in the paint pass, in process at 1920 x 1080, beside librsvg
// rendering the same document (rsvg_handle_render_document into a Cairo image of the frame's
// size). Rows:
// - NestedOpacity: 2,000 shapes in 300 nested opacity groups; our first frame with the greedy
//   manager (argument 1) and with the surface-per-group reference path (0): "contexts" off-screen
//   contexts a frame, "max_diff" the largest channel difference between the two paths,
//   "exact_diff" the row's path against the document composed in double precision, x_rsvg.
// - DropShadowFirst: a card with a blurred, offset drop shadow: the first frame (document
//   opened, filter run), x_rsvg.
// - DropShadowUnchanged: the next frame of the same document (the filter reuses its results), in
//   microseconds.
// - DropShadowMoving: the card moves every frame (the filter runs again), against the 16.7 ms
//   of a 60 Hz frame ("of_60Hz").
// - DropShadowPrograms: the card's document as programs, `telvora -preview` beside `rsvg-convert`
//   at 1920 x 1080 (start-up included), x_rsvg.
#include "bench/RunProgram.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/internal/PlainOpacityManager.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/filters/GreedyOpacityManager.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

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

// The bench's documents (and the programs' pictures), removed when the bench ends.
struct ScratchFolder {
    std::string path;
    ScratchFolder()
    {
        std::string dir = qovbench::tempPath("bench-filter-engine-XXXXXX");
        if (mkdtemp(dir.data()))
            path = dir;
    }
    ~ScratchFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

std::string writeDocument(const std::string& name, const std::string& text)
{
    static ScratchFolder s_dir;
    const std::string path = s_dir.path + "/" + name;
    std::ofstream(path) << text;
    return path;
}

const char* kHead = "<svg xmlns='http://www.w3.org/2000/svg' width='1920' height='1080' viewBox='0 0 1920 1080'>"
                    "<rect width='1920' height='1080' fill='#f8f4ec'/>\n";

// Runs of ten nested 0.9 groups, seven squares in each group, 2,000 shapes in all.
struct Square {
    int x, y;
    uint32_t rgb;
};
struct NestedDocument {
    std::string path;
    std::vector<std::vector<Square>> groups; // group g is nested in group g - 1 unless g % 10 == 0
};

const NestedDocument& nestedOpacity()
{
    static const NestedDocument s_doc = [] {
        NestedDocument d;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> x(0, 1880), y(0, 1040);
        std::string s = kHead;
        char b[160];
        int shapes = 0, open = 0;
        for (int g = 0; g < 300; ++g) {
            s += "<g opacity='0.9'>";
            ++open;
            d.groups.emplace_back();
            for (int k = 0; k < 7 && shapes < 2000; ++k, ++shapes) {
                Square q;
                q.x = int(std::lround(x(rng)));
                q.y = int(std::lround(y(rng)));
                q.rgb = static_cast<uint32_t>(rng() & 0xffffff);
                d.groups.back().push_back(q);
                std::snprintf(b, sizeof b, "<rect x='%d' y='%d' width='40' height='40' fill='#%06x'/>", q.x, q.y,
                              static_cast<unsigned>(q.rgb));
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
        d.path = writeDocument("nested-opacity.svg", s + "</svg>\n");
        return d;
    }();
    return s_doc;
}

// The document's colour at the centre of pixel (px, py), composed in double precision: each group
// made over transparency, then laid over what lies below at 0.9 (premultiplied, 0..1).
struct Colour {
    double r = 0, g = 0, b = 0, a = 0;
};
Colour over(const Colour& top, const Colour& below)
{
    const double k = 1 - top.a;
    return {top.r + below.r * k, top.g + below.g * k, top.b + below.b * k, top.a + below.a * k};
}
Colour exactGroup(const NestedDocument& d, size_t g, int px, int py)
{
    Colour c;
    for (const Square& q : d.groups[g])
        if (px >= q.x && px < q.x + 40 && py >= q.y && py < q.y + 40)
            c = {((q.rgb >> 16) & 0xFF) / 255.0, ((q.rgb >> 8) & 0xFF) / 255.0, (q.rgb & 0xFF) / 255.0, 1};
    if (g + 1 < d.groups.size() && (g + 1) % 10 != 0)
        c = over(exactGroup(d, g + 1, px, py), c);
    return {c.r * 0.9, c.g * 0.9, c.b * 0.9, c.a * 0.9};
}
uint32_t exactPixel(const NestedDocument& d, int px, int py)
{
    Colour c{0xf8 / 255.0, 0xf4 / 255.0, 0xec / 255.0, 1};
    for (size_t g = 0; g < d.groups.size(); g += 10)
        c = over(exactGroup(d, g, px, py), c);
    const auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return 0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

int worstChannel(uint32_t p, uint32_t q)
{
    int worst = 0;
    for (int c = 0; c < 32; c += 8)
        worst = std::max(worst, std::abs(int((p >> c) & 0xFF) - int((q >> c) & 0xFF)));
    return worst;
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

// Selects the greedy manager (the product's) or the plain one, surface per group (the tests'
// reference path).
void useGreedy(bool greedy)
{
    svg::SVG::ms_bPlainOpacityManager = !greedy;
    svg::PlainOpacityManager::ms_bClusters = false;
}

unsigned long similarContexts()
{
    return svg::PlainOpacityManager::ms_nSimilarContexts + svg::GreedyOpacityManager::ms_nSimilarContexts;
}

void NestedOpacity(benchmark::State& state)
{
    engine();
    const NestedDocument& doc = nestedOpacity();
    const std::string& path = doc.path;
    const bool greedy = state.range(0) != 0;
    const bool savedPlain = svg::SVG::ms_bPlainOpacityManager;
    const bool savedClusters = svg::PlainOpacityManager::ms_bClusters;
    useGreedy(greedy);
    double total = 0;
    unsigned long contexts = 0;
    for (auto _ : state) {
        svg::testing::DocumentFrameDriver driver(kWidth, kHeight);
        if (!driver.open(path)) {
            state.SkipWithError("document did not open");
            break;
        }
        const unsigned long before = similarContexts();
        const auto t0 = std::chrono::steady_clock::now();
        driver.frame(0);
        total += seconds(t0);
        contexts = similarContexts() - before;
    }
    // The two paths side by side, and each against the double-precision composition.
    int worst = 0, fromExact = 0;
    {
        svg::testing::DocumentFrameDriver a(kWidth, kHeight), b(kWidth, kHeight);
        useGreedy(true);
        a.open(path);
        a.frame(0);
        useGreedy(false);
        b.open(path);
        b.frame(0);
        for (int y = 0; y < kHeight; y += 3)
            for (int x = 0; x < kWidth; x += 3) {
                const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max(worst, worstChannel(p, q));
                fromExact = std::max(fromExact, worstChannel(greedy ? p : q, exactPixel(doc, x, y)));
            }
    }
    svg::SVG::ms_bPlainOpacityManager = savedPlain;
    svg::PlainOpacityManager::ms_bClusters = savedClusters;
    const double ours = total / double(state.iterations());
    state.counters["ms"] = ours * 1000;
    state.counters["contexts"] = double(contexts);
    state.counters["max_diff"] = worst;
    state.counters["exact_diff"] = fromExact;
    if (greedy) {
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

void DropShadowPrograms(benchmark::State& state)
{
    const std::string& path = dropShadow(false);
    const std::string out = path + ".png";
    double ours = 0, theirs = 0;
    int n = 0;
    for (auto _ : state) {
        ours += qovbench::runOnce({QOV_TELVORA_BIN, "-preview", "-s", "1920x1080", "-t", out, path});
        theirs += qovbench::runOnce({"rsvg-convert", "-w", "1920", "-h", "1080", "-o", out, path});
        ++n;
    }
    state.counters["ms"] = n ? 1000 * ours / n : 0;
    state.counters["rsvg_ms"] = n ? 1000 * theirs / n : 0;
    state.counters["x_rsvg"] = ours > 0 ? theirs / ours : 0;
}

} // namespace

BENCHMARK(NestedOpacity)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DropShadowFirst)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(DropShadowUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(DropShadowMoving)->Unit(benchmark::kMillisecond);
BENCHMARK(DropShadowPrograms)->Unit(benchmark::kMillisecond)->Iterations(5);
