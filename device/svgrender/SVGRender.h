// SVGRender: what the playback controller uses of the per-document renderer (opening sources,
// rendering frames, reloads, overlays, screenshots, auxiliary commands) and the state it reads.
// Implemented by the renderer subsystem; player thread only unless a member says otherwise.
#pragma once

#include "device/resac/logs/RenderLogEntry.h"
#include "device/svgrender/CaptureDevice.h"
#include "device/svgrender/ConfigEnums.h"
#include "device/svgrender/FrameDuration.h"
#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/URI.h"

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
class OutputDevice;
}
typedef struct _GTask GTask;

class SVGRender {
public:
    // Receives the encoded picture (may be empty), its byte count, codec, size and an error text.
    using ScreenshotDone = std::function<void(std::unique_ptr<unsigned char[]>&& bytes, unsigned long size,
                                              int codec, int width, int height, const std::string& error)>;

    virtual ~SVGRender();

    // The model side of the render lock; false when it is not available.
    virtual bool mlock() = 0;
    virtual void munlock() = 0;
    // Opens a source as the current document; negative on failure. May call the controller's
    // updateStaticHDRParams.
    virtual int openURI(const URI& uri, SVGPlayer* player) = 0;
    // Renders and queues one frame; false when rendering failed. Sets needReload when the
    // document ended and could not restart in place.
    virtual bool renderBuffer(bool& needReload) = 0;
    // 0 after a restart in place; negative when the document was closed (open a source again).
    virtual int reload(bool flag) = 0;
    virtual void flushAll(int64_t timeout, bool report) = 0;
    virtual void setPauseMode(bool paused) = 0;
    virtual void refresh() = 0;
    virtual void moveTo(int64_t nanoseconds) = 0;
    virtual void setDim(int width, int height, int x, int y, AspectRatio ratio, int32_t overScanMargin,
                        const std::string& orientation, uint32_t extra1, uint32_t extra2) = 0;
    virtual void enableNetworkAPI(bool on, int port, const std::string& a, const std::string& b, bool flag) = 0;
    virtual void startRendering(bool safeMode) = 0;
    virtual void stopRendering() = 0;
    virtual void close() = 0;
    virtual void startAlertOverlay(svg::UTCClockValue time, const URI& overlay) = 0;
    virtual void stopAlertOverlay() = 0;
    virtual void startSafemodeOverlay() = 0;
    // Posts a focus-in trigger stamped with the time.
    virtual void postFocusIn(svg::UTCClockValue time) = 0;
    virtual bool isDocumentFinished() = 0;
    virtual void readRenderLog(std::vector<svg::RenderLogEntry>& out) = 0;
    // The display's frame period.
    virtual void setDisplayStep(const FrameDuration& step) = 0;
    // Captures the next frame and hands its pixels to compressScreenshotAsync with `task`.
    virtual void requestScreenshot(ScreenshotDone done, GTask* task, int codec, int quality) = 0;
    // Queues an auxiliary command for the document runtime.
    virtual void addAuxCommand(const svg::ClockValue& time, const std::string& name, const std::string& command,
                               const std::vector<std::string>& args) = 0;
    virtual void setConfig(const SVGRenderConfig& config, bool variableFPS) = 0;
    virtual void setCaptureDevices(const std::vector<svg::VideoCaptureDevice>& video,
                                   const std::vector<svg::AudioCaptureDevice>& audio) = 0;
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

    // Read under the renderer's state mutex.
    virtual svg::ticks documentTime() = 0;
    virtual svg::UTCClockValue utcTime() = 0;
    virtual svg::ticks displayTime() = 0;

    // State the controller reads and writes (player thread).
    int64_t maxRenderingDelayNs = 0;
    int64_t audioDelayNs = 0;
    bool fast = false;
    bool displayReset = false;
    bool sourceReady = true;
    bool wrappedMedia = false;              // the last open wrapped a media file into a document
    URI documentURI;                        // the current document
    std::shared_ptr<ResAc> lastResAc;       // the accessor of the last open, failed or not
};
