// Test doubles of the renderer, display output, swap chain and input source: they record what
// the controller asks and draw frames with Cairo, so the controller runs without the renderer
// subsystem. Scripted through their public members; the controller may call them from its thread.
#pragma once

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svgrender/InputEventSource.h"
#include "device/svgrender/RenderControl.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/SwapChain.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace svgrendertest {

class FakeSwapChain : public SwapChain {
public:
    FakeSwapChain() : SwapChain(2, 2) { frameDuration = FrameDuration(1, 60); }
    std::unique_ptr<FrameBuffer2> getBuffer() override { return nullptr; }
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&&) override { return true; }
    void discardBuffer(std::unique_ptr<FrameBuffer2>&&) override {}
    int64_t bufferQueue() const override { return 0; }
    unsigned freeCount() const override { return nbBuffers; }
    bool isAlive() const override { return alive.load(); }
    std::atomic<bool> alive{true};
};

class FakeDisplay : public SVGDisplay {
public:
    FakeDisplay() : SVGDisplay(0) { setSingleOutput(64, 36); }
    bool startDisplay() override
    {
        ++starts;
        return startOk;
    }
    bool stopDisplay() override
    {
        ++stops;
        return true;
    }
    SwapChain* getSwapChain() override { return &chain; }
    bool configure(unsigned w, unsigned h, bool, uint64_t, double, svg::RenderingMode mode, const svg::DisplayInfo&,
                   bool& changed) override
    {
        ++configures;
        setSingleOutput(w, h);
        // As a real output: a new rendering mode is a new device.
        changed = reportModeChanges && mode != lastMode;
        lastMode = mode;
        return configureOk;
    }
    bool variableFPS() override { return false; }

    FakeSwapChain chain;
    std::atomic<int> starts{0}, stops{0}, configures{0};
    bool startOk = true;
    bool configureOk = true;
    bool reportModeChanges = false;
    svg::RenderingMode lastMode = svg::sRGB;
};

class FakeInput : public InputEventSource {
public:
    bool open(bool) override { return true; }
    void close() override {}
    void pushEvents(RenderControl*) override { ++pushes; }
    bool hasKeyboard() override { return false; }
    void setRelTransform(const InputRelativeTransform& t) override { rel = {t.xx, t.xy, t.yx, t.yy}; }
    std::atomic<int> pushes{0};
    std::array<int, 4> rel{};
};

