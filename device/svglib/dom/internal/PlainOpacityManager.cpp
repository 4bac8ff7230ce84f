#include "device/svglib/dom/internal/PlainOpacityManager.h"

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"

#include <algorithm>

namespace svg {

namespace {

bool isContainerKind(SVGElement k)
{
    return k == SVG_A || k == SVG_G || k == SVG_SWITCH || k == SVG_USE;
}

const ClipList& noClips()
{
    static const ClipList s_none;
    return s_none;
}

// Device pixels added around a group's box: the boxes are rounded outwards already; this covers
// what a box does not promise to the last pixel (square caps and joins of thin strokes).
constexpr int kGroupMargin = 2;

Locatable* graphicChild(XMLNode* n)
{
    if (!n->isElement())
        return nullptr;
    auto* e = static_cast<XMLElement*>(n);
    return e->isEngineElement() ? static_cast<Element*>(e)->graphic() : nullptr;
}

void unite(Region& box, bool& any, const Region& r)
{
    if (!any) {
        box = r;
        any = true;
    } else {
        box = Region{std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1), std::max(box.y1, r.y1)};
    }
}

// The device box of everything the walk paints for element and below it this frame, united into
// box. False when some painted part has no box to rely on (text, whose ink may leave its layout
// box; a filter; an element that gives no box): the group then takes the whole paint rectangle.
bool paintedBox(Locatable* element, Document* document, const ClockValue& time, PaintCtx* ctx, Region& box, bool& any)
{
    const SVGElement k = element->kind();
    if (k == SVG_TEXT || k == SVG_TEXT_AREA || element->filterEngine || !element->filterRef.empty())
        return false;
    // Groups paint nothing of their own; everything else paints its box when it paints.
    if (element->painted && k != SVG_G && k != SVG_A && k != SVG_SWITCH) {
        Region r;
        bool exact = false;
        if (!element->getDeviceBoundingBox_fast(r.x0, r.y0, r.x1, r.y1, exact, document, time, ctx, nullptr))
            return false;
        unite(box, any, r);
    }
    // The walk goes below every visible element (a use's instance is inside its own box).
    if (k == SVG_USE || !element->visible)
        return true;
    for (XMLNode* n = element->firstChild(); n; n = n->rawNextSibling())
        if (Locatable* c = graphicChild(n); c && !paintedBox(c, document, time, ctx, box, any))
            return false;
    return true;
}

} // namespace

PlainOpacityManager::PlainOpacityManager(PaintCtx* ctx, const Region& paintRect, const Region& clipRect,
                                         Document* document, const ClockValue& time)
    : m_pCtx(ctx), m_oClipRect(clipRect), m_pDocument(document), m_oTime(time)
{
    Region whole{ctx->getX(), ctx->getY(), ctx->getX() + ctx->getWidth(), ctx->getY() + ctx->getHeight()};
    m_oPaintRect = paintRect.intersect(whole);
}

PlainOpacityManager::~PlainOpacityManager()
{
    flushToDepth(-1);
}

PaintCtx* PlainOpacityManager::target() const
{
    for (auto it = m_vGroups.rbegin(); it != m_vGroups.rend(); ++it)
        if (it->ctx)
            return it->ctx.get();
    return m_pCtx;
}

const Region& PlainOpacityManager::clipRect() const
{
    return m_vGroups.empty() ? m_oClipRect : m_vGroups.back().rect;
}

void PlainOpacityManager::open(int32_t depth, float opacity, Locatable* element)
{
    if (static_cast<int>(m_vGroups.size()) >= kMaxGroups)
        return;
    Group g{depth, opacity, nullptr, m_oPaintRect.intersect(m_oClipRect)};
    // A group's surface covers what the group paints, not the whole frame: a frame of many small
    // translucent groups would otherwise clear and composite a full-size surface for each.
    Region box;
    bool any = false;
    if (element && !g.rect.isEmpty() && paintedBox(element, m_pDocument, m_oTime, target(), box, any)) {
        if (!any)
            box = Region{};
        else
            box = Region{box.x0 - kGroupMargin, box.y0 - kGroupMargin, box.x1 + kGroupMargin, box.y1 + kGroupMargin};
        g.rect = g.rect.intersect(box);
    }
    if (!g.rect.isEmpty())
        g.ctx.reset(m_pCtx->createSimilar(PaintCtx::UsageScene, g.rect.width(), g.rect.height(), SurfaceARGB,
                                          g.rect.x0, g.rect.y0));
    m_vGroups.push_back(std::move(g));
}

void PlainOpacityManager::close()
{
    Group g = std::move(m_vGroups.back());
    m_vGroups.pop_back();
    if (!g.ctx)
        return;
    g.ctx->flushSimple();
    target()->paintSimilar(g.ctx.get(), SurfaceARGB, g.rect, nullptr, g.opacity, noClips());
}

void PlainOpacityManager::flushToDepth(int32_t depth)
{
    while (!m_vGroups.empty() && m_vGroups.back().depth >= depth)
        close();
}

void PlainOpacityManager::setGlobalOpacity(float opacity)
{
    if (opacity < 1)
        open(-1, opacity < 0 ? 0 : opacity, nullptr);
}

void PlainOpacityManager::paint(Locatable* element, int32_t depth, bool)
{
    flushToDepth(depth);
    float o = element->opacity;
    if (isContainerKind(element->kind())) {
        if (o > 0 && o < 1)
            open(depth, o, element);
        element->paintWithOpacity(target(), m_pDocument, m_oTime, 1);
        return;
    }
    const Properties::PaintParams& p = element->paintParams;
    if (o > 0 && o < 1 && p.fill.type != PaintServer::NONE && p.stroke.type != PaintServer::NONE) {
        // Fill and stroke overlap: the element's opacity applies to the two together.
        open(depth, o, element);
        element->paintWithOpacity(target(), m_pDocument, m_oTime, 1);
        close();
        return;
    }
    element->paintWithOpacity(target(), m_pDocument, m_oTime, o);
}

void PlainOpacityManager::paintSimilar(Locatable* element, int32_t depth, const Region& rect, const Matrix* matrix)
{
    flushToDepth(depth);
    PaintCtx* src = element->m_pCacheCtx.get();
    if (!src)
        return;
    float o = element->m_bCacheOwnOpacity ? element->opacity : 1.0f;
    auto type = static_cast<SurfaceType>(element->m_eCacheSurfaceType);
    if (matrix) {
        // The cache region is in cache device space; the matrix maps it to today's.
        Region area = element->m_oCacheRegion;
        target()->paintSimilarWithTransform(src, type, area, *matrix, nullptr, o, noClips());
    } else if (rect == element->m_oCacheRegion) {
        target()->paintSimilar(src, type, rect, nullptr, o, noClips());
    } else {
        Matrix shift(1, 0, 0, 1, static_cast<float>(rect.x0 - element->m_oCacheRegion.x0),
                     static_cast<float>(rect.y0 - element->m_oCacheRegion.y0));
        target()->paintSimilarWithTransform(src, type, element->m_oCacheRegion, shift, nullptr, o, noClips());
    }
}

} // namespace svg
