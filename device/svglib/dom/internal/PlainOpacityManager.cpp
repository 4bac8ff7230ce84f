#include "device/svglib/dom/internal/PlainOpacityManager.h"

#include "device/svglib/dom/internal/NonOverlappingSet.h"

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/filters/FilterProgramEngine.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/Surface.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

// The content of a filter group as the filter engine reads it: the paints the group gathered,
// painted only when a primitive reads them (into a surface over the part the filter needs, or
// straight into a merge).
class GatheredSource : public FilterProgramEngine::GraphicsSource {
public:
    GatheredSource(PlainOpacityManager* manager, PaintCtx* ctx, const Region& need, int clipOffset,
                   std::vector<PlainOpacityManager::Entry> paints,
                   std::vector<PlainOpacityManager::GatheredEntry> entries)
        : m_pManager(manager), m_pCtx(ctx), m_nClipOffset(clipOffset), m_vPaints(std::move(paints)),
          m_vEntries(std::move(entries))
    {
        bool any = false;
        for (const auto& e : m_vPaints) {
            m_oBox = any ? Region{std::min(m_oBox.x0, e.bbox.x0), std::min(m_oBox.y0, e.bbox.y0),
                                  std::max(m_oBox.x1, e.bbox.x1), std::max(m_oBox.y1, e.bbox.y1)}
                         : e.bbox;
            any = true;
        }
        m_oBox = any ? m_oBox.intersect(need) : Region{0, 0, 0, 0};
    }
    // After the run that used it the source is kept for comparison only.
    void detach()
    {
        m_pManager = nullptr;
        m_pCtx = nullptr;
        m_vPaints.clear();
    }
    const Region& bbox() override { return m_oBox; }
    SurfaceType contentType(ColorSpec& color) override
    {
        color = ColorSpec();
        return SurfaceARGB;
    }
    SurfacePtr renderToSurface(bool alphaOnly, ColorSpec& color, float& opacity, int& x, int& y) override
    {
        color = ColorSpec();
        opacity = 1;
        x = m_oBox.x0;
        y = m_oBox.y0;
        if (!rendered()) {
            opacity = 0;
            return nullptr;
        }
        if (!alphaOnly)
            return m_pSurface;
        if (m_pAlpha)
            return m_pAlpha;
        std::unique_ptr<PaintCtx> a8(
            m_pCtx->createSimilar(PaintCtx::UsageScene, m_oBox.width(), m_oBox.height(), SurfaceA8, m_oBox.x0, m_oBox.y0));
        ++PlainOpacityManager::ms_nSimilarContexts;
        if (!a8)
            return nullptr;
        a8->fillSurface(m_oBox.x0, m_oBox.y0, m_oBox.x1, m_oBox.y1, m_pSurface, m_oBox, Matrix(), ColorSpec(), 1.0f,
                        "Filter graphics source alpha", nullptr, Properties::SrcOver);
        a8->flushSimple();
        m_pAlpha = a8->getSurface(m_pSurface->backend);
        return m_pAlpha;
    }
    void renderTo(PaintCtx* ctx) override
    {
        if (m_oBox.isEmpty())
            return;
        if (m_pSurface) {
            ctx->fillSurface(m_oBox.x0, m_oBox.y0, m_oBox.x1, m_oBox.y1, m_pSurface, m_oBox, Matrix(), ColorSpec(),
                             1.0f, "Filter graphics source", nullptr, Properties::SrcOver);
            return;
        }
        if (!m_pManager)
            return;
        const int saved = ctx->getClipListOffset();
        ctx->setClipListOffset(m_nClipOffset);
        ctx->pushAndClipToViewbox(m_oBox, ClipList());
        for (const auto& e : m_vPaints)
            m_pManager->paintEntry(ctx, e, 1);
        ctx->pop();
        ctx->setClipListOffset(saved);
    }
    // Called on last frame's source with this frame's: the same paints in the same order, none
    // of them changed since, under the same matrices, gathered over no more than last time.
    bool isDifferentFrom(const GraphicsSource& other) const override
    {
        const auto* o = dynamic_cast<const GatheredSource*>(&other);
        // Results made from a larger gathering stay good for a part of it.
        if (!o || o->m_vEntries.size() != m_vEntries.size() || !m_oBox.contains(o->m_oBox))
            return true;
        for (size_t i = 0; i < m_vEntries.size(); ++i)
            if (o->m_vEntries[i].changed || !(o->m_vEntries[i] == m_vEntries[i]))
                return true;
        return false;
    }
    bool hasLocatable(PaintCtx*) const override { return false; }

private:
    // Paints the gathered content into a surface of its box once.
    bool rendered()
    {
        if (m_pSurface)
            return true;
        if (m_oBox.isEmpty() || !m_pManager)
            return false;
        std::unique_ptr<PaintCtx> ctx(m_pCtx->createSimilar(PaintCtx::UsageScene, m_oBox.width(), m_oBox.height(),
                                                            SurfaceARGB, m_oBox.x0, m_oBox.y0));
        ++PlainOpacityManager::ms_nSimilarContexts;
        if (!ctx)
            return false;
        // The clips already in force at the filtered element apply to its output instead.
        ctx->setClipListOffset(m_nClipOffset);
        for (const auto& e : m_vPaints)
            m_pManager->paintEntry(ctx.get(), e, 1);
        ctx->flushSimple();
        m_pSurface = ctx->getSurface(m_pCtx->getBackend());
        return m_pSurface != nullptr;
    }

