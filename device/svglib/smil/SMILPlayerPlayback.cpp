// The SMIL player playing its document: open and close, the frame step, painting and the
// pointer hit walk.
#include "device/svglib/smil/SMILPlayer.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/smil/AuxCmd.h"
#include "device/svglib/smil/Brush.h"
#include "device/svglib/smil/HeldPicture.h"
#include "device/svglib/smil/MediaObject.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILRegion.h"
#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/smil/TopRootLayout.h"
#include "device/svglib/smil/ViewPort.h"
#include "utils/StringUtils.h"
#include "utils/qovlog.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

namespace svg {

namespace {

// The function-local static creates the logger on the first call, so nothing here depends on
// static initialisation order, and later calls return the same pointer.
const qovlog::LoggerPtr& smilParseLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PARSE));
    return s_log;
}

ClockValue resolvedZero()
{
    return ClockValue(ticks(0));
}

// Looks at direct children only, not deeper descendants, and returns the first match in document
// order. A null parent yields null, so a caller can pass on the result of an earlier search
// without testing it.
Element* firstElementOfKind(XMLElement* parent, SVGElement kind)
{
    if (!parent)
        return nullptr;
    for (XMLNode* n = parent->firstChild(); n; n = n->rawNextSibling())
        if (n->isElement() && static_cast<XMLElement*>(n)->kind() == kind)
            return static_cast<Element*>(static_cast<XMLElement*>(n));
    return nullptr;
}

// Null both when nothing is parsed and when the root is of another kind. The kind test comes
// before the downcasts because they are unchecked.
SMIL* smilRoot(Container* c)
{
    XMLElement* root = c->documentElement();
    return root && root->kind() == SMIL_SMIL ? static_cast<SMIL*>(static_cast<Element*>(root)) : nullptr;
}

// Paired with ceilToInt so that a float box grows outward to whole pixels: an edge pair 10.2 to
// 20.1 becomes 10 to 21, and no partly covered pixel is lost from viewportRegion.
int32_t floorToInt(float v)
{
    return deviceCoordinate(std::floor(v));
}

int32_t ceilToInt(float v)
{
    return deviceCoordinate(std::ceil(v));
}

// Half-open on both axes: a box from 0 to 100 holds 0 but not 100, so a point on the shared edge
// of two adjoining boxes belongs to one of them. An empty box holds no point.
bool inBox(const SMILPlayer::BoundingBox& b, float x, float y)
{
    return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
}

// Auxiliary commands join and leave the player's set themselves, through these.
[[maybe_unused]] const bool gs_bAuxCmdSeams = [] {
    // The seams are installed by the initialiser of a namespace-scope constant. A container that
    // is not a SMIL player is ignored.
    AuxCmd::ms_pfnAddToPlayer = [](Container* player, AuxCmd* command) {
        if (SMILPlayer* p = SMILPlayer::of(player))
            p->auxCmds.insert(command);
    };
    // Searches by pointer identity instead of erasing by key, so removal does not call
    // LessByDocOrder and does not rely on the command's present place in the tree. Absent commands
    // are ignored.
    AuxCmd::ms_pfnRemoveFromPlayer = [](Container* player, AuxCmd* command) {
        if (SMILPlayer* p = SMILPlayer::of(player))
            for (auto it = p->auxCmds.begin(); it != p->auxCmds.end(); ++it)
                if (*it == command) {
                    p->auxCmds.erase(it);
                    break;
                }
    };
    return true;
}();

} // namespace

// A command is never less than itself, which std::set needs from its ordering. The casts are there
// because compare takes non-const nodes; the result is negative when the first one comes earlier.
bool SMILPlayer::LessByDocOrder::operator()(const AuxCmd* a, const AuxCmd* b) const
{
    if (a == b || !player)
        return false;
    return player->compare(const_cast<AuxCmd*>(a), const_cast<AuxCmd*>(b)) < 0;
}

// --- opening and closing -----------------------------------------------------------------

