#include "device/svglib/graphics/Canvas.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/graphics/Canvas2D.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/graphics/internal/PageGeometry.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace svg {

namespace {

const Quark* const kNumberNames[4] = {&SVG::X, &SVG::Y, &SVG::WIDTH, &SVG::HEIGHT};

int numberIndex(const XMLName& name, const Quark& ownNamespace)
{
    if (name.ns != XMLNamespaces::SVG && name.ns != ownNamespace)
        return -1;
    for (int i = 0; i < 4; ++i)
        if (name.name == *kNumberNames[i])
            return i;
    return -1;
}

int32_t floorInt(double v)
{
    return pagegeometry::ceilInt(std::floor(v));
}

// The device span [floor(min), ceil(max)) of two mapped coordinates, as start and length.
void span(float a, float b, int32_t& start, int32_t& length)
{
    const double lo = std::floor(std::min(a, b)), hi = std::ceil(std::max(a, b));
    start = pagegeometry::ceilInt(lo);
    length = pagegeometry::ceilInt(hi - lo);
}

} // namespace

Canvas::Canvas(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Canvas(parent, XMLName(SVG::CANVAS, XMLNamespaces::SVG), attributes, document)
{
}

Canvas::Canvas(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document)
    : Locatable(parent, name, attributes, SVG_CANVAS, document)
{
    parseAttributes();
}

Canvas::Canvas(const Canvas& other, XMLElement* parent, XMLDocument* document) : Locatable(other, parent, document)
{
    for (int i = 0; i < 4; ++i) {
        ShapeNumber& n = m_aNumbers[i];
        n.m_oSpecified = n.m_oAnimated = other.m_aNumbers[i].m_oSpecified;
        n.m_bSpecifiedInherit = n.m_bAnimatedInherit = other.m_aNumbers[i].m_bSpecifiedInherit;
        n.markStale();
    }
}

Canvas::~Canvas() = default;

XMLElement* Canvas::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Canvas(*this, parent, document);
}

void Canvas::clear()
{
    clear2D();
    Locatable::clear();
}

bool Canvas::parseAttribute(const XMLName& name, const char* value)
{
    const int i = numberIndex(name, XMLElement::name().ns);
    if (i < 0)
        return Locatable::parseAttribute(name, value);
    m_aNumbers[i].parse(value, i < Width, 0);
    return true;
}

AnimationTarget* Canvas::findTarget(const char* attributeName)
{
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(attributeName, kNumberNames[i]->c_str()) == 0)
            return &m_aNumbers[i];
    return Locatable::findTarget(attributeName);
}

bool Canvas::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapCanvasTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

int32_t Canvas::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    if (id < X || id > Height)
        return 9;
    out = animated ? m_aNumbers[id].at(time) : m_aNumbers[id].m_oSpecified;
    return 0;
}

int32_t Canvas::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id < X || id > Height)
        return 9;
    if (id >= Width && value < 0)
        return 15;
    m_aNumbers[id].set(value);
    return 0;
}

bool Canvas::continuousChange() const
{
    for (const ShapeNumber& n : m_aNumbers)
        if (n.m_bContinuous)
            return true;
    return Locatable::continuousChange();
}

void Canvas::enterRenderingTree(Container* container, const ClockValue& time)
{
    Locatable::enterRenderingTree(container, time);
    if (m_bAutoSize)
        autoSizeBitmap(time);
}

void Canvas::leaveRenderingTree(Container* container, const ClockValue& time)
{
    if (m_bAutoSize)
        m_nBitmapWidth = m_nBitmapHeight = 0;
    Locatable::leaveRenderingTree(container, time);
}

