/*
 * Turns a script's 2D canvas calls into drawing on an off-screen ARGB bitmap. Setters change
 * m_state, which save() and restore() copy to and from a stack, while path calls build m_path
 * outside that state. A drawing call captures by value the paint, matrix and clips in force and
 * queues them through draw(); flush() runs the queue in order once the bitmap exists, and
 * paintPending() makes the bitmap first if need be. Images go through drawNow(), which empties the
 * queue and then paints at once. Shadows are drawn into an alpha-only context, blurred, and
 * composited beneath their shape from a snapshot of the state.
 */
#include "device/svglib/graphics/Canvas2D.h"

#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/paint/CssFontShorthand.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/text/TextLayout.h"
#include "device/svglib/text/internal/TextElementSupport.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace svg {

namespace {

// One NaN or infinity among the values fails the whole list, so callers can test their arguments
// together before narrowing them to float or touching any state.
bool finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The eleven canvas compositing names, values 0 to 10 of Properties::CompositeOperation (the
// blend modes 11 to 14 are not offered to scripts; 15 is clearRect's).
const char* const kCompositeNames[] = {"source-over",     "source-atop",      "source-in",      "source-out",
                                       "destination-over", "destination-atop", "destination-in", "destination-out",
                                       "lighter",          "copy",             "xor"};

// The three outputs are written only after the parse succeeds, so callers can pass fields of
// m_state directly and a bad colour leaves the old style whole.
bool parseStyle(const std::string& text, PaintServer& server, float& alpha, std::string& serialized)
{
    ColorSpec color;
    float a = 1;
    // The parser gets a C string and would stop at an embedded NUL, taking "red" followed by a NUL
    // and other text for plain "red"; such strings are refused first.
    if (text.find('\0') != std::string::npos || !color.parse(text.c_str(), &a))
        return false;
    server = PaintServer(color);
    alpha = a;
    serialized = color.unparse(a); // "#rrggbb", or "rgba(r, g, b, 0.500)"
    return true;
}

// The position of a word in these tables is the number stored in the state, so their order is part
// of the contract: textAlign is cast to TextRunParams::TextAnchor, and textBaseline also indexes
// kBaselineFactors.
const char* const kLineCaps[] = {"butt", "round", "square"};
const char* const kLineJoins[] = {"miter", "round", "bevel"};
const char* const kTextAligns[] = {"start", "center", "end", "left", "right"};
const char* const kTextBaselines[] = {"alphabetic", "top", "hanging", "middle", "ideographic", "bottom"};

// The match is exact and case-sensitive. On no match out keeps its value, so a setter given an
// unknown word leaves the state as it was.
template <size_t N> bool keyword(const char* const (&names)[N], const std::string& value, int32_t& out)
{
    for (size_t i = 0; i < N; ++i)
        if (value == names[i]) {
            out = static_cast<int32_t>(i);
            return true;
        }
    return false;
}

} // namespace

// --- Gradients

Canvas2D::Gradient::~Gradient()
{
    releaseScriptRef(scriptObject);
}

// Two kinds of failure are told apart: offsetOk is false for an offset that is not finite or lies
// outside 0 to 1, and stays true when only the colour fails to parse. The offset is tested first,
// so a call wrong in both reports the offset.
bool Canvas2D::Gradient::addColorStop(double offset, const std::string& color, bool& offsetOk)
{
    offsetOk = std::isfinite(offset) && offset >= 0 && offset <= 1;
    if (!offsetOk)
        return false;
    PaintServer server;
    float alpha = 1;
    std::string serialized;
    if (!parseStyle(color, server, alpha, serialized))
        return false;
    PaintServer::Stop stop;
    stop.color = server.color;
    stop.opacity = alpha;
    stop.offset = static_cast<float>(offset);
    // After the stops of the same offset: stops at one offset keep their order.
    auto at = stops.begin();
    // Walks past equal offsets as well as smaller ones. With stops at 0, 0.5 and 1, a new stop at
    // 0.5 goes in at index 2, behind the older 0.5 and before 1, and the list stays sorted.
    while (at != stops.end() && at->offset <= stop.offset)
        ++at;
    stops.insert(at, stop);
    return true;
}

// Builds the paint from the stops present at the time of the call. fillParams() and strokeParams()
// call this for each drawing, so a stop added later shows in later drawings but not in those
// already queued.
PaintServer Canvas2D::Gradient::server() const
{
    PaintServer out;
    // Without stops the result is a default-constructed PaintServer, the same value clearRect()
    // uses for its unused stroke.
    if (stops.empty())
        return out;
    vector<PaintServer::Stop> list;
    for (const PaintServer::Stop& stop : stops)
        list.push_back(stop);
    // The meaning of g depends on radial: six numbers (x0, y0, r0, x1, y1, r1) when it is set,
    // otherwise the first four as x0, y0, x1, y1.
    auto f = [this](int i) { return static_cast<float>(g[i]); };
    if (radial)
        out.set(f(0), f(1), f(2), f(3), f(4), f(5), list);
    else
        out.set(f(0), f(1), f(2), f(3), list);
    return out;
}

std::shared_ptr<Canvas2D::Gradient> Canvas2D::LinearGradient(double x0, double y0, double x1, double y1)
{
    if (!finite({x0, y0, x1, y1}))
        return nullptr;
    auto gradient = std::make_shared<Gradient>();
    const double g[] = {x0, y0, x1, y1};
    std::copy(std::begin(g), std::end(g), gradient->g);
    return gradient;
}

// A null result has two causes, and negative separates them. Finiteness is tested first, so a NaN
// centre together with a radius of -1 gives null with negative still false.
std::shared_ptr<Canvas2D::Gradient> Canvas2D::RadialGradient(double x0, double y0, double r0, double x1, double y1,
                                                             double r1, bool& negative)
{
    negative = false;
    if (!finite({x0, y0, r0, x1, y1, r1}))
        return nullptr;
    if (r0 < 0 || r1 < 0) {
        negative = true;
        return nullptr;
    }
    auto gradient = std::make_shared<Gradient>();
    gradient->radial = true;
    const double g[] = {x0, y0, r0, x1, y1, r1};
    std::copy(std::begin(g), std::end(g), gradient->g);
    return gradient;
}

Canvas2D::Canvas2D(Canvas* canvas) : m_pCanvas(canvas) {}

Canvas2D::~Canvas2D()
{
    releaseScriptRef(m_pScriptObject);
}

void Canvas2D::setScriptObject(ScriptRef* ref)
{
    resetScriptRef(m_pScriptObject, ref);
}

// Creates the bitmap on first need and keeps it until reset(). An existing bitmap gives true even
// when like is null; otherwise a context is needed to create one of its kind, and a refused size
// or failed creation gives false with nothing stored.
bool Canvas2D::makeBitmap(PaintCtx* like)
{
    if (m_pBitmap)
        return true;
    if (!like)
        return false;
    int width = 0, height = 0;
    if (!m_pCanvas->getSize(width, height, like))
        return false;
    m_pBitmap.reset(like->createSimilar(PaintCtx::UsageRaster, width, height, SurfaceARGB, 0, 0));
    if (!m_pBitmap)
        return false;
    m_pBitmap->setProfilingLabel("Canvas");
    return true;
}

// Queues the operation, which must own everything it uses because it can run long after the call
// returns. False means that it was not queued: the bitmap could not be made, or the queue is full
// with no bitmap to empty it into.
bool Canvas2D::draw(PaintCtx* current, Operation operation)
{
    // Outside a frame (a load script, a timer between frames) the operation waits for the paint
    // that makes the bitmap; within one the bitmap is made now, so that its size is refused at
    // once when too large.
    if (current && !makeBitmap(current))
        return false;
    // Keeps the queue bounded when a script draws a great deal between paints. With a bitmap the
    // older operations are run to make room, which keeps their order; without one they must wait,
    // so the new one is turned down.
    if (m_vPending.size() >= kMaxPendingOperations) {
        if (!m_pBitmap)
            return false;
        flush();
    }
    m_vPending.push_back(std::move(operation));
    m_bPending = true;
    noteDrawn();
    return true;
}

void Canvas2D::noteDrawn()
{
    // A frame replayed from its record would not show the new pixels: the document changed.
    if (XMLDocument* document = m_pCanvas->document())
        document->setModified(true);
}

bool Canvas2D::paintPending(PaintCtx* ctx)
{
    // The bitmap has to be tried before flush(), since flush() discards the queue when there is
    // none. With nothing queued no bitmap is made, and the result tells the caller whether there
    // is one to show.
    if (!m_pBitmap && !m_vPending.empty() && !makeBitmap(ctx))
        m_vPending.clear(); // the canvas has no bitmap (its size is refused): nothing to draw into
    flush();
    return m_pBitmap != nullptr;
}

// For operations that cannot wait, such as one that borrows its caller's locals. It needs either
// an existing bitmap or a context to make one from.
bool Canvas2D::drawNow(PaintCtx* current, const Operation& operation)
{
    if (!makeBitmap(current))
        return false;
    // Older queued drawing has to land first, or it would paint over this newer operation.
    flush();
    operation(*m_pBitmap);
    // flush() has just cleared the flag, and the bitmap has changed since, so it is raised again
    // although the queue is empty.
    m_bPending = true;
    noteDrawn();
    return true;
}

// The count of numbers picks the form: 2 gives the destination corner, 4 adds the destination
// size, 8 gives a source rectangle and then a destination rectangle. False is returned only for a
// source rectangle of zero width or height; other calls that draw nothing return true.
bool Canvas2D::drawImage(PaintCtx* current, const ImageSource& source, int count, const double* n)
{
    double sx = 0, sy = 0, sw = source.width, sh = source.height, dx = 0, dy = 0, dw = source.width,
           dh = source.height;
    if (count == 2) {
        dx = n[0], dy = n[1];
    } else if (count == 4) {
        dx = n[0], dy = n[1], dw = n[2], dh = n[3];
    } else if (count == 8) {
        sx = n[0], sy = n[1], sw = n[2], sh = n[3], dx = n[4], dy = n[5], dw = n[6], dh = n[7];
    } else {
        return true;
    }
    // A rectangle given with a negative size is rewritten to cover the same area with a positive
    // one: x = 50, w = -20 becomes x = 30, w = 20. The image is therefore not mirrored.
    auto turn = [](double& x, double& w) {
        if (w < 0) {
            x += w;
            w = -w;
        }
    };
    turn(sx, sw);
    turn(sy, sh);
    turn(dx, dw);
    turn(dy, dh);
    // Tested before the scale below, which divides by sw and sh.
    if (sw == 0 || sh == 0)
        return false;
    if (!finite({sx, sy, sw, sh, dx, dy, dw, dh}))
        return true;
    // Maps source pixels to the device: move the source corner to the origin, scale, move to the
    // destination, then apply the canvas transform. For a 20 by 20 source at (10, 10) drawn 40 by
    // 40 at (100, 50), the scale is 2, so (10, 10) lands on (100, 50) and (30, 30) on (140, 90).
    Matrix m = m_state.transform;
    m.translate(static_cast<float>(dx), static_cast<float>(dy));
    if (dw != sw || dh != sh)
        m.scale(static_cast<float>(dw / sw), static_cast<float>(dh / sh));
    m.translate(static_cast<float>(-sx), static_cast<float>(-sy));
    const Region srcArea{static_cast<int32_t>(std::floor(sx)), static_cast<int32_t>(std::floor(sy)),
                         static_cast<int32_t>(std::ceil(sx + sw)), static_cast<int32_t>(std::ceil(sy + sh))};
    // The device box of the source rectangle within the source bounds.
    const double bx0 = std::fmax(sx, 0), by0 = std::fmax(sy, 0), bx1 = std::fmin(sx + sw, source.width),
                 by1 = std::fmin(sy + sh, source.height);
    // The part of the source rectangle outside the image has no pixels. With an image 100 wide, sx
    // = 90 and sw = 20, only 90 to 100 is painted, at the scale of the full rectangle; with no
    // overlap nothing is drawn.
    if (!(bx1 > bx0) || !(by1 > by0))
        return true;
    PathSpec box;
    box.rect(static_cast<float>(bx0), static_cast<float>(by0), static_cast<float>(bx1 - bx0),
             static_cast<float>(by1 - by0));
    float x0, y0, x1, y1;
    if (!box.getBoundingBox(m, x0, y0, x1, y1))
        return true;
    const int32_t X0 = static_cast<int32_t>(std::floor(x0)), Y0 = static_cast<int32_t>(std::floor(y0)),
                  X1 = static_cast<int32_t>(std::ceil(x1)), Y1 = static_cast<int32_t>(std::ceil(y1));
    if (!source.picture && !source.canvas)
        return true;
    ClipList clips;
    for (const Region& r : m_state.clips)
        clips.push_back(r);
    const float alpha = m_state.globalAlpha;
    const Properties::CompositeOperation op = m_state.composite;
    // Captures by reference, which is sound only because drawNow() runs the operation before this
    // method returns. Passing the same lambda to draw() would leave dangling references in the
    // queue.
    drawNow(current, [&](PaintCtx& bitmap) {
        if (source.picture) {
            if (VideoSurface* video = source.picture(bitmap))
                bitmap.fillVideo(X0, Y0, X1, Y1, video, srcArea, m, alpha, clips, op);
        } else if (source.canvas != &bitmap) {
            bitmap.fillPaintCtx(X0, Y0, X1, Y1, source.canvas, srcArea, m, ColorSpec(0, 0, 0), alpha, clips, op);
        }
    });
    return true;
}

// Runs the queue in the order of the calls and empties it. Without a bitmap the operations are
// dropped unrun, so a caller that wants them kept has to make the bitmap first.
void Canvas2D::flush()
{
    if (m_pBitmap)
        for (Operation& op : m_vPending)
            op(*m_pBitmap);
    m_vPending.clear();
    m_bPending = false;
}

// Queued operations are discarded and not run, as the bitmap they were meant for goes too. The
// next drawing or paint with work queued makes a new bitmap at the size the canvas then has.
void Canvas2D::reset()
{
    m_pBitmap.reset();
    m_vPending.clear();
    m_bPending = true;
    m_state = State();
    m_vStack.clear();
    beginPath();
}

void Canvas2D::clearAllCache(PaintCtx* ctx)
{
    // Runs what is queued before the caches go, so that the older drawing does not fill them again
    // afterwards.
    flush();
    if (m_pBitmap)
        m_pBitmap->clearAllCache(ctx);
}

// --- State

void Canvas2D::save()
{
    // The current path is not part of the state, so a later restore() brings back the transform,
    // styles and clips but leaves the path under construction alone.
    m_vStack.push_back(m_state);
}

void Canvas2D::restore()
{
    // A restore() without a matching save() is ignored and the state stays as it is.
    if (m_vStack.empty())
        return;
    m_state = std::move(m_vStack.back());
    m_vStack.pop_back();
}

// --- Transforms

void Canvas2D::scale(double x, double y)
{
    if (finite({x, y}))
        m_state.transform.scale(static_cast<float>(x), static_cast<float>(y));
}

void Canvas2D::rotate(double radians)
{
    if (finite({radians}))
        m_state.transform.rotate(static_cast<float>(radians));
}

void Canvas2D::translate(double x, double y)
{
    if (finite({x, y}))
        m_state.transform.translate(static_cast<float>(x), static_cast<float>(y));
}

// Multiplies onto the current matrix, where setTransform() replaces it. In both, one number that
// is not finite makes the call do nothing. Segments already in the path keep the matrix they were
// added under; see segmentTransform().
void Canvas2D::transform(double a, double b, double c, double d, double e, double f)
{
    if (finite({a, b, c, d, e, f}))
        m_state.transform *= Matrix(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
                                    static_cast<float>(d), static_cast<float>(e), static_cast<float>(f));
}

void Canvas2D::setTransform(double a, double b, double c, double d, double e, double f)
{
    if (finite({a, b, c, d, e, f}))
        m_state.transform = Matrix(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
                                   static_cast<float>(d), static_cast<float>(e), static_cast<float>(f));
}

void Canvas2D::resetTransform()
{
    m_state.transform = Matrix();
}

// --- Properties

bool Canvas2D::setLineWidth(double value)
{
    if (!std::isfinite(value) || value <= 0)
        return false;
    m_state.lineWidth = static_cast<float>(value);
    return true;
}

bool Canvas2D::setMiterLimit(double value)
{
    if (!std::isfinite(value) || value <= 0)
        return false;
    m_state.miterLimit = static_cast<float>(value);
    return true;
}

bool Canvas2D::setGlobalAlpha(double value)
{
    if (!std::isfinite(value) || value < 0 || value > 1)
        return false;
    m_state.globalAlpha = static_cast<float>(value);
    return true;
}

bool Canvas2D::setLineDashOffset(double value)
{
    if (!std::isfinite(value))
        return false;
    m_state.lineDashOffset = static_cast<float>(value);
    return true;
}

bool Canvas2D::setLineCap(const std::string& value)
{
    return keyword(kLineCaps, value, m_state.lineCap);
}

bool Canvas2D::setLineJoin(const std::string& value)
{
    return keyword(kLineJoins, value, m_state.lineJoin);
}

bool Canvas2D::setTextAlign(const std::string& value)
{
    return keyword(kTextAligns, value, m_state.textAlign);
}

bool Canvas2D::setTextBaseline(const std::string& value)
{
    return keyword(kTextBaselines, value, m_state.textBaseline);
}

// The name lookups map a stored index back to its word and fall back to the first entry, the
// default, for a number outside the table.
const char* Canvas2D::textAlignName(int32_t align)
{
    return align >= 0 && align < 5 ? kTextAligns[align] : kTextAligns[0];
}

const char* Canvas2D::textBaselineName(int32_t baseline)
{
    return baseline >= 0 && baseline < 6 ? kTextBaselines[baseline] : kTextBaselines[0];
}

const char* Canvas2D::lineCapName(int32_t cap)
{
    return cap >= 0 && cap < 3 ? kLineCaps[cap] : kLineCaps[0];
}

const char* Canvas2D::lineJoinName(int32_t join)
{
    return join >= 0 && join < 3 ? kLineJoins[join] : kLineJoins[0];
}

bool Canvas2D::setGlobalCompositeOperation(const std::string& value)
{
    for (size_t i = 0; i < std::size(kCompositeNames); ++i)
        if (value == kCompositeNames[i]) {
            // The cast relies on the table having the order of the enumeration: "lighter" at index
            // 8 becomes the operator of value 8. An unknown name leaves the operator unchanged.
            m_state.composite = static_cast<Properties::CompositeOperation>(i);
            return true;
        }
    return false;
}

std::string Canvas2D::globalCompositeOperation() const
{
    const size_t i = static_cast<size_t>(m_state.composite);
    return i < std::size(kCompositeNames) ? kCompositeNames[i] : kCompositeNames[0];
}

bool Canvas2D::setFont(const std::string& text, Properties* properties, const ClockValue& time)
{
    // Parsed into a fresh object and moved into the state only on success, so a string that fails
    // half-way cannot leave a mixture of the old font and the new.
    Properties::FontParams font; // no family, size 0: what the text gives, or nothing
    if (text.find('\0') != std::string::npos || !parse_css_font(text, font, properties, time))
        return false;
    m_state.font = std::move(font);
    return true;
}

std::string Canvas2D::font() const
{
    std::string out;
    serialize_css_font(m_state.font, out);
    return out;
}

bool Canvas2D::setLineDash(const std::vector<double>& segments)
{
    std::vector<float> dash;
    dash.reserve(segments.size() * 2);
    for (double v : segments) {
        // One bad length refuses the whole list, and the dash in force stays, because the new list
        // is built aside and moved in at the end.
        if (!std::isfinite(v) || v < 0)
            return false;
        dash.push_back(static_cast<float>(v));
    }
    // A list of odd length is repeated once so that dashes and gaps pair up: 5, 3, 2 becomes 5, 3,
    // 2, 5, 3, 2. The length is read before the loop because the vector grows inside it.
    if (dash.size() % 2 != 0) {
        const size_t n = dash.size();
        for (size_t i = 0; i < n; ++i)
            dash.push_back(dash[i]);
    }
    m_state.lineDash = std::move(dash);
    return true;
}

bool Canvas2D::setFillStyle(const std::string& color)
{
    if (!parseStyle(color, m_state.fill, m_state.fillAlpha, m_state.fillStyle))
        return false;
    // fillParams() prefers a gradient to a colour, so the old gradient has to be let go or the new
    // colour would not show. A colour that fails to parse returns earlier and leaves the gradient
    // in use.
    m_state.fillGradient.reset();
    return true;
}

bool Canvas2D::setStrokeStyle(const std::string& color)
{
    if (!parseStyle(color, m_state.stroke, m_state.strokeAlpha, m_state.strokeStyle))
        return false;
    m_state.strokeGradient.reset();
    return true;
}

// The gradient is shared and not copied, and states pushed by save() share it too. A null pointer
// is ignored, which keeps the current style.
void Canvas2D::setFillGradient(std::shared_ptr<Gradient> gradient)
{
    if (gradient)
        m_state.fillGradient = std::move(gradient);
}

void Canvas2D::setStrokeGradient(std::shared_ptr<Gradient> gradient)
{
    if (gradient)
        m_state.strokeGradient = std::move(gradient);
}

// --- Path

void Canvas2D::beginPath()
{
    m_path.clear();
    m_bPathEmpty = true;
    m_pathStart = m_pathLast = Matrix();
}

// Call before adding a segment. The first segment fixes m_pathStart, the matrix the whole path is
// later painted with; after that a matrix is recorded in the path only when it differs from the
// last one. So moveTo, scale(2, 2), lineTo stores the move, a matrix change and the line, each
// point keeping its own transform.
void Canvas2D::segmentTransform()
{
    if (m_bPathEmpty) {
        m_pathStart = m_pathLast = m_state.transform;
        m_bPathEmpty = false;
    } else if (!(m_pathLast == m_state.transform)) {
        m_path.setCTM(m_state.transform);
        m_pathLast = m_state.transform;
    }
}

void Canvas2D::closePath()
{
    if (m_bPathEmpty)
        return;
    m_path.closePath();
}

void Canvas2D::moveTo(double x, double y)
{
    // Has to come before segmentTransform(), which marks the path as begun; an ignored call would
    // otherwise leave a path that counts as non-empty but has no segment. The other path methods
    // keep this order too.
    if (!finite({x, y}))
        return;
    segmentTransform();
    m_path.moveTo(static_cast<float>(x), static_cast<float>(y));
}

void Canvas2D::lineTo(double x, double y)
{
    if (!finite({x, y}))
        return;
    segmentTransform();
    m_path.lineTo(static_cast<float>(x), static_cast<float>(y));
}

void Canvas2D::quadraticCurveTo(double cpx, double cpy, double x, double y)
{
    if (!finite({cpx, cpy, x, y}))
        return;
    segmentTransform();
    m_path.quadTo(static_cast<float>(cpx), static_cast<float>(cpy), static_cast<float>(x), static_cast<float>(y));
}

void Canvas2D::bezierCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y)
{
    if (!finite({cp1x, cp1y, cp2x, cp2y, x, y}))
        return;
    segmentTransform();
    m_path.curveTo(static_cast<float>(cp1x), static_cast<float>(cp1y), static_cast<float>(cp2x),
                   static_cast<float>(cp2y), static_cast<float>(x), static_cast<float>(y));
}