bool SMILPlayer::open(std::shared_ptr<ResAc> resource, const ContentType&)
{
    // The argument is moved away here, so everything below reads the resource through m_pResource.
    if (!doOpen(std::move(resource)))
        return false;
    // Forgotten before parsing, so a failed parse cannot leave pointers from a previous document.
    // A null body is also what makes animateAt and renderAt return at once.
    body = head = layout = nullptr;
    rootLayout = nullptr;
    layoutChanged = false;
    if (!cachedParse(m_pResource, m_pTopLevel)) {
        m_pResource.reset();
        return false;
    }
    if (SMIL* root = smilRoot(this); root && root->firstChild()) {
        body = firstElementOfKind(root, SMIL_BODY);
        head = firstElementOfKind(root, SMIL_HEAD);
    }
    // A head without a body is dropped too, because getSuggestedViewPortSize would otherwise take
    // a size from the head of a refused document.
    if (!body) {
        head = nullptr;
        std::string where = m_pResource ? m_pResource->getURIUserStr() : std::string();
        log(9, resolvedZero(), strfmt("Parsing OK but no SMIL or no BODY in the document %s", where.c_str()));
        // The start of the document goes to the debug log for small resources (up to 1023 bytes)
        // or those reporting a negative length. The level is tested first so that the resource is
        // not read again for nothing.
        if (qovlog::isEnabled(smilParseLogger(), qovlog::Level::Debug) && m_pResource &&
            (m_pResource->length() < 0 || m_pResource->length() <= 1023)) {
            try {
                if (m_pResource->get(ResAc::GET_DEFAULT)) {
                    char buffer[1024] = {};
                    size_t got = m_pResource->read(buffer, 1024, false);
                    m_pResource->close();
                    std::string start(buffer, std::min<size_t>(got, 1023));
                    QOVLOG_DEBUG(smilParseLogger(), "%s", start.c_str());
                }
            } catch (const std::exception&) {
            }
        }
        m_pResource.reset();
        return false;
    }
    QOVLOG_TRACE(smilParseLogger(), "Parsing OK");
    m_iTimeOffset = 0;
    afterOpen();
    return true;
}

// The order matters: the tree leaves the rendering tree while the tables it may touch still exist,
// then the tables are emptied, and then the container closes. Exceptions are swallowed at both
// calls so the remaining steps still run, including when the destructor closes the player.
void SMILPlayer::close()
{
    try {
        // A document that was opened but never animated has not entered the rendering tree, so
        // there is nothing to leave.
        if (SMIL* root = smilRoot(this); root && root->inRenderingTree())
            root->leaveRenderingTreeRecursive(this, m_oProcessedTime);
    } catch (const std::exception&) {
    }
    // The tree goes away with the container: nothing may keep pointing into it (a later open,
    // or a size question, would read freed elements).
    leftPictures.clear();
    layout = nullptr;
    rootLayout = nullptr;
    displaySet.clear();
    animationSet.clear();
    auxCmds.clear();
    regionsByName.clear();
    regionsById.clear();
    layoutChanged = false;
    try {
        Container::close();
    } catch (const std::exception&) {
    }
    body = head = nullptr;
}

// --- container queries -------------------------------------------------------------------

ClockValue SMILPlayer::getSnapshotTime()
{
    SMIL* root = smilRoot(this);
    return root ? root->snapshotTime() : ClockValue(ClockValue::Indefinite, ticks(0));
}

SMILTiming* SMILPlayer::topTimeContainer()
{
    return body ? body->timing() : nullptr;
}

bool SMILPlayer::startAtRandomTime()
{
    SMIL* root = smilRoot(this);
    return root && root->startAtRandomTime();
}

// True for the value 2 alone; without a SMIL root the answer is false.
bool SMILPlayer::playbackOrderAll()
{
    SMIL* root = smilRoot(this);
    return root && root->playbackOrder() == 2;
}

ClockValue SMILPlayer::getNativeFrameDur()
{
    return ClockValue(ClockValue::Indefinite, ticks(0));
}

