// Software filter primitives over raw pixel rows: Gaussian blur, the src_in and src_out
// compositions and the colour matrix, with the helpers that size their results. Pixels are
// A8 (1 byte) or premultiplied ARGB32 (4 bytes, alpha in the high byte). Pure functions:
// any thread; the caller owns every buffer, output buffers start at the output's corner.
#pragma once

#include "device/svglib/dom/Region.h"

#include <cstddef>
#include <cstdint>

namespace svg {

// Surface types and composite operators by their engine-wide values.
enum FilterSurfaceType { FilterSurfaceARGB = 0, FilterSurfaceRGB = 1, FilterSurfaceA8 = 2 };
enum FilterCompositeOperation { FilterSrcIn = 2, FilterSrcOut = 3 };

// A flood colour's components (0..1); the flood stands for an input without pixels.
struct FilterColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// The region a blur of `in` covers. Negative deviations count as 0; a deviation of 0.1 or
// less keeps that direction's range.
void filterGaussianCalcROI(const Region& in, float sx, float sy, Region& out, bool keepOpaque);

// Blurs the pixels of `in` (src holds the pixel of filter position (ox, oy) at its start)
// into dst, which covers `out` as filterGaussianCalcROI gives it. Pixels of 1 (A8), 4 (ARGB32)
// or 8 bytes (ARGB64 half floats, which need AVX2 and F16C). Writes nothing when `out` is not
// that region, for an empty input or for other pixel sizes. False when a pass could not get its
// scratch memory or an ARGB64 pass lacks AVX2 and F16C (dst is then incomplete).
bool filterGaussian(unsigned bytesPerPixel, int ox, int oy, const uint8_t* src, size_t srcStride, const Region& in,
                    float sx, float sy, const Region& out, bool keepOpaque, uint8_t* dst, size_t dstStride);

// What filterGaussian writes, keepOpaque false, for A8 pixels over `in` that are 255 inside
// `rect` and 0 elsewhere: the same bits, from the blur of one row and of one column per
// distinct value of that row instead of the whole area. The same results as filterGaussian.
bool filterGaussianRect(const Region& in, const Region& rect, float sx, float sy, const Region& out, uint8_t* dst,
                        size_t dstStride);

// src_in: a ∩ b with k = opacityA x opacityB; src_out: a with k = opacityA; other operators
// an empty region and k unchanged. The result lies inside `filter`. The caller applies k.
void filterCompositionCalcROI(const Region& filter, int op, const Region& a, float opacityA, const Region& b,
                              float opacityB, Region& out, float& k);

// Composes A and B (null pixels stand for a flood of the input's colour) into dst covering
// `out`. Only B's opacity is applied here. False, with nothing written, for an operator
// other than src_in and src_out or an output type that does not fit the inputs. Pixels
// outside an input's region count as transparent.
bool filterComposition(const Region& filter, int outType, int op, int ax, int ay, int aType, const uint8_t* a,
                       int aStride, const Region& aRegion, const FilterColor& aColor, float opacityA, int bx, int by,
                       int bType, const uint8_t* b, int bStride, const Region& bRegion, const FilterColor& bColor,
                       float opacityB, const Region& out, uint8_t* dst, int dstStride);

// m: rows red, green, blue, alpha; columns red, green, blue, alpha, offset. Only the colour
// rows without their alpha column are applied: alpha passes unchanged. A8 is left alone.
void filterColorMatrix(int type, int ox, int oy, const uint8_t* src, int srcStride, const Region& region,
                       const float m[4][5], uint8_t* dst, int dstStride);

// The half-float forms: colour pixels of 8 bytes (halves red, green, blue, alpha in memory, the
// layout of the half-float frames and of the ABGR64 colour-matrix kernels; premultiplied, never
// clamped), A8 as in the 8-bit forms. They need AVX2 and F16C: without them the
// composition returns false and the colour matrix does nothing, writing nothing. The
// composition follows the 8-bit plan with these differences: the _Alpha kernels with a
// half-float side take the opacity as a float, a flood A of src_in keeps B's alpha without A's
// opacity, and flood colours are not clamped (both absent: colour × (1 − u), alpha 1 − u; the
// opaque flood around the overlap: colour, alpha 1).
bool filterCompositionHDR(const Region& filter, int outType, int op, int ax, int ay, int aType, const void* a,
                          size_t aStride, const Region& aRegion, const FilterColor& aColor, float opacityA, int bx,
                          int by, int bType, const void* b, size_t bStride, const Region& bRegion,
                          const FilterColor& bColor, float opacityB, const Region& out, void* dst, size_t dstStride);
// The colour matrix with unscaled offsets: RGB (alpha written 1) and ARGB (offset times alpha,
// alpha kept, colour then held within alpha as the 8-bit form does); values clamped to 0..1.
void filterColorMatrixHDR(int type, int ox, int oy, const void* src, size_t srcStride, const Region& region,
                          const float m[4][5], void* dst, size_t dstStride);

} // namespace svg
