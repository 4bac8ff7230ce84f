// The Cairo raster context on 1080p frames: a primitive sheet, 10,000 gradient-filled paths and
// one 100,000-segment path (a random walk of short steps), each beside the same drawing in plain Cairo calls and beside
// librsvg rendering the equivalent SVG in process; two paths at the bound of one path element
// (a traced map and a random walk), alone; and a 1080p surface composite in GB/s
// beside pixman_image_composite32 and memcpy. Counters: x_ours is how many times faster the
// context is than the row's subject (above 1: the context is faster).
#include "device/svglib/graphics/GraphicsLimits.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathRasterWork.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace svg;

// The frame size is also written out as plain numbers in the SVG texts, in the limits of
// longPathData and in shapeAt, so a new size has to be carried over to those as well.
constexpr int kW = 1920, kH = 1080;

// Written by runOurs and read by report, so a scene's context benchmark has to run before its
// rivals. When a filter leaves it out, the rivals just show no x_ours.
std::map<std::string, double> g_ours; // ns per frame of the context, by scene

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- scenes -------------------------------------------------------------------------------

// The sheet in the 400 x 300 space, scaled to the frame.
const char* kSheetSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080" viewBox="0 0 400 300" preserveAspectRatio="none">
<defs><linearGradient id="lg" gradientUnits="userSpaceOnUse" x1="120" y1="0" x2="240" y2="0"><stop offset="0" stop-color="#ff0000"/><stop offset="0.5" stop-color="#ffff00"/><stop offset="1" stop-color="#0000ff"/></linearGradient>
<radialGradient id="rg" gradientUnits="userSpaceOnUse" cx="350" cy="190" r="30" fx="340" fy="180"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#000000"/></radialGradient></defs>
<rect width="400" height="300" fill="#ffffff"/>
<rect x="10" y="10" width="60" height="40" fill="#ff0000"/>
<circle cx="110" cy="30" r="20" fill="#0000ff" fill-opacity="0.6"/>
<path d="M 170 10 L 182 50 L 150 25 L 190 25 L 158 50 Z" fill="#008000" fill-rule="evenodd"/>
<ellipse cx="240" cy="30" rx="30" ry="15" fill="#ffa500" stroke="#000000" stroke-width="3"/>
<polyline points="10,130 40,85 70,130" fill="none" stroke="#000000" stroke-width="10" stroke-linejoin="round"/>
<path d="M 265 115 L 375 115" stroke="#000080" stroke-width="10" stroke-linecap="round"/>
<path d="M 10 170 L 100 170" stroke="#c00000" stroke-width="4" stroke-dasharray="10 5 2"/>
<rect x="120" y="160" width="120" height="50" fill="url(#lg)"/>
<circle cx="350" cy="190" r="30" fill="url(#rg)"/>
<rect x="0" y="0" width="50" height="30" transform="translate(200 240) rotate(15)" fill="#4080ff" stroke="#202020" stroke-width="2"/>
</svg>)svg";

PaintServer solid(float r, float g, float b)
{
    return PaintServer(ColorSpec(r, g, b));
}

PaintServer::Stop stop(float o, float r, float g, float b)
{
    PaintServer::Stop s;
    s.offset = o;
    s.color = ColorSpec(r, g, b);
    return s;
}

