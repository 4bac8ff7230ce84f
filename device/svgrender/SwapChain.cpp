#include "device/svgrender/SwapChain.h"

#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PaintCtx.h"

#include <new>

FrameBuffer2::FrameBuffer2(std::unique_ptr<svg::PaintCtx>&& ctx) : paintCtx(std::move(ctx)) {}

FrameBuffer2::~FrameBuffer2() = default;

FrameBufferRaw::FrameBufferRaw(svg::PaintDevice* device, uint32_t w, uint32_t h, svg::AudioContext* audio)
    : FrameBuffer2(nullptr), width(w), height(h), stride(w * 4)
{
    // Cairo draws no image side longer than this; sized in 64 bits, so that no product wraps.
    constexpr uint32_t kMaxSide = 32767;
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
        return;
    const uint64_t bytes = uint64_t(stride) * h;
    pixels.reset(new (std::nothrow) unsigned char[static_cast<size_t>(bytes)]);
    auto* raster = dynamic_cast<svg::CairoRasterDevice*>(device);
    if (!pixels || !raster)
        return;
    paintCtx.reset(svg::createCairoRasterCtx(raster, svg::SurfaceRGB, static_cast<int>(w), static_cast<int>(h),
                                             pixels.get(), static_cast<int>(stride), 0, 0));
    if (paintCtx)
        paintCtx->setAudioContext(audio);
}

FrameBufferRaw::~FrameBufferRaw()
{
    paintCtx.reset(); // draws into pixels: gone first
}

SwapChain::SwapChain(uint32_t buffers, uint32_t presentBuffers) : nbBuffers(buffers), nbPresentBuffers(presentBuffers) {}

SwapChain::~SwapChain() = default;

svg::PaintDevice* SwapChain::handleLostDevice()
{
    return nullptr;
}
