/*
 * Runs one document in a tree of nested SVG or SMIL documents: it opens and parses the document,
 * maps the outer clock to the document's own, works through each frame and finally restarts or
 * closes it. doAnimateAt sets m_oCurrentTime for the frame and may restart the document; doTimed
 * relies on that time and expires items from two ordered timelines, one on document time and one
 * on the wall clock. scheduleAt puts items into a timeline, and an item that is not scheduled
 * again is released with this container as argument. Script features are reached through static
 * hooks, which may be null and are tested before each call here. After close() the object can take
 * another resource through doOpen.
 */
#include "device/svglib/dom/Container.h"

#include "device/svglib/dom/HTMLImageElement.h"

#include "device/resac/calendar/ICalTime.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/ElementNames.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XLINK.h"
#include "utils/XMLNamespaces.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/ScriptTimers.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/Triggers.h"
#include "device/svglib/dom/internal/DomLimits.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/webstorage/StorageTrigger.h"
#include "utils/URISameResource.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <exception>
#include <vector>

namespace svg {

namespace {

// In nanoseconds, the unit of the wall clock here: 900 s times 1000000000.
constexpr int64_t kQuarterHour = 900000000000LL;

constexpr const char* kDepthMessage =
    "Number of recursively embedded documents inside documents exceeds depth limit (16). Try to flatten the "
    "project structure and verify a document is not being embedded inside itself.";
constexpr const char* kCycleMessage =
    "Embedded document refused: it is one of the documents that embed it.";
constexpr const char* kCountMessage =
    "Embedded document refused: too many embedded documents are open in one document.";

// Changes a copy, so the resource keeps its own URI whole. doOpen strips both sides before
// comparing, so a.svg#x and a.svg#y count as one document.
URI withoutFragment(const URI& uri)
{
    URI u = uri;
    u.setFragment(std::string());
    return u;
}

// Authoring tools whose documents expect trimmed textContent.
constexpr const char* kTrimmingGenerators[] = {
    "Morvanel Composer",
    "Morvanel Composer Studio",
    "Plenar Designer",
    "Plenar Signage Editor",
};

ClockValue resolved(int64_t ns)
{
    return ClockValue(ClockValue::Resolved, ticks{ns});
}

} // namespace

// A null hook means the feature is left out: the code below then skips the step or answers as if
// there were nothing to do.
bool (*Container::ms_pfnRunAllSockets)(Container*, const ClockValue&) = nullptr;
void (*Container::ms_pfnDeleteSockets)(Container*, JSContext*) = nullptr;
const Container::ScriptRequestHooks* Container::ms_pScriptRequests = nullptr;
bool (*Container::ms_pfnAcceptsFocus)(Element*, const ClockValue&) = nullptr;
Container* (*Container::ms_pfnEmbeddedContainer)(Element*, const ClockValue&, ClockValue&) = nullptr;
void (*Container::ms_pfnTimingTrig)(SMILTiming*, Container*, EventTarget*, Event*) = nullptr;
void (*Container::ms_pfnAllScriptsEnded)(SMILTiming*, int64_t, Container*) = nullptr;
void (*Container::ms_pfnActivateLink)(Element*, Container*, const ClockValue&) = nullptr;
void (*Container::ms_pfnRunScript)(Element*, const ClockValue&, Container*) = nullptr;
ScriptRef* (*Container::ms_pfnNewStorageObject)(Container*, int32_t, WebStore*) = nullptr;
void (*Container::ms_pfnNullifyStorage)(ScriptRef*) = nullptr;
// This hook has a working default. The trigger it creates is handed to a timeline by onStorage and
// ends with release() like other items.
Timed* (*Container::ms_pfnMakeStorageTrigger)(Container*, const std::shared_ptr<StorageTriggerInfo>&) =
    [](Container*, const std::shared_ptr<StorageTriggerInfo>& info) -> Timed* { return new StorageTrigger(info); };

// With a parent, the top level is taken from the parent and `root` is not looked at. Depth counts
// from 0 at the top, so a document inside a document inside the top one has depth 2. The step
// count starts at the present total, so that clock steps made before this container existed do not
// move its timers.
Container::Container(Type type, TopLevel* root, Container* parent, Element* owner)
    : EventTarget(TARGET_CONTAINER), m_eType(type),
      m_iMediaKind(type == TYPE_SMIL ? MEDIA_SMIL_DOCUMENT : MEDIA_SVG_DOCUMENT), m_pParent(parent),
      m_pTopLevel(parent ? parent->m_pTopLevel : root), m_pOwner(owner), m_iDepth(parent ? parent->m_iDepth + 1 : 0),
      m_iWallClockSteps(m_pTopLevel ? m_pTopLevel->wallClockSteps() : 0)
{
}

Container::~Container()
{
    // Subclasses close before they go; whatever is still scheduled is released here.
    releaseAll(m_setWallClockTimeline);
    releaseAll(m_setDocumentTimeline);
    delete m_pSharedVarClient;
    // A Timer may outlive this object, so its pointer back is cleared rather than left dangling.
    for (Timer* t : m_setTimers)
        t->m_pContainer = nullptr;
    if (ms_pScriptRequests)
        ms_pScriptRequests->deleteAll(this, scriptContext(this));
    // The object is unrooted and the closing hook told while the reference still exists; dropping
    // the reference comes last.
    if (m_pGlobalObject) {
        if (JSContext* cx = scriptContext(this))
            unroot(cx, m_pGlobalObject);
        if (ms_pfnGlobalClosed)
            ms_pfnGlobalClosed(this, m_pGlobalObject);
        resetScriptRef(m_pGlobalObject, nullptr);
    }
    if (m_pTopLevel) {
        m_pTopLevel->unsubscribeToHIDEvents(this);
        m_pTopLevel->unsubscribeToCOMEvents(this);
        // The subscription is keyed by the origin of the resource, so this has to run while
        // m_pResource is still set.
        if (m_pResource)
            m_pTopLevel->unsubscribeToStorageEvents(m_pResource->baseURI().getOrigin(), this);
    }
    // Does nothing when close() has already given the place back.
    releaseNestedCount();
    EventTarget::clear();
}

std::string Container::resourceUserString() const
{
    return m_pResource ? m_pResource->baseURI().toUserString(false) : std::string();
}

ClockValue Container::getSnapshotTime()
{
    return ClockValue(ClockValue::Indefinite, ticks{0});
}

// With null here, doTimed has no time container to tell that all scripts have ended.
SMILTiming* Container::topTimeContainer()
{
    return nullptr;
}

// Null for an empty document and for a root that is not an engine element; the test is what makes
// the cast valid, so callers must handle null.
Element* Container::getRootElement()
{
    XMLElement* root = documentElement();
    return root && root->isEngineElement() ? static_cast<Element*>(root) : nullptr;
}

// With false, restart() goes back to time 0 instead of the time it is given.
bool Container::startAtRandomTime()
{
    return false;
}

// With false, restart() reloads a document that scripts have touched instead of rewinding it in
// place.
bool Container::playbackOrderAll()
{
    return false;
}

std::string Container::getContentScriptType()
{
    return std::string();
}

bool Container::switchSVGFocus(Element*, const ClockValue&, bool)
{
    return false;
}

bool Container::navigateSVGFocus(int32_t, const ClockValue&, bool)
{
    return false;
}

void Container::doRestart(const ClockValue&) {}

void Container::afterOpen() {}

bool Container::isTopContainer() const
{
    return m_pTopLevel && m_pTopLevel->topContainer() == this;
}

// --- opening and parsing ------------------------------------------------------------------

bool Container::doOpen(std::shared_ptr<ResAc> resource)
{
    // The comparison is strict: a document at exactly kMaxNestingDepth still opens, and the next
    // level down is refused.
    bool tooDeep = m_iDepth > kMaxNestingDepth;
    if (tooDeep && m_pTopLevel && resource)
        m_pTopLevel->log(8, m_oCurrentTime, resource->baseURI(), kDepthMessage);
    // A container holds one resource at a time, so a second open without a close() in between
    // fails, and leaves the open document as it was. The resource handed in is closed on refusal,
    // so the caller must not go on using it as open.
    if (m_pResource || tooDeep) {
        if (resource)
            resource->close();
        return false;
    }
    if (m_pParent && resource) {
        // A document on its own chain of embedding documents would open again at every level,
        // each level doubling with every second reference; the count bounds the rest. Data
        // documents differ by their payloads (a data: SVG inside a data: SVG is no cycle).
        const URI self = withoutFragment(resource->baseURI());
        const char* refusal = nullptr;
        // Goes up from the direct parent to the top. If A embeds B and B embeds A, the inner A
        // finds the outer one two levels up and is refused. The same document used twice side by
        // side is not on this chain and passes.
        for (Container* c = m_pParent; c && !refusal; c = c->m_pParent)
            if (c->m_pResource && sameResource(withoutFragment(c->m_pResource->baseURI()), self))
                refusal = kCycleMessage;
        // The counter is made when the first embedded document opens and is then handed from
        // parent to child, so documents at different levels below one top share a single count.
        if (!m_pParent->m_pNestedDocuments)
            m_pParent->m_pNestedDocuments = std::make_shared<int32_t>(0);
        m_pNestedDocuments = m_pParent->m_pNestedDocuments;
        // Tested before counting: with a limit of N, the document that finds N - 1 others open is
        // accepted and the next one is refused.
        if (!refusal && *m_pNestedDocuments >= dom_limits::kMaxNestedDocuments)
            refusal = kCountMessage;
        if (refusal) {
            if (m_pTopLevel)
                m_pTopLevel->log(8, m_oCurrentTime, resource->baseURI(), refusal);
            resource->close();
            return false;
        }
        // Counted only after the last possible refusal. The flag remembers that this container
        // holds a place, so that it gives back exactly one.
        ++*m_pNestedDocuments;
        m_bCountedNested = true;
    }
    m_pResource = std::move(resource);
    // Indefinite stands for a document that has not been through a frame yet; restart() returns at
    // once while it is so.
    m_oProcessedTime = ClockValue(ClockValue::Indefinite, ticks{0});
    m_iLastOuterTime = 0;
    m_bRestartNeeded = false;
    return true;
}

// Can be called repeatedly: close() and the destructor both do, and the flag lets only the first
// call after a counted open lower the shared number.
void Container::releaseNestedCount()
{
    if (!m_bCountedNested)
        return;
    m_bCountedNested = false;
    if (m_pNestedDocuments && *m_pNestedDocuments > 0)
        --*m_pNestedDocuments;
}

// Without a top level there is no shared parse cache to use, and the parser is given null.
bool Container::cachedParse(const std::shared_ptr<ResAc>& resource, TopLevel* root)
{
    bool ok = XMLDocument::cachedParse(resource, root ? root->parseCache() : nullptr);
    // Cleared first because the flag may remain from an earlier parse. The comparison below is of
    // the whole generator string, so one with a version number added does not set it.
    m_uDocumentFlags &= ~FLAG_GENERATOR;
    for (const char* name : kTrimmingGenerators)
        if (generator() == name)
            m_uDocumentFlags |= FLAG_GENERATOR;
    if (ok) {
        nameAuthorMistakes();
        // A preview shows prepared pictures in place of network media and keeps no clock.
        if (!root || root->previewMode() == 0)
            prepareNetworkForMedia(resource ? resource->factory() : nullptr);
    }
    return ok;
}

namespace {

// What a walk of a document's elements does after one: on into its children, past them, or no
// further.
enum class Walk { Into, Past, Stop };

// `top` and the elements below it, depth first, each once; `visit` returns a Walk.
template <class Visit> void walkElements(XMLElement* top, Visit visit)
{
    // The explicit stack keeps deeply nested markup from using up the call stack. Children are
    // pushed in order and taken from the back, so the last child comes first: for a with children
    // b and c the visits are a, c, b. Visitors must not depend on document order.
    std::vector<XMLElement*> todo;
    if (top)
        todo.push_back(top);
    while (!todo.empty()) {
        XMLElement* e = todo.back();
        todo.pop_back();
        const Walk next = visit(e);
        if (next == Walk::Stop)
            return;
        if (next == Walk::Past)
            continue;
        // Children are read only after the visit and only for Walk::Into, so a visitor that
        // returns Past leaves out the whole subtree.
        for (XMLNode* n = e->firstChild(); n; n = n->rawNextSibling())
            if (n->isElement())
                todo.push_back(static_cast<XMLElement*>(n));
    }
}

} // namespace

void Container::prepareNetworkForMedia(ResourceFactory* factory)
{
    // Once per factory: every later document's walk would find nothing left to make.
    if (!factory || factory->networkPrepared())
        return;
    static const Quark kSrc("src");
    auto network = [](const char* v) {
        // The scheme is compared without regard to case, so HTTPS: matches too; a relative
        // reference does not.
        return v && (strncasecmp(v, "http:", 5) == 0 || strncasecmp(v, "https:", 6) == 0);
    };
    walkElements(documentElement(), [&](XMLElement* e) {
        for (const auto& nv : e->attributes())
            if ((nv.name.name == XLINK::HREF || nv.name.name == SVG::HREF || nv.name.name == kSrc) &&
                network(nv.value)) {
                factory->prepareNetwork();
                // One network reference is enough, so the rest of the document is not walked.
                return Walk::Stop;
            }
        return Walk::Into;
    });
}

// Mistakes that leave an empty area and nothing else to go by: an element of SVG or SMIL whose
// name the player does not know (a typing error such as "vidoe"), and an iframe that names its
// page with xlink:href, as an image does, instead of src. One content-log line each, per open.
void Container::nameAuthorMistakes()
{
    walkElements(documentElement(), [&](XMLElement* e) {
        const XMLName& name = e->name();
        const std::string where = e->getPath(nullptr);
        // An element with no kind is reported only in the SVG and SMIL namespaces, so foreign
        // markup passes in silence. SMIL meta and metadata have no kind either but are legitimate,
        // hence the exception.
        if (e->kind() == SVG_NONE && (name.ns == XMLNamespaces::SVG || name.ns == XMLNamespaces::SMIL) &&
            !(name.ns == XMLNamespaces::SMIL && (name.name.str() == "meta" || name.name.str() == "metadata"))) {
            // Its path names the parent; the element itself has no kind to be named by. A name
            // of the tables in a place where it means nothing (an <svg> inside an <svg>) is
            // known, and said so.
            const std::string at = e->parent() ? e->parent()->getPath(nullptr) + " > " : std::string();
            SVGElement kind = SVG_NONE;
            // Only the answer whether the name is in the tables matters; the kind written to the
            // second argument is not used.
            const bool known = name.ns == XMLNamespaces::SVG ? ElementNames::parseElement(name.name, kind)
                                                             : ElementNames::parseSmilElement(name.name, kind);
            log(6, ClockValue(),
                std::string(known ? "Element <" : "Unknown element <") + name.name.str() + "> " + at + "<" +
                    name.name.str() + (known ? "> is not played in that place" : "> is not played") +
                    ", nor what it holds");
            // The one line speaks for the whole subtree, so a mistyped group with ten children
            // gives one message and not eleven.
            return Walk::Past;
        }
        if (e->kind() == SVG_IFRAME && e->getAttributeNS(XMLName(SVG::SRC, XMLNamespaces::SVG)).empty()) {
            const std::string href = e->getAttributeNS(XMLName(XLINK::HREF, XMLNamespaces::XLINK));
            if (!href.empty())
                log(6, ClockValue(),
                    "<iframe> " + where + " names its page '" + href +
                        "' with xlink:href, which is not played: an iframe's page is named by src");
        }
        const SVGElement kind = e->kind();
        const bool svgMedia = kind == SVG_IMAGE || kind == SVG_VIDEO || kind == SVG_AUDIO || kind == SVG_ANIMATION;
        if (kind == SMIL_REF || svgMedia) {
            // A medium named by nothing (a typing error such as "scr=") plays nothing; its own
            // attribute names let the author see the one that was meant.
            static const Quark kSrc("src");
            const XMLAttributeMap& a = e->attributes();
            // A SMIL ref is named by src in the SMIL namespace, the SVG media by either xlink:href
            // or href.
            const bool named = kind == SMIL_REF ? a.get(XMLName(kSrc, XMLNamespaces::SMIL)) != nullptr
                                                : a.get(XMLName(XLINK::HREF, XMLNamespaces::XLINK)) ||
                                                      a.get(XMLName(SVG::HREF, XMLNamespaces::SVG));
            if (!named) {
                std::string names;
                // Gives a list separated by spaces: an image with the attributes scr and width is
                // reported with both names, and the mistyped one stands out.
                for (const auto& nv : a)
                    names += (names.empty() ? "" : " ") + nv.name.name.str();
                log(6, ClockValue(),
                    "<" + name.name.str() + "> " + where + " names no medium (no " +
                        (kind == SMIL_REF ? "src" : "xlink:href") + "; its attributes: " + names +
                        "): nothing is played");
            }
        }
        return Walk::Into;
    });
}

// --- time mapping -------------------------------------------------------------------------

ClockValue Container::timeOuterToInner(const ClockValue& outer) const
{
    // Unresolved outer time has no place on the inner clock, so the result is Indefinite and
    // offsets are not applied.
    if (!outer.isResolved())
        return ClockValue(ClockValue::Indefinite, ticks{0});
    int64_t t = outer.ticks.count() + m_iTimeOffset;
    // A pending shift counts from the moment it is made. With an outer time of 5 s, an offset of 2
    // s and a pending shift of 1 s the result is 8 s; once checkNewCurrentTime has folded the
    // shift in, the offset is 3 s and the result is still 8 s.
    if (!m_bShiftSettled)
        t += m_iPendingShift;
    return resolved(t);
}

// Makes a pending shift part of the lasting offset and recomputes the current time. The result
// tells whether there was a shift to settle; a second call returns false.
bool Container::checkNewCurrentTime(const ClockValue& outer)
{
    if (m_bShiftSettled)
        return false;
    m_iTimeOffset += m_iPendingShift;
    m_iPendingShift = 0;
    m_bShiftSettled = true;
    m_oCurrentTime = timeOuterToInner(outer);
    return true;
}

// Several shifts before the next settling add up. The current time moves along at once, so code
// later in the same frame sees the new time, and the cleared flag makes doTimed stop its pass and
// compare due times afresh.
void Container::shiftCurrentTime(int64_t shift)
{
    m_iPendingShift += shift;
    m_bShiftSettled = false;
    if (m_oCurrentTime.isResolved())
        m_oCurrentTime = resolved(m_oCurrentTime.ticks.count() + shift);
}

// --- per-frame steps ----------------------------------------------------------------------

void Container::doAnimateAt(const Matrix& frame, const ClockValue& outer)
{
    // Left to the outermost document, so nested documents do not reset the time-out again while
    // they are animated.
    if (!m_pParent && m_pTopLevel)
        m_pTopLevel->resetJScriptTimeOut();
    m_bAnimatedThisFrame = true;
    m_oFrameMatrix = frame;
    int64_t wallClock = m_pTopLevel ? m_pTopLevel->wallClock().count() : 0;
    if (m_bWallClockWatch && wallClock > 0) {
        int64_t quarter = wallClock / kQuarterHour;
        // The zone conversion runs only when the quarter hour changes. A wall clock of 1800 s is
        // quarter 2, and the next conversion comes at 2700 s.
        if (quarter != m_iLastQuarterHour) {
            ical::TimeZone zone = ical::TimeZone::fromOlsonCityName(m_strTimeZone.c_str());
            ical::time local;
            zone.convertFromUTC(wallClock / 1000000000, local);
            // The first look only records whether daylight time holds, as there is nothing to
            // compare it with; a later change asks for a restart below.
            if (m_iLastQuarterHour > 0 && local.isDaylight != m_bDaylight)
                m_bRestartNeeded = true;
            m_bDaylight = local.isDaylight;
            m_iLastQuarterHour = quarter;
        }
    }
    // A deadline of 0 means that none is set; otherwise it is a wall-clock time, and passing it
    // asks for a restart.
    if (m_iReevaluationDeadline > 0 && m_iReevaluationDeadline < wallClock)
        m_bRestartNeeded = true;
    m_oCurrentTime = timeOuterToInner(outer);
    if (outer.isResolved()) {
        // Outer time running backwards means that the embedding side has started over: after 10 s,
        // an outer time of 0.04 s restarts this document too. With unresolved outer time a
        // requested restart waits.
        if (outer.ticks.count() < m_iLastOuterTime || m_bRestartNeeded) {
            restart(m_oCurrentTime, false);
            // restart() changes the offset, so the time mapped before it no longer holds.
            m_oCurrentTime = timeOuterToInner(outer);
        }
        m_iLastOuterTime = outer.ticks.count();
    }
}

bool Container::runPendingWork(const ClockValue& time)
{
    // Shared variables join with their module.
    bool any = false;
    // The results are joined with |=, which does not short-circuit: each kind of work gets its
    // turn even when an earlier one did something. A true result makes doTimed look at the
    // timelines again, since the work may have scheduled items.
    if (m_pDOMAsyncJob && ms_pScriptRequests)
        any |= ms_pScriptRequests->dispatchOperationComplete(this, time, m_pDOMAsyncJob);
    if (!m_vResAcJobs.empty() && ms_pScriptRequests)
        any |= ms_pScriptRequests->dispatchResAcJobs(this, time);
    any |= dispatchImageJobs(time);
    if (!m_setXMLHttpRequests.empty() && ms_pScriptRequests)
        any |= ms_pScriptRequests->dispatchXMLHttpJobs(this, time);
    if (ms_pScriptRequests)
        any |= ms_pScriptRequests->dispatchAudioPlayerEvents(this, time);
    if (!m_setSockets.empty())
        any |= runAllSockets(time);
    return any;
}

bool Container::runAllSockets(const ClockValue& time)
{
    if (m_setSockets.empty()) {
        m_bSocketSetChanged = false;
        return false;
    }
    return ms_pfnRunAllSockets && ms_pfnRunAllSockets(this, time);
}

void Container::deleteSockets(JSContext* cx)
{
    // The hook runs while the set still lists the sockets; the set is emptied afterwards even when
    // there is no hook.
    if (ms_pfnDeleteSockets)
        ms_pfnDeleteSockets(this, cx);
    m_setSockets.clear();
    m_bSocketSetChanged = false;
}

bool Container::dispatchImageJobs(const ClockValue& now)
{
    bool any = false;
    for (auto it = m_setPendingImages.begin(); it != m_setPendingImages.end();) {
        HTMLImageElement* image = *it++; // the image may leave the set during its step
        any |= image->refreshState(this, now);
    }
    return any;
}

void Container::doTimed(const ClockValue& outer, PaintCtx* ctx)
{
    if (ms_pfnFramePaintContext)
        ms_pfnFramePaintContext(ctx);
    bool fired = false;
    // Done first, so that the due times of timers agree with the clock they are compared with
    // below.
    followWallClockSteps();
    readSharedVariables();
    runPendingWork(m_oCurrentTime);
    // An item may put itself back as due at once, so the number of expiries in a frame is bounded.
    // The bound is fixed before the loop and grows with the number of items then scheduled, with a
    // minimum for short timelines.
    const size_t expiryBudget =
        std::max(dom_limits::kMinFrameExpiries, dom_limits::kFrameExpiriesPerTimedItem *
                                                    (m_setDocumentTimeline.size() + m_setWallClockTimeline.size()));
    size_t expiries = 0;
    for (;;) {
        // One pass over both timelines.
        for (;;) {
            int64_t wallClock = m_pTopLevel ? m_pTopLevel->wallClock().count() : 0;
            // The distance between the two clocks; taking it from a wall-clock due time gives
            // document time. With a wall clock of 1000 s and a document time of 10 s it is 990 s,
            // so an item due at 1004 s maps to 14 s and waits, while one due at 995 s maps to 5 s
            // and is taken.
            int64_t w = wallClock - (m_oCurrentTime.isResolved() ? m_oCurrentTime.ticks.count() : 0);
            Timed* docItem = m_setDocumentTimeline.empty() ? nullptr : *m_setDocumentTimeline.begin();
            Timed* wallItem = m_setWallClockTimeline.empty() ? nullptr : *m_setWallClockTimeline.begin();
            // The comparison is strict, so at equal times the document item goes first.
            bool takeWall = wallItem && (!docItem || wallItem->due() - w < docItem->due());
            Timed* item = takeWall ? wallItem : docItem;
            int64_t t = !item ? 0 : takeWall ? wallItem->due() - w : docItem->due();
            // With an unresolved current time there is nothing to hold an item back, and the first
            // one is taken whatever its time.
            if (!item || (m_oCurrentTime.isResolved() && m_oCurrentTime.ticks.count() < t)) {
                // Nothing due: updates that arrived meanwhile may be.
                if (readSharedVariables())
                    continue;
                break;
            }
            if (++expiries > expiryBudget)
                break; // the item stays due; the next frame takes it
            // Moves only forward, up to the due time of the item about to expire, so the processed
            // time follows the items through the frame.
            if (m_oProcessedTime.isResolved() && m_oProcessedTime.ticks.count() < t)
                m_oProcessedTime = resolved(t);
            Timed::Timeline& timeline = takeWall ? m_setWallClockTimeline : m_setDocumentTimeline;
            // Taken out before expire() runs, because expiry may change the timelines, and a null
            // m_pTimeline tells scheduleAt and cancel that the item is in none.
            timeline.erase(item->m_itNode);
            item->m_pTimeline = nullptr;
            // Read before expiry: a released item is gone.
            fired = takeWall || item->priority() != Timed::PRIORITY_TIMED_ELEMENT;
            // The item is told its due time in document time, but the time it returns is read on
            // its own timeline, so a wall-clock item must return a wall-clock time. NONE ends the
            // item.
            int64_t next = item->expire(resolved(t), this, ctx);
            if (next == Timed::NONE)
                item->release(this);
            else
                scheduleAt(timeline, next, item);
            // The item has shifted the document's time, so the remaining due times must not be
            // compared until the shift is settled further down.
            if (!m_bShiftSettled)
                break;
        }
        if (expiries > expiryBudget)
            break;
        if (runPendingWork(m_oCurrentTime)) {
            fired = true;
            continue;
        }
        // Settles the shift and starts another pass, because items that were in the future may now
        // be due.
        if (!m_bShiftSettled) {
            checkNewCurrentTime(outer);
            continue;
        }
        if (!m_setDocumentTimeline.empty() && m_oCurrentTime.isResolved() &&
            (*m_setDocumentTimeline.begin())->due() <= m_oCurrentTime.ticks.count())
            continue;
        break;
    }
    if (fired && !hasScriptsPending() && m_oCurrentTime.isResolved()) {
        // The document ends after the frame that shows what the last script work did: ended at
        // this very instant, its loop would restart before that frame and never draw it again.
        const int64_t step = ctx ? std::max<int64_t>(0, ctx->getFrameOffset().count()) : 0;
        // With a current time of 10 s and a frame offset of 40 ms, the end is reported for 10.04
        // s. Without a paint context the step is 0.
        if (SMILTiming* top = topTimeContainer(); top && ms_pfnAllScriptsEnded)
            ms_pfnAllScriptsEnded(top, m_oCurrentTime.ticks.count() + step, this);
    }
    m_oProcessedTime = m_oCurrentTime;
    if (m_pFocusedElement) {
        // An element that no longer accepts focus, for instance after its time has changed, loses
        // it here; without the hook it keeps the focus.
        bool accepts = ms_pfnAcceptsFocus ? ms_pfnAcceptsFocus(m_pFocusedElement, m_oCurrentTime) : true;
        if (!accepts)
            switchSVGFocus(nullptr, m_oCurrentTime, false);
    }
    // restart() reads this mark to choose between rewinding the document and reloading it.
    if (modified())
        m_bTouchedByScripts = true;
    // Scripts run later (load scripts of the next document, events between frames) are outside
    // a frame: their drawings wait for the next paint instead of reaching a context that may be
    // with the display by then.
    if (ms_pfnFramePaintContext)
        ms_pfnFramePaintContext(nullptr);
}

void Container::doRenderAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                           Container* parent, float audioLevel, SoundAlign align)
{
    // Animates here only if doAnimateAt has not already run for this frame; clearing the mark
    // afterwards prepares the next one.
    if (!m_bAnimatedThisFrame)
        animateAt(outer, ctx, frame, parentMatrix, parent, audioLevel, align);
    m_bAnimatedThisFrame = false;
}

