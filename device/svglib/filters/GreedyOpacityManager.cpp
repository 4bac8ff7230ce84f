/*
 * Composites opacity and filter groups while a document is painted: with no group open an element
 * is drawn straight to the target, otherwise it is queued as an entry of the innermost group. A
 * paint call first flushes the groups at its depth or deeper and may then push new ones, so the
 * order and depths of the calls decide what a group holds. A flushed opacity group folds its
 * opacity into its entries or draws them offscreen, and the result joins the parent group or goes
 * to the target. A filter group is handed to its engine, which draws the content through it during
 * the run and keeps it to compare with the next frame.
 */
#include "device/svglib/filters/GreedyOpacityManager.h"

#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/Rect.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/paint/ListPaintCtx.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/Surface.h"
#include "device/svglib/style/Properties.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

// Device pixels added around the box of an element that does not cover its box exactly: the
// boxes are rounded outwards already; this covers what a box does not promise to the last pixel
// (square caps and joins of thin strokes), so that clusters never split overlapping paint.
constexpr int kBoxMargin = 2;

// Entries of a cluster checked pair by pair for overlap before it gets a surface.
constexpr size_t kMaxFoldCheck = 256;

// Kinds that deposit paints at once instead of queueing, and whose groups paint leaves open so
// that later calls can fill them.
bool isContainerKind(SVGElement k)
{
    return k == SVG_A || k == SVG_G || k == SVG_SWITCH || k == SVG_USE;
}

