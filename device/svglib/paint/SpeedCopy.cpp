/*
 * Copies, palettizes, flips and converts rectangular pixel buffers, handing work to SIMD kernels
 * where CPU flags, alignment and strides allow. Copies and flips fall back to plain loops, while
 * the half-float conversions need AVX2 and F16C and do nothing without them. In-place flips treat
 * an odd middle row apart and exchange the other rows in pairs from the middle outwards; flipped
 * conversions instead read the source from its last row with a negated stride. Strides are in
 * bytes throughout, even where the destination is a uint32_t pointer.
 */
#include "device/svglib/paint/SpeedCopy.h"

#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/FillCopy.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/kernels/ReadBack.h"
#include "device/svglib/paint/internal/SpeedCopyPlan.h"
#include "device/svglib/paint/internal/WideFrame.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace svg {

namespace internal {

// Picks the copy method from row size and alignment. The destination decides first: a row of 64
// bytes or less, a misaligned destination or a destination stride that is no multiple of 16 means
// PerRow, whatever the source looks like. The source then only chooses between the two block
// kernels. For example, 100-byte rows with an aligned destination of stride 112 and a source
// stride of 100 give UnalignedBlocks.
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

// Copies exactly rowBytes in the last row, but whole 16-byte blocks in the earlier rows when a
// block kernel runs, so up to 15 bytes of destination padding after those rows may be overwritten.
void speed_copy_2d(const unsigned char* src, int srcStride, unsigned char* dst, int dstStride, int rowBytes, int rows)
{
    if (rows <= 0 || rowBytes <= 0)
        return;
    // Rounded up so that the tail of a row is covered: 100 bytes give 115 / 16 = 7 blocks, 112
    // bytes.
    const size_t blocks = (static_cast<size_t>(rowBytes) + 15) / 16;
    auto rowCopy = [&](int r) {
        // The row offset is computed as ptrdiff_t, so negative strides work and large buffers do
        // not overflow int.
        std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * dstStride, src + static_cast<std::ptrdiff_t>(r) * srcStride,
                    static_cast<size_t>(rowBytes));
    };
    internal::CopyPlan plan = internal::copyPlan(src, srcStride, dst, dstStride, rowBytes);
    // The block kernels step by unsigned strides: bottom-up layouts go row by row.
    if (srcStride < 0 || dstStride < 0)
        plan = internal::CopyPlan::PerRow;
    switch (plan) {
    case internal::CopyPlan::PerRow:
        for (int r = 0; r < rows; ++r)
            rowCopy(r);
        return;
    case internal::CopyPlan::UnalignedBlocks:
        // Only rows - 1 rows go through the kernel. With a source stride of 100 and 7 blocks, a
        // row reads 12 bytes into the next one, which exists for every row but the last. A single
        // row gives the kernel a count of 0 and is copied wholly by rowCopy.
        sse2_speed_copy_2d_x16_na(src, static_cast<size_t>(srcStride), dst, static_cast<size_t>(dstStride), blocks,
                                  static_cast<size_t>(rows - 1));
        rowCopy(rows - 1);
        return;
    case internal::CopyPlan::AlignedBlocks:
        // Aligned strides are multiples of 16, so whole blocks stay inside every row's stride;
        // the last row is copied exactly all the same, so a source that ends with its last
        // row's pixels is never read past.
        sse2_speed_copy_2d_x16(src, static_cast<size_t>(srcStride), dst, static_cast<size_t>(dstStride), blocks,
                               static_cast<size_t>(rows - 1));
        rowCopy(rows - 1);
        return;
    }
}

// Each index byte selects a palette entry without a range check, so the palette must reach the
// highest index present, 256 entries for arbitrary data.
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

// Mirrors the rows in place, byte by byte, leaving padding alone. An odd height leaves the middle
// row where it is.
void swapRows(unsigned char* buffer, int stride, int rowBytes, int height)
{
    for (int i = 0; i < height / 2; ++i) {
        unsigned char* a = buffer + static_cast<std::ptrdiff_t>(i) * stride;
        unsigned char* b = buffer + static_cast<std::ptrdiff_t>(height - 1 - i) * stride;
        for (int k = 0; k < rowBytes; ++k)
            std::swap(a[k], b[k]);
    }
}

// Exchanges bytes 0 and 2 of each 4-byte pixel; bytes 1 and 3 stay. Applying it twice restores the
// row.
void swapRedBlue(unsigned char* row, int width)
{
    for (int x = 0; x < width; ++x)
        std::swap(row[4 * x], row[4 * x + 2]);
}

