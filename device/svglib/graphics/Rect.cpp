#include "device/svglib/graphics/Rect.h"

#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

const Shape::Attribute kRectAttributes[] = {
    {&SVG::X, true, 0, false},       {&SVG::Y, true, 0, false},   {&SVG::WIDTH, false, 0, false},
    {&SVG::HEIGHT, false, 0, false}, {&SVG::RX, false, -1, true}, {&SVG::RY, false, -1, true},
};

bool opaquePaint(const PaintServer& p, float opacity)
{
    // Gradients count as opaque only once the paint servers can tell; until then they do not.
    return opacity >= 1 && p.type == PaintServer::SOLID;
}

} // namespace

Rect::Rect(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Shape(parent, XMLName(SVG::RECT, XMLNamespaces::SVG), attributes, SVG_RECT, document, kRectAttributes, 6)
{
    parseAttributes();
}

Rect::Rect(const Rect& other, XMLElement* parent, XMLDocument* document) : Shape(other, parent, document) {}

XMLElement* Rect::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Rect(*this, parent, document);
}

bool Rect::effectiveRadii(float& rx, float& ry)
{
    if (rx <= 0 && ry <= 0)
        return false;
    if (rx < 0)
        rx = ry;
    else if (ry < 0)
        ry = rx;
    return true;
}

PathSpec Rect::pathAt(const ClockValue& time)
{
    float x = number(X, time), y = number(Y, time), w = number(Width, time), h = number(Height, time);
    float rx = number(Rx, time), ry = number(Ry, time);
    if (effectiveRadii(rx, ry))
        return PathSpec::RoundRect(x, y, w, h, rx, ry);
    return PathSpec::Rect(x, y, w, h);
}

bool Rect::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1, Document*,
                          const ClockValue& time)
{
    float x = number(X, time), y = number(Y, time), w = number(Width, time), h = number(Height, time);
    boundingBoxOfRegion(m, time, withStroke, x, y, x + w, y + h, &x0, &y0, &x1, &y1);
    return true;
}

bool Rect::deviceBox(const Matrix& m, const ClockValue& time, int& x0, int& y0, int& x1, int& y1)
{
    const auto& pp = paintParams();
    bool stroked = pp.stroke.type != PaintServer::NONE && pp.strokeWidth > 0;
    bool exact = opaquePaint(pp.fill, pp.fillOpacity) &&
                 (!stroked || (opaquePaint(pp.stroke, pp.strokeOpacity) && pp.dashArray.count() == 0 && pp.lineJoin == 0)) &&
                 number(Rx, time) <= 0 && number(Ry, time) <= 0 && isAxisAligned(m);
    float x = number(X, time), y = number(Y, time), w = number(Width, time), h = number(Height, time);
    if (exact) {
        float hw = stroked ? pp.strokeWidth / 2 : 0;
        float ax, ay, bx, by;
        m.apply(x - hw, y - hw, &ax, &ay);
        m.apply(x + w + hw, y + h + hw, &bx, &by);
        float lx = std::min(ax, bx), hx = std::max(ax, bx), ly = std::min(ay, by), hy = std::max(ay, by);
        if (stroked) {
            // The antialiased stroke edge is not opaque: round inwards.
            x0 = deviceCoordinate(std::ceil(lx));
            y0 = deviceCoordinate(std::ceil(ly));
            x1 = deviceCoordinate(std::floor(hx));
            y1 = deviceCoordinate(std::floor(hy));
        } else {
            x0 = PaintCtx::roundNearest(lx);
            y0 = PaintCtx::roundNearest(ly);
            x1 = PaintCtx::roundNearest(hx);
            y1 = PaintCtx::roundNearest(hy);
        }
        return true;
    }
    float fx0, fy0, fx1, fy1;
    boundingBoxOfRegion(m, time, true, x, y, x + w, y + h, &fx0, &fy0, &fx1, &fy1);
    x0 = deviceCoordinate(std::floor(fx0));
    y0 = deviceCoordinate(std::floor(fy0));
    x1 = deviceCoordinate(std::ceil(fx1));
    y1 = deviceCoordinate(std::ceil(fy1));
    return false;
}

bool Rect::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& opaque, Document*,
                                     const ClockValue& time, PaintCtx*, Region* staticBox)
{
    opaque = deviceBox(frame().ctmCache, time, x0, y0, x1, y1);
    if (staticBox) {
        // The flag must hold for both boxes: the coordinates returned are the current ones, so
        // the static box alone cannot vouch for them (a rotated current box is not opaque).
        bool staticOpaque =
            deviceBox(frame().staticCtmCache, time, staticBox->x0, staticBox->y0, staticBox->x1, staticBox->y1);
        opaque = opaque && staticOpaque;
    }
    return true;
}

