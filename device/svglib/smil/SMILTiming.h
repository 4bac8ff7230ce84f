// svg::SMILTiming: the timing record of one timed element (timing attributes as parsed, their
// effective values; the begin and end conditions, instance times and interval state in a
// run-time record made when the element first starts) with the timing traits; svg::SMILTiming::TimePoint and the begin/end list grammar
// (svg::parseTimePoint, svg::parseTimePointList). Player thread only; the event table is
// built before main and read-only afterwards.
// Repeat and pause rules: the partial last iteration of a fractional repeat count is bounded by
// the interval begin plus repeatDur; an element without `min` is not stretched to its parent's
// pause length; a parent's resume moves its children's static instance times from the pause
// time on by the pause length; a deferred excl child waits for the excl to release it.
#pragma once

#include "device/svglib/dom/LazySet.h"
#include "device/svglib/dom/RareString.h"
#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/StringToChoiceMap.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class JSTracer;

namespace svg {

class CompiledScript;
class Container;
class Element;
class Event;
class EventTarget;
class Timed;
class XMLDocument;

class SMILTiming : public virtual TraitAccess {
public:
    enum TimeContainerSemantics : int32_t { SemanticsNone = 0, SemanticsPar = 1, SemanticsSeq = 2, SemanticsExcl = 3 };

    // Kinds of condition (TimePoint::kind).
    enum TimePointKind : int32_t {
        SyncBegin = 0,
        SyncEnd = 1,
        EventBase = 2,
        RepeatBase = 3,
        WallClock = 4,
        AccessKey = 5,
        Indefinite = 6,
        PreviousEnd = 7,
    };
    // Wall-clock modes (TimePoint::detail of a WallClock point): a date; a local time of day; a
    // time of day at a fixed offset z (seconds, -86340..86340) is z itself; the "X" marker adds
    // kWallClockX to either time-of-day mode.
    static constexpr int32_t kWallClockDate = 200000;
    static constexpr int32_t kWallClockLocal = 86400;
    static constexpr int32_t kWallClockX = 100000;
    static constexpr int32_t kMaxZoneOffset = 86340;

    // The order of instance times: resolved by ticks, then indefinite, then unresolved; media
    // (which the timing model never compares as less than anything) is kept last so that the
    // maps have a strict order.
    struct ClockLess {
        bool operator()(const ClockValue& a, const ClockValue& b) const;
    };

    struct TimePoint;
    struct InstanceTime {
        int32_t origin = 1; // 1 static, 2 from a syncbase or previous seq child, 3 dynamic
        ClockValue baseOffset{ClockValue::Indefinite, ticks(0)};
        SMILTiming* syncbase = nullptr;
        TimePoint* point = nullptr;
    };
    using InstanceMap = std::multimap<ClockValue, InstanceTime, ClockLess>;

    struct TimePoint {
        int32_t kind = SyncBegin;
        ClockValue offset{ticks(0)}; // wall clocks: UTC ns (dates) or ns since midnight (times of day)
        std::string id;              // base element; empty: none or the default events target
        int32_t detail = 0;          // event type, repeat number, key code or wall-clock mode
        void* base = nullptr;        // the syncbase's timing or the event target, once linked
        std::optional<InstanceMap::iterator> instance; // the instance this point made last

        // The condition's text (see the list grammar); wall clocks, "indefinite" and previous-end
        // points have no text of their own beyond the offset.
        std::string unparse() const;
    };
    using TimePointList = std::list<TimePoint>;
    // Timings already reached by one propagation; every outside entry point starts a fresh one,
    // which breaks dependency cycles.
    using Visited = std::set<SMILTiming*>;

    // One child waiting in an excl: paused (was active) or deferred (has not begun).
    struct PauseQueueEntry {
        int32_t queueKind = 0; // 1 paused, 0 deferred
        SMILTiming* timing = nullptr;
        Element* priorityClass = nullptr; // null when the child has none
        int64_t sequence = 0;
        // Entries with a class first, classes in the excl's child order; within one class paused
        // before deferred, then the later queued first.
        bool operator<(const PauseQueueEntry& other) const;
    };

