#include "device/svglib/dom/internal/CacheGroups.h"

#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/internal/OpacityManagers.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace svg {

namespace {

bool isContainerKind(SVGElement k)
{
    return k == SVG_A || k == SVG_G || k == SVG_SWITCH || k == SVG_USE;
}

bool isMovingMediaKind(SVGElement k)
{
    return k == SVG_VIDEO || k == SVG_ANIMATION || k == SVG_IMAGE || k == SVG_FOREIGN_OBJECT || k == SVG_IFRAME ||
           k == SVG_CANVAS;
}

// A text or text area holding an edit cursor: its caret blinks on a still page.
bool beingEdited(const Locatable* e)
{
    const SVGElement k = e->kind();
    return (k == SVG_TEXT || k == SVG_TEXT_AREA) && Locatable::ms_pfnBeingEdited && Locatable::ms_pfnBeingEdited(e);
}

uint64_t areaOf(const Region& r)
{
    return r.isEmpty() ? 0 : static_cast<uint64_t>(r.x1 - r.x0) * static_cast<uint64_t>(r.y1 - r.y0);
}

bool overlaps(const Region& a, const Region& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The integer box of a rectangle mapped through a matrix, rounded outwards.
Region outwardBox(const Matrix& m, const Region& r)
{
    float a, b, c, d;
    m.boundingBoxOfRect(static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
                        static_cast<float>(r.y1), &a, &b, &c, &d);
    return Region{deviceCoordinate(std::floor(a)), deviceCoordinate(std::floor(b)), deviceCoordinate(std::ceil(c)),
                  deviceCoordinate(std::ceil(d))};
}

const ClipList& noClips()
{
    static const ClipList s_none;
    return s_none;
}

bool wholePixels(float d)
{
    return std::isfinite(d) && d == std::round(d);
}

bool sameLinear(const Matrix& a, const Matrix& b)
{
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d;
}

// Whether a delta matrix is composited from a surface: no unit vector longer than 4.
bool withinReuseScale(const Matrix& d)
{
    const float k = CacheGroups::kMaxReuseScale * CacheGroups::kMaxReuseScale;
    return d.a * d.a + d.b * d.b <= k && d.c * d.c + d.d * d.d <= k;
}

// Whether each list begins with the other's first `n` rectangles, in the same order.
bool sameClips(const vector<Region>& a, const vector<Region>& b, size_t n)
{
    if (a.count() < n || b.count() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// Whether nothing a member draws changed since its group's surface was painted (`stamp`): its
// drawing and anything below it, and (but for the root, whose pose the surface may follow) its
// pose.
bool memberUnchanged(const Locatable* m, const Locatable* root, uint64_t stamp)
{
    const Locatable::FrameRecord& f = m->frame();
    return f.treeStamp <= stamp && (m == root || f.poseStamp <= stamp);
}

// Whether a cache root's surface still pictures the root, the one rule of reuse. What it draws
// is unchanged: the root itself (the other members are checked by `reuse` as it matches them),
// what its ancestors pass down (style, visibility, display, clip, filter: all but their
// opacity and pose, which are applied where the surface is composited), and the definitions
// drawn through. And where it is now differs from where it was painted only by what a
// composite shows: while a transform or motion animation (its own or an ancestor's) runs, the
// surface follows it through the delta matrix as long as the pose without animation is the one
// it was painted from. Otherwise it must have moved by whole pixels alone (a shift is
// composited at whole pixels: half a pixel off is not what a fresh paint shows); a pose changed
// another way (a script's rotation, scale or fractional move of it or a parent, a root viewBox
// zoom) is drawn anew. Whether the shifted surface holds all of the root that is now in view is
// `reveals`' part.
bool pictureHolds(const Locatable* g)
{
    const Locatable::FrameRecord& f = g->frame();
    const uint64_t stamp = f.m_uCacheStamp;
    if (!memberUnchanged(g, g, stamp) || XMLNode::definitionStamp() > stamp)
        return false;
    for (XMLElement* p = g->XMLElement::parent(); p; p = p->parent()) {
        const Locatable* a = graphicOf(p);
        if (a && a->readFrame().passedStamp > stamp)
            return false;
    }
    const Matrix& now = f.ctmCache;
    if (!(now == f.staticCtmCache))
        return f.staticCtmCache == f.m_oCacheStaticMatrix;
    const Matrix& then = f.m_oCacheMatrix;
    if (!sameLinear(now, then))
        return false;
    if (g->transformProperty.m_bContinuous || g->motionContinuous())
        return true;
    return wholePixels(now.e - then.e) && wholePixels(now.f - then.f);
}

Locatable* graphicAt(XMLNode* n)
{
    if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
        return nullptr;
    return static_cast<Element*>(static_cast<XMLElement*>(n))->graphic();
}

} // namespace

CacheGroups::CacheGroups(PaintCtx* ctx, Document* document, const ClockValue& time, OpacityManagers& manager,
                         bool recording)
    : m_pCtx(ctx), m_pDocument(document), m_oTime(time), m_oManager(manager), m_bRecording(recording)
{
    m_aBarriers[0] = 0;
    Backend b = ctx->getBackend();
    bool gpu = b == 3 || b == 6 || b == 9;
    m_bSoftware = !gpu;
    int w = ctx->getWidth(), h = ctx->getHeight();
    m_nMaxWidth = std::min(kMaxSurfaceSize, w + (w >> 1));
    m_nMaxHeight = std::min(kMaxSurfaceSize, h + (h >> 1));
    int64_t a = static_cast<int64_t>(w) * h;
    m_nMaxArea = a + (a >> 1);
}

Region CacheGroups::unite(const Region& a, const Region& b)
{
    return Region{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool CacheGroups::accepts(const Region& group, const Region& member)
{
    uint64_t A = areaOf(group), B = areaOf(member), U = areaOf(unite(group, member));
    if (U < A + B)
        return true;
    uint64_t waste = U - (A + B);
    return waste <= kMergeWaste || waste <= (A + B) / 4;
}

void CacheGroups::debugOutline(PaintCtx* ctx, const Region& r, int32_t surfaceType)
{
    Properties::PaintParams params;
    ColorSpec colour = surfaceType == 0   ? ColorSpec(0, 0, 1)
                       : surfaceType == 1 ? ColorSpec(0, 1, 0)
                       : surfaceType == 2 ? ColorSpec(1, 0, 0)
                                          : ColorSpec(0, 0, 0);
    params.stroke = PaintServer(colour);
    params.strokeOpacity = 1;
    PathSpec path = PathSpec::Rect(static_cast<float>(r.x0) - 0.5f, static_cast<float>(r.y0) - 0.5f,
                                   static_cast<float>(r.width()), static_cast<float>(r.height()));
    ctx->stroke(Matrix::identity, path, params, 1.0f, noClips());
}

bool CacheGroups::popBarriers(int32_t depth)
{
    bool popped = false;
    while (m_nBarriers > 1 && m_aBarriers[m_nBarriers - 1] >= depth) {
        --m_nBarriers;
        popped = true;
    }
    if (popped)
        m_iOwedPop = std::min(m_iOwedPop, depth);
    return m_iOwedPop <= depth;
}

void CacheGroups::pushBarrier(int32_t depth)
{
    if (m_nBarriers < kBarrierDepth)
        m_aBarriers[m_nBarriers++] = depth;
}

void CacheGroups::record(Locatable* e, int32_t depth, int32_t dx, int32_t dy)
{
    if (depth <= m_iOwedPop)
        m_iOwedPop = INT32_MAX;
    e->frame().m_iPaintDepth = depth;
    e->frame().m_iReplayDx = dx;
    e->frame().m_iReplayDy = dy;
    e->frame().m_pNextFrozen = nullptr;
    if (m_pFrozenTail)
        m_pFrozenTail->frame().m_pNextFrozen = e;
    else
        m_pFrozenHead = e;
    m_pFrozenTail = e;
}

void CacheGroups::recordRefresh(Locatable* e)
{
    e->frame().m_pNextRefresh = nullptr;
    if (m_pRefreshTail)
        m_pRefreshTail->frame().m_pNextRefresh = e;
    else
        m_pRefreshHead = e;
    m_pRefreshTail = e;
}

bool CacheGroups::cacheable(Locatable* e) const
{
    SVGElement k = e->kind();
    const Locatable::FrameRecord& f = e->frame();
    if (!SVG::ms_bEnableCaching || !f.painted || f.filterChanged || isContainerKind(k))
        return false;
    if (isMovingMediaKind(k) || k == SVG_FOCUS_HIGHLIGHT || beingEdited(e))
        return false; // media, frames, the focus outline and a caret change by themselves
    if (!m_bRecording && e->continuousChange() && m_bSoftware)
        return false;
    return true;
}

void CacheGroups::paintDirect(Locatable* e, int32_t depth, bool popped)
{
    SVGElement k = e->kind();
    Locatable::FrameRecord& f = e->frame();
    bool opened = false;
    if (isContainerKind(k)) {
        if ((f.opacity > 0 && f.opacity < 1) || !e->clipRef().empty() || !e->filterRef.empty())
            opened = true;
    } else if (!e->filterRef.empty()) {
        opened = true;
    }
    if (opened)
        pushBarrier(depth);
    e->clearCache();
    if (f.painted)
        m_oManager.paint(e, depth, false);
    else
        e->cacheTransform(m_oTime);
    if (!m_bRecording)
        return;
    f.paintChanged = false;
    // Content that changes by itself while the frame stands still: embedded pages, and a text
    // being edited (its caret blinks).
    if (f.painted && (k == SVG_IFRAME || k == SVG_FOREIGN_OBJECT || beingEdited(e)))
        recordRefresh(e);
    if ((f.painted && (k == SVG_VIDEO || e->changesByItself())) || e->waitsForMedia()) {
        // Its picture changes by itself, or is yet to come (a medium on its way, an `animation`
        // before its begin): the replay steps its time in media and paints it whenever it paints.
        m_vMedia.push_back(e);
        record(e, depth, 0, 0);
    } else if (f.painted && (!isContainerKind(k) || opened || popped)) {
        record(e, depth, 0, 0);
    }
}

void CacheGroups::walk(SVG* root)
{
    DOMIteratorShadow it(*root);
    bool descend = true;
    while (it.next(descend)) {
        XMLNode* n = it.current();
        int32_t depth = it.depth();
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE) {
            descend = false;
            continue;
        }
        Locatable* l = static_cast<Element*>(static_cast<XMLElement*>(n))->graphic();
        if (!l) {
            popBarriers(depth);
            descend = false;
            continue;
        }
        const Locatable::FrameRecord& lf = l->frame();
        descend = lf.visible;
        bool popped = popBarriers(depth);
        if (lf.geometryChanged || lf.filterChanged)
            pushBarrier(depth);
        if (l->kind() == SVG_AUDIO) {
            m_vAudio.push_back(l); // played after the walk by the pass, never painted
            continue;
        }
        if (cacheable(l)) {
            descend = cacheStep(it, l);
            continue;
        }
        paintDirect(l, depth, popped);
    }
}

// --- one cache group -----------------------------------------------------------------------

bool CacheGroups::composite(Locatable* g, int32_t depth, bool& translated, int32_t& dx, int32_t& dy)
{
    translated = false;
    dx = dy = 0;
    const Matrix& now = g->frame().ctmCache;
    const Matrix& then = g->frame().m_oCacheMatrix;
    if (sameLinear(now, then)) {
        dx = static_cast<int32_t>(std::lround(now.e - then.e));
        dy = static_cast<int32_t>(std::lround(now.f - then.f));
        Region r = g->frame().m_oCacheRegion;
        r.x0 += dx;
        r.x1 += dx;
        r.y0 += dy;
        r.y1 += dy;
        m_oManager.paintSimilar(g, depth, r, nullptr);
        if (SVG::ms_bDebugCacheGroups)
            debugOutline(m_pCtx, r, g->frame().m_eCacheSurfaceType);
        translated = true;
        return true;
    }
    if (m_bRecording)
        return false; // the replay composites at a shift only
    bool invertible = false;
    Matrix inverse = then.inv(&invertible);
    if (!invertible)
        return false;
    Matrix d = now * inverse;
    if (!withinReuseScale(d))
        return false;
    m_oManager.paintSimilar(g, depth, g->frame().m_oCacheRegion, &d);
    if (SVG::ms_bDebugCacheGroups) {
        const Region& c = g->frame().m_oCacheRegion;
        float xy[8] = {static_cast<float>(c.x0), static_cast<float>(c.y0), static_cast<float>(c.x1),
                       static_cast<float>(c.y0), static_cast<float>(c.x1), static_cast<float>(c.y1),
                       static_cast<float>(c.x0), static_cast<float>(c.y1)};
        float a, b, e, f;
        d.boundingBoxOfPoints(xy, 4, &a, &b, &e, &f);
        debugOutline(
            m_pCtx,
            Region{static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(e), static_cast<int32_t>(f)},
            g->frame().m_eCacheSurfaceType);
    }
    return true;
}

bool CacheGroups::tooLarge(const Region& r) const
{
    return r.width() > m_nMaxWidth || r.height() > m_nMaxHeight || static_cast<int64_t>(areaOf(r)) > m_nMaxArea;
}

Region CacheGroups::window(const Region& box, const Region& clip) const
{
    const Region seen = box.intersect(clip);
    const int64_t cw = m_pCtx->getWidth(), ch = m_pCtx->getHeight();
    if (seen.isEmpty() || cw <= 0 || ch <= 0)
        return Region{};
    // The context's aspect ratio at the largest area a surface may have.
    int64_t h = static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(m_nMaxArea) * ch / cw)));
    int64_t w = h * cw / ch;
    h = std::min<int64_t>({h, m_nMaxHeight, box.height()});
    w = std::min<int64_t>({w, m_nMaxWidth, box.width()});
    if (w <= 0 || h <= 0)
        return Region{};
    // What a narrow box leaves of the area widens the window along the box.
    if (w == box.width() && h < box.height())
        h = std::min<int64_t>({box.height(), m_nMaxHeight, m_nMaxArea / w});
    else if (h == box.height() && w < box.width())
        w = std::min<int64_t>({box.width(), m_nMaxWidth, m_nMaxArea / h});
    const int64_t mx = (static_cast<int64_t>(seen.x0) + seen.x1) / 2,
                  my = (static_cast<int64_t>(seen.y0) + seen.y1) / 2;
    const int64_t x0 = std::clamp<int64_t>(mx - w / 2, box.x0, box.x1 - w);
    const int64_t y0 = std::clamp<int64_t>(my - h / 2, box.y0, box.y1 - h);
    return Region{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x0 + w),
                  static_cast<int32_t>(y0 + h)};
}

