/*
 * Turns an SVG file into something a test can compare: a PNG drawn through Cairo, or a text with
 * one line per recorded paint call. The file is parsed and entered into the rendering tree, then a
 * frame runs two walks over the elements, and the update walk has to finish first because the
 * paint walk reads visibility and opacity from the elements' frames. On the picture side, command
 * line tools render a reference and count differing pixels. On the text side, the recorded calls
 * are spelled out in a fixed word order and checked against a stored file. Failures come back as a
 * false, empty or negative result, with the reason in an optional string that may be null.
 */
#include "device/svglib/paint/testing/PixelDriver.h"

#include "device/svglib/dom/testing/DocumentFrameDriver.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "utils/XMLInput.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace svg::testing {

namespace {

// Single quotes for the shell, with any quote inside closed, escaped and reopened.
std::string quoted(const std::string& text)
{
    // For example it's becomes 'it'\''s', which the shell joins back into one word, so paths with
    // spaces or quotes stay a single argument.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output and error of a command, whatever its exit status (compare answers 1 when
// the pictures differ); the status in *status.
std::string runCapturing(const std::string& command, int* status)
{
    std::string out;
    // popen hands over standard output only. compare prints its count to standard error, so
    // without the redirect compareAE would have no number to read.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    // The pipe is drained to its end before pclose, since a child still writing could otherwise
    // block or be stopped by a closed pipe. pclose yields a wait status, not the bare exit code,
    // which is why compareAE takes it apart with WIFEXITED and WEXITSTATUS, while a plain test for
    // zero is enough for success.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// Narrows a node to an Element, or gives null for a null node, a non-element such as text, and an
// element of kind SVG_NONE. The kind is tested before the second cast because that cast checks
// nothing itself; the tree walks rely on the null to skip such nodes.
Element* engineElement(XMLNode* n)
{
    if (!n || !n->isElement())
        return nullptr;
    auto* x = static_cast<XMLElement*>(n);
    return x->kind() == SVG_NONE ? nullptr : static_cast<Element*>(x);
}

// Whether the frame walks enter the element's children. The element's own answer, and, for
// the root and the grouping kinds while their classes may still be stand-ins, their visibility.
bool entersChildren(Element* e, const ClockValue& time)
{
    if (e->descend(time))
        return true;
    // Reached only when the element itself declined. Kinds other than these three keep that
    // refusal; these are entered unless they have a graphic whose frame is hidden.
    const SVGElement k = e->kind();
    if (k != SVG_SVG && k != SVG_G && k != SVG_A)
        return false;
    Locatable* g = e->graphic();
    return !g || g->frame().visible;
}

// Updates one subtree for the given time, parents before children.
void updateTree(Element* e, const ClockValue& time)
{
    // The element's own update precedes entersChildren, which may read frame().visible and should
    // see the state for this time.
    if (Locatable* g = e->graphic())
        g->applyAnimationAfter(time, nullptr);
    if (!entersChildren(e, time))
        return;
    // A use element's instance tree comes before its own children, as in the document's walk.
    if (Element* s = engineElement(e->shadowRoot()))
        updateTree(s, time);
    for (XMLNode* n = e->firstChild(); n; n = n->rawNextSibling())
        if (Element* c = engineElement(n))
            updateTree(c, time);
}

// A translucent element that fills and strokes is drawn opaque into a layer, which is then
// composited at its opacity, so that the stroke covers the fill as in one picture. Without a
// layer (a context that makes no similar ones) it paints at its opacity directly.
void paintElement(Locatable* g, PaintCtx& ctx, const ClockValue& time, float opacity)
{
    // Only the combination of fill and stroke needs the layer. At opacity 0.5, painting both
    // directly would let the fill show through the inner half of the stroke, whereas a single
    // paint has nothing of its own to overlap.
    const bool both = g->paintParams().fill.type != PaintServer::NONE && g->paintParams().stroke.type != PaintServer::NONE;
    if (opacity < 1 && both) {
        // The layer has the context's full size and origin 0,0, so the same device coordinates
        // hold in both and the composite below needs no offset. The unique_ptr frees it on either
        // way out.
        std::unique_ptr<PaintCtx> layer(
            ctx.createSimilar(PaintCtx::UsageScene, ctx.getWidth(), ctx.getHeight(), SurfaceARGB, 0, 0));
        if (layer && *layer) {
            // Opacity 1 here and the real opacity in paintSimilar: the factor must be applied
            // once. Passing 0.5 in both places would leave 0.25.
            g->paintWithOpacity(layer.get(), nullptr, time, 1.0f);
            layer->flushSimple();
            ctx.paintSimilar(layer.get(), SurfaceARGB, Region{0, 0, ctx.getWidth(), ctx.getHeight()}, nullptr, opacity,
                             ClipList());
            return;
        }
    }
    g->paintWithOpacity(&ctx, nullptr, time, opacity);
}

// Group opacity is handed down as a factor (exact while the children of a translucent group do
// not overlap); each element paints with its own folded opacity times that factor.
void paintTree(Element* e, PaintCtx& ctx, const ClockValue& time, float inherited)
{
    // With a group at 0.5 inside an opaque root, the group's children receive 0.5, and a child
    // whose own opacity is 0.8 is painted at 0.4 and hands 0.4 on to its own children.
    float factor = inherited;
    if (Locatable* g = e->graphic()) {
        // A hidden element paints nothing but still has its transform cached for this time, and
        // the walk may go on below it if entersChildren allows.
        if (g->frame().visible)
            paintElement(g, ctx, time, g->frame().opacity * inherited);
        else
            g->cacheTransform(time);
        factor *= g->frame().opacity;
    }
    if (!entersChildren(e, time))
        return;
    // Same order as in updateTree: the instance tree first, then the element's own children, so
    // later siblings are painted over earlier ones.
    if (Element* s = engineElement(e->shadowRoot()))
        paintTree(s, ctx, time, factor);
    for (XMLNode* n = e->firstChild(); n; n = n->rawNextSibling())
        if (Element* c = engineElement(n))
            paintTree(c, ctx, time, factor);
}

// Seconds become whole nanoseconds by rounding, so a product that lands just below a whole number
// because of floating point does not lose a tick.
ClockValue timeOf(double seconds)
{
    return ClockValue(svg::ticks(static_cast<int64_t>(std::llround(seconds * 1e9))));
}

// %g keeps six significant digits, which hides float noise in the texts: 0.1f widens to about
// 0.1000000015 and is still written 0.1, while 1234567 becomes 1.23457e+06.
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v == 0 ? 0.0 : v); // no "-0"
    return buf;
}

std::string matrixText(const Matrix& m)
{
    return "[" + number(m.a) + " " + number(m.b) + " " + number(m.c) + " " + number(m.d) + " " + number(m.e) +
           " " + number(m.f) + "]";
}

// Path data with the canvas commands of the shape builders as words (rect, arc, ellipse).
std::string pathText(const PathSpec& path)
{
    // Commands and coordinates are stored in separate arrays, and at is the running index that
    // joins them. A move to 10,20 and a line to 30,20 read "M 10 20 L 30 20".
    std::string out;
    const float* c = path.coordinates().data();
    const uint64_t total = path.coordinates().count();
    uint64_t at = 0;
    for (PathSpec::Command cmd : path.commands()) {
        const int n = PathSpec::coordinateCount(cmd);
        // Stops at the first command that wants more coordinates than are left, so the loop below
        // never reads past the array. The text then holds the complete commands before it.
        if (at + n > total)
            break;
        const char* word = "?";
        switch (cmd) {
        case PathSpec::MOVE_TO: word = "M"; break;
        case PathSpec::LINE_TO: word = "L"; break;
        case PathSpec::CURVE_TO: word = "C"; break;
        case PathSpec::QUAD_TO: word = "Q"; break;
        case PathSpec::ARC_TO: word = "A"; break;
        case PathSpec::CLOSE: word = "Z"; break;
        case PathSpec::SET_CTM: word = "ctm"; break;
        case PathSpec::ARC_TANGENT: word = "arcTo"; break;
        case PathSpec::CANVAS_ARC: word = "arc"; break;
        case PathSpec::CANVAS_ARC_ANTICLOCKWISE: word = "arc-"; break;
        case PathSpec::CANVAS_ELLIPSE: word = "ellipse"; break;
        case PathSpec::CANVAS_ELLIPSE_ANTICLOCKWISE: word = "ellipse-"; break;
        case PathSpec::CANVAS_RECT: word = "rect"; break;
        }
        if (!out.empty())
            out += ' ';
        out += word;
        // Numbers appear in storage order. For C and Q that is the end point first and the control
        // points after it, as RecordingPaintCtx::flatten reads them, unlike SVG path syntax.
        for (int i = 0; i < n; ++i)
            out += " " + number(c[at + i]);
        at += n;
    }
    return out.empty() ? "(empty)" : out;
}

// Two corners, not a corner and a size: a 100 by 50 rectangle at 10,10 is written "(10 10 110
// 60)".
std::string regionText(const Region& r)
{
    return "(" + std::to_string(r.x0) + " " + std::to_string(r.y0) + " " + std::to_string(r.x1) + " " +
           std::to_string(r.y1) + ")";
}

std::string colourText(const ColorSpec& c)
{
    return "rgb(" + number(c[0]) + "," + number(c[1]) + "," + number(c[2]) + ")";
}

// Writes a paint as one word or one bracketed group, so that it can stand inside a describe line.
std::string serverText(const PaintServer& s)
{
    switch (s.type) {
    case PaintServer::NONE:
        return "none";
    case PaintServer::SOLID:
        return colourText(s.color);
    case PaintServer::LINEAR:
    case PaintServer::RADIAL: {
        // The bracket opened here is closed at the return, after the units, transform, stops and
        // fallback have been appended.
        std::string out = s.type == PaintServer::LINEAR
                              ? "linear(" + number(s.x1) + " " + number(s.y1) + " " + number(s.x2) + " " + number(s.y2)
                              : "radial(" + number(s.cx) + " " + number(s.cy) + " " + number(s.r) + " " +
                                    number(s.fx) + " " + number(s.fy) + " " + number(s.fr);
        out += s.units == 1 ? " user" : " box";
        // An identity transform is left out, so a missing matrix in the text means identity.
        if (!(s.gradientTransform == Matrix::identity))
            out += " " + matrixText(s.gradientTransform);
        // A stop halfway along in half-transparent red reads "0.5:rgb(1,0,0)/0.5".
        for (const PaintServer::Stop& st : s.stops)
            out += " " + number(st.offset) + ":" + colourText(st.color) + "/" + number(st.opacity);
        // The color field does double duty: the paint itself for SOLID, the fallback for a
        // gradient, valid there only when hasFallbackColor is set.
        if (s.hasFallbackColor)
            out += " fallback " + colourText(s.color);
        return out + ")";
    }
    case PaintServer::STOCK_IMAGE:
        return "stock";
    }
    return "?";
}

} // namespace