// True covers both a segment added and a call ignored for a number that is not finite; false is
// kept for a negative radius, so that the caller can report it. arc() and ellipse() answer in the
// same way.
bool Canvas2D::arcTo(double x1, double y1, double x2, double y2, double radius)
{
    if (!finite({x1, y1, x2, y2, radius}))
        return true;
    if (radius < 0)
        return false;
    segmentTransform();
    m_path.arcTangent(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2),
                      static_cast<float>(radius));
    return true;
}

void Canvas2D::rect(double x, double y, double w, double h)
{
    if (!finite({x, y, w, h}))
        return;
    segmentTransform();
    m_path.rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
}

bool Canvas2D::arc(double x, double y, double radius, double startAngle, double endAngle, bool anticlockwise)
{
    if (!finite({x, y, radius, startAngle, endAngle}))
        return true;
    if (radius < 0)
        return false;
    segmentTransform();
    m_path.arc(static_cast<float>(x), static_cast<float>(y), static_cast<float>(radius),
               static_cast<float>(startAngle), static_cast<float>(endAngle), anticlockwise);
    return true;
}

bool Canvas2D::ellipse(double x, double y, double radiusX, double radiusY, double rotation, double startAngle,
                       double endAngle, bool anticlockwise)
{
    if (!finite({x, y, radiusX, radiusY, rotation, startAngle, endAngle}))
        return true;
    if (radiusX < 0 || radiusY < 0)
        return false;
    segmentTransform();
    m_path.ellipse(static_cast<float>(x), static_cast<float>(y), static_cast<float>(radiusX),
                   static_cast<float>(radiusY), static_cast<float>(rotation), static_cast<float>(startAngle),
                   static_cast<float>(endAngle), anticlockwise);
    return true;
}