bool CacheGroups::reveals(Locatable* g) const
{
    const Region& win = g->frame().m_oCacheRegion;
    const Region& full = g->frame().m_oCacheFullRegion;
    if (win == full)
        return false;
    bool invertible = false;
    Matrix inverse = g->frame().m_oCacheMatrix.inv(&invertible);
    if (!invertible)
        return false;
    const Matrix d = g->frame().ctmCache * inverse;
    const Region& clip = m_oManager.clipRect();
    // The strips of the full box beyond each side of the window, where the window stops short.
    const Region strips[4] = {
        full.y0 < win.y0 ? Region{full.x0, full.y0, full.x1, win.y0} : Region{},
        win.y1 < full.y1 ? Region{full.x0, win.y1, full.x1, full.y1} : Region{},
        full.x0 < win.x0 ? Region{full.x0, win.y0, win.x0, win.y1} : Region{},
        win.x1 < full.x1 ? Region{win.x1, win.y0, full.x1, win.y1} : Region{},
    };
    for (const Region& s : strips) {
        if (s.isEmpty())
            continue;
        if (overlaps(outwardBox(d, s), clip))
            return true;
    }
    return false;
}

bool CacheGroups::reuse(DOMIteratorShadow& it, Locatable* g)
{
    // The member list must still match the tree from the root on.
    DOMIteratorShadow q(it.root(), it.current(), it.depth());
    size_t matched = 0;
    Locatable::FrameRecord& gf = g->frame();
    const vector<Locatable*>& members = gf.m_vCacheMembers;
    const size_t count = members.size();
    XMLNode* last = nullptr;
    int32_t lastDepth = 0;
    bool descend = true;
    bool started = false;
    while (matched < count) {
        if (started && !q.next(descend))
            return false;
        started = true;
        XMLNode* n = q.current();
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE) {
            descend = false;
            continue;
        }
        Locatable* m = graphicAt(n);
        if (!m) {
            if (!barrierAbove(q.depth()))
                return false;
            descend = false;
            continue;
        }
        const Locatable::FrameRecord& mf = m->frame();
        descend = mf.visible;
        if (mf.m_pCacheRoot != g || members[matched] != m)
            return false;
        if (m != g && (!memberUnchanged(m, g, gf.m_uCacheStamp) || !barrierAbove(q.depth())))
            return false;
        ++matched;
        last = n;
        lastDepth = q.depth();
    }
    if (reveals(g))
        return false;
    bool translated = false;
    int32_t dx = 0, dy = 0;
    if (!composite(g, it.depth(), translated, dx, dy))
        return false;
    if (m_bRecording)
        record(g, it.depth(), dx, dy);
    for (Locatable* m : members)
        m->cacheTransform(m_oTime);
    it.setCurrent(last, lastDepth);
    return true;
}