// Walks the activation set, so media objects that are not active at this moment are not visited.
void SMILPlayer::clearAllCache(PaintCtx* ctx)
{
    for (Region* r : animationSet)
        if (r->hasMedia())
            r->clearMediaCache(ctx);
}

// Also resets the placement that an earlier setViewportAndFill stored. With viewportAlign back at
// AlignNone, the next animateAt fits the presentation by aspect text instead of by registration
// point.
bool SMILPlayer::setViewport(float width, float height, const std::string& aspect, const std::string& fill)
{
    viewportX = viewportY = 0;
    viewportWidth = width;
    viewportHeight = height;
    viewportAspect = aspect;
    viewportFill = PaintSpec();
    // A failed parse may have filled part of the spec, so it is replaced by a fresh one.
    if (!fill.empty() && !viewportFill.parse(fill.c_str()))
        viewportFill = PaintSpec();
    viewportFillOpacity = 1;
    viewportAlign = AlignNone;
    viewportRegX = viewportRegY = 0;
    viewportFit = FitNone;
    return true;
}

// Only stores the values. The placement takes effect at the next animateAt, which derives
// viewportRegion and layoutTransform from them, while renderAt reads the fill and its opacity
// directly.
bool SMILPlayer::setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                                    const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX, float regY,
                                    Fit fit)
{
    viewportX = x;
    viewportY = y;
    viewportWidth = width;
    viewportHeight = height;
    viewportAspect = aspect;
    viewportFill = fill;
    viewportFillOpacity = fillOpacity;
    viewportAlign = align;
    viewportRegX = regX;
    viewportRegY = regY;
    viewportFit = fit;
    return true;
}

// Each dimension is replaced on its own: with defaults 640 by 480, a layout of width 320 and a
// non-numeric height gives 320 by 480. Zero is accepted, a negative number keeps the default.
// animateAt differs: it needs both dimensions to be numeric.
void SMILPlayer::getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight, bool)
{
    width = defaultWidth;
    height = defaultHeight;
    if (!rootLayout) {
        // Before the first frame the layout is not built yet: the head's root layout answers.
        if (!head)
            return;
        Element* l = nullptr;
        // Stops at the first basic layout. isEngineElement is tested before the cast to Element,
        // since a head may hold other nodes. If none is found, l stays null and the searches below
        // return null.
        for (XMLNode* n = head->firstChild(); n && !l; n = n->rawNextSibling())
            if (n->isElement() && static_cast<XMLElement*>(n)->isEngineElement() &&
                isBasicLayout(static_cast<Element*>(static_cast<XMLElement*>(n))))
                l = static_cast<Element*>(static_cast<XMLElement*>(n));
        Element* rl = firstElementOfKind(l, SMIL_ROOT_LAYOUT);
        if (!rl)
            rl = firstElementOfKind(l, SMIL_TOP_LAYOUT);
        if (!rl)
            return;
        auto* r = static_cast<TopRootLayout*>(rl);
        if (r->width.m_oAnimated.isNumber && r->width.m_oAnimated.value >= 0)
            width = r->width.m_oAnimated.value;
        if (r->height.m_oAnimated.isNumber && r->height.m_oAnimated.value >= 0)
            height = r->height.m_oAnimated.value;
        return;
    }
    if (rootLayout->width.m_oAnimated.isNumber && rootLayout->width.m_oAnimated.value >= 0)
        width = rootLayout->width.m_oAnimated.value;
    if (rootLayout->height.m_oAnimated.isNumber && rootLayout->height.m_oAnimated.value >= 0)
        height = rootLayout->height.m_oAnimated.value;
}

// --- the frame step ----------------------------------------------------------------------