// Empty boxes get no special treatment: uniting with 0,0,0,0 would stretch the result to the
// origin. The filter group drops empty entries before it unites the rest.
Region unite(const Region& a, const Region& b)
{
    return Region{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool sameColour(const ColorSpec& a, const ColorSpec& b)
{
    return a.sameComponents(b);
}

// Exact comparison without a tolerance: the smallest change of a coefficient counts as a move, and
// a NaN never equals itself, so it reads as changed too.
bool sameMatrix(const Matrix& a, const Matrix& b)
{
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.e == b.e && a.f == b.f;
}

// Floors the low edges and ceils the high ones, so partly covered pixels are inside: a 0..10 span
// moved by 0.5 becomes 0.5..10.5 and gives 0..11.
Region outwardBox(const Matrix& m, const Region& area)
{
    float x0, y0, x1, y1;
    m.boundingBoxOfRect(float(area.x0), float(area.y0), float(area.x1), float(area.y1), &x0, &y0, &x1, &y1);
    return Region{deviceCoordinate(std::floor(x0)), deviceCoordinate(std::floor(y0)), deviceCoordinate(std::ceil(x1)),
                  deviceCoordinate(std::ceil(y1))};
}

// Null when the element has no filter engine, the engine is of another class, or it asks to be
// painted unfiltered; paint then handles the element by its opacity alone.
FilterProgramEngine* runningFilter(Locatable* element)
{
    auto* e = dynamic_cast<FilterProgramEngine*>(element->frame().filterEngine.get());
    return e && !e->paintUnfiltered() ? e : nullptr;
}

const MediaPlayer::Media* mediaOf(Locatable* element)
{
    auto* player = dynamic_cast<MediaPlayer*>(element);
    return player ? player->media() : nullptr;
}

// A media element whose picture is painted right at an opacity: a media object of a kind that
// draws one picture, and no viewport fill under it.
bool mediaTakesOpacity(Locatable* element, const ClockValue& time)
{
    const MediaPlayer::Media* media = mediaOf(element);
    if (!media || media->kind() < 0 || media->kind() > 6 || media->kind() == MediaPlayer::MEDIA_AUDIO)
        return false;
    return Properties::getPaint(element, PROP_VIEWPORT_FILL, time).kind == PaintSpec::KindNone;
}

// The element needs a live drawing context (not a cached surface or a plain rectangle).
bool needsDrawing(Locatable* element, PaintCtx* ctx)
{
    // The answer picks the usage of the offscreen context: one entry that says true makes the
    // whole context UsageRaster, otherwise it is UsageScene.
    const SVGElement k = element->kind();
    if (k == SVG_CANVAS || k == SVG_FOREIGN_OBJECT || k == SVG_IFRAME)
        return false;
    if (!GreedyOpacityManager::isMediaKind(element)) {
        // Among the kinds that are neither media nor turned away above, only a rectangle with a
        // solid fill does without a drawing context; any other shape or text needs one.
        auto* rect = k == SVG_RECT ? dynamic_cast<Rect*>(element) : nullptr;
        return !(rect && rect->isSolidFill());
    }
    const MediaPlayer::Media* media = mediaOf(element);
    if (!media)
        return false;
    const int32_t t = media->kind();
    if (t == 0 || t == 2 || t == 5 || t == 6)
        return false;
    // For the remaining media kinds it depends on the target: a native backend, or a list context
    // recording a scene, needs no drawing context.
    const Backend b = ctx->getBackend();
    const bool native = inBackendClass(b, kBackendNativeClass);
    const auto* list = b == BackendList ? dynamic_cast<const ListPaintCtx*>(ctx) : nullptr;
    return !native && !(list && list->getUsage() == PaintCtx::UsageScene);
}

void label(PaintCtx* ctx, const std::string& text)
{
    if (SVG::profiling())
        ctx->setProfilingLabel(text);
}

// Walks a cluster's list.
template <class F> void eachInCluster(const GreedyOpacityManager::OpacityGroup::Set& set, int32_t head, F f)
{
    // Entries are linked by index and a negative index ends the chain. The walk cannot stop early,
    // so callbacks that look for a match accumulate a flag instead.
    for (int32_t i = head; i >= 0; i = set.item(i).next)
        f(set.item(i).value);
}

} // namespace

// Goes up once per createSimilar call made here, before the result is tested, so a call that
// returned null is counted as well.
unsigned long GreedyOpacityManager::ms_nSimilarContexts = 0;

// ---- entries ----

GreedyOpacityManager::Surface GreedyOpacityManager::Surface::forElement(Locatable* element, const Region& box,
                                                                        bool opaque, float opacity, bool useStatic)
{
    // Takes a snapshot of the frame state that sameAs needs later: the matrix and the visibility
    // are copied because the element's own values may have moved on by the time of the comparison.
    Surface s;
    s.element = element;
    s.singleColour = element->frame().singleColour;
    s.colour = element->frame().singleColourSpec;
    s.bbox = box;
    // A hidden element draws nothing, so it covers nothing: a source it alone filled stays clear.
    s.opaque = opaque && element->frame().visible;
    s.opacity = opacity;
    s.useStatic = useStatic;
    s.painted = useStatic ? element->frame().staticCtmCache : element->frame().ctmCache;
    s.wasVisible = element->frame().visible;
    return s;
}

void GreedyOpacityManager::Surface::place(const Region& where, bool oneColour, const ColorSpec& paint,
                                          float producedOpacity, const Matrix* m)
{
    // Shared by the surface and context entries. The area stays in the space the pixels were drawn
    // in, while bbox is its place on the target; without a matrix the two are the same.
    area = where;
    singleColour = oneColour;
    colour = paint;
    surfaceOpacity = producedOpacity;
    hasMatrix = m != nullptr;
    if (m)
        matrix = *m;
    bbox = m ? outwardBox(*m, where) : where;
}

GreedyOpacityManager::Surface GreedyOpacityManager::Surface::forSurface(int x, int y,
                                                                        std::shared_ptr<svg::Surface> surface,
                                                                        const Region& area, bool singleColour,
                                                                        const ColorSpec& colour, float surfaceOpacity,
                                                                        const Matrix* m)
{
    Surface s;
    // The type has to be read before the pointer is moved into the entry below. A null surface
    // counts as ARGB, the type that claims neither a single colour nor full cover.
    s.type = surface ? static_cast<SurfaceType>(surface->surfaceType) : SurfaceARGB;
    s.x = x;
    s.y = y;
    s.surface = std::move(surface);
    s.place(area, singleColour, colour, surfaceOpacity, m);
    return s;
}

GreedyOpacityManager::Surface GreedyOpacityManager::Surface::forContext(std::shared_ptr<PaintCtx> ctx, SurfaceType type,
                                                                        const Region& area, bool singleColour,
                                                                        const ColorSpec& colour, float surfaceOpacity,
                                                                        const Matrix* m)
{
    Surface s;
    // Read before the move. The serial is stored beside the pointer so that sameAs reports a
    // change when the same context object comes back with another serial.
    s.serial = ctx ? ctx->getSerial() : 0;
    s.similarCtx = std::move(ctx);
    s.type = type;
    s.place(area, singleColour, colour, surfaceOpacity, m);
    return s;
}

GreedyOpacityManager::Surface GreedyOpacityManager::Surface::forCache(Locatable* element, const Region& box,
                                                                      const Region& area, const Matrix* m)
{
    const auto type = static_cast<SurfaceType>(element->frame().m_eCacheSurfaceType);
    // An alpha-only cache holds coverage, so the alpha of its colour is applied at compositing.
    // With a colour alpha of 0.5 and an own opacity of 0.5 to apply, the surface opacity is 0.25.
    float so = type == SurfaceA8 ? element->frame().singleColourAlpha : 1.0f;
    if (element->frame().m_bCacheOwnOpacity)
        so *= element->frame().opacity;
    Surface s = forContext(element->frame().m_pCacheCtx, type, area, type == SurfaceA8,
                           element->frame().singleColourSpec, so, m);
    // The cache was drawn without the clips in force at its root (its surface skips them):
    // they are applied where it is composited, as they are now.
    s.bbox = box;
    s.clipRegions = element->frame().clipRegions;
    return s;
}

float GreedyOpacityManager::Surface::alpha() const
{
    // An element's alpha is read from its frame at the time of the call, while surfaces and
    // contexts use the value stored by place.
    return element ? element->frame().singleColourAlpha : surfaceOpacity;
}

bool GreedyOpacityManager::Surface::covers(const Region& box) const
{
    // The box must equal the asked one exactly, not merely contain it, which is why deposit adds
    // no margin to opaque elements. The negated comparison also turns away a NaN alpha.
    if (!(bbox == box) || !(alpha() >= 1))
        return false;
    if (element)
        return opaque;
    // A turned or skewed RGB surface leaves the corners of its bounding box unpainted, so it
    // covers the box only when its matrix is axis aligned.
    return type == SurfaceRGB && (!hasMatrix || PaintCtx::isAxisAligned(matrix));
}

// Multiplies the group's opacity into this entry and passes it on, so no offscreen context is
// needed: 0.5 inside a group of 0.5 is painted at 0.25. Returns false with the entry untouched
// when an element cannot take an opacity itself; surfaces and contexts always can. The entry is
// changed, so callers pass a copy.
bool GreedyOpacityManager::Surface::tryAndFold(float extra, GreedyOpacityManager& manager, Group* parent)
{
    if (element && !takesOpacityDirectly(element, manager.time()))
        return false;
    opacity *= extra;
    if (parent)
        parent->add(*this);
    else
        paintInto(manager.context(), manager);
    return true;
}

// Uses the first source present: surface, then context, then element; an entry with none draws
// nothing. The bbox plays no part in painting, it only serves grouping and sizing.
void GreedyOpacityManager::Surface::paintInto(PaintCtx* ctx, GreedyOpacityManager& manager) const
{
    const Matrix* m = hasMatrix ? &matrix : nullptr;
    if (surface)
        paintSurface(ctx, x, y, surface, colour, surfaceOpacity, area, m, clipRegions, opacity);
    else if (similarCtx)
        paintCacheSurface(ctx, similarCtx.get(), type, colour, surfaceOpacity, area, m, clipRegions, opacity);
    else if (element)
        manager.paintLocatable(ctx, element, opacity, useStatic);
}

bool GreedyOpacityManager::Surface::sameAs(const Surface& other) const
{
    if (element) {
        // The element is read through this frame's entry: the previous frame's may be gone.
        Locatable* e = other.element;
        // The pointers are compared first and the element is dereferenced only once they match, so
        // a stale pointer from the previous frame is never followed. Keep this test at the front
        // of the condition.
        if (e != element || other.wasVisible != wasVisible || e->frame().geometryChanged || e->frame().paintChanged)
            return false;
        const SVGElement k = e->kind();
        // These can show new content without any change flag being set, so they count as different
        // every time.
        if (k == SVG_FOREIGN_OBJECT || k == SVG_IFRAME || e->changesByItself())
            return false;
        return sameMatrix(painted, other.painted) && opacity == other.opacity;
    }
    if (similarCtx) {
        if (other.similarCtx != similarCtx || other.serial != serial || other.type != type ||
            other.singleColour != singleColour || !sameColour(colour, other.colour))
            return false;
    } else if (surface) {
        if (other.surface != surface || other.singleColour != singleColour || !sameColour(colour, other.colour))
            return false;
    } else {
        return true;
    }
    // Written as negated equalities so that a NaN opacity counts as a difference. The clip counts
    // have to agree here before the loop below indexes both lists.
    if (!(surfaceOpacity == other.surfaceOpacity) || !(area == other.area) || !(opacity == other.opacity) ||
        clipRegions.count() != other.clipRegions.count() || hasMatrix != other.hasMatrix)
        return false;
    for (size_t i = 0; i < clipRegions.count(); ++i)
        if (!(clipRegions[i] == other.clipRegions[i]))
            return false;
    return !hasMatrix || sameMatrix(matrix, other.matrix);
}

// ---- groups ----

GreedyOpacityManager::Group::Group(GreedyOpacityManager& m, int32_t d) : depth(d), manager(&m)
{
    // A new group starts from the clip of the innermost open group, or from the manager's when
    // none is open. It must therefore be constructed before it is pushed, as push(new ...) does.
    if (m.m_vGroups.empty()) {
        clip = m.m_oClip;
        staticClip = m.m_oStaticClip;
    } else {
        clip = m.m_vGroups.back()->clip;
        staticClip = m.m_vGroups.back()->staticClip;
    }
}

GreedyOpacityManager::OpacityGroup::OpacityGroup(GreedyOpacityManager& m, float o, int32_t d) : Group(m, d), opacity(o)
{
}

void GreedyOpacityManager::OpacityGroup::add(bool hasBox, Surface& entry)
{
    // Without a box the element might paint anywhere, so the whole clip is taken as its box: it
    // then overlaps everything in the group, and the paint order is kept. Entries clipped to
    // nothing are dropped.
    entry.bbox = hasBox ? entry.bbox.intersect(clip) : clip;
    if (!entry.bbox.isEmpty())
        entries.add(entry.bbox, entry);
}

void GreedyOpacityManager::OpacityGroup::add(Surface& entry)
{
    entry.bbox = entry.bbox.intersect(clip);
    entries.add(entry.bbox, entry);
}

bool GreedyOpacityManager::OpacityGroup::hasLocatable(const Set::Cluster& cluster, PaintCtx* ctx) const
{
    bool any = false;
    eachInCluster(entries, cluster.head,
                  [&](const Surface& s) { any = any || (s.element && needsDrawing(s.element, ctx)); });
    return any;
}

void GreedyOpacityManager::OpacityGroup::flush(Group* parent)
{
    GreedyOpacityManager& m = *manager;
    // Passes the change mark outwards, so that an enclosing filter group sees a change made inside
    // a nested opacity group and does not pass for unchanged.
    if (parent && changed)
        parent->changed = true;
    for (int c = 0; c < entries.count(); ++c) {
        const Set::Cluster& cluster = entries.cluster(c);
        const Surface& first = entries.item(cluster.head).value;
        // The first entry sets the reference colour and alpha and the others are tested against
        // it. One different entry clears `single` for the whole cluster, since an A8 surface is
        // composited with one tint.
        bool single = first.singleColour, covered = false, foldable = true;
        const ColorSpec ref = first.colour;
        const float refAlpha = first.alpha();
        size_t n = 0;
        eachInCluster(entries, cluster.head, [&](const Surface& s) {
            if (n++ > 0 && !(s.singleColour && sameColour(s.colour, ref) && s.alpha() == refAlpha))
                single = false;
            covered = covered || s.covers(cluster.bbox);
            foldable = foldable && (!s.element || takesOpacityDirectly(s.element, m.time()));
        });
        if (n == 1) {
            // Folding changes the opacity and the box, so it works on a copy. If the entry
            // refuses, as a shape with both fill and stroke does, the cluster goes on to the
            // offscreen path below.
            Surface e = first;
            if (e.tryAndFold(opacity, m, parent))
                continue;
        } else if (foldable && n <= kMaxFoldCheck) {
            // Entries that each take the opacity and do not overlap one another (they share a
            // cluster only because clusters ran out) fold one by one.
            std::vector<const Surface*> members;
            eachInCluster(entries, cluster.head, [&](const Surface& s) { members.push_back(&s); });
            // The first pair without a gap ends both loops. At the limit of 256 entries this is at
            // most 256 * 255 / 2 = 32640 tests.
            for (size_t a = 0; a < members.size() && foldable; ++a)
                for (size_t b = a + 1; b < members.size() && foldable; ++b)
                    foldable = Set::gap(members[a]->bbox, members[b]->bbox) > 0;
            if (foldable) {
                for (const Surface* s : members) {
                    Surface e = *s;
                    e.tryAndFold(opacity, m, parent);
                }
                continue;
            }
        }
        // The region also gives the origin of the new context, so entries paint at their usual
        // device coordinates and need no shift.
        const Region region = cluster.bbox.intersect(clip);
        if (region.isEmpty())
            continue;
        // The single colour wins over full cover: A8 keeps only coverage and gets its tint at the
        // composite. RGB is for a cluster with an entry that fills the box, ARGB for the rest.
        const SurfaceType type = single ? SurfaceA8 : covered ? SurfaceRGB : SurfaceARGB;
        // Shared ownership, because with a parent the context lives on inside the new entry until
        // that group is flushed.
        std::shared_ptr<PaintCtx> ctx(
            m.m_pCtx->createSimilar(hasLocatable(cluster, m.m_pCtx) ? PaintCtx::UsageRaster : PaintCtx::UsageScene,
                                    region.width(), region.height(), type, region.x0, region.y0));
        ++ms_nSimilarContexts;
        if (!ctx)
            continue;
        // The entries' own opacities reach the alpha; the group's is applied at the composite.
        ctx->setAlphaOnly(false);
        label(ctx.get(), "Opacity surface");
        eachInCluster(entries, cluster.head, [&](const Surface& s) { s.paintInto(ctx.get(), m); });
        ctx->flushSimple();
        const float w = opacity;
        if (parent) {
            // The group's opacity becomes the surface opacity of the new entry, so a parent can
            // still fold its own in: 0.5 here and 0.5 there composite at 0.25.
            Surface e = Surface::forContext(ctx, type, region, single, ref, w, nullptr);
            parent->add(e);
        } else {
            // No clips are passed here: entries that carry clip regions were already painted with
            // them into the context.
            m.m_pCtx->paintSimilar(ctx.get(), type, region, type == SurfaceA8 ? &ref : nullptr, w, ClipList());
        }
    }
    // flushToDepth gave up ownership before the call, so the group frees itself. Nothing may touch
    // a member after this.
    delete this;
}

GreedyOpacityManager::FilterGroup::FilterGroup(GreedyOpacityManager& m, FilterProgramEngine* e, int32_t d, bool s)
    : Group(m, d), engine(e), useStatic(s)
{
    colour = ColorSpec(0, 0, 0);
    // The engine rewrites both clips in place, since a filter may read content outside the area
    // its output shows. This has to happen before anything is added, because entries and nested
    // groups are cut to this clip.
    engine->backPropagateClipToViewport(clip, clip);
    engine->backPropagateClipToViewport(staticClip, staticClip);
}

void GreedyOpacityManager::FilterGroup::add(bool hasBox, Surface& entry)
{
    // An element without a box is left out here, whereas an opacity group would give it the whole
    // clip.
    if (hasBox)
        add(entry);
}

void GreedyOpacityManager::FilterGroup::add(Surface& entry)
{
    entry.bbox = entry.bbox.intersect(clip);
    if (!entry.bbox.isEmpty())
        entries.push_back(entry);
}

SurfaceType GreedyOpacityManager::FilterGroup::contentType(ColorSpec& c)
{
    // Both values are settled by flush just before the engine runs; earlier they do not yet
    // describe the content.
    c = colour;
    return sourceType;
}

bool GreedyOpacityManager::FilterGroup::hasLocatable(PaintCtx* ctx) const
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Surface& s) { return s.element && needsDrawing(s.element, ctx); });
}

