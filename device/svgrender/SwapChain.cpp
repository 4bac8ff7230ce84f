/*
 * Allocates the memory frames, lets the Cairo raster draw straight into their pixels and converts
 * them to 32-bit sRGB on request. A constructor that cannot go on returns early and leaves pixels
 * or paintCtx null, so callers test those members rather than expect an exception. The base
 * SwapChain supplies the defaults for chains without device recovery or latency measurement.
 */
#include "device/svgrender/SwapChain.h"

#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/SpeedCopy.h"

#include <cstring>
#include <new>

FrameBuffer2::FrameBuffer2(std::unique_ptr<svg::PaintCtx>&& ctx) : paintCtx(std::move(ctx)) {}

FrameBuffer2::~FrameBuffer2() = default;

// Buffers are sized in 64 bits below the side limit, so that no product wraps.
constexpr uint32_t FrameBufferRaw::kMaxSide;

FrameBufferRaw::FrameBufferRaw(svg::PaintDevice* device, uint32_t w, uint32_t h, svg::AudioContext* audio)
    : FrameBuffer2(nullptr), width(w), height(h), stride(w * 4)
{
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
        return;
    if (device && device->getRenderingMode() != svg::sRGB) {
        // Half floats, rows of whole 4-pixel blocks for the output kernels.
        mode = device->getRenderingMode();
        bytesPerPixel = 8;
        // A width of 5 gives (5 + 3) / 4 * 4 * 8 = 64 bytes a row, of which 40 hold pixels.
        stride = (w + 3) / 4 * 4 * 8;
    }
    // At the side limit a half-float row is 262144 bytes; times 32767 rows that is about 8.6e9,
    // more than 32 bits hold.
    const uint64_t bytes = uint64_t(stride) * h;
    // Half floats start zeroed: the padding of each row's last block is read by the output kernels.
    pixels.reset(bytesPerPixel == 8 ? new (std::nothrow) unsigned char[static_cast<size_t>(bytes)]()
                                    : new (std::nothrow) unsigned char[static_cast<size_t>(bytes)]);
    auto* raster = dynamic_cast<svg::CairoRasterDevice*>(device);
    if (!pixels || !raster)
        return;
    paintCtx.reset(svg::createCairoRasterCtx(raster, svg::SurfaceRGB, static_cast<int>(w), static_cast<int>(h),
                                             pixels.get(), static_cast<int>(stride), 0, 0));
    if (paintCtx)
        paintCtx->setAudioContext(audio);
}

FrameBufferRaw::FrameBufferRaw(uint32_t w, uint32_t h) : FrameBuffer2(nullptr), width(w), height(h), stride((w + 3) / 4 * 16)
{
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
        return;
    pixels.reset(new (std::nothrow) unsigned char[static_cast<size_t>(uint64_t(stride) * h)]);
}

FrameBufferRaw::~FrameBufferRaw()
{
    // paintCtx belongs to the base class, which is destroyed after this class's members, so
    // without this line the pixels would be freed before it.
    paintCtx.reset(); // draws into pixels: gone first
}

std::unique_ptr<FrameBufferRaw> FrameBufferRaw::sRGBCopy() const
{
    std::unique_ptr<FrameBufferRaw> out(new (std::nothrow) FrameBufferRaw(width, height));
    if (!out || !out->pixels || !pixels)
        return nullptr;
    out->presentTime = presentTime;
    out->documentTime = documentTime;
    out->duration = duration;
    out->startTime = startTime;
    if (bytesPerPixel == 4) {
        // Row by row, since the strides can differ: 5 pixels take 20 bytes here and 32 in the
        // copy, whose rows are whole blocks of 4 pixels.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(out->pixels.get() + size_t(y) * out->stride, pixels.get() + size_t(y) * stride, size_t(width) * 4);
        return out;
    }
    if (!svg::speed_frame_to_sRGB32(mode, pixels.get(), static_cast<int>(stride),
                                    reinterpret_cast<uint32_t*>(out->pixels.get()), static_cast<int>(out->stride),
                                    static_cast<int>(width), static_cast<int>(height)))
        return nullptr;
    return out;
}

SwapChain::SwapChain(uint32_t buffers, uint32_t presentBuffers) : nbBuffers(buffers), nbPresentBuffers(presentBuffers) {}

SwapChain::~SwapChain() = default;

svg::PaintDevice* SwapChain::handleLostDevice()
{
    // Null makes a deferred chain on top of this one stop rather than go on.
    return nullptr;
}

int64_t SwapChain::presentationLatency() const
{
    return 0;
}
