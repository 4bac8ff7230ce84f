// svg::OrderedReport and its kinds: input event reports (svg::EventTrigger and its subclasses with
// their factories), HID reports, serial-port reports and shared-variable updates, each stamped
// with a UTC time and an order key. Immutable once posted; shared between threads by reference
// count only.
#pragma once

#include "device/svglib/smil/UTCClockValue.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace svg {

class OrderedReport {
public:
    enum Kind : int32_t {
        INPUT_EVENT = 0,
        HID_PLUGGED = 1,
        HID_REMOVED = 2,
        HID_INPUT = 3,
        HID_OUTPUT = 4,
        HID_FEATURE = 5,
        HID_GET_FEATURE = 6,
        COM_RECEIVED = 7,
        COM_SENT = 8,
        SHARED_VARIABLE = 9,
    };

    OrderedReport(Kind kind, const UTCClockValue& time) : m_eKind(kind), m_iTime(time.count()) {}
    virtual ~OrderedReport();

    // The report as a log line (see each kind).
    std::string toString() const;

    Kind kind() const { return m_eKind; }
    // Nanoseconds since the epoch (UTC); 0 or negative: "now" for the scheduler.
    int64_t time() const { return m_iTime; }
    int64_t sequence() const { return m_iSequence; }
    // For the posters that order reports sharing one time stamp.
    void setSequence(int64_t sequence) { m_iSequence = sequence; }

private:
    Kind m_eKind;
    int64_t m_iTime;
    int64_t m_iSequence = 0;
};

// How reports travel between the documents and the device-control thread.
using ReportPtr = std::shared_ptr<OrderedReport>;

class EventTrigger : public OrderedReport {
public:
    enum Type : int32_t {
        NONE = 0,
        MOUSEDOWN = 1,
        MOUSEUP = 2,
        MOUSEMOVE = 3,
        MOUSEWHEEL = 4,
        KEYDOWN = 5,
        KEYUP = 6,
        TEXTINPUT = 7,
        FOCUSIN = 8,
        FOCUSOUT = 9,
        TOUCH = 10,
    };
    enum Button : int32_t { LEFT = 0, MIDDLE = 1, RIGHT = 2 };
    struct TouchSlot {
        enum State : int32_t { PRESSED = 1, STATIC = 2, MOVED = 3, RELEASED = 4, CANCELED = 5 };
        int32_t state;
        int32_t id;
        int32_t x;
        int32_t y;
    };

    EventTrigger(Type type, const UTCClockValue& time) : OrderedReport(INPUT_EVENT, time), m_eType(type) {}

    static std::shared_ptr<EventTrigger> mouseDown(const UTCClockValue& time, Button button, int32_t x, int32_t y,
                                                   int32_t keyState);
    static std::shared_ptr<EventTrigger> mouseUp(const UTCClockValue& time, Button button, int32_t x, int32_t y,
                                                 int32_t keyState);
    static std::shared_ptr<EventTrigger> mouseMove(const UTCClockValue& time, int32_t x, int32_t y, int32_t keyState);
    static std::shared_ptr<EventTrigger> mouseWheel(const UTCClockValue& time, int32_t x, int32_t y, int32_t delta,
                                                    int32_t deltah, int32_t keyState);
    static std::shared_ptr<EventTrigger> keyDown(const UTCClockValue& time, int32_t keyIdentifier, int32_t keyCode,
                                                 int32_t keyState);
    static std::shared_ptr<EventTrigger> keyUp(const UTCClockValue& time, int32_t keyIdentifier, int32_t keyCode,
                                               int32_t keyState);
    static std::shared_ptr<EventTrigger> keyText(const UTCClockValue& time, const std::string& text, int32_t keyState);
    static std::shared_ptr<EventTrigger> focusIn(const UTCClockValue& time);
    static std::shared_ptr<EventTrigger> focusOut(const UTCClockValue& time);
    static std::shared_ptr<EventTrigger> touchFrame(const UTCClockValue& time, std::vector<TouchSlot>&& slots,
                                                    int32_t keyState);

    // "none", "mousedown", ... "touch"; "" outside 0 to 10.
    static const char* eventTriggerName(int32_t type);
    // "event 'mousedown' at time=S.UUUUUU ( button=0, x=1, y=2 )" and the forms of the other types.
    std::string eventString() const;

    Type type() const { return m_eType; }

private:
    Type m_eType;
};

class PointerButtonTrigger : public EventTrigger {
public:
    PointerButtonTrigger(Type type, const UTCClockValue& time, Button b, int32_t px, int32_t py, int32_t ks)
        : EventTrigger(type, time), button(b), x(px), y(py), keyState(ks)
    {
    }
    Button button;
    int32_t x, y, keyState;
};

class PointerMoveTrigger : public EventTrigger {
public:
    PointerMoveTrigger(const UTCClockValue& time, int32_t px, int32_t py, int32_t ks)
        : EventTrigger(MOUSEMOVE, time), x(px), y(py), keyState(ks)
    {
    }
    int32_t x, y, keyState;
};

