/*
 * Keeps the registrations of one target in an ordered set and matches the rooting of script
 * objects to the target's state. Script arcs hold a reference to their object from registration to
 * removal, and are also rooted while rootsListeners is true. Entering the rendering tree roots the
 * script and attribute listeners, leaving it unroots them and drops the element and timing
 * registrations. Many searches build a key arc, which works because the order looks at type, kind
 * and handler but not at the last fired time.
 */
#include "device/svglib/dom/EventTarget.h"

#include "device/svglib/dom/AttributeListener.h"

namespace svg {

JSContext* (*EventTarget::ms_pfnScriptContext)(Container*) = nullptr;
void (*EventTarget::ms_pfnRoot)(JSContext*, ScriptRef*, const char*) = nullptr;
void (*EventTarget::ms_pfnUnroot)(JSContext*, ScriptRef*) = nullptr;
void (*EventTarget::ms_pfnTrace)(JSTracer*, ScriptRef*, const char*) = nullptr;
void (*EventTarget::ms_pfnBackunlink)(void*, Container*, EventTarget*) = nullptr;

EventTarget::~EventTarget()
{
    // Gives back the references taken in addEventListener; after clear there are none left.
    for (const EventArc& arc : m_setArcs)
        if (arc.kind == EventArc::SCRIPT)
            releaseScriptRef(static_cast<ScriptRef*>(arc.handler));
}

JSContext* EventTarget::scriptContext(Container* container)
{
    return ms_pfnScriptContext ? ms_pfnScriptContext(container) : nullptr;
}

void EventTarget::root(JSContext* cx, ScriptRef* object)
{
    // The null tests let callers pass the result of scriptContext straight on, even when there is
    // no script engine.
    if (cx && object && ms_pfnRoot)
        ms_pfnRoot(cx, object, "Event listener in rendering tree");
}

void EventTarget::unroot(JSContext* cx, ScriptRef* object)
{
    if (cx && object && ms_pfnUnroot)
        ms_pfnUnroot(cx, object);
}

void EventTarget::addEventListener(Container*, JSContext* cx, Event::Type type, ScriptRef* object)
{
    EventArc arc{type, EventArc::SCRIPT, ClockValue(ClockValue::Indefinite, ticks{0}), object};
    // Tested before the reference is taken: a repeated registration must not hold or root the
    // object twice, since removal gives back just one of each.
    if (m_setArcs.count(arc))
        return;
    // The container's frame-step and registered-targets marks belong to the container, which
    // sets them when it registers its own listeners.
    m_setArcs.insert(arc);
    holdScriptRef(object);
    if (rootsListeners())
        root(cx, object);
}

void EventTarget::removeEventListener(JSContext* cx, Event::Type type, ScriptRef* object)
{
    auto it = m_setArcs.find(EventArc{type, EventArc::SCRIPT, ClockValue(), object});
    if (it == m_setArcs.end())
        return;
    // Unrooting and erasing come first because the release may give up the last reference to the
    // object.
    if (rootsListeners())
        unroot(cx, object);
    m_setArcs.erase(it);
    releaseScriptRef(object);
}

bool EventTarget::hasEventListener(Event::Type type) const
{
    // The attribute arc sorts first within a type, so this key finds the start of the type's run.
    // The whole run is walked, as script arcs are mixed with other kinds by handler address.
    for (auto it = m_setArcs.lower_bound(EventArc{type, EventArc::ATTRIBUTE, ClockValue(), nullptr});
         it != m_setArcs.end() && it->type == type; ++it)
        if (it->kind == EventArc::SCRIPT)
            return true;
    return false;
}

void EventTarget::dropScriptListeners(JSContext* cx, bool& storage, bool& hid, bool& com)
{
    bool rooted = rootsListeners();
    for (auto it = m_setArcs.begin(); it != m_setArcs.end();) {
        if (it->kind != EventArc::SCRIPT) {
            ++it;
            continue;
        }
        // The flags are only ever raised, so the caller must start them at false.
        storage |= it->type == Event::STORAGE;
        hid |= it->type == Event::HID;
        com |= it->type == Event::COM;
        auto* ref = static_cast<ScriptRef*>(it->handler);
        if (rooted)
            unroot(cx, ref);
        // The handler was copied out above, because erasing destroys the arc that stored it.
        it = m_setArcs.erase(it);
        releaseScriptRef(ref);
    }
}

void EventTarget::scriptListenersDropped(Container*, bool, bool, bool) {}

void EventTarget::clear()
{
    bool storage = false, hid = false, com = false;
    JSContext* cx = m_eTargetKind == TARGET_CONTAINER ? scriptContext(nullptr) : nullptr;
    // Script arcs go first, with their unrooting and release; the loop below then has only the
    // attribute listeners to delete before the set is emptied.
    dropScriptListeners(cx, storage, hid, com);
    for (const EventArc& arc : m_setArcs)
        if (arc.kind == EventArc::ATTRIBUTE)
            delete arc.attributeListener();
    m_setArcs.clear();
    if (m_eTargetKind == TARGET_CONTAINER)
        scriptListenersDropped(nullptr, storage, hid, com);
}

void EventTarget::trace(JSTracer* tracer)
{
    if (!tracer)
        return;
    for (const EventArc& arc : m_setArcs) {
        // Without the trace hook a script arc matches neither branch and is skipped, while
        // attribute listeners are still traced.
        if (arc.kind == EventArc::SCRIPT && ms_pfnTrace)
            ms_pfnTrace(tracer, static_cast<ScriptRef*>(arc.handler), "event target callback");
        else if (arc.kind == EventArc::ATTRIBUTE)
            arc.attributeListener()->trace(tracer);
    }
}

void EventTarget::enterRenderingTree(Container* container)
{
    JSContext* cx = scriptContext(container);
    for (const EventArc& arc : m_setArcs) {
        // root checks the context itself; the attribute listener is called directly, so its branch
        // has to test it here.
        if (arc.kind == EventArc::SCRIPT)
            root(cx, static_cast<ScriptRef*>(arc.handler));
        else if (arc.kind == EventArc::ATTRIBUTE && cx)
            arc.attributeListener()->root(cx);
    }
}

void EventTarget::leaveRenderingTree(Container* container)
{
    JSContext* cx = scriptContext(container);
    for (auto it = m_setArcs.begin(); it != m_setArcs.end();) {
        switch (it->kind) {
        case EventArc::TIMING: {
            void* timing = it->handler;
            // Skips neighbouring arcs of the same model, even across types, so that one call
            // covers them. With model t1 on CLICK and KEYUP and t2 on LOAD, the run is two arcs
            // and the walk goes on at t2.
            auto next = std::next(it);
            while (next != m_setArcs.end() && next->kind == EventArc::TIMING && next->handler == timing)
                ++next;
            // backunlink may erase arcs of this model; resume from a key, not an iterator.
            EventArc resume = next != m_setArcs.end() ? *next : EventArc{};
            bool atEnd = next == m_setArcs.end();
            if (ms_pfnBackunlink)
                ms_pfnBackunlink(timing, container, this);
            // lower_bound finds the saved arc, or the next surviving one if the callback erased it
            // too. The empty key is not used when the run reached the end.
            it = atEnd ? m_setArcs.end() : m_setArcs.lower_bound(resume);
            break;
        }
        case EventArc::SCRIPT:
            // The arc and its reference stay, so enterRenderingTree can root the object again.
            unroot(cx, static_cast<ScriptRef*>(it->handler));
            ++it;
            break;
        case EventArc::ATTRIBUTE:
            if (cx)
                it->attributeListener()->unroot(cx);
            ++it;
            break;
        // Handler and listener elements: their arcs are erased, and the elements themselves are
        // not touched.
        default:
            it = m_setArcs.erase(it);
            break;
        }
    }
}

void EventTarget::notifyDocumentRestart(Container* container)
{
    bool storage = false, hid = false, com = false;
    dropScriptListeners(scriptContext(container), storage, hid, com);
    // Set elements are const, but lastFired is mutable and plays no part in the ordering, so it
    // can be changed in place.
    for (const EventArc& arc : m_setArcs)
        arc.lastFired = ClockValue(ClockValue::Indefinite, ticks{0});
    if (m_eTargetKind == TARGET_CONTAINER)
        scriptListenersDropped(container, storage, hid, com);
}

const EventArc* EventTarget::attributeArc(Event::Type type) const
{
    auto it = m_setArcs.lower_bound(EventArc{type, EventArc::ATTRIBUTE, ClockValue(), nullptr});
    if (it != m_setArcs.end() && it->type == type && it->kind == EventArc::ATTRIBUTE)
        return &*it;
    // A non-null result points into the set and is valid until that arc is erased.
    return nullptr;
}

void EventTarget::setAttributeListener(Event::Type type, AttributeListener* listener, JSContext* cx)
{
    if (const EventArc* old = attributeArc(type)) {
        // Read before the erase, which destroys the arc that `old` points to. The new listener
        // must be a different object, because the old one is deleted before the insert.
        AttributeListener* l = old->attributeListener();
        m_setArcs.erase(*old);
        if (cx)
            l->unroot(cx);
        delete l;
    }
    if (listener)
        m_setArcs.insert(EventArc{type, EventArc::ATTRIBUTE, ClockValue(ClockValue::Indefinite, ticks{0}), listener});
}

void EventTarget::addArc(Event::Type type, EventArc::Kind kind, void* handler)
{
    // If the same arc exists, the insert does nothing and its last fired time is kept.
    m_setArcs.insert(EventArc{type, kind, ClockValue(ClockValue::Indefinite, ticks{0}), handler});
}

void EventTarget::removeArc(Event::Type type, EventArc::Kind kind, void* handler)
{
    // Only the registration goes: nothing is released or deleted, so this does not suit script or
    // attribute arcs.
    m_setArcs.erase(EventArc{type, kind, ClockValue(), handler});
}

} // namespace svg
