// The in and out compositing kernels over 8-bit premultiplied pixels (A8 coverage, ARGB32
// words 0xAARRGGBB) and over half-float ARGB64 pixels. Stateless; any thread, disjoint outputs.
//
// Operands: x is the first operand (it gives the output's layout), y the second (only its alpha,
// or an A8 value, matters). "in" scales x by y's alpha, "out" by its complement. A Solid first
// operand stands for a constant colour whose kept coverage is written as A8 (y's alpha, or its
// complement); a Solid second operand arrives as the factor v. In the _Alpha forms y's alpha is
// first scaled by the global opacity g. Products are x * y over 255 rounded to nearest, in every
// body. Width in pixels, height in rows, strides in bytes; a width or height of 0 writes nothing.
// The destination may be x itself (same rows, same stride); it never overlaps anything else.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Front ends: the _AVX2 body when gs_bHasAVX2 is set, else the _SSE2 body; arguments unchanged.
void composite_in_A8_A8(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y, size_t yStride,
                        uint8_t* dst, size_t dstStride);
// For x = 200 and y = 51 the complement is 204 and the result 160, where "in" gives 40. The two
// results add up to x for any input: 255 is odd, so no product falls halfway and the two roundings
// cancel.
void composite_out_A8_A8(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y,
                         size_t yStride, uint8_t* dst, size_t dstStride);
// There are two roundings, one for y * g and one for the product with x. With y = 128, g = 128, x
// = 200: 64, complement 191, result 150. g = 0 leaves x as it is, and g = 255 equals the form
// without g.
void composite_out_A8_A8_Alpha(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y,
                               size_t yStride, uint8_t* dst, size_t dstStride, uint8_t g);
// v multiplies x as it stands, so 255 keeps x and 0 clears it. For "out" against an alpha of 51
// the caller therefore passes 204, not 51.
void composite_out_A8_Solid(size_t width, size_t height, const uint8_t* x, size_t xStride, uint8_t* dst,
                            size_t dstStride, uint8_t v);
// Each output byte is 255 - y, so 51 becomes 204. The colour itself is not an argument; the caller
// has to apply it through the A8 result. There is no x here, so dst may not be y.
void composite_out_Solid_A8(size_t width, size_t height, const uint8_t* y, size_t yStride, uint8_t* dst,
                            size_t dstStride);
// With y = 200 and g = 128 the scaled coverage is 100 and the output 155. At g = 0 the output is
// 255 throughout.
void composite_out_Solid_A8_Alpha(size_t width, size_t height, const uint8_t* y, size_t yStride, uint8_t* dst,
                                  size_t dstStride, uint8_t g);
// Just the top byte of each word of y counts. x = 200 with the word 0x80402010 gives 200 * 128 /
// 255, rounded to 100. The strides are separate because a row of y takes four bytes per pixel and
// a row of x takes one.
void composite_in_A8_ARGB32(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint32_t* y,
                            size_t yStride, uint8_t* dst, size_t dstStride);
// With the same x = 200 and alpha 128 the complement is 127 and the product 99.6, rounded to 100,
// so "in" and "out" together again make 200.
void composite_out_A8_ARGB32(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint32_t* y,
                             size_t yStride, uint8_t* dst, size_t dstStride);
// g acts on the alpha taken from y and not on x: alpha 128 with g = 128 becomes 64, and x = 100 is
// scaled by 191 to 75.
void composite_out_A8_ARGB32_Alpha(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint32_t* y,
                                   size_t yStride, uint8_t* dst, size_t dstStride, uint8_t g);
// This comes down to extracting the alpha bytes of y: the word 0x80402010 gives 128, with no
// product and no rounding. dst has a quarter of y's bytes per pixel, so its stride is its own.
void composite_in_Solid_ARGB32(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                               size_t dstStride);
// The complement of the alpha byte, 127 for the word 0x80402010. An opaque pixel gives 0 and a
// transparent one 255.
void composite_out_Solid_ARGB32(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                                size_t dstStride);
// Alpha 128 with g = 128 is scaled to 64 first, and the byte written is 191.
void composite_out_Solid_ARGB32_Alpha(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                                      size_t dstStride, uint8_t g);
// Alpha is scaled along with the colours, which keeps the pixel premultiplied: 0x80402010 with y =
// 128 becomes 0x40201008. No channel can overtake alpha, because all four go through the same
// rounding with the same factor.
void composite_in_ARGB32_A8(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint8_t* y,
                            size_t yStride, uint32_t* dst, size_t dstStride);
