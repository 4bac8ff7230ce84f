// InputEventSource: what the playback controller uses of an input device source (keyboards,
// pointers, touch screens). The input subsystem implements it; the controller calls it on the
// player thread.
#pragma once

#include <array>
#include <string>

class RenderControl;

class InputEventSource {
public:
    virtual ~InputEventSource();
    // noUserEvents: user events are not allowed. False on failure.
    virtual bool open(bool noUserEvents) = 0;
    virtual void pushEvents(RenderControl* render) = 0;
    virtual bool hasKeyboard() = 0;
    virtual void rescan() = 0;
    virtual void setDisplaySize(int width, int height) = 0;
    virtual void setAbsTransform(const std::array<float, 6>& calibration) = 0;
    virtual void setRelTransform(int a, int b, int c, int d) = 0;

    static const std::string& loggerName(); // "qov.input"
};
