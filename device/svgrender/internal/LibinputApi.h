// LibinputApi: every libinput and libudev call of the input source, and the udev monitor calls
// of the EGL output's hot-plug watch, as one table of function pointers, filled from the libraries by the module input-libinput in production (libinputApi)
// and by a scripted seat (device/svgrender/testing/ScriptedSeat) in tests. Each source holds the
// table it was built with.
#pragma once

#include <libinput.h>

#include <cstdarg>
#include <cstdint>

struct udev;
struct udev_device;
struct udev_monitor;

struct LibinputApi {
    static constexpr uint32_t kVersion = 2; // the module's layout: renumber when a member changes

    udev* (*udevNew)();
    udev* (*udevUnref)(udev*);
    udev_device* (*deviceGetUdevDevice)(libinput_device*); // a new reference
    udev_device* (*udevDeviceGetParent)(udev_device*);     // owned by the child
    const char* (*udevDeviceGetSysattrValue)(udev_device*, const char* name);
    udev_device* (*udevDeviceUnref)(udev_device*);

    libinput* (*udevCreateContext)(const libinput_interface*, void* userData, udev*);
    libinput* (*unref)(libinput*);
    void (*logSetPriority)(libinput*, libinput_log_priority);
    void (*logSetHandler)(libinput*, libinput_log_handler);
    int (*udevAssignSeat)(libinput*, const char* seat);
    int (*getFd)(libinput*);
    int (*dispatch)(libinput*);
    libinput_event* (*getEvent)(libinput*);
    void (*suspend)(libinput*);

    void (*eventDestroy)(libinput_event*);
    libinput_event_type (*eventGetType)(libinput_event*);
    libinput_device* (*eventGetDevice)(libinput_event*);

    const char* (*deviceGetName)(libinput_device*);
    void* (*deviceGetUserData)(libinput_device*);
    void (*deviceSetUserData)(libinput_device*, void*);
    int (*deviceHasCapability)(libinput_device*, libinput_device_capability);
    int (*deviceKeyboardHasKey)(libinput_device*, uint32_t code);
    int (*devicePointerHasButton)(libinput_device*, uint32_t code);
    int (*deviceTouchGetTouchCount)(libinput_device*);
    void (*deviceLedUpdate)(libinput_device*, libinput_led leds);

    libinput_event_keyboard* (*eventGetKeyboardEvent)(libinput_event*);
    uint64_t (*keyboardGetTimeUsec)(libinput_event_keyboard*);
    uint32_t (*keyboardGetKey)(libinput_event_keyboard*);
    libinput_key_state (*keyboardGetKeyState)(libinput_event_keyboard*);

    libinput_event_pointer* (*eventGetPointerEvent)(libinput_event*);
    uint64_t (*pointerGetTimeUsec)(libinput_event_pointer*);
    double (*pointerGetDx)(libinput_event_pointer*);
    double (*pointerGetDy)(libinput_event_pointer*);
    double (*pointerGetAbsoluteXTransformed)(libinput_event_pointer*, uint32_t width);
    double (*pointerGetAbsoluteYTransformed)(libinput_event_pointer*, uint32_t height);
    uint32_t (*pointerGetButton)(libinput_event_pointer*);
    libinput_button_state (*pointerGetButtonState)(libinput_event_pointer*);
    libinput_pointer_axis_source (*pointerGetAxisSource)(libinput_event_pointer*);
    int (*pointerHasAxis)(libinput_event_pointer*, libinput_pointer_axis);
    double (*pointerGetAxisValueDiscrete)(libinput_event_pointer*, libinput_pointer_axis);

    libinput_event_touch* (*eventGetTouchEvent)(libinput_event*);
    uint64_t (*touchGetTimeUsec)(libinput_event_touch*);
    int32_t (*touchGetSeatSlot)(libinput_event_touch*);
    double (*touchGetXTransformed)(libinput_event_touch*, uint32_t width);
    double (*touchGetYTransformed)(libinput_event_touch*, uint32_t height);

    // The hot-plug monitor of the EGL output.
    udev_monitor* (*udevMonitorNewFromNetlink)(udev*, const char* name);
    int (*udevMonitorFilterAddMatchSubsystemDevtype)(udev_monitor*, const char* subsystem, const char* devtype);
    int (*udevMonitorEnableReceiving)(udev_monitor*);
    int (*udevMonitorGetFd)(udev_monitor*);
    udev_device* (*udevMonitorReceiveDevice)(udev_monitor*); // a new reference
    udev_monitor* (*udevMonitorUnref)(udev_monitor*);
    const char* (*udevDeviceGetAction)(udev_device*);
    const char* (*udevDeviceGetSysname)(udev_device*);
};

// The table over libinput and libudev, from the module input-libinput (opened on first use);
// null when the module is not available (logged once).
const LibinputApi* libinputApi();
