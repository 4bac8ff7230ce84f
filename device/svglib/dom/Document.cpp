/*
 * Runs one SVG document as a container: it parses the resource, finds the root `svg`, moves the
 * tree to a given time and paints it. open sets m_pRoot, animateAt brings the tree to the current
 * time, renderAt paints the root, and close drops it. When nothing can have changed, animateAt
 * replays a frozen record instead of walking the tree, and thaw() on the root ends that. The
 * region and clip members go with stacks that save them by walk depth. m_pRoot can become null
 * inside a step, so the frame methods test it again.
 */
#include "device/svglib/dom/Document.h"

#include "device/svglib/dom/FilterEngine.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Discard.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/FocusHighlight.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/internal/DomLoggers.h"
#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"
#include "utils/qovlog.h"

#include <cmath>
#include <cstring>
#include <exception>

namespace svg {

namespace {

constexpr int kDisplayNone = 16;
// A document of at most this many rectangles inside groups, links and switches, and nothing
// else, is simple enough to step every frame.
constexpr int kSimpleDocumentRects = 15;

ClockValue resolvedZero()
{
    return ClockValue(ticks(0));
}

bool isMediaKind(SVGElement k)
{
    return k == SVG_ANIMATION || k == SVG_AUDIO || k == SVG_IMAGE || k == SVG_VIDEO;
}

// Takes the bounding box of the transformed rectangle and rounds low edges down and high edges up,
// so that partly covered pixels stay inside: 1.2 to 3.4 becomes 1 to 4.
Region outward(const Matrix& m, float x0, float y0, float x1, float y1)
{
    float a, b, c, d;
    m.boundingBoxOfRect(x0, y0, x1, y1, &a, &b, &c, &d);
    auto clampInt = deviceCoordinate;
    return Region{clampInt(std::floor(a)), clampInt(std::floor(b)), clampInt(std::ceil(c)), clampInt(std::ceil(d))};
}

// The simple-document scan of `open`: true when the root holds at most 15 rectangles inside
// `a`, `g` and `switch` elements and nothing else that draws.
bool isSimpleDocument(SVG* root)
{
    int rects = 0;
    DOMIteratorShadow walk(*root);
    bool descend = true;
    // Stepping before looking leaves the root itself out of the classification. Definitions and
    // descriptive elements are skipped with their children, so rectangles inside `defs` do not
    // count.
    while (walk.next(descend)) {
        descend = true;
        XMLNode* n = walk.current();
        if (!n->isElement()) {
            descend = false;
            continue;
        }
        SVGElement k = static_cast<XMLElement*>(n)->kind();
        if (k > SVG_TITLE)
            return false;
        switch (k) {
        case SVG_NONE:
        case SVG_DESC:
        case SVG_TITLE:
        case SVG_METADATA:
        case SVG_DEFS:
            descend = false;
            break;
        case SVG_A:
        case SVG_G:
        case SVG_SWITCH:
            break;
        case SVG_RECT:
            // Tested before counting, so the fifteenth rectangle passes and a sixteenth ends the
            // scan.
            if (rects == kSimpleDocumentRects)
                return false;
            ++rects;
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

Document::Document(TopLevel* root, Container* parent, Element* owner)
    : Container(TYPE_DOCUMENT, root, parent, owner), m_eSoundAlign(SoundAlignBoth)
{
}

Document::~Document()
{
    close();
}

// --- opening and closing -----------------------------------------------------------------

bool Document::open(std::shared_ptr<ResAc> resource, const ContentType&)
{
    if (!doOpen(std::move(resource)))
        return false;
    setContentPending(false);
    // The negative sizes make the first animateAt record the size without sending resize events.
    // m_pRoot is cleared before parsing, so a failed open leaves no root behind.
    m_fLastWidth = m_fLastHeight = -1;
    m_strLastFit.clear();
    m_pRoot = nullptr;
    m_bConditionalChange = false;
    if (!cachedParse(m_pResource, m_pTopLevel)) {
        m_pResource.reset();
        return false;
    }
    XMLElement* top = documentElement();
    SVG* root = nullptr;
    if (top && top->kind() == SVG_SVG) {
        root = static_cast<SVG*>(static_cast<Element*>(top));
    } else if (top && top->name().ns == XMLNamespaces::MORVANEL && top->name().name == QOV::PLAYLIST) {
        // A playlist is not searched in depth: the first `svg` among its direct children becomes
        // the root.
        for (XMLNode* n = top->firstChild(); n && !root; n = n->rawNextSibling())
            if (n->isElement() && static_cast<XMLElement*>(n)->kind() == SVG_SVG)
                root = static_cast<SVG*>(static_cast<Element*>(static_cast<XMLElement*>(n)));
    }
    if (!root) {
        std::string where = m_pResource ? m_pResource->getURIUserStr() : std::string();
        if (m_pTopLevel && m_pResource)
            m_pTopLevel->log(9, resolvedZero(), m_pResource->baseURI(),
                             strfmt("Parsing OK but No SVG in the document %s", where.c_str()));
        if (qovlog::isEnabled(parseLogger(), qovlog::Level::Debug) && m_pResource &&
            (m_pResource->length() < 0 || m_pResource->length() <= 1023)) {
            // The head of the resource is read only for the log, so an exception from the read is
            // dropped and open still returns false.
            try {
                char buffer[1024];
                size_t got = m_pResource->read(buffer, 1024, false);
                std::string head(buffer, std::min<size_t>(got, 1023));
                QOVLOG_DEBUG(parseLogger(), "%s", head.c_str());
            } catch (const std::exception&) {
            }
        }
        m_pResource.reset();
        return false;
    }
    m_pRoot = root;
    QOVLOG_TRACE(parseLogger(), "Parsing OK");
    // animateAt does not take its early replay path while frameStep() is true.
    if (isSimpleDocument(root))
        setFrameStep();
    afterOpen();
    takeRootBeginAsMediaBegin(root);
    return true;
}

// Checks whether the root's begin can serve as the begin of the document as a medium. It needs
// exactly one time point with a positive, resolved offset; both members are reset first, so any
// other begin leaves m_bMediaBeginSet false. With a plain begin of 5 seconds, m_oMediaBegin
// becomes that offset.
void Document::takeRootBeginAsMediaBegin(SVG* root)
{
    m_bMediaBeginSet = false;
    m_oMediaBegin = ClockValue(ClockValue::Unresolved, ticks(0));
    // Only a root that repeats nothing and keeps the default synchronisation.
    if (!root || root->m_repeatCountAttr != 0 || root->m_syncBehaviorAttr != 0 || root->m_beginText.empty())
        return;
    SMILTiming::TimePointList points;
    if (!parseTimePointList(root->m_beginText.c_str(), points, this) || points.size() != 1)
        return;
    const SMILTiming::TimePoint& p = points.front();
    if (p.kind == SMILTiming::SyncBegin && p.id.empty() && p.offset.isResolved() && p.offset.ticks.count() > 0) {
        // A plain offset from the document's own start.
        m_bMediaBeginSet = true;
        m_oMediaBegin = p.offset;
    } else if (p.kind == SMILTiming::WallClock && p.detail >= SMILTiming::kWallClockDate && p.offset.isResolved() &&
               p.offset.ticks.count() > 0) {
        // An absolute date: the document is evaluated again then and begins as media at once.
        m_bMediaBeginSet = true;
        setReevaluationDeadline(p.offset.ticks.count());
        m_oMediaBegin = ClockValue(ClockValue::Indefinite, ticks(0));
        // The date now lives in the reevaluation deadline, so the begin list and begin text are
        // emptied and the root's own timing no longer carries it.
        if (root->hasRun())
            root->run().m_beginList.clear();
        root->m_beginText.clear();
    }
}

// Takes the tree out of rendering while m_pRoot is still set, and then lets the base close. An
// exception must not leave this function, because the destructor calls it and a throw from there
// would end the program; after one, the members below keep their values.
void Document::close()
{
    try {
        if (m_pRoot && m_pRoot->Element::inRenderingTree())
            m_pRoot->leaveRenderingTreeRecursive(this, m_oProcessedTime);
        Container::close();
    } catch (const std::exception&) {
        return;
    }
    m_pRoot = nullptr;
    m_bContentReady = false;
    m_pFocusHighlight = nullptr;
    if (m_pTopLevel && m_pTopLevel->multiScreenOwner() == this)
        m_pTopLevel->setMultiScreenOwner(nullptr);
    m_setRefresh.clear();
    m_setRunningAnimations.clear();
    m_bAnimationsChanged = false;
    m_eSoundAlign = SoundAlignBoth;
}

void Document::doRestart(const ClockValue&)
{
    m_bContentReady = false;
    setContentPending(false);
    m_setRefresh.clear();
    // The timing starts over and announces again what runs from the restart time on.
    m_setRunningAnimations.clear();
    m_bAnimationsChanged = false;
    if (m_pRoot)
        m_pRoot->thaw();
}

// --- container queries -------------------------------------------------------------------

ClockValue Document::getSnapshotTime()
{
    return m_pRoot ? m_pRoot->m_tSnapshotTime : ClockValue(ClockValue::Indefinite, ticks(0));
}

ViewBoxSpec Document::getSnapshotViewbox()
{
    if (!m_pRoot) {
        ViewBoxSpec box;
        box.none = false;
        return box;
    }
    return m_pRoot->m_oSnapshotViewBox;
}

SMILTiming* Document::topTimeContainer()
{
    return m_pRoot ? static_cast<SMILTiming*>(m_pRoot) : nullptr;
}

Element* Document::getRootElement()
{
    return m_pRoot;
}

bool Document::startAtRandomTime()
{
    return m_pRoot && m_pRoot->m_bStartAtRandomTime;
}

bool Document::playbackOrderAll()
{
    return m_pRoot && m_pRoot->m_ePlaybackOrder == 2;
}

std::string Document::getContentScriptType()
{
    return m_pRoot ? m_pRoot->m_strContentScriptType : std::string();
}

void Document::clearAllCache(PaintCtx* ctx)
{
    if (m_pRoot)
        m_pRoot->clearAllCache(ctx);
}

// Only stores the request; animateAt hands it to the root before it computes the regions. Fill and
// alignment are reset, so a plain size request replaces an earlier one made with
// setViewportAndFill.
bool Document::setViewport(float width, float height, const std::string& fit, const std::string& second)
{
    m_bRequestSize = true;
    m_bRequestFill = false;
    m_fReqWidth = width;
    m_fReqHeight = height;
    m_strReqFit = fit;
    m_strReqSecond = second;
    m_eAlign = AlignNone;
    m_fAlignX = m_fAlignY = 0;
    m_eAlignFit = FitNone;
    return true;
}

// Stores a request like setViewport, but m_bRequestFill sends animateAt down the branch that
// passes position and fill as well. That branch does not read m_strReqSecond, which keeps its old
// value here.
bool Document::setViewportAndFill(float x, float y, float width, float height, const std::string& fit,
                                  const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX, float regY,
                                  Fit fitMode)
{
    m_bRequestSize = true;
    m_bRequestFill = true;
    m_fReqX = x;
    m_fReqY = y;
    m_fReqWidth = width;
    m_fReqHeight = height;
    m_strReqFit = fit;
    m_oReqFill = fill;
    m_fReqFillOpacity = fillOpacity;
    m_eAlign = align;
    m_fAlignX = regX;
    m_fAlignY = regY;
    m_eAlignFit = fitMode;
    return true;
}

void Document::getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight,
                                        bool viewBoxOnly)
{
    width = defaultWidth;
    height = defaultHeight;
    if (!m_pRoot)
        return;
    const ViewBoxSpec& box = m_pRoot->m_viewBox.m_oSpecified;
    if (!box.none) {
        width = box.width;
        height = box.height;
    }
    if (viewBoxOnly)
        return;
    // Later sources win: default, then viewBox, then the specified length. A percentage applies to
    // the value reached so far: with a default of 300, a viewBox width of 200 and a width of 50%,
    // the result is 100. A millimetre counts as 3.77953 units, so 100 mm give about 378; other
    // units leave the value alone.
    auto apply = [](const LengthSpec& l, float& v) {
        if (l.unit == LengthSpec::UnitUser)
            v = l.value;
        else if (l.unit == LengthSpec::UnitMillimetres)
            v = l.value * 3.77953f;
        else if (l.unit == LengthSpec::UnitPercent)
            v = l.value * 0.01f * v;
    };
    if (!m_pRoot->m_width.m_bSpecifiedInherit)
        apply(m_pRoot->m_width.m_oSpecified, width);
    if (!m_pRoot->m_height.m_bSpecifiedInherit)
        apply(m_pRoot->m_height.m_oSpecified, height);
}

// Finds the longest native frame duration in the tree. Indefinite answers are passed over, and the
// first other answer starts the result; an Unresolved one settles it, since later elements are
// then skipped. Answers of 40, Indefinite and 100 ticks give 100.
ClockValue Document::getNativeFrameDur()
{
    ClockValue result(ClockValue::Indefinite, ticks(0));
    if (!m_pRoot)
        return result;
    bool have = false;
    DOMIteratorShadow walk(*m_pRoot);
    bool descend = true;
    do {
        XMLNode* n = walk.current();
        // Set before the `continue` statements below, because `continue` in a do-while jumps to
        // the condition, which passes this value to next.
        descend = n->isElement() && static_cast<XMLElement*>(n)->kind() != SVG_DEFS;
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        ClockValue d = static_cast<Element*>(static_cast<XMLElement*>(n))->getNativeFrameDur();
        if (!have) {
            if (d.kind != ClockValue::Indefinite) {
                result = d;
                have = true;
            }
            continue;
        }
        if (!result.isResolved())
            continue;
        if (d.kind == ClockValue::Unresolved)
            result = d;
        else if (d.isResolved() && d.ticks > result.ticks)
            result = d;
    } while (walk.next(descend));
    return result;
}

void Document::notifyConditionalChange()
{
    if (!m_pRoot || !m_oProcessedTime.isResolved())
        return;
    m_bConditionalChange = true;
    if (touchedByScripts())
        m_bRestartNeeded = true;
    DOMIteratorShadow walk(*m_pRoot);
    do {
        XMLNode* n = walk.current();
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        if (Conditional* c = e->conditions(); c && Element::ms_pfnConditionsMatch)
            e->setConditionsMatched(Element::ms_pfnConditionsMatch(c, this));
    } while (walk.next(true));
    // A second walk, because a `switch` picks a child by its conditions, and the match results are
    // complete only after the first walk. Cached graphics are dropped here too, and nested
    // containers in media elements get the same notice.
    DOMIteratorShadow again(*m_pRoot);
    do {
        XMLNode* n = again.current();
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        if (e->kind() == SVG_SWITCH && Element::ms_pfnSwitchResolve)
            Element::ms_pfnSwitchResolve(e);
        if (Locatable* g = e->graphic())
            g->clearCache();
        if (isMediaKind(e->kind())) {
            ClockValue inner;
            if (Container* nested = subDoc(e, m_oCurrentTime, inner))
                nested->notifyConditionalChange();
        }
    } while (again.next(true));
}

// --- discard -----------------------------------------------------------------------------

void Document::applyDiscard(Discard* discard, const ClockValue& time)
{
    if (discard)
        discard->apply(this, time);
}

// --- per-frame steps ---------------------------------------------------------------------

void Document::computeRegions(const Matrix& frame, const Matrix& parentMatrix, Container* parent,
                              bool& fromMultiScreen)
{
    SVG* root = m_pRoot;
    // A document without a parent, or one that clips, computes its own region from its viewport; a
    // nested one that does not clip takes over the regions and stacks of its parent document.
    if (root->m_bClipToViewport || !parent) {
        const ClockValue& t = m_oCurrentTime;
        root->m_x.bringUpToDate(t);
        root->m_y.bringUpToDate(t);
        root->m_width.bringUpToDate(t);
        root->m_height.bringUpToDate(t);
        float x = root->m_x.m_oAnimated, y = root->m_y.m_oAnimated;
        float w = root->m_width.m_oAnimated.value, h = root->m_height.m_oAnimated.value;
        m_oRegion = outward(frame, x, y, x + w, y + h);
        m_vRegionStack.clear();
        m_oClipRegion = m_oRegion;
        m_vClipStack.clear();
        if (m_vClipStack.capacity() > 17)
            m_vClipStack = vector<std::pair<int32_t, Region>>();
        root->computeViewportTransform(frame, parentMatrix, &m_oViewportTransform, this, m_oCurrentTime,
                                       &fromMultiScreen);
        const ViewBoxSpec& sb = root->m_oScreenViewBox;
        Region screen = outward(root->currentTransform(), sb.x, sb.y, sb.x + sb.width, sb.y + sb.height);
        // An empty screen box does not cut the regions; otherwise both shrink to the overlap, so 0
        // to 100 against 10 to 50 leaves 10 to 50.
        if (!screen.isEmpty()) {
            m_oRegion = m_oRegion.intersect(screen);
            m_oClipRegion = m_oClipRegion.intersect(screen);
        }
    } else {
        root->computeViewportTransform(frame, parentMatrix, &m_oViewportTransform, this, m_oCurrentTime,
                                       &fromMultiScreen);
        auto* p = static_cast<Document*>(parent->type() == TYPE_DOCUMENT ? parent : nullptr);
        if (p) {
            m_oRegion = p->m_oRegion;
            m_oClipRegion = p->m_oClipRegion;
            m_vRegionStack = p->m_vRegionStack;
            m_vClipStack = p->m_vClipStack;
        }
    }
}

void Document::checkContentReady()
{
    // Assumes readiness and then looks for a reason against it. The walk is needed only while the
    // root still waits or content is pending, and it goes down only where descend() agrees, so
    // media in skipped branches do not hold the document back.
    m_bContentReady = true;
    bool rootWaits = !m_pRoot->contentReady();
    bool pending = contentPending();
    if (!rootWaits && !pending)
        return;
    DOMIteratorShadow walk(*m_pRoot);
    bool descend = true;
    do {
        descend = false;
        XMLNode* n = walk.current();
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        if (isMediaKind(e->kind()))
            m_bContentReady &= e->contentReady();
        descend = e->descend(m_oCurrentTime);
    } while (walk.next(descend));
    if (rootWaits)
        m_pRoot->m_bPaintEnabled = m_bContentReady;
    if (pending)
        m_bContentReady = m_bContentReady && !hasJobsPending();
}

void Document::animateFrozen()
{
    bool thawNeeded = false;
    // Audio elements of the record keep their time in media (their sound goes on while the
    // pixels are replayed); they never thaw the root.
    for (Locatable* l : m_pRoot->m_vFrozenAudio)
        l->applyAnimationAfter(m_oCurrentTime, this);
    // Videos of the record show the picture of the new time (their full update steps the media).
    // A medium that was still on its way and has now opened is not in the record: thaw.
    for (Locatable* l : m_pRoot->m_vFrozenMedia) {
        const bool waited = l->waitsForMedia();
        l->applyAnimationAfter(m_oCurrentTime, this);
        thawNeeded |= (waited && !l->waitsForMedia()) || l->reopenedMedia();
    }
    for (Locatable* l = m_pRoot->m_pRefreshList; l; l = l->frame().m_pNextRefresh) {
        l->applyAnimationAfterLight(m_oCurrentTime, this);
        thawNeeded |= l->frame().paintChanged;
    }
    // The lists are finished before the root thaws. After its early call, animateAt tests
    // m_bFrozen and goes on to the full frame when the record was given up.
    if (thawNeeded)
        m_pRoot->thaw();
}

Region Document::cullingRect() const
{
    return m_pRoot && m_pRoot->m_bFreezerEnabled ? m_oRegion : m_oClipRegion;
}

// Saves the present regions under the current walk depth so that walkTo can bring them back, then
// lets the filter engine replace them. The local copies keep input and output apart, since the
// members receive the result.
void Document::pushFilterRegions(FilterEngine* engine)
{
    if (!engine)
        return;
    m_vRegionStack.append({m_iWalkDepth, m_oRegion});
    m_vClipStack.append({m_iWalkDepth, m_oClipRegion});
    const Region region = m_oRegion, clip = m_oClipRegion;
    engine->backPropagateClipToViewport(region, m_oRegion);
    engine->backPropagateClipToViewport(clip, m_oClipRegion);
}

// Copies both regions, both stacks and the depth together; the stack entries are tagged with
// depths, so restoring just some of these would make walkTo pop at the wrong place.
Document::WalkState Document::walkState() const
{
    return WalkState{m_oRegion, m_oClipRegion, m_vRegionStack, m_vClipStack, m_iWalkDepth};
}

void Document::restoreWalkState(const WalkState& state)
{
    m_oRegion = state.region;
    m_oClipRegion = state.clip;
    m_vRegionStack = state.regions;
    m_vClipStack = state.clips;
    m_iWalkDepth = state.depth;
}

void Document::beginWalk(const Region& region, const Region& clip)
{
    m_oRegion = region;
    m_oClipRegion = clip;
    m_vRegionStack.clear();
    m_vClipStack.clear();
    m_iWalkDepth = 0;
}

// Drops the saved regions whose depth is equal to or greater than the new one, restoring as it
// goes. With entries saved at depths 2 and 3, moving to 4 keeps both, while moving to 2 pops both
// and ends with the region saved at 2, the one in force before that push.
void Document::walkTo(int32_t depth)
{
    while (!m_vRegionStack.empty() && m_vRegionStack.back().first >= depth) {
        m_oRegion = m_vRegionStack.back().second;
        m_vRegionStack.truncate(m_vRegionStack.size() - 1);
    }
    while (!m_vClipStack.empty() && m_vClipStack.back().first >= depth) {
        m_oClipRegion = m_vClipStack.back().second;
        m_vClipStack.truncate(m_vClipStack.size() - 1);
    }
    m_iWalkDepth = depth;
}

void Document::animateTree()
{
    DOMIteratorShadow walk(*m_pRoot);
    bool descend = true;
    do {
        XMLNode* n = walk.current();
        descend = false;
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        // Must come before the element is animated: it ends the regions of the finished branch and
        // sets the depth that pushFilterRegions tags its entries with.
        walkTo(walk.depth());
        descend = e->descend(m_oCurrentTime);
        e->applyAnimationAfter(m_oCurrentTime, this);
        if (Locatable* l = e->graphic())
            l->noteChanges();
        // An element that removed itself (or its subtree) takes no children with it here.
        if (walk.current() != n)
            descend = false;
    } while (walk.next(descend));
    // The bottom entry was saved first, so it holds the region from before any push; this undoes
    // whatever the last branch left open.
    if (!m_vRegionStack.empty())
        m_oRegion = m_vRegionStack[0].second;
    if (!m_vClipStack.empty())
        m_oClipRegion = m_vClipStack[0].second;
    m_vRegionStack.clear();
    m_vClipStack.clear();
}

// Answers true at the first sign of possible change: an unfrozen root, running or refreshing
// animations, timelines, pending jobs, or media and refresh entries in the record. False for an
// open document therefore needs a frozen root and all of these empty.
bool Document::changesByItself() const
{
    if (!m_pRoot)
        return false;
    if (!m_pRoot->m_bFrozen || !m_setRunningAnimations.empty() || !m_setRefresh.empty())
        return true;
    if (!m_setDocumentTimeline.empty() || !m_setWallClockTimeline.empty() || hasJobsPending())
        return true;
    return !m_pRoot->m_vFrozenMedia.empty() || !m_pRoot->m_vFrozenAudio.empty() || m_pRoot->m_pRefreshList;
}

// Brings the document to one point in time: viewport request, regions, replay if allowed, first
// entry into the tree, size and transform events, timed work, readiness, then the tree. The order
// matters, since edits made by events and timed work must be seen before the choice between replay
// and walk.
void Document::animateAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                         Container* parent, float audioLevel, SoundAlign align)
{
    if (!m_pRoot)
        return;
    doAnimateAt(frame, outer);
    if (!m_pRoot)
        return;
    SVG* root = m_pRoot;
    // Kept in a local and cleared early, so a conditional change reported later in this call stays
    // set for the next frame.
    bool conditional = m_bConditionalChange;
    if (conditional)
        root->thaw();
    m_bConditionalChange = false;
    if (m_bRequestSize) {
        if (m_bRequestFill)
            root->setViewportAndFill(m_fReqX, m_fReqY, m_fReqWidth, m_fReqHeight, m_strReqFit, m_oReqFill,
                                     m_fReqFillOpacity);
        else
            root->setViewport(m_fReqWidth, m_fReqHeight, m_strReqFit, m_strReqSecond);
    }
    bool fromMultiScreen = false;
    computeRegions(frame, parentMatrix, parent, fromMultiScreen);
    bool transformChanged = m_oProcessedTime.isResolved() && !(root->currentTransform() == root->m_oFreezerMatrix);
    bool mayFreeze = root->checkFreezer(this, ctx);
    // A tree edited since the last frame is never replayed: the record may name removed elements.
    bool edited = modified() || structureRevision() != m_uSeenStructure || contentRevision() != m_uSeenContent;
    // The record stands for this frame only while nothing of the timing can change it: no
    // animation runs, no timed item (a begin, an end, a set, a script timer, a trigger) falls
    // due by now, and no request, socket or shared-variable listener waits for the outside world.
    bool timingQuiet = m_setRunningAnimations.empty() && !hasWorkDue(m_oCurrentTime);
    if (!frameStep() && root->m_bFrozen && !edited && !m_bAnimationsChanged && !conditional && timingQuiet) {
        animateFrozen();
        if (root->m_bFrozen)
            return;
    }
    if (PropertyBase* p = root->addProperty(PROP_AUDIO_LEVEL)) {
        auto* level = static_cast<OpacityValue*>(p);
        level->m_oSpecified = level->m_oAnimated = audioLevel;
        level->m_bSpecifiedInherit = level->m_bAnimatedInherit = false;
        level->markStale();
        level->resolve(m_oCurrentTime);
    }
    m_eSoundAlign = align;
    // The first frame enters the tree at zero, or at the current time when the root asks for a
    // random start. The regions are computed again afterwards, so that they match the root as it
    // stands after entering.
    if (!m_oProcessedTime.isResolved()) {
        ClockValue start = startAtRandomTime() ? m_oCurrentTime : resolvedZero();
        m_oProcessedTime = start;
        root->enterRenderingTreeRecursive(this, start);
        if (!m_pRoot)
            return;
        computeRegions(frame, parentMatrix, parent, fromMultiScreen);
        root->m_oFreezerDocRegion = m_oRegion;
        if (ctx)
            root->m_oFreezerCtxRegion = Region{ctx->getX(), ctx->getY(), ctx->getX() + ctx->getWidth(),
                                               ctx->getY() + ctx->getHeight()};
        root->m_oFreezerMatrix = root->currentTransform();
        root->thaw();
        if (modified())
            setTouchedByScripts();
        setModified(false);
    }
    // The paint device has no viewport-change operation yet; the multiscreen answer stops here.
    (void)fromMultiScreen;

    // Size events.
    root->m_width.bringUpToDate(m_oCurrentTime);
    root->m_height.bringUpToDate(m_oCurrentTime);
    float w = root->m_width.m_oAnimated.value, h = root->m_height.m_oAnimated.value;
    // A negative width marks a freshly opened document, whose first size is only recorded. After
    // that, going from 100 by 50 to 200 by 50 sends both resize events and thaws the root.
    if (m_fLastWidth < 0) {
        m_fLastWidth = w;
        m_fLastHeight = h;
        m_strLastFit = m_strReqFit;
    } else if (w != m_fLastWidth || h != m_fLastHeight || m_strReqFit != m_strLastFit) {
        m_fLastWidth = w;
        m_fLastHeight = h;
        m_strLastFit = m_strReqFit;
        Event resize(Event::RESIZE, m_oCurrentTime, root);
        dispatchEvent(root, &resize);
        Event svgResize(Event::SVGRESIZE, m_oCurrentTime, root);
        dispatchEvent(root, &svgResize);
        root->thaw();
    }
    if (transformChanged) {
        Event moved(Event::QOVTRANSFORM, m_oCurrentTime, root);
        dispatchEvent(root, &moved);
    }
    doTimed(outer, ctx);
    if (!m_pRoot)
        return;
    checkContentReady();
    // Checked again with |=, because events and timed work since the first test may have edited
    // the tree.
    edited |= modified() || structureRevision() != m_uSeenStructure || contentRevision() != m_uSeenContent;
    if (edited || m_bAnimationsChanged || conditional) {
        root->thaw();
        if (root->m_bMultiScreenError)
            return;
    }
    // A running animation changes the picture every frame: the root is static only without one.
    if (mayFreeze && m_setRefresh.empty() && m_setRunningAnimations.empty()) {
        root->m_bFreezerEnabled = true;
    } else {
        root->m_bFreezerEnabled = false;
        if (root->m_bFrozen)
            root->thaw();
    }
    // The revisions are noted before the tree is animated, so an edit made during animateFrozen or
    // animateTree still differs from them at the next frame and bars the replay.
    setModified(false);
    m_uSeenStructure = structureRevision();
    m_uSeenContent = contentRevision();
    m_bAnimationsChanged = false;
    if (root->m_bFrozen)
        animateFrozen();
    else
        animateTree();
}

void Document::renderAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                        float opacity, const vector<Region>& dirty, Container* parent, float audioLevel,
                        SoundAlign align)
{
    if (!m_pRoot)
        return;
    doRenderAt(outer, ctx, frame, parentMatrix, parent, audioLevel, align);
    // With a null ctx the step above still runs but nothing is painted. Painting uses the
    // processed time of this document, not `outer`.
    if (!m_pRoot || !ctx)
        return;
    m_pRoot->paint(ctx, this, m_oProcessedTime, frame, opacity, dirty);
}

} // namespace svg