// --- timelines ----------------------------------------------------------------------------

void Container::scheduleAt(Timed::Timeline& timeline, int64_t due, Timed* item)
{
    // A due time on the wall clock is of the clock as it is now: earlier ones first move to it.
    if (&timeline == &m_setWallClockTimeline)
        followWallClockSteps();
    // An item is in one timeline at most. It has to come out before m_iDue changes, because the
    // set is ordered by that value.
    if (item->m_pTimeline) {
        item->m_pTimeline->erase(item->m_itNode);
        item->m_pTimeline = nullptr;
    }
    item->m_iDue = due;
    // The set holds no two items that its order treats as equal: the newcomer replaces the old
    // one, which is released here and must not be used afterwards.
    auto found = timeline.find(item);
    if (found != timeline.end()) {
        Timed* old = *found;
        timeline.erase(found);
        old->m_pTimeline = nullptr;
        old->release(this);
    }
    item->m_itNode = timeline.insert(item).first;
    item->m_pTimeline = &timeline;
}

void Container::scheduleAtDocumentTime(int64_t due, Timed* item)
{
    scheduleAt(m_setDocumentTimeline, due, item);
}

void Container::scheduleAtWallClock(const UTCClockValue& due, Timed* item)
{
    // A time of 0 or less means now.
    int64_t t = due.count() > 0 ? due.count() : (m_pTopLevel ? m_pTopLevel->wallClock().count() : 0);
    scheduleAt(m_setWallClockTimeline, t, item);
}