    // The 18 event names of conditions, to svg::Event::Type; hashed at start.
    static const StringToChoiceMap::Entry ms_aAnimationEventToEvent[18];
    static const StringToChoiceMap ms_mapAnimationEventToEvent;
    static const StringToChoiceMap* const ms_parseAnimationEvent;

    SMILTiming(Element* element, TimeContainerSemantics semantics);
    // For clones: the attribute fields, the semantics and `expr`; everything else at its default.
    SMILTiming(Element* element, const SMILTiming& source);
    SMILTiming(const SMILTiming&) = delete;
    SMILTiming& operator=(const SMILTiming&) = delete;
    virtual ~SMILTiming();

    virtual void notifyParentRestart(const ClockValue& time, Container* container);
    // The script engine's part in `expr`: evaluation at a begin (compiling into `script` on
    // first use): 0 when the condition is false, 1 when true, -1 when not evaluated (no script
    // context); rooting when the element enters the rendering tree and tracing. Null: `expr`
    // is never evaluated and the begin goes ahead.
    static int (*ms_pfnEvalExpr)(SMILTiming* timing, Element* element, const std::string& text,
                                 std::shared_ptr<CompiledScript>& script, Container* container, const ClockValue& time);
    static void (*ms_pfnRootExpr)(CompiledScript* script, Container* container);
    static void (*ms_pfnTraceExpr)(CompiledScript* script, JSTracer* tracer);

    virtual void notifyBegin(const ClockValue& time, Container* container, bool alreadyOver);
    virtual void notifyEnd(const ClockValue& time, Container* container);
    virtual void notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited);
    virtual void notifyRepeat(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited);
    virtual Element* getDefaultEventsTarget(Container* container);

