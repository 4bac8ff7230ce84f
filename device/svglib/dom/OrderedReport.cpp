#include "device/svglib/dom/OrderedReport.h"

#include "device/svglib/dom/KeyIdentifier.h"

#include <cstdio>

namespace svg {

namespace {

std::string format(const char* fmt, auto... args)
{
    char buf[256];
    int n = snprintf(buf, sizeof buf, fmt, args...);
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

const char* slotStateWord(int32_t state)
{
    switch (state) {
    case EventTrigger::TouchSlot::PRESSED:
        return "pressed";
    case EventTrigger::TouchSlot::STATIC:
        return "static";
    case EventTrigger::TouchSlot::MOVED:
        return "moved";
    case EventTrigger::TouchSlot::RELEASED:
        return "released";
    case EventTrigger::TouchSlot::CANCELED:
        return "canceled";
    default:
        return "null";
    }
}

} // namespace

OrderedReport::~OrderedReport() = default;

std::shared_ptr<EventTrigger> EventTrigger::mouseDown(const UTCClockValue& time, Button button, int32_t x, int32_t y,
                                                      int32_t keyState)
{
    return std::make_shared<PointerButtonTrigger>(MOUSEDOWN, time, button, x, y, keyState);
}

std::shared_ptr<EventTrigger> EventTrigger::mouseUp(const UTCClockValue& time, Button button, int32_t x, int32_t y,
                                                    int32_t keyState)
{
    return std::make_shared<PointerButtonTrigger>(MOUSEUP, time, button, x, y, keyState);
}

std::shared_ptr<EventTrigger> EventTrigger::mouseMove(const UTCClockValue& time, int32_t x, int32_t y,
                                                      int32_t keyState)
{
    return std::make_shared<PointerMoveTrigger>(time, x, y, keyState);
}

std::shared_ptr<EventTrigger> EventTrigger::mouseWheel(const UTCClockValue& time, int32_t x, int32_t y, int32_t delta,
                                                       int32_t deltah, int32_t keyState)
{
    return std::make_shared<PointerWheelTrigger>(time, x, y, delta, deltah, keyState);
}

std::shared_ptr<EventTrigger> EventTrigger::keyDown(const UTCClockValue& time, int32_t keyIdentifier,
                                                    int32_t keyCode, int32_t keyState)
{
    return std::make_shared<KeyboardEventTrigger>(KEYDOWN, time, keyIdentifier, keyCode, keyState);
}

std::shared_ptr<EventTrigger> EventTrigger::keyUp(const UTCClockValue& time, int32_t keyIdentifier, int32_t keyCode,
                                                  int32_t keyState)
{
    return std::make_shared<KeyboardEventTrigger>(KEYUP, time, keyIdentifier, keyCode, keyState);
}

std::shared_ptr<EventTrigger> EventTrigger::keyText(const UTCClockValue& time, const std::string& text,
                                                    int32_t keyState)
{
    return std::make_shared<TextEventTrigger>(time, text, keyState);
}

std::shared_ptr<EventTrigger> EventTrigger::focusIn(const UTCClockValue& time)
{
    return std::make_shared<EventTrigger>(FOCUSIN, time);
}

std::shared_ptr<EventTrigger> EventTrigger::focusOut(const UTCClockValue& time)
{
    return std::make_shared<EventTrigger>(FOCUSOUT, time);
}

std::shared_ptr<EventTrigger> EventTrigger::touchFrame(const UTCClockValue& time, std::vector<TouchSlot>&& slots,
                                                       int32_t keyState)
{
    return std::make_shared<TouchEventTrigger>(time, std::move(slots), keyState);
}

const char* EventTrigger::eventTriggerName(int32_t type)
{
    static constexpr const char* kNames[] = {"none",   "mousedown", "mouseup", "mousemove", "mousewheel", "keydown",
                                             "keyup",  "textInput", "focusin", "focusout",  "touch"};
    return type >= 0 && type <= TOUCH ? kNames[type] : "";
}

std::string EventTrigger::eventString() const
{
    std::string s = std::string("event '") + eventTriggerName(m_eType) + "'";
    if (time() > 0) {
        int64_t t = time();
        s += format(" at time=%ld.%06u", static_cast<long>(t / 1000000000),
                    static_cast<unsigned>((t % 1000000000) / 1000));
    }
    switch (m_eType) {
    case MOUSEDOWN:
    case MOUSEUP: {
        auto& b = static_cast<const PointerButtonTrigger&>(*this);
        s += format(" ( button=%d, x=%d, y=%d )", b.button, b.x, b.y);
        break;
    }
    case MOUSEMOVE: {
        auto& m = static_cast<const PointerMoveTrigger&>(*this);
        s += format(" ( x=%d, y=%d )", m.x, m.y);
        break;
    }
    case MOUSEWHEEL: {
        auto& w = static_cast<const PointerWheelTrigger&>(*this);
        s += format(" ( x=%d, y=%d, delta=%d, deltah=%d )", w.x, w.y, w.delta, w.deltah);
        break;
    }
    case KEYDOWN:
    case KEYUP: {
        auto& k = static_cast<const KeyboardEventTrigger&>(*this);
        s += " ( key=" + getKeyIdentifierString(k.keyIdentifier) + format(", keystate=%d )", k.keyState);
        break;
    }
    case TEXTINPUT:
        s += " ( data='" + static_cast<const TextEventTrigger&>(*this).text + "' )";
        break;
    case TOUCH: {
        auto& t = static_cast<const TouchEventTrigger&>(*this);
        std::string slots;
        for (const TouchSlot& slot : t.slots) {
            if (!slots.empty())
                slots += ", ";
            slots += format("id=%d %s x=%d y=%d", slot.id, slotStateWord(slot.state), slot.x, slot.y);
        }
        s += " ( slots = [" + slots + "]" + format(", keystate=%d )", t.keyState);
        break;
    }
    default:
        break;
    }
    return s;
}

std::string COMReport::comString() const
{
    std::string s;
    for (unsigned char c : data) {
        if (c >= 0x20 && c <= 0x7E)
            s += static_cast<char>(c);
        else
            s += format("&#x%X;", static_cast<unsigned>(c));
    }
    return s;
}

std::string OrderedReport::toString() const
{
    switch (m_eKind) {
    case INPUT_EVENT:
        return static_cast<const EventTrigger&>(*this).eventString();
    case HID_PLUGGED:
    case HID_REMOVED: {
        auto& h = static_cast<const HIDReport&>(*this);
        return format(m_eKind == HID_PLUGGED ? "HID Device Plugged (%d)" : "HID Device Removed (%d)",
                      h.device ? h.device->number : 0);
    }
    case HID_INPUT:
    case HID_OUTPUT:
    case HID_FEATURE:
    case HID_GET_FEATURE: {
        static constexpr const char* kWhat[] = {"Input", "Output", "Feature", "Get Feature"};
        auto& h = static_cast<const HIDReport&>(*this);
        std::string s = format("HID %s Report id %d for device %d:", kWhat[m_eKind - HID_INPUT], static_cast<int>(h.reportId),
                               h.device ? h.device->number : 0);
        for (const auto& [index, value] : h.values)
            s += format(" [%d]=%d", index, value);
        return s;
    }
    case COM_RECEIVED:
    case COM_SENT: {
        auto& c = static_cast<const COMReport&>(*this);
        return format(m_eKind == COM_RECEIVED ? "Received on COM%d: " : "Send to COM%d: ", c.port) + c.comString();
    }
    case SHARED_VARIABLE: {
        auto& u = static_cast<const UpdateReport&>(*this);
        return "Updating shared variable '" + u.name + "' to '" + u.value + "'";
    }
    }
    return std::string();
}

} // namespace svg