void Canvas::autoSizeBitmap(const ClockValue& time)
{
    const float x = m_aNumbers[X].m_oSpecified, y = m_aNumbers[Y].m_oSpecified;
    const float w = m_aNumbers[Width].m_oSpecified, h = m_aNumbers[Height].m_oSpecified;
    const Matrix m = static_ctm(time);
    int64_t bw, bh;
    if (m.b == 0 && m.c == 0 && m.a == m.d) {
        float x0, y0, x1, y1;
        m.apply(x, y, &x0, &y0);
        m.apply(x + w, y + h, &x1, &y1);
        int32_t start, length;
        span(x0, x1, start, length);
        bw = length;
        span(y0, y1, start, length);
        bh = length;
    } else {
        const double s = (std::hypot(m.a, m.b) + std::hypot(m.c, m.d)) * 0.5;
        bw = pagegeometry::ceilInt(w * s);
        bh = pagegeometry::ceilInt(h * s);
    }
    bw = std::max<int64_t>(bw, 1);
    bh = std::max<int64_t>(bh, 1);
    if (bw > kMaxAutoSide) {
        bh = bh * kMaxAutoSide / bw;
        bw = kMaxAutoSide;
    }
    if (bh > kMaxAutoSide) {
        bw = bw * kMaxAutoSide / bh;
        bh = kMaxAutoSide;
    }
    m_nBitmapWidth = static_cast<int32_t>(bw);
    m_nBitmapHeight = static_cast<int32_t>(bh);
}

int64_t Canvas::pixelCap(PaintCtx* ctx)
{
    const PaintCtx* root = ctx && ctx->getRoot() ? ctx->getRoot() : ctx;
    const PaintDevice* device = root ? root->getDevice() : nullptr;
    const int64_t output = device ? int64_t(std::max(device->getWidth(), 0)) * std::max(device->getHeight(), 0) : 0;
    return std::max(Pixbuf::kMinPixelCap, output);
}

bool Canvas::getSize(int32_t& width, int32_t& height, PaintCtx* ctx)
{
    if (m_nBitmapWidth < 1)
        m_nBitmapWidth = std::max(1, floorInt(m_aNumbers[Width].m_oSpecified));
    if (m_nBitmapHeight < 1)
        m_nBitmapHeight = std::max(1, floorInt(m_aNumbers[Height].m_oSpecified));
    width = m_nBitmapWidth;
    height = m_nBitmapHeight;
    // Script-set sizes are unbounded: the product must not overflow, nor ask for more pixels
    // than any picture may have.
    return int64_t(width) * int64_t(height) <= pixelCap(ctx);
}

int32_t Canvas::scriptSize(double value)
{
    if (!(value >= 0))
        return 0;
    const double r = std::round(value);
    return r >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(r);
}

void Canvas::setBitmapWidth(double value)
{
    clearBitmap();
    m_nBitmapWidth = scriptSize(value);
    m_bAutoSize = false;
}

void Canvas::setBitmapHeight(double value)
{
    clearBitmap();
    m_nBitmapHeight = scriptSize(value);
    m_bAutoSize = false;
}

Canvas2D* Canvas::context2D()
{
    if (!m_pContext2D)
        m_pContext2D = std::make_unique<Canvas2D>(this);
    return m_pContext2D.get();
}

void Canvas::clearBitmap()
{
    if (m_pContext2D)
        m_pContext2D->reset();
}

void Canvas::clearAllCache(PaintCtx* ctx)
{
    if (m_pContext2D)
        m_pContext2D->clearAllCache(ctx);
}

void Canvas::clear2D()
{
    m_pContext2D.reset();
}

bool Canvas::getBoundingBox(const Matrix& m, bool, float& x0, float& y0, float& x1, float& y1, Document*,
                            const ClockValue& time)
{
    const float x = number(X, time), y = number(Y, time), w = number(Width, time), h = number(Height, time);
    boundingBoxOfRegion(m, time, false, x, y, x + w, y + h, &x0, &y0, &x1, &y1);
    return true;
}

