// A coverage mask coloured and laid over premultiplied ARGB32 pixels in one pass, with the
// rounding of colouring the mask into a picture first and then drawing that picture at an
// opacity (each product rounded to the nearest 1/255, as the raster library's 8-bit paths do).
// Stateless, allocates nothing; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg {

// mul(x, y) := (t + (t >> 8)) >> 8 with t := x * y + 128, the product of two 8-bit values
// rounded to the nearest. For every pixel of the width × height rectangle, with m the mask byte
// and c each of red, green and blue of the colour: the coloured pixel t := (a = m,
// c = mul(c, m)), drawn at opacity k: s := mul(t, k) on all four channels, and the pixel becomes
// min(255, s + mul(dst, 255 - s.a)) per channel. Pixels under a zero mask are not written.
// Strides are in bytes. The front end takes the AVX2 body where the processor has it; the bodies
// give the same bits.
void tint_over_A8_ARGB32(size_t width, size_t height, const uint8_t* mask, size_t maskStride, uint8_t red,
                         uint8_t green, uint8_t blue, uint8_t opacity, uint32_t* dst, size_t dstStride);
void tint_over_A8_ARGB32_SSE2(size_t width, size_t height, const uint8_t* mask, size_t maskStride, uint8_t red,
                              uint8_t green, uint8_t blue, uint8_t opacity, uint32_t* dst, size_t dstStride);
void tint_over_A8_ARGB32_AVX2(size_t width, size_t height, const uint8_t* mask, size_t maskStride, uint8_t red,
                              uint8_t green, uint8_t blue, uint8_t opacity, uint32_t* dst, size_t dstStride);

} // namespace svg
