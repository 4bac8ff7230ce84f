// svg::SMILTiming dependency arcs and instance times: entering and leaving the rendering tree,
// linking conditions to their syncbases, event targets and access keys, the instance maps, wall
// clocks in document time, events, and the propagation of interval changes to dependents.
#include "device/svglib/smil/SMILTiming.h"

#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/internal/SmilLimits.h"

#include <vector>

namespace svg {

namespace {

constexpr int64_t kNsPerSecond = 1000000000LL;
// The LL suffix makes the product 64-bit: a day is 86,400,000,000,000 ns, far past the range of a
// 32-bit int.
constexpr int64_t kNsPerDay = 86400LL * kNsPerSecond;
// Fixed zone offsets of real zones lie within +-14 h; a time-of-day mode above this is one with
// the "X" marker (the marker adds 100000 to the offset, so "-05:00X" is 82000, which a plain
// offset of that size cannot be).
constexpr int32_t kLargestRealZoneOffset = 50400;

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

Element* elementById(Container* container, const std::string& id)
{
    // An empty id yields null here, so callers handle "no id" themselves: addArc and removeArc
    // turn to the default events target for event conditions and skip the link for syncbases.
    if (!container || id.empty())
        return nullptr;
    XMLElement* e = container->getElementById(id);
    return e && e->isEngineElement() ? static_cast<Element*>(e) : nullptr;
}

// The union of both dependents sets, each once, in address order; a copy, since handlers may
// change the sets.
std::vector<SMILTiming*> dependentsOf(const LazySet<SMILTiming*>& a, const LazySet<SMILTiming*>& b)
{
    std::set<SMILTiming*> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    return std::vector<SMILTiming*>(all.begin(), all.end());
}

EventArc timingArc(Event::Type type, SMILTiming* timing)
{
    // addArc inserts this value and removeArc erases by an equal one, so both have to build it
    // here; a field that differed between the two would leave the key bound to the timing.
    return EventArc{type, EventArc::TIMING, ClockValue(ClockValue::Indefinite, ticks(0)), static_cast<void*>(timing)};
}

// Before an entry of the origin is added to an instance map that holds `limit` entries of it
// already: the earliest of them, which goes; else the map's end.
template <class Map> typename Map::iterator earliestPastLimit(Map& map, int origin, int limit)
{
    // A map with fewer entries in total than the limit cannot hold that many of one origin, so the
    // usual small map costs no walk.
    if (map.size() < static_cast<size_t>(limit))
        return map.end();
    int ofOrigin = 0;
    typename Map::iterator earliest = map.end();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->second.origin == origin) {
            // The map is ordered by time, so the first entry met with the origin is the earliest
            // one.
            if (earliest == map.end())
                earliest = it;
            ++ofOrigin;
        }
    // With a limit of 3 and entries of the origin at 1s, 4s and 9s, the entry at 1s is returned.
    // The caller erases it before it inserts the new one, so the count stays at 3.
    return ofOrigin >= limit ? earliest : map.end();
}

} // namespace

// Strict order for the child sets: the document's comparison decides when it tells the two apart,
// and the pointer order breaks ties and covers timings without an element or document. Two
// distinct timings must not compare as equal, or the set would drop one of them as a duplicate.
bool SMILTiming::LessByDocOrder::operator()(const SMILTiming* a, const SMILTiming* b) const
{
    if (a == b)
        return false;
    const Element* ea = a->m_element;
    const Element* eb = b->m_element;
    if (ea && eb && ea->document()) {
        const int c = ea->document()->compare(ea, eb);
        if (c != 0)
            return c < 0;
    }
    return std::less<const SMILTiming*>()(a, b);
}

// --- instance maps ---------------------------------------------------------------------

SMILTiming::InstanceMap::iterator SMILTiming::insertInstance(InstanceMap& map, const ClockValue& at,
                                                            const InstanceTime& instance)
{
    auto it = map.emplace(at, instance);
    // The condition remembers just its newest instance. An older one stays in the map and still
    // names the condition, but the condition no longer points to it. Storing the iterator works
    // because multimap iterators survive the insertion and erasure of other entries.
    if (instance.point)
        instance.point->instance = it;
    return it;
}

void SMILTiming::eraseInstance(InstanceMap& map, InstanceMap::iterator it)
{
    // The link is dropped only if it names this very entry. A condition that made instances at 2s
    // and then 5s points at 5s; erasing the one at 2s must leave that link alone. Going straight
    // to map.erase would leave the condition with a dangling iterator.
    if (TimePoint* p = it->second.point; p && p->instance && *p->instance == it)
        p->instance.reset();
    map.erase(it);
}

void SMILTiming::clearInstances()
{
    auto& rs = run();
    // The links go before the maps are emptied, because clear() invalidates the iterators and a
    // later eraseInstance through a leftover link would use a dead one.
    for (auto* list : {&rs.m_beginList, &rs.m_endList})
        for (TimePoint& p : *list)
            p.instance.reset();
    rs.m_beginInstances.clear();
    rs.m_endInstances.clear();
}

void SMILTiming::limitDynamicInstances(InstanceMap& map)
{
    // Origin 3 marks instances made by events and by beginElementAt or endElementAt. This runs
    // before the insertion, so the entry about to be added is not itself a candidate for removal.
    auto it = earliestPastLimit(map, 3, smil_limits::kMaxDynamicInstances);
    if (it != map.end())
        eraseInstance(map, it);
}

void SMILTiming::limitSyncbaseInstances(InstanceMap& map)
{
    auto it = earliestPastLimit(map, 2, smil_limits::kMaxSyncbaseInstances);
    if (it != map.end())
        eraseInstance(map, it);
}

// --- entering and leaving the rendering tree -------------------------------------------

bool SMILTiming::isTopTimeContainer(Container* container) const
{
    return container && container->topTimeContainer() == this;
}

bool SMILTiming::hasZeroImplicitDuration() const
{
    if (!m_element)
        return false;
    // For these kinds resetIntervalState sets the implicit duration to 0 instead of indefinite, so
    // nothing has to report the end of their content.
    const SVGElement k = m_element->kind();
    return k == SVG_AUXCMD || k == SVG_IMAGE || k == SMIL_SCRIPT;
}