void Container::followWallClockSteps()
{
    const int64_t steps = m_pTopLevel ? m_pTopLevel->wallClockSteps() : 0;
    // The top level keeps a running total, and the difference is what this container has not yet
    // applied. If the clock jumps ahead by 3600 s, a script timer with 5 s to go moves by 3600 s
    // and still has 5 s to go.
    const int64_t step = steps - m_iWallClockSteps;
    if (step == 0)
        return;
    m_iWallClockSteps = steps;
    std::vector<Timed*> timers;
    for (Timed* item : m_setWallClockTimeline)
        if (item->priority() == Timed::PRIORITY_SCRIPT_TIMER || item->priority() == Timed::PRIORITY_WINDOW_TIMER)
            timers.push_back(item);
    // Out and in again: the other items keep their times, so the order among them all changes.
    for (Timed* item : timers)
        m_setWallClockTimeline.erase(item->m_itNode);
    for (Timed* item : timers) {
        item->m_iDue += step;
        item->m_itNode = m_setWallClockTimeline.insert(item).first;
    }
}

void Container::cancel(Timed::Timeline& timeline, Timed* item)
{
    // Does nothing for an item that is not in this timeline. That covers an item cancelled from
    // its own expire(): it is in none at that moment, and doTimed releases it or puts it back
    // according to the returned time.
    if (item->m_pTimeline != &timeline)
        return;
    timeline.erase(item->m_itNode);
    item->m_pTimeline = nullptr;
    item->release(this);
}