    PlainOpacityManager* m_pManager;
    PaintCtx* m_pCtx;
    int m_nClipOffset;
    std::vector<PlainOpacityManager::Entry> m_vPaints;
    Region m_oBox;
    std::vector<PlainOpacityManager::GatheredEntry> m_vEntries;
    SurfacePtr m_pSurface;
    SurfacePtr m_pAlpha;
};

FilterProgramEngine* runningFilter(Locatable* element)
{
    auto* e = dynamic_cast<FilterProgramEngine*>(element->frame().filterEngine.get());
    return e && !e->paintUnfiltered() ? e : nullptr;
}

// An element painted with an opacity shows what the opacity of its whole rendering would: it
// draws one paint only (shapes with fill or stroke, lines).
bool takesOpacityDirectly(Locatable* e)
{
    switch (e->kind()) {
    case SVG_CIRCLE: case SVG_ELLIPSE: case SVG_PATH: case SVG_POLYGON: case SVG_POLYLINE: case SVG_RECT:
        return e->paintParams().fill.type == PaintServer::NONE || e->paintParams().stroke.type == PaintServer::NONE;
    case SVG_LINE:
        return true;
    default:
        return false;
    }
}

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

// Entries of a cluster checked pair by pair for overlap before it gets a surface.
constexpr size_t kMaxFoldCheck = 256;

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
    if (k == SVG_TEXT || k == SVG_TEXT_AREA || element->frame().filterEngine || !element->filterRef.empty())
        return false;
    // Groups paint nothing of their own; everything else paints its box when it paints.
    if (element->frame().painted && k != SVG_G && k != SVG_A && k != SVG_SWITCH) {
        Region r;
        bool exact = false;
        if (!element->getDeviceBoundingBox_fast(r.x0, r.y0, r.x1, r.y1, exact, document, time, ctx, nullptr))
            return false;
        unite(box, any, r);
    }
    // The walk goes below every visible element (a use's instance is inside its own box).
    if (k == SVG_USE || !element->frame().visible)
        return true;
    for (XMLNode* n = element->firstChild(); n; n = n->rawNextSibling())
        if (Locatable* c = graphicChild(n); c && !paintedBox(c, document, time, ctx, box, any))
            return false;
    return true;
}

} // namespace

bool PlainOpacityManager::ms_bClusters = true;
unsigned long PlainOpacityManager::ms_nSimilarContexts = 0;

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

void PlainOpacityManager::gather(const GatheredEntry& entry, const FilterProgramEngine* own, bool ownChanged)
{
    for (Group& g : m_vGroups)
        if (g.engine) {
            g.gathered.push_back(entry);
            // A filter's own change alters its output, not what it reads.
            if (g.engine == own)
                g.gathered.back().changed = ownChanged;
        }
}

bool PlainOpacityManager::swallowed() const
{
    for (auto it = m_vGroups.rbegin(); it != m_vGroups.rend(); ++it) {
        if (it->ctx || it->deferred)
            return false;
        if (it->engine)
            return it->rect.isEmpty();
    }
    return false;
}

