// Video pixel conversions: decoded planar YUV 4:2:0 frames (ITU-R BT.601, limited range) into
// ARGB32 (bytes B, G, R, 255), luma into A8 masks, packed 24-bit pixels (bytes R, G, B) into
// ARGB32. No front ends: the decoder picks the body (AVX2 when gs_bHasAVX2, else SSE2; 10-bit
// always SSE2). Whole blocks are read and written, so planes and destinations have rows padded
// to whole blocks; any alignment (streaming stores where a destination row is aligned, one fence
// at the end). Stateless; any thread. Strides in bytes; heights in luma rows; a zero block count,
// width or height does nothing.
//
// Colour: y = max(Y - 16, 0), u = U - 128, v = V - 128 (10-bit: 64 and 512, the samples scaled
// by 64 instead of 256); yv, rv, bu, gv, gu the high halves of the 16-bit products of the scaled
// samples with 4768, 6537, 8266, 3330, 1602 (luma unsigned, chroma signed); then
// R = (yv + 8 + rv) >> 4, G = (yv + 8 - (gv + gu)) >> 4, B = (yv + 8 + bu) >> 4 with saturating
// 16-bit sums, each clamped to 0..255. The 8 rounds to nearest, so full-scale luma (235, or 940
// in 10 bits) gives 255. Rows go in pairs sharing one chroma row; an odd last row takes chroma
// row height / 2.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Blocks of 16 pixels: 16 luma and 8 of each chroma sample in, 64 bytes out per row.
void yuv420P_to_ARGB32_x16_SSE2(const uint8_t* y, size_t yStride, const uint8_t* u, size_t uStride, const uint8_t* v,
                                size_t vStride, uint8_t* dst, size_t dstStride, size_t blocks, size_t height);
// 16-bit samples holding 10-bit values (others wrap in the 16-bit arithmetic).
void yuv420P10_to_ARGB32_x16_SSE2(const uint16_t* y, size_t yStride, const uint16_t* u, size_t uStride,
                                  const uint16_t* v, size_t vStride, uint8_t* dst, size_t dstStride, size_t blocks,
                                  size_t height);
// Width in pixels: blocks of 32 (32 luma and 16 of each chroma sample read, the last block
// whole), ceil(width / 8) x 8 pixels written per row.
void yuv420P_to_ARGB32_AVX2(const uint8_t* y, size_t yStride, const uint8_t* u, size_t uStride, const uint8_t* v,
                            size_t vStride, uint8_t* dst, size_t dstStride, size_t width, size_t height);

// Luma to alpha: A = clamp((75 Y - 1168) >> 6, 0, 255) (16 maps to 0, 235 to 255); 10-bit:
// A = clamp(((Y - 64) x 19071 + 32768) >> 16, 0, 255) (940 maps to 255), Y - 64 wrapping in 16 bits.
void Y_to_A_x16_SSE2(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t blocks,
                     size_t height);
void Y10_to_A_x16_SSE2(const uint16_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t blocks,
                       size_t height);
void Y_to_A_x32_AVX2(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t blocks,
                     size_t height);

// Packed 24-bit (bytes R, G, B) to ARGB32 with alpha 255: blocks of 16 pixels (SSSE3) or 4
// (SSE2).
void BGR24_to_XRGB32_x16_SSSE3(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t blocks,
                               size_t height);
void BGR24_to_XRGB32_x4_SSE2(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t blocks,
                             size_t height);

} // extern "C"
