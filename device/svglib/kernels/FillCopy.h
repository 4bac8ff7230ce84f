// Fill and copy kernels: constant fills of A8, ARGB32 and ARGB64 rectangles, row-wise and linear
// byte copies, and the 16-byte block copy of whole frames. Stateless; any thread, disjoint
// outputs; sources and destinations of a copy never overlap. Strides in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Every byte (A8) or 32-bit pixel (ARGB32, the word as stored) of the rectangle becomes the value.
// Front ends: the _AVX2 body when gs_bHasAVX2 is set, else the _SSE2 body.
void fill_A8(size_t width, size_t height, uint8_t* dst, size_t stride, uint8_t value);
void fill_ARGB32(size_t width, size_t height, uint32_t* dst, size_t stride, uint32_t value);
void fill_A8_SSE2(size_t width, size_t height, uint8_t* dst, size_t stride, uint8_t value);
void fill_ARGB32_SSE2(size_t width, size_t height, uint32_t* dst, size_t stride, uint32_t value);
void fill_A8_AVX2(size_t width, size_t height, uint8_t* dst, size_t stride, uint8_t value);
void fill_ARGB32_AVX2(size_t width, size_t height, uint32_t* dst, size_t stride, uint32_t value);
// ARGB64 (AVX2 and F16C; called directly): bgra holds four floats in the pixel's memory order
// (blue, green, red, alpha), converted once to halves, rounding to nearest even.
void fill_ARGB64_AVX2(size_t width, size_t height, void* dst, size_t stride, const float* bgra);

// Copies rowBytes bytes of each row; the bytes between rows are untouched. Front end: the _AVX
// body when gs_bHasAVX is set, else the _SSE2 body.
void copy_2d(size_t rowBytes, size_t height, const void* src, size_t srcStride, void* dst, size_t dstStride);
void copy_2d_SSE2(size_t rowBytes, size_t height, const void* src, size_t srcStride, void* dst, size_t dstStride);
void copy_2d_AVX(size_t rowBytes, size_t height, const void* src, size_t srcStride, void* dst, size_t dstStride);

// Copies count bytes, the whole blocks after the destination's first boundary with streaming
// stores, and fences them before returning. Front end as copy_2d.
void copy_1d(void* dst, const void* src, size_t count);
void copy_1d_SSE2(void* dst, const void* src, size_t count);
void copy_1d_AVX(void* dst, const void* src, size_t count);

// Copies `blocks` whole 16-byte blocks of each of `rows` rows (so up to 15 bytes past a row's end
// when the caller rounds up: rows are padded), streaming the stores where the destination is
// 16-byte aligned, one fence at the end. The _na form is for a source that is not 16-byte aligned;
// both accept any source.
void sse2_speed_copy_2d_x16(const void* src, size_t srcStride, void* dst, size_t dstStride, size_t blocks, size_t rows);
void sse2_speed_copy_2d_x16_na(const void* src, size_t srcStride, void* dst, size_t dstStride, size_t blocks,
                               size_t rows);

} // extern "C"