void SMILPlayer::animateAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix&, Container*,
                           float audioLevel, SoundAlign align)
{
    if (!body)
        return;
    // Sets up the frame's times; m_oCurrentTime is read from here on. The body is tested again
    // afterwards because a close during the call would have cleared it.
    doAnimateAt(frame, outer);
    if (!body)
        return;
    frameContext = ctx;
    // Marks the step while it runs, however it ends.
    struct StepMark {
        // Holds a reference to the member, so the early return below and an exception both clear
        // the flag.
        bool& running;
        ~StepMark() { running = false; }
    } step{frameStepRunning};
    frameStepRunning = true;
    const ClockValue& T = m_oCurrentTime;
    // Skipped before the first frame, whose own branch below calls initRegions; otherwise the
    // tables would be built twice.
    if (layoutChanged && m_oProcessedTime.isResolved())
        initRegions();
    if (!m_oProcessedTime.isResolved()) {
        // The presentation normally begins at 0 even when the first frame comes later: a first
        // frame at 5 s still enters the tree at 0. With a random start it begins at the frame's
        // time instead.
        ClockValue start = startAtRandomTime() ? T : resolvedZero();
        m_oProcessedTime = start;
        if (Element* root = getRootElement())
            root->enterRenderingTreeRecursive(this, start);
        if (!body)
            return;
        // Comes after the tree has entered the rendering tree, and after the body test, since
        // entering may have closed the document.
        initRegions();
    }

    float vx0, vy0, vx1, vy1;
    // A rotated or skewed viewport is not a rectangle in device space, so its bounding box is
    // taken and then rounded outward.
    frame.boundingBoxOfRect(viewportX, viewportY, viewportX + viewportWidth, viewportY + viewportHeight, &vx0, &vy0,
                            &vx1, &vy1);
    viewportRegion = svg::Region{floorToInt(vx0), floorToInt(vy0), ceilToInt(vx1), ceilToInt(vy1)};

    float W = viewportWidth, H = viewportHeight;
    bool sized = false;
    if (rootLayout) {
        if (T.isResolved())
            rootLayout->width.bringUpToDate(T);
        if (rootLayout->width.m_oAnimated.isNumber) {
            if (T.isResolved())
                rootLayout->height.bringUpToDate(T);
            if (rootLayout->height.m_oAnimated.isNumber) {
                // Set before the sign test on purpose of the fallback below: a numeric width of 0
                // counts as a size, so rootBox becomes empty and renderAt stops after the viewport
                // fill.
                sized = true;
                W = rootLayout->width.m_oAnimated.value;
                H = rootLayout->height.m_oAnimated.value;
                if (W > 0 && H > 0) {
                    // An alignment from setViewportAndFill takes precedence over any aspect text.
                    if (viewportAlign != AlignNone) {
                        ViewPort::computeViewportTransform(0, 0, W, H, frame, viewportX, viewportY, viewportWidth,
                                                           viewportHeight, viewportAlign, viewportRegX, viewportRegY,
                                                           viewportFit, layoutTransform);
                    } else {
                        // The document's own preserveAspectRatio wins over the viewport's when it
                        // is not empty and there is a top level.
                        SMIL* root = smilRoot(this);
                        const std::string& aspect = m_pTopLevel && root && !root->preserveAspectRatio().empty()
                                                        ? root->preserveAspectRatio()
                                                        : viewportAspect;
                        bool overflow = false;
                        ViewPort::computeViewportTransform(0, 0, W, H, frame, viewportX, viewportY, viewportWidth,
                                                           viewportHeight, aspect.c_str(), layoutTransform, overflow);
                    }
                }
            }
        }
    }
    // Unless both dimensions are numeric, the presentation takes the viewport's size: a width of
    // 320 with no numeric height is not used at all.
    if (!sized) {
        W = viewportWidth;
        H = viewportHeight;
        layoutTransform = frame;
        layoutTransform.e += viewportX;
        layoutTransform.f += viewportY;
    }
    // This is the box that top-level regions compute from, so it must be complete before the loop
    // below applies them. Its clip equals the box, and the caller's sound level and alignment
    // enter the region hierarchy here.
    rootBox = BoundingBox{};
    rootBox.x1 = rootBox.clipX1 = W;
    rootBox.y1 = rootBox.clipY1 = H;
    rootBox.effectiveSoundLevel = audioLevel;
    rootBox.effectiveSoundAlign = align;

    // Timing runs first because it can begin or end media, which changes the set of regions walked
    // next; auxiliary commands then see the values of this pass. The pass repeats at the same time
    // T while something is still due, so one frame can carry a chain of events.
    do {
        doTimed(outer, ctx);
        for (auto it = animationSet.begin(); it != animationSet.end();) {
            // The iterator moves on before the call, so the region may leave the set during it:
            // erasing from a std::set invalidates only iterators to the erased element. The
            // command loop below does the same.
            Region* r = *it++;
            r->applyAnimationAfter(T, this);
        }
        for (auto it = auxCmds.begin(); it != auxCmds.end();) {
            AuxCmd* a = *it++;
            a->check(T, this, false);
        }
    } while (hasTimed(T));
    // A picture left in a region that no item beginning there took is let go.
    leftPictures.clear();
    // Cleared last, so that changes made by the passes above do not count as pending after the
    // frame.
    setModified(false);
}