void Container::removeAt(int64_t due, Element* element)
{
    // Life-cycle entries order equal times by document order: the entry of `element` at `due`
    // is the one of its element among those equal to a probe at that time and priority.
    for (auto it = m_setDocumentTimeline.begin(); it != m_setDocumentTimeline.end(); ++it) {
        Timed* t = *it;
        // The timeline is ordered by due time, so nothing after this point can match.
        if (t->due() > due)
            break;
        if (t->due() == due && t->priority() == Timed::PRIORITY_TIMED_ELEMENT && t->timedElement() == element) {
            m_setDocumentTimeline.erase(it);
            t->m_pTimeline = nullptr;
            t->release(this);
            return;
        }
    }
}

// Unlike removeAt, this drops the element's timing events at whatever time they are due and leaves
// its life-cycle entries alone.
void Container::removeTimeTriggersFor(Element* element)
{
    for (auto it = m_setDocumentTimeline.begin(); it != m_setDocumentTimeline.end();) {
        Timed* t = *it;
        if (t->priority() == Timed::PRIORITY_TIMING_EVENT && t->timedElement() == element) {
            it = m_setDocumentTimeline.erase(it);
            t->m_pTimeline = nullptr;
            t->release(this);
        } else {
            ++it;
        }
    }
}

bool Container::hasTimed(const ClockValue& time) const
{
    if (m_setDocumentTimeline.empty())
        return false;
    // Unresolved time counts as the end of time, so a non-empty timeline always has something due.
    int64_t t = time.isResolved() ? time.ticks.count() : INT64_MAX;
    return (*m_setDocumentTimeline.begin())->due() <= t;
}

