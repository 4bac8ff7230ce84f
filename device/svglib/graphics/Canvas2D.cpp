#include "device/svglib/graphics/Canvas2D.h"

#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/paint/PaintCtx.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace svg {

namespace {

bool finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The canvas compositing names in the order of Properties::CompositeOperation.
const char* const kCompositeNames[] = {"source-over",      "source-atop",     "source-in", "source-out",
                                       "destination-over", "destination-atop", "destination-in",
                                       "destination-out",  "lighter",          "copy",      "xor",
                                       "multiply",         "screen",           "darken",    "lighten"};

// HTML's serialization of a colour: "#rrggbb" when opaque, else "rgba(r, g, b, a)".
std::string serializeColor(const ColorSpec& c, float alpha)
{
    int rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<int>(std::lround(std::fmin(std::fmax(c[i], 0.f), 1.f) * 255));
    char text[64];
    if (alpha >= 1)
        std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    else {
        char a[16];
        std::snprintf(a, sizeof a, "%g", std::round(static_cast<double>(alpha) * 1000) / 1000);
        std::snprintf(text, sizeof text, "rgba(%d, %d, %d, %s)", rgb[0], rgb[1], rgb[2],
                      std::strcmp(a, "0") == 0 ? "0" : a);
    }
    return text;
}

bool parseStyle(const std::string& text, PaintServer& server, float& alpha, std::string& serialized)
{
    ColorSpec color;
    float a = 1;
    if (text.find('\0') != std::string::npos || !color.parse(text.c_str(), &a))
        return false;
    server = PaintServer(color);
    alpha = a;
    serialized = serializeColor(color, a);
    return true;
}

} // namespace

Canvas2D::Canvas2D(Canvas* canvas) : m_pCanvas(canvas) {}

Canvas2D::~Canvas2D()
{
    releaseScriptRef(m_pScriptObject);
}

void Canvas2D::setScriptObject(ScriptRef* ref)
{
    resetScriptRef(m_pScriptObject, ref);
}

bool Canvas2D::draw(PaintCtx* current, Operation operation)
{
    if (!current)
        return false;
    if (!m_pBitmap) {
        int width = 0, height = 0;
        if (!m_pCanvas->getSize(width, height, current))
            return false;
        m_pBitmap.reset(current->createSimilar(PaintCtx::UsageRaster, width, height, SurfaceARGB, 0, 0));
        if (!m_pBitmap)
            return false;
        m_pBitmap->setProfilingLabel("Canvas");
    }
    m_vPending.push_back(std::move(operation));
    m_bPending = true;
    return true;
}

void Canvas2D::flush()
{
    if (m_pBitmap)
        for (Operation& op : m_vPending)
            op(*m_pBitmap);
    m_vPending.clear();
    m_bPending = false;
}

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
    flush();
    if (m_pBitmap)
        m_pBitmap->clearAllCache(ctx);
}

// --- State

void Canvas2D::save()
{
    m_vStack.push_back(m_state);
}

void Canvas2D::restore()
{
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
    for (int32_t i = 0; i < 3; ++i)
        if (value == lineCapName(i)) {
            m_state.lineCap = i;
            return true;
        }
    return false;
}

bool Canvas2D::setLineJoin(const std::string& value)
{
    for (int32_t i = 0; i < 3; ++i)
        if (value == lineJoinName(i)) {
            m_state.lineJoin = i;
            return true;
        }
    return false;
}

const char* Canvas2D::lineCapName(int32_t cap)
{
    static const char* const names[] = {"butt", "round", "square"};
    return cap >= 0 && cap < 3 ? names[cap] : "butt";
}

const char* Canvas2D::lineJoinName(int32_t join)
{
    static const char* const names[] = {"miter", "round", "bevel"};
    return join >= 0 && join < 3 ? names[join] : "miter";
}