// Gives the engine the content as one surface, with the colour, opacity and position to use it
// with. It works only while the engine runs: once detached, the group is kept for comparison and
// must not paint through the manager of a past frame.
std::shared_ptr<svg::Surface> GreedyOpacityManager::FilterGroup::renderToSurface(bool alphaOnly, ColorSpec& c,
                                                                                 float& opacity, int& x, int& y)
{
    if (entries.empty() || detached) {
        c = ColorSpec(0, 0, 0);
        opacity = 0;
        x = y = 0;
        return nullptr;
    }
    bool asA8 = alphaOnly;
    // A lone surface without a matrix is handed on as it is, with no second drawing. Its opacities
    // are multiplied: 0.5 and 0.8 give 0.4.
    if (entries.size() == 1 && entries[0].surface && !entries[0].hasMatrix) {
        const Surface& e = entries[0];
        c = alphaOnly ? ColorSpec(0, 0, 0) : e.colour;
        opacity = e.surfaceOpacity * e.opacity;
        x = e.area.x0;
        y = e.area.y0;
        if (!alphaOnly || e.type == SurfaceA8)
            return e.surface;
        // An RGB surface has no alpha channel, so its alpha is the same all over: null comes back
        // with the opacity set, unlike the empty case, where the opacity is 0. An ARGB surface
        // falls through and is redrawn as A8.
        if (e.type == SurfaceRGB)
            return nullptr;
    }
    GreedyOpacityManager& m = *manager;
    const SurfaceType type = asA8 ? SurfaceA8 : sourceType;
    std::unique_ptr<PaintCtx> ctx(
        m.m_pCtx->createSimilar(hasLocatable(m.m_pCtx) ? PaintCtx::UsageRaster : PaintCtx::UsageScene, box.width(),
                                box.height(), type, box.x0, box.y0));
    ++ms_nSimilarContexts;
    if (!ctx)
        return nullptr;
    ctx->setAlphaOnly(false);
    // The clips already in force at the filtered element apply to its output instead.
    ctx->setClipListOffset(static_cast<int>(engine->element()->frame().clipRegions.count()));
    c = alphaOnly ? ColorSpec(0, 0, 0) : colour;
    opacity = 1;
    x = box.x0;
    y = box.y0;
    if (SVG::profiling())
        ctx->setProfilingLabel("Filter graphics source for " + engine->element()->getPath(nullptr));
    for (const Surface& e : entries)
        e.paintInto(ctx.get(), m);
    ctx->flushSimple();
    return ctx->getSurface(m.m_pCtx->getBackend());
}

