// The event classes with data of their kind: svg::UIEvent (detail), svg::MouseEvent,
// svg::WheelEvent, svg::KeyboardEvent, svg::TextEvent, svg::TouchFrameEvent, svg::TimeEvent,
// svg::HIDEvent, svg::COMEvent, svg::StorageEvent and svg::ProgressEvent. Made and dispatched
// on the player thread.
#pragma once

#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/StorageTriggerInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace svg {

class UIEvent : public Event {
public:
    UIEvent(Type type, const ClockValue& time, EventTarget* target, int32_t detail)
        : Event(type, time, target), m_iDetail(detail)
    {
    }
    int32_t detail() const { return m_iDetail; }
    // Script class 2 (UIEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 2) : nullptr;
    }

private:
    int32_t m_iDetail;
};

class MouseEvent : public UIEvent {
public:
    MouseEvent(Type type, const ClockValue& time, EventTarget* target, int32_t detail, int32_t sx, int32_t sy, float cx,
               float cy, int32_t b, int32_t ks, EventTarget* related = nullptr)
        : UIEvent(type, time, target, detail), screenX(sx), screenY(sy), clientX(cx), clientY(cy), button(b),
          keyState(ks), relatedTarget(related)
    {
    }
    // Script class 3 (MouseEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 3) : nullptr;
    }
    int32_t screenX, screenY;
    float clientX, clientY;
    int32_t button;
    int32_t keyState;
    EventTarget* relatedTarget;
};

class WheelEvent : public MouseEvent {
public:
    WheelEvent(const ClockValue& time, EventTarget* target, int32_t sx, int32_t sy, float cx, float cy, int32_t d,
               int32_t dh, int32_t ks)
        : MouseEvent(MOUSEWHEEL, time, target, -30 * d, sx, sy, cx, cy, 0, ks), delta(d), deltah(dh)
    {
    }
    // Script class 6 (WheelEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 6) : nullptr;
    }
    int32_t delta, deltah;
};

class KeyboardEvent : public UIEvent {
public:
    KeyboardEvent(Type type, const ClockValue& time, EventTarget* target, int32_t id, int32_t code, int32_t ks)
        : UIEvent(type, time, target, -1), keyIdentifier(id), keyCode(code), keyState(ks)
    {
    }
    // Script class 5 (KeyboardEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 5) : nullptr;
    }
    int32_t keyIdentifier, keyCode, keyState;
};

class TextEvent : public UIEvent {
public:
    TextEvent(const ClockValue& time, EventTarget* target, std::string t, int32_t ks)
        : UIEvent(TEXTINPUT, time, target, -1), text(std::move(t)), keyState(ks)
    {
    }
    // Script class 4 (TextEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 4) : nullptr;
    }
    std::string text;
    int32_t keyState;
};

class TouchFrameEvent : public UIEvent {
public:
    struct Slot {
        int32_t id;
        int32_t state; // EventTrigger::TouchSlot::State
        int32_t x, y;  // screen
        float clientX, clientY;
    };
    // The detail is the number of fingers touching: slots pressed (1), static (2) or moved (3).
    TouchFrameEvent(const ClockValue& time, EventTarget* target, std::vector<Slot> s, int32_t ks)
        : UIEvent(TOUCH, time, target, touching(s)), slots(std::move(s)), keyState(ks)
    {
    }
    static int32_t touching(const std::vector<Slot>& s)
    {
        int32_t n = 0;
        for (const Slot& slot : s)
            n += slot.state >= 1 && slot.state <= 3;
        return n;
    }
    std::vector<Slot> slots;
    int32_t keyState;
};

class TimeEvent : public Event {
public:
    TimeEvent(Type type, const ClockValue& time, EventTarget* target, int32_t d) : Event(type, time, target), detail(d)
    {
    }
    // Script class 1 (TimeEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 1) : nullptr;
    }
    int32_t detail;
};

class HIDEvent : public Event {
public:
    HIDEvent(const ClockValue& time, EventTarget* target, std::shared_ptr<const HIDReport> r)
        : Event(HID, time, target), report(std::move(r))
    {
    }
    // Script class 10 (HIDEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 10) : nullptr;
    }
    std::shared_ptr<const HIDReport> report;
};

class COMEvent : public Event {
public:
    COMEvent(const ClockValue& time, EventTarget* target, std::shared_ptr<const COMReport> r)
        : Event(COM, time, target), report(std::move(r))
    {
    }
    // Script class 8 (COMEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 8) : nullptr;
    }
    std::shared_ptr<const COMReport> report;
};

// A web-storage change seen by another document of the same origin (type STORAGE).
class StorageEvent : public Event {
public:
    StorageEvent(const ClockValue& time, EventTarget* target, std::shared_ptr<const StorageTriggerInfo> i)
        : Event(STORAGE, time, target), info(std::move(i))
    {
    }
    // Script class 7 (StorageEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 7) : nullptr;
    }
    std::shared_ptr<const StorageTriggerInfo> info;
};

// Progress of a transfer (loadstart, progress, load, error, abort, timeout, loadend).
class ProgressEvent : public Event {
public:
    ProgressEvent(Type type, const ClockValue& time, EventTarget* target, bool computable, int64_t l, int64_t t)
        : Event(type, time, target), lengthComputable(computable), loaded(l), total(t)
    {
    }
    // Script class 9 (ProgressEvent).
    ScriptRef* createEventObject(JSContext* cx, Container* container) override
    {
        return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 9) : nullptr;
    }
    bool lengthComputable;
    int64_t loaded, total;
};

} // namespace svg
