// LibinputEventSource: the player's input source over libinput on seat "seat0". Device handling
// and translation run on the GLib main loop (dispatch); pushEvents runs on the player thread.
// Lock order: device mutex, then queue mutex; pushEvents calls the renderer with the queue mutex
// held. open, close and destruction run while neither dispatch nor pushEvents can.
#pragma once

#include "device/svglib/dom/OrderedReport.h"
#include "device/svgrender/InputEventSource.h"
#include "device/svgrender/InputKeyComposer.h"
#include "device/svgrender/InputKeyMap.h"

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct LibinputApi;
struct libinput;
struct libinput_device;
struct libinput_event;
struct libinput_event_keyboard;
struct libinput_event_pointer;
struct libinput_event_touch;
struct udev;

class LibinputEventSource : public InputEventSource {
public:
    // The calls go through api (not owned; null: libinput and libudev themselves, through the
    // module input-libinput, opened by the first open).
    explicit LibinputEventSource(const LibinputApi* api = nullptr);
    ~LibinputEventSource() override;
    LibinputEventSource(const LibinputEventSource&) = delete;
    LibinputEventSource& operator=(const LibinputEventSource&) = delete;

    bool open(bool systemOnly) override;
    void close() override;
    void setDisplaySize(int width, int height) override;
    void setAbsTransform(const InputAbsoluteTransform& t) override;
    void setRelTransform(const InputRelativeTransform& t) override;
    void pushEvents(RenderControl* render) override;
    bool hasKeyboard() override;

    // The watch callback on libinput's descriptor; always TRUE (the watch stays). Main thread.
    gboolean dispatch(GIOChannel* channel, GIOCondition condition);

    int getKeyboardModifiers() const;
    int getPointerModifiers() const;

    // Intrusive list links: next, and the address of the previous element's next link.
    template <class T> struct Links {
        T* next = nullptr;
        T** prev = nullptr;
    };

    struct KeyboardDevice {
        explicit KeyboardDevice(InputKeyMap::Keyboard keyboard) : keyMap(keyboard) {}
        // Key identifier pressed or released: the modifier, lock and LED bits.
        void updateModifiers(int keyId, bool pressed);
        InputKeyMap keyMap;
        InputKeyComposer composer;
        int modifiers = 0;
        int leds = 0; // libinput_led bits: 1 Num Lock, 2 Caps Lock, 4 Scroll Lock
        Links<KeyboardDevice> links;
    };

    struct PointerDevice {
        PointerDevice(const InputRelativeTransform& r, const InputAbsoluteTransform& a) : rel(r), abs(a) {}
        // Moves by (dx, dy) or to the normalised (ax, ay); clamps to the display and reports
        // the rounded position; true when it changed.
        bool move(double dx, double dy, int width, int height, int& x, int& y);
        bool moveTo(double ax, double ay, int width, int height, int& x, int& y);
        void updateModifiers(svg::EventTrigger::Button button, bool pressed);
        void position(int& x, int& y) const;
        InputRelativeTransform rel;
        InputAbsoluteTransform abs;
        double x = 0, y = 0;
        int buttons = 0;
        Links<PointerDevice> links;

    private:
        bool store(double nx, double ny, int width, int height, int& x, int& y);
    };

    struct TouchDevice {
        TouchDevice(const InputAbsoluteTransform& a, unsigned count) : abs(a), touchCount(count) {}
        bool getPosition(double ax, double ay, int width, int height, int px, int py, int& x, int& y) const;
        InputAbsoluteTransform abs;
        unsigned touchCount;
        std::map<int, svg::EventTrigger::TouchSlot> slots;
        Links<TouchDevice> links;
    };

    struct InputDevice {
        enum Type : int32_t { Ignored = 0, System = 1, Input = 2 };
        Type type = Ignored;
        std::string name;
        std::unique_ptr<KeyboardDevice> keyboard;
        std::unique_ptr<PointerDevice> pointer;
        std::unique_ptr<TouchDevice> touch;
    };

private:
    void handleEvent(libinput_event* event);
    void drainEvents();
    void deviceAdded(InputDevice& record, libinput_device* device);
    void deviceRemoved(InputDevice& record);
    void systemEvent(libinput_event_keyboard* event);

    void keyboardEvent(KeyboardDevice& kbd, libinput_device* device, libinput_event_keyboard* event);
    void pointerMove(PointerDevice& ptr, libinput_event_pointer* event);
    void pointerMoveAbs(PointerDevice& ptr, libinput_event_pointer* event);
    void pointerButton(PointerDevice& ptr, const InputDevice& record, libinput_event_pointer* event);
    void pointerWheel(PointerDevice& ptr, const InputDevice& record, libinput_event_pointer* event);
    void touchDown(TouchDevice& touch, libinput_event_touch* event);
    void touchMotion(TouchDevice& touch, libinput_event_touch* event);
    void touchReleased(TouchDevice& touch, libinput_event_touch* event, svg::EventTrigger::TouchSlot::State state);
    void touchFrame(TouchDevice& touch, uint64_t timeUs);
    void queue(std::shared_ptr<svg::EventTrigger>&& trigger); // queue mutex held
    // The modifiers of all keyboards / buttons of all pointers; device mutex held.
    int keyboardModifiersLocked() const;
    int pointerModifiersLocked() const;

    const LibinputApi* m_pApi;
    int m_iWidth = 1, m_iHeight = 1;
    InputAbsoluteTransform m_absTransform;
    InputRelativeTransform m_relTransform;
    bool m_bSystemOnly = true;
    udev* m_pUdev = nullptr;          // owned
    libinput* m_pLibinput = nullptr;  // owned
    GIOChannel* m_pChannel = nullptr; // owned; does not close the descriptor
    GSource* m_pWatch = nullptr;      // owned
    unsigned m_uWatchId = 0;
    KeyboardDevice* m_pKeyboards = nullptr; // newest first; not owned by the lists
    PointerDevice* m_pPointers = nullptr;
    TouchDevice* m_pTouches = nullptr;
    mutable std::mutex m_deviceMutex; // guards the display size, the transforms and the device lists
    mutable std::mutex m_queueMutex;  // guards m_nKeyboards, m_tFocus, m_queue and m_bSystemEvent
    int m_nKeyboards = 0;
    int64_t m_tFocus = 0;
    std::vector<std::shared_ptr<svg::EventTrigger>> m_queue;
    bool m_bSystemEvent = false;
};