// Builds the run-time state in a fixed order: parent, condition lists, effective values, links,
// first instance times. If the parent already has an interval, or this is the top time container,
// the times are then placed on the running time line and the element is scheduled. Otherwise it
// waits until the parent's notifyNewInterval resets and schedules its children.
void SMILTiming::enterRenderingTree(Container* container, const ClockValue& time)
{
    auto& rs = run();
    if (rs.m_exprScript && ms_pfnRootExpr)
        ms_pfnRootExpr(rs.m_exprScript.get(), container);
    // Instances hold pointers to the points of the old lists, so they have to go before those
    // lists are cleared and rebuilt below.
    clearInstances();

    // Parent time container.
    m_parent = nullptr;
    if (container && m_element) {
        // In a document container the tree is flat: an element other than the root gets the root's
        // timing as parent or, if the root has none, the container's top time container. In other
        // containers the nearest ancestor with a timing is the parent.
        if (container->type() == Container::TYPE_DOCUMENT) {
            Element* root = container->getRootElement();
            SMILTiming* top = root && root->timing() ? root->timing() : container->topTimeContainer();
            if (m_element != root && top && top != this)
                m_parent = top;
        } else if (container->getRootElement()) {
            for (XMLElement* p = m_element->parent(); p; p = p->parent())
                if (p->isEngineElement() && static_cast<Element*>(p)->timing()) {
                    m_parent = static_cast<Element*>(p)->timing();
                    break;
                }
        }
        if (m_parent)
            m_parent->m_children.insert(m_parent->m_children.end(), this);
    }

    // Begin list.
    bool local = false;
    rs.m_beginList.clear();
    auto indefinitePoint = [] {
        TimePoint p;
        p.kind = Indefinite;
        p.offset = kIndefinite;
        return p;
    };
    if (m_beginText == "indefinite") {
        rs.m_beginList.push_back(indefinitePoint());
    } else if (!m_beginText.empty() && !parseTimePointList(m_beginText.c_str(), rs.m_beginList, container, &local)) {
        // A failed parse keeps the points read so far, so they are dropped. The indefinite point
        // put in their place keeps the list from being empty, since initInstanceTimes gives an
        // empty list a begin at 0. A discard element keeps the empty list and so gets that default
        // begin.
        rs.m_beginList.clear();
        if (!m_element || m_element->kind() != SVG_DISCARD)
            rs.m_beginList.push_back(indefinitePoint());
    }
    // "X" points of the document element name the most recent occurrence of a time of day, which
    // the document's own start replaces.
    if (local && container && m_element && container->documentElement() == m_element)
        rs.m_beginList.remove_if([](const TimePoint& p) {
            // A local "X" point has the mode 86400 + 100000 = 186400 and falls in this range. A
            // plain local time (86400) and dates (200000 and up) stay.
            return p.kind == WallClock && p.detail >= kWallClockX && p.detail < kWallClockDate;
        });
    // Children of a seq follow the previous child; only a plain offset survives, as a delay.
    if (m_parent && m_parent->m_semantics == SemanticsSeq) {
        TimePoint p;
        p.kind = PreviousEnd;
        p.offset = resolved(0);
        // Only the first condition counts: begin="2s; 5s" delays the child by 2s after the
        // previous one ends. A negative offset such as "-3s" becomes 0, and an event, syncbase or
        // indefinite condition gives no delay.
        if (!rs.m_beginList.empty()) {
            const TimePoint& first = rs.m_beginList.front();
            if (first.kind == SyncBegin && first.id.empty() && isResolved(first.offset))
                p.offset = resolved(std::max<int64_t>(first.offset.ticks.count(), 0));
        }
        rs.m_beginList.clear();
        rs.m_beginList.push_back(p);
    }

    // End list.
    rs.m_endList.clear();
    // Unlike the begin list, an end list that does not parse is simply left empty: there is then
    // no end condition, and no indefinite point stands in for it.
    if (m_endText == "indefinite")
        rs.m_endList.push_back(indefinitePoint());
    else if (!m_endText.empty() && !parseTimePointList(m_endText.c_str(), rs.m_endList, container, &local))
        rs.m_endList.clear();

    if (local && container)
        container->setWallClockWatch(true);

    computeEffectiveValues();
    // Linking comes before the instance times, because initInstanceTimes adds the open entry for
    // an end syncbase only when the condition's base is already set.
    xlink(container);
    initInstanceTimes(time, container);

    const bool top = isTopTimeContainer(container);
    // Without a parent and without being the top container there is no time line to run on, so the
    // element stays linked but unscheduled.
    if (!m_parent && !top)
        return;
    // A parent still waiting for its begin has no time to base the children on. It resets and
    // schedules them itself once it gets an interval.
    if (!m_parent || isResolved(m_parent->run().m_intervalBegin)) {
        Visited visited;
        // Moves offsets to the parent's current iteration. It also drops instances from syncbases
        // below the parent, so the loops that add times from bases already running have to come
        // after it.
        resetInstanceTimes(container, m_parent ? m_parent : this, time, visited);
        // Conditions whose base already has an interval.
        for (TimePoint& p : rs.m_beginList) {
            if (p.kind == SyncEnd && p.base) {
                const SMILTiming* s = static_cast<const SMILTiming*>(p.base);
                if (isResolved(s->run().m_intervalBegin) && isResolved(s->run().m_activeEnd))
                    insertInstance(rs.m_beginInstances, sum(s->run().m_activeEnd, p.offset),
                                   InstanceTime{2, kIndefinite, const_cast<SMILTiming*>(s), &p});
            } else if (p.kind == PreviousEnd) {
                if (const SMILTiming* s = previousInSequence(); s && isResolved(s->run().m_activeEnd))
                    insertInstance(rs.m_beginInstances, sum(s->run().m_activeEnd, p.offset),
                                   InstanceTime{2, kIndefinite, const_cast<SMILTiming*>(s), &p});
            } else if (p.kind == SyncBegin && p.base) {
                const SMILTiming* s = static_cast<const SMILTiming*>(p.base);
                if (isResolved(s->run().m_intervalBegin))
                    insertInstance(rs.m_beginInstances, sum(s->run().m_intervalBegin, p.offset),
                                   InstanceTime{2, kIndefinite, const_cast<SMILTiming*>(s), &p});
            }
        }
        for (TimePoint& p : rs.m_endList) {
            if (!p.base || !isResolved(p.offset) || (p.kind != SyncBegin && p.kind != SyncEnd))
                continue;
            SMILTiming* s = static_cast<SMILTiming*>(p.base);
            if (!isResolved(s->run().m_intervalBegin) || (p.kind == SyncEnd && !isResolved(s->run().m_activeEnd)))
                continue;
            // An end condition on another element's end may still hold its indefinite entry from
            // initInstanceTimes. It is replaced: with the base ending at 8s and an offset of 1s,
            // the indefinite entry goes and 9s takes its place.
            if (p.instance)
                eraseInstance(rs.m_endInstances, *p.instance);
            insertInstance(rs.m_endInstances,
                           sum(p.kind == SyncBegin ? s->run().m_intervalBegin : s->run().m_activeEnd, p.offset),
                           InstanceTime{2, kIndefinite, s, &p});
        }
        // A fresh set, since the one passed to resetInstanceTimes may already hold timings reached
        // there, and those would be skipped in this second propagation.
        Visited again;
        rescheduleLifeCycle(container, time, again);
        // A parentless top container in a document that has no begin conditions does not by itself
        // mark the container as having timed content; its begin at 0 is merely the default.
        if (!m_parent && container && container->type() == Container::TYPE_DOCUMENT && rs.m_beginList.empty())
            return;
    }
    if (container)
        container->setHasTimedContent(true);
}