float PlainOpacityManager::folded() const
{
    float f = 1;
    for (auto it = m_vGroups.rbegin(); it != m_vGroups.rend() && !it->ctx && !it->deferred && !it->engine; ++it)
        f *= it->folded;
    return f;
}

void PlainOpacityManager::open(int32_t depth, float opacity, Locatable* element)
{
    if (static_cast<int>(m_vGroups.size()) >= kMaxGroups) {
        static bool s_warned = false;
        if (!s_warned)
            QOVLOG_WARN(s_log, "opacity groups nested deeper than %d: painted at the folded opacity", kMaxGroups);
        s_warned = true;
        Group g(depth, opacity, clipRect());
        g.folded = opacity;
        m_vGroups.push_back(std::move(g));
        return;
    }
    Group g(depth, opacity, m_oPaintRect.intersect(clipRect()));
    if (ms_bClusters) {
        g.deferred = true;
        m_vGroups.push_back(std::move(g));
        return;
    }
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
    if (!g.rect.isEmpty()) {
        g.ctx.reset(m_pCtx->createSimilar(PaintCtx::UsageScene, g.rect.width(), g.rect.height(), SurfaceARGB,
                                          g.rect.x0, g.rect.y0));
        ++ms_nSimilarContexts;
    }
    m_vGroups.push_back(std::move(g));
}

void PlainOpacityManager::openFilter(int32_t depth, Locatable* element, FilterProgramEngine* engine)
{
    // The output may reach anywhere the paint rectangle and the open clip allow; the content is
    // gathered only over the pixels the filter reads to make that output.
    Group g(depth, 1, Region{});
    g.engine = engine;
    g.element = element;
    g.outputClip = m_oPaintRect.intersect(clipRect());
    engine->backPropagateClipToViewport(g.outputClip, g.rect);
    m_vGroups.push_back(std::move(g));
}

PlainOpacityManager::Group* PlainOpacityManager::sink()
{
    return !m_vGroups.empty() && (m_vGroups.back().deferred || m_vGroups.back().engine) ? &m_vGroups.back() : nullptr;
}

void PlainOpacityManager::addEntry(Entry e)
{
    Group* g = sink();
    e.bbox = e.bbox.intersect(g->rect);
    if (!e.bbox.isEmpty())
        g->entries.push_back(std::move(e));
}

void PlainOpacityManager::paintEntry(PaintCtx* ctx, const Entry& e, float extra)
{
    const float o = e.opacity * extra;
    switch (e.kind) {
    case Entry::ElementEntry:
        e.element->paintWithOpacity(ctx, m_pDocument, m_oTime, o);
        break;
    case Entry::CacheEntry: {
        Locatable* element = e.element;
        PaintCtx* src = element->frame().m_pCacheCtx.get();
        if (!src)
            break;
        auto type = static_cast<SurfaceType>(element->frame().m_eCacheSurfaceType);
        const ClipList& clips = element->frame().clipRegions; // the surface skips them
        if (e.hasMatrix) {
            ctx->paintSimilarWithTransform(src, type, element->frame().m_oCacheRegion, e.matrix, nullptr, o, clips);
        } else if (e.rect == element->frame().m_oCacheRegion) {
            ctx->paintSimilar(src, type, e.rect, nullptr, o, clips);
        } else {
            Matrix shift(1, 0, 0, 1, static_cast<float>(e.rect.x0 - element->frame().m_oCacheRegion.x0),
                         static_cast<float>(e.rect.y0 - element->frame().m_oCacheRegion.y0));
            ctx->paintSimilarWithTransform(src, type, element->frame().m_oCacheRegion, shift, nullptr, o, clips);
        }
        break;
    }
    case Entry::CtxEntry:
        ctx->paintSimilar(e.ctx.get(), SurfaceARGB, e.rect, nullptr, o, noClips());
        break;
    case Entry::SurfaceEntry:
        ctx->fillSurfaceVirtual(e.rect.x0, e.rect.y0, e.rect.x1, e.rect.y1, e.surface, e.area, Matrix(), e.tint, o,
                                e.clips, "filter output", nullptr);
        break;
    case Entry::SolidEntry:
        ctx->fillRectVirtual(e.rect.x0, e.rect.y0, e.rect.x1, e.rect.y1, PaintServer(e.tint), o, e.clips,
                             "filter output flood");
        break;
    }
}