bool PixelDriver::load(XMLDocument& document, const std::string& svgFile, std::string* error)
{
    int line = -1, column = -1;
    unsigned elements = 0;
    // A parse that succeeds but leaves no document element counts as a failure too, so after a
    // true result the document has a root.
    if (!document.parse(std::make_unique<XMLFileInput>(svgFile), line, column, elements, false) ||
        !document.documentElement()) {
        if (error)
            *error = svgFile + ": no tree (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
        return false;
    }
    // The tree enters at time zero, whatever frame is drawn later. A root that is no engine
    // element is not an error: load still answers true and drawFrame then draws nothing.
    if (Element* root = engineElement(document.documentElement()))
        root->enterRenderingTreeRecursive(nullptr, timeOf(0));
    return true;
}

void PixelDriver::drawFrame(XMLDocument& document, PaintCtx& ctx, const ClockValue& time)
{
    // The document's own frame (viewport, cache groups, root paint pass) replaces these two
    // walks once it exists.
    Element* root = engineElement(document.documentElement());
    if (!root)
        return;
    // The whole tree is updated before any element paints, so painting does not mix elements of
    // two different times.
    updateTree(root, time);
    paintTree(root, ctx, time, 1.0f);
}

bool PixelDriver::renderPng(const std::string& svgFile, const std::string& pngFile, const Frame& frame,
                            std::string* error)
{
    // Two routes to the same PNG: through a DocumentFrameDriver, or through this class's own load
    // and drawFrame on a raster context made here.
    if (frame.throughDocument) {
        DocumentFrameDriver driver(frame.width, frame.height);
        if (!driver.open(svgFile)) {
            if (error)
                *error = svgFile + ": the document did not open";
            return false;
        }
        // The frame at time zero is run first in any case, and a second one follows only for
        // another time, so the picture at 2 seconds is the driver's second frame.
        driver.frame(0);
        if (frame.seconds != 0)
            driver.frameAtNs(static_cast<int64_t>(frame.seconds * 1e9));
        CairoPaintCtx* c = driver.context();
        // Cairo borrows these pixels without copying them, so the driver must outlive the surface,
        // and destroying the surface leaves the pixels alone. RGB24 still uses four bytes a pixel
        // and ignores the top one, which drops alpha from the PNG.
        cairo_surface_t* out = cairo_image_surface_create_for_data(c->pixels(), CAIRO_FORMAT_RGB24, frame.width,
                                                                   frame.height, c->rowBytes());
        const cairo_status_t status = cairo_surface_write_to_png(out, pngFile.c_str());
        cairo_surface_destroy(out);
        if (status != CAIRO_STATUS_SUCCESS && error)
            *error = pngFile + ": " + cairo_status_to_string(status);
        return status == CAIRO_STATUS_SUCCESS;
    }
    XMLDocument document;
    if (!load(document, svgFile, error))
        return false;
    // Declared before the context that is given its address, so that the context is destroyed
    // first.
    CairoRasterDevice device(sRGB, frame.width, frame.height, nullptr);
    std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&device, SurfaceARGB, frame.width, frame.height, 0, 0));
    if (!ctx || !*ctx) {
        if (error)
            *error = "no Cairo raster context of " + std::to_string(frame.width) + " x " + std::to_string(frame.height);
        return false;
    }
    drawFrame(document, *ctx, timeOf(frame.seconds));
    // Written without alpha: the fixtures paint an opaque background, as ImageMagick's AE
    // count ignores alpha.
    cairo_surface_t* out = cairo_image_surface_create_for_data(ctx->pixels(), CAIRO_FORMAT_RGB24, frame.width,
                                                               frame.height, ctx->rowBytes());
    // The status is taken before the surface is destroyed and covers both a surface that could not
    // be made and a file that could not be written.
    const cairo_status_t status = cairo_surface_write_to_png(out, pngFile.c_str());
    cairo_surface_destroy(out);
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error)
            *error = pngFile + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