// Takes the timing out of the graph. The interval is ended first, while parent, children and
// dependents are still linked and can be told. Only then are the schedule entry, the conditions,
// the parent's pointers and the dependents' pointers removed. After that neither the parent nor
// the recorded dependents refer to this timing, so its owner may destroy it.
void SMILTiming::leaveRenderingTree(Container* container, const ClockValue& time)
{
    auto& rs = run();
    const ClockValue t = isResolved(time) ? time : resolved(0);
    Visited visited;
    earlyTermination(t, container, visited);
    reschedule(container, INT64_MIN);
    if (rs.m_pendingEvents > 0) {
        rs.m_pendingEvents = 0;
        if (container && m_element)
            container->removeTimeTriggersFor(m_element);
    }
    xunlink(container);
    if (m_parent) {
        m_parent->m_children.erase(this);
        if (m_parent->run().m_previousChild == this)
            m_parent->run().m_previousChild = nullptr;
        // The parent must not keep pointers to a timing that may go away.
        if (m_parent->run().m_activeChild == this)
            m_parent->run().m_activeChild = nullptr;
        // erase returns the following entry, so the loop advances only over entries it keeps;
        // advancing an erased iterator would be invalid.
        for (auto it = m_parent->run().m_pauseQueue.begin(); it != m_parent->run().m_pauseQueue.end();)
            it = it->timing == this ? m_parent->run().m_pauseQueue.erase(it) : std::next(it);
        m_parent = nullptr;
    }
    // Dependents forget this syncbase, so that no condition or instance points at it.
    for (SMILTiming* d : dependentsOf(rs.m_beginDependents, rs.m_endDependents)) {
        // The id of the condition is kept and only the pointer is cleared, so backlink can link it
        // again if an element with that id enters the tree.
        for (auto* list : {&d->run().m_beginList, &d->run().m_endList})
            for (TimePoint& p : *list)
                if ((p.kind == SyncBegin || p.kind == SyncEnd) && p.base == this)
                    p.base = nullptr;
        // The instance times themselves stay in the dependents' maps, without a syncbase.
        // resetInstanceTimes leaves such entries where they are, because it drops syncbase
        // instances only by their base.
        for (auto* map : {&d->run().m_beginInstances, &d->run().m_endInstances})
            for (auto& [at, instance] : *map)
                if (instance.syncbase == this)
                    instance.syncbase = nullptr;
    }
    // The children lose their parent but are not unlinked from their own conditions; that happens
    // when each of them leaves the tree.
    for (SMILTiming* c : m_children)
        if (c->m_parent == this)
            c->m_parent = nullptr;
    m_children.clear();
    rs.m_activeChild = rs.m_previousChild = nullptr;
    rs.m_pauseQueue.clear();
    rs.m_beginDependents.clear();
    rs.m_endDependents.clear();
    clearInstances();
}

// --- linking ---------------------------------------------------------------------------

void SMILTiming::xlink(Container* container)
{
    auto& rs = run();
    for (auto* list : {&rs.m_beginList, &rs.m_endList})
        for (TimePoint& p : *list) {
            // The arc is added before the id is tested, because addArc may fill in the id of the
            // default events target. The back link is registered even if no element was found,
            // which is how a base that enters the tree later gets linked through backlink.
            // "document" names the container itself, so it needs no back link.
            addArc(container, p, nullptr);
            if (container && m_element && p.kind != AccessKey && !p.id.empty() && p.id != "document")
                container->addBackLink(p.id, Container::BackLink::TIMING, m_element);
        }
}

void SMILTiming::xunlink(Container* container)
{
    auto& rs = run();
    for (auto* list : {&rs.m_beginList, &rs.m_endList})
        for (TimePoint& p : *list) {
            // The same test as in xlink, so that each back link registered there is taken off
            // again. It still works after removeArc, which clears the base but keeps the id.
            removeArc(container, p, nullptr);
            if (container && m_element && p.kind != AccessKey && !p.id.empty() && p.id != "document")
                container->removeBackLink(p.id, Container::BackLink::TIMING, m_element);
        }
}

void SMILTiming::backlink(Container* container, Element* element)
{
    auto& rs = run();
    if (!element)
        return;
    for (auto* list : {&rs.m_beginList, &rs.m_endList})
        for (TimePoint& p : *list)
            if (p.kind != AccessKey && p.id == element->id())
                addArc(container, p, element);
}

void SMILTiming::backunlink(Container* container, Element* element)
{
    auto& rs = run();
    if (!element)
        return;
    // removeArc only ever takes instances away, so a changed total is enough to tell that this
    // element had contributed times.
    const size_t before = rs.m_beginInstances.size() + rs.m_endInstances.size();
    for (auto* list : {&rs.m_beginList, &rs.m_endList})
        for (TimePoint& p : *list)
            if (p.kind != AccessKey && p.id == element->id())
                removeArc(container, p, element);
    // A waiting interval built on instances of the element that left is chosen again.
    if (before != rs.m_beginInstances.size() + rs.m_endInstances.size() && !rs.m_inLifeCycle && container) {
        const ClockValue t = container->currentTime();
        Visited visited;
        // State 2 waits for its interval, and state 5 with a resolved begin has ended one and
        // waits for the next. An interval already running is kept and only the schedule is
        // refreshed.
        if (rs.m_state == 2 || (rs.m_state == 5 && isResolved(rs.m_intervalBegin)))
            updateInterval(t, container, visited);
        rescheduleLifeCycle(container, t, visited);
    }
}

// Links one condition to what it waits for and stores that in p.base. The pointer's type depends
// on the kind: a SMILTiming for syncbases, an EventTarget for events, repeats and access keys.
// Since base is a void pointer, it must be cast back to exactly the type it was stored as. A
// condition that finds no target keeps its text and can be linked later by backlink.
void SMILTiming::addArc(Container* container, TimePoint& p, Element* element)
{
    switch (p.kind) {
    case SyncBegin:
    case SyncEnd: {
        // A sync condition without an id is a plain offset from the parent's begin. It depends on
        // nobody and gets its instance in initInstanceTimes.
        if (p.id.empty())
            return;
        Element* e = element ? element : elementById(container, p.id);
        // The element itself counts too: begin="e.end+1s" on e itself runs it again and again.
        if (!e || !e->timing())
            return;
        SMILTiming* s = e->timing();
        (p.kind == SyncBegin ? s->run().m_beginDependents : s->run().m_endDependents).insert(this);
        // The dependents are a set, so two conditions on the same base make one entry. The
        // handlers walk both condition lists and serve each condition whose base matches.
        p.base = s;
        return;
    }
    case EventBase:
    case RepeatBase: {
        // Cleared first so that each early return below leaves the condition unlinked; trig
        // compares the base with the event's source and then finds no match.
        p.base = nullptr;
        if (!container)
            return;
        if (p.kind == RepeatBase && (p.id == "document" || p.detail <= 0))
            return;
        // For a repeat condition detail is the iteration number, not an event type. The arc
        // therefore listens to repeat events in general, and trig compares the number.
        const Event::Type type = p.kind == EventBase ? static_cast<Event::Type>(p.detail) : Event::REPEAT_EVENT;
        if (p.id == "document") {
            container->addArc(type, EventArc::TIMING, static_cast<void*>(this));
            p.base = static_cast<EventTarget*>(container);
            container->setEventDriven(true);
            return;
        }
        Element* target = element ? element : p.id.empty() ? getDefaultEventsTarget(container)
                                                           : elementById(container, p.id);
        // Done before the target is checked, so a condition whose target is not in the tree yet
        // makes the container event-driven too.
        if (p.kind == EventBase)
            container->setEventDriven(true);
        if (!target)
            return;
        // From here on the default target is an ordinary named base: xlink registers a back link
        // for it, and removeArc finds it again by id. If the target has no id, the id stays empty
        // and removeArc asks for the default target again.
        if (p.id.empty())
            p.id = target->id();
        target->addArc(type, EventArc::TIMING, static_cast<void*>(this));
        p.base = static_cast<EventTarget*>(target);
        return;
    }
    case AccessKey:
        if (!container)
            return;
        // Indexing creates the set for a key on first use. removeArc erases it once its last arc
        // is gone, so only keys with arcs remain in the map.
        container->accessKeys()[p.detail].insert(timingArc(Event::KEYDOWN, this));
        p.base = static_cast<EventTarget*>(container);
        return;
    default:
        return;
    }
}

