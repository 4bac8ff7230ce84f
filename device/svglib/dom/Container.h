// svg::Container: the timed document container, abstract base of the SVG document and the SMIL
// player: the parsed tree, the document and wall-clock timelines of svg::Timed items, the mapping
// of outer time to document time, the per-frame steps, restart and close, event and trigger
// dispatch, focus and pointer state, script timers, back links, hyperlink requests and logging.
// Player thread only; other threads reach it through the runtime root's report queue, except the
// serial-port state, which is guarded by its own lock.
#pragma once

#include "device/resac/ContentType.h"
#include "device/resac/logs/RenderLogEntry.h"
#include "device/sharedvar/SharedVarURI.h"
#include "device/svglib/dom/EventArc.h"
#include "device/svglib/dom/EventTarget.h"
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Timed.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/UTCClockValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ResAc;
class ResourceFactory;
struct JSContext;

namespace SharedVar {
class Client;
}

namespace svg {

class COMReport;
class CompiledScript;
class DOMAsyncJob;
class ResAcJob;
class XMLHttpRequest;
class Element;
class EventTrigger;
class HIDReport;
class HTMLImageElement;
class KeyboardEvent;
class MouseEvent;
class PaintCtx;
class SMILTiming;
class StorageTriggerInfo;
class Timer;
class TopLevel;
class TouchFrameEvent;
class UIEvent;
class WebStore;
class WebView;
class WindowTimer;
class uSocket;
enum SoundAlign : int32_t; // 0 none, 1 left, 2 right, 3 both; the layout vocabulary names them

class Container : public XMLDocument, public EventTarget {
public:
    enum Type : int32_t { TYPE_DOCUMENT = 0, TYPE_SMIL = 1 };
    // Media kinds an embedding element recognises a nested document by.
    enum MediaKind : int32_t { MEDIA_SVG_DOCUMENT = 3, MEDIA_SMIL_DOCUMENT = 4 };
    // Deepest accepted nesting of documents inside documents (17 levels, 0 to 16).
    static constexpr int32_t kMaxNestingDepth = 16;
    // Bits of the document flags.
    enum DocumentFlag : uint32_t { FLAG_DEDUP_SCRIPT = 1, FLAG_GENERATOR = 2 };

    struct BackLink {
        enum Type : int32_t { ELEMENT = 0, TIMING = 1 };
        Type type;
        Element* element;
        friend bool operator<(const BackLink& a, const BackLink& b)
        {
            if (a.type != b.type)
                return a.type < b.type;
            return std::less<Element*>()(a.element, b.element);
        }
    };

    // A nested container takes its parent's runtime root whatever `root` says.
    Container(Type type, TopLevel* root, Container* parent, Element* owner);
    ~Container() override;