// Draws the same shapes in the same order as kSheetSvg and sheetPlain. The three must be changed
// together, or the comparison no longer measures equal work.
void sheetOurs(CairoPaintCtx& ctx)
{
    // Scales by 1920/400 = 4.8 across and 1080/300 = 3.6 down. The uneven scale turns circles into
    // ellipses on the frame, as preserveAspectRatio="none" does in the SVG.
    const Matrix M(kW / 400.0f, 0, 0, kH / 300.0f, 0, 0);
    const ClipList none;
    auto fill = [&](const PathSpec& p, const PaintServer& s, float op = 1, int rule = 0, const Matrix* m = nullptr) {
        Properties::PaintParams pp;
        pp.fill = s;
        pp.fillOpacity = op;
        pp.fillRule = rule;
        ctx.fill(m ? *m : M, p, pp, 1, none);
    };
    // Cap and join are numbers here: 0 stands for butt and miter, 1 for round, as the matching
    // calls in sheetPlain show.
    auto stroke = [&](const PathSpec& p, const PaintServer& s, float w, int cap, int join) {
        Properties::PaintParams pp;
        pp.stroke = s;
        pp.strokeWidth = w;
        pp.lineCap = cap;
        pp.lineJoin = join;
        ctx.stroke(M, p, pp, 1, none);
    };
    fill(PathSpec::Rect(0, 0, 400, 300), solid(1, 1, 1));
    fill(PathSpec::Rect(10, 10, 60, 40), solid(1, 0, 0));
    fill(PathSpec::Circle(110, 30, 20), solid(0, 0, 1), 0.6f);
    PathSpec star;
    star.parse("M 170 10 L 182 50 L 150 25 L 190 25 L 158 50 Z");
    // The last argument, 1, selects the even-odd rule, which leaves the middle of this
    // self-crossing star empty.
    fill(star, solid(0, 0.5f, 0), 1, 1);
    Properties::PaintParams el;
    el.fill = solid(1, 0.65f, 0);
    el.stroke = solid(0, 0, 0);
    el.strokeWidth = 3;
    ctx.fillAndStroke(M, PathSpec::Ellipse(240, 30, 30, 15), el, 1, none, false);
    // A flat list of x, y pairs: six numbers for the three points of the polyline.
    svg::vector<float> pts;
    for (float v : {10.0f, 130.0f, 40.0f, 85.0f, 70.0f, 130.0f})
        pts.append(v);
    stroke(PathSpec::Polyline(pts), solid(0, 0, 0), 10, 0, 1);
    stroke(PathSpec::Line(265, 115, 375, 115), solid(0, 0, 0.5f), 10, 1, 0);
    Properties::PaintParams dash;
    dash.stroke = solid(0.75f, 0, 0);
    dash.strokeWidth = 4;
    // An odd dash list, which SVG repeats to an even length: 10 on, 5 off, 2 on, 10 off, 5 on, 2
    // off. sheetPlain writes out all six.
    for (float v : {10.0f, 5.0f, 2.0f})
        dash.dashArray.append(v);
    ctx.stroke(M, PathSpec::Line(10, 170, 100, 170), dash, 1, none);
    svg::vector<PaintServer::Stop> st;
    st.append(stop(0, 1, 0, 0));
    st.append(stop(0.5f, 1, 1, 0));
    st.append(stop(1, 0, 0, 1));
    PaintServer lg;
    lg.set(120, 0, 240, 0, st);
    fill(PathSpec::Rect(120, 160, 120, 50), lg);
    svg::vector<PaintServer::Stop> rs;
    rs.append(stop(0, 1, 1, 1));
    rs.append(stop(1, 0, 0, 0));
    PaintServer rg;
    // The focal point comes first, with radius 0, then the outer circle. The SVG names them the
    // other way round, as cx, cy, r and then fx, fy.
    rg.set(340, 180, 0, 350, 190, 30, rs);
    fill(PathSpec::Circle(350, 190, 30), rg);
    // Read from the right: the rectangle is turned by 15 degrees about its corner, moved to (200,
    // 240) and only then scaled to the frame, as in the SVG's transform attribute.
    const Matrix R = M * Matrix(1, 0, 0, 1, 200, 240) * Matrix::rotation(15);
    Properties::PaintParams rr;
    rr.fill = solid(0.25f, 0.5f, 1);
    rr.stroke = solid(0.125f, 0.125f, 0.125f);
    rr.strokeWidth = 2;
    ctx.fillAndStroke(R, PathSpec::Rect(0, 0, 50, 30), rr, 1, none, false);
}