// Returns a copy of the path, and in ctm the matrix to paint it with. That is the matrix of the
// first segment and not the current one, as later changes are recorded inside the path.
PathSpec Canvas2D::paintedPath(Matrix& ctm) const
{
    PathSpec path = m_path;
    if (m_bPathEmpty) {
        ctm = m_state.transform;
        return path;
    }
    ctm = m_pathStart;
    // If the transform changed after the last segment, it is appended to the copy so that the path
    // ends under the current matrix. m_path itself is untouched and can be painted again or
    // extended.
    if (!(m_pathLast == m_state.transform))
        path.setCTM(m_state.transform);
    return path;
}

// --- Drawing

Properties::PaintParams Canvas2D::fillParams(bool evenOdd) const
{
    Properties::PaintParams params;
    params.fill = m_state.fillGradient ? m_state.fillGradient->server() : m_state.fill;
    // A gradient's stops carry their own opacity, so the alpha of the last plain colour must not
    // be applied on top. globalAlpha is left out here and passed on separately as the drawing's
    // opacity.
    params.fillOpacity = m_state.fillGradient ? 1 : m_state.fillAlpha;
    params.fillRule = evenOdd ? 1 : 0;
    params.compositeOperation = m_state.composite;
    params.miterLimit = m_state.miterLimit;
    return params;
}