    // Slots, in order (pure ones belong to the subclasses).
    Container* asContainer() override { return this; }
    virtual bool open(std::shared_ptr<ResAc> resource, const ContentType& type) = 0;
    virtual void close();
    virtual void notifyConditionalChange() = 0;
    virtual void animateAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                           Container* parent, float audioLevel, SoundAlign align) = 0;
    virtual void renderAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                          float opacity, const vector<Region>& dirty, Container* parent, float audioLevel,
                          SoundAlign align) = 0;
    virtual bool setViewport(float width, float height, const std::string& fit, const std::string& second) = 0;
    virtual void getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight,
                                          bool viewBoxOnly) = 0;
    virtual ClockValue getSnapshotTime();
    virtual bool hasRootElement() = 0;
    virtual void clearAllCache(PaintCtx* ctx) = 0;
    virtual void dispatchAccessKeyEvent(KeyboardEvent* event);
    virtual void dispatchKeyboardEvent(Event* event);
    virtual void dispatchPointerEvent(PaintCtx* ctx, MouseEvent* event);
    virtual void dispatchTouchFrameEvent(PaintCtx* ctx, TouchFrameEvent* event);
    virtual void dispatchFocusIn(const ClockValue& time);
    virtual void dispatchFocusOut(const ClockValue& time);
    virtual void dispatchVirtualKeyboardRequest(UIEvent* event);
    virtual SMILTiming* topTimeContainer();
    virtual Element* getRootElement();
    virtual bool startAtRandomTime();
    virtual bool playbackOrderAll();
    virtual std::string getContentScriptType();
    virtual bool switchSVGFocus(Element* element, const ClockValue& time, bool flag);
    // 0 next, 1 previous, 2 to 9 the compass directions.
    virtual bool navigateSVGFocus(int32_t navigation, const ClockValue& time, bool flag);
    void addEventListener(Container* container, JSContext* cx, Event::Type type, ScriptRef* object) override;
    void removeEventListener(JSContext* cx, Event::Type type, ScriptRef* object) override;
    virtual void doRestart(const ClockValue& time);

    // Opening and the per-frame steps the subclasses call.
    bool doOpen(std::shared_ptr<ResAc> resource);
    virtual void afterOpen();
    bool cachedParse(const std::shared_ptr<ResAc>& resource, TopLevel* root);
    // After a parse: the content log names what an author got wrong and nothing would show.
    void nameAuthorMistakes();
    // After a parse: a document that names a medium over HTTP has its factory make the network
    // ready now (ResourceFactory::prepareNetwork), before its clock starts, not in a frame.
    void prepareNetworkForMedia(ResourceFactory* factory);
    void doAnimateAt(const Matrix& frame, const ClockValue& outer);
    void doTimed(const ClockValue& outer, PaintCtx* ctx);
    void doRenderAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                    Container* parent, float audioLevel, SoundAlign align);

    // Time mapping.
    ClockValue timeOuterToInner(const ClockValue& outer) const;
    bool checkNewCurrentTime(const ClockValue& outer);
    // A script moved the current time by `shift` nanoseconds; applied by the next timeline pass.
    void shiftCurrentTime(int64_t shift);

    // Timelines. Scheduling takes ownership; an equal item already there is released.
    void scheduleAtDocumentTime(int64_t due, Timed* item);
    void scheduleAtWallClock(const UTCClockValue& due, Timed* item);
    void scheduleAt(Timed::Timeline& timeline, int64_t due, Timed* item);
    void cancel(Timed::Timeline& timeline, Timed* item);
    void removeAt(int64_t due, Element* element);
    // The script timers of the wall-clock timeline follow the runtime root's wall-clock steps
    // not yet followed: they wait for durations, so a step neither holds them (back) nor makes
    // them due at once (forward). Every other item keeps its time on the wall clock.
    void followWallClockSteps();
    void removeTimeTriggersFor(Element* element);
    bool hasTimed(const ClockValue& time) const;
    bool hasJobsPending() const;
    // Whether the timeline pass has anything to do at `time`: an item of either timeline due by
    // then (a timer, a trigger, a begin), script work to deliver (requests, images, sockets,
    // the audio player's events) or shared-variable updates unread. A document with nothing of
    // that and no running animation may replay its last frame without advancing.
    bool hasWorkDue(const ClockValue& time);
    // Script work still outstanding: the script timeline (timers, queued triggers) holds an
    // item, jobs are pending, or the element timeline holds a non-timing item. While it is
    // true the top time container does not end of itself.
    bool hasScriptsPending() const;
    Timed::Timeline& documentTimeline() { return m_setDocumentTimeline; }
    Timed::Timeline& wallClockTimeline() { return m_setWallClockTimeline; }

    // Script images loading in this document (not owned): every timeline pass advances each
    // once, in address order; true when a handler was called or an event arc fired.
    void addPendingImage(HTMLImageElement* image) { m_setPendingImages.insert(image); }
    void removePendingImage(HTMLImageElement* image) { m_setPendingImages.erase(image); }
    bool hasPendingImage(HTMLImageElement* image) const { return m_setPendingImages.count(image) != 0; }
    bool dispatchImageJobs(const ClockValue& now);

    // The script requests of this document (the script host defines these): URL requests
    // queued for the download pool, resource jobs polled each frame, XMLHttpRequests in flight
    // and the background audio player's remote. Each dispatch delivers finished work on the
    // player thread and is true when a script ran; the deletes give everything up (close and
    // restart); no callback runs then.
    void getURL(JSContext* cx, const URI& uri, const URI& initiator, int32_t line, ScriptRef* callback, int32_t flags);
    void postURL(JSContext* cx, const URI& uri, const URI& initiator, int32_t line, const std::string& body,
                 ScriptRef* callback, const std::string& contentType);
    void propFindURL(JSContext* cx, const URI& uri, const URI& initiator, int32_t line, ScriptRef* callback,
                     int32_t depth);
    DOMAsyncJob* createDOMAsyncJob();
    bool dispatchOperationComplete(const ClockValue& now, DOMAsyncJob* queue);
    bool dispatchResAcJobs(const ClockValue& now);
    bool dispatchXMLHttpJobs(const ClockValue& now);
    bool dispatchAsyncAudioPlayerEvents(const ClockValue& now);
    void deleteDOMAsyncJob();
    void deleteResAcJobs();
    void deleteXMLHttpJobs(JSContext* cx);
    // Detaches the AudioPlayer object (its calls do nothing from now on) and forgets the state.
    void deleteAudioPlayerObject();
    DOMAsyncJob* domAsyncJob() const { return m_pDOMAsyncJob; }
    void addXMLHttpRequest(XMLHttpRequest* request) { m_setXMLHttpRequests.insert(request); }
    bool hasXMLHttpRequest(XMLHttpRequest* request) const { return m_setXMLHttpRequests.count(request) != 0; }
    size_t resAcJobCount() const { return m_vResAcJobs.size(); }
    // The AudioPlayer script object of this document (held, the object not kept) and the player
    // state it saw.
    ScriptRef* audioPlayerObject = nullptr;
    int32_t audioPlayerState = 0;

    // Reports turned into wall-clock triggers.
    void onHID(const UTCClockValue& time, const std::shared_ptr<const HIDReport>& report);
    void onCOM(const UTCClockValue& time, const std::shared_ptr<const COMReport>& report);
    void onStorage(const UTCClockValue& time, const std::shared_ptr<StorageTriggerInfo>& info);
    void postUITrigger(const UTCClockValue& time, const std::shared_ptr<const EventTrigger>& report);

    bool restart(const ClockValue& time, bool reload);
    // The nested document an `animation` or SMIL `ref` element plays, with its inner time.
    Container* subDoc(Element* element, const ClockValue& time, ClockValue& inner);

    // Event dispatch.
    static bool trigAll(EventTarget* source, Event* event);
    bool dispatchEvent(Element* target, Event* event, bool* out = nullptr);
    void dispatchPointerEvent(PaintCtx* ctx, MouseEvent* event, Element* hit);
    bool dispatchMouseOutEvent(PaintCtx* ctx, MouseEvent* event);
    void dispatchTouchFrameEvent(PaintCtx* ctx, TouchFrameEvent* event, Element* hit);
    void dispatchTrigger(const ClockValue& time, PaintCtx* ctx, const EventTrigger* report);
    void dispatchAutoFocus(const ClockValue& time, const std::vector<std::string>& idPath, size_t position);
    void screenToClient(int32_t x, int32_t y, float& cx, float& cy) const;
    std::map<int32_t, std::set<EventArc>>& accessKeys() { return m_mapAccessKeys; }
    // A web view of the document that reads serial data (the HTML engine's bridge).
    void addSerialWebView(WebView* view);
    void removeSerialWebView(WebView* view);

    // Services.
    // The runtime root's script context, making this document's global object on first use
    // (rooted as "SVGGlobal" until close); null without scripts.
    JSContext* getJSContext();
    // Swaps the global object (held; the caller keeps the rooting of both); the old one back.
    ScriptRef* setGlobalObject(ScriptRef* global);
    ScriptRef* globalObject() const { return m_pGlobalObject; }
    // A compiled program from the runtime root's cache (a fresh one with `uncached`); null when
    // it does not compile or there is no script runtime.
    std::shared_ptr<CompiledScript> compile(JSContext* cx, const std::string& source, const std::string& file,
                                            int32_t line, bool uncached);
    // Whether this document's scripts may read the device's own resources: documents from the
    // device's storage, the player's own documents and documents of a trusted origin
    // (TopLevel::setTrustedOrigins); never more than the parent document.
    bool isTrusted() const;
    // The script object of a web-storage area of this document (1 local, any other session),
    // made on first use over the area's store; null without a store or a script host.
    ScriptRef* getWebStorageObject(int32_t area);
    // Forgets the object of an area (its script object was collected).
    void clearWebStorageObject(int32_t area);
    int32_t setTimeout(JSContext* cx, const ClockValue& now, int64_t delay, bool repeat, ScriptRef* callback);
    void clearTimeout(JSContext* cx, int32_t id);
    void startTimer(JSContext* cx, Timer* timer, const ClockValue& now, ScriptRef* object);
    void stopTimer(JSContext* cx, Timer* timer, const ClockValue& now);
    void addBackLink(const std::string& id, BackLink::Type type, Element* element);
    void removeBackLink(const std::string& id, BackLink::Type type, Element* element);
    const std::set<BackLink>* backLinks(const std::string& id) const;
    void requestHyperlinkTo(const std::string& target, int64_t time);
    bool getHyperlinkRequest(std::string& target, int64_t& time);
    void addAuxCommand(const ClockValue& time, const std::string& target, const std::string& command,
                       const std::vector<std::string>& arguments);
    // Sets the dedup-script mark for the dedup helper's text; compiling itself needs the engine.
    void noteCompiledSource(const std::string& source);
    void log(RenderLogEntry::Type type, const ClockValue& time, const std::string& text);
    void jscriptAlert(const std::string& text);
    void jscriptLog(int32_t level, const std::string& text);
    WebStore* getWebStore(int32_t area);
    // The script context of this document: the runtime root's, when the document has a script
    // global object and the runtime is alive; null otherwise (always, until the engine joins).
    JSContext* scriptContextOf() { return scriptContext(this); }
    // Calls a script function with the global object as this, inside this document's call scope.
    void callScriptFunction(JSContext* cx, ScriptRef* function, const ClockValue& time);
    // Bookkeeping of the script timers.
    void forgetTimeout(int32_t id, WindowTimer* timer);
    void registerTimer(Timer* timer) { m_setTimers.insert(timer); }
    void unregisterTimer(Timer* timer) { m_setTimers.erase(timer); }
    // Nanoseconds from `now` to a wall-clock due time, as the timers see it; 0 when `now` is not
    // resolved.
    int64_t remainingUntil(int64_t due, const ClockValue& now) const;
    // Serial bytes to the document's web views; true when a script listens for com events.
    bool deliverSerialData(const COMReport& report);

    // Shared variables: the document's client of the runtime root's service, its script
    // variable objects and the web views that watch variables.
    // The client, made first when missing and the runtime root has a server; null without one.
    SharedVar::Client* getSharedVarClient();
    SharedVar::Client* sharedVarClient() const { return m_pSharedVarClient; }
    // Makes the client when missing and subscribes it to the event channel "%EVENTS%".
    void autoSharedVarClient();
    // Moves every update the client received into the wall-clock timeline; true when it took one.
    bool readSharedVariables();
    // Publishes an input event on the event channel (not back to this document).
    void writeSharedEvent(const EventTrigger& trigger);
    // Detaches the script variable objects (listeners, roots, their container link).
    void cancelSharedVariables(JSContext* cx);
    // Deletes the client and forgets the variable objects and the web watches.
    void deleteSharedVarClient();
    // Whether a variable object of the document has a listener.
    bool hasSharedVariablesCallbacks() const { return m_iSharedVarListened > 0; }
    // The script variable objects, one per variable (each handle held by the table; an object's
    // finaliser takes its entry out), and the count of those with listeners (the script side
    // keeps it).
    std::map<SharedVar::URI, ScriptRef*>& sharedVariableObjects() { return m_mapSharedVariables; }
    void noteSharedVariableListened(int32_t delta) { m_iSharedVarListened += delta; }
    // Web watches (any thread, under the watch lock): `view` watches `uri` under `name`; the
    // client subscribes to the variable.
    void addWebWatch(const SharedVar::URI& uri, WebView* view, const std::string& name);
    // Takes every watch of `view` out (a view being destroyed calls it between the two teardown
    // calls, so that no delivery reaches it meanwhile).
    void removeWebWatches(WebView* view);
    // Takes `view`'s watches of `uri` under `name` out; a variable left without watches is
    // unsubscribed unless the document's own scripts hold it.
    void removeWebWatch(const SharedVar::URI& uri, WebView* view, const std::string& name);
    void beginWebViewTeardown(WebView* view);
    void endWebViewTeardown(WebView* view);
    // The views watching a variable, with the names they watch it under (tests and the trigger).
    std::vector<std::pair<WebView*, std::string>> webWatchesOf(const SharedVar::URI& uri);

    // Script sockets of the document (each owned by its script object, rooted while in the set):
    // the poll pass of a frame (true when a script function ran) and the silent close of all.
    std::set<uSocket*>& sockets() { return m_setSockets; }
    void setSocketSetChanged(bool on) { m_bSocketSetChanged = on; }
    bool socketSetChanged() const { return m_bSocketSetChanged; }
    bool runAllSockets(const ClockValue& time);
    void deleteSockets(JSContext* cx);

    // Accessors.
    Type type() const { return m_eType; }
    int32_t mediaKind() const { return m_iMediaKind; }
    TopLevel* topLevel() const { return m_pTopLevel; }
    Container* parentContainer() const { return m_pParent; }
    Element* owner() const { return m_pOwner; }
    int32_t depth() const { return m_iDepth; }
    const std::shared_ptr<ResAc>& resource() const { return m_pResource; }
    std::string resourceUserString() const override;
    const ClockValue& currentTime() const { return m_oCurrentTime; }
    void setCurrentTime(const ClockValue& time) { m_oCurrentTime = time; }
    const ClockValue& processedTime() const { return m_oProcessedTime; }
    const Matrix& frameMatrix() const { return m_oFrameMatrix; }
    int64_t timeOffset() const { return m_iTimeOffset; }
    bool restartNeeded() const { return m_bRestartNeeded; }
    bool animatedThisFrame() const { return m_bAnimatedThisFrame; }
    uint32_t documentFlags() const { return m_uDocumentFlags; }
    bool touchedByScripts() const { return m_bTouchedByScripts; }
    void setTouchedByScripts() { m_bTouchedByScripts = true; }
    bool frameStep() const { return m_bFrameStep; }
    void setFrameStep() { m_bFrameStep = true; }
    bool registeredTargets() const { return m_bRegisteredTargets; }
    void setRegisteredTargets() { m_bRegisteredTargets = true; }
    void setWallClockWatch(bool on) { m_bWallClockWatch = on; }
    bool wallClockWatch() const { return m_bWallClockWatch; }
    void setReevaluationDeadline(int64_t utc) { m_iReevaluationDeadline = utc; }
    int64_t reevaluationDeadline() const { return m_iReevaluationDeadline; }
    void setTimeZoneName(const std::string& name) { m_strTimeZone = name; }
    const std::string& timeZoneName() const { return m_strTimeZone; }
    Element* focusedElement() const { return m_pFocusedElement; }
    void setFocusedElement(Element* e) { m_pFocusedElement = e; }
    Element* pointerElement() const { return m_pPointerElement; }
    void clearPointerElement() { m_pPointerElement = nullptr; }
    Element* touchTarget() const { return m_pTouchTarget; }
    void setTouchTarget(Element* e) { m_pTouchTarget = e; }
    bool contentPending() const { return m_bContentPending; }

    void setContentPending(bool on) { m_bContentPending = on; }
    bool serialListener();
    // What the timing model learns about the document: its duration (known once the top time
    // container published it), whether the top time container reached its end, whether the
    // document holds timed content and whether events drive it.
    const ClockValue& documentDuration() const { return m_oDocumentDuration; }
    bool documentDurationKnown() const { return m_bDocumentDurationKnown; }
    void setDocumentDuration(const ClockValue& duration)
    {
        m_oDocumentDuration = duration;
        m_bDocumentDurationKnown = true;
    }
    bool topTimeContainerEnded() const { return m_bTopTimeContainerEnded; }
    void setTopTimeContainerEnded(bool on) { m_bTopTimeContainerEnded = on; }
    // UTC nanoseconds at which a document whose root begins at a wall-clock time began; 0 or
    // less when it has none. The renderer joins the document's repetition cycle from it.
    int64_t wallClockOrigin() const { return m_iWallClockOrigin; }
    void setWallClockOrigin(int64_t utc) { m_iWallClockOrigin = utc; }
    bool hasTimedContent() const { return m_bHasTimedContent; }
    void setHasTimedContent(bool on) { m_bHasTimedContent = on; }
    bool eventDriven() const { return m_bEventDriven; }
    void setEventDriven(bool on) { m_bEventDriven = on; }
    // The animations of an SVG document inside their active interval (their timing parts, not
    // owned) and the mark that one began, ended or was removed since the last model step: the
    // document's frame step never freezes while one runs and thaws when the mark is set.
    const std::set<SMILTiming*>& runningAnimations() const { return m_setRunningAnimations; }
    void setAnimationRunning(SMILTiming* timing, bool running)
    {
        if (running)
            m_setRunningAnimations.insert(timing);
        else
            m_setRunningAnimations.erase(timing);
    }
    bool animationsChanged() const { return m_bAnimationsChanged; }
    void setAnimationsChanged(bool on = true) { m_bAnimationsChanged = on; }

    // Walk positions of the rendering-tree entry and the load events; the tree edits adjust them.
    XMLNode* m_pEntryWalkRoot = nullptr;
    XMLNode* m_pEntryWalkCursor = nullptr;
    XMLNode* m_pLoadWalkRoot = nullptr;
    XMLNode* m_pLoadWalkCursor = nullptr;
    bool m_bEntryCursorIsParent = false; // the adjusted entry cursor is the removed node's parent
    bool m_bFocusMoveRequest = false;
    bool m_bFocusableEntered = false;

    // Seams filled by later parts of the engine; null: the behaviour noted.
    // Whether an element still accepts focus (null: it does).
    static bool (*ms_pfnAcceptsFocus)(Element* element, const ClockValue& time);
    // The nested container an embedding element plays and the element's media time (null: none).
    static Container* (*ms_pfnEmbeddedContainer)(Element* element, const ClockValue& time, ClockValue& mediaTime);
    // The timing model's reaction to an event or access key (null: nothing).
    static void (*ms_pfnTimingTrig)(SMILTiming* timing, Container* container, EventTarget* source, Event* event);
    // The top time container learns that the last script work ended (null: nothing).
    static void (*ms_pfnAllScriptsEnded)(SMILTiming* timing, int64_t now, Container* container);
    // A link element follows its target on DOMActivate (null: nothing).
    static void (*ms_pfnActivateLink)(Element* a, Container* container, const ClockValue& time);
    // The script runs of a restart: SVG and SMIL script elements (null: nothing).
    static void (*ms_pfnRunScript)(Element* script, const ClockValue& time, Container* container);
    // Calls a script function (this = `self`, no arguments); null: nothing runs.
    static void (*ms_pfnCallFunction)(JSContext* cx, Container* container, ScriptRef* function, ScriptRef* self,
                                      const ClockValue& time);
    // Calls a script listener (a function, or an object's handleEvent) with the event (null:
    // nothing runs).
    static void (*ms_pfnCallListener)(JSContext* cx, Container* container, ScriptRef* listener, Event* event);
    // Makes the document's script global object (null: none; the document runs no scripts).
    static ScriptRef* (*ms_pfnNewGlobal)(JSContext* cx, Container* container);
    // The paint context of the frame whose timed work starts (scripts of the frame draw into
    // it); null: nobody needs it.
    static void (*ms_pfnFramePaintContext)(PaintCtx* ctx);
    // The document lets its global object go (close): the engine drops what it kept for it.
    static void (*ms_pfnGlobalClosed)(Container* container, ScriptRef* global);
    // An editable text element takes the event as its default action; true when it consumed it
    // (null: no text is editable).
    static bool (*ms_pfnEditableDefault)(Element* text, Event* event, Container* container);
    // Hands an input event to an embedded HTML frame or foreign object (null: nothing).
    static bool (*ms_pfnForwardToFrame)(Element* frame, Event* event, Container* container);
    // The web-storage trigger item of a storage change (null: storage changes are not delivered).
    static Timed* (*ms_pfnMakeStorageTrigger)(Container* container, const std::shared_ptr<StorageTriggerInfo>& info);
    // The script Storage object of an area over its store (null: none); detaching one when its
    // container closes (it then reads as empty). Filled by the script host.
    static ScriptRef* (*ms_pfnNewStorageObject)(Container* container, int32_t area, WebStore* store);
    static void (*ms_pfnNullifyStorage)(ScriptRef* object);
    // Shared variables' script side: a value update reaches the variable object of `uri` and its
    // listeners at `now` (null: no script sees it); the objects let go of their listeners and
    // their container (null: nothing to detach).
    static void (*ms_pfnDeliverSharedVariable)(Container* container, const SharedVar::URI& uri, int64_t timestamp,
                                               const std::string& value, const ClockValue& now);
    static void (*ms_pfnCancelSharedVariables)(Container* container, JSContext* cx);
    // The poll pass over the document's sockets and their silent close (null: no sockets exist).
    static bool (*ms_pfnRunAllSockets)(Container* container, const ClockValue& time);
    static void (*ms_pfnDeleteSockets)(Container* container, JSContext* cx);
    // The script host's requests (URL requests, resource jobs, XMLHttpRequests; the members
    // above): their delivery each frame, whether any is pending, and giving them all up (null
    // until the script host joins; no document has any before).
    struct ScriptRequestHooks {
        bool (*dispatchOperationComplete)(Container* container, const ClockValue& now, DOMAsyncJob* queue);
        bool (*dispatchResAcJobs)(Container* container, const ClockValue& now);
        bool (*dispatchXMLHttpJobs)(Container* container, const ClockValue& now);
        bool (*domAsyncJobPending)(const DOMAsyncJob* queue);
        // DOM queue, resource jobs, XMLHttpRequests, the audio player's object
        void (*deleteAll)(Container* container, JSContext* cx);
        bool (*dispatchAudioPlayerEvents)(Container* container, const ClockValue& now);
    };
    static const ScriptRequestHooks* ms_pScriptRequests;
    // The runtime root's debugger hears of a subscription made or dropped (null: nobody).
    static void (*ms_pfnSharedVarHook)(TopLevel* root, bool subscribed, const std::string& uri);