// With y = 51 the factor is 204 and 0x80402010 becomes 0x66331A0D, each byte rounded on its own.
void composite_out_ARGB32_A8(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint8_t* y,
                             size_t yStride, uint32_t* dst, size_t dstStride);
// g weakens the coverage that cuts x away, so a smaller g keeps more of x; it is not an opacity
// for x.
void composite_out_ARGB32_A8_Alpha(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint8_t* y,
                                   size_t yStride, uint32_t* dst, size_t dstStride, uint8_t g);
// One factor for the whole rectangle, applied to all four channels. As in the A8 form, v is the
// share of x to keep, so v = 0 clears the pixels and v = 255 copies them.
void composite_out_ARGB32_Solid(size_t width, size_t height, const uint32_t* x, size_t xStride, uint32_t* dst,
                                size_t dstStride, uint8_t v);
// The colour bytes of y have no effect; two pixels of y with equal alpha give the same result. dst
// may be x but not y, even though the two have the same layout.
void composite_in_ARGB32_ARGB32(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint32_t* y,
                                size_t yStride, uint32_t* dst, size_t dstStride);
// An opaque y clears x to 0 in all four channels and a transparent y leaves it unchanged, whatever
// y's colour bytes hold.
void composite_out_ARGB32_ARGB32(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint32_t* y,
                                 size_t yStride, uint32_t* dst, size_t dstStride);
// With alpha 255 and g = 128 the factor is 127, so an opaque y no longer clears x completely. g =
// 0 gives back x.
void composite_out_ARGB32_ARGB32_Alpha(size_t width, size_t height, const uint32_t* x, size_t xStride,
                                       const uint32_t* y, size_t yStride, uint32_t* dst, size_t dstStride, uint8_t g);

// The bodies of this group have the signatures of the front ends, which pass their arguments on as
// they came. A change to one parameter list has to be made in the front end and in both bodies.
void composite_in_A8_A8_SSE2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y,
                             size_t yStride, uint8_t* dst, size_t dstStride);
void composite_out_A8_A8_SSE2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y,
                              size_t yStride, uint8_t* dst, size_t dstStride);
void composite_out_A8_A8_Alpha_SSE2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y,
                                    size_t yStride, uint8_t* dst, size_t dstStride, uint8_t g);
// v reaches the body as the multiplier, so a body must not complement it again.
void composite_out_A8_Solid_SSE2(size_t width, size_t height, const uint8_t* x, size_t xStride, uint8_t* dst,
                                 size_t dstStride, uint8_t v);
void composite_out_Solid_A8_SSE2(size_t width, size_t height, const uint8_t* y, size_t yStride, uint8_t* dst,
                                 size_t dstStride);
void composite_out_Solid_A8_Alpha_SSE2(size_t width, size_t height, const uint8_t* y, size_t yStride, uint8_t* dst,
                                       size_t dstStride, uint8_t g);
// x and y advance at different rates here, one byte against four per pixel, so a body has to step
// them separately.
void composite_in_A8_ARGB32_SSE2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint32_t* y,
                                 size_t yStride, uint8_t* dst, size_t dstStride);
void composite_out_A8_ARGB32_SSE2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint32_t* y,
                                  size_t yStride, uint8_t* dst, size_t dstStride);
void composite_out_A8_ARGB32_Alpha_SSE2(size_t width, size_t height, const uint8_t* x, size_t xStride,
                                        const uint32_t* y, size_t yStride, uint8_t* dst, size_t dstStride, uint8_t g);
void composite_in_Solid_ARGB32_SSE2(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                                    size_t dstStride);
void composite_out_Solid_ARGB32_SSE2(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                                     size_t dstStride);
void composite_out_Solid_ARGB32_Alpha_SSE2(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                                           size_t dstStride, uint8_t g);
// The coverage byte has to be spread over the four channels of its pixel before the product, while
// the _ARGB32_ARGB32 forms spread the top byte of a word.
void composite_in_ARGB32_A8_SSE2(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint8_t* y,
                                 size_t yStride, uint32_t* dst, size_t dstStride);
void composite_out_ARGB32_A8_SSE2(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint8_t* y,
                                  size_t yStride, uint32_t* dst, size_t dstStride);