Properties::PaintParams Canvas2D::strokeParams() const
{
    Properties::PaintParams params;
    params.stroke = m_state.strokeGradient ? m_state.strokeGradient->server() : m_state.stroke;
    params.strokeOpacity = m_state.strokeGradient ? 1 : m_state.strokeAlpha;
    params.strokeWidth = m_state.lineWidth;
    params.lineCap = m_state.lineCap;
    params.lineJoin = m_state.lineJoin;
    params.miterLimit = m_state.miterLimit;
    for (float v : m_state.lineDash)
        params.dashArray.append(v);
    params.dashOffset = m_state.lineDashOffset;
    params.compositeOperation = m_state.composite;
    return params;
}

// --- Shadows

bool Canvas2D::setShadowOffsetX(double value)
{
    if (!std::isfinite(value))
        return false;
    m_state.shadowOffsetX = static_cast<float>(value);
    return true;
}

bool Canvas2D::setShadowOffsetY(double value)
{
    if (!std::isfinite(value))
        return false;
    m_state.shadowOffsetY = static_cast<float>(value);
    return true;
}

bool Canvas2D::setShadowBlur(double value)
{
    // Zero is accepted and means a sharp shadow; only negative values and those that are not
    // finite are refused.
    if (!std::isfinite(value) || value < 0)
        return false;
    m_state.shadowBlur = static_cast<float>(value);
    return true;
}