bool Container::hasJobsPending() const
{
    // Pending images are not included here; hasWorkDue and hasScriptsPending ask for them
    // separately.
    return !m_setSockets.empty() || hasSharedVariablesCallbacks() ||
           (ms_pScriptRequests && ms_pScriptRequests->domAsyncJobPending(m_pDOMAsyncJob)) || !m_vResAcJobs.empty() ||
           !m_setXMLHttpRequests.empty();
}

bool Container::hasWorkDue(const ClockValue& time)
{
    if (hasTimed(time) || hasJobsPending() || !m_setPendingImages.empty() || audioPlayerObject)
        return true;
    followWallClockSteps();
    if (!m_setWallClockTimeline.empty()) {
        // Wall-clock items are due at a wall-clock time; the frame's wall clock stands for `time`.
        const int64_t wallClock = m_pTopLevel ? m_pTopLevel->wallClock().count() : 0;
        // `time` may lie ahead of the current frame. Asked about 12 s while the document stands at
        // 10 s, the wall clock is taken 2 s further on before the first item is compared with it.
        const int64_t shift = time.isResolved() && m_oCurrentTime.isResolved()
                                  ? time.ticks.count() - m_oCurrentTime.ticks.count()
                                  : 0;
        if (!time.isResolved() || (*m_setWallClockTimeline.begin())->due() <= wallClock + shift)
            return true;
    }
    return m_pSharedVarClient && m_pSharedVarClient->hasQueued();
}

