/*
 * Chooses how a GL frame buffer is read into memory and converts what was read into the pixels
 * handed out. planReadBack() picks the GL format, stride and reported depth, allocateReadBack()
 * makes a buffer for that stride, and convertReadBack() reverses and converts the rows, in place
 * or into a second buffer. The plan and the conversion test the same cases in the same order, so a
 * format added to one needs its match in the other. Nothing is kept between the calls: the caller
 * passes the same a8, mode, display and eightBits to both, or the bytes may be taken for another
 * layout.
 */
#include "device/svglib/gpu/internal/ReadBack.h"

#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/kernels/ToneMapping.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "device/svglib/style/ColorTransferFunction.h"
#include "device/svglib/style/H273.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace svg {

namespace {

bool tenBit(DisplayInfo::FrameBufferFormat f)
{
    return f == DisplayInfo::sRGB10 || f == DisplayInfo::PQ10 || f == DisplayInfo::HLG10;
}

// H.273 code points: 12 for Display P3, 9 for BT.2020, 1 for BT.709, whose primaries scRGB shares,
// and 2 for unspecified. They only select the luma weights of the tone mapping.
H273ColorPrimaries workingPrimaries(RenderingMode mode)
{
    return mode == DisplayP3 ? H273ColorPrimaries(12)
           : mode == Rec2020 ? H273ColorPrimaries(9)
           : mode == scRGB   ? H273ColorPrimaries(1)
                             : H273ColorPrimaries(2);
}

// Half floats through tone mapping to 8-bit sRGB words in a new buffer (rows reversed).
std::unique_ptr<void, AlignedFree> halfToSRGB32(unsigned char* halves, int halfStride, int width, int height,
                                                RenderingMode mode, const DisplayInfo& display, int& stride)
{
    // Tone mapping works in place, so for PQ and HLG the values in halves are overwritten before
    // the conversion reads them. Other modes skip it.
    if (display.hdrMode == PQ || display.hdrMode == HLG) {
        float kr, kg, kb;
        getLumaCoefficients(workingPrimaries(mode), kr, kg, kb);
        tonemap_reinhard_ARGB64(halves, static_cast<size_t>(halfStride), static_cast<size_t>(width),
                                static_cast<size_t>(height), kr, kg, kb, display.diffuseWhite,
                                display.fp16Multiplier());
    }
    const int outStride = readBackStride(width, 4, height);
    auto out = allocateReadBack(outStride, height);
    if (!out)
        return nullptr;
    speed_glreverse_ABGR64_to_sRGB32(halves, halfStride, static_cast<uint32_t*>(out.get()), outStride, width, height);
    // Set only once the new buffer exists. halfStride is a copy, so a caller may pass one variable
    // as both the input and the output stride.
    stride = outStride;
    return out;
}

} // namespace

int readBackStride(int width, int bpp, int height)
{
    // Ruled out before the casts below, which would turn a negative size into a huge unsigned one.
    if (width <= 0 || height <= 0)
        return 0;
    // 100 pixels of 4 bytes: 400 + 31 = 431, 431 / 32 = 13, 13 * 32 = 416 bytes. The 64-bit
    // arithmetic keeps a wide row from wrapping before the limit is tested.
    const uint64_t stride = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) + 31) / 32 * 32;
    // The stride is tested first, so the product is formed from two factors below 2^31 and fits in
    // 64 bits.
    if (stride > static_cast<uint64_t>(INT32_MAX) || stride * static_cast<uint64_t>(height) > (uint64_t(1) << 40))
        return 0;
    return static_cast<int>(stride);
}

std::unique_ptr<void, AlignedFree> allocateReadBack(int stride, int height)
{
    if (stride <= 0 || height <= 0)
        return nullptr;
    const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    if (bytes > (uint64_t(1) << 40))
        return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment. Strides from
    // readBackStride() are multiples of 32, which makes the product one too; another stride could
    // break this.
    void* p = aligned_alloc(32, static_cast<size_t>(bytes));
    if (p)
        std::memset(p, 0, static_cast<size_t>(bytes));
    return std::unique_ptr<void, AlignedFree>(p);
}

ReadBackPlan planReadBack(bool a8, RenderingMode mode, const DisplayInfo& display, bool eightBits, int width,
                          int height)
{
    ReadBackPlan p;
    const auto f = display.frameBufferFormat;
    if (a8) {
        p.format = GL_RED, p.type = GL_UNSIGNED_BYTE, p.bytesPerPixel = 1;
    } else if (mode == sRGB || f == DisplayInfo::sRGB8) {
        p.format = GL_RGBA, p.type = GL_UNSIGNED_BYTE, p.bytesPerPixel = 4;
    } else if (f == DisplayInfo::FP16) {
        p.format = GL_RGBA, p.type = GL_HALF_FLOAT, p.bytesPerPixel = 8;
    } else {
        p.format = GL_RGBA, p.type = GL_UNSIGNED_INT_2_10_10_10_REV, p.bytesPerPixel = 4;
    }
    // eightBits lowers the reported depth but not the GL format chosen above: the frame is read as
    // stored and reduced in convertReadBack(). FP16 reports 16 bits for Gamma and 10 otherwise,
    // since PQ and HLG are packed into 32-bit words there.
    if (mode == sRGB || eightBits || a8 || f == DisplayInfo::sRGB8)
        p.bitsPerComponent = 8;
    else if (tenBit(f))
        p.bitsPerComponent = 10;
    else
        p.bitsPerComponent = display.hdrMode == Gamma ? 16 : 10;
    p.stride = readBackStride(width, p.bytesPerPixel, height);
    return p;
}

