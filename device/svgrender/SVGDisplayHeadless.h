// SVGDisplayHeadless: a display output that renders in software at a fixed frame rate with
// nothing shown: it paces the renderer to real time, hands every frame to a capture sink when
// one is set, and can put the deferred swap chain in front of itself. Also its silent audio
// context (NullAudioContext) and its captured frames (HeadlessRawMemory). Configure, start,
// stop and release on the player thread; the chain operations on the render thread, or on the
// deferred chain's thread when that is in front.
#pragma once

#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChain.h"
#include "device/svglib/dom/RawFrame.h"
#include "device/svglib/media/SoftwareAudio.h"

#include <atomic>
#include <cstdint>
#include <memory>

class DisplayClock;
class SwapChainDeferred;

namespace svg {
class CairoRasterDevice;
}

// The headless output's audio context: the software mixer without a device. It mixes like any
// context (so the capture hook hears every voice) but the device never opens, closing does
// nothing, the delay is 0 and every block written is dropped.
class NullAudioContext : public svg::SoftwareAudioContext {
public:
    NullAudioContext(uint64_t channelLayout, qovlog::LoggerPtr logger);

    bool openDevice() override { return false; }
    void closeDevice() override {}
    svg::ticks getRealTimeDelay() override { return svg::ticks(0); }
    bool write(svg::RawAudioBufferPtr, uint32_t) override { return true; }

    uint64_t channelLayout() const { return m_uLayout; }

private:
    uint64_t m_uLayout;
};

// A frame handed to the capture sink: the frame buffer itself (the file output's: a copy), whose
// pixels stay valid until the sink destroys the frame, and the raster device the buffer was
// painted on, kept alive for it (none for a copy).
class HeadlessRawMemory : public svg::RawFrameMemory {
public:
    HeadlessRawMemory(std::unique_ptr<FrameBufferRaw>&& frame, std::shared_ptr<svg::CairoRasterDevice> device);
    ~HeadlessRawMemory() override;

private:
    std::shared_ptr<svg::CairoRasterDevice> m_pDevice; // outlives m_pBuffer
    std::unique_ptr<FrameBufferRaw> m_pBuffer;
};

class SVGDisplayHeadless : public SVGDisplay, public SwapChain {
public:
    // An fps of 0 is refused: logged, and the output is not available.
    SVGDisplayHeadless(uint32_t width, uint32_t height, uint32_t fps, uint32_t nbBuffers, uint32_t nbDeferredBuffers);
    ~SVGDisplayHeadless() override;

    // changed unless the layout, the mode and the colour description are the current ones.
    bool configure(unsigned width, unsigned height, bool hwVideo, uint64_t audioLayout, double volume,
                   svg::RenderingMode mode, const svg::DisplayInfo& info, bool& changed) override;
    // A raster device, a silent audio context, the deferred chain when asked for; false when
    // the output is not available.
    bool startDisplay() override;
    // The deferred chain, terminated and gone.
    bool stopDisplay() override;
    // The audio context and the raster device (captured frames keep the device until they go).
    void releaseDisplay() override;
    // The deferred chain while there is one, else this output's own chain.
    SwapChain* getSwapChain() override;
    int capturePixelFormat() const override { return 28; } // AV_PIX_FMT_BGRA

    // A fresh buffer of the region's size each frame.
    std::unique_ptr<FrameBuffer2> getBuffer() override;
    // Captures the frame when a sink is set, then sleeps while the frame's end lies more than
    // `lead` + 1 ms ahead of the clock; always true.
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    int64_t bufferQueue() const override;
    unsigned freeCount() const override { return bufferFree.load() ? 1 : 0; }
    bool isAlive() const override { return true; }

    // The clock pacing runs on (the system clock unless a test sets one; it must outlive the
    // output). Before start only.
    void setClock(DisplayClock* clock) { m_pClock = clock; }

    const int64_t lead; // ns: nbBuffers frame periods, how far frames may be queued ahead

private:
    std::shared_ptr<svg::CairoRasterDevice> rasterDevice;
    uint32_t nbDeferredBuffers;
    std::unique_ptr<SwapChainDeferred> deferredChain;
    std::atomic<int64_t> deadline{0}; // end of the last queued frame; 0: it had no time
    std::atomic<bool> bufferFree{false};
    DisplayClock* m_pClock;
};