void composite_out_ARGB32_A8_Alpha_SSE2(size_t width, size_t height, const uint32_t* x, size_t xStride,
                                        const uint8_t* y, size_t yStride, uint32_t* dst, size_t dstStride, uint8_t g);
void composite_out_ARGB32_Solid_SSE2(size_t width, size_t height, const uint32_t* x, size_t xStride, uint32_t* dst,
                                     size_t dstStride, uint8_t v);
void composite_in_ARGB32_ARGB32_SSE2(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint32_t* y,
                                     size_t yStride, uint32_t* dst, size_t dstStride);
void composite_out_ARGB32_ARGB32_SSE2(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint32_t* y,
                                      size_t yStride, uint32_t* dst, size_t dstStride);
// g scales y's alpha before the complement is taken. Taking the complement first would give
// another result: for alpha 255 and g = 128 the factor is 127, not 0.
void composite_out_ARGB32_ARGB32_Alpha_SSE2(size_t width, size_t height, const uint32_t* x, size_t xStride,
                                            const uint32_t* y, size_t yStride, uint32_t* dst, size_t dstStride,
                                            uint8_t g);

// These need a processor with AVX2. A caller that does not go through the front ends has to test
// gs_bHasAVX2 itself, or the first such instruction faults.
void composite_in_A8_A8_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y,
                             size_t yStride, uint8_t* dst, size_t dstStride);
void composite_out_A8_A8_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y,
                              size_t yStride, uint8_t* dst, size_t dstStride);
// The rounding of y * g must match the SSE2 body as well as the final product, because the same
// picture may be drawn by either.
void composite_out_A8_A8_Alpha_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint8_t* y,
                                    size_t yStride, uint8_t* dst, size_t dstStride, uint8_t g);
void composite_out_A8_Solid_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, uint8_t* dst,
                                 size_t dstStride, uint8_t v);
void composite_out_Solid_A8_AVX2(size_t width, size_t height, const uint8_t* y, size_t yStride, uint8_t* dst,
                                 size_t dstStride);
void composite_out_Solid_A8_Alpha_AVX2(size_t width, size_t height, const uint8_t* y, size_t yStride, uint8_t* dst,
                                       size_t dstStride, uint8_t g);
void composite_in_A8_ARGB32_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint32_t* y,
                                 size_t yStride, uint8_t* dst, size_t dstStride);
void composite_out_A8_ARGB32_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, const uint32_t* y,
                                  size_t yStride, uint8_t* dst, size_t dstStride);
void composite_out_A8_ARGB32_Alpha_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride,
                                        const uint32_t* y, size_t yStride, uint8_t* dst, size_t dstStride, uint8_t g);
// No factor comes in, so this body has to give exactly the alpha bytes of y, the same as its SSE2
// counterpart.
void composite_in_Solid_ARGB32_AVX2(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                                    size_t dstStride);
void composite_out_Solid_ARGB32_AVX2(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                                     size_t dstStride);
void composite_out_Solid_ARGB32_Alpha_AVX2(size_t width, size_t height, const uint32_t* y, size_t yStride, uint8_t* dst,
                                           size_t dstStride, uint8_t g);
void composite_in_ARGB32_A8_AVX2(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint8_t* y,
                                 size_t yStride, uint32_t* dst, size_t dstStride);
void composite_out_ARGB32_A8_AVX2(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint8_t* y,
                                  size_t yStride, uint32_t* dst, size_t dstStride);
void composite_out_ARGB32_A8_Alpha_AVX2(size_t width, size_t height, const uint32_t* x, size_t xStride,
                                        const uint8_t* y, size_t yStride, uint32_t* dst, size_t dstStride, uint8_t g);
void composite_out_ARGB32_Solid_AVX2(size_t width, size_t height, const uint32_t* x, size_t xStride, uint32_t* dst,
                                     size_t dstStride, uint8_t v);
// When dst is x, a body that reads ahead must not read pixels of x that it has already
// overwritten, and this includes the pixels left over at the end of a row.
void composite_in_ARGB32_ARGB32_AVX2(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint32_t* y,
                                     size_t yStride, uint32_t* dst, size_t dstStride);
void composite_out_ARGB32_ARGB32_AVX2(size_t width, size_t height, const uint32_t* x, size_t xStride, const uint32_t* y,
                                      size_t yStride, uint32_t* dst, size_t dstStride);