bool Container::hasScriptsPending() const
{
    // An item on the wall clock counts whatever its priority; on the document timeline, entries of
    // timed elements do not, since the document's own timing must not keep its scripts from
    // counting as ended.
    if (!m_setWallClockTimeline.empty() || hasJobsPending() || !m_setPendingImages.empty())
        return true;
    for (const Timed* item : m_setDocumentTimeline)
        if (item->priority() != Timed::PRIORITY_TIMED_ELEMENT)
            return true;
    return false;
}

void Container::releaseAll(Timed::Timeline& timeline)
{
    // Swapped out first, so that anything release() schedules or cancels works on the emptied
    // timeline and does not disturb this loop.
    Timed::Timeline items;
    items.swap(timeline);
    for (Timed* t : items) {
        t->m_pTimeline = nullptr;
        t->release(this);
    }
}

void Container::scheduleReport(int64_t reportTime, Timed* item)
{
    scheduleAtWallClock(UTCClockValue(reportTime), item);
}

void Container::onHID(const UTCClockValue& time, const std::shared_ptr<const HIDReport>& report)
{
    scheduleAtWallClock(time, new HIDTrigger(report));
}

void Container::onCOM(const UTCClockValue& time, const std::shared_ptr<const COMReport>& report)
{
    scheduleAtWallClock(time, new COMTrigger(report));
}

