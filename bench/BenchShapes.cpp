// The per-frame work of 10,000 shapes (half rects, half paths): the update (matrices,
// visibility, paint parameters, change flags) and the paint call of every element, static and
// with every element's transform changing each frame. Counters: "ms_per_frame" and
// "frame_share" (of the 16.7 ms period of 60 Hz). The engine's rows paint into a context that
// records nothing, so they time the element work only; librsvg's row renders the same document
// into a 1280 x 720 Cairo surface, and its "x_ours" is its time over the static engine row.
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/XMLNamespaces.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kShapes = 10000;
constexpr double kFrameMs = 1000.0 / 60.0;
// The mean milliseconds of a static frame, written by BM_ShapesStatic and read by the librsvg row.
// It stays 0 when the static row did not run, for instance because a filter left it out.
double g_oursMs = 0;

class NullCtx : public svg::PaintCtx {
public:
    // The 1280 x 720 size matches the shape grid, the root of svgText() and the librsvg surface;
    // change them together.
    NullCtx() : PaintCtx(nullptr, svg::Backend(0), svg::SurfaceType(0), 1280, 720, 0, 0) {}
    int flushWait() override { return 0; }
};

struct World {
    World()
    {
        // A function-local static runs the engine's init once per process, although each benchmark
        // call builds a new World. The comma expression yields true whatever init returns.
        static bool started = (svg::init(false), true);
        (void)started;
        root = svg::Element::factory(svg::SVG_NONE, XMLName(Quark("g"), XMLNamespaces::SVG), nullptr,
                                     XMLAttributeMap(), &doc, 1);
        doc.setDocumentElement(root);
        for (int i = 0; i < kShapes; ++i) {
            XMLAttributeMap a;
            auto set = [&](const char* n, const std::string& v) { a.set(XMLName(Quark(n), XMLNamespaces::SVG), v.c_str()); };
            // 100 columns of 12.8 by 100 rows of 7.2 fill 1280 x 720. Shape 4237 is in column 37,
            // row 42, so at (473.6, 302.4); it is odd, so a path, and 4237 % 3 is 1, so it is
            // blue.
            float x = static_cast<float>(i % 100) * 12.8f, y = static_cast<float>(i / 100) * 7.2f;
            set("fill", i % 3 ? "#3366cc" : "#cc6633");
            set("transform", "translate(" + std::to_string(x) + "," + std::to_string(y) + ")");
            const char* name = i % 2 ? "path" : "rect";
            if (i % 2)
                set("d", "M 0 0 L 10 0 L 5 6 Z");
            else {
                set("width", "10");
                set("height", "6");
            }
            auto* e = svg::Element::factory(svg::SVG_NONE, XMLName(Quark(name), XMLNamespaces::SVG), root, a,
                                            &doc, 1);
            // These are raw pointers that World never deletes.
            shapes.push_back(static_cast<svg::Element*>(e)->graphic());
        }
    }
    // Writes the scene as text from the same index formulas as the constructor, without reading
    // the elements. A change to the grid, fills or geometry in one place must be made in the
    // other, or x_ours compares different pictures.
    std::string svgText() const
    {
        std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='1280' height='720'>";
        for (int i = 0; i < kShapes; ++i) {
            // snprintf would silently cut an element that is too long; the longest here, a path,
            // takes about 83 characters.
            char buf[200];
            float x = static_cast<float>(i % 100) * 12.8f, y = static_cast<float>(i / 100) * 7.2f;
            const char* fill = i % 3 ? "#3366cc" : "#cc6633";
            if (i % 2)
                std::snprintf(buf, sizeof buf, "<path transform='translate(%g,%g)' fill='%s' d='M 0 0 L 10 0 L 5 6 Z'/>",
                              x, y, fill);
            else
                std::snprintf(buf, sizeof buf, "<rect transform='translate(%g,%g)' fill='%s' width='10' height='6'/>",
                              x, y, fill);
            s += buf;
        }
        return s + "</svg>";
    }
    // Plays one frame in two passes at the same time value: every shape is updated before the
    // first is painted.
    void frame(int64_t ms)
    {
        const svg::ClockValue t{svg::ticks(std::chrono::milliseconds(ms))};
        for (svg::Locatable* e : shapes)
            e->applyAnimationAfter(t, nullptr);
        for (svg::Locatable* e : shapes)
            e->paintWithOpacity(&ctx, nullptr, t, 1);
    }
    svg::XMLDocument doc;
    svg::XMLElement* root = nullptr;
    std::vector<svg::Locatable*> shapes;
    NullCtx ctx;
};

// Takes the summed time of all iterations and reports the mean: a mean of 4.17 ms gives a
// frame_share of about 0.25.
void report(benchmark::State& state, double totalMs)
{
    double ms = totalMs / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = ms;
    state.counters["frame_share"] = ms / kFrameMs;
}

void BM_ShapesStatic(benchmark::State& state)
{
    // Building the 10,000 elements stays outside the timed span.
    World w;
    int64_t t = 0;
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        w.frame(t += 16);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
    // The library may call this function several times while it looks for an iteration count; the
    // last call's mean is the one kept.
    g_oursMs = total / static_cast<double>(state.iterations());
}
// Has to be registered ahead of the librsvg row, which divides by this row's mean.
BENCHMARK(BM_ShapesStatic)->Unit(benchmark::kMillisecond);

void BM_ShapesMoving(benchmark::State& state)
{
    World w;
    int64_t t = 0;
    double total = 0;
    std::vector<std::string> texts;
    // Both texts are built before the loop, so the timer covers setting them but not composing
    // them.
    for (int k = 0; k < 2; ++k)
        texts.push_back("translate(" + std::to_string(k) + ",0)");
    int k = 0;
    for (auto _ : state) {
        // Alternates 1, 0, 1, so each frame sets a text that differs from the one before.
        k ^= 1;
        auto start = std::chrono::steady_clock::now();
        // Set before frame(), so that the same frame's update and paint work with the new value.
        for (svg::Locatable* e : w.shapes)
            e->setStringTrait(0, texts[k].c_str(), nullptr);
        w.frame(t += 16);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
}
BENCHMARK(BM_ShapesMoving)->Unit(benchmark::kMillisecond);

void BM_ShapesLibrsvgRender(benchmark::State& state)
{
    // The World is a temporary that is gone after this statement. Writing the text and parsing it
    // into the handle are not timed.
    std::string text = World().svgText();
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &err);
    if (!h) {
        state.SkipWithError("librsvg refused the document");
        return;
    }
    // One surface serves all iterations and is not cleared between them; the Cairo context is
    // created and destroyed inside the timed span.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720);
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        cairo_t* cr = cairo_create(s);
        RsvgRectangle vp{0, 0, 1280, 720};
        rsvg_handle_render_document(h, cr, &vp, nullptr);
        cairo_destroy(cr);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
    // Above 1 means librsvg took longer: 30 ms against 3 ms gives 10. Without a static mean the
    // counter is left out, which avoids a division by zero.
    if (g_oursMs > 0)
        state.counters["x_ours"] = (total / static_cast<double>(state.iterations())) / g_oursMs;
    cairo_surface_destroy(s);
    g_object_unref(h);
}
BENCHMARK(BM_ShapesLibrsvgRender)->Unit(benchmark::kMillisecond);

} // namespace
