/*
 * Turns a style paint or a canvas gradient into the fields a painter reads, and compares the
 * results. The paint overload of set starts from a default object, while the gradient overloads
 * overwrite only what their kind uses and leave the rest as it was. For that reason sameAs looks
 * at the type first and then only at fields that type uses. Element references and stock pictures
 * are reached through two static function pointers, and either may be null.
 */
#include "device/svglib/graphics/PaintServer.h"

#include "device/svglib/style/PaintSpec.h"

#include <atomic>

namespace svg {

bool (*PaintServer::ms_pfnResolveReference)(PaintServer&, const PaintSpec&, XMLDocument*, const ClockValue&,
                                            Properties*, float*) = nullptr;

void PaintServer::set(const PaintSpec& paint, XMLDocument* document, const ClockValue& time, Properties* properties,
                      float* opacity)
{
    *this = PaintServer();
    // Written before the switch, so every return leaves a defined factor.
    if (opacity)
        *opacity = 1;
    switch (paint.kind) {
    case PaintSpec::KindColor:
        type = SOLID;
        color = paint.color;
        return;
    case PaintSpec::KindReference:
        // A resolver that answers false may already have written to the server or the opacity, so
        // both are reset before the fallback is applied.
        if (ms_pfnResolveReference && ms_pfnResolveReference(*this, paint, document, time, properties, opacity))
            return;
        *this = PaintServer();
        if (opacity)
            *opacity = 1;
        if (paint.fallback == PaintSpec::FallbackColor) {
            type = SOLID;
            color = paint.color;
        }
        return;
    default:
        return;
    }
}

bool PaintServer::sameAs(const PaintServer& o) const
{
    if (type != o.type)
        return false;
    if (type == SOLID)
        return color.sameComponents(o.color);
    if (type == LINEAR) {
        if (!(x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2))
            return false;
    } else if (type == RADIAL) {
        if (!(cx == o.cx && cy == o.cy && r == o.r && fx == o.fx && fy == o.fy && fr == o.fr))
            return false;
    } else {
        // NONE and STOCK_IMAGE end here: equal kinds are enough.
        return true;
    }
    const Matrix& m = gradientTransform;
    const Matrix& n = o.gradientTransform;
    if (!(m.a == n.a && m.b == n.b && m.c == n.c && m.d == n.d && m.e == n.e && m.f == n.f))
        return false;
    // The counts have to match before the loop, which indexes both lists up to the count of one.
    if (units != o.units || stops.count() != o.stops.count())
        return false;
    for (uint64_t i = 0; i < stops.count(); ++i) {
        const Stop& s = stops[i];
        const Stop& t = o.stops[i];
        if (!s.color.sameComponents(t.color) || !(s.opacity == t.opacity) || !(s.offset == t.offset))
            return false;
    }
    return true;
}

namespace {
std::atomic<PaintServer::StockSurfaceFn> s_stockSurface{nullptr};
} // namespace

void PaintServer::set(float lx1, float ly1, float lx2, float ly2, const vector_base<Stop>& stopList)
{
    type = LINEAR;
    x1 = lx1;
    y1 = ly1;
    x2 = lx2;
    y2 = ly2;
    units = 1;
    gradientTransform = Matrix::identity;
    hasFallbackColor = 0;
    stops.assign(stopList);
}

void PaintServer::set(float x0, float y0, float r0, float rx1, float ry1, float r1, const vector_base<Stop>& stopList)
{
    // The start circle goes to the focus fields and the end circle to cx, cy, r: circles (5, 5, 0)
    // and (8, 8, 20) give fr = 0 and r = 20.
    type = RADIAL;
    fx = x0;
    fy = y0;
    fr = r0;
    cx = rx1;
    cy = ry1;
    r = r1;
    units = 1;
    gradientTransform = Matrix::identity;
    hasFallbackColor = 0;
    stops.assign(stopList);
}

Surface::Ptr PaintServer::getSurface(PaintCtx* ctx) const
{
    if (!stockSource)
        return nullptr;
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // installs a new one in between.
    StockSurfaceFn fn = s_stockSurface.load();
    return fn ? fn(stockSource, kChessboardPixbuf, ctx) : nullptr;
}

bool PaintServer::isGradientOpaque() const
{
    if (stops.empty())
        return false;
    for (const Stop& s : stops)
        if (!(s.opacity >= 1))
            return false;
    return true;
}

void PaintServer::setSingleColor(const ColorSpec& c)
{
    if (type == SOLID) {
        color = c;
    } else if (type == LINEAR || type == RADIAL) {
        for (Stop& s : stops)
            s.color = c;
    }
}

void PaintServer::setStockSurfaceFn(StockSurfaceFn fn)
{
    s_stockSurface.store(fn);
}

} // namespace svg