// An empty result can mean a failed load or a picture that made no calls; only the load failure
// sets *error.
std::string PixelDriver::recordCalls(const std::string& svgFile, const Frame& frame, std::string* error)
{
    XMLDocument document;
    if (!load(document, svgFile, error))
        return {};
    RecordingPaintCtx ctx(frame.width, frame.height);
    drawFrame(document, ctx, timeOf(frame.seconds));
    std::string text;
    // The calls are described while the document is still alive, because a Call refers to its
    // paint server by pointer. Each line ends in a newline, the last one included.
    for (const RecordingPaintCtx::Call& call : ctx.calls())
        text += describe(call) + "\n";
    return text;
}

std::string PixelDriver::describe(const RecordingPaintCtx::Call& call)
{
    // A typical line is "fill ctm [1 0 0 1 0 0] path M 0 0 L 9 0 fill rgb(1,0,0) clip (0 0 64
    // 48)". Values equal to their default are left out, so a missing word means the default;
    // changing the words or their order invalidates the stored reference texts.
    std::string line = call.op;
    const bool rectangle = call.op == "fillSolidRect" || call.op == "fillRectVirtual" || call.op == "fillSurface";
    if (rectangle) {
        line += " rect " + regionText(call.rect);
        if (call.server)
            line += " paint " + serverText(*call.server);
    } else {
        line += " ctm " + matrixText(call.ctm);
        line += " path " + pathText(call.path);
        const Properties::PaintParams& p = call.params;
        // The fill part is dropped only for "stroke" and the stroke part only for "fill", so
        // fillAndStroke and isPointIn show both.
        if (call.op != "stroke") {
            line += " fill " + serverText(p.fill);
            if (p.fillOpacity != 1)
                line += " fill-opacity " + number(p.fillOpacity);
            if (p.fillRule)
                line += " evenodd";
        }
        if (call.op != "fill" && p.stroke.type != PaintServer::NONE) {
            line += " stroke " + serverText(p.stroke) + " width " + number(p.strokeWidth);
            if (p.strokeOpacity != 1)
                line += " stroke-opacity " + number(p.strokeOpacity);
            static const char* const caps[] = {"butt", "round", "square"};
            static const char* const joins[] = {"miter", "round", "bevel"};
            // Index 0 is the default and stays unwritten, and the upper bound keeps an unexpected
            // value from reading past the three names. A lineCap of 2 gives " cap square".
            if (p.lineCap > 0 && p.lineCap < 3)
                line += std::string(" cap ") + caps[p.lineCap];
            if (p.lineJoin > 0 && p.lineJoin < 3)
                line += std::string(" join ") + joins[p.lineJoin];
            if (p.miterLimit != 4)
                line += " miterlimit " + number(p.miterLimit);
            if (p.dashArray.size() != 0) {
                line += " dash";
                for (float d : p.dashArray)
                    line += " " + number(d);
                line += " offset " + number(p.dashOffset);
            }
        }
    }
    // Written for each kind of call, rectangles and paths alike.
    line += " clip " + regionText(call.clip);
    if (call.opacity != 1)
        line += " opacity " + number(call.opacity);
    if (!call.label.empty())
        line += " label " + call.label;
    return line;
}