void PlainOpacityManager::deliver(Entry e, float extra)
{
    if (sink()) {
        e.opacity *= extra;
        addEntry(std::move(e));
        return;
    }
    paintEntry(target(), e, extra * folded());
}

void PlainOpacityManager::closeDeferred(Group& g)
{
    NonOverlappingSet<size_t, 6> set;
    for (size_t i = 0; i < g.entries.size(); ++i)
        set.add(g.entries[i].bbox, i);
    for (int c = 0; c < set.count(); ++c) {
        const auto& cluster = set.cluster(c);
        const Entry& first = g.entries[set.item(cluster.head).value];
        if (set.item(cluster.head).next < 0 && (first.kind != Entry::ElementEntry || first.direct)) {
            // One entry that takes the opacity itself: no surface.
            deliver(first, g.opacity);
            continue;
        }
        // Entries that each take the opacity and do not overlap one another (they share a
        // cluster only because clusters ran out) fold one by one too.
        std::vector<const Entry*> members;
        bool foldable = true;
        for (int32_t i = cluster.head; i >= 0 && foldable; i = set.item(i).next) {
            const Entry& e = g.entries[set.item(i).value];
            foldable = e.kind != Entry::ElementEntry || e.direct;
            members.push_back(&e);
        }
        if (foldable && members.size() <= kMaxFoldCheck) {
            for (size_t a = 0; a < members.size() && foldable; ++a)
                for (size_t b = a + 1; b < members.size() && foldable; ++b)
                    foldable = NonOverlappingSet<size_t, 6>::gap(members[a]->bbox, members[b]->bbox) > 0;
            if (foldable) {
                for (const Entry* e : members)
                    deliver(*e, g.opacity);
                continue;
            }
        }
        const Region region = cluster.bbox.intersect(g.rect);
        if (region.isEmpty())
            continue;
        std::shared_ptr<PaintCtx> ctx(
            m_pCtx->createSimilar(PaintCtx::UsageScene, region.width(), region.height(), SurfaceARGB, region.x0, region.y0));
        ++ms_nSimilarContexts;
        if (!ctx)
            continue;
        for (int32_t i = cluster.head; i >= 0; i = set.item(i).next)
            paintEntry(ctx.get(), g.entries[set.item(i).value], 1);
        ctx->flushSimple();
        Entry e;
        e.kind = Entry::CtxEntry;
        e.ctx = std::move(ctx);
        e.rect = region;
        e.bbox = region;
        e.opacity = 1;
        deliver(std::move(e), g.opacity);
    }
}

void PlainOpacityManager::closeFilter(Group& g)
{
    auto* source = new GatheredSource(this, m_pCtx, g.rect, static_cast<int>(g.element->frame().clipRegions.count()),
                                      std::move(g.entries), std::move(g.gathered));
    const FilterProgramEngine::Result* r = g.engine->run(m_pCtx, source, m_pDocument, m_oTime);
    source->detach(); // the engine keeps it to compare with the next frame's
    if (!r)
        return;
    ClipList clips = g.element->frame().clipRegions;
    clips.append(r->roi);
    clips.append(g.outputClip);
    if (!r->surface && !(r->opacity > 0 && !r->roi.isEmpty()))
        return;
    Entry e;
    e.kind = r->surface ? Entry::SurfaceEntry : Entry::SolidEntry;
    e.surface = r->surface;
    e.area = r->surface ? r->region() : r->roi;
    e.rect = r->roi;
    e.tint = r->color;
    e.opacity = r->opacity;
    e.clips = clips;
    e.bbox = r->roi.intersect(g.outputClip);
    deliver(std::move(e), 1);
}