void SMILTiming::removeArc(Container* container, TimePoint& p, Element* element)
{
    auto& rs = run();
    switch (p.kind) {
    case SyncBegin:
    case SyncEnd:
        if (p.base) {
            SMILTiming* s = static_cast<SMILTiming*>(p.base);
            (p.kind == SyncBegin ? s->run().m_beginDependents : s->run().m_endDependents).erase(this);
            // The instance times that syncbase made go with the link.
            for (InstanceMap* map : {&rs.m_beginInstances, &rs.m_endInstances})
                for (auto it = map->begin(); it != map->end();) {
                    // The iterator moves on before the entry may be erased, since erasing
                    // invalidates only the iterator to that entry.
                    auto cur = it++;
                    // Both must match: another condition on the same base keeps its own instances
                    // until removeArc runs for it.
                    if (cur->second.point == &p && cur->second.syncbase == s)
                        eraseInstance(*map, cur);
                }
        }
        p.base = nullptr;
        return;
    case EventBase:
    case RepeatBase: {
        // An unlinked condition, or one without a container, has no arc to take off; clearing the
        // base is all that is left.
        if (!p.base || !container) {
            p.base = nullptr;
            return;
        }
        const Event::Type type = p.kind == EventBase ? static_cast<Event::Type>(p.detail) : Event::REPEAT_EVENT;
        if (p.base == static_cast<EventTarget*>(container)) {
            container->removeArc(type, EventArc::TIMING, static_cast<void*>(this));
        } else {
            // The target is found again rather than reached through the stored pointer, which may
            // name an element that is gone; only the element the arc was added to is touched.
            Element* target = element ? element : elementById(container, p.id);
            if (!target && p.id.empty())
                target = getDefaultEventsTarget(container);
            if (target && static_cast<EventTarget*>(target) == p.base)
                target->removeArc(type, EventArc::TIMING, static_cast<void*>(this));
        }
        p.base = nullptr;
        return;
    }
    case AccessKey:
        if (container) {
            auto& keys = container->accessKeys();
            if (auto it = keys.find(p.detail); it != keys.end()) {
                it->second.erase(timingArc(Event::KEYDOWN, this));
                if (it->second.empty())
                    keys.erase(it);
            }
        }
        p.base = nullptr;
        return;
    default:
        return;
    }
}

// --- instance times --------------------------------------------------------------------

void SMILTiming::resetIntervalState()
{
    auto& rs = run();
    // State 1 means that no interval has been chosen yet; getFirstInterval starts from here.
    rs.m_state = 1;
    resetActiveInterval();
    // These are unresolved until an interval has run. handleIntervalPruned checks that the
    // previous child's m_lastEnd is resolved before it uses it as a begin.
    rs.m_lastEnd = rs.m_lastBegin = kUnresolved;
    rs.m_pauseTime = kIndefinite;
    rs.m_pausedInActive = rs.m_pausedInIteration = 0;
    rs.m_deferred = false;
    rs.m_skippedBegin = kIndefinite;
    rs.m_implicitDur = hasZeroImplicitDuration() ? resolved(0) : kIndefinite;
}

// Starts over with the instances that can be known without any other element running: plain
// offsets and wall clocks. Syncbase begins, events and access keys add theirs later, through
// handleNewInterval and trig. The time argument is not used, since offsets are entered relative to
// 0 and resetInstanceTimes moves them onto the parent's time line.
void SMILTiming::initInstanceTimes(const ClockValue&, Container* container)
{
    auto& rs = run();
    resetIntervalState();
    clearInstances();
    if (rs.m_beginList.empty()) {
        // The default begin at 0 applies without a parent or in a par. An excl child without
        // conditions gets no instance and has to be begun otherwise; a seq child has its
        // previous-end point, so its list is not empty.
        if (!m_parent || m_parent->m_semantics == SemanticsPar)
            insertInstance(rs.m_beginInstances, resolved(0), InstanceTime{1, resolved(0), nullptr, nullptr});
    } else {
        for (TimePoint& p : rs.m_beginList) {
            if (p.kind == SyncBegin && p.id.empty() && isResolved(p.offset)) {
                // The offset is stored twice: as the key, which moves with each restart of the
                // parent, and as baseOffset, which keeps the distance from the parent's begin.
                insertInstance(rs.m_beginInstances, p.offset, InstanceTime{1, p.offset, nullptr, &p});
            } else if (p.kind == WallClock) {
                // A wall-clock instance is already in document time. Its point is of the
                // wall-clock kind, so resetInstanceTimes does not shift it with the parent.
                const ClockValue v = wallClockToDocTime(p.offset, p.detail, container);
                if (isResolved(v))
                    insertInstance(rs.m_beginInstances, v, InstanceTime{1, kIndefinite, nullptr, &p});
            }
        }
    }
    // Recomputed from the kinds in the end list, whether or not their targets have been found.
    rs.m_endHasEventConditions = false;
    for (TimePoint& p : rs.m_endList) {
        switch (p.kind) {
        case SyncBegin:
            if (p.id.empty() && (isResolved(p.offset) || p.offset.kind == ClockValue::Indefinite))
                insertInstance(rs.m_endInstances, p.offset, InstanceTime{1, p.offset, nullptr, &p});
            break;
        case Indefinite:
            insertInstance(rs.m_endInstances, kIndefinite, InstanceTime{1, kIndefinite, nullptr, &p});
            break;
        case WallClock: {
            const ClockValue v = wallClockToDocTime(p.offset, p.detail, container);
            if (isResolved(v))
                insertInstance(rs.m_endInstances, v, InstanceTime{1, kIndefinite, nullptr, &p});
            break;
        }
        case SyncEnd:
            // Holds an open end while the base's own end is not known. handleIntervalChanged
            // removes it through p.instance and enters the real time once the base's interval
            // changes.
            if (p.base)
                insertInstance(rs.m_endInstances, kIndefinite,
                               InstanceTime{2, kIndefinite, static_cast<SMILTiming*>(p.base), &p});
            break;
        case EventBase:
        case RepeatBase:
        case AccessKey:
            rs.m_endHasEventConditions = true;
            break;
        default:
            break;
        }
    }
}

void SMILTiming::reinitInstanceTimes(const ClockValue& time, Container* container)
{
    initInstanceTimes(time, container);
    const std::vector<SMILTiming*> children(m_children.begin(), m_children.end());
    for (SMILTiming* c : children)
        c->reinitInstanceTimes(time, container);
}

bool SMILTiming::isBelow(const SMILTiming* ancestor) const
{
    // Only true ancestors count: a timing is not below itself, which is why resetInstanceTimes
    // tests for equality with the restarting timing separately.
    for (const SMILTiming* p = m_parent; p; p = p->m_parent)
        if (p == ancestor)
            return true;
    return false;
}