// Cairo keeps the fill rule, line style and dashes from one shape to the next, so each change that
// a later shape must not inherit is undone right after use. The outer save and restore take back
// the scale and the final translation and rotation.
void sheetPlain(cairo_t* cr)
{
    cairo_save(cr);
    cairo_scale(cr, kW / 400.0, kH / 300.0);
    auto rgb = [&](double r, double g, double b, double a = 1) { cairo_set_source_rgba(cr, r, g, b, a); };
    rgb(1, 1, 1);
    cairo_rectangle(cr, 0, 0, 400, 300);
    cairo_fill(cr);
    rgb(1, 0, 0);
    cairo_rectangle(cr, 10, 10, 60, 40);
    cairo_fill(cr);
    rgb(0, 0, 1, 0.6);
    // cairo_arc draws a line from the current point if there is one. The fill just before emptied
    // the path, so the circle starts clean.
    cairo_arc(cr, 110, 30, 20, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    rgb(0, 0.5, 0);
    cairo_move_to(cr, 170, 10);
    cairo_line_to(cr, 182, 50);
    cairo_line_to(cr, 150, 25);
    cairo_line_to(cr, 190, 25);
    cairo_line_to(cr, 158, 50);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // The ellipse is a unit circle built under a 30 by 15 scale. Restoring before the stroke keeps
    // the path, which is not part of the saved state, but drops that scale; otherwise the 3-unit
    // pen would be stretched along with it.
    cairo_save(cr);
    cairo_translate(cr, 240, 30);
    cairo_scale(cr, 30, 15);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    rgb(1, 0.65, 0);
    // Keeps the path for the outline that follows; plain cairo_fill would clear it and leave the
    // stroke nothing to draw.
    cairo_fill_preserve(cr);
    rgb(0, 0, 0);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    // This width serves both the polyline and the round-capped line after it, and the polyline
    // takes its black from the ellipse's outline.
    cairo_set_line_width(cr, 10);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 10, 130);
    cairo_line_to(cr, 40, 85);
    cairo_line_to(cr, 70, 130);
    cairo_stroke(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    rgb(0, 0, 0.5);
    cairo_move_to(cr, 265, 115);
    cairo_line_to(cr, 375, 115);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    const double dashes[6] = {10, 5, 2, 10, 5, 2};
    cairo_set_dash(cr, dashes, 6, 0);
    cairo_set_line_width(cr, 4);
    rgb(0.75, 0, 0);
    cairo_move_to(cr, 10, 170);
    cairo_line_to(cr, 100, 170);
    cairo_stroke(cr);
    // Turns dashing off again, since the outline of the rotated rectangle at the end has to be
    // solid.
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_pattern_t* lg = cairo_pattern_create_linear(120, 0, 240, 0);
    cairo_pattern_add_color_stop_rgb(lg, 0, 1, 0, 0);
    cairo_pattern_add_color_stop_rgb(lg, 0.5, 1, 1, 0);
    cairo_pattern_add_color_stop_rgb(lg, 1, 0, 0, 1);
    cairo_pattern_set_extend(lg, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, lg);
    cairo_rectangle(cr, 120, 160, 120, 50);
    cairo_fill(cr);
    // The context holds its own reference while the pattern is its source, so ours can be dropped
    // at once.
    cairo_pattern_destroy(lg);
    cairo_pattern_t* rg = cairo_pattern_create_radial(340, 180, 0, 350, 190, 30);
    cairo_pattern_add_color_stop_rgb(rg, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(rg, 1, 0, 0, 0);
    cairo_pattern_set_extend(rg, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, rg);
    cairo_arc(cr, 350, 190, 30, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(rg);
    cairo_translate(cr, 200, 240);
    cairo_rotate(cr, 15 * M_PI / 180);
    cairo_rectangle(cr, 0, 0, 50, 30);
    rgb(0.25, 0.5, 1);
    cairo_fill_preserve(cr);
    rgb(0.125, 0.125, 0.125);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// 10,000 small shapes, each with a linear gradient of its own across its box.
constexpr int kGradients = 10000;

// Spreads the shapes without a random generator, so all three renderers get the same places. For i
// = 100: x = 3700 % 1880 = 1820, y = 5300 % 1040 = 100, s = 12 + 13 = 25. The largest side is 40,
// so x + s reaches at most 1919 and y + s at most 1079, inside the frame.
void shapeAt(int i, float& x, float& y, float& s)
{
    x = static_cast<float>((i * 37) % 1880);
    y = static_cast<float>((i * 53) % 1040);
    s = 12 + static_cast<float>(i % 29);
}

// One paint serves all shapes: its gradient is given in fractions of a box, and the box set before
// each fill puts it in place. Odd shapes are squares, even ones circles, as in the two other
// versions of the scene.
void gradientsOurs(CairoPaintCtx& ctx)
{
    const ClipList none;
    Properties::PaintParams p;
    p.fill.type = PaintServer::LINEAR;
    p.fill.x2 = 1;
    p.fill.stops.append(stop(0, 1, 0, 0));
    p.fill.stops.append(stop(1, 0, 0, 1));
    for (int i = 0; i < kGradients; ++i) {
        float x, y, s;
        shapeAt(i, x, y, s);
        ctx.setGradientBoundingBox(x, y, x + s, y + s);
        ctx.fill(Matrix::identity, i % 2 ? PathSpec::Rect(x, y, s, s) : PathSpec::Circle(x + s / 2, y + s / 2, s / 2),
                 p, 1, none);
    }
    // Without this the box of the last shape would stay set on the context, which runOurs goes on
    // using for the next frame.
    ctx.cancelGradientBoundingBox();
}

void gradientsPlain(cairo_t* cr)
{
    for (int i = 0; i < kGradients; ++i) {
        float x, y, s;
        shapeAt(i, x, y, s);
        // Cairo is given frame coordinates here, so every shape needs a pattern of its own running
        // from its left edge to its right edge.
        cairo_pattern_t* g = cairo_pattern_create_linear(x, y, x + s, y);
        cairo_pattern_add_color_stop_rgb(g, 0, 1, 0, 0);
        cairo_pattern_add_color_stop_rgb(g, 1, 0, 0, 1);
        cairo_pattern_set_extend(g, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, g);
        if (i % 2)
            cairo_rectangle(cr, x, y, s, s);
        else
            cairo_arc(cr, x + s / 2, y + s / 2, s / 2, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    }
}

std::string gradientsSvg()
{
    // The gradient has no coordinates because SVG's defaults already run it from left to right
    // across the bounding box of the shape that uses it.
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\"><defs><linearGradient "
                    "id=\"g\"><stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" "
                    "stop-color=\"#0000ff\"/></linearGradient></defs>";
    char buf[160];
    for (int i = 0; i < kGradients; ++i) {
        float x, y, z;
        shapeAt(i, x, y, z);
        if (i % 2)
            snprintf(buf, sizeof buf, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"url(#g)\"/>", x, y, z,
                     z);
        else
            snprintf(buf, sizeof buf, "<circle cx=\"%g\" cy=\"%g\" r=\"%g\" fill=\"url(#g)\"/>", x + z / 2, y + z / 2,
                     z / 2);
        s += buf;
    }
    return s + "</svg>";
}

// One path of 100,000 segments (lines and curves), a random walk of short steps that wanders
// over the frame, filled and stroked.
const std::string& longPathData()
{
    // Generated once and then shared, so the parsed path and the text given to librsvg come from
    // the same string.
    static const std::string d = [] {
        std::string s = "M 960 540";
        char buf[128];
        uint32_t seed = 11;
        // Returns a whole number from -range to range: for 12, a remainder of 0 to 24 less 12. The
        // upper bits are used because the low bits of such a generator repeat after short periods.
        // The fixed seed makes the path the same in every run.
        auto next = [&seed](int range) {
            seed = seed * 1103515245u + 12345u;
            return static_cast<int>((seed >> 16) % static_cast<uint32_t>(2 * range + 1)) - range;
        };
        int x = 960, y = 540;
        auto step = [&](int& v, int limit) {
            v += next(12);
            // Reflects at the borders: -5 becomes 5, and 1925 with limit 1919 becomes 1913. A step
            // is at most 12, so one reflection is enough to come back inside.
            v = v < 0 ? -v : v > limit ? 2 * limit - v : v;
            return v;
        };
        for (int i = 1; i < 100000; ++i) {
            // Every fourth segment is a curve. Its first control point is taken near the old
            // position, so it must be worked out before the two steps move x and y; the second one
            // lies near the new end.
            if (i % 4 == 0) {
                const int cx1 = x + next(8), cy1 = y + next(8);
                step(x, 1919);
                step(y, 1079);
                snprintf(buf, sizeof buf, " C %d %d %d %d %d %d", cx1, cy1, x + next(8), y + next(8), x, y);
            } else {
                step(x, 1919);
                step(y, 1079);
                snprintf(buf, sizeof buf, " L %d %d", x, y);
            }
            s += buf;
        }
        return s + " Z";
    }();
    return d;
}

// Used for the 100,000-segment path and for both paths at the bound. The stroke width is left at
// its default, beside a width of 1 in the plain Cairo version.
void longPathOurs(CairoPaintCtx& ctx, const PathSpec& path)
{
    Properties::PaintParams p;
    p.fill = solid(0.2f, 0.4f, 0.8f);
    p.fillOpacity = 0.5f;
    p.fillRule = 1;
    p.stroke = solid(0, 0, 0);
    ctx.fillAndStroke(Matrix::identity, path, p, 1, ClipList(), false);
}

// Replays a parsed path into Cairo. Commands and coordinates lie in separate arrays, so `v` has to
// advance by exactly what each command owns, or all later points would be read from the wrong
// place.
void appendPlain(cairo_t* cr, const PathSpec& path)
{
    const auto& c = path.commands();
    const float* v = path.coordinates().data();
    for (uint64_t i = 0; i < c.count(); ++i) {
        switch (c[i]) {
        case PathSpec::MOVE_TO:
            cairo_move_to(cr, v[0], v[1]);
            v += 2;
            break;
        case PathSpec::LINE_TO:
            cairo_line_to(cr, v[0], v[1]);
            v += 2;
            break;
        case PathSpec::CURVE_TO:
            // PathSpec stores the end point first and the two control points after it, while Cairo
            // wants the end point last.
            cairo_curve_to(cr, v[2], v[3], v[4], v[5], v[0], v[1]);
            v += 6;
            break;
        case PathSpec::CLOSE:
            cairo_close_path(cr);
            break;
        default:
            // Other commands are not drawn, but their coordinates are still stepped over to keep
            // `v` in line with the commands.
            v += PathSpec::coordinateCount(c[i]);
            break;
        }
    }
}

void longPathPlain(cairo_t* cr, const PathSpec& path)
{
    appendPlain(cr, path);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr, 0.2, 0.4, 0.8, 0.5);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// ---- runners ------------------------------------------------------------------------------

template <typename Draw> void runOurs(benchmark::State& state, const std::string& scene, Draw draw)
{
    // Device and context are made once, outside the timed span, and every iteration draws over the
    // result of the one before. The context is declared second and so is destroyed before the
    // device it was created on.
    CairoRasterDevice device(sRGB, kW, kH, nullptr);
    std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&device, SurfaceARGB, kW, kH, 0, 0));
    double ns = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        draw(*ctx);
        // Inside the timed span, as cairo_surface_flush is for the rivals, so that both sides are
        // measured up to the end of their flush.
        ctx->flushSimple();
        ns += nowNs() - t0;
    }
    // The mean over all iterations. It is stored under the scene's name for report, which the
    // rivals call later.
    g_ours[scene] = ns / static_cast<double>(state.iterations());
    state.counters["fps"] = 1e9 / g_ours[scene];
}

void report(benchmark::State& state, const std::string& scene, double ns)
{
    const double perFrame = ns / static_cast<double>(state.iterations());
    state.counters["fps"] = 1e9 / perFrame;
    // Looks before reading, because operator[] would insert a zero for an unknown scene and the
    // division would yield infinity. With 12 ms for the rival and 4 ms for the context, x_ours is
    // 3.
    if (g_ours.count(scene))
        state.counters["x_ours"] = perFrame / g_ours[scene];
}

// The surface is shared by all frames but each frame gets a new cairo_t, so a draw function may
// leave the fill rule or line width changed, as longPathPlain does. Creating and destroying it
// counts towards the frame.
template <typename Draw> void runPlain(benchmark::State& state, const std::string& scene, Draw draw)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    double ns = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        cairo_t* cr = cairo_create(s);
        draw(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        ns += nowNs() - t0;
    }
    cairo_surface_destroy(s);
    report(state, scene, ns);
}

void runLibrsvg(benchmark::State& state, const std::string& scene, const std::string& svg)
{
    GError* err = nullptr;
    // The document is parsed once, before the clock starts, so the frames measure rendering only.
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
    if (!h) {
        state.SkipWithError(err ? err->message : "librsvg refused the document");
        if (err)
            g_error_free(err);
        return;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    // Covers the whole surface, so the 1920 x 1080 documents are drawn without further scaling.
    const RsvgRectangle viewport{0, 0, kW, kH};
    double ns = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        cairo_t* cr = cairo_create(s);
        rsvg_handle_render_document(h, cr, &viewport, nullptr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        ns += nowNs() - t0;
    }
    cairo_surface_destroy(s);
    g_object_unref(h);
    report(state, scene, ns);
}

void BM_SheetFrame_CairoPaintCtx(benchmark::State& state)
{
    runOurs(state, "sheet", sheetOurs);
}
void BM_SheetFrame_PlainCairo(benchmark::State& state)
{
    runPlain(state, "sheet", sheetPlain);
}
void BM_SheetFrame_Librsvg(benchmark::State& state)
{
    runLibrsvg(state, "sheet", kSheetSvg);
}
// Benchmarks run in the order they are registered. The context's one therefore comes first in each
// group, so that g_ours is filled before the rivals look at it.
BENCHMARK(BM_SheetFrame_CairoPaintCtx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetFrame_PlainCairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetFrame_Librsvg)->Unit(benchmark::kMillisecond);

void BM_Gradients10k_CairoPaintCtx(benchmark::State& state)
{
    runOurs(state, "gradients", gradientsOurs);
}
void BM_Gradients10k_PlainCairo(benchmark::State& state)
{
    runPlain(state, "gradients", gradientsPlain);
}
void BM_Gradients10k_Librsvg(benchmark::State& state)
{
    runLibrsvg(state, "gradients", gradientsSvg());
}
BENCHMARK(BM_Gradients10k_CairoPaintCtx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gradients10k_PlainCairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gradients10k_Librsvg)->Unit(benchmark::kMillisecond);

// Parsed on the first call and kept for the whole process; the context and plain Cairo both draw
// from this one object.
const PathSpec& longPath()
{
    static const PathSpec p = [] {
        PathSpec q;
        q.parse(longPathData().c_str());
        return q;
    }();
    return p;
}
void BM_Path100k_CairoPaintCtx(benchmark::State& state)
{
    runOurs(state, "path", [](CairoPaintCtx& ctx) { longPathOurs(ctx, longPath()); });
}
void BM_Path100k_PlainCairo(benchmark::State& state)
{
    runPlain(state, "path", [](cairo_t* cr) { longPathPlain(cr, longPath()); });
}
void BM_Path100k_Librsvg(benchmark::State& state)
{
    runLibrsvg(state, "path",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\"><path d=\"" + longPathData() +
                   "\" fill=\"#3366cc\" fill-opacity=\"0.5\" fill-rule=\"evenodd\" stroke=\"#000000\"/></svg>");
}
BENCHMARK(BM_Path100k_CairoPaintCtx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Path100k_PlainCairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Path100k_Librsvg)->Unit(benchmark::kMillisecond);

// Paths at the engine's bound of one path (kMaxPathSegments), filled and stroked: a traced map
// (closed cells of four segments tiling the frame) and the self-crossing random walk above,
// stretched to the bound (the worst case a document can ask of one element).
std::string tracedMapData(size_t segments)
{
    // Each cell takes five commands (M, h, v, h, z), hence segments / 5 cells. The column count
    // follows the 16:9 frame so that cells come out square: 1000 segments give 200 cells, sqrt(200
    // * 1920 / 1080) = 18.9, so 19 columns about 101 pixels wide.
    std::string s;
    s.reserve(segments * 12);
    char buf[96];
    const size_t cells = segments / 5;
    const int columns = static_cast<int>(std::ceil(std::sqrt(cells * double(kW) / kH)));
    const double w = double(kW) / columns, h = w;
    for (size_t i = 0; i < cells; ++i) {
        // fmod keeps the top of a row above the lower edge of the frame, whatever the rounding of
        // the column count.
        const double x = (i % columns) * w, y = std::fmod((i / columns) * h, kH);
        // A cell spans 80 % of its pitch, which leaves a gap to its neighbours, so the outlines do
        // not cross. Closing with z draws the fourth side.
        snprintf(buf, sizeof buf, "M%.2f %.2fh%.2fv%.2fh%.2fz", x, y, w * 0.8, h * 0.8, -w * 0.8);
        s += buf;
    }
    return s;
}

std::string walkData(size_t segments)
{
    std::string s = "M 960 540";
    s.reserve(segments * 10);
    char buf[64];
    uint32_t seed = 7;
    int x = 960, y = 540;
    // Starts at 1 because the opening move counts as the first command, so the path has exactly
    // `segments` commands.
    for (size_t i = 1; i < segments; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Each step is -12 to 12. Unlike longPathData this one wraps on the right: 1915 + 10 =
        // 1925 becomes 5, so that one segment crosses the whole frame. Negative values are
        // mirrored back by abs.
        x = std::abs(x + static_cast<int>((seed >> 16) % 25) - 12) % kW;
        seed = seed * 1103515245u + 12345u;
        y = std::abs(y + static_cast<int>((seed >> 16) % 25) - 12) % kH;
        snprintf(buf, sizeof buf, " L %d %d", x, y);
        s += buf;
    }
    return s;
}

// The first call builds both paths, whichever one is asked for. The benchmarks call it ahead of
// runOurs, so parsing stays out of the measured time.
const PathSpec& boundPath(bool walk)
{
    static const PathSpec traced = [] {
        PathSpec q;
        q.parse(tracedMapData(kMaxPathSegments).c_str());
        return q;
    }();
    static const PathSpec walked = [] {
        PathSpec q;
        q.parse(walkData(kMaxPathSegments).c_str());
        return q;
    }();
    return walk ? walked : traced;
}

void BM_PathAtTheBound_TracedMap(benchmark::State& state)
{
    const PathSpec& p = boundPath(false);
    // Counts path commands, so the moves and closes of the map are included.
    state.counters["segments"] = static_cast<double>(p.commands().size());
    runOurs(state, "bound-map", [&](CairoPaintCtx& ctx) { longPathOurs(ctx, p); });
}
void BM_PathAtTheBound_RandomWalk(benchmark::State& state)
{
    const PathSpec& p = boundPath(true);
    state.counters["segments"] = static_cast<double>(p.commands().size());
    runOurs(state, "bound-walk", [&](CairoPaintCtx& ctx) { longPathOurs(ctx, p); });
}
BENCHMARK(BM_PathAtTheBound_TracedMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PathAtTheBound_RandomWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rasteriser's work bound of one path (kMaxPathRasterWork): paths of each shape cut to the
// first commands within it (as the engine cuts them), stroked 1 px wide. Crossing: segments
// between random points of the frame; walk: the self-crossing short steps above; chart: a line
// whose x only grows (no crossing); map: the traced cells. Counters: the commands kept, the
// estimate's rows and crossings, and the stroke's time per kept segment; at the bound every
// shape should take about a second or less.
std::string crossingData(size_t segments)
{
    // Each point is drawn from the full frame rather than near the last one, so the segments are
    // long and cross many others. The generator advances once per coordinate; taking one value for
    // both would tie y to x.
    std::string s = "M 960 540";
    s.reserve(segments * 12);
    char buf[64];
    uint32_t seed = 11;
    for (size_t i = 1; i < segments; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned x = (seed >> 8) % kW;
        seed = seed * 1103515245u + 12345u;
        snprintf(buf, sizeof buf, " L %u %u", x, (seed >> 8) % kH);
        s += buf;
    }
    return s;
}

std::string chartData(size_t segments)
{
    std::string s = "M 0 540";
    s.reserve(segments * 16);
    char buf[64];
    for (size_t i = 1; i < segments; ++i) {
        // x is computed in double, so it grows evenly from 0 towards 1920: halfway through it is
        // 960. y swings by 400 around 540, between 140 and 940, and so stays inside the frame.
        snprintf(buf, sizeof buf, " L %.3f %.2f", double(kW) * i / segments, 540 + 400 * std::sin(i * 0.001));
        s += buf;
    }
    return s;
}

// Cuts the path to the commands that fit the work bound, estimates the work of what is left and
// times its stroke. Cutting and estimating happen before runOurs and are not part of the time.
void pathWork(benchmark::State& state, const std::string& data)
{
    PathSpec whole;
    whole.parse(data.c_str());
    RasterWork all;
    const size_t keep = commandsWithinRasterWork(whole, Matrix::identity, kH, 0.5f, kMaxPathRasterWork, &all);
    // The cut is made on a copy because the full command count is still needed for the "of"
    // counter.
    PathSpec kept = whole;
    kept.truncate(keep);
    // A second estimate over the kept commands alone. INT64_MAX as the limit means that no budget
    // ends it early, so rows and crossings describe the entire kept path.
    const RasterWork work = estimateRasterWork(kept, keep, Matrix::identity, kH, 0.5f, INT64_MAX);
    Properties::PaintParams p;
    // No fill, so the time belongs to the stroke alone.
    p.fill.type = PaintServer::NONE;
    p.stroke = solid(0, 0, 0);
    p.strokeWidth = 1;
    // All four shapes share the scene name "work" and overwrite each other's entry. That works
    // because the value is read back a few lines below, before another shape runs, and no rival
    // reports on this scene.
    runOurs(state, "work", [&](CairoPaintCtx& ctx) { ctx.stroke(Matrix::identity, kept, p, 1, ClipList()); });
    state.counters["kept"] = static_cast<double>(keep);
    state.counters["of"] = static_cast<double>(whole.commands().size());
    state.counters["rows"] = static_cast<double>(work.rows);
    state.counters["crossings"] = static_cast<double>(work.crossings);
    // The lower limit of 1 avoids a division by zero when not a single command fits the bound.
    state.counters["ns_per_segment"] = g_ours["work"] / std::max<double>(1, keep);
}
void BM_PathWork_Crossing(benchmark::State& state)
{
    pathWork(state, crossingData(kMaxPathSegments));
}
void BM_PathWork_Walk(benchmark::State& state)
{
    pathWork(state, walkData(kMaxPathSegments));
}
void BM_PathWork_Chart(benchmark::State& state)
{
    pathWork(state, chartData(kMaxPathSegments));
}
void BM_PathWork_Map(benchmark::State& state)
{
    pathWork(state, tracedMapData(kMaxPathSegments));
}
BENCHMARK(BM_PathWork_Crossing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PathWork_Walk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PathWork_Chart)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PathWork_Map)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- composite ----------------------------------------------------------------------------

double g_compositeOurs = 0;
// 1920 * 1080 * 4 = 8,294,400 bytes. Bytes per nanosecond equal GB/s, so a frame taking 1 ms comes
// to 8.29 GB/s with no further factor.
constexpr double kFrameBytes = 4.0 * kW * kH;

// Builds the picture that both the context and pixman composite. Alpha runs through all values
// from 0 to 255 along the diagonals, so blending meets transparent, partly covered and opaque
// pixels alike.
SurfacePtr sourceFrame()
{
    SurfacePtr s = createCairoBitmap(sRGB, SurfaceARGB, kW, kH);
    cairo_surface_t* image = static_cast<CairoSurface*>(s.get())->image();
    unsigned char* d = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t a = static_cast<uint32_t>((x + y) & 0xFF);
            // The colours are fractions of alpha and so never exceed it, as premultiplied ARGB
            // requires. For x + y = 200: alpha 200, red 100, green 66, blue 50, that is
            // 0xC8644232.
            const uint32_t v = (a << 24) | ((a / 2) << 16) | ((a / 3) << 8) | (a / 4);
            // Rows are reached through the stride, which Cairo may make larger than 4 * kW.
            // Copying a whole uint32_t gives the native byte order that the format is defined in.
            std::memcpy(d + y * stride + x * 4, &v, 4);
        }
    // Cairo has to be told that the pixels were changed behind its back before the surface is used
    // as a source.
    cairo_surface_mark_dirty(image);
    return s;
}

void BM_Composite1080p_CairoPaintCtx(benchmark::State& state)
{
    CairoRasterDevice device(sRGB, kW, kH, nullptr);
    std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&device, SurfaceARGB, kW, kH, 0, 0));
    SurfacePtr src = sourceFrame();
    double ns = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        // Region, target and frame have the same size and the matrix is the identity, so this is a
        // 1:1 composite without scaling, comparable to the pixman call below.
        ctx->fillSurfaceVirtual(0, 0, kW, kH, src, Region{0, 0, kW, kH}, Matrix::identity, ColorSpec(), 1,
                                ClipList(), "frame", nullptr);
        ns += nowNs() - t0;
    }
    // Kept for the pixman and memcpy benchmarks, which are registered after this one and need it
    // for x_ours.
    g_compositeOurs = ns / static_cast<double>(state.iterations());
    state.counters["GB/s"] = kFrameBytes / g_compositeOurs;
}
BENCHMARK(BM_Composite1080p_CairoPaintCtx)->Unit(benchmark::kMillisecond);