// The flip kernels exchange whole blocks, so they run only where every row's stride holds the
// row's last whole block; narrower buffers take the plain loops.
bool blocksFit(int stride, size_t blocks, size_t blockBytes)
{
    // The sign is tested before the cast, since a negative stride would turn into a huge size_t
    // and pass. Five 4-byte pixels need two 16-byte blocks: a stride of 32 fits, a stride of 20
    // does not.
    return stride > 0 && blocks * blockBytes <= static_cast<size_t>(stride);
}

// Rows of the pair walk outwards from the middle: the last row of the top half and the first of
// the bottom half.
struct FlipPairs {
    unsigned char* upper;
    unsigned char* lower;
    size_t pairs;
};

// Needs a height of at least 2, otherwise upper would point before the buffer. Height 5 gives 2
// pairs starting at rows 1 and 3, skipping row 2; height 4 starts at rows 1 and 2.
FlipPairs flipPairs(unsigned char* buffer, int stride, int height)
{
    const int pairs = height / 2;
    return {buffer + static_cast<std::ptrdiff_t>(stride) * (pairs - 1),
            buffer + static_cast<std::ptrdiff_t>(stride) * (pairs + height % 2), static_cast<size_t>(pairs)};
}

// Flips rows of rowBytes through the byte-exchange kernels (32-byte blocks with AVX, 16-byte
// blocks otherwise), or plainly when the stride does not hold the blocks.
void flipBytes(unsigned char* buffer, int stride, size_t rowBytes, int height, bool avx)
{
    const FlipPairs p = flipPairs(buffer, stride, height);
    const size_t wide = (rowBytes + 31) / 32;
    const size_t narrow = (rowBytes + 15) / 16;
    // A stride too short for 32-byte blocks can still hold 16-byte ones: 40-byte rows with stride
    // 48 need 64 bytes as wide blocks but exactly 48 as narrow ones.
    if (avx && blocksFit(stride, wide, 32))
        glreverse_A8_x32_AVX(p.upper, p.lower, static_cast<size_t>(stride), wide, p.pairs);
    else if (blocksFit(stride, narrow, 16))
        glreverse_A8_x16_SSE2(p.upper, p.lower, static_cast<size_t>(stride), narrow, p.pairs);
    else
        swapRows(buffer, stride, static_cast<int>(rowBytes), height);
}

} // namespace

void speed_glreverse_ABGR32_to_ARGB32(unsigned char* buffer, int stride, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // The middle row has no partner, so its colours are exchanged in place here, before any pair
    // is handled. For a height of 1 this is the whole job.
    if (height % 2 != 0)
        swapRedBlue(buffer + static_cast<std::ptrdiff_t>(stride) * (height / 2), width);
    if (height < 2)
        return;
    const FlipPairs p = flipPairs(buffer, stride, height);
    const size_t blocks8 = (static_cast<size_t>(width) + 7) / 8;
    const size_t blocks4 = (static_cast<size_t>(width) + 3) / 4;
    if (gs_bHasAVX2 && blocksFit(stride, blocks8, 32)) {
        glreverse_ABGR32_to_ARGB32_x8_AVX2(p.upper, p.lower, static_cast<size_t>(stride), blocks8, p.pairs);
    } else if (gs_bHasSSSE3 && blocksFit(stride, blocks4, 16)) {
        glreverse_ARGB32_x4_SSSE3(p.upper, p.lower, static_cast<size_t>(stride), blocks4, p.pairs);
    } else {
        swapRows(buffer, stride, width * 4, height);
        // The middle row of an odd height is skipped because its colours were already exchanged
        // above; a second exchange would undo that.
        for (int y = 0; y < height; ++y)
            if (height % 2 == 0 || y != height / 2)
                swapRedBlue(buffer + static_cast<std::ptrdiff_t>(y) * stride, width);
    }
}

// Moves whole 8-byte pixels without changing their channel order. Fewer than two rows leave
// nothing to exchange and would break the precondition of flipPairs.
void speed_glreverse_ABGR64(unsigned char* buffer, int stride, int width, int height)
{
    if (width > 0 && height >= 2)
        flipBytes(buffer, stride, static_cast<size_t>(width) * 8, height, gs_bHasAVX2);
}

void speed_glreverse_A8(unsigned char* buffer, int stride, int width, int height)
{
    if (width > 0 && height >= 2)
        flipBytes(buffer, stride, static_cast<size_t>(width), height, gs_bHasAVX);
}