bool PixelDriver::rsvgConvert(const std::string& svgFile, const std::string& pngFile, int width, int height,
                              std::string* error)
{
    int status = 0;
    // Both sizes are given so that the reference has the frame's dimensions; compareAE refuses
    // pictures of unequal size.
    const std::string out = runCapturing("rsvg-convert -w " + std::to_string(width) + " -h " +
                                             std::to_string(height) + " -o " + quoted(pngFile) + " " + quoted(svgFile),
                                         &status);
    if (status != 0 && error)
        *error = "rsvg-convert: " + out;
    return status == 0;
}

long PixelDriver::compareAE(const std::string& pngA, const std::string& pngB, double fuzzPercent, bool blur,
                            std::string* message)
{
    std::string a = pngA, b = pngB;
    int status = 0;
    // compare counts only the overlap of pictures of different sizes: refuse them.
    const std::string sizes =
        runCapturing("identify -format '%w %h\\n' " + quoted(pngA) + " " + quoted(pngB), &status);
    // Two pictures of 64 by 48 give "64 48" on two lines. Extraction skips the line break, and
    // fewer than four numbers count as a failure.
    std::istringstream in(sizes);
    int wa = 0, ha = 0, wb = 0, hb = 0;
    if (status != 0 || !(in >> wa >> ha >> wb >> hb) || wa != wb || ha != hb) {
        if (message)
            *message = status != 0 ? sizes : "the pictures differ in size: " + sizes;
        return -1;
    }
    // Blurring by one pixel evens out small antialiasing differences along edges, so the count
    // reflects differences of shape or colour more than of rasteriser.
    if (blur) {
        // compare itself takes no blur: blurred copies beside the originals.
        a = pngA + ".blur.png";
        b = pngB + ".blur.png";
        for (const auto& [from, to] : {std::pair{pngA, a}, std::pair{pngB, b}}) {
            const std::string out = runCapturing("convert " + quoted(from) + " -blur 0x1 " + quoted(to), &status);
            if (status != 0) {
                if (message)
                    *message = "convert: " + out;
                return -1;
            }
        }
    }
    // The null: target throws away the difference picture compare would otherwise write; only the
    // printed count is wanted.
    const std::string out =
        runCapturing("compare -metric AE -fuzz " + number(fuzzPercent) + "% " + quoted(a) + " " + quoted(b) + " null:",
                     &status);
    if (message)
        *message = out;
    // 0 same, 1 different; anything else (2: a missing file, other sizes) is a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    // Read as a double because ImageMagick may print large counts as 1.23457e+06, which an integer
    // parser would take for 1. strtod stops at the first other character, so text after the number
    // does no harm.
    char* end = nullptr;
    const double count = std::strtod(out.c_str(), &end);
    // No leading number, or one that is not a finite count, is a failure and not a zero, since
    // zero would mean equal pictures.
    if (end == out.c_str() || !std::isfinite(count) || count < 0)
        return -1;
    return static_cast<long>(count);
}

