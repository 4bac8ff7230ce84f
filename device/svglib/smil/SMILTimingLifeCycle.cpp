// svg::SMILTiming life cycle and scheduling: the state machine of one timed element, begins,
// ends and early ends, the scheduler entries svg::TimedSMIL and svg::TimeTrigger, and the
// timing model's answers to the container, the elements and the animation sandwich.
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/smil/AnimateCommon.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/TimedSMIL.h"
#include "device/svglib/smil/internal/SmilLimits.h"

#include <vector>

namespace svg {

namespace {

// Drives a timed element through its states and keeps one scheduler entry for the moment it next
// has to act. TimedSMIL::expire calls elementLifeCycle with due set, which may begin or end
// intervals, and schedules itself again at the returned time. Changes from elsewhere come through
// rescheduleLifeCycle, which only works out the next due time and replaces the entry. State 1
// searches for an interval, 2 waits for it, 3 is active, 4 has just ended, 5 waits afterwards and
// 6 is a discard to be carried out. Begin, repeat and end events travel separately as TimeTrigger
// entries, counted in m_pendingEvents.
const ClockValue kIndefinite{ClockValue::Indefinite, ticks(0)};
const ClockValue kUnresolved{ClockValue::Unresolved, ticks(0)};
// As a due time this means that nothing is to be scheduled.
constexpr int64_t kNone = Timed::NONE;

// A resolved time, kept within the bound on document times.
ClockValue resolved(int64_t ns)
{
    return ClockValue(ticks(smil_limits::clampTime(ns)));
}

bool isResolved(const ClockValue& v)
{
    return v.kind == ClockValue::Resolved;
}

// Document order of two entries' elements: -1, 0 or 1.
int documentOrder(const Element* a, const Element* b)
{
    if (a == b)
        return 0;
    if (a && b && a->document()) {
        const int c = a->document()->compare(a, b);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    // Gives elements that the document cannot order a fixed order anyway, so 0 is left for the
    // same element. std::less is used because a plain comparison of unrelated pointers has no
    // guaranteed result.
    return std::less<const Element*>()(a, b) ? -1 : 1;
}

// Ranks events due at the same time on the same element: begin, then repeat, then the rest.
int eventRank(int32_t type)
{
    return type == Event::BEGIN_EVENT ? 0 : type == Event::REPEAT_EVENT ? 1 : 2;
}

// The timing model's answers, installed once this part of the engine is linked in.
const bool gs_bInstalled = [] {
    // The hooks are set while static objects are initialized; the bool exists only so that this
    // function runs.
    ContainerSeam::ms_pfnIsSMILPlayer = [](Container* c) { return c->type() == Container::TYPE_SMIL; };
    ContainerSeam::ms_pfnCurrentTime = [](Container* c) { return c->currentTime(); };
    ContainerSeam::ms_pfnScheduleTimeEvent = [](Container* c, Element* e, int32_t type, int32_t detail, int64_t at) {
        // False tells the caller that no trigger was made. Callers raise m_pendingEvents only on
        // true, which keeps the count matched with the triggers that lower it.
        if (!e || !e->hasHandlerFor(static_cast<Event::Type>(type)))
            return false;
        c->scheduleAtDocumentTime(at, new TimeTrigger(e, type, detail));
        return true;
    };
    Container::ms_pfnTimingTrig = [](SMILTiming* timing, Container* c, EventTarget* source, Event* event) {
        timing->trig(c, source, event);
    };
    Container::ms_pfnAllScriptsEnded = [](SMILTiming* timing, int64_t now, Container* c) {
        timing->handleAllScriptsEnded(resolved(now), c);
    };
    Element::ms_pfnTimingBacklink = [](SMILTiming* timing, Container* c, Element* element) {
        timing->backlink(c, element);
    };
    Element::ms_pfnTimingBackunlink = [](SMILTiming* timing, Container* c, Element* element) {
        timing->backunlink(c, element);
    };
    // An element leaving the tree tells each timing model waiting on it to let go (only element
    // targets leave the tree).
    EventTarget::ms_pfnBackunlink = [](void* timing, Container* c, EventTarget* target) {
        // The kind has to be tested before the cast, since a target of another kind is not an
        // Element.
        if (timing && target && target->targetKind() == EventTarget::TARGET_ELEMENT)
            static_cast<SMILTiming*>(timing)->backunlink(c, static_cast<Element*>(target));
    };
    AnimateCommon::ms_pfnDependsOn = [](const SMILTiming* b, const SMILTiming* a) { return b && a && b->dependsOn(a); };
    return true;
}();

} // namespace

// --- scheduler entries -----------------------------------------------------------------

void (*TimedSMIL::ms_pfnApplyDiscard)(Container*, Element*, const ClockValue&) = nullptr;

TimedSMIL::TimedSMIL(Element* element, SMILTiming* timing)
    : Timed(PRIORITY_TIMED_ELEMENT, element), m_pTiming(timing)
{
}

// Returns the time at which this entry is due again, or kNone when it is finished. A null
// m_pTiming marks an entry that no longer acts for its element.
int64_t TimedSMIL::expire(const ClockValue& time, Container* container, PaintCtx*)
{
    SMILTiming* timing = m_pTiming;
    if (!timing)
        return kNone;
    // The links between entry and element are cleared before the discard is applied, and timing is
    // not used after it, since the discard may take the element away.
    if (timing->run().m_state == 6) {
        timing->run().m_scheduledAt = kNone;
        timing->run().m_pScheduledEntry = nullptr;
        m_pTiming = nullptr;
        if (ms_pfnApplyDiscard)
            ms_pfnApplyDiscard(container, timedElement(), time);
        return kNone;
    }
    SMILTiming::Visited visited;
    const int64_t next = timing->elementLifeCycle(time, container, visited, true);
    // The life cycle may have rescheduled through a dependent; this entry stays the element's.
    if (timing->run().m_pScheduledEntry && timing->run().m_pScheduledEntry != this) {
        m_pTiming = nullptr;
        return kNone;
    }
    // The run state has to match the returned time, because reschedule() cancels whatever entry is
    // recorded there. On kNone the record is emptied so that a finished entry is not cancelled
    // later.
    timing->run().m_scheduledAt = next;
    timing->run().m_pScheduledEntry = next == kNone ? nullptr : this;
    timing->run().m_pScheduleContainer = next == kNone ? nullptr : container;
    if (next == kNone)
        m_pTiming = nullptr;
    return next;
}

// Clears the element's record only if it still names this entry, so releasing an old entry does
// not disturb its replacement. The entry deletes itself, so it must come from new and must not be
// used afterwards.
void TimedSMIL::release(Container*)
{
    if (m_pTiming && m_pTiming->run().m_pScheduledEntry == this) {
        m_pTiming->run().m_pScheduledEntry = nullptr;
        m_pTiming->run().m_pScheduleContainer = nullptr;
        m_pTiming->run().m_scheduledAt = kNone;
    }
    delete this;
}

bool TimedSMIL::isBefore(const Timed& other) const
{
    if (const int c = compareDue(*this, other); c != 0)
        return c < 0;
    return documentOrder(timedElement(), other.timedElement()) < 0;
}

TimeTrigger::TimeTrigger(Element* element, int32_t type, int32_t detail)
    : Timed(PRIORITY_TIMING_EVENT, element), m_iType(type), m_iDetail(detail)
{
}

// A handler may remove the element during dispatch. gone reports that, and only if it stayed false
// is the element touched again to lower its count.
int64_t TimeTrigger::expire(const ClockValue& time, Container* container, PaintCtx*)
{
    Element* element = timedElement();
    if (!element || !container)
        return kNone;
    TimeEvent event(static_cast<Event::Type>(m_iType), time, static_cast<EventTarget*>(element), m_iDetail);
    bool gone = false;
    container->dispatchEvent(element, &event, &gone);
    if (!gone)
        if (SMILTiming* timing = element->timing(); timing && timing->run().m_pendingEvents > 0)
            --timing->run().m_pendingEvents;
    return kNone;
}

// Orders by due time, document order, kind of event and detail, so repeats 1, 2 and 3 scheduled
// for the same moment are delivered in that sequence. The cast needs compareDue to have told
// entries of other types apart.
bool TimeTrigger::isBefore(const Timed& other) const
{
    if (const int c = compareDue(*this, other); c != 0)
        return c < 0;
    if (const int d = documentOrder(timedElement(), other.timedElement()); d != 0)
        return d < 0;
    const auto& o = static_cast<const TimeTrigger&>(other);
    if (eventRank(m_iType) != eventRank(o.m_iType))
        return eventRank(m_iType) < eventRank(o.m_iType);
    return m_iDetail < o.m_iDetail;
}

// --- scheduling ------------------------------------------------------------------------

void SMILTiming::reschedule(Container* container, int64_t at)
{
    auto& rs = run();
    // At most one entry is recorded per element, so the old one is cancelled first, in the
    // container that holds it. The fields are emptied before the cancel so that release() does not
    // find the entry still recorded. Passing kNone as the time only cancels.
    if (rs.m_pScheduledEntry && rs.m_pScheduleContainer) {
        Timed* entry = rs.m_pScheduledEntry;
        Container* holder = rs.m_pScheduleContainer;
        rs.m_pScheduledEntry = nullptr;
        rs.m_pScheduleContainer = nullptr;
        holder->cancel(holder->documentTimeline(), entry);
    }
    rs.m_scheduledAt = kNone;
    if (at == kNone || !container || !m_element)
        return;
    auto* entry = new TimedSMIL(m_element, this);
    container->scheduleAtDocumentTime(at, entry);
    rs.m_pScheduledEntry = entry;
    rs.m_pScheduleContainer = container;
    rs.m_scheduledAt = at;
}

// Works out the next due time without due set, so an interval that is ready to begin or end waits
// for the scheduler. Inside a running life cycle it does nothing, because that call will return
// the due time.
void SMILTiming::rescheduleLifeCycle(Container* container, const ClockValue& time, Visited& visited)
{
    if (run().m_inLifeCycle || !container)
        return;
    reschedule(container, elementLifeCycle(time, container, visited, false));
}

void SMILTiming::scheduleTimeEvent(Container* container, int32_t type, int32_t detail, int64_t at)
{
    if (container && ContainerSeam::scheduleTimeEvent(container, m_element, type, detail, at))
        ++run().m_pendingEvents;
}

// --- the life cycle --------------------------------------------------------------------

int64_t SMILTiming::elementLifeCycle(const ClockValue& t, Container* container, Visited& visited, bool due)
{
    auto& rs = run();
    const bool wasInLifeCycle = rs.m_inLifeCycle;
    // Restores the flag on every return path. A nested call puts back true, so the outer call
    // stays protected from being rescheduled.
    struct Guard {
        bool& flag;
        bool previous;
        ~Guard() { flag = previous; }
    } guard{rs.m_inLifeCycle, wasInLifeCycle};
    rs.m_inLifeCycle = true;

    // A child has no times of its own until the parent has an interval.
    if (m_parent && !isResolved(m_parent->run().m_intervalBegin))
        return kNone;
    if (!isResolved(t))
        return kNone;
    // The active end comes before the clipped begin when the interval is over before the parent
    // lets it show. With a begin at 2 s, an end at 4 s and a clipped begin of 6 s, the element is
    // due at 4 s.
    auto nextDue = [&rs]() -> int64_t {
        if (!isResolved(rs.m_clippedBegin))
            return kNone;
        if (isResolved(rs.m_activeEnd) && rs.m_activeEnd.ticks < rs.m_clippedBegin.ticks)
            return rs.m_activeEnd.ticks.count();
        return rs.m_clippedBegin.ticks.count();
    };
    auto reached = [&]() {
        if (!isResolved(rs.m_clippedBegin) && !isResolved(rs.m_activeEnd))
            return false;
        const int64_t at = nextDue() == kNone ? rs.m_activeEnd.ticks.count() : nextDue();
        return !(t.ticks.count() < at);
    };
    // A due begin from state 2 or 5: false when the refused begin of a discard ends the call.
    auto begin = [&]() {
        // An interval that has wholly passed at t goes to state 3 without beginInterval, and so
        // without an expression test or a begin event. For an interval from 2 s to 5 s seen at 7
        // s, the next round of the loop finds the end reached and ends it.
        const bool over = isResolved(rs.m_activeEnd) && !(t.ticks < rs.m_activeEnd.ticks);
        if (over) {
            rs.m_state = 3;
            notifyBegin(t, container, true);
            if (m_fill == 1)
                rs.m_removed = false;
            return true;
        }
        // State 6 together with t as the returned due time brings the scheduler back at the same
        // time, and expire() then carries out the discard.
        if (!beginInterval(t, container, visited)) {
            rs.m_state = 6;
            return false;
        }
        return true;
    };

    for (int step = 0; step < smil_limits::kMaxLifeCycleSteps; ++step) {
        switch (rs.m_state) {
        case 1:
            if (!getFirstInterval(container))
                return kNone;
            // Telling the dependents can change this element's state as well, so the state is read
            // again before its begin is returned.
            notifyNewInterval(t, container, visited);
            if (rs.m_state != 2)
                continue;
            return nextDue();
        case 2:
            // A deferred child of an excl waits until the excl lets it go (which reschedules it),
            // whichever of the two comes first in document order.
            if (rs.m_deferred)
                return kNone;
            // Only a call from the scheduler may begin the interval; other callers just learn when
            // it is due.
            if (due && reached()) {
                if (!begin())
                    return t.ticks.count();
                continue;
            }
            return nextDue();
        case 3: {
            const bool endReached = rs.m_activeEnd.kind == ClockValue::Media ||
                                    (isResolved(rs.m_activeEnd) && !(t.ticks < rs.m_activeEnd.ticks));
            if (!endReached) {
                // A paused element does not iterate; only its end (if any) is due.
                if (isResolved(rs.m_pauseTime))
                    return isResolved(rs.m_activeEnd) ? rs.m_activeEnd.ticks.count() : kNone;
                ClockValue next;
                // A repeat that falls on the active end is not scheduled. With iterations of 3 s
                // from 0 and an end at 6 s, the repeat at 3 s is returned, and after it the end at
                // 6 s.
                if (repeatInterval(t, container, next, false, visited) && less(next, rs.m_activeEnd))
                    return next.ticks.count();
                return isResolved(rs.m_activeEnd) ? rs.m_activeEnd.ticks.count() : kNone;
            }
            if (!due)
                return isResolved(rs.m_activeEnd) ? rs.m_activeEnd.ticks.count() : kNone;
            if (!endInterval(t, container, visited))
                return kNone;
            continue;
        }
        case 4: {
            // The frozen times have to be taken first, since getNextInterval overwrites the
            // interval they are computed from.
            takeFrozenTimes();
            const bool next = getNextInterval(container);
            if (next)
                notifyNewInterval(t, container, visited);
            if (m_parent) {
                m_parent->handleChildEnded(t, container);
                // The parent restarted its children (a new iteration) while this life cycle
                // ran, so nobody could reschedule this one: it looks for its interval again.
                if (rs.m_state == 1)
                    continue;
            }
            if (next && rs.m_state == 5)
                return nextDue();
            continue;
        }
        case 5:
            // No interval is waiting, so only a begin instance added since the last end can start
            // the element again. Otherwise it sleeps until something reschedules it.
            if (!isResolved(rs.m_intervalBegin)) {
                if (!getNewInterval(t, container))
                    return kNone;
                notifyNewInterval(t, container, visited);
                return nextDue();
            }
            if (rs.m_deferred)
                return kNone;
            if (due && reached()) {
                if (!begin())
                    return t.ticks.count();
                continue;
            }
            return nextDue();
        case 6:
            return rs.m_scheduledAt;
        default:
            return kNone;
        }
    }
    // Too many state changes at one time: come back a moment later instead of holding the frame.
    return t.ticks.count() + 1;
}

// False only for a discard that has to be carried out. A begin refused by its expression or held
// back by the parent also returns true, and the loop goes on from the state it finds.
bool SMILTiming::beginInterval(const ClockValue& t, Container* container, Visited& visited)
{
    auto& rs = run();
    // A false `expr` skips the interval; without a script engine the begin goes ahead.
    if (!m_exprText.empty() && ms_pfnEvalExpr &&
        ms_pfnEvalExpr(this, m_element, m_exprText, rs.m_exprScript, container, t) == 0) {
        if (rs.m_state == 2)
            rs.m_state = 1;
        // Remembering the time makes the searches pass over this begin; without it they would
        // offer it again at once.
        rs.m_skippedBegin = t;
        resetActiveInterval();
        notifyCurrentIntervalPruned(t, container, visited);
        if (m_parent)
            m_parent->handleChildEnded(t, container);
        return true;
    }
    const bool fromAfter = rs.m_state == 5;
    if (m_parent) {
        // The parent decides whether the child may begin. If it did not put the child into state
        // 3, the child is held back and nothing below may run.
        m_parent->beginChild(this, t, container, visited);
        if (rs.m_state != 3)
            return true;
    } else {
        rs.m_state = 3;
    }
    if (m_element && m_element->kind() == SVG_DISCARD && container && container->type() == Container::TYPE_DOCUMENT)
        return false;
    if (SMILTiming* prev = previousInSequence(); prev && prev->m_fill == 1 && !prev->run().m_removed) {
        prev->run().m_removed = true;
        prev->notifyRemove(t, container, visited);
    }
    // What remained frozen from the element's own previous interval is removed before the new
    // begin is announced.
    if (fromAfter && !rs.m_removed) {
        rs.m_removed = true;
        notifyRemove(t, container, visited);
    }
    rs.m_removed = false;
    // -1 tells repeatInterval that no iteration has been set up yet; its first call places the
    // iteration begin and makes this 0 or more.
    rs.m_iteration = -1;
    rs.m_effectBegin = rs.m_clippedBegin;
    notifyBegin(t, container, false);
    if (isResolved(rs.m_clippedBegin))
        scheduleTimeEvent(container, Event::BEGIN_EVENT, 0, rs.m_clippedBegin.ticks.count());
    // A container makes this call on itself as it begins, since one without children would get no
    // report from a child. The top container holds it back while scripts are pending.
    if (m_semantics != SemanticsNone && (!isTopTimeContainer(container) || !container->hasScriptsPending()))
        handleChildEnded(t, container);
    return true;
}

// False only for the top time container, whose life cycle then stops.
bool SMILTiming::endInterval(const ClockValue& t, Container* container, Visited& visited)
{
    auto& rs = run();
    if (!m_parent && isTopTimeContainer(container)) {
        // The end is handed to the container before it is opened again. Left resolved, it would be
        // found reached on each later pass.
        container->setDocumentDuration(rs.m_activeEnd);
        container->setTopTimeContainerEnded(true);
        rs.m_simpleEnd = rs.m_activeEnd = kIndefinite;
        return false;
    }
    // A child of a sequence that ends has hidden the frozen child before it. One whose interval
    // has no length (a medium missing or that does not open) ends without the begin that does
    // it, and the child before would show again in the first later slot that draws nothing.
    if (SMILTiming* prev = previousInSequence(); prev && prev->m_fill == 1 && !prev->run().m_removed) {
        prev->run().m_removed = true;
        prev->notifyRemove(t, container, visited);
    }
    rs.m_state = 4;
    // Kept for getNewInterval, which compares later begins with them after the interval fields
    // have been reset.
    rs.m_lastBegin = rs.m_intervalBegin;
    rs.m_lastEnd = rs.m_activeEnd;
    // The interval was over before it could show, so there is no end notice, removal or event, but
    // the state still moves on to 4.
    if (isResolved(rs.m_clippedBegin) && t.ticks < rs.m_clippedBegin.ticks)
        return true;
    notifyEnd(t, container);
    if (m_fill == 0 || m_fill == 3) {
        rs.m_removed = true;
        notifyRemove(t, container, visited);
    }
    if (m_parent)
        m_parent->endChild(this, t, container, visited);
    // The event carries the planned end rather than t, which may be later when the evaluation came
    // late.
    if (isResolved(rs.m_activeEnd))
        scheduleTimeEvent(container, Event::END_EVENT, 0, rs.m_activeEnd.ticks.count());
    return true;
}

void SMILTiming::endChildrenEarly(const ClockValue& t, Container* container, Visited& visited)
{
    // Works on a copy because ending a child can change m_children. The parent is compared again
    // to leave out a child that has moved elsewhere in the meantime.
    const std::vector<SMILTiming*> children(m_children.begin(), m_children.end());
    for (SMILTiming* c : children)
        if (c->m_parent == this)
            c->earlyTermination(t, container, visited);
}

// Stops the element and its children at t and returns it to state 1 as if it had never run. An
// active element is removed whatever its fill, since nothing of it may stay frozen.
void SMILTiming::earlyTermination(const ClockValue& t, Container* container, Visited& visited)
{
    auto& rs = run();
    if (rs.m_state == 3) {
        notifyEnd(t, container);
        rs.m_removed = true;
        notifyRemove(t, container, visited);
        if (isResolved(t))
            scheduleTimeEvent(container, Event::END_EVENT, 0, t.ticks.count());
        endChildrenEarly(t, container, visited);
    } else if (rs.m_state == 5 && !rs.m_removed) {
        rs.m_removed = true;
        notifyRemove(t, container, visited);
    }
    const bool waiting = rs.m_state == 2 || rs.m_state == 5;
    // Read before the reset below clears the begin. An interval that would have begun at t or
    // later may already have been given to dependents, so they must be told that it is gone.
    const bool withdrawn = waiting && isResolved(rs.m_intervalBegin) && !less(rs.m_intervalBegin, t);
    if (waiting && isResolved(rs.m_clippedBegin) && !less(rs.m_clippedBegin, t))
        endChildrenEarly(t, container, visited);
    rs.m_state = 1;
    resetActiveInterval();
    rs.m_lastBegin = rs.m_lastEnd = kUnresolved;
    rs.m_deferred = false;
    // Inside its own life cycle the element keeps its entry, because the running loop sees state 1
    // and searches again.
    if (!rs.m_inLifeCycle) {
        if (withdrawn)
            notifyCurrentIntervalPruned(t, container, visited);
        reschedule(container, kNone);
    }
}

} // namespace svg