// --- painting ----------------------------------------------------------------------------

void SMILPlayer::renderAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                          float, const vector<svg::Region>& dirty, Container* parent, float audioLevel,
                          SoundAlign align)
{
    if (!body)
        return;
    doRenderAt(outer, ctx, frame, parentMatrix, parent, audioLevel, align);
    if (!body || !ctx)
        return;
    const ClockValue& t = m_oCurrentTime;
    const bool profiling = SVG::profiling();
    if (viewportFillOpacity > 0 && viewportFill.kind != PaintSpec::KindNone) {
        PaintServer server;
        float opacity = 1;
        // A nested document resolves its viewport fill against the parent container, a top one
        // against itself.
        XMLDocument* where = parent ? static_cast<XMLDocument*>(parent) : static_cast<XMLDocument*>(this);
        server.set(viewportFill, where, t, nullptr, &opacity);
        if (opacity > 0) {
            // The chessboard system paint is drawn from a stock picture, so the server is switched
            // over after set. Without a top level there is no picture source.
            if (viewportFill.kind == PaintSpec::KindSystem && viewportFill.systemPaint == PaintSpec::kChessBoard) {
                server.type = PaintServer::STOCK_IMAGE;
                server.stockImage = PaintServer::kChessboardPixbuf;
                server.stockSource = m_pTopLevel ? m_pTopLevel->stockPictures() : nullptr;
            }
            // The two opacities multiply: a paint of 0.5 under a fill opacity of 0.5 is drawn at
            // 0.25. The resource name is built only when profiling, to spare the string otherwise.
            ctx->fillViewPort(viewportX, viewportY, viewportWidth, viewportHeight, frame, server,
                              opacity * viewportFillOpacity, dirty,
                              profiling && m_pResource ? m_pResource->getURIUserStr() : std::string());
        }
    }
    // Tested before the clip is pushed, so this return needs no pop.
    if (rootBox.isEmpty())
        return;
    // Matched by the pop at the end; everything painted between them stays within the viewport's
    // device pixels.
    ctx->pushAndClipToViewbox(viewportRegion, dirty);
    if (rootLayout) {
        if (t.isResolved())
            rootLayout->backgroundColor.bringUpToDate(t);
        if (rootLayout->backgroundColor.m_oAnimated.state == TransparentColorSpec::Color) {
            if (t.isResolved())
                rootLayout->backgroundOpacity.bringUpToDate(t);
            const float opacity = rootLayout->backgroundOpacity.m_oAnimated;
            if (opacity > 0) {
                const PaintServer server(rootLayout->backgroundColor.m_oAnimated.color);
                // Drawn in rootBox coordinates under layoutTransform, unlike the viewport fill
                // above, which uses the viewport's own rectangle under the frame matrix.
                ctx->fillViewPort(rootBox.x0, rootBox.y0, rootBox.x1 - rootBox.x0, rootBox.y1 - rootBox.y0,
                                  layoutTransform, server, opacity, dirty,
                                  profiling ? std::string("root-layout background") : std::string());
            }
        }
    }
    // Set order is stacking order, so later items cover earlier ones. Stepping the iterator before
    // paint lets an item drop out of the set while it paints.
    for (auto it = displaySet.begin(); it != displaySet.end();) {
        Region* r = *it++;
        r->paint(ctx, t, layoutTransform, this);
    }
    ctx->pop();
}