bool Rect::isSolidFill() const
{
    return !frame().filterEngine && paintParams().stroke.type == PaintServer::NONE &&
           paintParams().fill.type == PaintServer::SOLID && paintedValue(Rx) <= 0 && paintedValue(Ry) <= 0 &&
           isAxisAligned(frame().ctmCache);
}

bool Rect::drawsFast(const ClockValue& time)
{
    if (frame().filterEngine || !frame().singleColour || number(Rx, time) > 0 || number(Ry, time) > 0 ||
        paintParams().stroke.type != PaintServer::NONE)
        return false;
    const Matrix& m = frame().ctmCache;
    float w = number(Width, time), h = number(Height, time);
    if (m.b == 0 && m.c == 0)
        return std::fabs(m.a * w) > 8 && std::fabs(m.d * h) > 8;
    if (m.a == 0 && m.d == 0)
        return std::fabs(m.b * w) > 8 && std::fabs(m.c * h) > 8;
    return false;
}

void Rect::paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacityArg)
{
    cacheTransform(time);
    recordPainted(time);
    float x = m_aPainted[X], y = m_aPainted[Y], w = m_aPainted[Width], h = m_aPainted[Height];
    float rx = m_aPainted[Rx], ry = m_aPainted[Ry];
    if (!frame().visible || w <= 0 || h <= 0 || bothPaintsNone())
        return;
    PathSpec path;
    if (rx <= 0 && ry <= 0) {
        if (isAxisAligned(frame().ctmCache) && paintParams().fill.type == PaintServer::SOLID &&
            paintParams().stroke.type == PaintServer::NONE) {
            float ax, ay, bx, by;
            frame().ctmCache.apply(x, y, &ax, &ay);
            frame().ctmCache.apply(x + w, y + h, &bx, &by);
            int X0 = PaintCtx::roundNearest(std::min(ax, bx)), X1 = PaintCtx::roundNearest(std::max(ax, bx));
            int Y0 = PaintCtx::roundNearest(std::min(ay, by)), Y1 = PaintCtx::roundNearest(std::max(ay, by));
            if (X0 + 8 < X1 && Y0 + 8 < Y1) {
                float o = opacityArg;
                if (!ctx->isAlphaOnly())
                    o *= paintParams().fillOpacity;
                // The solid fill takes no clip list: clip the rectangle here.
                Region clip = ctx->getClipRect(frame().clipRegions);
                X0 = std::max(X0, clip.x0);
                Y0 = std::max(Y0, clip.y0);
                X1 = std::min(X1, clip.x1);
                Y1 = std::min(Y1, clip.y1);
                if (X0 < X1 && Y0 < Y1)
                    ctx->fillSolidRect(X0, Y0, X1, Y1, paintParams().fill, o, std::string(), Properties::SrcOver);
                return;
            }
        }
        path = PathSpec::Rect(x, y, w, h);
    } else {
        effectiveRadii(rx, ry);
        path = PathSpec::RoundRect(x, y, w, h, rx, ry);
    }
    fillAndStroke(ctx, path, opacityArg, document, time);
}

bool Rect::isPointIn(PaintCtx* ctx, InTest test, float px, float py, Document*, const ClockValue& time)
{
    float w = number(Width, time), h = number(Height, time);
    if (w <= 0 || h <= 0)
        return false;
    float x = number(X, time), y = number(Y, time), rx = number(Rx, time), ry = number(Ry, time);
    Matrix m = ctm(time);
    Properties::PaintParams params = hitParams(time);
    bool square = rx <= 0 && ry <= 0;
    if (square && (test == InTestFill || test == InTestBoundingBox ||
                   (test == InTestPainted && params.stroke.type == PaintServer::NONE))) {
        if (test == InTestPainted && params.fill.type == PaintServer::NONE)
            return false;
        float dx, dy;
        m.apply(px, py, &dx, &dy);
        int ix = PaintCtx::roundNearest(dx), iy = PaintCtx::roundNearest(dy);
        Region clip = ctx->getClipRect(frame().clipRegions);
        if (ix < clip.x0 || iy < clip.y0 || ix >= clip.x1 || iy >= clip.y1)
            return false;
        return x <= px && px <= x + w && y <= py && py <= y + h;
    }
    PathSpec path = square ? PathSpec::Rect(x, y, w, h)
                           : (effectiveRadii(rx, ry), PathSpec::RoundRect(x, y, w, h, rx, ry));
    return ctx->isPointIn(test, m, path, params, px, py, frame().clipRegions, false);
}

bool Rect::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapRectTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

} // namespace svg
