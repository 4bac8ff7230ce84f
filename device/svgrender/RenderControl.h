// RenderControl: what the playback controller and the input source use of the per-document
// renderer (opening sources, rendering frames, reloads, overlays, screenshots, auxiliary
// commands, user input) and the state they set directly. SVGRender implements it; tests use
// doubles. Player thread only unless an operation says otherwise.
#pragma once

#include "device/resac/logs/RenderLogEntry.h"
#include "device/svglib/dom/CaptureDevice.h"
#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svgrender/ConfigEnums.h"
#include "device/svgrender/FrameDuration.h"
#include "utils/GLibPtr.h"
#include "utils/URI.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ResAc;
class SVGPlayer;
class SVGRenderConfig;
class SwapChain;
namespace svg {
class EventTrigger;
class OutputDevice;
class TopLevel;
} // namespace svg

class RenderControl {
public:
    // Receives the encoded picture (may be empty), its byte count, codec, size and an error text.
    using ScreenshotCallback = std::function<void(std::unique_ptr<unsigned char[]>&& bytes, unsigned long size,
                                                  int codec, int width, int height, const std::string& error)>;

    virtual ~RenderControl();

    // The model side of the render lock; false when it is not available.
    virtual bool mlock() = 0;
    virtual void munlock() = 0;
    // Opens a source as the current document: 0, or -1 on failure. May call the controller's
    // updateStaticHDRParams.
    virtual int openURI(const URI& uri, SVGPlayer* player) = 0;
    // Renders and queues one frame; false when rendering failed. Sets reload when the document
    // must be reloaded (the frame is then discarded).
    virtual bool renderBuffer(bool& reload) = 0;
    // 0 after a restart in place; -1 when the document was closed (open a source again).
    virtual int reload(bool force) = 0;
    // Finishes and queues a frame whose flush is still running; drawUs (when given) receives its
    // drawing time in microseconds. False when that flush failed.
    virtual bool flushAll(svg::ticks documentTime, int64_t* drawUs = nullptr) = 0;
    virtual void setPauseMode(bool pause) = 0;
    virtual void refresh() = 0;
    virtual void moveTo(std::chrono::nanoseconds d) = 0;
    virtual void setDim(unsigned width, unsigned height, int x, int y, AspectRatio aspect, int margin,
                        const std::string& orientation, unsigned contentWidth, unsigned contentHeight) = 0;
    virtual void enableNetworkAPI(bool enable, int port, const std::string& psk, const std::string& defaultServer,
                                  bool force) = 0;
    // Always 0.
    virtual int startRendering(bool safeMode) = 0;
    virtual int stopRendering() = 0;
    // -1 when the model side of the render lock was refused.
    virtual int close() = 0;
    // The player thread's last call before it ends: closes the document and deletes its
    // script runtime on this thread.
    virtual void releaseScripts() {}
    virtual void startAlertOverlay(svg::UTCClockValue time, const URI& overlay) = 0;
    virtual void stopAlertOverlay() = 0;
    virtual void startSafemodeOverlay() = 0;
    // A user-input trigger for the document's next frame; any thread.
    virtual void postUIEvent(const std::shared_ptr<svg::EventTrigger>& trigger) = 0;
    // The information overlay starts on the next frame; any thread.
    virtual void postSysEvent() = 0;
    virtual bool isDocumentFinished() = 0;
    virtual void readRenderLog(std::vector<svg::RenderLogEntry>& out) = 0;
    // The display's frame period.
    virtual void setDisplayStep(const FrameDuration& step) = 0;
    // Captures a coming frame and hands its pixels to compressScreenshotAsync with `task` (one
    // is made when it is empty); the callback hears the picture or an error.
    virtual void requestScreenshot(const ScreenshotCallback& callback, GLibPtr<GTask> task, int codec,
                                   int quality) = 0;
    // Queues an auxiliary command for the document runtime; any thread.
    virtual void addAuxCommand(const svg::ClockValue& time, const std::string& name, const std::string& command,
                               const std::vector<std::string>& args) = 0;
    virtual void setConfig(const SVGRenderConfig& config, bool variableFrameRate) = 0;
    virtual void setCaptureDevices(const std::vector<svg::VideoCaptureDevice>& video,
                                   const std::vector<svg::AudioCaptureDevice>& audio) = 0;
    // The display's swap chain (not owned); null when there is none.
    virtual void setSwapChain(SwapChain* chain) = 0;
    // The display's output devices (not owned).
    virtual void setOutputDevices(const std::vector<svg::OutputDevice*>& devices) = 0;
    // The HTML engine settings, given to the renderer and its runtime root.
    virtual void setHTMLEngine(int32_t engine, bool surfaceSharing) = 0;
    // The layout the current document's multi-screen element reports; empty when the document
    // is no SVG document or has none.
    virtual std::map<uint32_t, svg::ContentOutput> multiOutputConfig() = 0;
    // Clears the runtime root's decoded-image cache, when there is a runtime root.
    virtual void clearImageCache() = 0;
    // The runtime root of the documents (not owned), null when there is none.
    virtual svg::TopLevel* runtimeRoot() { return nullptr; }
    // The URI of the current document; empty when none is open.
    virtual URI currentDocumentURI() { return URI(); }
    // The last open wrapped a media file into a generated document.
    virtual bool openedWrappedMedia() { return false; }

    // Read under the renderer's time mutex.
    virtual svg::ticks documentTime() = 0;
    virtual svg::UTCClockValue utcTime() = 0;
    virtual svg::ticks displayTime() = 0;

    // State the controller sets directly (player thread).
    int64_t m_tMaxRenderingDelay = 0; // ns a frame may be rendered ahead of its display time
    int64_t m_tMaxMixingDelay = 0;    // ns: the audio mixing delay
    bool m_bFastMode = false;         // render as fast as possible, never wait for the display time
    bool m_bClearCachePending = false; // clear every document cache before the next frame
    bool m_bPeriodicIdle = true;       // the periodic idle pass of the document may run
    bool displayReset = false;         // the display was reconfigured under the renderer
    bool sourceReady = true;           // false while the controller walks its sources
    std::shared_ptr<ResAc> lastResAc;  // the accessor of the last open, failed or not
};
