// Helpers of the gpu tests: a headless device made current and initialised, an off-screen
// target drawn through GLPaintCtx2's framebuffer, read back as Cairo-style ARGB words.
#pragma once

#include "device/svglib/gpu/GLDevice.h"
#include "device/svglib/gpu/GLPaintCtx2.h"
#include "device/svglib/gpu/testing/HeadlessGLDevice.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/style/DisplayInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace svg::gputest {

inline std::unique_ptr<HeadlessGLDevice> makeDevice(RenderingMode mode = sRGB,
                                                    std::shared_ptr<DisplayInfo> display = nullptr,
                                                    HeadlessGLDevice::ProcHook hook = nullptr, bool init = true)
{
    // The engine's start-up detects the processor; the look-up tables need AVX2 and F16C.
    static const bool detected = [] {
        bool sse2, sse3, ssse3, sse41, sse42, avx;
        ::get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &::gs_bHasAVX2, &::gs_bHasF16C);
        return true;
    }();
    (void)detected;
    auto device = HeadlessGLDevice::create(64, 64, mode, display, std::move(hook));
    if (!device)
        return nullptr;
    if (init && !device->init())
        return nullptr;
    return device;
}

// Pixels of an off-screen context as 0xAARRGGBB words, top row first.
inline std::vector<uint32_t> readARGB(GLPaintCtx2& ctx)
{
    int bits = 0, stride = 0;
    auto pixels = ctx.readPixels(true, bits, stride);
    std::vector<uint32_t> out;
    if (!pixels)
        return out;
    out.resize(static_cast<size_t>(ctx.getWidth()) * ctx.getHeight());
    for (int y = 0; y < ctx.getHeight(); ++y)
        std::memcpy(&out[static_cast<size_t>(y) * ctx.getWidth()],
                    static_cast<const unsigned char*>(pixels.get()) + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(ctx.getWidth()) * 4);
    return out;
}

inline int channelDifference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

} // namespace svg::gputest