void Container::onStorage(const UTCClockValue& time, const std::shared_ptr<StorageTriggerInfo>& info)
{
    // The hook may decline by returning null, and the event is then dropped.
    if (ms_pfnMakeStorageTrigger)
        if (Timed* t = ms_pfnMakeStorageTrigger(this, info))
            scheduleAtWallClock(time, t);
}

void Container::postUITrigger(const UTCClockValue& time, const std::shared_ptr<const EventTrigger>& report)
{
    scheduleAtWallClock(time, new UITrigger(report));
    // The trigger is scheduled even without a report; only the copy to the shared variables needs
    // one.
    if (report)
        writeSharedEvent(*report);
}

// --- restart and close --------------------------------------------------------------------

bool Container::restart(const ClockValue& time, bool reload)
{
    // Cleared before anything can return, so that one request leads to one restart.
    m_bRestartNeeded = false;
    if (!m_oProcessedTime.isResolved())
        return true;
    ClockValue restartTime = startAtRandomTime() ? time : resolved(0);
    if (reload || (m_bTouchedByScripts && !playbackOrderAll())) {
        // close() resets m_pResource, so this copy keeps the resource alive for opening it again.
        // If fetching fails or throws, the result is false and the document stays closed.
        std::shared_ptr<ResAc> resource = m_pResource;
        close();
        if (!resource)
            return false;
        try {
            if (!resource->get(ResAc::GET_DEFAULT))
                return false;
            return open(resource, ContentType());
        } catch (const std::exception&) {
            return false;
        }
    }
    m_iLastOuterTime = 0;
    m_oProcessedTime = restartTime;
    // From here on the document is rewound in place: script work of the previous run goes first,
    // so that nothing scheduled then fires in the new one.
    deleteSockets(scriptContext(this));
    cancelSharedVariables(scriptContext(this));
    releaseAll(m_setWallClockTimeline);
    releaseAll(m_setDocumentTimeline);
    m_bAnimatedThisFrame = false;
    m_strHyperlinkTarget.clear();
    m_iHyperlinkTime = 0;
    if (ms_pScriptRequests)
        ms_pScriptRequests->deleteAll(this, scriptContext(this));
    EventTarget::notifyDocumentRestart(this);
    m_iTimeOffset = 0;
    doRestart(restartTime);
    Element* root = getRootElement();
    if (!root)
        return true;
    // All elements are reset in this first walk before a script runs in the second, so scripts
    // find the whole document in its starting state.
    DOMIteratorShadow walk(*root);
    do {
        XMLNode* n = walk.current();
        if (n->isElement() && static_cast<XMLElement*>(n)->isEngineElement())
            static_cast<Element*>(n)->notifyDocumentRestart(restartTime, this);
    } while (walk.next(true));
    if (ms_pfnRunScript) {
        DOMIteratorShadow scripts(*root);
        do {
            XMLNode* n = scripts.current();
            if (n->isElement() &&
                (static_cast<XMLElement*>(n)->kind() == SVG_SCRIPT || static_cast<XMLElement*>(n)->kind() == SMIL_SCRIPT))
                ms_pfnRunScript(static_cast<Element*>(n), restartTime, this);
        } while (scripts.next(true));
    }
    // Comes after the scripts, so that what they set up is there when the root loads.
    root->load(this, restartTime);
    return true;
}