    // The timing attributes in the element's own namespace; false for everything else (and for
    // `expr`, which other handlers see too). Values that do not parse fall back to defaults.
    bool parseAttribute(const XMLName& name, const char* value, XMLDocument* document);
    // Effective values from the attributes, on entering the rendering tree.
    void computeEffectiveValues();

    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info);
    // Traits 0 begin ... 8 restart: getters answer dur and restart (9 otherwise); setters are
    // refused with 9 while in the rendering tree, with 15 for a value they do not accept.
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getNumberTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setNumberTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;

    void trace(JSTracer* tracer);
    // Drops the compiled `expr`.
    void clear();

    // Whether the element is in the rendering tree; the timing's owner keeps it current.
    bool inRenderingTree() const;

    // Attribute fields (as parsed) and effective fields; see the record's description.
    RareString m_beginText;
    RareString m_endText;
    ClockValue m_dur{ClockValue::Unresolved, ticks(0)};
    ClockValue m_min{ticks(0)};
    ClockValue m_max{ClockValue::Indefinite, ticks(0)};
    ClockValue m_durAttr{ClockValue::Unresolved, ticks(0)};
    ClockValue m_minAttr{ticks(0)};
    ClockValue m_maxAttr{ClockValue::Indefinite, ticks(0)};
    int32_t m_restart = 0;            // 0 always, 1 whenNotActive, 2 never
    int32_t m_restartAttr = 3;        // 3 default
    int32_t m_restartDefaultAttr = 4; // 4 inherit
    float m_repeatCount = 0;          // 0 none, -1 indefinite
    float m_repeatCountAttr = 0;
    ClockValue m_repeatDur{ClockValue::Unresolved, ticks(0)};
    ClockValue m_repeatDurAttr{ClockValue::Unresolved, ticks(0)};
    int32_t m_fill = 5;            // 0 remove, 1 freeze, 2 hold, 3 transition
    int32_t m_fillAttr = 5;        // 4 auto, 5 default
    int32_t m_fillDefaultAttr = 6; // 6 inherit
    int32_t m_endsync = 1;         // 0 first, 1 last, 2 all, 3 media, 4 by id
    int32_t m_endsyncAttr = 1;
    RareString m_endsyncId;
    RareString m_endsyncIdAttr;
    int32_t m_syncBehavior = 2;            // 1 canSlip, 2 locked, 3 independent
    int32_t m_syncBehaviorAttr = 0;        // 0 default
    int32_t m_syncBehaviorDefaultAttr = 4; // 4 inherit
    ClockValue m_syncToleranceAttr{ClockValue::Indefinite, ticks(0)};        // indefinite: default
    ClockValue m_syncToleranceDefaultAttr{ClockValue::Indefinite, ticks(0)}; // indefinite: inherit
    bool m_syncMaster = false;
    TimeContainerSemantics m_semantics;
    SMILTiming* m_parent = nullptr;
    // Document order of the timed elements (the elements' tree positions; pointer order between
    // elements of different trees, so the order stays strict).
    struct LessByDocOrder {
        bool operator()(const SMILTiming* a, const SMILTiming* b) const;
    };
    LazySet<SMILTiming*, LessByDocOrder> m_children;
    Element* m_element;
    bool m_implicitDurKnown = false;
    RareString m_exprText;

    // The run-time state of the timing graph: conditions, instance times, the interval, the
    // dependents, the excl queue, the schedule links and the compiled `expr`. Made at the first
    // use that changes it (entering the rendering tree, a script's begin), so an element that
    // was parsed or copied and never started carries only the pointer.
    struct RunState {
        TimePointList m_beginList;
        TimePointList m_endList;
        InstanceMap m_beginInstances;
        InstanceMap m_endInstances;
        bool m_endHasEventConditions = false;
        ClockValue m_intervalBegin{ClockValue::Unresolved, ticks(0)};
        ClockValue m_activeEnd{ClockValue::Unresolved, ticks(0)};
        ClockValue m_clippedBegin{ClockValue::Unresolved, ticks(0)};
        ClockValue m_effectBegin{ClockValue::Unresolved, ticks(0)};
        ClockValue m_iterationBegin{ClockValue::Unresolved, ticks(0)};
        ClockValue m_simpleEnd{ClockValue::Unresolved, ticks(0)};
        int32_t m_state = 1;
        bool m_removed = true;
        LazySet<SMILTiming*> m_beginDependents;
        LazySet<SMILTiming*> m_endDependents;
        ClockValue m_implicitDur{ClockValue::Indefinite, ticks(0)};
        ClockValue m_pauseTime{ClockValue::Indefinite, ticks(0)};
        int64_t m_pausedInActive = 0;
        int64_t m_pausedInIteration = 0;
        ClockValue m_simpleDur{ClockValue::Indefinite, ticks(0)};
        ClockValue m_activeDur{ClockValue::Indefinite, ticks(0)};
        int64_t m_frozenSimpleTime = 0;
        int64_t m_frozenActiveTime = 0;
        bool m_deferred = false;
        int64_t m_scheduledAt = INT64_MIN; // none
        int32_t m_pendingEvents = 0;
        bool m_inLifeCycle = false;
        int64_t m_iteration = -1;
        ClockValue m_lastEnd{ClockValue::Indefinite, ticks(0)};
        ClockValue m_lastBegin{ClockValue::Indefinite, ticks(0)};
        ClockValue m_skippedBegin{ClockValue::Indefinite, ticks(0)};
        SMILTiming* m_activeChild = nullptr;
        SMILTiming* m_previousChild = nullptr;
        LazySet<PauseQueueEntry> m_pauseQueue;
        int64_t m_pauseSequence = 0; // running counter of the excl pause queue
        std::shared_ptr<CompiledScript> m_exprScript;
        // The life-cycle entry now scheduled for this element (owned by the container's
        // timeline), and the container holding it.
        Timed* m_pScheduledEntry = nullptr;
        Container* m_pScheduleContainer = nullptr;
        // The pause time of the last resume, for the children that follow it.
        ClockValue m_resumedPauseTime{ClockValue::Indefinite, ticks(0)};
    };
    // The run-time state, made on first call.
    RunState& run()
    {
        if (!m_pRun) [[unlikely]]
            return makeRun();
        return *m_pRun;
    }
    // The run-time state, or the initial one when none was made.
    const RunState& run() const { return runView(); }
    // The same from a caller that may change the timing but only reads here.
    const RunState& runView() const { return m_pRun ? *m_pRun : ms_initialRun.value; }
    bool hasRun() const { return m_pRun != nullptr; }

    // Whether the element carries a `repeatCount` attribute (then `repeat` is ignored).
    bool hasRepeatCountAttribute() const;

    // Clock-value rules of the timing model: media is never less than anything and nothing is
    // less than media; resolved < indefinite < unresolved. A sum with media is indefinite, else
    // with unresolved unresolved, else with indefinite indefinite.
    static bool less(const ClockValue& a, const ClockValue& b);
    static ClockValue sum(const ClockValue& a, const ClockValue& b);

    // Intervals (the interval model of SMIL timing over the instance times).
    // True when the simple duration comes from the implicit (media or content) duration.
    bool simpleDurIsImplicit() const;
    // Stores m_simpleDur and m_activeDur; returns the active duration limited by the end limit L,
    // max and min. `incremental` counts the iterations already run (an active element).
    ClockValue computeActiveDuration(const ClockValue& endLimit, bool incremental);
    void setActiveInterval(const ClockValue& begin, const ClockValue& end, Container* container);
    void changeActiveEnd(const ClockValue& end);
    void resetActiveInterval();
    // Called in state 1: chooses the first interval (state 2) or leaves the element waiting.
    bool getFirstInterval(Container* container);
    // After an interval ended (state 5): the next interval, or the interval reset.
    bool getNextInterval(Container* container);
    // In state 5 without a next interval, once new instance times arrived.
    bool getNewInterval(const ClockValue& time, Container* container);
    // Repeat iterations at `time`: true with the next repeat time when another iteration follows.
    // Each new iteration calls notifyRepeat once and asks the container for a repeatEvent per
    // iteration passed; the first call (iteration -1) catches up silently with the document time.
    bool repeatInterval(const ClockValue& time, Container* container, ClockValue& nextRepeat, bool atImplicitEnd,
                        std::set<SMILTiming*>& visited);
    // The implicit duration ended at `time` (media finished, children done), for an element whose
    // simple duration comes from it: either the active end becomes `time` (or begin + min), or a
    // new iteration starts, the last one partial for a fractional repeat count. True when the
    // active end changed; the caller then tells the end dependents and reschedules the element
    // at `changedEnd` (outside its life cycle).
    bool handleImplicitDurationEnded(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited,
                                     ClockValue& changedEnd);
    // The implicit duration ended at `time` (media finished, children done): the whole reaction,
    // with the end dependents told and the element rescheduled outside its life cycle.
    void handleImplicitDurationEnded(const ClockValue& time, Container* container);
    // Recomputes the interval the element waits for (state 2, or 5 with a resolved begin) after
    // its instance times changed; tells the dependents what changed or that it is gone.
    void updateInterval(const ClockValue& time, Container* container, Visited& visited);
    // The simple duration changed (a medium learned its duration): the waiting interval is
    // recomputed, an active one may end earlier, never later.
    void handleSimpleDurationChanged(const ClockValue& time, Container* container);
    // Active and simple time at `time` (ns), with whether the value is frozen.
    int64_t getActiveTime(const ClockValue& time, bool& frozen) const;
    int64_t getSimpleTime(const ClockValue& time, bool& frozen) const;
    // The frozen active and simple times at the end of the current interval.
    void takeFrozenTimes();

    // --- Dependency arcs and instance times ---
    // Entering the rendering tree: parent time container, condition lists, arcs, first instance
    // times and the first schedule. Leaving: ended early, unscheduled, unlinked, emptied.
    void enterRenderingTree(Container* container, const ClockValue& time);
    void leaveRenderingTree(Container* container, const ClockValue& time);
    // All conditions of both lists, with their back links.
    void xlink(Container* container);
    void xunlink(Container* container);
    // The conditions naming `element`'s id, when it enters or leaves the tree.
    void backlink(Container* container, Element* element);
    void backunlink(Container* container, Element* element);
    // One condition; `element` is its base when known, else it is found by id.
    void addArc(Container* container, TimePoint& point, Element* element);
    void removeArc(Container* container, TimePoint& point, Element* element);
    void initInstanceTimes(const ClockValue& time, Container* container);
    void reinitInstanceTimes(const ClockValue& time, Container* container);
    // The parent (or `resetting`, an ancestor) restarts: instance times re-based or dropped,
    // interval state reset, recursively for the children.
    void resetInstanceTimes(Container* container, SMILTiming* resetting, const ClockValue& time, Visited& visited);
    // A wall-clock condition in document time (see the mode values of TimePoint::detail).
    ClockValue wallClockToDocTime(const ClockValue& offset, int32_t mode, Container* container) const;
    // An event reached the element's arcs through `source`.
    void trig(Container* container, EventTarget* source, Event* event);
    void handleNewBegin(const ClockValue& time, Container* container, const ClockValue& begin);
    void handleNewEnd(const ClockValue& time, Container* container, const ClockValue& end);
    // This timing's interval news, told to its dependents and to the next child in sequence.
    void notifyNewInterval(const ClockValue& time, Container* container, Visited& visited);
    void notifyCurrentIntervalChanged(const ClockValue& time, Container* container, bool beginChanged,
                                      bool endChanged, Visited& visited, bool skipSequence);
    void notifyCurrentIntervalPruned(const ClockValue& time, Container* container, Visited& visited);
    // The receiving side; `syncbase` null is the previous child of a seq.
    void handleNewInterval(const ClockValue& time, Container* container, SMILTiming* syncbase, Visited& visited);
    void handleIntervalChanged(const ClockValue& time, Container* container, SMILTiming* syncbase,
                               bool beginChanged, bool endChanged, Visited& visited);
    void handleIntervalPruned(const ClockValue& time, Container* container, SMILTiming* syncbase, Visited& visited);
    // Whether this timing's begin follows `other`'s (through begin syncbases with offsets).
    bool dependsOn(const SMILTiming* other) const;
    bool dependsOnWithOffset(const SMILTiming* other, const ClockValue& offset, std::set<const SMILTiming*>& visited) const;

    // --- Life cycle and scheduling ---
    // The state machine at `time`; the next due time (ns) or none (INT64_MIN). `due`: called
    // from the element's own schedule entry, so due begins and ends are performed.
    int64_t elementLifeCycle(const ClockValue& time, Container* container, Visited& visited, bool due);
    // Replaces the element's schedule entry by one at `at` (none: no entry).
    void reschedule(Container* container, int64_t at);
    // reschedule with the life cycle's answer at `time`, unless the life cycle is running.
    void rescheduleLifeCycle(Container* container, const ClockValue& time, Visited& visited);
    bool beginInterval(const ClockValue& time, Container* container, Visited& visited);
    bool endInterval(const ClockValue& time, Container* container, Visited& visited);
    void earlyTermination(const ClockValue& time, Container* container, Visited& visited);
    // Every child ended early.
    void endChildrenEarly(const ClockValue& time, Container* container, Visited& visited);
    // A begin, repeat or end event for the element's handlers at a document time.
    void scheduleTimeEvent(Container* container, int32_t type, int32_t detail, int64_t at);
    // Whether the container names this timing as its top time container.
    bool isTopTimeContainer(Container* container) const;
    // True at `time` inside the current interval (clipped begin reached, end not passed).
    bool activeAt(const ClockValue& time) const;
    // Whether the element's implicit duration is 0 from the start (no content of its own to
    // wait for); the kinds that say so, and media objects marked static.
    virtual bool hasZeroImplicitDuration() const;

    // --- Time containers ---
    void beginChild(SMILTiming* child, const ClockValue& time, Container* container, Visited& visited);
    void endChild(SMILTiming* child, const ClockValue& time, Container* container, Visited& visited);
    // A child ended or the container began: ends the implicit duration by endsync.
    void handleChildEnded(const ClockValue& time, Container* container);
    bool timeContainerHasEnded(ClockValue& end) const;
    void handleAllScriptsEnded(const ClockValue& time, Container* container);
    SMILTiming* nextInSequence() const;
    SMILTiming* previousInSequence() const;
    void updateDeferredStartTimes(const ClockValue& start, const ClockValue& time, Container* container,
                                  Visited& visited);
    // The priority class of an excl child, null when it has none.
    Element* getChildClass(const SMILTiming* child) const;
    void pauseElementAt(const ClockValue& time, Container* container);
    void resumeElementAt(const ClockValue& time, Container* container);
    bool isPausedAt(const ClockValue& time) const;
    void handleParentPaused(const ClockValue& time, Container* container);
    void handleParentResumed(const ClockValue& time, Container* container);
    void handlePauseWhileActive(const ClockValue& time, Container* container);
    void handleResumeWhileActive(const ClockValue& time, Container* container);
    // Script and hyperlink entry points: a begin or end `offset` after `now` (resolved only).
    void beginElementAt(const ClockValue& now, const ClockValue& offset, Container* container);
    void endElementAt(const ClockValue& now, const ClockValue& offset, Container* container);