// Opens sources through the factory (so failed opens leave a real accessor to watch), draws
// each frame into a small Cairo surface and advances document time by `frameStep`.
class FakeRender : public RenderControl {
public:
    explicit FakeRender(ResourceFactory* f) : factory(f)
    {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 16);
    }
    ~FakeRender() override { cairo_surface_destroy(surface); }

    bool mlock() override { return true; }
    void munlock() override {}
    URI currentDocumentURI() override
    {
        std::lock_guard<std::mutex> g(lock);
        return documentURI;
    }
    int openURI(const URI& uri, SVGPlayer*) override
    {
        std::lock_guard<std::mutex> g(lock);
        opened.push_back(uri.toString());
        // The colour mode documents opened now are parsed in (the calling thread's).
        svg::ColorSpec::TargetSpace* space = svg::ColorSpec::targetSpace();
        openModes.push_back(space ? static_cast<int>(space->renderingMode) : -1);
        lastResAc.reset();
        documentURI = URI();
        frames = 0;
        docTime = svg::ticks(0);
        if (uri.getData()) {
            const auto& p = uri.getData()->getPayload();
            lastDataText.assign(p.begin(), p.end());
            documentURI = uri;
            return 0;
        }
        bool outOfMemory = false;
        try {
            lastResAc = factory->newResAc(uri, URI(), -1, ResourceOptions());
            lastResAc->get(ResAc::GET_DEFAULT);
            char head[256] = {};
            size_t n = lastResAc->read(head, sizeof head - 1, false);
            lastResAc->close();
            if (std::string(head, n).find("broken") != std::string::npos)
                return -1;
            if (std::string(head, n).find("enormous") != std::string::npos)
                outOfMemory = true;
        } catch (const std::exception&) {
            return -1;
        }
        if (outOfMemory)
            throw std::bad_alloc(); // as a document too large for the memory there is
        documentURI = uri;
        return 0;
    }
    bool renderBuffer(bool& needReload) override
    {
        // Paced like a display, so that a playing controller does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int n = ++frames;
        ++totalFrames;
        docTime += frameStep;
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, (n % 2) ? 1.0 : 0.0, 0.5, 0.25);
        cairo_paint(cr);
        cairo_destroy(cr);
        if (onFrame)
            onFrame(totalFrames.load());
        needReload = reloadAtFrame.load() == totalFrames.load();
        return failAtFrame.load() != totalFrames.load();
    }
    int reload(bool) override
    {
        ++reloads;
        return 0;
    }
    bool flushAll(svg::ticks, int64_t*) override { return true; }
    void setPauseMode(bool) override {}
    void refresh() override {}
    void moveTo(std::chrono::nanoseconds) override {}
    void setDim(unsigned, unsigned, int, int, AspectRatio, int, const std::string&, unsigned, unsigned) override {}
    void enableNetworkAPI(bool, int, const std::string&, const std::string&, bool) override {}
    int startRendering(bool safeMode) override
    {
        startedSafe = safeMode;
        return 0;
    }
    int stopRendering() override { return 0; }
    int close() override { return 0; }
    void startAlertOverlay(svg::UTCClockValue, const URI&) override {}
    void stopAlertOverlay() override {}
    void startSafemodeOverlay() override { ++safeOverlays; }
    void postUIEvent(const std::shared_ptr<svg::EventTrigger>& t) override
    {
        std::lock_guard<std::mutex> g(lock);
        uiEvents.push_back(t);
    }
    void postSysEvent() override { ++sysEvents; }
    bool isDocumentFinished() override { return finishAtFrame.load() > 0 && frames >= finishAtFrame.load(); }
    void readRenderLog(std::vector<svg::RenderLogEntry>&) override {}
    void setDisplayStep(const FrameDuration&) override {}
    void requestScreenshot(const ScreenshotCallback& done, GLibPtr<GTask> task, int codec, int quality) override
    {
        requestedCodec = codec;
        cairo_surface_flush(surface);
        int stride = cairo_image_surface_get_stride(surface);
        int h = cairo_image_surface_get_height(surface);
        std::unique_ptr<void, svg::AlignedFree> pixels(std::aligned_alloc(32, static_cast<size_t>(stride) * h));
        std::memcpy(pixels.get(), cairo_image_surface_get_data(surface), static_cast<size_t>(stride) * h);
        compressScreenshotAsync(task.release(), codec, quality, svg::SurfaceARGB, cairo_image_surface_get_width(surface),
                                h, 8, 13, 1, std::move(pixels), static_cast<uint64_t>(stride), done);
    }
    void addAuxCommand(const svg::ClockValue&, const std::string& name, const std::string& command,
                       const std::vector<std::string>&) override
    {
        std::lock_guard<std::mutex> g(lock);
        auxCommands.push_back(name + ":" + command);
    }
    void setConfig(const SVGRenderConfig&, bool) override {}
    void setCaptureDevices(const std::vector<svg::VideoCaptureDevice>&,
                           const std::vector<svg::AudioCaptureDevice>&) override
    {
    }
    void setSwapChain(SwapChain*) override {}
    void setOutputDevices(const std::vector<svg::OutputDevice*>&) override {}
    void setHTMLEngine(int32_t, bool) override {}
    std::map<uint32_t, svg::ContentOutput> multiOutputConfig() override { return {}; }
    void clearImageCache() override {}
    svg::ticks documentTime() override { return docTime; }
    svg::UTCClockValue utcTime() override { return svg::UTCClockValue::now(); }
    svg::ticks displayTime() override { return docTime; }

    std::vector<int> openModeList()
    {
        std::lock_guard<std::mutex> g(lock);
        return openModes;
    }
    std::vector<std::string> openedList()
    {
        std::lock_guard<std::mutex> g(lock);
        return opened;
    }
    std::vector<std::string> auxList()
    {
        std::lock_guard<std::mutex> g(lock);
        return auxCommands;
    }

    ResourceFactory* factory;
    URI documentURI;
    cairo_surface_t* surface;
    std::mutex lock; // guards opened, openModes, auxCommands and uiEvents
    std::vector<std::string> opened;
    std::vector<int> openModes;
    std::vector<std::shared_ptr<svg::EventTrigger>> uiEvents;
    std::atomic<int> sysEvents{0};
    std::vector<std::string> auxCommands;
    std::string lastDataText;
    std::atomic<int> frames{0}, totalFrames{0}, reloads{0}, safeOverlays{0};
    std::atomic<int> reloadAtFrame{-1}, failAtFrame{-1}, finishAtFrame{0};
    std::atomic<bool> startedSafe{false};
    int requestedCodec = 0;
    svg::ticks frameStep{std::chrono::milliseconds(100)};
    svg::ticks docTime{0};
    std::function<void(int)> onFrame;
};

} // namespace svgrendertest