// Takes the buffer over: on a null return the pixels read are gone too. When a second buffer is
// returned, the first is freed on the way out.
std::unique_ptr<void, AlignedFree> convertReadBack(std::unique_ptr<void, AlignedFree> pixels, int& stride, int width,
                                                   int height, bool a8, RenderingMode mode, const DisplayInfo& display,
                                                   bool eightBits)
{
    auto* bytes = static_cast<unsigned char*>(pixels.get());
    const auto f = display.frameBufferFormat;
    if (a8) {
        speed_glreverse_A8(bytes, stride, width, height);
        return pixels;
    }
    // The sRGB rows come first: an sRGB-mode frame is read as RGBA bytes whatever the format.
    if (mode == sRGB || f == DisplayInfo::sRGB8) {
        speed_glreverse_ABGR32_to_ARGB32(bytes, stride, width, height);
        return pixels;
    }
    if (!eightBits && tenBit(f)) {
        // The 10-bit words stay as they are and only the rows change places, so each pixel is
        // passed as four one-byte pixels.
        speed_glreverse_A8(bytes, stride, width * 4, height);
        return pixels;
    }
    if (f == DisplayInfo::FP16) {
        if (!eightBits && display.hdrMode == Gamma) {
            speed_glreverse_ABGR64(bytes, stride, width, height);
            return pixels;
        }
        if (!eightBits) {
            const int outStride = readBackStride(width, 4, height);
            auto out = allocateReadBack(outStride, height);
            if (!out)
                return nullptr;
            auto* words = static_cast<uint32_t*>(out.get());
            if (display.hdrMode == PQ)
                speed_glreverse_ABGR64_to_PQ32(bytes, stride, words, outStride, width, height,
                                               display.fp16Multiplier());
            else
                speed_glreverse_ABGR64_to_HLG32(bytes, stride, words, outStride, width, height,
                                                display.fp16Multiplier());
            stride = outStride;
            return out;
        }
        return halfToSRGB32(bytes, stride, width, height, mode, display, stride);
    }
    if (!tenBit(f))
        return pixels;
    // Eight-bit rows of a 10-bit frame buffer: 2-10-10-10 words (red in the low bits) made
    // 8-bit ARGB words, rows reversed.
    auto channel = [](uint32_t w, int shift) { return (w >> shift) & 0x3FF; };
    if (f == DisplayInfo::sRGB10) {
        speed_glreverse_A8(bytes, stride, width * 4, height);
        // Rounds 10 bits to 8: 512 gives (130560 + 511) / 1023 = 128, and 1023 gives 255.
        auto to8 = [](uint32_t v) { return (v * 255 + 511) / 1023; };
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bytes + static_cast<size_t>(y) * stride);
            for (int x = 0; x < width; ++x) {
                const uint32_t w = row[x];
                // Spreads the two alpha bits over the byte: 0, 1, 2 and 3 become 0, 85, 170 and
                // 255.
                const uint32_t a = ((w >> 30) * 255 + 1) / 3;
                row[x] = a << 24 | to8(channel(w, 0)) << 16 | to8(channel(w, 10)) << 8 | to8(channel(w, 20));
            }
        }
        return pixels;
    }
    // PQ10 and HLG10: decoded to linear half floats (1.0 at the white reference, divided by the
    // half-float multiplier as an FP16 frame buffer holds them), then the FP16 eight-bit route.
    auto tf = getTransferFunction(f == DisplayInfo::PQ10 ? 16 : 18, display.diffuseWhite, 1.0f);
    const int halfStride = readBackStride(width, 8, height);
    auto halves = allocateReadBack(halfStride, height);
    // Also ends here when no transfer function is found, before the table below calls it.
    if (!halves || !tf)
        return nullptr;
    const float m = display.fp16Multiplier();
    float lut[1024];
    // One entry for each 10-bit code, so a pixel costs three look-ups instead of three curve
    // evaluations. A multiplier of zero or less counts as 1, which avoids a division by zero.
    for (int i = 0; i < 1024; ++i)
        lut[i] = tf->EOTFChannel(static_cast<float>(i) / 1023.0f) / (m > 0 ? m : 1.0f);
    std::vector<float> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(bytes + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const uint32_t w = in[x];
            row[4 * x] = lut[channel(w, 0)];
            row[4 * x + 1] = lut[channel(w, 10)];
            row[4 * x + 2] = lut[channel(w, 20)];
            // Alpha bypasses the transfer curve: it is linear coverage, 2 becoming 0.667.
            row[4 * x + 3] = static_cast<float>(w >> 30) / 3.0f;
        }
        if (gs_bHasAVX2 && gs_bHasF16C)
            fp32_to_fp16_AVX2(row.data(),
                              reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(halves.get()) +
                                                          static_cast<size_t>(y) * halfStride),
                              row.size());
    }
    // The halves keep GL's bottom-up order; the sRGB route reverses them.
    return halfToSRGB32(static_cast<unsigned char*>(halves.get()), halfStride, width, height, mode, display, stride);
}

} // namespace svg
