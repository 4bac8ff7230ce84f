#include "device/svglib/dom/internal/PlainOpacityManager.h"

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"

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

void PlainOpacityManager::open(int32_t depth, float opacity)
{
    if (static_cast<int>(m_vGroups.size()) >= kMaxGroups)
        return;
    Group g{depth, opacity, nullptr, m_oPaintRect.intersect(m_oClipRect)};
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
        open(-1, opacity < 0 ? 0 : opacity);
}

void PlainOpacityManager::paint(Locatable* element, int32_t depth, bool)
{
    flushToDepth(depth);
    float o = element->opacity;
    if (isContainerKind(element->kind())) {
        if (o > 0 && o < 1)
            open(depth, o);
        element->paintWithOpacity(target(), m_pDocument, m_oTime, 1);
        return;
    }
    const Properties::PaintParams& p = element->paintParams;
    if (o > 0 && o < 1 && p.fill.type != PaintServer::NONE && p.stroke.type != PaintServer::NONE) {
        // Fill and stroke overlap: the element's opacity applies to the two together.
        open(depth, o);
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