namespace {

bool halfFloatKernels()
{
    return gs_bHasAVX2 && gs_bHasF16C;
}

// Groups of four pixels, rounded up: a width of 5 gives 2 groups, spanning 8 pixels. Zero or
// negative widths give 0.
size_t blocks4(int width)
{
    return width > 0 ? (static_cast<size_t>(width) + 3) / 4 : 0;
}

// Keeps a negative height from becoming a huge unsigned row count.
size_t rowsOf(int height)
{
    return height > 0 ? static_cast<size_t>(height) : 0;
}

// Start of a bottom-up walk: height 3 and stride 64 give src + 128. Heights of 0 or less keep src
// itself, so no pointer before the buffer is formed.
const unsigned char* lastRow(const unsigned char* src, int srcStride, int height)
{
    return src + static_cast<std::ptrdiff_t>(srcStride) * (height > 0 ? height - 1 : 0);
}

} // namespace

// Returns no status: without the CPU features or with a null pointer the destination stays as it
// was.
void speed_ABGR64_to_sRGB32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                            int height)
{
    if (halfFloatKernels() && src && dst)
        ABGR64_to_sRGB32_x4_AVX2(src, srcStride, dst, static_cast<size_t>(dstStride), blocks4(width), rowsOf(height));
}

// Flips while converting: the source is read upwards from its last row and the destination is
// filled downwards.
void speed_glreverse_ABGR64_to_sRGB32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                                      int height)
{
    if (halfFloatKernels() && src && dst)
        ABGR64_to_sRGB32_x4_AVX2(lastRow(src, srcStride, height), -static_cast<std::ptrdiff_t>(srcStride), dst,
                                 static_cast<size_t>(dstStride), blocks4(width), rowsOf(height));
}

void speed_ABGR64_to_HLG32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width, int height,
                           float scale)
{
    if (halfFloatKernels() && src && dst)
        ABGR64_to_HLG32_x4_AVX2(src, srcStride, dst, static_cast<size_t>(dstStride), blocks4(width), rowsOf(height),
                                scale);
}

void speed_glreverse_ABGR64_to_HLG32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                                     int height, float scale)
{
    if (halfFloatKernels() && src && dst)
        ABGR64_to_HLG32_x4_AVX2(lastRow(src, srcStride, height), -static_cast<std::ptrdiff_t>(srcStride), dst,
                                static_cast<size_t>(dstStride), blocks4(width), rowsOf(height), scale);
}

void speed_ABGR64_to_PQ32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width, int height,
                          float scale)
{
    if (halfFloatKernels() && src && dst)
        ABGR64_to_PQ32_x4_AVX2(src, srcStride, dst, static_cast<size_t>(dstStride), blocks4(width), rowsOf(height),
                               scale);
}

void speed_glreverse_ABGR64_to_PQ32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                                    int height, float scale)
{
    if (halfFloatKernels() && src && dst)
        ABGR64_to_PQ32_x4_AVX2(lastRow(src, srcStride, height), -static_cast<std::ptrdiff_t>(srcStride), dst,
                               static_cast<size_t>(dstStride), blocks4(width), rowsOf(height), scale);
}

// Every false return comes before the first row is written, so a caller can still fill the
// untouched destination another way.
bool speed_frame_to_sRGB32(RenderingMode mode, const unsigned char* src, int srcStride, uint32_t* dst, int dstStride,
                           int width, int height)
{
    if (!halfFloatKernels() || !src || !dst || width <= 0 || height <= 0 || srcStride <= 0)
        return false;
    // Sized by blockWidth rather than width because the conversion below works on whole groups of
    // four pixels: a width of 5 asks for 2 groups, 64 bytes of half floats.
    const size_t rowBytes = wideframe::blockWidth(width) * 8;
    std::vector<unsigned char> row;
    try {
        row.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Row by row through one working row, so that the frame is never copied whole.
    for (int y = 0; y < height; ++y) {
        // The primaries step writes to the working row, leaving the source frame unchanged, and
        // must come before the sRGB conversion that reads that row.
        wideframe::halvesToSRGBPrimaries(mode, src + static_cast<size_t>(y) * srcStride, rowBytes, row.data(), rowBytes,
                                         width, 1);
        speed_ABGR64_to_sRGB32(
            row.data(), static_cast<int>(rowBytes),
            reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(dst) + static_cast<size_t>(y) * dstStride),
            dstStride, width, 1);
    }
    return true;
}

} // namespace svg
