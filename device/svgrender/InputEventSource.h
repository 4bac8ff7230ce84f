// InputEventSource: what the playback controller uses of a source of user input (keyboards,
// pointers, touch screens), and the coordinate transforms it hands it. The libinput source
// (LibinputEventSource) implements it; the controller calls it on the player thread.
#pragma once

#include <string>

class RenderControl;

// An affine map of normalised device coordinates (0 to 1 across the device) onto normalised
// display coordinates.
struct InputAbsoluteTransform {
    float xx = 1, xy = 0, yx = 0, yy = 1, tx = 0, ty = 0;
};

// A linear map of relative pointer motion (the display orientation).
struct InputRelativeTransform {
    int xx = 1, xy = 0, yx = 0, yy = 1;
};

class InputEventSource {
public:
    virtual ~InputEventSource();
    // Starts delivering input; systemOnly: only the power and wake-up keys of built-in devices.
    // False on failure.
    virtual bool open(bool systemOnly) = 0;
    // Stops input and releases every device.
    virtual void close() = 0;
    // Called every 100 render-loop iterations.
    virtual bool rescan() { return true; }
    // Called when the display dimensions or orientation change, in this order.
    virtual void setDisplaySize(int, int) {}
    virtual void setAbsTransform(const InputAbsoluteTransform&) {}
    virtual void setRelTransform(const InputRelativeTransform&) {}
    // Hands every queued trigger to the renderer (postUIEvent, postSysEvent); once per iteration.
    virtual void pushEvents(RenderControl* render) = 0;
    virtual bool hasKeyboard() = 0;

    // "qov.display.input", built on first use.
    static const std::string& loggerName();
};
