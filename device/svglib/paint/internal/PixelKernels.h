// Plain C++ blur passes behind the software filters over rows of 1-byte (A8) or 4-byte
// (premultiplied ARGB32, alpha in the high byte) pixels; the compositions, fills, copies and
// colour matrices are the kernels library's. Folder-private; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg::kernels {

// Extents e0..e5 of up to three box passes; box i is e(2i) + e(2i+1) + 1 wide, even
// extents widen towards the right (bottom), odd ones towards the left (top).
void computeLobes(float sigma, bool keepOpaque, int out[6]);
// Gaussian weights, outermost first and the centre last (3 and 5 weights).
void computeConv5Taps(float sigma, float taps[3]);
void computeConv9Taps(float sigma, float taps[5]);

// Horizontal box averages; each pass widens a row by boxWidth - 1 pixels.
void h_box(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
           size_t dstStride, unsigned boxWidth);
void h_box(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
           size_t dstStride, const unsigned boxWidths[3]);
// Vertical box averages into height + boxWidth - 1 rows. dst may lie above src in the same
// buffer (same stride): each source row is read before its place is overwritten.
void v_box(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
           size_t dstStride, unsigned boxWidth);
// 5- and 9-tap convolutions, widening by 4 and 8 pixels; the vertical ones work in place as v_box.
void h_conv_5(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
              size_t dstStride, const float taps[3]);
void v_conv_5(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
              size_t dstStride, const float taps[3]);
void h_conv_9(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
              size_t dstStride, const float taps[5]);
void v_conv_9(unsigned bpp, size_t width, size_t height, const uint8_t* src, size_t srcStride, uint8_t* dst,
              size_t dstStride, const float taps[5]);

} // namespace svg::kernels
