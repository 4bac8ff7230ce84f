// The colour-matrix kernels of the feColorMatrix filter: three output rows of four floats (12
// consecutive floats, row-major; rows red, green, blue) applied to every pixel. Stateless; any
// thread; source and destination are separate rectangles of the same size. Strides in bytes.
//
// 8-bit (RGB24 and premultiplied ARGB32): each coefficient becomes 2048 × c in signed 16 bits
// (the _AVX2 bodies round half away from zero, the _SSE2 bodies truncate toward zero; NaN is 0),
// each product is (v × 128 × C) >> 16, and the channel is (sum + K) >> 2 saturated to 0..255. The
// sum is exact: large coefficients saturate the channel instead of wrapping. RGB24: column 3 is
// an offset in 0..255 units (K = 4 × offset + 2), alpha is written 255; ARGB32: column 3 is the
// coefficient of the pixel's alpha (K = 2), alpha is copied.
//
// Half floats (AVX2 and F16C, called directly): XBGR64 adds column 3 as an offset and writes
// alpha 1.0; ABGR64 multiplies it by alpha and keeps alpha; every value is clamped to 0..1 (NaN
// to 0) and rounded to the nearest half.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Front ends: the _AVX2 body when gs_bHasAVX2 is set, else the _SSE2 body.
void color_matrix_RGB24(size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
                        size_t dstStride, const float* matrix);
void color_matrix_ARGB32(size_t width, size_t height, const uint32_t* src, size_t srcStride, uint32_t* dst,
                         size_t dstStride, const float* matrix);
void color_matrix_RGB24_SSE2(size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
                             size_t dstStride, const float* matrix);
void color_matrix_ARGB32_SSE2(size_t width, size_t height, const uint32_t* src, size_t srcStride, uint32_t* dst,
                              size_t dstStride, const float* matrix);
void color_matrix_RGB24_AVX2(size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
                             size_t dstStride, const float* matrix);
void color_matrix_ARGB32_AVX2(size_t width, size_t height, const uint32_t* src, size_t srcStride, uint32_t* dst,
                              size_t dstStride, const float* matrix);
void color_matrix_XBGR64_AVX2(size_t width, size_t height, const void* src, size_t srcStride, void* dst,
                              size_t dstStride, const float* matrix);
void color_matrix_ABGR64_AVX2(size_t width, size_t height, const void* src, size_t srcStride, void* dst,
                              size_t dstStride, const float* matrix);

} // extern "C"