class PointerWheelTrigger : public EventTrigger {
public:
    PointerWheelTrigger(const UTCClockValue& time, int32_t px, int32_t py, int32_t d, int32_t dh, int32_t ks)
        : EventTrigger(MOUSEWHEEL, time), x(px), y(py), delta(d), deltah(dh), keyState(ks)
    {
    }
    int32_t x, y, delta, deltah, keyState;
};

class KeyboardEventTrigger : public EventTrigger {
public:
    KeyboardEventTrigger(Type type, const UTCClockValue& time, int32_t id, int32_t code, int32_t ks)
        : EventTrigger(type, time), keyIdentifier(id), keyCode(code), keyState(ks)
    {
    }
    int32_t keyIdentifier, keyCode, keyState;
};

class TextEventTrigger : public EventTrigger {
public:
    TextEventTrigger(const UTCClockValue& time, std::string t, int32_t ks)
        : EventTrigger(TEXTINPUT, time), text(std::move(t)), keyState(ks)
    {
    }
    std::string text;
    int32_t keyState;
};

class TouchEventTrigger : public EventTrigger {
public:
    TouchEventTrigger(const UTCClockValue& time, std::vector<TouchSlot>&& s, int32_t ks)
        : EventTrigger(TOUCH, time), slots(std::move(s)), keyState(ks)
    {
    }
    std::vector<TouchSlot> slots;
    int32_t keyState;
};

class ScriptRef;

// Where the script side caches the object it made for a device, a report list, a report
// description or a field: a handle held for the first script context that caches here (`owner`)
// and let go by that object's finaliser (the one cached as `generation`). The device-control
// side leaves it alone; a copy starts empty.
struct HIDScriptSlot {
    HIDScriptSlot() = default;
    HIDScriptSlot(const HIDScriptSlot&) {}
    HIDScriptSlot& operator=(const HIDScriptSlot&) { return *this; }
    std::atomic<const void*> owner{nullptr};
    ScriptRef* object = nullptr;
    uint64_t generation = 0;
};

// One field of a HID report as documents see it: one usage of the report, numbered by its
// position in the report's field list.
struct HIDField {
    uint32_t index = 0;               // the field number
    uint32_t usagePage = 0;           // 16-bit values
    uint32_t usage = 0;
    uint32_t collectionUsagePage = 0; // of the collection that holds the field
    uint32_t collectionUsage = 0;
    uint32_t reserved = 0;            // always 0
};

// The fields of one report in field-number order.
struct HIDFieldVector : std::vector<HIDField> {
    using std::vector<HIDField>::vector;
    HIDScriptSlot script;
    // One slot per field, made by the script side at its first field object.
    std::vector<HIDScriptSlot> fieldScripts;
};

// One HID function (a top-level collection of a device) as documents see it. Filled once by the
// device-control side before it is handed over, only read afterwards. Made with the
// number first, so lists of devices are easy to write (HIDDevice{3}).
struct HIDDevice {
    HIDDevice() = default;
    explicit HIDDevice(int32_t n) : number(n) {}

    int32_t number = 0;      // deviceID
    uint32_t vendorID = 0;   // the 16-bit USB values
    uint32_t productID = 0;
    uint32_t revisionID = 0;
    std::string vendorName;
    std::string productName;
    std::string serialNumber;
    uint32_t usagePage = 0;  // of the top-level collection (16-bit values)
    uint32_t usage = 0;
    std::map<int32_t, HIDFieldVector> inputReports; // by report id
    std::map<int32_t, HIDFieldVector> outputReports;
    std::map<int32_t, HIDFieldVector> featureReports;
    HIDScriptSlot script; // the device's own object, then those of its three lists
    HIDScriptSlot inputReportsScript;
    HIDScriptSlot outputReportsScript;
    HIDScriptSlot featureReportsScript;
};

class HIDReport : public OrderedReport {
public:
    HIDReport(Kind kind, const UTCClockValue& time, std::shared_ptr<HIDDevice> dev, uint32_t id = 0,
              std::map<int32_t, int32_t> v = {})
        : OrderedReport(kind, time), device(std::move(dev)), reportId(id), values(std::move(v))
    {
    }
    std::shared_ptr<HIDDevice> device;
    uint32_t reportId;
    std::map<int32_t, int32_t> values;
};

class COMReport : public OrderedReport {
public:
    COMReport(Kind kind, const UTCClockValue& time, int32_t p, std::string d)
        : OrderedReport(kind, time), port(p), data(std::move(d))
    {
    }
    // Printable ASCII kept, every other byte as "&#x%X;".
    std::string comString() const;
    int32_t port;
    std::string data;
};

class UpdateReport : public OrderedReport {
public:
    UpdateReport(const UTCClockValue& time, std::string n, std::string v)
        : OrderedReport(SHARED_VARIABLE, time), name(std::move(n)), value(std::move(v))
    {
    }
    std::string name;
    std::string value;
};

} // namespace svg