bool Canvas2D::setGlobalCompositeOperation(const std::string& value)
{
    for (size_t i = 0; i < std::size(kCompositeNames); ++i)
        if (value == kCompositeNames[i]) {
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

bool Canvas2D::setLineDash(const std::vector<double>& segments)
{
    std::vector<float> dash;
    dash.reserve(segments.size() * 2);
    for (double v : segments) {
        if (!std::isfinite(v) || v < 0)
            return false;
        dash.push_back(static_cast<float>(v));
    }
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
    return parseStyle(color, m_state.fill, m_state.fillAlpha, m_state.fillStyle);
}

bool Canvas2D::setStrokeStyle(const std::string& color)
{
    return parseStyle(color, m_state.stroke, m_state.strokeAlpha, m_state.strokeStyle);
}

// --- Path

void Canvas2D::beginPath()
{
    m_path.clear();
    m_bPathEmpty = true;
    m_pathStart = m_pathLast = Matrix();
}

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

PathSpec Canvas2D::paintedPath(Matrix& ctm) const
{
    PathSpec path = m_path;
    if (m_bPathEmpty) {
        ctm = m_state.transform;
        return path;
    }
    ctm = m_pathStart;
    if (!(m_pathLast == m_state.transform))
        path.setCTM(m_state.transform);
    return path;
}

// --- Drawing

Properties::PaintParams Canvas2D::fillParams(bool evenOdd) const
{
    Properties::PaintParams params;
    params.fill = m_state.fill;
    params.fillOpacity = m_state.fillAlpha;
    params.fillRule = evenOdd ? 1 : 0;
    params.compositeOperation = m_state.composite;
    params.miterLimit = m_state.miterLimit;
    return params;
}

Properties::PaintParams Canvas2D::strokeParams() const
{
    Properties::PaintParams params;
    params.stroke = m_state.stroke;
    params.strokeOpacity = m_state.strokeAlpha;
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

bool Canvas2D::drawPath(PaintCtx* current, const PathSpec& path, const Matrix& ctm, Properties::PaintParams params,
                        bool strokeIt, float opacity)
{
    return draw(current, [path, ctm, params = std::move(params), strokeIt, opacity](PaintCtx& bitmap) {
        if (strokeIt)
            bitmap.stroke(ctm, path, params, opacity, ClipList());
        else
            bitmap.fill(ctm, path, params, opacity, ClipList());
    });
}

bool Canvas2D::fill(PaintCtx* current, bool evenOdd)
{
    Matrix ctm;
    PathSpec path = paintedPath(ctm);
    return drawPath(current, path, ctm, fillParams(evenOdd), false, m_state.globalAlpha);
}

bool Canvas2D::stroke(PaintCtx* current)
{
    Matrix ctm;
    PathSpec path = paintedPath(ctm);
    return drawPath(current, path, ctm, strokeParams(), true, m_state.globalAlpha);
}

bool Canvas2D::fillRect(PaintCtx* current, double x, double y, double w, double h)
{
    if (!finite({x, y, w, h}))
        return true;
    PathSpec path;
    path.rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    return drawPath(current, path, m_state.transform, fillParams(false), false, m_state.globalAlpha);
}

bool Canvas2D::strokeRect(PaintCtx* current, double x, double y, double w, double h)
{
    if (!finite({x, y, w, h}))
        return true;
    if (w == 0 && h == 0)
        return true;
    PathSpec path;
    path.rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    return drawPath(current, path, m_state.transform, strokeParams(), true, m_state.globalAlpha);
}

bool Canvas2D::clearRect(PaintCtx* current, double x, double y, double w, double h)
{
    if (!finite({x, y, w, h}))
        return true;
    PathSpec path;
    path.rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    Properties::PaintParams params(ColorSpec::black);
    params.stroke = PaintServer();
    params.compositeOperation = static_cast<Properties::CompositeOperation>(kClearOperator);
    return drawPath(current, path, m_state.transform, std::move(params), false, 1);
}

bool Canvas2D::isPointInPath(PaintCtx* ctx, double x, double y, bool evenOdd)
{
    PaintCtx* asked = m_pBitmap ? m_pBitmap.get() : ctx;
    if (!asked || !finite({x, y}) || m_bPathEmpty)
        return false;
    Matrix ctm;
    PathSpec path = paintedPath(ctm);
    return asked->isPointIn(InTestFill, ctm, path, fillParams(evenOdd), static_cast<float>(x), static_cast<float>(y),
                            ClipList(), true);
}

bool Canvas2D::isPointInStroke(PaintCtx* ctx, double x, double y)
{
    PaintCtx* asked = m_pBitmap ? m_pBitmap.get() : ctx;
    if (!asked || !finite({x, y}) || m_bPathEmpty)
        return false;
    Matrix ctm;
    PathSpec path = paintedPath(ctm);
    return asked->isPointIn(InTestStroke, ctm, path, strokeParams(), static_cast<float>(x), static_cast<float>(y),
                            ClipList(), true);
}

} // namespace svg