bool Canvas2D::setShadowColor(const std::string& color)
{
    ColorSpec c;
    float a = 1;
    if (color.find('\0') != std::string::npos || !c.parse(color.c_str(), &a))
        return false;
    m_state.shadowColor = c;
    m_state.shadowAlpha = a;
    return true;
}

std::string Canvas2D::shadowColor() const
{
    return m_state.shadowColor.unparse(m_state.shadowAlpha);
}

// With no blur and no offset the shadow would lie exactly under its shape, so it is skipped, as it
// is for a fully transparent shadow colour.
bool Canvas2D::shadowIsDrawn() const
{
    return m_state.shadowAlpha > 0 &&
           (m_state.shadowBlur > 0 || m_state.shadowOffsetX != 0 || m_state.shadowOffsetY != 0);
}

namespace {

// Halves away from zero, saturated to what a region can hold.
int32_t roundOffset(float v)
{
    const double r = std::trunc(double(v) + (v < 0 ? -0.49999997 : 0.49999997));
    // The limit of a quarter of the integer range leaves room for the sums in shadowArea(), such
    // as w + b - ox, where several saturated values are added.
    return static_cast<int32_t>(std::fmax(std::fmin(r, double(INT32_MAX) / 4), double(INT32_MIN) / 4));
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0
// and large values, infinities included, are brought to the limit first.
int32_t saturate(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::fmax(std::fmin(v, double(INT32_MAX) / 4), double(INT32_MIN) / 4));
}

} // namespace

PaintCtx* Canvas2D::shadowStart(PaintCtx& target, float x0, float y0, float x1, float y1, Region& region) const
{
    return shadowStart(m_state, target, x0, y0, x1, y1, region);
}

void Canvas2D::shadowFinish(PaintCtx& target, PaintCtx* shadow, const Region& region) const
{
    shadowFinish(m_state, target, shadow, region);
}

// Computes two boxes of equal size: r, the part of the shape worth drawing for its shadow, and
// region, the same box moved by the shadow offset. False means that no part of the shadow can
// reach the bitmap, and region is then not set.
bool Canvas2D::shadowArea(const State& state, PaintCtx& target, float x0, float y0, float x1, float y1, Region& r,
                          Region& region) const
{
    const int32_t ox = roundOffset(state.shadowOffsetX), oy = roundOffset(state.shadowOffsetY);
    // The blur is given a reach of 1.5 times shadowBlur, which is three times the sigma of half
    // shadowBlur used later. A blur of 4 has sigma 2 and reaches 6 pixels.
    const int32_t b = saturate(std::ceil(1.5 * double(state.shadowBlur)));
    int32_t w = 0, h = 0;
    if (!m_pCanvas->getSize(w, h, &target)) {
        w = target.getWidth();
        h = target.getHeight();
    }
    r = Region{saturate(std::floor(std::fmin(x0, x1))), saturate(std::floor(std::fmin(y0, y1))),
               saturate(std::ceil(std::fmax(x0, x1))), saturate(std::ceil(std::fmax(y0, y1)))};
    // Only what can reach the bitmap widened by the blur, once moved by the offset.
    r.x0 = std::max(r.x0, -ox - b);
    // With a bitmap 100 high, a vertical offset of 10 and a reach of 6, r is kept within -16 to
    // 96; moved by 10 that is -6 to 106, the bitmap plus 6 on either side.
    r.y0 = std::max(r.y0, -oy - b);
    r.x1 = std::min(r.x1, w + b - ox);
    r.y1 = std::min(r.y1, h + b - oy);
    // A shape wholly outside ends up with its edges crossed; they are brought together so that the
    // size comes out as zero and not negative.
    if (r.x1 < r.x0)
        r.x1 = r.x0;
    if (r.y1 < r.y0)
        r.y1 = r.y0;
    if (r.width() <= 0 || r.height() <= 0)
        return false;
    region = Region{r.x0 + ox, r.y0 + oy, r.x1 + ox, r.y1 + oy};
    return true;
}

// The context returned belongs to the caller, who has to hand it to shadowFinish() with the same
// state and region. Null means no shadow is drawn, and callers go on with the shape itself.
PaintCtx* Canvas2D::shadowStart(const State& state, PaintCtx& target, float x0, float y0, float x1, float y1,
                                Region& region) const
{
    Region r;
    if (!shadowArea(state, target, x0, y0, x1, y1, r, region))
        return nullptr;
    // The context covers only r, with r's corner as its origin, so the shape can be drawn into it
    // with the same matrix and clips as into the bitmap. The offset comes in later, when the
    // result is placed at region.
    PaintCtx* shadow = target.createSimilar(PaintCtx::UsageRaster, r.width(), r.height(), SurfaceA8, r.x0, r.y0);
    if (!shadow)
        return nullptr;
    shadow->setProfilingLabel("Canvas shadow");
    return shadow;
}

void Canvas2D::shadowFinish(const State& state, PaintCtx& target, PaintCtx* shadow, const Region& region) const
{
    // Takes ownership at once, so the context is freed on every path out of this method.
    std::unique_ptr<PaintCtx> owned(shadow);
    if (!shadow)
        return;
    shadow->flushSimple();
    SurfacePtr surface = shadow->getSurface(target.getBackend());
    if (!surface)
        return;
    Region area = region;
    if (state.shadowBlur > 0) {
        const float sigma = 0.5f * state.shadowBlur;
        Region blurred;
        // The blur may spread past region, so the filter reports the area its result covers and
        // that area is used from here on. If it gives no surface, the sharp mask is composited in
        // its place.
        SurfacePtr out = target.filterGaussian(region.x0, region.y0, surface, region, sigma, sigma, blurred, false);
        if (out) {
            surface = std::move(out);
            area = blurred;
        }
    }
    shadowComposite(state, target, surface, area);
}