bool CacheGroups::form(DOMIteratorShadow& it, Locatable* first)
{
    const int32_t firstDepth = it.depth();
    // Painted in static pose when the transform is animated (outside recording) and the delta
    // from it is one a surface can show; a zoom past that is painted at the size it has now.
    Locatable::FrameRecord& ff = first->frame();
    bool staticPose = !m_bRecording && !(ff.ctmCache == ff.staticCtmCache) &&
                      !(first->paintParams().nonScalingStroke && first->paintParams().stroke.type != PaintServer::NONE);
    Matrix toNow; // from the static pose's device space to today's
    if (staticPose) {
        bool invertible = false;
        toNow = ff.ctmCache * ff.staticCtmCache.inv(&invertible);
        // A filter runs over the regions of the pose it has now: a filtered root is painted in
        // that pose (and composited through the delta from it while that holds).
        staticPose = invertible && withinReuseScale(toNow) && !ff.filterEngine;
    }
    struct Member {
        Locatable* element;
        XMLNode* node;
        int32_t depth;
    };
    std::vector<Member> members;
    // What is in view, in the device space the boxes are taken in: a static-pose group is
    // composited through its running delta, so its window must hold what the delta brings into
    // view, not what the static pose would show.
    Region view = m_oManager.clipRect();
    if (staticPose) {
        bool invertible = false;
        const Matrix toStatic = ff.staticCtmCache * ff.ctmCache.inv(&invertible);
        view = invertible ? outwardBox(toStatic, view) : Region{};
    }
    // The clips in force at the root are applied when the surface is composited, where the
    // group is then; a member clipped further has that clip drawn into the surface, which a
    // static-pose surface cannot hold (the clip is where the member is now).
    const vector<Region>& rootClips = ff.clipRegions;
    Region box{};
    Region fullBox{}; // the members' whole boxes, of which `box` may be a window
    bool haveBox = false;
    DOMIteratorShadow p(it.root(), it.current(), it.depth());
    bool descend = true;
    bool started = false;
    for (;;) {
        if (started && !p.next(descend))
            break;
        started = true;
        XMLNode* n = p.current();
        int32_t depth = p.depth();
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE) {
            descend = false;
            continue;
        }
        Locatable* m = graphicAt(n);
        if (!m) {
            if (!barrierAbove(depth))
                break;
            descend = false;
            continue;
        }
        Locatable::FrameRecord& mf = m->frame();
        descend = mf.visible && m->filterRef.empty();
        const bool isFirst = m == first;
        if (!isFirst) {
            if (!barrierAbove(depth) || depth < firstDepth)
                break;
            if (mf.geometryChanged || mf.filterChanged || (mf.paintChanged && m->continuousChange()))
                break;
            if (isMovingMediaKind(m->kind()) || m->kind() == SVG_FOCUS_HIGHLIGHT || m->kind() == SVG_AUDIO ||
                beingEdited(m))
                break;
            if (isContainerKind(m->kind())) {
                // A container only passes through a group when it composites nothing of its own.
                if ((mf.opacity > 0 && mf.opacity < 1) || !m->clipRef().empty() || !m->filterRef.empty())
                    break;
                members.push_back({m, n, depth});
                continue;
            }
            if (m->continuousChange() && m_bSoftware)
                break;
            if (!sameClips(mf.clipRegions, rootClips, rootClips.count()) ||
                (staticPose && (mf.clipRegions.count() != rootClips.count() || mf.filterEngine)))
                break;
        }
        if (!mf.painted) {
            m->clearCache();
            members.push_back({m, n, depth});
            continue;
        }
        int x0, y0, x1, y1;
        bool exact = false;
        Region staticBox;
        if (!m->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, m_pDocument, m_oTime, m_pCtx,
                                          staticPose ? &staticBox : nullptr))
            break;
        Region b = staticPose ? staticBox : Region{x0, y0, x1, y1};
        // A filtered element paints as far as its filter's output reaches.
        if (mf.filterEngine) {
            const Region in = b;
            mf.filterEngine->getPixelBoundingBox(staticPose, in, b);
        }
        // Widened by a pixel, saturating: a hostile geometry may reach the integer range's ends.
        auto widen = [](int32_t v, int32_t d) {
            int64_t w = static_cast<int64_t>(v) + d;
            return static_cast<int32_t>(std::clamp<int64_t>(w, -1000000000, 1000000000));
        };
        b = Region{widen(b.x0, -1), widen(b.y0, -1), widen(b.x1, 1), widen(b.y1, 1)};
        Region full = b;
        if (m_bRecording) {
            // The part in view is painted; the rest of the box stays known, so that a move
            // showing more of it (`reveals`) is painted anew.
            b = b.intersect(m_oManager.clipRect());
        } else if (tooLarge(b)) {
            // Only a window of it around what is in view is cached; a move that reveals more
            // than the window holds re-forms the group.
            b = window(b, view);
            if (b.isEmpty())
                break;
        }
        if (tooLarge(b))
            break; // too large for a surface: painted directly
        if (haveBox) {
            if (!accepts(box, b))
                break;
            Region u = unite(box, b);
            if (tooLarge(u))
                break;
            box = u;
            fullBox = unite(fullBox, full);
        } else {
            box = b;
            fullBox = full;
            haveBox = true;
        }
        m->clearCache();
        members.push_back({m, n, depth});
    }
    // Trailing pass-through containers are not members.
    while (!members.empty() && members.back().element != first && isContainerKind(members.back().element->kind()))
        members.pop_back();
    if (members.empty() || members.front().element != first || box.isEmpty())
        return false;
    Locatable* g = first;
    const Member& z = members.back();
    bool worthIt = !(members.size() == 1 && g->drawsFast(m_oTime)) &&
                   !(m_bSoftware && !m_bRecording && static_cast<int64_t>(areaOf(box)) < kMinSoftwareArea);
    // Where the surface is composited: a static-pose box moves with the running delta.
    if (!overlaps(staticPose ? outwardBox(toNow, box) : box, m_oManager.clipRect())) {
        for (const Member& m : members) {
            m.element->clearCache();
            m.element->frame().wasVisible = m.element->frame().wasPainted = false;
        }
        it.setCurrent(z.node, z.depth);
        return true;
    }
    if (!worthIt) {
        for (const Member& m : members) {
            m.element->clearCache();
            if (m.element->frame().painted && !isContainerKind(m.element->kind())) {
                m_oManager.paint(m.element, m.depth, false);
                if (m_bRecording)
                    record(m.element, m.depth, 0, 0);
            } else {
                m.element->cacheTransform(m_oTime);
            }
        }
        it.setCurrent(z.node, z.depth);
        return true;
    }
    // Colour with alpha always: an alpha-only surface would need the group's colour at composite.
    SurfaceType type = SurfaceARGB;
    g->frame().m_eCacheSurfaceType = type;
    g->frame().m_bCacheOwnOpacity = false;
    g->frame().m_oCacheRegion = box;
    g->frame().m_oCacheFullRegion = unite(box, fullBox);
    std::shared_ptr<PaintCtx> surface(
        m_pCtx->createSimilar(PaintCtx::UsageRaster, box.width(), box.height(), type, box.x0, box.y0));
    if (!surface)
        return false;
    g->frame().m_pCacheCtx = surface;
    surface->setClipListOffset(static_cast<int>(rootClips.count()));
    g->frame().m_oCacheMatrix = staticPose ? g->frame().staticCtmCache : g->frame().ctmCache;
    g->frame().m_oCacheStaticMatrix = g->frame().staticCtmCache;
    g->frame().m_uCacheStamp = XMLNode::changeStamp();
    g->frame().m_vCacheMembers = vector<Locatable*>();
    {
        OpacityManagers inner(SVG::ms_bPlainOpacityManager, surface.get(), box, box, m_pDocument, m_oTime);
        for (const Member& m : members) {
            m.element->frame().m_pCacheRoot = g;
            g->frame().m_vCacheMembers.push_back(m.element);
            if (!m.element->frame().painted || isContainerKind(m.element->kind())) {
                m.element->cacheTransform(m_oTime);
                continue;
            }
            if (staticPose) {
                Matrix saved = m.element->frame().ctmCache;
                m.element->frame().ctmCache = m.element->frame().staticCtmCache;
                inner.paint(m.element, m.depth, true);
                m.element->frame().ctmCache = saved;
            } else {
                inner.paint(m.element, m.depth, false);
            }
        }
        inner.flushToDepth(0);
    }
    surface->flushSimple();
    bool translated = false;
    int32_t dx = 0, dy = 0;
    if (!staticPose) {
        m_oManager.paintSimilar(g, firstDepth, box, nullptr);
        if (SVG::ms_bDebugCacheGroups)
            debugOutline(m_pCtx, box, g->frame().m_eCacheSurfaceType);
    } else {
        composite(g, firstDepth, translated, dx, dy);
    }
    if (m_bRecording)
        record(g, firstDepth, dx, dy);
    it.setCurrent(z.node, z.depth);
    return true;
}

bool CacheGroups::cacheStep(DOMIteratorShadow& it, Locatable* l)
{
    if (l->frame().m_pCacheRoot == l && l->frame().m_pCacheCtx && pictureHolds(l)) {
        if (reuse(it, l)) {
            Locatable* last = graphicAt(it.current());
            return last ? last->frame().visible : false;
        }
    }
    m_oManager.flushToDepth(it.depth());
    XMLNode* start = it.current();
    int32_t startDepth = it.depth();
    if (!form(it, l)) {
        it.setCurrent(start, startDepth);
        l->clearCache();
        paintDirect(l, startDepth, false);
        return l->frame().visible;
    }
    Locatable* last = graphicAt(it.current());
    return last ? last->frame().visible : false;
}

} // namespace svg