// Prepares this timing and everything below it for a restart of R at t. Begin offsets are placed
// on the parent's new iteration, stale event times and times from syncbases inside R are dropped,
// and the interval state goes back to the start. R is passed down unchanged, so each descendant
// can tell which syncbases restart along with it.
void SMILTiming::resetInstanceTimes(Container* container, SMILTiming* R, const ClockValue& t, Visited& visited)
{
    auto& rs = run();
    // Read before resetIntervalState runs, because dependents are told about a lost interval only
    // if there was one.
    const bool hadBegin = isResolved(rs.m_intervalBegin);
    // The begin of the parent's current iteration, not of its interval, so the children of a
    // repeating container start afresh in each iteration.
    const ClockValue parentBegin = m_parent ? m_parent->run().m_iterationBegin : resolved(0);

    if (m_parent && m_parent->m_semantics == SemanticsSeq) {
        while (!rs.m_beginInstances.empty())
            eraseInstance(rs.m_beginInstances, rs.m_beginInstances.begin());
        // Only the first child of a seq gets a begin from the parent: with an iteration begin of
        // 10s and a delay of 2s it starts at 12s. Later children wait for the previous child to
        // end. The instance has origin 2 but no syncbase, so the rebasing below leaves it as it
        // is.
        if (!m_parent->m_children.empty() && *m_parent->m_children.begin() == this) {
            TimePoint* p = rs.m_beginList.empty() ? nullptr : &rs.m_beginList.front();
            const ClockValue offset = p ? p->offset : resolved(0);
            insertInstance(rs.m_beginInstances, sum(parentBegin, offset), InstanceTime{2, kIndefinite, nullptr, p});
        }
    }

    auto rebase = [&](InstanceMap& map, bool end) {
        // Moved entries are collected and inserted after the walk. Inserted at once, an entry with
        // a later key would be met again by the same loop.
        std::vector<std::pair<ClockValue, InstanceTime>> again;
        for (auto it = map.begin(); it != map.end();) {
            auto cur = it++;
            InstanceTime& in = cur->second;
            // Strictly before: on a restart at 10s a dynamic instance at 9s is dropped, while one
            // at exactly 10s still counts.
            const bool beforeNow = isResolved(cur->first) && isResolved(t) && cur->first.ticks < t.ticks;
            if (in.origin == 3) {
                if (beforeNow)
                    eraseInstance(map, cur);
            } else if (in.origin == 2) {
                // A syncbase that is R or lies below it restarts as well and will announce new
                // times, so its old ones are void. Times from bases outside R stay valid. In the
                // end map an entry that is not resolved is kept, as it already stands for an
                // unknown end.
                if (in.syncbase && (in.syncbase == R || in.syncbase->isBelow(R)) && (!end || isResolved(cur->first))) {
                    InstanceTime placeholder = in;
                    // Has to be read before eraseInstance, which clears the link it tests. Only
                    // the condition's newest end instance is replaced by an indefinite one, so a
                    // condition with several old instances ends up with a single open end.
                    const bool current = in.point && in.point->instance && *in.point->instance == cur;
                    eraseInstance(map, cur);
                    if (end && current)
                        again.emplace_back(kIndefinite, placeholder);
                }
            } else if (!in.point || (in.point->kind == SyncBegin && in.point->id.empty())) {
                if (end && !isResolved(in.baseOffset))
                    continue;
                // Computed from baseOffset and not from the current key, so shifts do not add up:
                // a begin of 3s gives 13s for a parent iteration at 10s and 23s for one at 20s.
                const ClockValue v = sum(parentBegin, in.baseOffset);
                // Entries whose time does not change stay in place, which keeps their links and
                // their order among equal times.
                if (v.kind != cur->first.kind || (isResolved(v) && v.ticks != cur->first.ticks)) {
                    // Copied before the erase, since the reference points into the entry being
                    // erased.
                    InstanceTime copy = in;
                    eraseInstance(map, cur);
                    again.emplace_back(v, copy);
                }
            }
        }
        for (auto& [at, in] : again)
            insertInstance(map, at, in);
    };
    rebase(rs.m_beginInstances, false);
    rebase(rs.m_endInstances, true);

    resetIntervalState();
    rs.m_activeChild = rs.m_previousChild = nullptr;
    rs.m_pauseQueue.clear();
    rs.m_pauseSequence = 0;

    // R is skipped because it is the one that restarts and tells its own news; the timings below
    // it lose their interval as a side effect, and their dependents would not hear of it
    // otherwise.
    if (this != R && hadBegin)
        notifyCurrentIntervalPruned(t, container, visited);
    // A copy, because resetting a child runs notifications that may change the set of children
    // while it is being walked.
    const std::vector<SMILTiming*> children(m_children.begin(), m_children.end());
    for (SMILTiming* c : children)
        c->resetInstanceTimes(container, R, t, visited);
    notifyParentRestart(t, container);
}

// Converts by distance: the wanted wall-clock time minus the present one is added to the current
// document time. With the document at 5s, a date one minute ahead becomes 65s. The result is not
// resolved when the wall clock or the document time is unknown, and initInstanceTimes then enters
// no instance.
ClockValue SMILTiming::wallClockToDocTime(const ClockValue& offset, int32_t mode, Container* container) const
{
    const int64_t now = ContainerSeam::wallClock(container);
    if (now <= 0)
        return kIndefinite;
    const ClockValue current = ContainerSeam::currentTime(container);
    if (current.kind == ClockValue::Media)
        return kIndefinite;
    if (!isResolved(current))
        return ClockValue(current.kind, ticks(0));
    const int64_t cur = current.ticks.count();
    if (mode >= kWallClockDate) {
        // Far dates: a document time that does not fit is no time at all.
        int64_t delta = 0, at = 0;
        // The inputs may lie so far apart that plain 64-bit arithmetic would overflow, which is
        // undefined for signed values; such a date yields indefinite.
        if (__builtin_sub_overflow(offset.ticks.count(), now, &delta) || __builtin_add_overflow(cur, delta, &at))
            return kIndefinite;
        return resolved(at);
    }
    const bool localZone = mode == kWallClockLocal || mode == kWallClockLocal + kWallClockX;
    const bool marker = localZone ? mode == kWallClockLocal + kWallClockX : mode > kLargestRealZoneOffset;
    // Kept apart because the time of day is worked out in whole seconds. Without it the result
    // would be off by up to a second.
    const int64_t fraction = now % kNsPerSecond;
    int64_t e;
    if (localZone) {
        const ical::TimeZone zone = ical::TimeZone::fromOlsonCityName(ContainerSeam::timeZone(container).c_str());
        ical::time d;
        zone.convertFromUTC(now / kNsPerSecond, d);
        e = ((d.hour * 60LL + d.minute) * 60 + d.second) * kNsPerSecond + fraction;
    } else {
        // With the marker, "+02:00X" has the mode 107200, and taking off 100000 gives back the
        // offset of 7200 seconds.
        const int64_t zoneOffset = marker ? mode - kWallClockX : mode;
        const int64_t local = now / kNsPerSecond + zoneOffset;
        // The second modulo keeps the value positive when the offset reaches back before the
        // epoch: 3600 seconds with an offset of -18000 gives -14400, which becomes 72000, or 20:00
        // on the day before.
        e = (((local % 86400) + 86400) % 86400) * kNsPerSecond + fraction;
    }
    int64_t wanted = offset.ticks.count();
    // The marker asks for the latest occurrence: at 09:00 a wanted 10:00 means yesterday's, 23
    // hours before the current document time. Without it the time is taken on the present day,
    // whether past or still to come.
    if (marker && e < wanted)
        wanted -= kNsPerDay;
    return resolved(cur + wanted - e);
}

// --- events and dynamic instances ------------------------------------------------------

bool SMILTiming::activeAt(const ClockValue& t) const
{
    // The begin is included and the end is not: an interval from 2s to 5s is active at 2s but no
    // longer at 5s. An indefinite or unresolved end leaves the interval open, while a media end,
    // which cannot be compared, counts as not active.
    auto& rs = run();
    return isResolved(rs.m_clippedBegin) && isResolved(t) && !(t.ticks < rs.m_clippedBegin.ticks) &&
           rs.m_activeEnd.kind != ClockValue::Media && (!isResolved(rs.m_activeEnd) || t.ticks < rs.m_activeEnd.ticks);
}