// Paints the mask in the shadow colour, limited to the overlap of the clips and the mask's area.
// The shadow's alpha and globalAlpha multiply: 0.5 and 0.5 give 0.25.
void Canvas2D::shadowComposite(const State& state, PaintCtx& target, const SurfacePtr& surface,
                               const Region& area) const
{
    ClipList clips;
    for (const Region& c : state.clips)
        clips.push_back(c);
    Region dest = target.getClipRect(clips);
    dest.x0 = std::max(dest.x0, area.x0);
    dest.y0 = std::max(dest.y0, area.y0);
    dest.x1 = std::min(dest.x1, area.x1);
    dest.y1 = std::min(dest.y1, area.y1);
    if (dest.x1 <= dest.x0 || dest.y1 <= dest.y0)
        return;
    target.fillSurface(dest.x0, dest.y0, dest.x1, dest.y1, surface, area, Matrix(), state.shadowColor,
                       state.shadowAlpha * state.globalAlpha, "paint canvas blur", nullptr, state.composite);
}

namespace {

// Operators under which an opaque shape drawn into a clear alpha-only context leaves exactly
// its own coverage there, as source-over does.
bool drawsItsCoverage(Properties::CompositeOperation op)
{
    switch (op) {
    case Properties::SrcOver:
    case Properties::DstOver:
    case Properties::Add:
    case Properties::Copy:
    case Properties::Xor:
        return true;
    // Source-in, for example, keeps the source only where the destination already has coverage,
    // and a clear context has none.
    default:
        return false;
    }
}

// A device coordinate that is a whole pixel, and small enough that every sum and product
// that leads to it was exact.
bool wholePixel(double v)
{
    // 3.0 passes and 3.5 does not. NaN and infinities fail the magnitude test, so what passes can
    // be converted to int32_t.
    return std::fabs(v) < double(1 << 22) && v == std::floor(v);
}

} // namespace

// A shortcut for blurred rectangles that computes the shadow without drawing the shape into a
// context first. True means that the shadow is dealt with, even when none is visible; false means
// that nothing was painted, so the caller can take the general path without doubling the shadow.
bool Canvas2D::shadowOfRect(const State& state, PaintCtx& target, const PathSpec& path, const Matrix& ctm,
                            const Properties::PaintParams& params, const float box[4]) const
{
    // The shape's coverage is then 255 on whole pixels and 0 elsewhere, and its blur is
    // separable: an opaque solid fill of a rectangle on whole pixels, axis-aligned.
    float x, y, w, h;
    if (!(state.shadowBlur > 0) || !path.isRect(x, y, w, h) || ctm.b != 0 || ctm.c != 0 ||
        params.fill.type != PaintServer::SOLID || params.fillOpacity != 1 || params.stroke.type != PaintServer::NONE ||
        !drawsItsCoverage(params.compositeOperation))
        return false;
    // The corners as the path builder places them, through the matrix.
    const double px0 = double(x) * ctm.a + ctm.e, px1 = (double(x) + w) * ctm.a + ctm.e;
    const double py0 = double(y) * ctm.d + ctm.f, py1 = (double(y) + h) * ctm.d + ctm.f;
    if (!wholePixel(px0) || !wholePixel(px1) || !wholePixel(py0) || !wholePixel(py1))
        return false;
    Region r, region;
    if (!shadowArea(state, target, box[0], box[1], box[2], box[3], r, region))
        return true; // as the general path: no shadow
    // The min and max put the corners in order, as a negative size or scale swaps them. Cutting to
    // r and then to the clips leaves the part of the rectangle that the general path would have
    // drawn into its mask.
    Region shape = Region{int32_t(std::fmin(px0, px1)), int32_t(std::fmin(py0, py1)), int32_t(std::fmax(px0, px1)),
                          int32_t(std::fmax(py0, py1))}
                       .intersect(r);
    for (const Region& c : state.clips)
        shape = shape.intersect(c);
    // The difference of the two boxes is the rounded shadow offset, so both paths move the shadow
    // by the same whole pixels.
    const int32_t ox = region.x0 - r.x0, oy = region.y0 - r.y0;
    const Region moved{shape.x0 + ox, shape.y0 + oy, shape.x1 + ox, shape.y1 + oy};
    // Under source-over at full opacity the opaque rectangle drawn next replaces every pixel it
    // covers, so its shadow need not be painted there.
    Region covered{};
    // Covered is the rectangle at its own place, not the moved one. Under another operator or a
    // lower globalAlpha the shadow can show through the shape, so covered stays empty and all of
    // it is painted.
    if (state.composite == Properties::SrcOver && state.globalAlpha == 1)
        covered = shape;
    const float sigma = 0.5f * state.shadowBlur;
    Region blurred;
    SurfacePtr mask = target.filterGaussianRect(region, moved, sigma, sigma, covered, blurred);
    if (!mask)
        return false;
    shadowComposite(state, target, mask, blurred);
    return true;
}

// Gives the device box of the shape before the shadow is moved or blurred. When there is no box,
// or a side is not finite, the result is false and the callers draw the shape without a shadow.
bool Canvas2D::shadowBoxOf(const PathSpec& path, const Matrix& ctm, bool strokeIt, float box[4]) const
{
    if (!path.getBoundingBox(ctm, box[0], box[1], box[2], box[3]))
        return false;
    if (strokeIt) {
        const float w = m_state.lineWidth;
        // Widens the box by the full line width taken through the matrix, where a straight edge
        // needs only half. With a scale of 2 and a width of 3 the box grows by 6 pixels on each
        // side, while the stroke's edge lies 3 from the path.
        const float dx = (std::fabs(ctm.a) + std::fabs(ctm.c)) * w, dy = (std::fabs(ctm.b) + std::fabs(ctm.d)) * w;
        box[0] -= dx, box[2] += dx, box[1] -= dy, box[3] += dy;
    }
    return std::isfinite(box[0]) && std::isfinite(box[1]) && std::isfinite(box[2]) && std::isfinite(box[3]);
}

