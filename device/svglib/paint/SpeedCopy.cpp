#include "device/svglib/paint/SpeedCopy.h"

#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/paint/internal/HalfFloatKernels.h"
#include "device/svglib/paint/internal/SpeedCopyPlan.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace svg {

namespace internal {

CopyPlan copyPlan(const unsigned char* src, int srcStride, const unsigned char* dst, int dstStride, int rowBytes)
{
    auto aligned16 = [](const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; };
    if (rowBytes <= 64 || !aligned16(dst) || (dstStride & 15) != 0)
        return CopyPlan::PerRow;
    if (!aligned16(src) || (srcStride & 15) != 0)
        return CopyPlan::UnalignedBlocks;
    return CopyPlan::AlignedBlocks;
}

} // namespace internal

namespace {

// The 16-byte block kernel: whole blocks, the last one reaching to the next multiple of 16.
// Plain C++ until the SIMD kernels arrive; the block count is what the callers rely on.
void copyBlocks16(const unsigned char* src, unsigned char* dst, int blocks)
{
    std::memcpy(dst, src, static_cast<size_t>(blocks) * 16);
}

} // namespace

void speed_copy_2d(const unsigned char* src, int srcStride, unsigned char* dst, int dstStride, int rowBytes, int rows)
{
    if (rows <= 0 || rowBytes <= 0)
        return;
    const int blocks = (rowBytes + 15) / 16;
    switch (internal::copyPlan(src, srcStride, dst, dstStride, rowBytes)) {
    case internal::CopyPlan::PerRow:
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * dstStride,
                        src + static_cast<std::ptrdiff_t>(r) * srcStride, static_cast<size_t>(rowBytes));
        return;
    case internal::CopyPlan::UnalignedBlocks:
        for (int r = 0; r + 1 < rows; ++r)
            copyBlocks16(src + static_cast<std::ptrdiff_t>(r) * srcStride,
                         dst + static_cast<std::ptrdiff_t>(r) * dstStride, blocks);
        std::memcpy(dst + static_cast<std::ptrdiff_t>(rows - 1) * dstStride,
                    src + static_cast<std::ptrdiff_t>(rows - 1) * srcStride, static_cast<size_t>(rowBytes));
        return;
    case internal::CopyPlan::AlignedBlocks:
        // Aligned strides are multiples of 16, so whole blocks stay inside every row's stride;
        // the last row is copied exactly all the same, so a source that ends with its last
        // row's pixels is never read past.
        for (int r = 0; r + 1 < rows; ++r)
            copyBlocks16(src + static_cast<std::ptrdiff_t>(r) * srcStride,
                         dst + static_cast<std::ptrdiff_t>(r) * dstStride, blocks);
        std::memcpy(dst + static_cast<std::ptrdiff_t>(rows - 1) * dstStride,
                    src + static_cast<std::ptrdiff_t>(rows - 1) * srcStride, static_cast<size_t>(rowBytes));
        return;
    }
}

void speed_copy_2d_with_palette(int width, int height, const unsigned char* indices, int indexStride, uint32_t* dst,
                                int dstStride, const uint32_t* palette)
{
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = indices + static_cast<std::ptrdiff_t>(y) * indexStride;
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(dst) +
                                                    static_cast<std::ptrdiff_t>(y) * dstStride);
        for (int x = 0; x < width; ++x)
            out[x] = palette[in[x]];
    }
}

namespace {

void swapRows(unsigned char* buffer, int stride, int rowBytes, int height)
{
    for (int i = 0; i < height / 2; ++i) {
        unsigned char* a = buffer + static_cast<std::ptrdiff_t>(i) * stride;
        unsigned char* b = buffer + static_cast<std::ptrdiff_t>(height - 1 - i) * stride;
        for (int k = 0; k < rowBytes; ++k)
            std::swap(a[k], b[k]);
    }
}

} // namespace

void speed_glreverse_ABGR32_to_ARGB32(unsigned char* buffer, int stride, int width, int height)
{
    swapRows(buffer, stride, width * 4, height);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = buffer + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x)
            std::swap(row[4 * x], row[4 * x + 2]);
    }
}

void speed_glreverse_ABGR64(unsigned char* buffer, int stride, int width, int height)
{
    swapRows(buffer, stride, width * 8, height);
}

void speed_glreverse_A8(unsigned char* buffer, int stride, int width, int height)
{
    swapRows(buffer, stride, width, height);
}


namespace {

bool halfFloatKernels()
{
    return gs_bHasAVX2 && gs_bHasF16C;
}

int roundUp4(int width)
{
    return width > 0 ? (width + 3) / 4 * 4 : 0;
}

const unsigned char* lastRow(const unsigned char* src, int srcStride, int height)
{
    return src + static_cast<long>(srcStride) * (height > 0 ? height - 1 : 0);
}

} // namespace

void speed_ABGR64_to_sRGB32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                            int height)
{
    if (halfFloatKernels() && src && dst)
        kernels::ABGR64_to_sRGB32_x4(src, srcStride, dst, dstStride, roundUp4(width), height);
}

void speed_glreverse_ABGR64_to_sRGB32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride,
                                      int width, int height)
{
    if (halfFloatKernels() && src && dst)
        kernels::ABGR64_to_sRGB32_x4(lastRow(src, srcStride, height), -static_cast<long>(srcStride), dst, dstStride,
                                     roundUp4(width), height);
}

void speed_ABGR64_to_HLG32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                           int height, float scale)
{
    if (halfFloatKernels() && src && dst)
        kernels::ABGR64_to_HLG32_x4(src, srcStride, dst, dstStride, roundUp4(width), height, scale);
}

void speed_glreverse_ABGR64_to_HLG32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                                     int height, float scale)
{
    if (halfFloatKernels() && src && dst)
        kernels::ABGR64_to_HLG32_x4(lastRow(src, srcStride, height), -static_cast<long>(srcStride), dst, dstStride,
                                    roundUp4(width), height, scale);
}

void speed_ABGR64_to_PQ32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width, int height,
                          float scale)
{
    if (halfFloatKernels() && src && dst)
        kernels::ABGR64_to_PQ32_x4(src, srcStride, dst, dstStride, roundUp4(width), height, scale);
}

void speed_glreverse_ABGR64_to_PQ32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                                    int height, float scale)
{
    if (halfFloatKernels() && src && dst)
        kernels::ABGR64_to_PQ32_x4(lastRow(src, srcStride, height), -static_cast<long>(srcStride), dst, dstStride,
                                   roundUp4(width), height, scale);
}

} // namespace svg