void GreedyOpacityManager::FilterGroup::renderTo(PaintCtx* ctx)
{
    if (detached || box.isEmpty())
        return;
    // The offset belongs to a context the group does not own, so it is put back after the pop;
    // left changed, it would affect the clips of whatever is painted there next.
    const int saved = ctx->getClipListOffset();
    ctx->setClipListOffset(static_cast<int>(engine->element()->frame().clipRegions.count()));
    ctx->pushAndClipToViewbox(box, ClipList());
    for (const Surface& e : entries)
        e.paintInto(ctx, *manager);
    ctx->pop();
    ctx->setClipListOffset(saved);
}

bool GreedyOpacityManager::FilterGroup::isDifferentFrom(const GraphicsSource& source) const
{
    // Called on the new group with the one kept from before. Another kind of source, another
    // surface type or entry count, or a change mark on either side already settles it as
    // different.
    const auto* other = dynamic_cast<const FilterGroup*>(&source);
    if (!other || other->sourceType != sourceType || other->entries.size() != entries.size() || changed ||
        other->changed)
        return true;
    // The counts are equal at this point, so both groups are empty and hold the same content.
    if (entries.empty())
        return false;
    // Results made from a smaller part of the content (a narrower clip) do not hold the rest.
    if (!box.contains(other->box))
        return true;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].sameAs(other->entries[i]))
            return true;
    return false;
}

