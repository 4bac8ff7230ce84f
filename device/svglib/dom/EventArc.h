// svg::EventArc: one registration on an event target (timing model, handler element, listener
// element, script function or event attribute) for one event type. Value kept in the target's
// ordered set; player thread only.
#pragma once

#include "device/svglib/dom/Event.h"
#include "device/svglib/smil/ClockValue.h"

#include <cstdint>
#include <functional>

namespace svg {

class AttributeListener;
class Container;
class EventTarget;

struct EventArc {
    enum Kind : int32_t {
        TIMING = 1,    // handler: svg::SMILTiming*
        HANDLER = 2,   // handler: the handler element
        LISTENER = 3,  // handler: the listener element
        SCRIPT = 4,    // handler: svg::ScriptRef* of a script's addEventListener, held by the arc
        ATTRIBUTE = 5, // handler: svg::AttributeListener*, owned through the arc
    };

    Event::Type type;
    Kind kind;
    mutable ClockValue lastFired{ClockValue::Indefinite, svg::ticks{0}};
    void* handler;

    AttributeListener* attributeListener() const { return static_cast<AttributeListener*>(handler); }
    // Fires this registration for `event` arriving at `source` (the container's event dispatch).
    void trig(Event* event, EventTarget* source, Container* container) const;

    // By type, then the attribute listener of the type, then by handler identity.
    friend bool operator<(const EventArc& a, const EventArc& b)
    {
        if (a.type != b.type)
            return a.type < b.type;
        bool aAttr = a.kind == ATTRIBUTE, bAttr = b.kind == ATTRIBUTE;
        if (aAttr != bAttr)
            return aAttr;
        if (a.handler != b.handler)
            return std::less<void*>()(a.handler, b.handler);
        return a.kind < b.kind;
    }
};

} // namespace svg
