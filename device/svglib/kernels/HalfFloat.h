// Half-float conversions: arrays of floats to binary16 halves and back, and the HDR output
// conversions that encode linear half-float pixels (ABGR64: halves R, G, B, A) into sRGB32
// (0xFFRRGGBB, 8-bit sRGB codes), HLG32 or PQ32 words (bits 30-31 set, 10-bit codes: red 20-29,
// green 10-19, blue 0-9). Bodies need AVX2 and F16C; callers test gs_bHasAVX2 && gs_bHasF16C.
// Stateless but for the three code tables, each built once on its kernel's first call under a
// once-only guard; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// count elements, any alignment; float to half rounds to nearest even (beyond 65504: infinity),
// half to float is exact.
void fp32_to_fp16_AVX2(const float* src, uint16_t* dst, size_t count);
void fp16_to_fp32_AVX2(const uint16_t* src, float* dst, size_t count);

// Whole blocks of 4 pixels per row (32 source bytes, 16 destination bytes each): rows hold the
// whole last block. The source stride may be negative (the last row of a bottom-up picture and
// the negated stride flip it). Codes come from tables spaced evenly in the value (sRGB, 4096
// entries over 0..1) or in its square root (HLG: 8192 entries over 0..12, PQ: 16384 over 0..50
// where 1.0 is 200 cd/m²); values above a table saturate to its last entry (255, 1023), negative
// values and NaN give entry 0. HLG and PQ scale each value by s first.
void ABGR64_to_sRGB32_x4_AVX2(const void* src, ptrdiff_t srcStride, uint32_t* dst, size_t dstStride, size_t blocks,
                              size_t rows);
void ABGR64_to_HLG32_x4_AVX2(const void* src, ptrdiff_t srcStride, uint32_t* dst, size_t dstStride, size_t blocks,
                             size_t rows, float s);
void ABGR64_to_PQ32_x4_AVX2(const void* src, ptrdiff_t srcStride, uint32_t* dst, size_t dstStride, size_t blocks,
                            size_t rows, float s);

} // extern "C"
