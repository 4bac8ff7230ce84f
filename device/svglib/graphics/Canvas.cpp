/*
 * Shows a script-drawn bitmap inside an animatable rectangle. While automatic sizing is on,
 * entering the rendering tree derives the bitmap size from the specified rectangle, and getSize
 * fills in a side that is still undecided. After animation, the rectangle is compared with the
 * values last recorded for painting, and a difference or pending script drawing marks the geometry
 * as changed. Painting records the rectangle, lets the 2D context carry out its pending drawing,
 * and then places the bitmap one to one or through a matrix. A script write of either bitmap side
 * resets the context and ends automatic sizing.
 */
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

int32_t floorInt(double v)
{
    // The value is already whole after std::floor, so ceilInt only converts it to an integer.
    return pagegeometry::ceilInt(std::floor(v));
}

} // namespace

Canvas::Canvas(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Canvas(parent, XMLName(SVG::CANVAS, XMLNamespaces::SVG), attributes, document)
{
}

Canvas::Canvas(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document)
    : Locatable(parent, name, attributes, SVG_CANVAS, document)
{
    // Called here and not left to the base constructor, because virtual calls reach
    // Canvas::parseAttribute only once the base part is finished and m_oRect exists.
    parseAttributes();
}

// Copies the rectangle only. The duplicate starts with no 2D context, an undecided bitmap size and
// automatic sizing on, even when a script had sized the original.
Canvas::Canvas(const Canvas& other, XMLElement* parent, XMLDocument* document)
    : Locatable(other, parent, document), m_oRect(other.m_oRect)
{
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
    return m_oRect.parse(name, value, XMLElement::name().ns) || Locatable::parseAttribute(name, value);
}

AnimationTarget* Canvas::findTarget(const char* attributeName)
{
    if (AnimationTarget* t = m_oRect.find(attributeName))
        return t;
    return Locatable::findTarget(attributeName);
}

bool Canvas::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapCanvasTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

int32_t Canvas::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    return m_oRect.get(id, animated, time, out);
}

int32_t Canvas::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id < X || id > Height)
        return 9;
    // Relies on the enum order: Width and Height come last, so x and y may be negative.
    if (id >= Width && value < 0)
        return 15;
    m_oRect[id].set(value);
    return 0;
}

bool Canvas::continuousChange() const
{
    return m_oRect.continuous() || Locatable::continuousChange();
}

void Canvas::enterRenderingTree(Container* container, const ClockValue& time)
{
    Locatable::enterRenderingTree(container, time);
    if (m_bAutoSize)
        autoSizeBitmap(time);
}

void Canvas::leaveRenderingTree(Container* container, const ClockValue& time)
{
    // Zero stands for undecided, so the size is worked out afresh on the next entry, when the
    // static matrix may differ. A size set by a script survives leaving the tree.
    if (m_bAutoSize)
        m_nBitmapWidth = m_nBitmapHeight = 0;
    Locatable::leaveRenderingTree(container, time);
}

void Canvas::autoSizeBitmap(const ClockValue& time)
{
    // Uses the specified values, not the animated ones, so that animating the rectangle does not
    // change the bitmap's resolution.
    const float x = m_oRect[X].m_oSpecified, y = m_oRect[Y].m_oSpecified;
    const float w = m_oRect[Width].m_oSpecified, h = m_oRect[Height].m_oSpecified;
    const Matrix m = static_ctm(time);
    int64_t bw, bh;
    // With equal scales and no rotation, the size is taken from the device pixels the rectangle
    // really spans, position included. That lets painting copy the bitmap without resampling.
    if (m.b == 0 && m.c == 0 && m.a == m.d) {
        float x0, y0, x1, y1;
        m.apply(x, y, &x0, &y0);
        m.apply(x + w, y + h, &x1, &y1);
        int32_t start, length;
        deviceSpan(x0, x1, start, length);
        bw = length;
        deviceSpan(y0, y1, start, length);
        bh = length;
    } else {
        // Otherwise one mean scale serves both sides and keeps the proportions: scales of 2 and 4
        // give 3, so 100 x 50 becomes a bitmap of 300 x 150.
        const double s = (std::hypot(m.a, m.b) + std::hypot(m.c, m.d)) * 0.5;
        bw = pagegeometry::ceilInt(w * s);
        bh = pagegeometry::ceilInt(h * s);
    }
    bw = std::max<int64_t>(bw, 1);
    bh = std::max<int64_t>(bh, 1);
    // Both limits may apply in turn. 3000 x 5000 first becomes 2048 x 3413 and then 1228 x 2048.
    // The products are formed in 64 bits, since two int32_t sides can overflow 32.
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
    // The root context's device counts, not that of a nested context, so the cap follows the real
    // output.
    const PaintCtx* root = ctx && ctx->getRoot() ? ctx->getRoot() : ctx;
    const PaintDevice* device = root ? root->getDevice() : nullptr;
    const int64_t output = device ? int64_t(std::max(device->getWidth(), 0)) * std::max(device->getHeight(), 0) : 0;
    return std::max(Pixbuf::kMinPixelCap, output);
}

bool Canvas::getSize(int32_t& width, int32_t& height, PaintCtx* ctx)
{
    // Any side below 1 is replaced here, including a 0 written by a script. The specified length
    // is rounded down but not below one pixel: 300.7 gives 300 and 0.4 gives 1.
    if (m_nBitmapWidth < 1)
        m_nBitmapWidth = std::max(1, floorInt(m_oRect[Width].m_oSpecified));
    if (m_nBitmapHeight < 1)
        m_nBitmapHeight = std::max(1, floorInt(m_oRect[Height].m_oSpecified));
    width = m_nBitmapWidth;
    height = m_nBitmapHeight;
    // Script-set sizes are unbounded: the product must not overflow, nor ask for more pixels
    // than any picture may have.
    return int64_t(width) * int64_t(height) <= pixelCap(ctx);
}