void GreedyOpacityManager::FilterGroup::flush(Group* parent)
{
    GreedyOpacityManager& m = *manager;
    bool single = false, covered = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Surface& e = entries[i];
        if (i == 0) {
            colour = e.colour;
            single = e.singleColour;
            box = e.bbox;
        } else {
            if (!e.singleColour || !sameColour(e.colour, colour))
                single = false;
            box = unite(box, e.bbox);
        }
    }
    // A second pass is needed because covers compares with the united box, which is final only
    // after the loop above has seen the last entry.
    for (const Surface& e : entries)
        covered = covered || e.covers(box);
    // Nothing of the content is needed (a flood, or content outside what the visible output
    // reads): the filter still runs, on an empty source, so that what it makes by itself shows.
    if (entries.empty() || box.isEmpty()) {
        entries.clear();
        box = Region{0, 0, 0, 0};
    }
    sourceType = single ? SurfaceA8 : covered ? SurfaceRGB : SurfaceARGB;
    Locatable* element = engine->element();
    // With the static matrix in use, the engine must see the element at that matrix too. It is
    // swapped in for the run and put back before the early return below.
    const Matrix saved = element->frame().ctmCache;
    if (useStatic)
        element->frame().ctmCache = element->frame().staticCtmCache;
    FilterProgramEngine* e = engine;
    // From here on the engine owns the group (the next frame compares with it).
    const FilterProgramEngine::Result* r = e->run(m.m_pCtx, this, m.m_pDocument, m.m_oTime);
    // Set only after the run, since renderToSurface and renderTo refuse to draw once it is true
    // and the engine calls on the content during the run.
    detached = true;
    entries.shrink_to_fit();
    if (useStatic)
        element->frame().ctmCache = saved;
    if (!r)
        return;
    // The clips that the offset kept out of the content are applied to the output here, narrowed
    // further by the region of interest.
    ClipList clips = element->frame().clipRegions;
    clips.append(r->roi);
    if (r->surface) {
        const bool a8 = r->surface->surfaceType == SurfaceA8;
        if (parent) {
            Surface s = Surface::forSurface(r->x, r->y, r->surface, r->region(), a8, r->color, r->opacity, nullptr);
            s.clipRegions = clips;
            // Replaces the box set by place: only the region of interest can show, so the parent
            // should group by that, while the area still describes the whole surface.
            s.bbox = r->roi;
            parent->add(s);
        } else {
            paintSurface(m.m_pCtx, r->x, r->y, r->surface, r->color, r->opacity, r->region(), nullptr, clips, 1);
        }
        return;
    }
    // Without a surface the result is a flat colour. Zero or NaN opacity and an empty region leave
    // nothing to paint.
    if (!(r->opacity > 0) || r->roi.isEmpty())
        return;
    if (parent) {
        // A parent only takes entries, so the flat colour is turned into an A8 context. It is
        // filled at full strength and the result's opacity goes into the entry, so that it is
        // applied once.
        std::shared_ptr<PaintCtx> ctx(m.m_pCtx->createSimilar(PaintCtx::UsageScene, r->roi.width(), r->roi.height(),
                                                              SurfaceA8, r->roi.x0, r->roi.y0));
        ++ms_nSimilarContexts;
        if (!ctx)
            return;
        ctx->fillSolidRect(r->roi.x0, r->roi.y0, r->roi.x1, r->roi.y1, PaintServer(r->color), 1.0f, "flood filter",
                           Properties::SrcOver);
        ctx->flushSimple();
        Surface s = Surface::forContext(ctx, SurfaceA8, r->roi, true, r->color, r->opacity, nullptr);
        s.clipRegions = clips;
        parent->add(s);
    } else {
        m.m_pCtx->fillRectVirtual(r->roi.x0, r->roi.y0, r->roi.x1, r->roi.y1, PaintServer(r->color), r->opacity, clips,
                                  "filter output flood");
    }
}