protected:
    friend class TopLevel;
    friend class SharedVarTrigger;

    // Releases every item of one timeline and empties it.
    void releaseAll(Timed::Timeline& timeline);
    // One trigger of the outside world onto the wall-clock timeline.
    void scheduleReport(int64_t reportTime, Timed* item);
    // Finished asynchronous work delivered on the player thread; true when something ran.
    bool runPendingWork(const ClockValue& time);
    void dispatchMouse(PaintCtx* ctx, const ClockValue& time, int32_t type, int32_t detail, int32_t x, int32_t y,
                       int32_t button, int32_t keyState);
    bool isTopContainer() const;
    // Gives back this nested container's place in its top container's count of open nested ones.
    void releaseNestedCount();
    void scriptListenersDropped(Container* container, bool storage, bool hid, bool com) override;

    Type m_eType;
    int32_t m_iMediaKind;
    std::shared_ptr<ResAc> m_pResource;
    ClockValue m_oProcessedTime{ClockValue::Indefinite, ticks{0}};
    std::map<int32_t, std::set<EventArc>> m_mapAccessKeys;
    bool m_bShiftSettled = true;
    int64_t m_iPendingShift = 0;
    int64_t m_iTimeOffset = 0;
    Matrix m_oFrameMatrix = Matrix::identity;
    bool m_bWallClockWatch = false;
    int64_t m_iReevaluationDeadline = 0;
    uint32_t m_uDocumentFlags = 0;
    bool m_bTouchedByScripts = false;
    bool m_bFrameStep = false;
    Container* m_pParent;
    TopLevel* m_pTopLevel;
    Element* m_pOwner;
    int32_t m_iDepth;
    // Nested containers open below one top container, shared by the top and every nested one;
    // a nested container that holds a place keeps it in m_bCountedNested.
    std::shared_ptr<int32_t> m_pNestedDocuments;
    bool m_bCountedNested = false;
    int64_t m_iLastOuterTime = 0;
    int64_t m_iWallClockSteps = 0; // the runtime root's wall-clock steps the timers have followed (ns)
    bool m_bRestartNeeded = false;
    Element* m_pFocusedElement = nullptr;
    ClockValue m_oCurrentTime{ClockValue::Resolved, ticks{0}};
    bool m_bAnimatedThisFrame = false;
    std::string m_strHyperlinkTarget; // empty: no request pending
    int64_t m_iHyperlinkTime = 0;
    Timed::Timeline m_setWallClockTimeline; // due times in UTC nanoseconds
    Timed::Timeline m_setDocumentTimeline;  // due times in document nanoseconds
    ScriptRef* m_pGlobalObject = nullptr; // held; rooted as "SVGGlobal" while set
    ScriptRef* m_pLocalStorage = nullptr;   // held, not rooted: the area objects while they live
    ScriptRef* m_pSessionStorage = nullptr;
    bool m_bDaylight = false;
    int64_t m_iLastQuarterHour = 0;
    std::string m_strTimeZone;
    bool m_bContentPending = false;
    ClockValue m_oDocumentDuration{ClockValue::Indefinite, ticks{0}};
    bool m_bDocumentDurationKnown = false;
    bool m_bTopTimeContainerEnded = false;
    int64_t m_iWallClockOrigin = 0;
    bool m_bHasTimedContent = false;
    bool m_bEventDriven = false;
    std::set<SMILTiming*> m_setRunningAnimations;
    bool m_bAnimationsChanged = false;

    // Event and input state.
    bool m_bRegisteredTargets = false;
    std::mutex m_oSerialLock;                // guards m_vSerialWebViews and m_bSerialListener
    std::vector<WebView*> m_vSerialWebViews; // not owned
    bool m_bSerialListener = false;
    Element* m_pPointerElement = nullptr;
    Element* m_pTouchTarget = nullptr;
    int32_t m_iPrimaryTouch = -1;
    bool m_bButtonDown = false;
    int32_t m_iPressCount = 0;
    int32_t m_iPressX = 0;
    int32_t m_iPressY = 0;
    int32_t m_iPressButton = 0;
    ClockValue m_oPressTime{ClockValue::Indefinite, ticks{0}};
    // The editable-text decision of the current event time (evaluated once per time).
    ClockValue m_oEditableTime{ClockValue::Indefinite, ticks{0}};

    // Services state.
    std::map<int32_t, WindowTimer*> m_mapTimeoutIds; // not owning: the timeline owns the entries
    std::map<std::string, std::set<BackLink>> m_mapBackLinks;
    std::set<Timer*> m_setTimers; // script Timer objects of the document (owned by their wrappers)
    std::set<HTMLImageElement*> m_setPendingImages; // owned by their script objects
    DOMAsyncJob* m_pDOMAsyncJob = nullptr;          // owned; its worker frees it when given up queued
    std::vector<ResAcJob*> m_vResAcJobs;            // owned, in creation order
    bool m_bResAcJobsFullSaid = false;              // their bound's line is in the log (until under it)
    std::set<XMLHttpRequest*> m_setXMLHttpRequests; // owned by their script objects

    std::set<uSocket*> m_setSockets;
    bool m_bSocketSetChanged = false;

    // Shared variables.
    SharedVar::Client* m_pSharedVarClient = nullptr; // owned
    std::map<SharedVar::URI, ScriptRef*> m_mapSharedVariables;
    int32_t m_iSharedVarListened = 0;
    int64_t m_iSharedReportCount = 0; // sequence numbers of the events received
    struct WebWatch {
        WebView* view;
        std::string name;
    };
    std::mutex m_oWatchLock; // guards the two members below
    std::map<SharedVar::URI, std::vector<WebWatch>> m_mapWebWatches;
    std::set<WebView*> m_setViewsTornDown;
};

