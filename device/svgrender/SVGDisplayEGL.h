// SVGDisplayEGL: the display output for real screens. It opens one DRM card as master through the
// mode-setting library (and is that library's logger), keeps the splash framebuffers the display
// manager left on the screens until the first frame, and renders with OpenGL ES through
// svg::EGLDevice, which sets the modes and flips pages. It is its own presenting chain (frames
// are GL contexts on the device's window surface; queueing swaps and locks the front buffer,
// flipping shows it at its time) with a GL deferred chain in front, and it watches udev for
// changes of its card, which make the player restart.
//
// Threads: construction, configure, start, stop, release and destruction on the thread that owns
// the output; getBuffer and queueBuffer on the thread holding the GL context (the deferred chain's
// render thread); flip and discardBuffer on the presenting thread; freeCount on the player's
// thread; the hot-plug handler on the main loop's thread. The in-use lock guards only the in-use
// count and is never held while drawing, swapping or flipping.
#pragma once

#include "device/svglib/dom/RawFrame.h"
#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/gpu/VAFactory.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChainSoft.h"
#include "modeset/Logger.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GIOChannel GIOChannel;
typedef struct _GSource GSource;
struct udev_monitor;
struct LibinputApi;
class SwapChainDeferred;

namespace modeset {
class FrameBuffer;
}

// A frame of the EGL output: a GL context on the window surface while it is drawn, then the
// locked scan-out buffer. Without a locked buffer it hands its in-use slot back itself.
class FrameBufferEGL : public FrameBuffer2 {
public:
    // `giveBack` runs at destruction when no buffer was locked for the frame.
    FrameBufferEGL(std::unique_ptr<svg::PaintCtx>&& ctx, std::function<void()> giveBack);
    ~FrameBufferEGL() override;

    std::shared_ptr<svg::EGLDevice::Buffer> buffer; // null until queued

private:
    std::function<void()> m_giveBack;
};

// A shown frame handed to a capture sink by reference to its scan-out buffer, which (with its
// in-use slot) stays taken until the sink destroys the frame.
class GBMFrameMemory : public svg::RawFrame {
public:
    GBMFrameMemory(uint32_t w, uint32_t h, int64_t start, int64_t end, std::shared_ptr<svg::EGLDevice::Buffer> b)
        : RawFrame(w, h, start, end), buffer(std::move(b))
    {
    }
    ~GBMFrameMemory() override { buffer.reset(); }

    std::shared_ptr<svg::EGLDevice::Buffer> buffer;
};

class SVGDisplayEGL : public SVGDisplay, public SwapChainSoft, public flog::Logger {
public:
    SVGDisplayEGL(uint32_t adapter, const std::string& output, const std::string& audio, const std::string& canvas,
                  uint32_t nbbuffer, uint32_t nbDeferredBuffers, bool hotplug);
    ~SVGDisplayEGL() override;

    // The process-wide hot-plug switch (on at start); only outputs built while it is on watch.
    static void enableHotPlug(bool on) { ms_bEnableHotPlug = on; }
    static bool hotPlugEnabled() { return ms_bEnableHotPlug; }
    // Where the display manager's framebuffer-id files and the mode settings file are read
    // (settings; tests point them elsewhere). Before construction.
    static void setBootImageDirectory(const std::string& dir);
    static void setModeFilePath(const std::string& path);
    // The canvas text "W H": two unsigned 32-bit decimal numbers and one blank between them;
    // false (sizes untouched) for anything else.
    static bool parseCanvas(const std::string& text, uint32_t& width, uint32_t& height);

    // Keeps layout, volume, mode, colour description and the hardware-video flag; the size is
    // the GPU device's. True; `changed` untouched.
    bool configure(unsigned width, unsigned height, bool hwVideo, uint64_t audioLayout, double volume,
                   svg::RenderingMode mode, const svg::DisplayInfo& info, bool& changed) override;
    void configureContentOutputs(const std::map<uint32_t, svg::ContentOutput>& outputs) override;
    bool startDisplay() override;
    bool stopDisplay() override;
    void releaseDisplay() override;
    SwapChain* getSwapChain() override;
    std::vector<svg::OutputDevice*> getOutputDevices() override;
    bool makeCurrent(bool current);

    // The presenting chain.
    std::unique_ptr<FrameBuffer2> getBuffer() override;
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    unsigned freeCount() const override;

    // The mode-setting library's messages, into the display logger.
    void logMessageAtLevel(flog::LogLevel level, const std::string& message) override;

    // The release hook of a locked buffer: one in-use slot back.
    void afterBufferReleased(svg::EGLDevice::Buffer* buffer);
    // The hot-plug watch's callback; always true (the watch stays).
    bool handleUdevMonDrmEvent(GIOChannel* channel, unsigned condition);

    // Views for tests and the display's users.
    svg::EGLDevice* gpuDevice() const { return m_pDevice.get(); }
    svg::VAFactory& videoFactory() { return m_oVideoFactory; }
    const std::string& cardName() const { return m_strCardName; }
    bool watchingHotPlug() const { return m_uWatchId != 0; }
    bool hasDrmDevice() const { return bool(m_pDrm); }
    const modeset::FrameBuffer* activeBootImage() const { return m_pActiveImage.get(); }
    const modeset::FrameBuffer* inactiveBootImage() const { return m_pInactiveImage.get(); }
    const std::vector<modeset::OutputModeRequest>& modeRequests() const { return m_oModeRequests; }
    uint32_t inUseCount() const;
    std::chrono::microseconds presentingLatency() const { return latency; }

protected:
    // The presenting loop; when it ends by itself the chain stops and getBuffer's waiters wake.
    void run() override;
    bool flip(std::unique_ptr<FrameBuffer2>&& buffer) override;

private:
    void setupHotPlug();
    void takeBootImages();
    std::unique_ptr<modeset::FrameBuffer> bootImage(const char* name);
    void setCanvas();
    void giveSlotBack();

    static bool ms_bEnableHotPlug;

    std::string m_strOutput;
    std::string m_strAudio;
    std::string m_strCanvas;
    svg::ContentOutputMap m_oContentOutputs;
    std::unique_ptr<svg::EGLDevice> m_pDevice;
    mutable std::mutex m_inUseLock;
    std::condition_variable m_inUseCond;
    uint32_t m_uInUse = 0; // in-use lock
    svg::VAFactory m_oVideoFactory;
    uint32_t m_uDeferred;
    std::unique_ptr<SwapChainDeferred> m_pDeferred;
    std::string m_strCardName;
    std::vector<modeset::OutputModeRequest> m_oModeRequests;
    bool m_bNeedsReinit = false;
    std::shared_ptr<modeset::DrmDevice> m_pDrm;
    std::unique_ptr<modeset::FrameBuffer> m_pActiveImage;
    std::unique_ptr<modeset::FrameBuffer> m_pInactiveImage;
    const LibinputApi* m_pUdev = nullptr; // the calls of the hot-plug monitor
    udev_monitor* m_pMonitor = nullptr;
    GIOChannel* m_pChannel = nullptr;
    GSource* m_pSource = nullptr;
    unsigned m_uWatchId = 0;
};