void composite_out_ARGB32_ARGB32_Alpha_AVX2(size_t width, size_t height, const uint32_t* x, size_t xStride,
                                            const uint32_t* y, size_t yStride, uint32_t* dst, size_t dstStride,
                                            uint8_t g);

// Half-float bodies (AVX2 and F16C; no front end: the half-float callers test both flags).
// ARGB64: four halves B, G, R, A per pixel, premultiplied, never clamped. A8 values stand for
// value / 255 (times the float 1/255); A8 results are rounded to nearest even after saturating
// to 0..255 (NaN gives 0). g and v are floats, not clamped.
void composite_in_A8_ARGB64_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, const void* y,
                                 size_t yStride, uint8_t* dst, size_t dstStride);
// x = 200 with alpha 0.25 gives 150. An alpha above 1, which halves can hold, makes the complement
// negative, and the saturation turns the result into 0.
void composite_out_A8_ARGB64_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, const void* y,
                                  size_t yStride, uint8_t* dst, size_t dstStride);
// g is a float here, not a byte: alpha 0.5 with g = 0.5 gives 0.25, and x = 200 becomes 150.
// Passing 255 for full opacity would be far out of scale; it is 1.0.
void composite_out_A8_ARGB64_Alpha_AVX2(size_t width, size_t height, const uint8_t* x, size_t xStride, const void* y,
                                        size_t yStride, uint8_t* dst, size_t dstStride, float g);
// Alpha 0.5 stands for 127.5, which goes to the even 128; alpha 2.0 saturates to 255.
void composite_in_Solid_ARGB64_AVX2(size_t width, size_t height, const void* y, size_t yStride, uint8_t* dst,
                                    size_t dstStride);
// For alpha 0.5 this also gives 128, so here "in" and "out" can add up to 256, unlike in the 8-bit
// kernels.
void composite_out_Solid_ARGB64_AVX2(size_t width, size_t height, const void* y, size_t yStride, uint8_t* dst,
                                     size_t dstStride);
// g = 0 gives 255 for any finite alpha. A product alpha * g above 1 makes the complement negative
// and gives 0.
void composite_out_Solid_ARGB64_Alpha_AVX2(size_t width, size_t height, const void* y, size_t yStride, uint8_t* dst,
                                           size_t dstStride, float g);
void composite_in_ARGB64_A8_AVX2(size_t width, size_t height, const void* x, size_t xStride, const uint8_t* y,
                                 size_t yStride, void* dst, size_t dstStride);
// y = 51 gives a factor of about 0.8, y = 255 one of about 0; the result is rounded to halves but
// not to 1/255 steps.
void composite_out_ARGB64_A8_AVX2(size_t width, size_t height, const void* x, size_t xStride, const uint8_t* y,
                                  size_t yStride, void* dst, size_t dstStride);
// With y = 255 and g = 0.25 the factor is about 0.75. g is applied to the coverage after it has
// been brought to 0..1.
void composite_out_ARGB64_A8_Alpha_AVX2(size_t width, size_t height, const void* x, size_t xStride, const uint8_t* y,
                                        size_t yStride, void* dst, size_t dstStride, float g);
// v is the share of x to keep, 1.0 for all of it. Since nothing is clamped, a v above 1 brightens
// the pixels and a negative one turns their sign.
void composite_out_ARGB64_Solid_AVX2(size_t width, size_t height, const void* x, size_t xStride, void* dst,
                                     size_t dstStride, float v);
// Alpha is the fourth half of a pixel, six bytes in; the colours of y are not used.
void composite_in_ARGB64_ARGB64_AVX2(size_t width, size_t height, const void* x, size_t xStride, const void* y,
                                     size_t yStride, void* dst, size_t dstStride);
// An alpha of 1.5 in y gives a factor of -0.5, and the negative channels are stored as they are; a
// caller that cannot use them has to limit y beforehand.
void composite_out_ARGB64_ARGB64_AVX2(size_t width, size_t height, const void* x, size_t xStride, const void* y,
                                      size_t yStride, void* dst, size_t dstStride);
// The factor is 1 - alpha * g, for example 0.75 for alpha 0.5 and g = 0.5; at g = 0 finite pixels
// of y leave x as it is.
void composite_out_ARGB64_ARGB64_Alpha_AVX2(size_t width, size_t height, const void* x, size_t xStride, const void* y,
                                            size_t yStride, void* dst, size_t dstStride, float g);

} // extern "C"