void Container::close()
{
    m_mapAccessKeys.clear();
    m_strHyperlinkTarget.clear();
    m_iHyperlinkTime = 0;
    m_bWallClockWatch = false;
    m_iReevaluationDeadline = 0;
    m_uDocumentFlags = 0;
    m_bFrameStep = false;
    m_oDocumentDuration = ClockValue(ClockValue::Indefinite, ticks{0});
    m_bDocumentDurationKnown = false;
    m_bTopTimeContainerEnded = false;
    m_bHasTimedContent = false;
    m_bEventDriven = false;
    m_pPointerElement = nullptr;
    m_pTouchTarget = nullptr;
    m_iPrimaryTouch = -1;
    m_bButtonDown = false;
    m_oPressTime = ClockValue(ClockValue::Indefinite, ticks{0});
    // Scheduled items may refer to elements, so they are released before the document tree is
    // cleared below.
    releaseAll(m_setWallClockTimeline);
    releaseAll(m_setDocumentTimeline);
    deleteSockets(scriptContext(this));
    cancelSharedVariables(scriptContext(this));
    deleteSharedVarClient();
    // The Timer objects belong to their script wrappers, which may outlive the document.
    for (Timer* t : m_setTimers)
        t->m_pContainer = nullptr;
    m_setTimers.clear();
    // The images are told before the set is emptied, so that they do not keep a pointer to a
    // container they are no longer registered with.
    for (HTMLImageElement* image : m_setPendingImages)
        image->forgetContainer(this);
    m_setPendingImages.clear();
    // Storage objects scripts still hold read as empty from now on.
    for (ScriptRef** slot : {&m_pLocalStorage, &m_pSessionStorage}) {
        if (*slot && ms_pfnNullifyStorage)
            ms_pfnNullifyStorage(*slot);
        resetScriptRef(*slot, nullptr);
    }
    if (ms_pScriptRequests)
        ms_pScriptRequests->deleteAll(this, scriptContext(this));
    audioPlayerState = 0;
    if (m_pGlobalObject) {
        if (JSContext* cx = scriptContext(this))
            unroot(cx, m_pGlobalObject);
        if (ms_pfnGlobalClosed)
            ms_pfnGlobalClosed(this, m_pGlobalObject);
        resetScriptRef(m_pGlobalObject, nullptr);
    }
    if (m_pTopLevel) {
        m_pTopLevel->unsubscribeToHIDEvents(this);
        m_pTopLevel->unsubscribeToCOMEvents(this);
        if (m_pResource)
            m_pTopLevel->unsubscribeToStorageEvents(m_pResource->baseURI().getOrigin(), this);
    }
    EventTarget::clear();
    m_mapBackLinks.clear();
    XMLDocument::clear();
    releaseNestedCount();
    // Comes after the storage subscription has used the origin; with no resource held, doOpen
    // accepts a new one.
    m_pResource.reset();
    m_bTouchedByScripts = false;
    m_iLastOuterTime = 0;
    m_pFocusedElement = nullptr;
    m_oCurrentTime = resolved(0);
}

// Finds the document that `element` is playing. The hook gives the time on the medium's clock,
// which the nested container then maps to its own. `inner` is written only on success, so callers
// must test the result first.
Container* Container::subDoc(Element* element, const ClockValue& time, ClockValue& inner)
{
    if (!element || (element->kind() != SVG_ANIMATION && element->kind() != SMIL_REF) || !ms_pfnEmbeddedContainer)
        return nullptr;
    ClockValue media;
    Container* nested = ms_pfnEmbeddedContainer(element, time, media);
    // A ref or animation may also play something that is not a document, which has no inner time
    // to offer here.
    if (!nested || (nested->mediaKind() != MEDIA_SVG_DOCUMENT && nested->mediaKind() != MEDIA_SMIL_DOCUMENT))
        return nullptr;
    inner = nested->timeOuterToInner(media);
    return nested;
}

} // namespace svg
