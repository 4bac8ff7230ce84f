// One frame of a whole document (model step and root paint pass) on a 1280 × 720 Cairo raster,
// in ms per frame: static documents of 1,000 and 10,000 shapes replayed by the frame freezer and
// walked in full (freezer held off, cache groups re-composited), animated ones whose every shape
// moves each frame (set through its transform trait, or, in the timed rows, by its own running
// animateTransform element: x_walk is their time over the full walk), and librsvg rendering the
// same static document into the same raster. The x_ours counters of the librsvg rows are
// librsvg's time over ours (above 1: ours is faster).
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <log4cxx/logger.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Every shape carries an animateTransform that runs for the whole benchmark when `timed`.
std::string documentText(int count, bool timed = false)
{
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1280\" height=\"720\" viewBox=\"0 0 1280 720\">"
                    "<rect width=\"1280\" height=\"720\" fill=\"#ffffff\"/>";
    int columns = count >= 10000 ? 125 : 40;
    float cell = 1280.0f / static_cast<float>(columns);
    const char* motion = "><animateTransform attributeName=\"transform\" type=\"translate\" from=\"0 0\" to=\"8 0\" "
                         "dur=\"1s\" repeatCount=\"indefinite\"/>";
    for (int i = 0; i < count; ++i) {
        float x = static_cast<float>(i % columns) * cell, y = static_cast<float>((i / columns) % 80) * 9.0f;
        char buf[256];
        if (i % 2)
            std::snprintf(buf, sizeof buf,
                          "<rect id=\"e%d\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"7\" fill=\"#%06x\"", i, x, y,
                          cell * 0.8f, (i * 2654435761u) & 0xffffff);
        else
            std::snprintf(buf, sizeof buf,
                          "<circle id=\"e%d\" cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"#%06x\" stroke=\"#000000\" "
                          "stroke-width=\"0.5\"",
                          i, x + 4, y + 4, (i * 40503u) & 0xffffff);
        s += buf;
        s += timed ? std::string(motion) + (i % 2 ? "</rect>" : "</circle>") : std::string("/>");
    }
    return s + "</svg>";
}

const std::string& documentPath(int count, bool timed = false)
{
    static std::map<std::pair<int, bool>, std::string> s_paths;
    auto it = s_paths.find({count, timed});
    if (it != s_paths.end())
        return it->second;
    char dir[] = "/tmp/bench-svgdoc-XXXXXX";
    std::string path = std::string(mkdtemp(dir)) + "/doc" + std::to_string(count) + (timed ? "-timed" : "") + ".svg";
    std::ofstream(path) << documentText(count, timed);
    return s_paths[{count, timed}] = path;
}

struct Engine {
    Engine()
    {
        svg::init(false);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    }
};

std::map<int, double> g_oursMs; // the full walk of each static document

void report(benchmark::State& state, double totalMs)
{
    state.counters["ms_per_frame"] = totalMs / static_cast<double>(state.iterations());
}

enum class Mode { Frozen, Walk, Animated, Timed };

void runDocument(benchmark::State& state, Mode mode)
{
    static Engine engine;
    int count = static_cast<int>(state.range(0));
    svg::testing::DocumentFrameDriver driver(kWidth, kHeight);
    if (!driver.open(documentPath(count, mode == Mode::Timed))) {
        state.SkipWithError("the document did not open");
        return;
    }
    svg::Document* doc = driver.document();
    if (mode == Mode::Walk || mode == Mode::Animated)
        doc->refreshSet().insert(doc->root()); // holds the freezer off: every frame walks
    std::vector<svg::Locatable*> shapes;
    for (int i = 0; i < count; ++i)
        if (svg::XMLElement* e = doc->getElementById("e" + std::to_string(i)); e && e->isEngineElement())
            shapes.push_back(static_cast<svg::Element*>(e)->graphic());
    int64_t t = 0;
    driver.frame(t, false);
    driver.frame(t += 16, false);
    const char* moves[2] = {"translate(1,0)", "translate(0,0)"};
    int k = 0;
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (mode == Mode::Animated) {
            k ^= 1;
            for (svg::Locatable* s : shapes)
                s->setStringTrait(0, moves[k], nullptr);
        }
        driver.frame(t += 16, false);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
    state.counters["walks"] = static_cast<double>(doc->root()->m_uWalks);
    if (mode == Mode::Walk)
        g_oursMs[count] = total / static_cast<double>(state.iterations());
    // The animation elements' share: the timing, the sandwich and the moving cache groups
    // against the full walk of the same static document.
    if (mode == Mode::Timed && g_oursMs[count] > 0)
        state.counters["x_walk"] = (total / static_cast<double>(state.iterations())) / g_oursMs[count];
    doc->refreshSet().clear();
}

void BM_DocumentFrozenReplay(benchmark::State& state)
{
    runDocument(state, Mode::Frozen);
}
void BM_DocumentFullWalk(benchmark::State& state)
{
    runDocument(state, Mode::Walk);
}
void BM_DocumentAnimated(benchmark::State& state)
{
    runDocument(state, Mode::Animated);
}

// Every shape moved by its own running animateTransform element.
void BM_DocumentTimedAnimations(benchmark::State& state)
{
    runDocument(state, Mode::Timed);
}

void BM_DocumentLibrsvgRender(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    std::string text = documentText(count);
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &err);
    if (!h) {
        state.SkipWithError("librsvg refused the document");
        return;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        cairo_t* cr = cairo_create(s);
        RsvgRectangle vp{0, 0, kWidth, kHeight};
        rsvg_handle_render_document(h, cr, &vp, nullptr);
        cairo_destroy(cr);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
    if (g_oursMs[count] > 0)
        state.counters["x_ours"] = (total / static_cast<double>(state.iterations())) / g_oursMs[count];
    cairo_surface_destroy(s);
    g_object_unref(h);
}

BENCHMARK(BM_DocumentFrozenReplay)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentFullWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentAnimated)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentTimedAnimations)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentLibrsvgRender)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