void BM_Composite1080p_Pixman(benchmark::State& state)
{
    SurfacePtr src = sourceFrame();
    cairo_surface_t* image = static_cast<CairoSurface*>(src.get())->image();
    std::unique_ptr<uint32_t[]> dst(new uint32_t[static_cast<size_t>(kW) * kH]());
    // Wraps the Cairo surface's pixels without copying them, so `src` has to live as long as `ps`.
    // The stride is in bytes, here as well as in the kW * 4 of the target.
    pixman_image_t* ps =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(image)),
                                 cairo_image_surface_get_stride(image));
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.get(), kW * 4);
    double ns = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        // OVER reads the target as well as the source, blending by the source's alpha; there is no
        // mask, and all offsets are zero.
        pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kW, kH);
        ns += nowNs() - t0;
    }
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    const double perFrame = ns / static_cast<double>(state.iterations());
    state.counters["GB/s"] = kFrameBytes / perFrame;
    // Zero means that the context's benchmark has not run in this process, for example because of
    // a filter; the ratio is then left out.
    if (g_compositeOurs > 0)
        state.counters["x_ours"] = perFrame / g_compositeOurs;
}
BENCHMARK(BM_Composite1080p_Pixman)->Unit(benchmark::kMillisecond);

void BM_Composite1080p_Memcpy(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(kFrameBytes);
    // The trailing parentheses zero both buffers, so their pages have been written once before the
    // clock starts.
    std::unique_ptr<unsigned char[]> a(new unsigned char[bytes]()), b(new unsigned char[bytes]());
    double ns = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        // A plain copy with no blending and no read of the target, which makes it a yardstick of
        // memory speed for the two composites.
        std::memcpy(b.get(), a.get(), bytes);
        // Makes the compiler assume that the copied bytes are read, so it cannot drop the memcpy
        // whose result nobody uses.
        benchmark::ClobberMemory();
        ns += nowNs() - t0;
    }
    const double perFrame = ns / static_cast<double>(state.iterations());
    state.counters["GB/s"] = kFrameBytes / perFrame;
    if (g_compositeOurs > 0)
        state.counters["x_ours"] = perFrame / g_compositeOurs;
}
BENCHMARK(BM_Composite1080p_Memcpy)->Unit(benchmark::kMillisecond);

} // namespace
