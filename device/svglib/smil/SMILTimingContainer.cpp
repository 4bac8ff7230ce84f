// svg::SMILTiming as a time container: children beginning and ending under par, seq and excl
// (priority classes, the pause queue, deferred starts), endsync, pausing and resuming a subtree.
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/PriorityClass.h"
#include "device/svglib/smil/internal/SmilLimits.h"

#include <algorithm>
#include <vector>

namespace svg {

namespace {

// Only the kind of these two counts. Their ticks are zero fillers that same() ignores, since it
// compares ticks for Resolved values alone.
const ClockValue kIndefinite{ClockValue::Indefinite, ticks(0)};
const ClockValue kUnresolved{ClockValue::Unresolved, ticks(0)};

// A resolved time, kept within the bound on document times.
ClockValue resolved(int64_t ns)
{
    return ClockValue(ticks(smil_limits::clampTime(ns)));
}

bool isResolved(const ClockValue& v)
{
    return v.kind == ClockValue::Resolved;
}

// Two indefinite or two unresolved values count as equal whatever their ticks. Callers use this to
// notify dependents only when a begin or end has really moved.
bool same(const ClockValue& a, const ClockValue& b)
{
    return a.kind == b.kind && (a.kind != ClockValue::Resolved || a.ticks == b.ticks);
}

// The cast is guarded by kind(), so null or an element of another kind gives null and callers can
// test the result.
const PriorityClass* asClass(const Element* e)
{
    return e && e->kind() == SMIL_PRIORITY_CLASS ? static_cast<const PriorityClass*>(e) : nullptr;
}

// Position of a priority class among the excl's element children (both children of one excl).
bool classBefore(const Element* a, const Element* b)
{
    // An ordering must be irreflexive, so equal pointers, and a missing class on either side, give
    // false.
    if (a == b || !a || !b)
        return false;
    if (a->document()) {
        const int c = a->document()->compare(a, b);
        if (c != 0)
            return c < 0;
    }
    // Without a document, or when compare() finds no order, the pointers decide. Two different
    // classes must never look equivalent, or the pause queue would order their entries
    // inconsistently.
    return std::less<const Element*>()(a, b);
}

} // namespace

// Decides who plays next, as endChild() takes the first entry of the queue. The sequence number is
// raised for each insertion, so entries stay distinct and the newest of equal rank wins: of two
// paused peers with numbers 1 and 2, number 2 resumes first.
bool SMILTiming::PauseQueueEntry::operator<(const PauseQueueEntry& o) const
{
    if ((priorityClass != nullptr) != (o.priorityClass != nullptr))
        return priorityClass != nullptr;
    if (priorityClass != o.priorityClass)
        return classBefore(priorityClass, o.priorityClass);
    if (queueKind != o.queueKind)
        return queueKind > o.queueKind; // paused (1) before deferred (0)
    if (sequence != o.sequence)
        return sequence > o.sequence; // last in, first out
    return std::less<SMILTiming*>()(timing, o.timing);
}

// --- sequence neighbours ---------------------------------------------------------------

SMILTiming* SMILTiming::nextInSequence() const
{
    if (!m_parent || m_parent->m_semantics != SemanticsSeq)
        return nullptr;
    auto it = m_parent->m_children.find(const_cast<SMILTiming*>(this));
    if (it == m_parent->m_children.end())
        return nullptr;
    // A child whose begin was skipped and that holds no current interval is passed over, since it
    // will not play in this position. A skipped child that has since gained a new interval counts
    // again.
    for (++it; it != m_parent->m_children.end(); ++it)
        if (!isResolved((*it)->run().m_skippedBegin) || isResolved((*it)->run().m_intervalBegin))
            return *it;
    return nullptr;
}

SMILTiming* SMILTiming::previousInSequence() const
{
    if (!m_parent || m_parent->m_semantics != SemanticsSeq)
        return nullptr;
    auto it = m_parent->m_children.find(const_cast<SMILTiming*>(this));
    if (it == m_parent->m_children.end())
        return nullptr;
    // The iterator steps back before it is read, so the first child is still examined and begin()
    // is never decremented.
    while (it != m_parent->m_children.begin()) {
        --it;
        if (!isResolved((*it)->run().m_skippedBegin) || isResolved((*it)->run().m_intervalBegin))
            return *it;
    }
    return nullptr;
}

Element* SMILTiming::getChildClass(const SMILTiming* child) const
{
    if (!child || !child->m_element || !m_element)
        return nullptr;
    // The climb goes from the child's element up to this container. A priority class counts only
    // if it is a direct child of this container, so one belonging to a nested excl is ignored.
    for (XMLElement* e = child->m_element->parent(); e && e != m_element; e = e->parent())
        if (e->kind() == SMIL_PRIORITY_CLASS && e->parent() == m_element)
            return static_cast<Element*>(e);
    return nullptr;
}

// --- children beginning and ending -----------------------------------------------------

void SMILTiming::beginChild(SMILTiming* C, const ClockValue& t, Container* container, Visited& visited)
{
    auto& rs = run();
    SMILTiming* A = rs.m_activeChild;
    // C is already the active child when endChild() has just taken it from the pause queue, so
    // nothing competes with it and only its state changes.
    if (C == A) {
        C->run().m_state = 3;
        return;
    }
    if (m_semantics != SemanticsSeq && m_semantics != SemanticsExcl) {
        C->run().m_state = 3;
        rs.m_activeChild = C;
        return;
    }
    if (m_semantics == SemanticsSeq) {
        C->run().m_state = 3;
        // With A ending at 5s, a C beginning at 5s follows without a cut, while a C beginning at
        // 3s goes on to cut A at 3s.
        if (!A || !less(C->run().m_clippedBegin, A->run().m_activeEnd)) {
            rs.m_activeChild = C;
            return;
        }
        // C begins while A still plays: A is cut at C's begin.
        A->changeActiveEnd(C->run().m_clippedBegin);
        A->notifyCurrentIntervalChanged(t, container, false, true, visited, true);
        if (SMILTiming* next = A->nextInSequence()) {
            next->handleIntervalPruned(t, container, nullptr, visited);
            // C may be that next child, inside its own life cycle: its end was cut at A's old
            // end, an instance that is gone now, so the end is taken again.
            if (next == C) {
                ClockValue L;
                InstanceMap::iterator found;
                if (C->endLimit(C->run().m_intervalBegin, nullptr, L, found)) {
                    // The end is worked out afresh in three steps: the end limit for C's begin,
                    // the active duration under that limit, then the cut a restart may impose.
                    const ClockValue end = C->restartCut(
                        C->run().m_intervalBegin, sum(C->run().m_intervalBegin, C->computeActiveDuration(L, false)));
                    if (!same(end, C->run().m_activeEnd)) {
                        C->changeActiveEnd(end);
                        C->notifyCurrentIntervalChanged(t, container, false, true, visited, false);
                    }
                }
            }
        }
        A->rescheduleLifeCycle(container, t, visited);
        // Set only after A's life cycle has run: endChild() clears m_activeChild while it still
        // names the ending child, and C must be the one left in place.
        rs.m_activeChild = C;
        return;
    }

    // excl
    if (!A) {
        // With nobody playing, the child that ended last may still be held with m_fill 1. It gives
        // way now that C begins, and m_removed is set first so that the removal is announced once.
        if (rs.m_previousChild && rs.m_previousChild->m_fill == 1 && !rs.m_previousChild->run().m_removed) {
            rs.m_previousChild->run().m_removed = true;
            rs.m_previousChild->notifyRemove(t, container, visited);
        }
        rs.m_previousChild = nullptr;
        C->run().m_state = 3;
        rs.m_activeChild = C;
        return;
    }
    Element* cc = getChildClass(C);
    Element* ac = getChildClass(A);
    // Stop remains the rule when neither child has a class.
    int32_t rule = PriorityClass::Stop;
    // Except between peers, the class of the playing child decides. With classes P1 then P2 in the
    // document, C from P1 over A from P2 asks P2's higher(), while C from P2, or without a class,
    // over A from P1 asks P1's lower().
    if (cc && cc == ac)
        rule = asClass(cc)->peers();
    else if (cc && ac && classBefore(cc, ac))
        rule = asClass(ac)->higher();
    else if (ac && (!cc || classBefore(ac, cc)))
        rule = asClass(ac)->lower();
    // A classed child beginning over an unclassed one: the two count as peers without a class.
    switch (rule) {
    case PriorityClass::Stop:
        C->run().m_state = 3;
        // A ends exactly where C begins, so the two intervals neither overlap nor leave a gap.
        A->changeActiveEnd(C->run().m_clippedBegin);
        A->notifyCurrentIntervalChanged(t, container, false, true, visited, false);
        break;
    case PriorityClass::Pause:
        C->run().m_state = 3;
        A->pauseElementAt(t, container);
        // A joins the queue before the estimates are made, so its own end is among those
        // recalculated from C's end.
        rs.m_pauseQueue.insert(PauseQueueEntry{1, A, ac, ++rs.m_pauseSequence});
        updateDeferredStartTimes(C->run().m_activeEnd, t, container, visited);
        break;
    case PriorityClass::Defer:
        // Older entries for C go first. A new entry carries a new sequence number, so the set
        // would not recognise it as a duplicate and C could be started twice.
        for (auto it = rs.m_pauseQueue.begin(); it != rs.m_pauseQueue.end();)
            it = it->timing == C ? rs.m_pauseQueue.erase(it) : std::next(it);
        C->run().m_deferred = true;
        rs.m_pauseQueue.insert(PauseQueueEntry{0, C, cc, ++rs.m_pauseSequence});
        // A keeps playing, so the waiting children are lined up from A's end rather than from C's.
        updateDeferredStartTimes(A->run().m_activeEnd, t, container, visited);
        break;
    default: // never
        if (C->run().m_state == 2)
            C->run().m_state = 1;
        // The skipped begin is what nextInSequence() and timeContainerHasEnded() read later to
        // treat C as dealt with, although it never played.
        C->run().m_skippedBegin = t;
        C->resetActiveInterval();
        C->notifyCurrentIntervalPruned(t, container, visited);
        // A skipped child can satisfy endsync just as an ended one can, so the container checks
        // whether it may end now.
        handleChildEnded(t, container);
        break;
    }
    A->rescheduleLifeCycle(container, t, visited);
    // Defer and never do not set state 3, so after them A stays the active child.
    if (C->run().m_state == 3)
        rs.m_activeChild = C;
}

// Under excl the end of the active child hands over to the first entry of the pause queue. Other
// containers only forget the active child.
void SMILTiming::endChild(SMILTiming* C, const ClockValue& t, Container* container, Visited& visited)
{
    auto& rs = run();
    if (m_semantics != SemanticsExcl) {
        if (C == rs.m_activeChild)
            rs.m_activeChild = nullptr;
        return;
    }
    // A child that is not playing may still be waiting as paused or deferred. It leaves the queue
    // so that it is not brought back after its end, and the active child is untouched.
    if (C != rs.m_activeChild) {
        for (auto it = rs.m_pauseQueue.begin(); it != rs.m_pauseQueue.end();)
            it = it->timing == C ? rs.m_pauseQueue.erase(it) : std::next(it);
        return;
    }
    if (rs.m_pauseQueue.empty()) {
        rs.m_activeChild = nullptr;
        // Nobody is waiting, so C is remembered and can go on showing until beginChild() lets
        // another child in.
        rs.m_previousChild = C;
        return;
    }
    // Another child takes over at once, so C is not held on here as it is when the queue is empty.
    if (C->m_fill == 1 && !C->run().m_removed) {
        C->run().m_removed = true;
        C->notifyRemove(t, container, visited);
    }
    // The entry is copied because erasing it from the set would leave a reference to it dangling.
    const PauseQueueEntry entry = *rs.m_pauseQueue.begin();
    rs.m_pauseQueue.erase(rs.m_pauseQueue.begin());
    SMILTiming* T = entry.timing;
    // T becomes the active child before it is resumed or rescheduled, so that beginChild() for T
    // takes its early return instead of weighing T against C.
    rs.m_activeChild = T;
    if (entry.queueKind == 1) {
        // The resume time is C's end, not t, so a late call does not lengthen the pause.
        T->resumeElementAt(C->run().m_activeEnd, container);
    } else {
        // The deferred interval starts where C ended; it keeps that begin while it is
        // recomputed, then it is free to begin.
        if (!same(T->run().m_intervalBegin, C->run().m_activeEnd))
            T->setActiveInterval(C->run().m_activeEnd, T->run().m_activeEnd, container);
        T->updateInterval(t, container, visited);
        T->run().m_deferred = false;
    }
    T->rescheduleLifeCycle(container, t, visited);
}

// Walks the queue in playing order and gives each entry a provisional interval that starts where
// the one before it ends. S is the end of the child now playing. With S at 10s, a paused child
// with 5s left ends at 15s, and a deferred one lasting 4s then gets 15s to 19s.
void SMILTiming::updateDeferredStartTimes(const ClockValue& S, const ClockValue& t, Container* container,
                                          Visited& visited)
{
    auto& rs = run();
    ClockValue T = S;
    // The loop runs over a copy, so it stays valid if a notification inserts into or erases from
    // the queue.
    const std::vector<PauseQueueEntry> entries(rs.m_pauseQueue.begin(), rs.m_pauseQueue.end());
    for (const PauseQueueEntry& entry : entries) {
        SMILTiming* e = entry.timing;
        ClockValue L;
        InstanceMap::iterator found;
        if (entry.queueKind == 1) {
            if (!e->endLimit(e->run().m_intervalBegin, nullptr, L, found))
                L = kIndefinite;
            const ClockValue d = e->computeActiveDuration(L, false);
            ClockValue end;
            // Without real times no sum is possible. Unresolved wins over indefinite, because an
            // unknown input leaves the end unknown too.
            if (!isResolved(d) || !isResolved(T) || !isResolved(e->run().m_intervalBegin)) {
                end = d.kind == ClockValue::Unresolved || T.kind == ClockValue::Unresolved ? kUnresolved : kIndefinite;
            } else {
                const int64_t pausedAt =
                    isResolved(e->run().m_pauseTime) ? e->run().m_pauseTime.ticks.count() : t.ticks.count();
                const int64_t played = pausedAt - e->run().m_intervalBegin.ticks.count() - e->run().m_pausedInActive;
                // What is left to play is added to T. For a begin at 0s, a pause at 3s, a duration
                // of 8s and T at 10s, 3s were played and the end is 10 + 8 - 3 = 15s.
                end = resolved(T.ticks.count() + d.ticks.count() - e->run().m_pausedInActive -
                               std::max<int64_t>(played, 0));
            }
            if (!same(end, e->run().m_activeEnd)) {
                e->changeActiveEnd(end);
                e->notifyCurrentIntervalChanged(t, container, false, true, visited, false);
            }
        } else {
            // The old times are kept because setActiveInterval() overwrites them and the
            // notification must say which of the two moved.
            const ClockValue oldBegin = e->run().m_intervalBegin;
            const ClockValue oldEnd = e->run().m_activeEnd;
            if (!e->endLimit(T, nullptr, L, found))
                L = kIndefinite;
            const ClockValue d = e->computeActiveDuration(L, false);
            e->setActiveInterval(T, sum(T, d), container);
            const bool beginChanged = !same(oldBegin, e->run().m_intervalBegin);
            const bool endChanged = !same(oldEnd, e->run().m_activeEnd);
            if (beginChanged || endChanged)
                e->notifyCurrentIntervalChanged(t, container, beginChanged, endChanged, visited, false);
            e->updateInterval(t, container, visited);
        }
        // An entry without a resolved end leaves T alone, so the next one is estimated from the
        // last resolved time.
        if (isResolved(e->run().m_activeEnd))
            T = e->run().m_activeEnd;
    }
}

// --- endsync ---------------------------------------------------------------------------

bool SMILTiming::timeContainerHasEnded(ClockValue& E) const
{
    auto& rs = run();
    auto later = [](ClockValue& best, const ClockValue& v) {
        if (isResolved(v) && (!isResolved(best) || best.ticks < v.ticks))
            best = v;
    };
    switch (m_endsync) {
    // The earliest time wins among children that have ended or were skipped: an end at 4s and a
    // skipped begin at 2s give 2s. With no such child the container goes on.
    case 0: { // first
        bool any = false;
        for (const SMILTiming* c : m_children) {
            ClockValue v;
            if (c->run().m_state == 5 && isResolved(c->run().m_lastEnd))
                v = c->run().m_lastEnd;
            else if (isResolved(c->run().m_skippedBegin))
                v = c->run().m_skippedBegin;
            else
                continue;
            if (!any || v.ticks < E.ticks)
                E = v;
            any = true;
        }
        return any;
    }
    // One child with a current interval is enough to hold the container open. E starts from the
    // container's own begin, so without children it ends with zero length; child ends at 5s and 7s
    // give 7s.
    case 1: // last
        E = rs.m_intervalBegin;
        for (const SMILTiming* c : m_children) {
            if (isResolved(c->run().m_intervalBegin))
                return false;
            later(E, c->run().m_lastEnd);
            later(E, c->run().m_skippedBegin);
        }
        return true;
    // Here a child in states 1 to 3 also holds the container open, even if it has no interval yet,
    // unless its begin was skipped.
    case 2: // all
        E = rs.m_intervalBegin;
        for (const SMILTiming* c : m_children) {
            if (c->run().m_state >= 1 && c->run().m_state <= 3 && !isResolved(c->run().m_skippedBegin))
                return false;
            later(E, c->run().m_lastEnd);
            later(E, c->run().m_skippedBegin);
        }
        return true;
    case 4: // by id
        for (const SMILTiming* c : m_children) {
            if (!c->m_element || c->m_element->id() != m_endsyncId)
                continue;
            if (c->run().m_state == 5 && isResolved(c->run().m_lastEnd)) {
                E = c->run().m_lastEnd;
                return true;
            }
            if (isResolved(c->run().m_skippedBegin)) {
                E = c->run().m_skippedBegin;
                return true;
            }
            // The first child with the id decides alone. If it has neither ended nor been skipped,
            // later children are not consulted.
            return false;
        }
        return false;
    default: // media
        return false;
    }
}

// Ends the container early when its duration is implicit and endsync is met. The end is E, the
// time taken from the children, and not the moment of the call.
void SMILTiming::handleChildEnded(const ClockValue& t, Container* container)
{
    if (m_semantics == SemanticsNone && !isTopTimeContainer(container))
        return;
    if (!simpleDurIsImplicit())
        return;
    ClockValue E;
    const RunState& r = runView(); // an element that never started has nothing to end
    if (!timeContainerHasEnded(E) || !isResolved(E) || r.m_activeEnd.kind == ClockValue::Media)
        return;
    // This path only ever shortens the interval: with an active end at 5s, an E of 5s or later
    // changes nothing.
    if (isResolved(r.m_activeEnd) && !(E.ticks < r.m_activeEnd.ticks))
        return;
    // Scripts still due to run may change the document, so the top container waits, and
    // handleAllScriptsEnded() makes the decision once they are done.
    if (isTopTimeContainer(container) && container->hasScriptsPending())
        return;
    (void)t;
    handleImplicitDurationEnded(E, container);
}

void SMILTiming::handleAllScriptsEnded(const ClockValue& t, Container* container)
{
    if (!simpleDurIsImplicit() || !isResolved(t))
        return;
    ClockValue E;
    const RunState& r = runView();
    if (!timeContainerHasEnded(E) || r.m_activeEnd.kind == ClockValue::Media || r.m_state != 3)
        return;
    if (isResolved(r.m_activeEnd) && !(isResolved(E) && E.ticks < r.m_activeEnd.ticks))
        return;
    // Timed content that took no time (none at all, or still pictures only) leaves nothing to
    // repeat: the document ends where that content ended, as one without timers does, and goes
    // on showing what its scripts made. Ended when its last timer ran, it would take that time
    // for its duration and begin again, undoing the scripts' work each time.
    const bool nothingTimed = isResolved(E) && isResolved(r.m_intervalBegin) && !(r.m_intervalBegin.ticks < E.ticks);
    // For a begin at 0s and scripts done at 9s, an E of 0s ends the document at 0s, while an E of
    // 3s ends it at 9s.
    handleImplicitDurationEnded(nothingTimed ? E : t, container);
}

// --- pause and resume ------------------------------------------------------------------

void SMILTiming::pauseElementAt(const ClockValue& v, Container* container)
{
    // Only an active element pauses; one that never started is left without a run-time state.
    const RunState& r = runView();
    // The interval is half-open: with a begin at 2s and an end at 6s, a pause at 2s is accepted
    // and one at 6s is ignored. A second pause is ignored too, so the first pause time stands.
    if (isResolved(r.m_pauseTime) || !isResolved(v) || !isResolved(r.m_intervalBegin) ||
        v.ticks < r.m_intervalBegin.ticks || r.m_activeEnd.kind == ClockValue::Media ||
        (isResolved(r.m_activeEnd) && !(v.ticks < r.m_activeEnd.ticks)))
        return;
    run().m_pauseTime = v;
    handlePauseWhileActive(v, container);
    const std::vector<SMILTiming*> children(m_children.begin(), m_children.end());
    for (SMILTiming* c : children)
        c->handleParentPaused(v, container);
}

// A playing child pauses along with its parent. One that is waiting loses its interval instead,
// and handleParentResumed() runs its life cycle again later.
void SMILTiming::handleParentPaused(const ClockValue& v, Container* container)
{
    if (!isResolved(runView().m_intervalBegin))
        return;
    const bool active = !(v.ticks < run().m_intervalBegin.ticks) && run().m_activeEnd.kind != ClockValue::Media &&
                        (!isResolved(run().m_activeEnd) || v.ticks < run().m_activeEnd.ticks);
    if (active && run().m_state == 3) {
        pauseElementAt(v, container);
        return;
    }
    // A waiting interval cannot begin while its parent stands still.
    if (run().m_state == 2)
        run().m_state = 1;
    resetActiveInterval();
    Visited visited;
    notifyCurrentIntervalPruned(v, container, visited);
    reschedule(container, INT64_MIN);
}

// While the element stands still its duration cannot end it, so the end turns indefinite unless an
// end instance or a restart sets one.
void SMILTiming::handlePauseWhileActive(const ClockValue& t, Container* container)
{
    auto& rs = run();
    ClockValue end = kIndefinite;
    ClockValue L;
    InstanceMap::iterator found;
    if (!rs.m_endList.empty() && endLimit(rs.m_intervalBegin, &rs.m_lastEnd, L, found) &&
        found != rs.m_endInstances.end())
        end = isResolved(found->first) ? found->first : kIndefinite;
    end = restartCut(rs.m_intervalBegin, end);
    Visited visited;
    if (!same(end, rs.m_activeEnd)) {
        changeActiveEnd(end);
        notifyCurrentIntervalChanged(t, container, false, true, visited, false);
    }
    // Inside the life cycle the timer is left to that run. Otherwise it is set to the new end,
    // with INT64_MIN when no time is known.
    if (!rs.m_inLifeCycle)
        reschedule(container, isResolved(end) ? end.ticks.count() : INT64_MIN);
}

void SMILTiming::resumeElementAt(const ClockValue& v, Container* container)
{
    const RunState& r = runView();
    if (!isResolved(r.m_pauseTime) || !isResolved(v) || !isResolved(r.m_intervalBegin) ||
        v.ticks < r.m_intervalBegin.ticks || r.m_activeEnd.kind == ClockValue::Media ||
        (isResolved(r.m_activeEnd) && !(v.ticks < r.m_activeEnd.ticks)))
        return;
    // A pause from 4s to 10s adds 6s to both counters. A resume time before the pause counts as
    // zero, so the totals never shrink.
    const int64_t paused = std::max<int64_t>(v.ticks.count() - run().m_pauseTime.ticks.count(), 0);
    run().m_pausedInActive += paused;
    run().m_pausedInIteration += paused;
    // Saved before m_pauseTime is cleared, because the children read it through m_parent in
    // handleParentResumed() to learn how long the parent stood still.
    run().m_resumedPauseTime = run().m_pauseTime;
    run().m_pauseTime = kIndefinite;
    handleResumeWhileActive(v, container);
    const std::vector<SMILTiming*> children(m_children.begin(), m_children.end());
    for (SMILTiming* c : children)
        c->handleParentResumed(v, container);
}

void SMILTiming::handleParentResumed(const ClockValue& v, Container* container)
{
    auto& rs = run();
    if (isResolved(rs.m_pauseTime)) {
        // A child paused at v or later stays paused.
        if (rs.m_pauseTime.ticks < v.ticks)
            resumeElementAt(v, container);
    } else {
        // The parent's time stood still: static instance times from the pause time on move on
        // by the pause's length (those due during the pause and those still to come).
        const ClockValue pausedAt = m_parent ? m_parent->run().m_resumedPauseTime : kIndefinite;
        if (isResolved(pausedAt) && pausedAt.ticks < v.ticks) {
            // For a parent paused from 4s to 10s the shift is 6s: an instance at 5s moves to 11s,
            // while one at 3s stays.
            const int64_t shift = v.ticks.count() - pausedAt.ticks.count();
            for (InstanceMap* map : {&rs.m_beginInstances, &rs.m_endInstances}) {
                // Moved instances are collected first and inserted after the loop. Put back at
                // once, they could be met again further on and shifted twice.
                std::vector<std::pair<ClockValue, InstanceTime>> moved;
                for (auto it = map->begin(); it != map->end();) {
                    auto cur = it++;
                    const InstanceTime& in = cur->second;
                    const bool isStatic = in.origin == 1 && (!in.point || (in.point->kind == SyncBegin && in.point->id.empty()));
                    if (isStatic && isResolved(cur->first) && !(cur->first.ticks < pausedAt.ticks)) {
                        // The instance is copied before the erase, which would leave the reference
                        // to it dangling.
                        moved.emplace_back(resolved(cur->first.ticks.count() + shift), in);
                        eraseInstance(*map, cur);
                    }
                }
                for (auto& [at, in] : moved)
                    insertInstance(*map, at, in);
            }
        }
        // A waiting interval was chosen from the old times, so it is dropped and the life cycle
        // below chooses again from the shifted ones.
        if (rs.m_state == 2) {
            rs.m_state = 1;
            resetActiveInterval();
        }
    }
    Visited visited;
    rescheduleLifeCycle(container, v, visited);
}

// Replaces the end that held during the pause with one reckoned from the begin and the active
// duration, then lets the life cycle act on it.
void SMILTiming::handleResumeWhileActive(const ClockValue& t, Container* container)
{
    auto& rs = run();
    ClockValue L;
    InstanceMap::iterator found;
    if (!endLimit(rs.m_intervalBegin, &rs.m_lastEnd, L, found))
        L = kIndefinite;
    const ClockValue d = computeActiveDuration(L, false);
    ClockValue end = d.kind == ClockValue::Media ? kIndefinite : sum(rs.m_intervalBegin, d);
    end = restartCut(rs.m_intervalBegin, end);
    // An end cannot lie in time already passed: one that works out at 8s on a resume at 10s
    // becomes 10s.
    if (isResolved(end) && isResolved(t) && end.ticks < t.ticks)
        end = t;
    Visited visited;
    if (!same(end, rs.m_activeEnd)) {
        changeActiveEnd(end);
        notifyCurrentIntervalChanged(t, container, false, true, visited, false);
    }
    rescheduleLifeCycle(container, t, visited);
}

// The pause time itself does not yet count as paused: with a pause at 4s the answer at 4s is
// false, and just after it is true, as long as the active end has not been reached.
bool SMILTiming::isPausedAt(const ClockValue& v) const
{
    auto& rs = run();
    if (!isResolved(rs.m_pauseTime) || rs.m_intervalBegin.kind == ClockValue::Media)
        return false;
    if (isResolved(v))
        return isResolved(rs.m_intervalBegin) && !(v.ticks < rs.m_intervalBegin.ticks) &&
               (!isResolved(rs.m_activeEnd) || v.ticks < rs.m_activeEnd.ticks) && rs.m_pauseTime.ticks < v.ticks;
    if (v.kind == ClockValue::Indefinite)
        return isResolved(rs.m_intervalBegin) && rs.m_activeEnd.kind == ClockValue::Unresolved;
    return false;
}

} // namespace svg
