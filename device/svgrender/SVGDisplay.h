// SVGDisplay: the abstract display output of the player (a screen, numbered image files,
// nothing at all, or a host's buffers) with its size, colour description, audio context,
// capture hook and swap chain; its factory from the player configuration (newSVGDisplay) and the
// names of the display side's loggers. The player owns one output and calls it on its thread;
// the capture operations may come from any thread.
#pragma once

#include "device/resac/logs/RenderLogEntry.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/media/AudioContext.h"
#include "device/svglib/style/RenderingMode.h"
#include "device/svgrender/ConfigEnums.h"
#include "device/svgrender/InputEventSource.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ResAc;
class SVGPlayer;
class SwapChain;

namespace svg {
class CaptureVideoOut;
class DisplayInfo;
class OutputDevice;
} // namespace svg

class SVGDisplay {
public:
    // Kinds of the display side's loggers (loggerName).
    enum LoggerType : int32_t {
        Display = 0,
        DirectX = 1,
        FrameBuffer = 2,
        File = 3,
        Win32 = 4,
        Buffer = 5,
        Media = 6,
        ComPortFsm = 7,
        Fonts = 8,
        RenderTime = 9,
        Render = 10,
        OpenGL = 11,
        WebRTC = 12,
    };

    // The output device of outputs that have no real one: one for the whole program.
    class DummyOutputDevice;

    explicit SVGDisplay(uint32_t adapter);
    // Destroys the pending render-log entries, the audio context and the colour description.
    virtual ~SVGDisplay();
    SVGDisplay(const SVGDisplay&) = delete;
    SVGDisplay& operator=(const SVGDisplay&) = delete;

    // Takes the size as region (0, 0, width, height) and display size, the flag, layout, volume
    // (a fraction of full scale) and mode, and a shared copy of the colour description; logs the
    // rendering mode. True; `changed` is left to outputs that compute it.
    virtual bool configure(unsigned width, unsigned height, bool hwVideo, uint64_t audioLayout, double volume,
                           svg::RenderingMode mode, const svg::DisplayInfo& info, bool& changed);
    virtual void configureContentOutputs(const std::map<uint32_t, svg::ContentOutput>& outputs);
    // False when the output cannot start.
    virtual bool startDisplay();
    virtual bool stopDisplay();
    virtual void releaseDisplay();
    // Owned by the caller; none in the base.
    virtual std::unique_ptr<InputEventSource> getEventSource();
    // Not owned; the renderer draws through it while the output is started.
    virtual SwapChain* getSwapChain() = 0;
    virtual bool underScan();
    // The output can follow the content's frame rate.
    virtual bool variableFPS();
    // Sets (clears) the receiver of captured frames under the display mutex; the sink must stay
    // valid until it is cleared.
    virtual void startCaptureVideoOut(svg::CaptureVideoOut* sink);
    virtual void stopCaptureVideoOut();
    // -1: the output cannot capture; else an FFmpeg pixel-format code.
    virtual int capturePixelFormat() const;
    // Not owned. The base: the one dummy device.
    virtual std::vector<svg::OutputDevice*> getOutputDevices();

    // Region (0, 0, width, height) and display size (width, height).
    void setSingleOutput(unsigned width, unsigned height);
    // Moves the pending entries, oldest first, to the end of `out`.
    void readRenderLog(std::vector<svg::RenderLogEntry>& out);

    // The output the display elements of the player configuration describe; empty when the
    // resource is empty or describes none. Main thread, start-up.
    static std::unique_ptr<SVGDisplay> newSVGDisplay(const std::shared_ptr<ResAc>& config);
    // "qov.display" for kind 0 and "qov.display.<word>" for the others (kind 0's name for a
    // value outside the kinds); the same string object on every call. Any thread.
    static const std::string& loggerName(LoggerType kind);
    static const qovlog::LoggerPtr ms_pLoggerTop;    // kind 0
    static const qovlog::LoggerPtr ms_pLoggerRender; // kind 10

    uint32_t adapter;
    svg::Region region;       // the part of the display this output renders
    uint32_t width = 0;       // the whole display
    uint32_t height = 0;
    bool hwVideoDecode = true;
    uint64_t audioLayout = 3; // channel-layout mask: front left and right
    double volume = 1.0;
    AspectRatio aspectRatio = AspectOther;
    bool underScanEnabled = true;
    svg::RenderingMode renderingMode = svg::sRGB;
    svg::MultiOutputMode multiOutputMode = svg::MultiOutputSingle;
    std::shared_ptr<svg::DisplayInfo> displayInfo;
    std::unique_ptr<svg::AudioContext> audioContext; // when the output has one
    bool available = true;     // false: the output cannot be used
    SVGPlayer* player = nullptr; // set by start-up; hot-plug requests go to it

protected:
    std::recursive_mutex displayMutex;            // guards captureSink
    svg::CaptureVideoOut* captureSink = nullptr;  // not owned
    std::mutex renderLogMutex;                    // guards pendingRenderLog
    std::vector<svg::RenderLogEntry> pendingRenderLog;
};
