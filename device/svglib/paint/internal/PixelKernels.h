// Plain C++ pixel kernels behind the software filters: blur passes, copies, fills,
// compositions and colour matrices over rows of 1-byte (A8) or 4-byte (premultiplied
// ARGB32, alpha in the high byte) pixels. Folder-private; pure functions, any thread.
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

void copy_2d(size_t rowBytes, size_t rows, const void* src, size_t srcStride, void* dst, size_t dstStride);
void fill_A8(size_t width, size_t height, uint8_t* dst, size_t stride, uint8_t value);
void fill_ARGB32(size_t width, size_t height, uint8_t* dst, size_t stride, uint32_t pixel);

// first x (second's alpha [x alpha/255]); the first operand gives the output layout. A
// "Solid" first operand makes an A8 coverage; a Solid second operand is a constant alpha.
void composite_in_Solid_ARGB32(size_t w, size_t h, const uint8_t* b, size_t bStride, uint8_t* dst, size_t dstStride,
                               float opacity);
void composite_in_A8_A8(size_t w, size_t h, const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride,
                        uint8_t* dst, size_t dstStride);
void composite_in_A8_ARGB32(size_t w, size_t h, const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride,
                            uint8_t* dst, size_t dstStride);
void composite_in_ARGB32_A8(size_t w, size_t h, const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride,
                            uint8_t* dst, size_t dstStride);
void composite_in_ARGB32_ARGB32(size_t w, size_t h, const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride,
                                uint8_t* dst, size_t dstStride);

// first x (1 - second's alpha x alpha/255); alpha 255 is the plain form. bBpp: 1 (A8) or 4.
void composite_out(unsigned aBpp, unsigned bBpp, size_t w, size_t h, const uint8_t* a, size_t aStride, const uint8_t* b,
                   size_t bStride, uint8_t* dst, size_t dstStride, uint8_t alpha);
// Coverage 1 - second's alpha x alpha/255 into A8.
void composite_out_Solid(unsigned bBpp, size_t w, size_t h, const uint8_t* b, size_t bStride, uint8_t* dst,
                         size_t dstStride, uint8_t alpha);
// first x value/255.
void composite_out_Solid_second(unsigned aBpp, size_t w, size_t h, const uint8_t* a, size_t aStride, uint8_t* dst,
                                size_t dstStride, uint8_t value);

// Three colour rows (three coefficients and an offset) over premultiplied pixels; alpha stays.
// RGB24 offsets are in 0..255 units; ARGB32 offsets are scaled by each pixel's alpha.
void color_matrix_RGB24(size_t w, size_t h, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                        const float rows[3][4]);
void color_matrix_ARGB32(size_t w, size_t h, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                         const float rows[3][4]);

} // namespace svg::kernels