bool PixelDriver::matchesGolden(const std::string& text, const std::string& goldenFile, std::string* diff)
{
    const char* update = std::getenv("UPDATE_GOLDEN");
    // Only the exact value "1" rewrites the reference; an empty variable or "true" compares as
    // usual.
    if (update && std::string(update) == "1") {
        // The temporary stream is flushed and closed at the end of this statement.
        std::ofstream(goldenFile, std::ios::binary) << text;
        return true;
    }
    // Binary mode on both sides keeps line endings untranslated, so the comparison is byte for
    // byte.
    std::ifstream in(goldenFile, std::ios::binary);
    if (!in) {
        if (diff)
            *diff = goldenFile + " is missing (UPDATE_GOLDEN=1 writes it)";
        return false;
    }
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() == text)
        return true;
    if (diff) {
        // The first line that differs, with its number.
        std::istringstream e(expected.str()), a(text);
        std::string el, al;
        int n = 1;
        for (;; ++n) {
            const bool he = static_cast<bool>(std::getline(e, el)), ha = static_cast<bool>(std::getline(a, al));
            // Reached when the texts differ only in a final newline: no line differs, *diff is
            // left as it was, and the result is still false.
            if (!he && !ha)
                break;
            if (!he || !ha || el != al) {
                *diff = goldenFile + " line " + std::to_string(n) + ":\n  expected: " + (he ? el : "(end)") +
                        "\n  actual:   " + (ha ? al : "(end)");
                break;
            }
        }
    }
    return false;
}

} // namespace svg::testing