bool Canvas::drawsFast(const ClockValue& time)
{
    if (filterEngine || ctmCache.b != 0 || ctmCache.c != 0)
        return false;
    const float x = number(X, time), y = number(Y, time), w = number(Width, time), h = number(Height, time);
    float x0, y0, x1, y1;
    ctmCache.apply(x, y, &x0, &y0);
    ctmCache.apply(x + w, y + h, &x1, &y1);
    int32_t sx, dw, sy, dh;
    span(x0, x1, sx, dw);
    span(y0, y1, sy, dh);
    return std::abs(int64_t(dw) - m_nBitmapWidth) <= 1 && std::abs(int64_t(dh) - m_nBitmapHeight) <= 1;
}

void Canvas::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Locatable::applyAnimationAfter(time, document);
    if (visible && wasVisible) {
        for (int i = 0; i < 4; ++i) {
            const float v = time.isResolved() ? m_aNumbers[i].at(time) : m_aNumbers[i].m_oAnimated;
            if (!(v == m_aPainted[i])) { // a NaN counts as changed
                geometryChanged = true;
                break;
            }
        }
    }
    if (m_pContext2D && m_pContext2D->pending())
        geometryChanged = true;
}

void Canvas::paintWithOpacity(PaintCtx* ctx, Document*, const ClockValue& time, float opacityArg)
{
    cacheTransform(time);
    for (int i = 0; i < 4; ++i)
        m_aPainted[i] = m_aNumbers[i].at(time);
    const float x = m_aPainted[X], y = m_aPainted[Y], w = m_aPainted[Width], h = m_aPainted[Height];
    if (!visible || !ctx || !m_pContext2D || !m_pContext2D->bitmap() || !(w > 0) || !(h > 0) ||
        m_nBitmapWidth <= 0 || m_nBitmapHeight <= 0)
        return;
    m_pContext2D->flush();
    PaintCtx* bitmap = m_pContext2D->bitmap();
    const Matrix& m = ctmCache;
    if (m.b == 0 && m.c == 0 && m.a == m.d && m.a > 0) {
        float x0, y0, x1, y1;
        m.apply(x, y, &x0, &y0);
        m.apply(x + w, y + h, &x1, &y1);
        int32_t X0, dw, Y0, dh;
        span(x0, x1, X0, dw);
        span(y0, y1, Y0, dh);
        if (std::abs(int64_t(dw) - m_nBitmapWidth) <= 1 && std::abs(int64_t(dh) - m_nBitmapHeight) <= 1) {
            ctx->paintSimilar(bitmap, SurfaceARGB, Region{X0, Y0, X0 + m_nBitmapWidth, Y0 + m_nBitmapHeight},
                              nullptr, opacityArg, clipRegions);
            return;
        }
    }
    const Matrix toRect(w / static_cast<float>(m_nBitmapWidth), 0, 0, h / static_cast<float>(m_nBitmapHeight), x, y);
    ctx->paintSimilarWithTransform(bitmap, SurfaceARGB, Region{0, 0, m_nBitmapWidth, m_nBitmapHeight}, m * toRect,
                                   nullptr, opacityArg, clipRegions);
}

bool Canvas::isPointIn(PaintCtx* ctx, InTest test, float px, float py, Document*, const ClockValue& time)
{
    const float x = number(X, time), y = number(Y, time), w = number(Width, time), h = number(Height, time);
    if (test == InTestStroke || !(w > 0) || !(h > 0) || m_nBitmapWidth < 1 || m_nBitmapHeight < 1)
        return false;
    if (ctx) {
        float dx, dy;
        ctm(time).apply(px, py, &dx, &dy);
        const int ix = PaintCtx::roundNearest(dx), iy = PaintCtx::roundNearest(dy);
        const Region clip = ctx->getClipRect(clipRegions);
        if (ix < clip.x0 || iy < clip.y0 || ix >= clip.x1 || iy >= clip.y1)
            return false;
    }
    return x <= px && px <= x + w && y <= py && py <= y + h;
}

} // namespace svg