// Turns an event into dynamic begin or end instances at the event's own time plus the condition's
// offset. The event's time, not the current document time, decides whether parent and element were
// active. If the parent was not active then, the event is ignored.
void SMILTiming::trig(Container* container, EventTarget* source, Event* event)
{
    auto& rs = run();
    if (!event || !event->time().isResolved())
        return;
    const ClockValue et = event->time();
    if (m_parent && !m_parent->activeAt(et))
        return;
    // Taken once, before any new begin is handled, since handleNewBegin may change the interval;
    // begins and ends are both judged by the state the event found.
    const bool active = activeAt(et);
    auto matches = [&](const TimePoint& p) {
        // An EventTarget pointer is compared with the one addArc stored after casting to the same
        // type. Casting from Element directly could give a different address for the same object.
        if (p.base != static_cast<void*>(source))
            return false;
        switch (p.kind) {
        case EventBase:
            return p.detail == event->type();
        case RepeatBase: {
            if (event->type() != Event::REPEAT_EVENT)
                return false;
            const auto* te = dynamic_cast<const TimeEvent*>(event);
            return te && te->detail == p.detail;
        }
        case AccessKey: {
            if (event->type() != Event::KEYDOWN)
                return false;
            const auto* ke = dynamic_cast<const KeyboardEvent*>(event);
            return ke && ke->keyIdentifier == p.detail;
        }
        default:
            return false;
        }
    };
    bool matchedBegin = false;
    if (!active || m_restart == 0) {
        // Copies: a new instance may change the list's instances, never the list itself.
        std::vector<ClockValue> begins;
        for (const TimePoint& p : rs.m_beginList)
            if (matches(p) && isResolved(p.offset))
                begins.push_back(sum(et, p.offset));
        for (const ClockValue& b : begins)
            handleNewBegin(et, container, b);
        matchedBegin = !begins.empty();
    }
    // A begin that matched with restart "always" wins over an end on the same event. For
    // begin="click" end="click", a click while active restarts the element with "always"; with
    // "whenNotActive" it ends the element instead.
    if (active && (m_restart != 0 || !matchedBegin)) {
        std::vector<ClockValue> ends;
        for (const TimePoint& p : rs.m_endList)
            if (matches(p) && isResolved(p.offset))
                ends.push_back(sum(et, p.offset));
        for (const ClockValue& e : ends)
            handleNewEnd(et, container, e);
    }
}

void SMILTiming::handleNewBegin(const ClockValue& t, Container* container, const ClockValue& b)
{
    auto& rs = run();
    limitDynamicInstances(rs.m_beginInstances);
    // No condition is recorded, so a second event does not replace the first one's instance, and
    // the entry later goes by its age or by the limit.
    insertInstance(rs.m_beginInstances, b, InstanceTime{3, kIndefinite, nullptr, nullptr});
    Visited visited;
    const bool inside = isResolved(rs.m_intervalBegin) && isResolved(t) && !(t.ticks < rs.m_intervalBegin.ticks) &&
                        rs.m_activeEnd.kind != ClockValue::Media &&
                        (!isResolved(rs.m_activeEnd) || t.ticks < rs.m_activeEnd.ticks);
    // With restart "always" a later begin cuts the running interval: in an interval from 2s to
    // 10s, an event at 4s asking for a begin at 6s moves the end to 6s. The instance stays in the
    // map for the next interval to use.
    if (inside && m_restart == 0 && isResolved(b) && rs.m_intervalBegin.ticks < b.ticks &&
        (!isResolved(rs.m_activeEnd) || b.ticks < rs.m_activeEnd.ticks)) {
        changeActiveEnd(b);
        notifyCurrentIntervalChanged(t, container, false, true, visited, false);
    } else if (rs.m_state == 2 || (rs.m_state == 5 && isResolved(rs.m_intervalBegin))) {
        updateInterval(t, container, visited);
    }
    // When this is reached from inside the life cycle, the running call works out the next due
    // time itself.
    if (!rs.m_inLifeCycle)
        rescheduleLifeCycle(container, t, visited);
}

void SMILTiming::handleNewEnd(const ClockValue& t, Container* container, const ClockValue& e)
{
    auto& rs = run();
    limitDynamicInstances(rs.m_endInstances);
    insertInstance(rs.m_endInstances, e, InstanceTime{3, kIndefinite, nullptr, nullptr});
    Visited visited;
    const bool inside = isResolved(rs.m_intervalBegin) && isResolved(t) && !(t.ticks < rs.m_intervalBegin.ticks) &&
                        rs.m_activeEnd.kind != ClockValue::Media &&
                        (!isResolved(rs.m_activeEnd) || t.ticks < rs.m_activeEnd.ticks);
    // Only an end earlier than the present one is applied to a running interval. One equal to the
    // interval's begin is accepted and asks for an empty interval, subject to min.
    const bool inRange = isResolved(e) && !(e.ticks < rs.m_intervalBegin.ticks) &&
                         (!isResolved(rs.m_activeEnd) || e.ticks < rs.m_activeEnd.ticks);
    if (inside && inRange) {
        // The new end is passed as a limit on the duration so that min and max still apply. With a
        // begin at 2s and an end asked for at 5s the limit is 3s; a min of 4s then puts the end at
        // 6s.
        const ClockValue d = computeActiveDuration(resolved(e.ticks.count() - rs.m_intervalBegin.ticks.count()), true);
        // The resolved end is not allowed to lie before t: a condition of "click-5s" with a click
        // at 8s asks for 3s, but the interval ends at 8s, as time already played cannot be taken
        // back.
        ClockValue end;
        if (d.kind == ClockValue::Media || d.kind == ClockValue::Indefinite)
            end = kIndefinite;
        else if (d.kind == ClockValue::Unresolved)
            end = kUnresolved;
        else
            end = resolved(std::max(rs.m_intervalBegin.ticks.count() + d.ticks.count(), t.ticks.count()));
        changeActiveEnd(end);
        notifyCurrentIntervalChanged(t, container, false, true, visited, false);
    } else if (rs.m_state == 2 || (rs.m_state == 5 && isResolved(rs.m_intervalBegin))) {
        updateInterval(t, container, visited);
    }
    if (!rs.m_inLifeCycle)
        rescheduleLifeCycle(container, t, visited);
}

void SMILTiming::beginElementAt(const ClockValue& now, const ClockValue& offset, Container* container)
{
    // Without a resolved present time there is nothing to add the offset to, so the call has no
    // effect.
    if (!isResolved(now))
        return;
    handleNewBegin(now, container, sum(now, offset));
}

void SMILTiming::endElementAt(const ClockValue& now, const ClockValue& offset, Container* container)
{
    if (!isResolved(now))
        return;
    handleNewEnd(now, container, sum(now, offset));
}

// --- propagation -----------------------------------------------------------------------

void SMILTiming::publishDocumentDuration(Container* container)
{
    auto& rs = run();
    // While the length depends on content whose duration may still be unknown, the container's
    // value is left alone. Otherwise an end that is not resolved is published as indefinite.
    if (!container || simpleDurIsImplicit())
        return;
    container->setDocumentDuration(isResolved(rs.m_activeEnd) ? rs.m_activeEnd : kIndefinite);
}

void SMILTiming::notifyNewInterval(const ClockValue& t, Container* container, Visited& visited)
{
    auto& rs = run();
    for (SMILTiming* d : dependentsOf(rs.m_beginDependents, rs.m_endDependents))
        d->handleNewInterval(t, container, this, visited);
    // The null syncbase tells the next child that its predecessor in the seq is speaking, not a
    // base named in a condition.
    if (SMILTiming* next = nextInSequence())
        next->handleNewInterval(t, container, nullptr, visited);
    if (!m_parent && isTopTimeContainer(container))
        publishDocumentDuration(container);
    const std::vector<SMILTiming*> children(m_children.begin(), m_children.end());
    for (SMILTiming* c : children)
        c->resetInstanceTimes(container, this, t, visited);
    // A second loop, so that all children are re-based before the first is scheduled; scheduling
    // one may start propagation that reads the times of its siblings. A child that has meanwhile
    // lost this parent is left out.
    for (SMILTiming* c : children)
        if (c->m_parent == this)
            c->rescheduleLifeCycle(container, t, visited);
}

