// Row helpers over raw pixel rows (strides in bytes): plain and palette copies, vertical flips,
// half-float conversions.
// Pure functions of their arguments; any thread.
#pragma once

#include "device/svglib/style/RenderingMode.h"

#include <cstdint>

namespace svg {

// Copies rows of rowBytes. Rows above 64 bytes between 16-byte aligned destinations (and
// strides) go in 16-byte blocks, so up to 15 bytes past each row but the last are written (rows
// are padded); the last row is copied exactly, so no source byte past it is read.
void speed_copy_2d(const unsigned char* src, int srcStride, unsigned char* dst, int dstStride, int rowBytes, int rows);
// Each destination pixel is the palette entry of its index byte.
void speed_copy_2d_with_palette(int width, int height, const unsigned char* indices, int indexStride, uint32_t* dst,
                                int dstStride, const uint32_t* palette);
// In place: flips vertically and swaps the first and third byte of every 4-byte pixel.
void speed_glreverse_ABGR32_to_ARGB32(unsigned char* buffer, int stride, int width, int height);
// In place: flips 8-byte pixels vertically.
void speed_glreverse_ABGR64(unsigned char* buffer, int stride, int width, int height);
// In place: flips one-byte pixels vertically.
// The flips exchange whole blocks of 16 or 32 bytes (the bytes past the width up to the block's
// end too) where the stride holds them, else exactly the pixels.
void speed_glreverse_A8(unsigned char* buffer, int stride, int width, int height);

// Half-float pixels (four halves red, green, blue, alpha, linear light) to 32-bit words:
// sRGB32 is 0xFFRRGGBB with 8-bit sRGB codes, HLG32 and PQ32 hold 10-bit codes (red in bits
// 20-29, green 10-19, blue 0-9, bits 30-31 set). They run only where the processor has AVX2 and
// F16C (the kernels work on 4 pixels at a time, so rows are written up to the next multiple of
// 4); elsewhere the destination is left unchanged. The glreverse forms read the source rows
// bottom-up. For HLG and PQ, scale multiplies every value first (the display's half-float
// multiplier; 1.0 is then 200 cd/m² for PQ).
void speed_ABGR64_to_sRGB32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                            int height);
void speed_glreverse_ABGR64_to_sRGB32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                                      int height);
void speed_ABGR64_to_HLG32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width, int height,
                           float scale);
void speed_glreverse_ABGR64_to_HLG32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                                     int height, float scale);
void speed_ABGR64_to_PQ32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width, int height,
                          float scale);
void speed_glreverse_ABGR64_to_PQ32(const unsigned char* src, int srcStride, uint32_t* dst, int dstStride, int width,
                                    int height, float scale);

// A half-float frame of a rendering mode (linear light over the mode's primaries) to sRGB32
// words over sRGB primaries (colours outside the sRGB gamut clipped): the primaries changed,
// then speed_ABGR64_to_sRGB32. Rows of both sides hold whole blocks of 4 pixels. False, the
// destination unchanged, without AVX2 and F16C or working memory.
bool speed_frame_to_sRGB32(RenderingMode mode, const unsigned char* src, int srcStride, uint32_t* dst, int dstStride,
                           int width, int height);

} // namespace svg