// --- pointer routing ---------------------------------------------------------------------

bool SMILPlayer::contentSensitive(Region* media, const ClockValue& time)
{
    // A brush has no playing object to ask, so its animated colour decides. At an unresolved time
    // the colour is used as last computed.
    Element* e = media->mediaElement();
    if (e && e->kind() == SMIL_BRUSH) {
        auto* brush = static_cast<Brush*>(e);
        if (time.isResolved())
            brush->color.bringUpToDate(time);
        return brush->color.m_oAnimated.state == TransparentColorSpec::Color;
    }
    return media->hasVisualMedia();
}

Element* SMILPlayer::hitTarget(float px, float py, const ClockValue& time)
{
    // Walks from the top of the stack down, so the first item that accepts the point hides those
    // beneath it.
    for (auto it = displaySet.rbegin(); it != displaySet.rend(); ++it) {
        Region* r = *it;
        if (!inBox(*r, px, py))
            continue;
        // hasMedia is what makes the unchecked cast to MediaObject valid; the region cast further
        // down relies on it being false.
        if (r->hasMedia() && contentSensitive(r, time)) {
            auto* m = static_cast<MediaObject*>(r);
            if (time.isResolved())
                m->sensitivity.bringUpToDate(time);
            // With a sensitivity of 1 the content does not take the pointer, but the item is not
            // skipped: its background is still tested below.
            if (m->sensitivity.m_oAnimated != 1)
                return r->mediaElement();
        }
        if (time.isResolved())
            r->backgroundColor.bringUpToDate(time);
        if (r->backgroundColor.m_oAnimated.state == TransparentColorSpec::Color) {
            if (time.isResolved())
                r->backgroundOpacity.bringUpToDate(time);
            // A background at opacity 0 lets the pointer through to the next item down.
            if (r->backgroundOpacity.m_oAnimated > 0)
                return r->hasMedia() ? r->mediaElement() : static_cast<Element*>(static_cast<SMILRegion*>(r));
        }
    }
    return nullptr;
}

void SMILPlayer::dispatchPointerEvent(PaintCtx* ctx, MouseEvent* event)
{
    // When this call reports the event as handled, no hit test is made.
    if (dispatchMouseOutEvent(ctx, event))
        return;
    bool invertible = false;
    // A layout transform that flattens the plane, such as a scale of 0, has no inverse, so no
    // position can be mapped and the event is dropped.
    Matrix inverse = layoutTransform.inv(&invertible);
    if (!invertible)
        return;
    float px = 0, py = 0;
    // Undoes the transform of the last frame step: with a scale of 2 and an offset of 10, screen x
    // 110 maps to player x 50.
    inverse.apply(static_cast<float>(event->screenX), static_cast<float>(event->screenY), &px, &py);
    Container::dispatchPointerEvent(ctx, event, hitTarget(px, py, event->time()));
}

// --- restart -----------------------------------------------------------------------------

void SMILPlayer::doRestart(const ClockValue&)
{
    // The stacking set is emptied of media first, because its order depends on the activation time
    // that the second loop resets.
    for (auto it = displaySet.begin(); it != displaySet.end();) {
        if ((*it)->hasMedia())
            it = displaySet.erase(it);
        else
            ++it;
    }
    for (auto it = animationSet.begin(); it != animationSet.end();) {
        Region* r = *it;
        if (r->hasMedia()) {
            // The record returns to its inactive starting values. Changing activationOrder, the
            // key of this set, is sound here because the entry is erased by iterator right after,
            // which calls no comparison.
            r->activeState = 1;
            r->activationTime = 0;
            r->activatingElement = nullptr;
            r->activationOrder = 0;
            it = animationSet.erase(it);
        } else {
            // Region elements stay active but forget their media, matching the removal of those
            // objects from both sets.
            if (auto* e = dynamic_cast<SMILRegion*>(r))
                e->mediaObjects.clear();
            ++it;
        }
    }
}

} // namespace svg
