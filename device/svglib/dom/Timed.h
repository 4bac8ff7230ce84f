// svg::Timed: one item waiting on a container timeline (document time or UTC), ordered by due
// time, then priority, then a key of its own class; svg::Timed::Less and the timeline set type.
// Player thread only; an item is owned by the timeline that holds it until it is released.
#pragma once

#include "device/svglib/smil/ClockValue.h"

#include <cstdint>
#include <limits>
#include <set>

namespace svg {

class Container;
class Element;
class PaintCtx;

class Timed {
public:
    // Fixed per class; smaller runs first among items due at the same time.
    enum Priority : int32_t {
        PRIORITY_TIMED_ELEMENT = 0,  // svg::TimedSMIL
        PRIORITY_TIMING_EVENT = 1,   // svg::TimeTrigger
        PRIORITY_SCRIPT_TIMER = 2,   // svg::Timer
        PRIORITY_WINDOW_TIMER = 3,   // svg::WindowTimer (setTimeout, setInterval)
        PRIORITY_INPUT = 4,          // svg::UITrigger
        PRIORITY_SHARED_VARIABLE = 5,
        PRIORITY_STORAGE = 6,
        PRIORITY_HID = 7,
        PRIORITY_SERIAL_PORT = 8,
        PRIORITY_KEYBOARD_REQUEST = 9,
    };
    // What expire returns when the item is done (it is then released).
    static constexpr int64_t NONE = std::numeric_limits<int64_t>::min();

    struct Less {
        bool operator()(const Timed* a, const Timed* b) const { return a->isBefore(*b); }
    };
    using Timeline = std::set<Timed*, Less>;

    // `element`: the element the item belongs to, if any (timed elements, timing events).
    explicit Timed(int32_t priority, Element* element = nullptr) : m_iPriority(priority), m_pElement(element) {}
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;
    virtual ~Timed();

    // Runs the item at `time` (its due time as a resolved value); the next due time on the same
    // timeline, or NONE.
    virtual int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) = 0;
    // Frees the item once no timeline holds it; the default deletes it.
    virtual void release(Container* container);
    // Due time, then priority; items of one priority compare their own key (overrides call
    // compareDue first and look at their key only when it gives 0).
    virtual bool isBefore(const Timed& other) const;

    int64_t due() const { return m_iDue; }
    int32_t priority() const { return m_iPriority; }
    bool scheduled() const { return m_pTimeline != nullptr; }
    Element* timedElement() const { return m_pElement; }

protected:
    // -1, 0 or 1 by due time, then priority.
    static int compareDue(const Timed& a, const Timed& b);

private:
    friend class Container;

    Timeline::iterator m_itNode{};    // the set node while scheduled
    Timeline* m_pTimeline = nullptr;  // the timeline holding it, null when not scheduled
    const int32_t m_iPriority;
    Element* m_pElement;
    int64_t m_iDue = 0; // nanoseconds: document time or UTC, by timeline
};

} // namespace svg
