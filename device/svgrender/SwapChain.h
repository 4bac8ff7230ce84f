// SwapChain, SVGDisplay, InputEventSource: what the playback controller uses of the display
// outputs and input devices. The renderer subsystem implements them; the controller only holds
// pointers and calls them on the player thread (hot-plug handlers post requests instead).
#pragma once

#include "device/resac/logs/RenderLogEntry.h"
#include "device/svgrender/CaptureDevice.h"
#include "device/svgrender/ConfigEnums.h"
#include "device/svglib/style/DisplayInfo.h"
#include "utils/qovlog.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class SVGPlayer;
class SVGRender;

class SwapChain {
public:
    virtual ~SwapChain();
    virtual bool isAlive() const = 0;
    // Frame duration as a fraction of a second.
    int64_t frameDurationNum = 1;
    int64_t frameDurationDen = 60;
    int64_t renderingDelayFrames = 2;
    int64_t audioDelayFrames = 2;
};

class SVGDisplay {
public:
    virtual ~SVGDisplay();

    virtual bool startDisplay() = 0; // false when the display cannot start
    virtual void stopDisplay() = 0;
    virtual void releaseDisplay() = 0;
    virtual SwapChain* getSwapChain() = 0;
    // False on failure; `changed` tells whether the output mode changed.
    virtual bool configure(int width, int height, bool output, uint64_t audioLayout, int32_t colorSpace,
                           double volume, const svg::DisplayInfo& info, bool& changed) = 0;
    virtual void configureContentOutputs(const std::map<uint32_t, svg::ContentOutput>& outputs) = 0;
    virtual std::vector<std::string> getOutputDevices() = 0;
    virtual bool variableFPS() = 0;
    virtual void readRenderLog(std::vector<svg::RenderLogEntry>& out) = 0;

    // The current placement of the output.
    int x = 0, y = 0, width = 0, height = 0;
    AspectRatio aspectRatio = Aspect16x9;
    bool usable = true;
    SVGPlayer* player = nullptr; // set by start-up; used for hot-plug requests

    // "qov.display" for kind 0, "qov.display.<word>" for kinds 1 to 12.
    static std::string loggerName(int kind);
    static const qovlog::LoggerPtr ms_pLoggerTop;
    static const qovlog::LoggerPtr ms_pLoggerRender;
};

class InputEventSource {
public:
    virtual ~InputEventSource();
    // noUserEvents: user events are not allowed. False on failure.
    virtual bool open(bool noUserEvents) = 0;
    virtual void pushEvents(SVGRender* render) = 0;
    virtual bool hasKeyboard() = 0;
    virtual void rescan() = 0;
    virtual void setDisplaySize(int width, int height) = 0;
    virtual void setAbsTransform(const std::array<float, 6>& calibration) = 0;
    virtual void setRelTransform(int a, int b, int c, int d) = 0;

    static const std::string& loggerName(); // "qov.input"
};