void SMILTiming::notifyCurrentIntervalChanged(const ClockValue& t, Container* container, bool beginChanged,
                                              bool endChanged, Visited& visited, bool skipSequence)
{
    auto& rs = run();
    // A change of the begin alone concerns neither the end dependents nor the next child in
    // sequence, which follow the end.
    if (beginChanged && !endChanged) {
        for (SMILTiming* d : std::vector<SMILTiming*>(rs.m_beginDependents.begin(), rs.m_beginDependents.end()))
            d->handleIntervalChanged(t, container, this, true, false, visited);
    } else if (endChanged) {
        // When both ends moved, a dependent in both sets must get one call with both flags,
        // because the visited set would turn away a second one.
        const std::vector<SMILTiming*> deps =
            beginChanged ? dependentsOf(rs.m_beginDependents, rs.m_endDependents)
                         : std::vector<SMILTiming*>(rs.m_endDependents.begin(), rs.m_endDependents.end());
        for (SMILTiming* d : deps)
            d->handleIntervalChanged(t, container, this, beginChanged, true, visited);
        if (!skipSequence)
            if (SMILTiming* next = nextInSequence())
                next->handleIntervalChanged(t, container, nullptr, beginChanged, true, visited);
        if (!m_parent && isTopTimeContainer(container))
            publishDocumentDuration(container);
    }
    // Children are re-based only while the new begin is still ahead, for example at 3s with a
    // begin at 5s. Once the container runs, their times belong to an iteration in progress.
    if (beginChanged && isResolved(rs.m_intervalBegin) && isResolved(t) && t.ticks < rs.m_intervalBegin.ticks) {
        const std::vector<SMILTiming*> children(m_children.begin(), m_children.end());
        for (SMILTiming* c : children)
            c->resetInstanceTimes(container, this, t, visited);
        for (SMILTiming* c : children)
            if (c->m_parent == this)
                c->rescheduleLifeCycle(container, t, visited);
    }
}

void SMILTiming::notifyCurrentIntervalPruned(const ClockValue& t, Container* container, Visited& visited)
{
    auto& rs = run();
    for (SMILTiming* d : dependentsOf(rs.m_beginDependents, rs.m_endDependents))
        d->handleIntervalPruned(t, container, this, visited);
    if (SMILTiming* next = nextInSequence())
        next->handleIntervalPruned(t, container, nullptr, visited);
    endChildrenEarly(t, container, visited);
}

void SMILTiming::handleNewInterval(const ClockValue& t, Container* container, SMILTiming* S, Visited& visited)
{
    auto& rs = run();
    // Each timing reacts once per propagation. This ends cycles such as a beginning with b and b
    // beginning with a.
    if (!visited.insert(this).second)
        return;
    ClockValue newBegin = kUnresolved, newEnd = kUnresolved;
    bool haveBegin = false, haveEnd = false;
    auto note = [&](ClockValue& best, bool& have, const ClockValue& v) {
        // Keeps the earliest resolved time that is not before this timing's own begin. If the own
        // begin is indefinite or unresolved, resolved times rank below it and nothing is noted,
        // but the instances are entered all the same.
        if (less(v, rs.m_intervalBegin) || !isResolved(v))
            return;
        if (!have || less(v, best)) {
            best = v;
            have = true;
        }
    };
    for (TimePoint& p : rs.m_beginList) {
        if (p.kind == SyncBegin && S && p.base == S && isResolved(S->run().m_intervalBegin) && isResolved(p.offset)) {
            const ClockValue v = sum(S->run().m_intervalBegin, p.offset);
            limitSyncbaseInstances(rs.m_beginInstances);
            // Adds to the instances of the base's earlier intervals and does not replace them,
            // which is why the number is limited first. handleIntervalChanged replaces instead,
            // because there the same interval has moved.
            insertInstance(rs.m_beginInstances, v, InstanceTime{2, kIndefinite, S, &p});
            note(newBegin, haveBegin, v);
        } else if ((p.kind == SyncEnd && S && p.base == S) || (p.kind == PreviousEnd && !S)) {
            SMILTiming* src = S ? S : previousInSequence();
            if (src && isResolved(src->run().m_activeEnd)) {
                const ClockValue v = sum(src->run().m_activeEnd, p.offset);
                limitSyncbaseInstances(rs.m_beginInstances);
                insertInstance(rs.m_beginInstances, v, InstanceTime{2, kIndefinite, src, &p});
                note(newBegin, haveBegin, v);
            }
        }
    }
    if (S)
        for (TimePoint& p : rs.m_endList) {
            if (p.base != S || !isResolved(p.offset) || (p.kind != SyncBegin && p.kind != SyncEnd))
                continue;
            const ClockValue& base = p.kind == SyncBegin ? S->run().m_intervalBegin : S->run().m_activeEnd;
            if (!isResolved(S->run().m_intervalBegin) || !isResolved(base))
                continue;
            const ClockValue v = sum(base, p.offset);
            limitSyncbaseInstances(rs.m_endInstances);
            insertInstance(rs.m_endInstances, v, InstanceTime{2, kIndefinite, S, &p});
            note(newEnd, haveEnd, v);
        }
    if (rs.m_inLifeCycle) {
        // The element's own new interval gave it a later begin (begin="0; e.begin+1s"): the
        // restart cut of the interval being set, which the life cycle computed without it.
        if (S == this && m_restart == 0 && haveBegin && less(rs.m_intervalBegin, newBegin) &&
            (!isResolved(rs.m_activeEnd) || less(newBegin, rs.m_activeEnd)))
            changeActiveEnd(newBegin);
        return;
    }
    const bool waiting = rs.m_state == 2 || (rs.m_state == 5 && isResolved(rs.m_intervalBegin));
    // A media begin has no order relative to other times, so the comparisons of the next branch
    // would not work on it.
    if (rs.m_intervalBegin.kind == ClockValue::Media) {
        if (rs.m_state == 2)
            updateInterval(t, container, visited);
    } else if (!isResolved(rs.m_intervalBegin) || (isResolved(t) && t.ticks < rs.m_intervalBegin.ticks) ||
               rs.m_activeEnd.kind == ClockValue::Media ||
               (isResolved(rs.m_activeEnd) && isResolved(t) && !(t.ticks < rs.m_activeEnd.ticks))) {
        if (waiting)
            updateInterval(t, container, visited);
    } else {
        ClockValue candidate = newEnd;
        bool have = haveEnd;
        // With restart "always" a new begin competes with the new end and the earlier one cuts:
        // for an interval from 2s to 10s, a new end at 8s and a new begin at 6s, the interval ends
        // at 6s.
        if (m_restart == 0 && haveBegin && (!haveEnd || less(newBegin, newEnd)) && less(newBegin, rs.m_activeEnd)) {
            candidate = newBegin;
            have = true;
        }
        if (have && (!isResolved(rs.m_activeEnd) || less(candidate, rs.m_activeEnd))) {
            changeActiveEnd(candidate);
            notifyCurrentIntervalChanged(t, container, false, true, visited, false);
        }
    }
    rescheduleLifeCycle(container, t, visited);
}