// ---- the manager ----

GreedyOpacityManager::GreedyOpacityManager(PaintCtx* ctx, const Region& region, const Region& staticRegion,
                                           Document* document, const ClockValue& time)
    : m_pCtx(ctx), m_oStaticClip(staticRegion), m_pDocument(document), m_oTime(time)
{
    // Limits the clip to the pixels the context has: one at x 10 with width 100 allows 10 to 110
    // at most.
    m_oClip = region.intersect(
        Region{ctx->getX(), ctx->getY(), ctx->getX() + ctx->getWidth(), ctx->getY() + ctx->getHeight()});
}

// Groups still open are dropped here without being painted, so everything has to be flushed to
// depth 0 beforehand.
GreedyOpacityManager::~GreedyOpacityManager() = default;

const Region& GreedyOpacityManager::clipRect() const
{
    return m_vGroups.empty() ? m_oClip : m_vGroups.back()->clip;
}

void GreedyOpacityManager::push(Group* group)
{
    m_vGroups.emplace_back(group);
}

void GreedyOpacityManager::setGlobalOpacity(float opacity)
{
    // The group sits at depth 0, so it stays open only while elements are painted at depth 1 or
    // more. Negative values become 0, and a NaN opens no group because the comparison fails.
    if (opacity < 1 && openGroups() < kMaxGroups)
        push(new OpacityGroup(*this, std::max(opacity, 0.0f), 0));
}