void PlainOpacityManager::close()
{
    Group g = std::move(m_vGroups.back());
    m_vGroups.pop_back();
    if (g.engine) {
        closeFilter(g);
        return;
    }
    if (g.deferred) {
        closeDeferred(g);
        return;
    }
    if (!g.ctx)
        return;
    g.ctx->flushSimple();
    target()->paintSimilar(g.ctx.get(), SurfaceARGB, g.rect, nullptr, g.opacity * folded(), noClips());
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
    if (swallowed())
        return;
    float o = element->frame().opacity;
    FilterProgramEngine* filter = runningFilter(element);
    const bool contentChanged = element->frame().geometryChanged || element->frame().paintChanged;
    GatheredEntry entry{
        element, element->frame().ctmCache, Region{}, 0, o, contentChanged || element->frame().filterChanged};
    entry.shown = element->frame().visible;
    if (isContainerKind(element->kind())) {
        if (o > 0 && o < 1)
            open(depth, o, element);
        if (filter)
            openFilter(depth, element, filter);
        gather(entry, filter, contentChanged);
        if (!swallowed())
            element->paintWithOpacity(target(), m_pDocument, m_oTime, folded());
        return;
    }
    const Properties::PaintParams& p = element->paintParams();
    if (!filter)
        gather(entry);
    if (filter) {
        // The filter works on the element's own paint; its opacity applies to the output.
        if (o > 0 && o < 1)
            open(depth, o, element);
        openFilter(depth, element, filter);
        gather(entry, filter, contentChanged);
        if (!swallowed())
            emit(element, 1);
        flushToDepth(depth);
        return;
    }
    if (o > 0 && o < 1 && p.fill.type != PaintServer::NONE && p.stroke.type != PaintServer::NONE) {
        // Fill and stroke overlap: the element's opacity applies to the two together.
        open(depth, o, element);
        emit(element, 1);
        close();
        return;
    }
    emit(element, o);
}

void PlainOpacityManager::emit(Locatable* element, float opacity)
{
    if (!sink()) {
        element->paintWithOpacity(target(), m_pDocument, m_oTime, opacity * folded());
        return;
    }
    Entry e;
    e.element = element;
    e.opacity = opacity;
    e.direct = takesOpacityDirectly(element);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool exact = false;
    // Without a box the entry covers the group.
    if (element->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, m_pDocument, m_oTime, m_pCtx, nullptr))
        e.bbox = Region{x0 - kGroupMargin, y0 - kGroupMargin, x1 + kGroupMargin, y1 + kGroupMargin};
    else
        e.bbox = sink()->rect;
    addEntry(std::move(e));
}

void PlainOpacityManager::paintSimilar(Locatable* element, int32_t depth, const Region& rect, const Matrix* matrix)
{
    flushToDepth(depth);
    PaintCtx* src = element->frame().m_pCacheCtx.get();
    if (!src || swallowed())
        return;
    gather(GatheredEntry{src, matrix ? *matrix : Matrix(), rect, src->getSerial(), element->frame().opacity,
                         element->frame().paintChanged});
    if (sink()) {
        Entry e;
        e.kind = Entry::CacheEntry;
        e.element = element;
        e.opacity = element->frame().m_bCacheOwnOpacity ? element->frame().opacity : 1.0f;
        e.rect = rect;
        e.hasMatrix = matrix != nullptr;
        if (matrix) {
            e.matrix = *matrix;
            float a, b, c, d;
            const Region& area = element->frame().m_oCacheRegion;
            matrix->boundingBoxOfRect(float(area.x0), float(area.y0), float(area.x1), float(area.y1), &a, &b, &c, &d);
            e.bbox = Region{int(std::floor(a)) - 1, int(std::floor(b)) - 1, int(std::ceil(c)) + 1, int(std::ceil(d)) + 1};
        } else {
            e.bbox = rect;
        }
        addEntry(std::move(e));
        return;
    }
    float o = (element->frame().m_bCacheOwnOpacity ? element->frame().opacity : 1.0f) * folded();
    auto type = static_cast<SurfaceType>(element->frame().m_eCacheSurfaceType);
    // The surface skips the clips in force at its root: they apply here, as they are now.
    const ClipList& clips = element->frame().clipRegions;
    if (matrix) {
        // The cache region is in cache device space; the matrix maps it to today's.
        Region area = element->frame().m_oCacheRegion;
        target()->paintSimilarWithTransform(src, type, area, *matrix, nullptr, o, clips);
    } else if (rect == element->frame().m_oCacheRegion) {
        target()->paintSimilar(src, type, rect, nullptr, o, clips);
    } else {
        Matrix shift(1, 0, 0, 1, static_cast<float>(rect.x0 - element->frame().m_oCacheRegion.x0),
                     static_cast<float>(rect.y0 - element->frame().m_oCacheRegion.y0));
        target()->paintSimilarWithTransform(src, type, element->frame().m_oCacheRegion, shift, nullptr, o, clips);
    }
}

} // namespace svg