// Whether a document's URL-request queue still has work (queued, or results to deliver).
bool domAsyncJobPending(const DOMAsyncJob* queue);

// Media, network and HTML-engine alerts: into the container's render log (types 8, 10, 11) at
// its current time, or without a container as a warning on the component's logger.
void mediaAlert(Container* container, const std::string& text);
// While one lives, this thread's media alerts for its container are kept in it
// instead of logged, so that a medium that does not open gives its reasons to the one line that
// ends its item (svg::MediaPlayer). What is not taken is logged when it goes, as it would have
// been. Nests; one thread; the container outlives it.
class MediaAlertCapture {
public:
    // Alerts kept at most; later ones are logged at once (a source that alerts in a loop).
    static constexpr size_t kMaxKept = 16;
    explicit MediaAlertCapture(Container* container);
    ~MediaAlertCapture();
    MediaAlertCapture(const MediaAlertCapture&) = delete;
    MediaAlertCapture& operator=(const MediaAlertCapture&) = delete;
    // The kept texts joined by "; " (empty: none), no longer kept.
    std::string take();
    // Kept when a capture for the same container lives on this thread and has room.
    static bool keep(Container* container, const std::string& text);

private:
    Container* m_pContainer;
    std::vector<std::string> m_kept;
    MediaAlertCapture* m_pOuter;
};
void networkAlert(Container* container, const std::string& text);
void webkitAlert(Container* container, const std::string& text);

} // namespace svg