void GreedyOpacityManager::flushToDepth(int32_t depth)
{
    // Closes from the innermost outwards: with depths 1, 2 and 4 open, a call with 2 flushes 4,
    // then 2, and keeps 1. Each group is popped before its flush, so that the new top is its
    // parent, and released because flush settles its ownership.
    while (!m_vGroups.empty() && m_vGroups.back()->depth >= depth) {
        Group* g = m_vGroups.back().release();
        m_vGroups.pop_back();
        g->flush(m_vGroups.empty() ? nullptr : m_vGroups.back().get());
    }
}

bool GreedyOpacityManager::isMediaKind(Locatable* element)
{
    const SVGElement k = element->kind();
    return k == SVG_ANIMATION || k == SVG_AUDIO || k == SVG_IMAGE || k == SVG_VIDEO;
}

bool GreedyOpacityManager::takesOpacityDirectly(Locatable* e, const ClockValue& time)
{
    switch (e->kind()) {
    case SVG_CIRCLE:
    case SVG_ELLIPSE:
    case SVG_PATH:
    case SVG_POLYGON:
    case SVG_POLYLINE:
    case SVG_RECT:
        // Fill and stroke overlap along the outline. At opacity 0.5 each would blend on its own
        // and the fill would show through the stroke, so a shape with both needs a group.
        return e->paintParams().fill.type == PaintServer::NONE || e->paintParams().stroke.type == PaintServer::NONE;
    case SVG_LINE:
    case SVG_FOCUS_HIGHLIGHT:
    case SVG_FOREIGN_OBJECT:
    case SVG_IFRAME:
        return true;
    case SVG_ANIMATION:
    case SVG_AUDIO:
    case SVG_IMAGE:
    case SVG_VIDEO:
        return mediaTakesOpacity(e, time);
    default:
        // Text: whether a run is both filled and stroked is not known here, so it gets a group.
        return false;
    }
}

bool GreedyOpacityManager::isFrozenLiveMedia(Locatable* element) const
{
    SVG* root = m_pDocument ? m_pDocument->root() : nullptr;
    if (!root || !root->m_bFrozen)
        return false;
    const SVGElement k = element->kind();
    return k == SVG_FOREIGN_OBJECT || k == SVG_IFRAME || element->changesByItself();
}

void GreedyOpacityManager::paintLocatable(PaintCtx* ctx, Locatable* element, float opacity, bool useStatic)
{
    const SVGElement k = element->kind();
    if (SVG::profiling() && !isContainerKind(k) && !isMediaKind(element) && k != SVG_RECT)
        ctx->addPerfCounter(element->getPath(nullptr));
    if (!useStatic) {
        element->paintWithOpacity(ctx, m_pDocument, m_oTime, opacity);
        return;
    }
    // The element paints with its current matrix, so the static one is put in its place for this
    // call only. Without the restore, later readers of the frame would get the static matrix.
    const Matrix saved = element->frame().ctmCache;
    element->frame().ctmCache = element->frame().staticCtmCache;
    element->paintWithOpacity(ctx, m_pDocument, m_oTime, opacity);
    element->frame().ctmCache = saved;
}

void GreedyOpacityManager::paintSurface(PaintCtx* ctx, int, int, const std::shared_ptr<svg::Surface>& surface,
                                        const ColorSpec& colour, float surfaceOpacity, const Region& area,
                                        const Matrix* matrix, const ClipList& clips, float opacity)
{
    if (!surface)
        return;
    const float o = surfaceOpacity * opacity;
    const bool rgb = surface->surfaceType == SurfaceRGB;
    const std::string& name = ctx->getProfilingLabel();
    if (!matrix) {
        if (rgb && o >= 1)
            ctx->fillOpaqueSurfaceVirtual(area.x0, area.y0, area.x1, area.y1, surface, area, Matrix(), clips, name);
        else
            ctx->fillSurfaceVirtual(area.x0, area.y0, area.x1, area.y1, surface, area, Matrix(), colour, o, clips, name,
                                    nullptr);
        return;
    }
    float x0, y0, x1, y1;
    matrix->boundingBoxOfRect(float(area.x0), float(area.y0), float(area.x1), float(area.y1), &x0, &y0, &x1, &y1);
    // An opaque fill snaps its edges to the nearest pixel, while the blended one below rounds
    // outwards: a right edge at 10.4 ends at 10 here and at 11 there.
    if (rgb && PaintCtx::isAxisAligned(*matrix) && o >= 1) {
        ctx->fillOpaqueSurfaceVirtual(PaintCtx::roundNearest(x0), PaintCtx::roundNearest(y0),
                                      PaintCtx::roundNearest(x1), PaintCtx::roundNearest(y1), surface, area, *matrix,
                                      clips, name);
    } else {
        const Region d = outwardBox(*matrix, area);
        ctx->fillSurfaceVirtual(d.x0, d.y0, d.x1, d.y1, surface, area, *matrix, colour, o, clips, name, nullptr);
    }
}