// The common end of fills, strokes and clears. Opacity applies to the shape in the bitmap; the
// shadow takes globalAlpha from the state instead. A null shadowBox means no shadow, otherwise it
// points to four floats that are copied here, as the caller's array is gone when the operation
// runs.
bool Canvas2D::drawPath(PaintCtx* current, PathSpec path, const Matrix& ctm, Properties::PaintParams params,
                        bool strokeIt, float opacity, const float* shadowBox)
{
    ClipList clips;
    for (const Region& r : m_state.clips)
        clips.push_back(r);
    std::array<float, 4> box{};
    const bool shadowed = shadowBox != nullptr;
    if (shadowed)
        std::copy(shadowBox, shadowBox + 4, box.begin());
    // The shadow follows the state of the call, not of the flush.
    std::shared_ptr<const State> state = shadowed ? std::make_shared<const State>(m_state) : nullptr;
    return draw(current, [this, state = std::move(state), path = std::move(path), ctm, params = std::move(params),
                          strokeIt, opacity, clips = std::move(clips), box](PaintCtx& bitmap) {
        Region region;
        // Only fills can take the rectangle shortcut. When it returns false, or for a stroke, the
        // shape is drawn into a mask; in each case the shadow comes before the shape so that it
        // lies beneath.
        if (state && !strokeIt && shadowOfRect(*state, bitmap, path, ctm, params, box.data())) {
            // drawn without its mask
        } else if (PaintCtx* shadow =
                       state ? shadowStart(*state, bitmap, box[0], box[1], box[2], box[3], region) : nullptr) {
            // The shadow is the shape's alpha, its colour's included: an alpha-only context
            // takes that as the opacity (it draws coverage alone).
            if (strokeIt)
                shadow->stroke(ctm, path, params, params.strokeOpacity, clips);
            else
                shadow->fill(ctm, path, params, params.fillOpacity, clips);
            shadowFinish(*state, bitmap, shadow, region);
        }
        if (strokeIt)
            bitmap.stroke(ctm, path, params, opacity, clips);
        else
            bitmap.fill(ctm, path, params, opacity, clips);
    });
}

bool Canvas2D::fill(PaintCtx* current, bool evenOdd)
{
    Matrix ctm;
    PathSpec path = paintedPath(ctm);
    float box[4];
    const bool shadowed = shadowIsDrawn() && shadowBoxOf(path, ctm, false, box);
    // The box is filled in only when shadowed is true, so a pointer to it is passed only then.
    return drawPath(current, std::move(path), ctm, fillParams(evenOdd), false, m_state.globalAlpha,
                    shadowed ? box : nullptr);
}

bool Canvas2D::stroke(PaintCtx* current)
{
    Matrix ctm;
    PathSpec path = paintedPath(ctm);
    float box[4];
    const bool shadowed = shadowIsDrawn() && shadowBoxOf(path, ctm, true, box);
    return drawPath(current, std::move(path), ctm, strokeParams(), true, m_state.globalAlpha,
                    shadowed ? box : nullptr);
}

bool Canvas2D::fillRect(PaintCtx* current, double x, double y, double w, double h)
{
    if (!finite({x, y, w, h}))
        return true;
    if (w == 0 || h == 0)
        return true;
    // The rectangle goes into a path of its own under the current transform, so the script's
    // current path is neither used nor changed.
    PathSpec path;
    path.rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    float box[4];
    const bool shadowed = shadowIsDrawn() && shadowBoxOf(path, m_state.transform, false, box);
    return drawPath(current, std::move(path), m_state.transform, fillParams(false), false, m_state.globalAlpha,
                    shadowed ? box : nullptr);
}

bool Canvas2D::strokeRect(PaintCtx* current, double x, double y, double w, double h)
{
    if (!finite({x, y, w, h}))
        return true;
    // Unlike fillRect(), only a rectangle with both sides zero is skipped: with one side zero
    // there is still a line to stroke.
    if (w == 0 && h == 0)
        return true;
    PathSpec path;
    path.rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    float box[4];
    const bool shadowed = shadowIsDrawn() && shadowBoxOf(path, m_state.transform, true, box);
    return drawPath(current, std::move(path), m_state.transform, strokeParams(), true, m_state.globalAlpha,
                    shadowed ? box : nullptr);
}

// Clears through the ordinary fill path with a special operator, so the transform and clips still
// apply. An opacity of 1 is passed in place of globalAlpha, and no shadow box is given, so neither
// setting affects the clearing.
bool Canvas2D::clearRect(PaintCtx* current, double x, double y, double w, double h)
{
    if (!finite({x, y, w, h}))
        return true;
    PathSpec path;
    path.rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    Properties::PaintParams params(ColorSpec::black);
    params.stroke = PaintServer();
    params.compositeOperation = static_cast<Properties::CompositeOperation>(kClearOperator);
    return drawPath(current, std::move(path), m_state.transform, std::move(params), false, 1);
}

bool Canvas2D::isPointInPath(PaintCtx* ctx, double x, double y, bool evenOdd)
{
    // Either context can do the hit test, so before the bitmap exists the caller's is used and no
    // bitmap is made. With neither, with a point that is not finite, or with an empty path the
    // answer is false.
    PaintCtx* asked = m_pBitmap ? m_pBitmap.get() : ctx;
    if (!asked || !finite({x, y}) || m_bPathEmpty)
        return false;
    Matrix ctm;
    PathSpec path = paintedPath(ctm);
    ClipList clips;
    for (const Region& r : m_state.clips)
        clips.push_back(r);
    return asked->isPointIn(InTestFill, ctm, path, fillParams(evenOdd), static_cast<float>(x), static_cast<float>(y),
                            clips, true);
}

bool Canvas2D::isPointInStroke(PaintCtx* ctx, double x, double y)
{
    PaintCtx* asked = m_pBitmap ? m_pBitmap.get() : ctx;
    if (!asked || !finite({x, y}) || m_bPathEmpty)
        return false;
    Matrix ctm;
    PathSpec path = paintedPath(ctm);
    ClipList clips;
    for (const Region& r : m_state.clips)
        clips.push_back(r);
    return asked->isPointIn(InTestStroke, ctm, path, strokeParams(), static_cast<float>(x), static_cast<float>(y),
                            clips, true);
}

void Canvas2D::clip()
{
    // Adds a clip only when the path is exactly one rectangle; for other paths the state is left
    // as it is. A path of a single command was built wholly under m_pathStart, so that matrix
    // gives its device box.
    if (m_bPathEmpty || m_path.commands().size() != 1 || m_path.commands()[0] != PathSpec::CANVAS_RECT)
        return;
    float x0, y0, x1, y1;
    if (!m_path.getBoundingBox(m_pathStart, x0, y0, x1, y1) || !std::isfinite(x0) || !std::isfinite(y0) ||
        !std::isfinite(x1) || !std::isfinite(y1))
        return;
    auto clamp = [](double v) {
        return static_cast<int32_t>(std::fmax(std::fmin(v, double(INT32_MAX) / 2), double(INT32_MIN) / 2));
    };
    // Rounded outward to whole pixels: 10.3 to 20.2 becomes 10 to 21. The region is added to the
    // list and replaces none, so only restore() or reset() takes it away again.
    m_state.clips.push_back(
        Region{clamp(std::floor(x0)), clamp(std::floor(y0)), clamp(std::ceil(x1)), clamp(std::ceil(y1))});
}