private:
    RunState& makeRun();
    // Never destroyed (an element torn down at exit may still read it), at a fixed address.
    union InitialRun {
        InitialRun() : value() {}
        ~InitialRun() {}
        RunState value;
    };
    static const InitialRun ms_initialRun;
    std::unique_ptr<RunState> m_pRun;

    // Instance maps: inserting remembers the entry in its condition, erasing forgets it.
    InstanceMap::iterator insertInstance(InstanceMap& map, const ClockValue& at, const InstanceTime& instance);
    void eraseInstance(InstanceMap& map, InstanceMap::iterator it);
    void clearInstances();
    // At most kMaxDynamicInstances dynamic entries: the earliest goes first.
    void limitDynamicInstances(InstanceMap& map);
    // At most kMaxSyncbaseInstances entries from syncbases and previous seq children, which pile
    // up with every new interval of the base until the parent resets them: the earliest goes.
    void limitSyncbaseInstances(InstanceMap& map);
    // Publishes the active end as the document's duration (top time container).
    void publishDocumentDuration(Container* container);
    // The part of the state that every (re)initialisation resets.
    void resetIntervalState();
    // Whether `ancestor` is one of this timing's parents (or grand-parents...).
    bool isBelow(const SMILTiming* ancestor) const;
    // The end limit for a candidate begin; `skip` names an end instance key that must be passed
    // over in favour of the next one strictly after it (none: nothing skipped). False when no
    // end can be found. `found` receives the end instance used, or the map's end.
    bool endLimit(const ClockValue& begin, const ClockValue* skip, ClockValue& limit, InstanceMap::iterator& found);
    // With restart always: the first resolved begin instance strictly after `begin` that comes
    // before `end` (or any, for an end that is not resolved) becomes the end.
    ClockValue restartCut(const ClockValue& begin, const ClockValue& end) const;
    // In a SMIL player with a parent: the interval ends after the parent's iteration begin or is
    // the zero-length interval at it.
    bool endsInParent(const ClockValue& begin, const ClockValue& end) const;
    bool beforeParentSimpleEnd(const ClockValue& begin) const;
};

// One condition at `cursor` (no leading white space skipped); the cursor ends after what was
// used, or where the failure was found. `container` supplies the time zone and wall clock of
// wall-clock conditions. Calendar rules: a recurrence `Rn/...` stops after n occurrences (R0 is
// the start alone); day counts use the Gregorian leap-year rule; month periods keep the start's
// day of month, clamped to shorter months; "-wN" is the last weekday N on or before the date;
// points with a fixed zone offset read their dates, weekdays, recurrences and next midnight at
// that offset; a zero period is refused; a fixed-offset time of day with the "X" marker is
// recognised for negative offsets too (any mode above +14 h).
bool parseTimePoint(const char*& cursor, SMILTiming::TimePoint& point, Container* container);
// A whole begin or end list; the list is cleared first, and on failure keeps the points stored
// so far. `hasLocalTimeOfDay`, when given, is set (never cleared) by a stored local time of day.
bool parseTimePointList(const char* text, SMILTiming::TimePointList& list, Container* container,
                        bool* hasLocalTimeOfDay = nullptr);

} // namespace svg
