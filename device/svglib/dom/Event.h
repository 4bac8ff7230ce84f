// svg::Event: one event delivered by the engine (38 types) with its name tables and type
// classes. Events are made and dispatched on the player thread; the name tables are constant.
#pragma once

#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/smil/ClockValue.h"

#include <cstdint>

struct JSContext;

namespace svg {

class Container;
class EventTarget;

class Event {
public:
    enum Type : int32_t {
        DOMFOCUSIN = 0,
        DOMFOCUSOUT = 1,
        DOMACTIVATE = 2,
        CLICK = 3,
        MOUSEDOWN = 4,
        MOUSEUP = 5,
        MOUSEOVER = 6,
        MOUSEMOVE = 7,
        MOUSEOUT = 8,
        MOUSEWHEEL = 9,
        TEXTINPUT = 10,
        KEYDOWN = 11,
        KEYUP = 12,
        LOAD = 13,
        SVGLOAD = 14,
        RESIZE = 15,
        SVGRESIZE = 16,
        SCROLL = 17,
        SVGSCROLL = 18,
        SVGZOOM = 19,
        SVGROTATE = 20,
        QOVTRANSFORM = 21,
        BEGIN_EVENT = 22,
        END_EVENT = 23,
        REPEAT_EVENT = 24,
        SVGTIMER = 25,
        STORAGE = 26,
        HID = 27,
        COM = 28,
        ERROR = 29,
        READYSTATECHANGE = 30,
        LOADSTART = 31,
        PROGRESS = 32,
        ABORT = 33,
        TIMEOUT = 34,
        LOADEND = 35,
        TOUCH = 36,
        VIRTUAL_KEYBOARD_REQUEST = 37,
        TYPE_COUNT = 38 // and above: no event
    };

    // Target and current target are `target`; the flags are false; no script object.
    Event(Type type, const ClockValue& time, EventTarget* target);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    // Detaches the script wrapper, ignoring a failure there.
    virtual ~Event();

    // The wrapper of the event's class (the base class: script class 0, `Event`); null while
    // the engine has no script bindings.
    virtual ScriptRef* createEventObject(JSContext* cx, Container* container);
    // The existing wrapper, else one made once with createEventObject (held by the event).
    ScriptRef* getEventObject(JSContext* cx, Container* container);
    // The wrapper was finalised: the next request makes a new one.
    void forgetScriptObject();

    // DOM name ("DOMFocusIn", "click", ...) and name in timing attributes ("focusin", "click",
    // or "" where a timing attribute cannot name the event); "" for values outside 0 to 37.
    static const char* getEventName(int32_t type);
    static const char* getAnimationEventName(int32_t type);
    // The 41 names (DOM names plus "focusin", "focusout", "activate"), case-sensitive; false
    // and `type` unchanged for any other text.
    static bool parseEventType(const char* name, Type& type);
    // The 22 event attributes ("onclick", "onload" = load, ...); false and unchanged otherwise.
    static bool parseEventAttribute(const char* name, Type& type);
    static constexpr int kEventNameCount = 41;
    static constexpr int kEventAttributeCount = 22;

    bool uiEvent() const { return m_eType >= DOMFOCUSIN && m_eType <= KEYUP; }
    bool cancelable() const { return m_eType >= DOMACTIVATE && m_eType <= KEYUP; }
    bool wheelEvent() const { return m_eType == MOUSEWHEEL; }
    bool textEvent() const { return m_eType == TEXTINPUT; }
    bool timeEvent() const { return m_eType >= BEGIN_EVENT && m_eType <= REPEAT_EVENT; }

    Type type() const { return m_eType; }
    const ClockValue& time() const { return m_oTime; }
    EventTarget* target() const { return m_pTarget; }
    void setTarget(EventTarget* target) { m_pTarget = target; }
    EventTarget* currentTarget() const { return m_pCurrentTarget; }
    void setCurrentTarget(EventTarget* target) { m_pCurrentTarget = target; }
    bool stopPropagation() const { return m_bStopPropagation; }
    void setStopPropagation(bool on) { m_bStopPropagation = on; }
    bool defaultPrevented() const { return m_bDefaultPrevented; }
    void setDefaultPrevented(bool on) { m_bDefaultPrevented = on; }
    bool focusHandled() const { return m_bFocusHandled; }
    void setFocusHandled(bool on) { m_bFocusHandled = on; }
    ScriptRef* scriptObject() const { return m_pScriptObject; }

    // Detaches a script wrapper from the engine object it stood for; installed by the script
    // bindings, null (nothing to do) while there are none.
    static void (*ms_pfnNullify)(ScriptRef* object);
    // Makes the wrapper of an event of script class `eventClass` (0 `Event`; the subclasses
    // pass their own), its private pointing at the event; null: no wrapper.
    static ScriptRef* (*ms_pfnCreateEventObject)(JSContext* cx, Container* container, Event* event,
                                                 int32_t eventClass);

private:
    Type m_eType;
    ClockValue m_oTime;
    EventTarget* m_pTarget;
    EventTarget* m_pCurrentTarget;
    bool m_bStopPropagation = false;
    bool m_bDefaultPrevented = false;
    bool m_bFocusHandled = false;
    ScriptRef* m_pScriptObject = nullptr; // held
};

} // namespace svg