void SMILTiming::handleIntervalChanged(const ClockValue& t, Container* container, SMILTiming* S, bool b, bool e,
                                       Visited& visited)
{
    auto& rs = run();
    if (!visited.insert(this).second)
        return;
    for (TimePoint& p : rs.m_beginList) {
        if (b && S && p.kind == SyncBegin && p.base == S) {
            // The syncbase moved the interval it had already announced, so the instance made for
            // it is replaced; left in place, it would start this element at a time that no longer
            // holds.
            if (p.instance)
                eraseInstance(rs.m_beginInstances, *p.instance);
            insertInstance(rs.m_beginInstances, sum(S->run().m_intervalBegin, p.offset),
                           InstanceTime{2, kIndefinite, S, &p});
        } else if (e && ((S && p.kind == SyncEnd && p.base == S) || (!S && p.kind == PreviousEnd))) {
            SMILTiming* src = S ? S : previousInSequence();
            if (!src)
                continue;
            if (p.instance)
                eraseInstance(rs.m_beginInstances, *p.instance);
            insertInstance(rs.m_beginInstances, sum(src->run().m_activeEnd, p.offset),
                           InstanceTime{2, kIndefinite, src, &p});
        }
    }
    ClockValue noted = kUnresolved;
    bool have = false;
    if (S)
        for (TimePoint& p : rs.m_endList) {
            if (p.base != S || !((b && p.kind == SyncBegin) || (e && p.kind == SyncEnd)))
                continue;
            if (p.instance)
                eraseInstance(rs.m_endInstances, *p.instance);
            const ClockValue& base = p.kind == SyncBegin ? S->run().m_intervalBegin : S->run().m_activeEnd;
            // The old end instance is already gone here. If the base's new time is not resolved,
            // none takes its place, whereas a begin instance is entered above even for an
            // unresolved sum.
            if (!isResolved(S->run().m_intervalBegin) || !isResolved(base) || !isResolved(p.offset))
                continue;
            const ClockValue v = sum(base, p.offset);
            insertInstance(rs.m_endInstances, v, InstanceTime{2, kIndefinite, S, &p});
            if (!less(v, rs.m_intervalBegin) && (!have || less(v, noted))) {
                noted = v;
                have = true;
            }
        }
    if (rs.m_inLifeCycle)
        return;
    const bool waiting = rs.m_state == 2 || (rs.m_state == 5 && isResolved(rs.m_intervalBegin));
    if (rs.m_intervalBegin.kind == ClockValue::Media) {
        if (rs.m_state == 2)
            updateInterval(t, container, visited);
    } else if (!isResolved(rs.m_intervalBegin) || (isResolved(t) && t.ticks < rs.m_intervalBegin.ticks)) {
        if (waiting)
            updateInterval(t, container, visited);
    } else if (!isResolved(rs.m_activeEnd)) {
        // An interval with an open end takes the noted time as it is; with a resolved end, the
        // last branch below accepts only an earlier one. For an end at 9s, a new time of 7s
        // shortens the interval and one of 12s changes nothing.
        if (have) {
            changeActiveEnd(noted);
            notifyCurrentIntervalChanged(t, container, false, true, visited, false);
        }
    } else if (isResolved(t) && !(t.ticks < rs.m_activeEnd.ticks)) {
        if (waiting)
            updateInterval(t, container, visited);
    } else if (have && less(noted, rs.m_activeEnd)) {
        changeActiveEnd(noted);
        notifyCurrentIntervalChanged(t, container, false, true, visited, false);
    }
    rescheduleLifeCycle(container, t, visited);
}

void SMILTiming::handleIntervalPruned(const ClockValue& t, Container* container, SMILTiming* S, Visited& visited)
{
    auto& rs = run();
    if (!visited.insert(this).second)
        return;
    for (TimePoint& p : rs.m_beginList) {
        const bool sync = (p.kind == SyncBegin || p.kind == SyncEnd) && S && p.base == S;
        const bool previous = p.kind == PreviousEnd && !S;
        if (!sync && !previous)
            continue;
        // Removes only the newest instance, the one made for the interval that was given up.
        // Instances from earlier intervals of the base remain.
        if (p.instance)
            eraseInstance(rs.m_beginInstances, *p.instance);
        if (previous) {
            if (SMILTiming* prev = previousInSequence()) {
                // The previous child falls back to the last interval it completed, so this child's
                // begin is again derived from that end: 6s with a delay of 1s gives 7s. If it
                // never completed one, there is no begin to enter.
                if (isResolved(prev->run().m_lastEnd) && isResolved(p.offset))
                    insertInstance(rs.m_beginInstances, sum(prev->run().m_lastEnd, p.offset),
                                   InstanceTime{2, kIndefinite, prev, &p});
            } else if (m_parent) {
                // The first child of a seq has no predecessor and follows the parent's current
                // iteration instead, as in resetInstanceTimes.
                insertInstance(rs.m_beginInstances, sum(m_parent->run().m_iterationBegin, p.offset),
                               InstanceTime{2, kIndefinite, nullptr, &p});
            }
        }
    }
    if (S)
        for (TimePoint& p : rs.m_endList)
            if ((p.kind == SyncBegin || p.kind == SyncEnd) && p.base == S && p.instance)
                eraseInstance(rs.m_endInstances, *p.instance);
    if (rs.m_inLifeCycle)
        return;
    const bool waiting = rs.m_state == 2 || (rs.m_state == 5 && isResolved(rs.m_intervalBegin));
    // An interval that is running at t is kept although its syncbase gave up the interval behind
    // it; only a waiting one is chosen again.
    const bool outside = !isResolved(rs.m_intervalBegin) || (isResolved(t) && t.ticks < rs.m_intervalBegin.ticks) ||
                         rs.m_activeEnd.kind == ClockValue::Media ||
                         (isResolved(rs.m_activeEnd) && isResolved(t) && !(t.ticks < rs.m_activeEnd.ticks));
    if ((rs.m_intervalBegin.kind == ClockValue::Media && rs.m_state == 2) || (outside && waiting))
        updateInterval(t, container, visited);
    rescheduleLifeCycle(container, t, visited);
}

bool SMILTiming::dependsOn(const SMILTiming* other) const
{
    std::set<const SMILTiming*> visited;
    return dependsOnWithOffset(other, resolved(0), visited);
}

// Follows begin syncbases and subtracts each offset on the way, so a match means that the offsets
// add up to the one asked for. dependsOn asks for 0: if a begins at b.begin+2s and b at
// c.begin-2s, the search reaches b with -2s, which equals b's offset, so a depends on c. With
// c.begin+1s in b it would not.
bool SMILTiming::dependsOnWithOffset(const SMILTiming* other, const ClockValue& offset,
                                     std::set<const SMILTiming*>& visited) const
{
    // A timing is searched only once, so a ring of begin conditions ends the recursion instead of
    // running forever.
    if (!visited.insert(this).second)
        return false;
    for (const TimePoint& p : run().m_beginList) {
        if (p.kind != SyncBegin || !isResolved(p.offset) || !p.base)
            continue;
        const auto* base = static_cast<const SMILTiming*>(p.base);
        if (base == other) {
            // A direct link with another offset does not end the search; a further condition may
            // still lead to the same base with the right sum.
            if (isResolved(offset) && p.offset.ticks == offset.ticks)
                return true;
        } else if (base->dependsOnWithOffset(other, resolved(offset.ticks.count() - p.offset.ticks.count()),
                                             visited)) {
            return true;
        }
    }
    return false;
}

} // namespace svg