// --- Text

bool Canvas2D::textPreparationAlgorithm(const std::string& text, float& shift, bool strokeIt, const ClockValue& time)
{
    FontDB* fonts = internal::fontsOf(m_pCanvas->document());
    if (!fonts)
        return false;
    std::string run = text;
    for (char& c : run)
        if (c >= 0x01 && c <= 0x1F)
            c = ' ';
    // The layout carries its paint, so the one not in use is cleared: filled text must not be
    // stroked, nor stroked text filled.
    Properties::PaintParams paint = strokeIt ? strokeParams() : fillParams(false);
    if (strokeIt)
        paint.fill = PaintServer();
    else
        paint.stroke = PaintServer();
    const int direction = Properties::getChoice(m_pCanvas->properties(), PROP_DIRECTION, time);
    // Paints compared by value: an image paint compares by its kind alone, so it is shaped anew.
    auto byValue = [](const PaintServer& p) { return p.type != PaintServer::STOCK_IMAGE; };
    const Prepared* last = m_pPrepared.get();
    const bool same = m_pLayout && last && last->run == run && !last->font.checkChanges(m_state.font) &&
                      byValue(paint.fill) && byValue(paint.stroke) && !last->paint.checkChanges(paint) &&
                      last->paint.compositeOperation == paint.compositeOperation &&
                      last->transform == m_state.transform && last->textAlign == m_state.textAlign &&
                      last->direction == direction;
    if (!same) {
        // A drawing still pending holds the layout it was made with: prepare into a new one then.
        if (!m_pLayout || m_pLayout.use_count() > 1)
            m_pLayout = std::make_shared<TextLayout>();
        TextLayout& layout = *m_pLayout;
        layout.clear();
        layout.addText(run, m_state.font, paint, -1, Properties::TextDecorationNone, Properties::PaintParams());
        const vector<float> none;
        layout.analyseAndShapeLine(*fonts, m_state.transform,
                                   static_cast<TextRunParams::TextAnchor>(m_state.textAlign),
                                   static_cast<TextRunParams::Direction>(direction), none, none, none);
        // Records what the layout was made from for the next comparison. This comes last because
        // run and paint are moved from, and addText() above still needs them.
        m_pPrepared = std::make_unique<Prepared>(
            Prepared{std::move(run), m_state.font, std::move(paint), m_state.transform, m_state.textAlign, direction});
    }
    // Indexed in the order of kTextBaselines and multiplied by the font size. For size 20, "top"
    // gives 16 and moves the text down, "bottom" gives -4 and moves it up, and "alphabetic" gives
    // 0.
    static const float kBaselineFactors[] = {0, 0.8f, 0.7f, 0.3f, 0, -0.2f};
    const size_t b = static_cast<size_t>(m_state.textBaseline);
    shift = m_state.font.size * (b < std::size(kBaselineFactors) ? kBaselineFactors[b] : 0);
    return true;
}

// Also strokes when strokeIt is set. A null maxWidth means no limit. True includes calls that draw
// nothing, for numbers that are not finite or a maxWidth that is not above zero; false means that
// preparation or queueing failed.
bool Canvas2D::fillText(PaintCtx* current, const std::string& text, double x, double y, const double* maxWidth,
                        bool strokeIt, const ClockValue& time)
{
    if (!finite({x, y}))
        return true;
    float shift = 0;
    if (maxWidth) {
        if (!(*maxWidth > 0))
            return true;
        if (!textPreparationAlgorithm(text, shift, strokeIt, time))
            return false;
        const float x0 = m_pLayout->logicalBox.minX, x1 = m_pLayout->logicalBox.maxX;
        if (x1 > x0 && x1 - x0 > *maxWidth) {
            const float size = m_state.font.size;
            // Text that is too wide is shaped again in a smaller size: 200 wide at size 20 with a
            // limit of 100 gives size 10. The size is set in m_state because the preparation reads
            // it there, and is put back before ok is tested, so a failure cannot leave the smaller
            // font behind.
            m_state.font.size = static_cast<float>(*maxWidth * size / (x1 - x0));
            const bool ok = textPreparationAlgorithm(text, shift, strokeIt, time);
            m_state.font.size = size;
            if (!ok)
                return false;
        }
    } else if (!textPreparationAlgorithm(text, shift, strokeIt, time)) {
        return false;
    }
    // Not null here, as the preparation succeeded with the same lookup. The operation keeps the
    // bare pointer, so the font database has to outlive the queue.
    FontDB* fonts = internal::fontsOf(m_pCanvas->document());
    // This copy keeps the layout alive in the queue. It also raises the use count, by which
    // textPreparationAlgorithm() sees that it must not shape other text into this layout.
    std::shared_ptr<TextLayout> layout = m_pLayout;
    const Matrix ctm = m_state.transform;
    const float ox = static_cast<float>(x), oy = static_cast<float>(y) + shift;
    TextLayout::ClipRegion clips;
    for (const Region& r : m_state.clips)
        clips.push_back(r);
    std::shared_ptr<const State> state;
    std::array<float, 4> box{};
    if (shadowIsDrawn()) {
        const auto& e = layout->logicalBox;
        // The text box is in user space, so it is moved to the drawing position and taken through
        // the matrix to get the device box shadowStart() needs. If a side is not finite, state
        // stays null and the text is drawn without a shadow.
        ctm.boundingBoxOfRect(ox + e.minX, oy + e.minY, ox + e.maxX, oy + e.maxY, &box[0], &box[1], &box[2], &box[3]);
        if (std::isfinite(box[0]) && std::isfinite(box[1]) && std::isfinite(box[2]) && std::isfinite(box[3]))
            state = std::make_shared<const State>(m_state);
    }
    const float opacity = m_state.globalAlpha;
    // The shadow is the text's alpha, its colour's included (see drawPath).
    const float shadowOpacity = strokeIt ? (m_state.strokeGradient ? 1 : m_state.strokeAlpha)
                                         : (m_state.fillGradient ? 1 : m_state.fillAlpha);
    return draw(current, [this, layout, fonts, ctm, ox, oy, clips, state, box, opacity,
                          shadowOpacity](PaintCtx& bitmap) {
        Region region;
        // The same layout is rendered twice, first into the shadow mask with the colour's own
        // opacity and then into the bitmap with globalAlpha, so both have the same glyphs and
        // position.
        if (PaintCtx* shadow = state ? shadowStart(*state, bitmap, box[0], box[1], box[2], box[3], region) : nullptr) {
            layout->render(*shadow, *fonts, false, ctm, shadowOpacity, clips, ox, oy);
            shadowFinish(*state, bitmap, shadow, region);
        }
        layout->render(bitmap, *fonts, false, ctm, opacity, clips, ox, oy);
    });
}

} // namespace svg
