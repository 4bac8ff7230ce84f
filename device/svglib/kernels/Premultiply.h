// Premultiply and red/blue swap kernels: decoded straight-alpha pixels into the engine's
// premultiplied ARGB32 and ARGB64. Stateless; any thread; the in-place forms read and write the
// same rows, the copying forms need separate buffers. Width in pixels, height in rows, strides
// in bytes; pixel pointers are byte pointers (8-bit) or untyped (half floats).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 8-bit (bytes B, G, R, A): each colour byte becomes colour x A over 255, alpha unchanged; the
// swap forms also exchange bytes 0 and 2. Front ends: the _AVX2 body when gs_bHasAVX2 is set,
// else the _SSSE3 body when gs_bHasSSSE3 is set, else the _SSE2 body.
void premul_ARGB32(uint8_t* pixels, size_t stride, size_t width, size_t height);
void premul_copy_ARGB32(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t width,
                        size_t height);
void premul_swap_ARGB32(uint8_t* pixels, size_t stride, size_t width, size_t height);
void swap_ARGB32(uint8_t* pixels, size_t stride, size_t width, size_t height);

void premul_ARGB32_SSE2(uint8_t* pixels, size_t stride, size_t width, size_t height);
void premul_copy_ARGB32_SSE2(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t width,
                             size_t height);
void premul_swap_ARGB32_SSE2(uint8_t* pixels, size_t stride, size_t width, size_t height);
void swap_ARGB32_SSE2(uint8_t* pixels, size_t stride, size_t width, size_t height);

void premul_ARGB32_SSSE3(uint8_t* pixels, size_t stride, size_t width, size_t height);
void premul_copy_ARGB32_SSSE3(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t width,
                              size_t height);
void premul_swap_ARGB32_SSSE3(uint8_t* pixels, size_t stride, size_t width, size_t height);
void swap_ARGB32_SSSE3(uint8_t* pixels, size_t stride, size_t width, size_t height);

void premul_ARGB32_AVX2(uint8_t* pixels, size_t stride, size_t width, size_t height);
void premul_copy_ARGB32_AVX2(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t width,
                             size_t height);
void premul_swap_ARGB32_AVX2(uint8_t* pixels, size_t stride, size_t width, size_t height);
void swap_ARGB32_AVX2(uint8_t* pixels, size_t stride, size_t width, size_t height);

// Half floats (B, G, R, A): colours times alpha in single precision, alpha times 1.0, rounded to
// the nearest half; nothing is clamped. Front ends: the _AVX2 body (AVX2 and F16C) when both
// gs_bHasAVX2 and gs_bHasF16C are set, else nothing at all.
void premul_ARGB64(void* pixels, size_t stride, size_t width, size_t height);
void premul_copy_ARGB64(void* dst, size_t dstStride, const void* src, size_t srcStride, size_t width, size_t height);
void premul_ARGB64_AVX2(void* pixels, size_t stride, size_t width, size_t height);
void premul_copy_ARGB64_AVX2(void* dst, size_t dstStride, const void* src, size_t srcStride, size_t width,
                             size_t height);

} // extern "C"
