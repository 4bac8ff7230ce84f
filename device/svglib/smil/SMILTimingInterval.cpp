// svg::SMILTiming intervals: the active duration, end limits, the first, next and new interval,
// the active interval's begin and end, and the active and simple times.
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/dom/Event.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/internal/SmilLimits.h"

#include <algorithm>

#include <cmath>
#include <cstdint>

namespace svg {

namespace {

// Turns an element's begin and end instance times into active intervals and tells how far into one
// a given time lies. A search picks a begin instance, endLimit measures the end limit from it,
// computeActiveDuration applies durations, repeats, min and max, restartCut shortens the result,
// and setActiveInterval stores it in the run state the methods share. While the interval runs,
// repeatInterval moves the iteration begin forward, and the time queries subtract that begin and
// the paused time from the clock. The queries read the m_activeDur and m_simpleDur that
// computeActiveDuration leaves behind, so it has to run first.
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

// Equal kinds, and equal counts for resolved values.
bool same(const ClockValue& a, const ClockValue& b)
{
    return a.kind == b.kind && (a.kind != ClockValue::Resolved || a.ticks == b.ticks);
}

// A resolved value limited by another resolved one.
ClockValue limitBy(const ClockValue& v, const ClockValue& bound)
{
    // An indefinite v comes back unchanged even when the bound is resolved, so a caller with an
    // unknown simple duration has to use repeatDur directly.
    if (isResolved(v) && isResolved(bound) && bound.ticks < v.ticks)
        return bound;
    return v;
}

} // namespace

// Strict order: resolved values by count, then indefinite, then unresolved. A media value compares
// false both ways, so a negated less() does not prove the opposite order when one may be present.
bool SMILTiming::less(const ClockValue& a, const ClockValue& b)
{
    if (a.kind == ClockValue::Media || b.kind == ClockValue::Media)
        return false;
    switch (a.kind) {
    case ClockValue::Resolved:
        return b.kind != ClockValue::Resolved || a.ticks < b.ticks;
    case ClockValue::Indefinite:
        return b.kind == ClockValue::Unresolved;
    default:
        return false;
    }
}

// The order of the tests decides mixed kinds: media gives indefinite even beside unresolved, and
// unresolved wins over indefinite. Only two resolved operands reach the addition.
ClockValue SMILTiming::sum(const ClockValue& a, const ClockValue& b)
{
    if (a.kind == ClockValue::Media || b.kind == ClockValue::Media)
        return kIndefinite;
    if (a.kind == ClockValue::Unresolved || b.kind == ClockValue::Unresolved)
        return kUnresolved;
    if (a.kind == ClockValue::Indefinite || b.kind == ClockValue::Indefinite)
        return kIndefinite;
    // Saturating: resolved() keeps the sum within the bound on document times, and counts made
    // outside the timing model may lie near the ends of 64 bits.
    int64_t ns;
    // Two counts can overflow only when they have the same sign, so the sign of the first tells
    // which end to saturate at.
    if (__builtin_add_overflow(a.ticks.count(), b.ticks.count(), &ns))
        ns = a.ticks.count() < 0 ? INT64_MIN : INT64_MAX;
    return resolved(ns);
}

// True when the length of an iteration comes from the content. A media duration counts only once
// it is known. A missing duration counts unless the element has end conditions and no repeat
// attributes, in which case the end alone decides.
bool SMILTiming::simpleDurIsImplicit() const
{
    if (m_dur.kind == ClockValue::Media)
        return m_implicitDurKnown;
    if (m_dur.kind == ClockValue::Unresolved)
        return !(m_repeatCount == 0 && m_repeatDur.kind == ClockValue::Unresolved && !run().m_endList.empty());
    return false;
}

// L is the end limit as a distance from the begin. The result is the interval's length on the
// document clock, paused time included, while m_simpleDur and m_activeDur are stored without
// pauses. With incremental set, iterations already played count at their real length instead of as
// a multiple of S.
ClockValue SMILTiming::computeActiveDuration(const ClockValue& L, bool incremental)
{
    auto& rs = run();
    const bool endOnly = m_dur.kind == ClockValue::Unresolved && m_repeatCount == 0 &&
                         m_repeatDur.kind == ClockValue::Unresolved && !rs.m_endList.empty();
    const ClockValue& R = m_repeatDur;
    const float n = m_repeatCount;
    ClockValue S, A;
    bool done = false;
    if (isResolved(m_dur)) {
        S = m_dur;
    } else if (endOnly) {
        S = A = kIndefinite;
        done = true;
    } else if (simpleDurIsImplicit()) {
        S = rs.m_implicitDur;
    } else {
        S = kIndefinite;
    }
    // A zero simple duration makes the active duration zero whatever the repeat count or repeatDur
    // says.
    if (!done && isResolved(S) && S.ticks.count() == 0) {
        S = A = resolved(0);
        done = true;
    }
    if (!done) {
        // A repeat count of 0 stands for no count, and a negative one sets no bound, so in both
        // cases only repeatDur can limit the repeats. With neither given, one iteration is the
        // whole active duration.
        const ClockValue RorIndefinite = isResolved(R) ? R : kIndefinite;
        if (n == 0 && R.kind == ClockValue::Unresolved) {
            A = S;
        } else if (n == 0 || n < 0) {
            A = RorIndefinite;
        } else if (!incremental) {
            if (!isResolved(S))
                A = RorIndefinite;
            else if (n == 1)
                A = limitBy(S, R);
            else
                A = limitBy(resolved(smil_limits::clampTime(static_cast<double>(S.ticks.count()) * n)), R);
        } else {
            // For a running interval the time already spent is kept and only the remaining
            // iterations are multiplied. With S = 4 s, n = 3, the interval begun at 0 and
            // iteration 1 begun at 5 s, spent is 5 s and remaining is 4 * (3 - 1) = 8 s, so A is
            // 13 s rather than 12 s.
            const bool beginsKnown = isResolved(rs.m_intervalBegin) && isResolved(rs.m_iterationBegin);
            if (beginsKnown && isResolved(S) && n >= static_cast<float>(rs.m_iteration)) {
                // Iteration begins have been moved by the pauses of earlier iterations, and
                // m_pausedInActive takes these out again. The current iteration's own pause has
                // not moved its begin yet, so it is added back. Iteration begin 12 s, 3 s paused
                // in it and 5 s in total, from begin 0: 12 + 3 - 0 - 5 = 10 s.
                const int64_t spent = rs.m_iterationBegin.ticks.count() + rs.m_pausedInIteration -
                                      rs.m_intervalBegin.ticks.count() - rs.m_pausedInActive;
                const double remaining =
                    static_cast<double>(S.ticks.count()) * (n - static_cast<float>(rs.m_iteration));
                A = limitBy(resolved(spent + smil_limits::clampTime(remaining)), R);
            } else {
                A = RorIndefinite;
            }
        }
    }
    // Stored before the end limit, max and min are applied, because the time queries stop at this
    // value when min keeps the interval open longer. With dur 2 s and min 5 s the result is 5 s,
    // but the active time holds at 2 s.
    rs.m_simpleDur = S;
    rs.m_activeDur = A;

    ClockValue result;
    if (endOnly) {
        result = L;
    } else if (isResolved(A)) {
        // L is measured on the document clock and A is not, so the pauses are added before the two
        // are compared. A = 6 s with 2 s paused gives X = 8 s, and an L of 7 s still wins.
        const ClockValue X = resolved(A.ticks.count() + rs.m_pausedInActive);
        result = isResolved(L) && L.ticks < X.ticks ? L : X;
    } else if (A.kind == ClockValue::Indefinite || A.kind == ClockValue::Media) {
        result = isResolved(L) ? L : kIndefinite;
    } else {
        result = (isResolved(L) || L.kind == ClockValue::Indefinite) ? L : kUnresolved;
    }

    // The parent's pause in its current iteration lengthens min and max, so the bounds do not run
    // out while the parent stands still.
    const ClockValue P = resolved(m_parent ? m_parent->run().m_pausedInIteration : 0);
    ClockValue maxBound;
    if (m_max.kind == ClockValue::Media)
        maxBound = m_implicitDurKnown ? sum(rs.m_implicitDur, P) : kIndefinite;
    else if (isResolved(m_max))
        maxBound = sum(m_max, P);
    else
        maxBound = m_max;
    // An unresolved max sorts last in less() and so never cuts. An indefinite one cuts nothing
    // resolved, but turns an unresolved result into an indefinite one.
    if (less(maxBound, result))
        result = maxBound;

    ClockValue minBound;
    if (m_min.kind == ClockValue::Media)
        minBound = m_implicitDurKnown ? sum(rs.m_implicitDur, P) : kIndefinite;
    else if (isResolved(m_min) && m_min.ticks.count() > 0)
        minBound = sum(m_min, P);
    else
        minBound = resolved(0); // no `min`: a parent's pause must not stretch the element to its length
    // Applied after the end limit, so min also overrides an earlier end: L = 1 s with min 3 s
    // gives 3 s. Open results are left alone.
    if (isResolved(result) && less(result, minBound))
        result = minBound;
    return result;
}

// Sets the active end and derives the simple end again from the iteration begin and the pause in
// that iteration. Callers therefore have to update those two fields first, and call this again
// whenever they change.
void SMILTiming::changeActiveEnd(const ClockValue& end)
{
    auto& rs = run();
    rs.m_activeEnd = end;
    // Without a known way to measure an iteration, the iteration lasts until the active end.
    if (!simpleDurIsImplicit() && !isResolved(m_dur)) {
        rs.m_simpleEnd = isResolved(end) ? end : kIndefinite;
    } else {
        // An implicit duration that is still unresolved makes the sum unresolved. A resolved or
        // indefinite active end is less than that and takes its place below.
        const ClockValue d = isResolved(m_dur) ? m_dur : rs.m_implicitDur;
        ClockValue b = rs.m_iterationBegin;
        if (b.kind == ClockValue::Media)
            b = kIndefinite;
        rs.m_simpleEnd = sum(sum(b, d), resolved(rs.m_pausedInIteration));
    }
    if (rs.m_activeEnd.kind != ClockValue::Media && less(rs.m_activeEnd, rs.m_simpleEnd))
        rs.m_simpleEnd = rs.m_activeEnd;
}

// Installs a new interval. The pauses are cleared and the begins set before changeActiveEnd, which
// reads them; in another order the simple end would be derived from the previous interval.
void SMILTiming::setActiveInterval(const ClockValue& begin, const ClockValue& end, Container* container)
{
    auto& rs = run();
    rs.m_pausedInActive = 0;
    rs.m_pausedInIteration = 0;
    rs.m_intervalBegin = rs.m_iterationBegin = rs.m_clippedBegin = begin;
    changeActiveEnd(end);
    if (!ContainerSeam::isSMILPlayer(container))
        return;
    if (m_parent) {
        // The clipped begin ends up as the latest of the element's own begin and the parent's two
        // begins. m_intervalBegin stays unclipped, so time that passed before the parent began
        // still counts as active time.
        for (const ClockValue* p : {&m_parent->run().m_iterationBegin, &m_parent->run().m_clippedBegin})
            if (p->kind != ClockValue::Media && rs.m_clippedBegin.kind != ClockValue::Media &&
                less(rs.m_clippedBegin, *p))
                rs.m_clippedBegin = *p;
    } else if (isResolved(rs.m_clippedBegin) && rs.m_clippedBegin.ticks.count() < 0) {
        // A top element cannot show before document time 0. With a begin of -2 s the clipped begin
        // is 0, and at time 0 getActiveTime already gives 0 - (-2) = 2 s.
        rs.m_clippedBegin = resolved(0);
    }
}

// An unresolved m_intervalBegin is how the rest of the model knows there is no interval: children
// of the element wait, and state 5 searches for a new one. The stored durations and m_lastBegin
// and m_lastEnd are not touched, since getNewInterval still needs the last two.
void SMILTiming::resetActiveInterval()
{
    auto& rs = run();
    rs.m_intervalBegin = rs.m_activeEnd = rs.m_clippedBegin = rs.m_iterationBegin = rs.m_simpleEnd = kUnresolved;
}

// Finds the end instance that limits an interval beginning at b and gives its distance in L. False
// means that no interval can begin at b, because the end conditions offer neither an instance nor
// an event that could still come. found is the instance used, or end() when none was.
bool SMILTiming::endLimit(const ClockValue& b, const ClockValue* skip, ClockValue& L, InstanceMap::iterator& found)
{
    auto& rs = run();
    found = rs.m_endInstances.end();
    if (rs.m_endList.empty()) {
        L = kIndefinite;
        return true;
    }
    // An end equal to b is accepted and gives a zero length. skip names an end that was already
    // used: with b = 5 s, ends at 5 s and 8 s and skip = 5 s, the limit is 8 - 5 = 3 s.
    auto it = rs.m_endInstances.lower_bound(b);
    if (skip && it != rs.m_endInstances.end() && same(it->first, *skip))
        it = rs.m_endInstances.upper_bound(it->first);
    if (it == rs.m_endInstances.end()) {
        if (!rs.m_endHasEventConditions)
            return false;
        L = kIndefinite;
        return true;
    }
    found = it;
    if (!isResolved(it->first)) {
        L = kIndefinite;
        return true;
    }
    L = resolved(it->first.ticks.count() - b.ticks.count());
    return true;
}

// With m_restart at 0 a later begin instance ends the interval early; other values leave the end
// as it is. Only the first later instance matters. For b = 0, end 10 s and begins at 0, 4 s and 7
// s the result is 4 s. Searching strictly after b keeps the interval from cutting itself to
// nothing.
ClockValue SMILTiming::restartCut(const ClockValue& b, const ClockValue& end) const
{
    auto& rs = run();
    if (m_restart != 0)
        return end;
    for (auto it = rs.m_beginInstances.upper_bound(b); it != rs.m_beginInstances.end(); ++it) {
        if (!isResolved(it->first))
            break;
        if (!isResolved(end) || it->first.ticks < end.ticks)
            return it->first;
        break;
    }
    return end;
}

// Tells whether any of the interval remains once the parent's iteration has begun. With a parent
// begin of 5 s, an interval from 2 s to 5 s fails and one from 2 s to 6 s passes; one that begins
// and ends at 5 s passes as well. m_parent must not be null, which the callers test first.
bool SMILTiming::endsInParent(const ClockValue& begin, const ClockValue& end) const
{
    const ClockValue& pb = m_parent->run().m_iterationBegin;
    if (isResolved(end)) {
        if (!isResolved(pb))
            return false; // a resolved end comes before an open parent begin
        return pb.ticks < end.ticks || (same(begin, end) && end.ticks == pb.ticks);
    }
    if (end.kind == ClockValue::Indefinite)
        return isResolved(pb);
    if (end.kind == ClockValue::Unresolved)
        return pb.kind != ClockValue::Unresolved;
    return false;
}

// The parent's simple end is exclusive, so a begin exactly on it is refused. Without a resolved
// parent end even an unresolved begin passes, so callers check the begin themselves.
bool SMILTiming::beforeParentSimpleEnd(const ClockValue& begin) const
{
    if (!m_parent || !isResolved(m_parent->run().m_simpleEnd))
        return true;
    return isResolved(begin) && begin.ticks < m_parent->run().m_simpleEnd.ticks;
}

// Tries begin instances in order until one gives an interval that reaches into the parent's
// iteration. On success it stores the interval and enters state 2; on failure it leaves the state
// alone, so the search can be run again when instances are added.
bool SMILTiming::getFirstInterval(Container* container)
{
    auto& rs = run();
    auto it = rs.m_beginInstances.begin();
    // Begins up to and including the one refused by a false expression are passed over. Otherwise
    // the search would choose the refused begin again.
    if (isResolved(rs.m_skippedBegin))
        while (it != rs.m_beginInstances.end() && isResolved(it->first) && !(rs.m_skippedBegin.ticks < it->first.ticks))
            ++it;
    if (it == rs.m_beginInstances.end())
        return false;
    const bool player = ContainerSeam::isSMILPlayer(container);
    bool haveLast = false;
    ClockValue lastBegin, lastEnd;
    InstanceMap::iterator previousEnd = rs.m_endInstances.end();
    for (;;) {
        if (it == rs.m_beginInstances.end() || !isResolved(it->first)) {
            if (!haveLast)
                return false;
            break; // the last candidate stands
        }
        const ClockValue b = it->first;
        // Later begins would lie beyond the parent's simple end too, so the search gives up
        // instead of moving on.
        if (!beforeParentSimpleEnd(b))
            return false;
        ClockValue L;
        InstanceMap::iterator found;
        if (!endLimit(b, nullptr, L, found))
            return false;
        // This happens when the duration, not the end instance, closed the previous candidate.
        // With dur 1 s, begins at 0 and 3 s and ends at 3 s and 8 s, the first round gives 0 to 1
        // s. The second finds the end at 3 s again, which would give no length, and takes 8 s
        // instead.
        if (found != rs.m_endInstances.end() && found == previousEnd && same(found->first, b)) {
            // The same zero-length end bounded the previous round: use the next one after it.
            auto next = rs.m_endInstances.upper_bound(b);
            if (next == rs.m_endInstances.end()) {
                if (!rs.m_endHasEventConditions)
                    return false;
                L = kIndefinite;
                found = rs.m_endInstances.end();
            } else {
                found = next;
                L = isResolved(next->first) ? resolved(next->first.ticks.count() - b.ticks.count()) : kIndefinite;
            }
        }
        previousEnd = found;
        const ClockValue end = restartCut(b, sum(b, computeActiveDuration(L, false)));
        haveLast = true;
        lastBegin = b;
        lastEnd = end;
        if (!player || !m_parent || endsInParent(b, end))
            break;
        if (!isResolved(end)) {
            it = rs.m_beginInstances.end();
            break;
        }
        // The next candidate has to begin after this one ended. If there is none, the interval
        // just computed is used even though it ends before the parent begins.
        it = rs.m_beginInstances.upper_bound(end);
        if (it == rs.m_beginInstances.end())
            break;
    }
    setActiveInterval(lastBegin, lastEnd, container);
    rs.m_state = 2;
    return true;
}

// Chooses the interval that follows the one just ended, whose begin and end are still in the run
// state, so nothing may reset them before this call. State 5 is entered either way; without a
// successor the begin becomes unresolved. An m_restart of 2 permits no further interval.
bool SMILTiming::getNextInterval(Container* container)
{
    auto& rs = run();
    rs.m_state = 5;
    const ClockValue endedBegin = rs.m_intervalBegin;
    const ClockValue endedEnd = rs.m_activeEnd;
    if (m_restart != 2 && isResolved(endedEnd)) {
        auto it = rs.m_beginInstances.lower_bound(endedEnd);
        // A begin at or after the old end can equal the old begin only if the old interval had no
        // length. Without end conditions it would give the same result each time, so it is
        // refused.
        if (it != rs.m_beginInstances.end() && isResolved(it->first) && beforeParentSimpleEnd(it->first) &&
            !(rs.m_endList.empty() && same(it->first, endedBegin))) {
            const ClockValue b = it->first;
            ClockValue L;
            InstanceMap::iterator found;
            if (endLimit(b, &endedEnd, L, found)) {
                const ClockValue end = sum(b, computeActiveDuration(L, false));
                // An interval that ends where the last one ended would again have no length at the
                // same time, and the life cycle would circle through it without moving on.
                if (!same(end, endedEnd)) {
                    setActiveInterval(b, restartCut(b, end), container);
                    return true;
                }
            }
        }
    }
    resetActiveInterval();
    return false;
}

// Used in state 5 when no interval is waiting, to react to a begin instance that was added after
// the last interval ended. Only the latest resolved begin is considered. It must lie after
// m_lastBegin and not before m_lastEnd.
bool SMILTiming::getNewInterval(const ClockValue& t, Container* container)
{
    auto& rs = run();
    if (m_restart != 2 && !rs.m_beginInstances.empty()) {
        // The latest resolved begin instance.
        auto it = rs.m_beginInstances.end();
        // The list was tested as not empty, so stepping back once is allowed. The walk can stop on
        // an unresolved first entry, which is why B is tested below.
        do {
            --it;
        } while (it != rs.m_beginInstances.begin() && !isResolved(it->first));
        const ClockValue B = it->first;
        const bool ok = isResolved(B) && (!isResolved(rs.m_skippedBegin) || rs.m_skippedBegin.ticks < B.ticks) &&
                        beforeParentSimpleEnd(B) && isResolved(rs.m_lastBegin) && isResolved(rs.m_lastEnd) &&
                        rs.m_lastBegin.ticks < B.ticks && !(B.ticks < rs.m_lastEnd.ticks);
        ClockValue L;
        InstanceMap::iterator found;
        if (ok && endLimit(B, &rs.m_lastEnd, L, found)) {
            const ClockValue E = restartCut(B, sum(B, computeActiveDuration(L, false)));
            // A resolved end must lie past the previous end and must not have gone by at t. With
            // the last end at 5 s and t = 8 s, an interval from 6 s to 7 s is dropped and one from
            // 6 s to 9 s is taken.
            const bool take =
                (isResolved(E) && rs.m_lastEnd.ticks < E.ticks && !(isResolved(t) && E.ticks < t.ticks)) ||
                (E.kind == ClockValue::Indefinite) || (E.kind == ClockValue::Unresolved);
            if (take) {
                setActiveInterval(B, E, container);
                return true;
            }
        }
    }
    resetActiveInterval();
    return false;
}

// Moves the element to the iteration that contains t and gives the time of the next repeat. False
// means that no repeat time is known or that there is nothing to move. atImplicitEnd says the
// content itself reported its end at t, so the iteration ends there even if no length is known.
bool SMILTiming::repeatInterval(const ClockValue& t, Container* container, ClockValue& nextRepeat, bool atImplicitEnd,
                                std::set<SMILTiming*>& visited)
{
    auto& rs = run();
    // Length of one iteration; unresolved when unknown.
    ClockValue d = kUnresolved;
    if (isResolved(m_dur))
        d = m_dur;
    else if (simpleDurIsImplicit() && isResolved(rs.m_implicitDur))
        d = rs.m_implicitDur;
    // An iteration without length could never move time forward, and the divisions by dn below
    // rely on this test.
    if (isResolved(d) && d.ticks.count() == 0)
        return false;
    const int64_t dn = isResolved(d) ? d.ticks.count() : 0;
    int64_t k = 0;
    enum { First, Notify, Next } step = Next;

    if (atImplicitEnd) {
        if (!isResolved(rs.m_clippedBegin) || !(t.ticks < rs.m_clippedBegin.ticks)) {
            if (rs.m_iteration < 0) {
                step = First;
            } else if (isResolved(rs.m_iterationBegin) && rs.m_iterationBegin.ticks == t.ticks) {
                return false;
            } else {
                // The content decides where the next iteration begins: at the reported time, not
                // at a multiple of a nominal length.
                rs.m_iterationBegin = t;
                k = 1;
                step = Notify;
            }
        } else {
            rs.m_iteration = 0;
            const int64_t e = t.ticks.count() - rs.m_iterationBegin.ticks.count() - rs.m_pausedInIteration;
            // The content ended before the element became visible, so whole iterations of the
            // measured length e are skipped up to the clipped begin. From begin 0 with a clipped
            // begin of 10 s and a report at 4 s, k is 10 / 4 = 2 and the iteration begin moves to
            // 8 s.
            if (e > 0) {
                k = (rs.m_clippedBegin.ticks.count() - rs.m_intervalBegin.ticks.count()) / e;
                if (isResolved(rs.m_iterationBegin))
                    rs.m_iterationBegin = resolved(rs.m_iterationBegin.ticks.count() + e * k + rs.m_pausedInIteration);
            }
            step = k > 0 ? Notify : Next;
        }
    } else if (rs.m_iteration < 0) {
        step = First;
    } else {
        if (!isResolved(d) || !isResolved(rs.m_iterationBegin))
            return false;
        const int64_t e = t.ticks.count() - rs.m_iterationBegin.ticks.count() - rs.m_pausedInIteration;
        if (e < dn) {
            nextRepeat = resolved(rs.m_iterationBegin.ticks.count() + rs.m_pausedInIteration + dn);
            return true;
        }
        // A late evaluation can cross several iterations at once. With d = 2 s, the iteration
        // begun at 4 s and t = 11 s, e is 7 s, k is 3 and the new begin is 10 s. The pause is
        // folded into that begin, and m_pausedInIteration must then be cleared or it would count
        // twice.
        k = e < 2 * dn ? 1 : e / dn;
        rs.m_iterationBegin = resolved(rs.m_iterationBegin.ticks.count() + dn * k + rs.m_pausedInIteration);
        step = Notify;
    }

    if (step == First) {
        const ClockValue current = ContainerSeam::currentTime(container);
        if (isResolved(current) && isResolved(t) && t.ticks < current.ticks && isResolved(d) &&
            isResolved(rs.m_intervalBegin)) {
            // Catching up: the iterations that passed before this evaluation are skipped silently.
            int64_t c = current.ticks.count();
            // The last tick inside the interval is used, so an end on an iteration boundary does
            // not start one more iteration. Begin 0, d = 3 s, end 9 s and a clock at 20 s give
            // passed = 2 and an iteration begin of 6 s. The max below covers an interval without
            // length.
            if (isResolved(rs.m_activeEnd) && c >= rs.m_activeEnd.ticks.count())
                c = rs.m_activeEnd.ticks.count() - 1;
            c = std::max(c, rs.m_intervalBegin.ticks.count());
            const int64_t passed = (c - rs.m_intervalBegin.ticks.count()) / dn;
            rs.m_iterationBegin = resolved(rs.m_intervalBegin.ticks.count() + passed * dn);
            rs.m_iteration = passed;
        } else {
            rs.m_iterationBegin = rs.m_intervalBegin;
            rs.m_iteration = 0;
        }
        rs.m_pausedInIteration = 0;
        changeActiveEnd(rs.m_activeEnd);
    } else if (step == Notify) {
        // The new iteration's simple end, before the children replay against it.
        rs.m_pausedInIteration = 0;
        changeActiveEnd(rs.m_activeEnd);
        notifyRepeat(t, container, visited);
        // Each crossed iteration gets its own event, all at t: from iteration 0 with k = 3 the
        // details are 1, 2 and 3. m_iteration is raised after the loop because the numbers are
        // counted from its old value. Only events that were really scheduled add to
        // m_pendingEvents.
        for (int64_t i = 1; i <= k; ++i)
            if (ContainerSeam::scheduleTimeEvent(container, m_element, Event::REPEAT_EVENT,
                                                 static_cast<int32_t>(rs.m_iteration + i), t.ticks.count()))
                ++rs.m_pendingEvents;
        rs.m_pausedInIteration = 0;
        rs.m_iteration += k;
    }

    if (isResolved(d) && isResolved(rs.m_iterationBegin)) {
        nextRepeat = resolved(rs.m_iterationBegin.ticks.count() + rs.m_pausedInIteration + dn);
        return true;
    }
    return false;
}

// Handles the content's report that it ended at t. True means the report fixed the end of the
// whole interval, which is given in changedEnd for the dependents; otherwise the element may have
// moved on to another iteration.
bool SMILTiming::handleImplicitDurationEnded(const ClockValue& t, Container* container, std::set<SMILTiming*>& visited,
                                             ClockValue& changedEnd)
{
    auto& rs = run();
    if (!simpleDurIsImplicit() || !isResolved(t))
        return false;
    // An iteration that began at this very time already counts the end being reported (the
    // duration was known, so the engine moved on by itself): the report is not counted twice.
    if (rs.m_iteration > 0 && isResolved(rs.m_iterationBegin) && rs.m_iterationBegin.ticks == t.ticks)
        return false;
    const float n = m_repeatCount;
    const bool whole = n > 0 && std::floor(n) == n;
    // The report ends the interval if there is no repeat or this was the last whole iteration:
    // with n = 3 that is iteration 2. min can still hold the end back; begin 10 s, min 5 s and a
    // report at 12 s give an end of 15 s.
    if ((n == 0 && m_repeatDur.kind == ClockValue::Unresolved) ||
        (whole && static_cast<int64_t>(n) == rs.m_iteration + 1)) {
        ClockValue end = t;
        if (isResolved(m_min) && isResolved(rs.m_intervalBegin) &&
            t.ticks.count() < rs.m_intervalBegin.ticks.count() + m_min.ticks.count())
            end = resolved(rs.m_intervalBegin.ticks.count() + m_min.ticks.count());
        rs.m_activeEnd = rs.m_simpleEnd = end;
        changedEnd = end;
        return true;
    }
    // Saved because repeatInterval overwrites the iteration begin with t, and the length of the
    // iteration that just ended is needed below.
    const ClockValue before = rs.m_iterationBegin;
    ClockValue next;
    repeatInterval(t, container, next, true, visited);
    // With n = 2.5 and iterations from 0 and 4 s, the report at 8 s makes m_iteration 2. The
    // length is 8 - 4 = 4 s and the end is 8 + 4 * 0.5 = 10 s.
    if (!(n > 0) || static_cast<int64_t>(std::floor(n)) != rs.m_iteration || !isResolved(before))
        return false;
    // The last iteration is partial: the fraction of the iteration that just ended.
    const int64_t length = t.ticks.count() - before.ticks.count();
    const ClockValue end = resolved(t.ticks.count() + static_cast<int64_t>(length * (n - std::floor(n))));
    // repeatDur bounds the active duration from the interval's begin, not from time 0.
    if (isResolved(m_repeatDur) && isResolved(rs.m_intervalBegin) &&
        !(rs.m_intervalBegin.ticks.count() + m_repeatDur.ticks.count() > end.ticks.count()))
        return false;
    rs.m_activeEnd = rs.m_simpleEnd = end;
    changedEnd = end;
    return true;
}

// Entry point for a report from outside. Inside a running life cycle it does not reschedule, since
// that call returns the next due time itself.
void SMILTiming::handleImplicitDurationEnded(const ClockValue& t, Container* container)
{
    Visited visited;
    ClockValue changed;
    if (handleImplicitDurationEnded(t, container, visited, changed))
        notifyCurrentIntervalChanged(t, container, false, true, visited, false);
    if (!run().m_inLifeCycle)
        rescheduleLifeCycle(container, t, visited);
}

// Rebuilds the interval of an element that is waiting to begin, after its instances or durations
// changed. A deferred element keeps the begin it was held at; another takes the first begin at or
// after t, beyond any skipped one. An end instance exactly at t is not used as the limit.
void SMILTiming::updateInterval(const ClockValue& t, Container* container, Visited& visited)
{
    auto& rs = run();
    ClockValue b = kUnresolved;
    bool ok;
    if (rs.m_deferred) {
        b = rs.m_intervalBegin;
        ok = isResolved(b);
    } else {
        auto it = rs.m_beginInstances.lower_bound(t);
        if (isResolved(rs.m_skippedBegin) && isResolved(t) && !(rs.m_skippedBegin.ticks < t.ticks))
            it = rs.m_beginInstances.upper_bound(rs.m_skippedBegin);
        ok = it != rs.m_beginInstances.end() && isResolved(it->first);
        if (ok)
            b = it->first;
    }
    ok = ok && beforeParentSimpleEnd(b);
    ClockValue end;
    if (ok) {
        ClockValue L;
        InstanceMap::iterator found;
        ok = endLimit(b, &t, L, found);
        if (ok) {
            end = restartCut(b, sum(b, computeActiveDuration(L, false)));
            if (ContainerSeam::isSMILPlayer(container) && m_parent && !endsInParent(b, end))
                ok = false;
        }
    }
    // Going back from state 2 to 1 makes the life cycle search again, and the dependents are told
    // to drop times based on the lost interval.
    if (!ok) {
        if (rs.m_state == 2)
            rs.m_state = 1;
        resetActiveInterval();
        rs.m_deferred = false;
        notifyCurrentIntervalPruned(t, container, visited);
        return;
    }
    // Kept for comparison because setActiveInterval overwrites both. Dependents hear only of real
    // changes, so an identical result does not set off another round of updates.
    const ClockValue oldBegin = rs.m_intervalBegin, oldEnd = rs.m_activeEnd;
    setActiveInterval(b, end, container);
    const bool beginChanged = !same(oldBegin, rs.m_intervalBegin);
    const bool endChanged = !same(oldEnd, rs.m_activeEnd);
    if (beginChanged || endChanged)
        notifyCurrentIntervalChanged(t, container, beginChanged, endChanged, visited, false);
}

// A waiting interval is rebuilt from its begin. A running one keeps its begin, and only its end is
// computed again, counting the iterations already played.
void SMILTiming::handleSimpleDurationChanged(const ClockValue& t, Container* container)
{
    auto& rs = run();
    Visited visited;
    const bool notBegun = !isResolved(rs.m_intervalBegin) || (isResolved(t) && t.ticks < rs.m_intervalBegin.ticks);
    const bool ended =
        rs.m_state != 3 || (isResolved(rs.m_activeEnd) && isResolved(t) && !(t.ticks < rs.m_activeEnd.ticks));
    if (notBegun || ended) {
        if (rs.m_state == 2 || (rs.m_state == 5 && isResolved(rs.m_intervalBegin)))
            updateInterval(t, container, visited);
    } else {
        ClockValue L;
        InstanceMap::iterator found;
        if (endLimit(rs.m_intervalBegin, nullptr, L, found)) {
            const ClockValue d = computeActiveDuration(L, true);
            ClockValue end = d.kind == ClockValue::Media ? kIndefinite : sum(rs.m_intervalBegin, d);
            end = restartCut(rs.m_intervalBegin, end);
            // The end of a running interval may close or move earlier, never later. An open end
            // becomes 6 s, and 6 s may become 4 s, but a computed 8 s leaves 6 s in place.
            if (!isResolved(rs.m_activeEnd) || less(end, rs.m_activeEnd)) {
                changeActiveEnd(end);
                notifyCurrentIntervalChanged(t, container, false, true, visited, false);
            }
        }
    }
    if (!rs.m_inLifeCycle)
        rescheduleLifeCycle(container, t, visited);
}

// Gives the time since the interval began, without pauses. frozen is set when the value no longer
// moves. In state 5 the stored values are used, because the interval fields may already describe
// the next interval.
int64_t SMILTiming::getActiveTime(const ClockValue& t, bool& frozen) const
{
    auto& rs = run();
    frozen = false;
    if (rs.m_state == 5 && !rs.m_removed) {
        frozen = true;
        return std::max<int64_t>(rs.m_frozenActiveTime, 0);
    }
    if (!isResolved(rs.m_clippedBegin) || !isResolved(t) || t.ticks < rs.m_clippedBegin.ticks ||
        rs.m_activeEnd.kind == ClockValue::Media || (isResolved(rs.m_activeEnd) && !(t.ticks < rs.m_activeEnd.ticks)))
        return 0;
    // During a pause the clock is read at the moment the pause began, so the active time stands
    // still.
    const int64_t now = isResolved(rs.m_pauseTime) ? rs.m_pauseTime.ticks.count() : t.ticks.count();
    int64_t a = now - rs.m_intervalBegin.ticks.count() - rs.m_pausedInActive;
    if (isResolved(rs.m_activeDur) && a > rs.m_activeDur.ticks.count()) {
        a = rs.m_activeDur.ticks.count();
        frozen = true;
    }
    return std::max<int64_t>(a, 0);
}

// Like the active time, but measured from the current iteration. The cap is on the document clock,
// so m_pausedInActive is added to it; past the cap the value is held.
int64_t SMILTiming::getSimpleTime(const ClockValue& t, bool& frozen) const
{
    auto& rs = run();
    frozen = false;
    int64_t s;
    if (rs.m_state == 5 && !rs.m_removed) {
        frozen = true;
        s = rs.m_frozenSimpleTime;
    } else {
        if (!isResolved(rs.m_clippedBegin) || !isResolved(t) || t.ticks < rs.m_clippedBegin.ticks ||
            rs.m_activeEnd.kind == ClockValue::Media ||
            (isResolved(rs.m_activeEnd) && !(t.ticks < rs.m_activeEnd.ticks)) || !isResolved(rs.m_iterationBegin))
            return 0;
        int64_t now = isResolved(rs.m_pauseTime) ? rs.m_pauseTime.ticks.count() : t.ticks.count();
        if (isResolved(rs.m_activeDur)) {
            const int64_t cap = rs.m_intervalBegin.ticks.count() + rs.m_activeDur.ticks.count() + rs.m_pausedInActive;
            if (now > cap) {
                now = cap;
                frozen = true;
            }
        }
        s = std::max<int64_t>(now - rs.m_iterationBegin.ticks.count() - rs.m_pausedInIteration, 0);
    }
    if (isResolved(rs.m_simpleDur) && rs.m_simpleDur.ticks.count() > 0) {
        const int64_t d = rs.m_simpleDur.ticks.count();
        // With d = 3 s, a running 6 s gives 0 and 7 s gives 1 s, while a frozen 6 s gives 3 s. A
        // frozen 0 stays 0.
        const int64_t r = s % d;
        // A frozen end on an iteration boundary shows the iteration's last state, not its first.
        s = (r == 0 && frozen && s > 0) ? d : r;
    }
    return s;
}

// Records the times that a frozen element keeps showing. It has to run before getNextInterval,
// which replaces the interval fields it reads.
void SMILTiming::takeFrozenTimes()
{
    auto& rs = run();
    ClockValue end = rs.m_activeEnd;
    // If min held the interval open, the element stopped moving earlier than it ended. From begin
    // 0 with an active duration of 2 s and an end of 5 s, the frozen active time is 2 s.
    if (isResolved(rs.m_activeDur) && isResolved(rs.m_intervalBegin)) {
        const ClockValue capped =
            resolved(rs.m_intervalBegin.ticks.count() + rs.m_activeDur.ticks.count() + rs.m_pausedInActive);
        if (!isResolved(end) || capped.ticks < end.ticks)
            end = capped;
    }
    if (!isResolved(end) || !isResolved(rs.m_intervalBegin)) {
        rs.m_frozenActiveTime = rs.m_frozenSimpleTime = 0;
        return;
    }
    rs.m_frozenActiveTime = end.ticks.count() - rs.m_intervalBegin.ticks.count() - rs.m_pausedInActive;
    rs.m_frozenSimpleTime = isResolved(rs.m_iterationBegin)
                                ? end.ticks.count() - rs.m_iterationBegin.ticks.count() - rs.m_pausedInIteration
                                : rs.m_frozenActiveTime;
}

} // namespace svg
