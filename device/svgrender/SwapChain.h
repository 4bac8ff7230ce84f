// SwapChain, FrameBuffer2, FrameBufferRaw: the hand-over point between the thread that renders
// frames and whatever shows them, and the frame buffers that travel through it. A buffer has one
// owner at a time (free store, render thread, queue, presenting thread) and moves as a
// std::unique_ptr; whatever an owner still holds at the end of its step is destroyed.
#pragma once

#include "device/svgrender/FrameDuration.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstdint>
#include <memory>

namespace svg {
class AudioContext;
class PaintCtx;
class PaintDevice;
} // namespace svg

// One frame: its paint context and the times stamped on it by the frame loop.
class FrameBuffer2 {
public:
    explicit FrameBuffer2(std::unique_ptr<svg::PaintCtx>&& ctx);
    virtual ~FrameBuffer2();
    FrameBuffer2(const FrameBuffer2&) = delete;
    FrameBuffer2& operator=(const FrameBuffer2&) = delete;

    int64_t presentTime = 0;  // ns of the system clock; 0 or less: show at once
    int64_t documentTime = 0; // ns of the document clock the frame shows
    int64_t duration = 0;     // ns on screen, up to the next frame's presentTime
    int64_t startTime = 0;    // ns of the system clock when the frame loop began it; 0: not known
    std::unique_ptr<svg::PaintCtx> paintCtx; // may be null: no context could be made
};

// A frame in ordinary memory drawn by the software raster. In the sRGB mode 32-bit pixels, bytes
// blue, green, red, alpha (a little-endian 0xAARRGGBB word), `stride` = width × 4; in the
// half-float modes (DisplayP3, Rec2020, scRGB) 8 bytes a pixel, halves red, green, blue, alpha of
// linear light in the mode's gamut, written when the frame is flushed, rows of whole blocks of 4
// pixels (`stride` = width rounded up to 4, × 8). The paint context goes before the pixels.
class FrameBufferRaw : public FrameBuffer2 {
public:
    // The pixels are left uninitialised. Without pixels (memory short, an empty size) or on a
    // device that is no Cairo raster device, the buffer has no paint context.
    FrameBufferRaw(svg::PaintDevice* device, uint32_t width, uint32_t height, svg::AudioContext* audio);
    ~FrameBufferRaw() override;

    // Cairo draws no image side longer than this: a larger buffer has no pixels.
    static constexpr uint32_t kMaxSide = 32767;

    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t bytesPerPixel = 4; // 8: half floats
    svg::RenderingMode mode = svg::sRGB;
    std::unique_ptr<unsigned char[]> pixels; // stride × height bytes, or null

    // The frame as 32-bit sRGB pixels (a half-float frame converted to sRGB primaries and codes,
    // alpha 255), with the same times; null when memory is short or the conversion cannot run.
    std::unique_ptr<FrameBufferRaw> sRGBCopy() const;

private:
    FrameBufferRaw(uint32_t width, uint32_t height); // pixels only
};

// Abstract chain. The counts and the frame period are read directly by the player and the
// renderer: the rendering delay is capped at nbBuffers × frameDuration, the audio mixing delay
// at nbPresentBuffers × frameDuration.
class SwapChain {
public:
    // Not deferred; the frame period of an unconfigured output, (100, 4999) s.
    SwapChain(uint32_t nbBuffers, uint32_t nbPresentBuffers);
    virtual ~SwapChain();
    SwapChain(const SwapChain&) = delete;
    SwapChain& operator=(const SwapChain&) = delete;

    // A buffer to render into; empty when none can be had.
    virtual std::unique_ptr<FrameBuffer2> getBuffer() = 0;
    // The frame is accepted for presentation (true), or refused; a refused buffer may stay in
    // the caller's pointer, which then destroys it.
    virtual bool queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer) = 0;
    // The frame will not be shown; the chain takes the buffer back or leaves it to the caller.
    virtual void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) = 0;
    // How far ahead of the screen the queued frames reach, in microseconds.
    virtual int64_t bufferQueue() const = 0;
    // Buffers getBuffer hands out without waiting.
    virtual unsigned freeCount() const = 0;
    // The chain can still present; polled by the player on every loop.
    virtual bool isAlive() const = 0;
    // The device to draw with after the GPU device was lost; null here.
    virtual svg::PaintDevice* handleLostDevice();
    // How long, lately, a frame took from its startTime until it could reach the screen (ns):
    // the lead the frame loop must give a frame's presentTime for it to be shown on time. 0: not
    // measured (a chain that shows each frame as it is queued). Any thread.
    virtual int64_t presentationLatency() const;

    bool deferred = false; // the deferred chain: the renderer hands it screenshot requests
    uint32_t nbBuffers;
    uint32_t nbPresentBuffers;
    FrameDuration frameDuration{100, 4999};
};