void GreedyOpacityManager::paintCacheSurface(PaintCtx* ctx, PaintCtx* similar, SurfaceType type,
                                             const ColorSpec& colour, float surfaceOpacity, const Region& area,
                                             const Matrix* matrix, const ClipList& clips, float opacity)
{
    // Only an A8 context lacks colour of its own; the other types are composited without a tint.
    const ColorSpec* tint = type == SurfaceA8 ? &colour : nullptr;
    if (matrix)
        ctx->paintSimilarWithTransform(similar, type, area, *matrix, tint, surfaceOpacity * opacity, clips);
    else
        ctx->paintSimilar(similar, type, area, tint, surfaceOpacity * opacity, clips);
}

void GreedyOpacityManager::deposit(Locatable* element, float opacity, bool useStatic)
{
    if (isContainerKind(element->kind())) {
        element->paintWithOpacity(m_pCtx, m_pDocument, m_oTime, 1.0f);
        return;
    }
    if (m_vGroups.empty()) {
        paintLocatable(m_pCtx, element, opacity, false);
        return;
    }
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool opaque = false;
    // When no box is found the coordinates below mean nothing; the flag passed to add tells the
    // group to ignore them.
    const bool hasBox =
        element->getDeviceBoundingBox_fast(x0, y0, x1, y1, opaque, m_pDocument, m_oTime, m_pCtx, nullptr);
    // An opaque element fills its box exactly and must keep that exact box for covers to match it;
    // the others get the margin on each side.
    const int margin = opaque ? 0 : kBoxMargin;
    Surface e = Surface::forElement(element, Region{x0 - margin, y0 - margin, x1 + margin, y1 + margin}, opaque,
                                    opacity, useStatic);
    m_vGroups.back()->add(hasBox, e);
}

void GreedyOpacityManager::paint(Locatable* element, int32_t depth, bool useStatic)
{
    // Ends every group whose element is a sibling or lies deeper, so that what remains open
    // belongs to ancestors of this element.
    flushToDepth(depth);
    const float o = element->frame().opacity;
    if (FilterProgramEngine* engine = runningFilter(element)) {
        if (openGroups() >= kMaxGroups) {
            if (!m_bWarned)
                QOVLOG_WARN(s_log, "groups nested deeper than %d: a filtered element is painted unfiltered",
                            kMaxGroups);
            m_bWarned = true;
            deposit(element, o, useStatic);
        } else {
            if (o < 1 && openGroups() <= kMaxGroups - 2)
                push(new OpacityGroup(*this, std::max(o, 0.0f), depth));
            // Pushed after the opacity group, at the same depth. The filter is thus flushed first
            // and its output becomes an entry of the opacity group, which applies the element's
            // opacity to the filtered result.
            push(new FilterGroup(*this, engine, depth, useStatic));
            deposit(element, 1.0f, useStatic);
        }
    } else if (o >= 1 || takesOpacityDirectly(element, m_oTime)) {
        deposit(element, o, useStatic);
    } else if (openGroups() >= kMaxGroups) {
        if (!m_bWarned)
            QOVLOG_WARN(s_log, "groups nested deeper than %d: painted at the folded opacity", kMaxGroups);
        m_bWarned = true;
        deposit(element, o, useStatic);
    } else {
        // The group carries the opacity, so the element itself goes in at 1. For a container the
        // group stays open and collects the elements painted at greater depth until a call at this
        // depth or less.
        push(new OpacityGroup(*this, std::max(o, 0.0f), depth));
        deposit(element, 1.0f, useStatic);
    }
    // Must come before the closing flush below: the mark is read or passed outwards when the group
    // is flushed.
    if (!m_vGroups.empty() && element->frame().paintChanged)
        m_vGroups.back()->changed = true;
    // A group of an element without children holds that element alone: closed now, since what
    // comes next at a greater depth (a cache group or a replay passes over the containers between)
    // is never its content.
    if (!isContainerKind(element->kind()))
        flushToDepth(depth);
}

void GreedyOpacityManager::paintSimilar(Locatable* element, int32_t depth, const Region& rect, const Matrix* matrix)
{
    // Done even when there is no cache to replay, so that groups which end at this depth are
    // closed either way.
    flushToDepth(depth);
    if (!element->frame().m_pCacheCtx)
        return;
    // The cache's area is in the space it was drawn in; a rectangle elsewhere is a translation.
    const Region& area = element->frame().m_oCacheRegion;
    Matrix shift;
    const Matrix* m = matrix;
    if (!m && !(rect == area)) {
        // For an area at 100,50 and a rectangle at 110,70 the shift is 10,20. When the two are
        // equal no matrix is set and the cache is composited without a transform.
        shift = Matrix(1, 0, 0, 1, float(rect.x0 - area.x0), float(rect.y0 - area.y0));
        m = &shift;
    }
    // The caller's rectangle is used only without a matrix; with one, the box follows from the
    // cached area moved by it.
    const Region box = matrix ? outwardBox(*matrix, area) : rect;
    Surface e = Surface::forCache(element, box, area, m);
    if (!m_vGroups.empty()) {
        m_vGroups.back()->add(true, e);
        return;
    }
    e.paintInto(m_pCtx, *this);
}

} // namespace svg