int32_t Canvas::scriptSize(double value)
{
    // The negated test catches NaN as well as negative numbers.
    if (!(value >= 0))
        return 0;
    const double r = std::round(value);
    // Compared as a double before the cast, because casting a larger value or infinity to int32_t
    // is undefined.
    return r >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(r);
}

void Canvas::setBitmapWidth(double value)
{
    // The reset happens on any write, even of the value already set. The other side keeps its
    // current number, although automatic sizing ends for both.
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

// Resets the state inside the context object, so pointers obtained from context2D() stay valid.
// clear2D, by contrast, resets the owning pointer and destroys the object.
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
    if (frame().filterEngine || frame().ctmCache.b != 0 || frame().ctmCache.c != 0)
        return false;
    int32_t sx, dw, sy, dh;
    deviceRect(frame().ctmCache, time, sx, dw, sy, dh);
    // The same one-pixel tolerance as in paintWithOpacity: a bitmap 300 wide counts as matching a
    // rectangle that spans 301 device pixels. The differences are taken in 64 bits so that they
    // cannot overflow.
    return std::abs(int64_t(dw) - m_nBitmapWidth) <= 1 && std::abs(int64_t(dh) - m_nBitmapHeight) <= 1;
}

void Canvas::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Locatable::applyAnimationAfter(time, document);
    // The rectangle is compared only when the element was visible before and still is.
    if (frame().visible && frame().wasVisible) {
        for (int i = 0; i < 4; ++i) {
            const float v = time.isResolved() ? m_oRect.at(i, time) : m_oRect[i].m_oAnimated;
            if (!(v == m_aPainted[i])) { // a NaN counts as changed
                frame().geometryChanged = true;
                break;
            }
        }
    }
    // New script drawing needs a repaint even when the rectangle stayed where it was.
    if (m_pContext2D && m_pContext2D->pending())
        frame().geometryChanged = true;
}

void Canvas::paintWithOpacity(PaintCtx* ctx, Document*, const ClockValue& time, float opacityArg)
{
    cacheTransform(time);
    // Recorded before the early returns, so applyAnimationAfter has current values to compare with
    // even when nothing is painted.
    for (int i = 0; i < 4; ++i)
        m_aPainted[i] = m_oRect.at(i, time);
    const float x = m_aPainted[X], y = m_aPainted[Y], w = m_aPainted[Width], h = m_aPainted[Height];
    if (!frame().visible || !ctx || !m_pContext2D || !(w > 0) || !(h > 0))
        return;
    // What scripts drew outside a frame is drawn now, into a bitmap made for this context.
    if (!m_pContext2D->paintPending(ctx) || m_nBitmapWidth <= 0 || m_nBitmapHeight <= 0)
        return;
    PaintCtx* bitmap = m_pContext2D->bitmap();
    const Matrix& m = frame().ctmCache;
    if (m.b == 0 && m.c == 0 && m.a == m.d && m.a > 0) {
        int32_t X0, dw, Y0, dh;
        deviceRect(m, time, X0, dw, Y0, dh);
        const int32_t top = std::numeric_limits<int32_t>::max();
        // The bitmap keeps its own size here, so a difference of one pixel shifts an edge instead
        // of blurring the whole image. The last two tests make sure that adding the size to the
        // start cannot overflow; a position too far out takes the transform below.
        if (std::abs(int64_t(dw) - m_nBitmapWidth) <= 1 && std::abs(int64_t(dh) - m_nBitmapHeight) <= 1 &&
            X0 <= top - m_nBitmapWidth && Y0 <= top - m_nBitmapHeight) {
            ctx->paintSimilar(bitmap, SurfaceARGB, Region{X0, Y0, X0 + m_nBitmapWidth, Y0 + m_nBitmapHeight}, nullptr,
                              opacityArg, frame().clipRegions);
            return;
        }
    }
    // Maps bitmap pixels to the rectangle in user units before m is applied. A width of 150 with a
    // bitmap 300 wide gives a scale of 0.5, so the right edge at 300 lands on x + 150.
    const Matrix toRect(w / static_cast<float>(m_nBitmapWidth), 0, 0, h / static_cast<float>(m_nBitmapHeight), x, y);
    ctx->paintSimilarWithTransform(bitmap, SurfaceARGB, Region{0, 0, m_nBitmapWidth, m_nBitmapHeight}, m * toRect,
                                   nullptr, opacityArg, frame().clipRegions);
}

bool Canvas::isPointIn(PaintCtx* ctx, InTest test, float px, float py, Document*, const ClockValue& time)
{
    // There is no stroke to hit, and a canvas whose bitmap size is undecided or zero takes no hits
    // either.
    if (test == InTestStroke || !(number(Width, time) > 0) || !(number(Height, time) > 0) || m_nBitmapWidth < 1 ||
        m_nBitmapHeight < 1)
        return false;
    return m_oRect.hit(ctx, ctm(time), frame().clipRegions, px, py, time);
}

// Maps two opposite corners only, which describes the rectangle when m has no rotation or skew.
// Both callers check that b and c are zero first.
void Canvas::deviceRect(const Matrix& m, const ClockValue& time, int32_t& x0, int32_t& width, int32_t& y0,
                        int32_t& height)
{
    const float x = number(X, time), y = number(Y, time), w = number(Width, time), h = number(Height, time);
    float ax, ay, bx, by;
    m.apply(x, y, &ax, &ay);
    m.apply(x + w, y + h, &bx, &by);
    deviceSpan(ax, bx, x0, width);
    deviceSpan(ay, by, y0, height);
}

} // namespace svg
