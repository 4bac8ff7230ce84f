// Plain C++ bodies of the half-float conversions: rows of 8-byte pixels (four IEEE half
// floats in the order red, green, blue, alpha: "ABGR64", linear light, premultiplied) into
// 4-byte pixels of the same channel order, encoded with the sRGB, HLG or PQ curve.
// Folder-private; pure functions, any thread. Widths are multiples of 4.
#pragma once

#include <cstdint>

namespace svg::kernels {

float halfToFloat(uint16_t h);

// Strides in bytes; a negative source stride reads the rows bottom-up.
void ABGR64_to_sRGB32_x4(const unsigned char* src, long srcStride, uint32_t* dst, int dstStride, int width,
                         int height);
// scale: the luminance (cd/m²) of linear 1.0 (the reference white).
void ABGR64_to_HLG32_x4(const unsigned char* src, long srcStride, uint32_t* dst, int dstStride, int width, int height,
                        float scale);
void ABGR64_to_PQ32_x4(const unsigned char* src, long srcStride, uint32_t* dst, int dstStride, int width, int height,
                       float scale);

} // namespace svg::kernels
