// The dispatch front ends: each reads the CPU-feature flags anew on every call (a byte test, no
// cached pointer) and passes its arguments unchanged to the body of the best level present.
#include "device/svglib/kernels/ColorMatrix.h"
#include "device/svglib/kernels/Compositing.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/FillCopy.h"
#include "device/svglib/kernels/Premultiply.h"
#include "device/svglib/kernels/TintOver.h"
#include "device/svglib/kernels/ToneMapping.h"

extern "C" {

// ---- compositing (AVX2, else SSE2) ----

void composite_in_A8_A8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                        size_t ds)
{
    (gs_bHasAVX2 ? composite_in_A8_A8_AVX2 : composite_in_A8_A8_SSE2)(w, h, x, xs, y, ys, d, ds);
}

// The conditional selects a function, not a result, so both arms need the same function type: a
// parameter added here has to be added to the AVX2 and SSE2 bodies together.
void composite_out_A8_A8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                         size_t ds)
{
    (gs_bHasAVX2 ? composite_out_A8_A8_AVX2 : composite_out_A8_A8_SSE2)(w, h, x, xs, y, ys, d, ds);
}

// The _Alpha form takes one more byte, g, at the end and goes to bodies of its own; this front end
// does not pass through the form without g.
void composite_out_A8_A8_Alpha(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                               size_t ds, uint8_t g)
{
    (gs_bHasAVX2 ? composite_out_A8_A8_Alpha_AVX2 : composite_out_A8_A8_Alpha_SSE2)(w, h, x, xs, y, ys, d, ds, g);
}

// With Solid as the second operand there is no y pointer or stride, and the byte v comes last
// instead.
void composite_out_A8_Solid(size_t w, size_t h, const uint8_t* x, size_t xs, uint8_t* d, size_t ds, uint8_t v)
{
    (gs_bHasAVX2 ? composite_out_A8_Solid_AVX2 : composite_out_A8_Solid_SSE2)(w, h, x, xs, d, ds, v);
}

// With Solid as the first operand x and its stride drop out, and no value byte replaces them.
void composite_out_Solid_A8(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds)
{
    (gs_bHasAVX2 ? composite_out_Solid_A8_AVX2 : composite_out_Solid_A8_SSE2)(w, h, y, ys, d, ds);
}

// The parameter types are exactly those of composite_out_A8_Solid, so calling one in place of the
// other still compiles; only the name tells whether the plane is x or y and the last byte v or g.
void composite_out_Solid_A8_Alpha(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds, uint8_t g)
{
    (gs_bHasAVX2 ? composite_out_Solid_A8_Alpha_AVX2 : composite_out_Solid_A8_Alpha_SSE2)(w, h, y, ys, d, ds, g);
}

// The destination's element type follows the first operand in the name, not the second: d is bytes
// here although y is 32-bit pixels.
void composite_in_A8_ARGB32(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys, uint8_t* d,
                            size_t ds)
{
    (gs_bHasAVX2 ? composite_in_A8_ARGB32_AVX2 : composite_in_A8_ARGB32_SSE2)(w, h, x, xs, y, ys, d, ds);
}

void composite_out_A8_ARGB32(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys, uint8_t* d,
                             size_t ds)
{
    (gs_bHasAVX2 ? composite_out_A8_ARGB32_AVX2 : composite_out_A8_ARGB32_SSE2)(w, h, x, xs, y, ys, d, ds);
}

void composite_out_A8_ARGB32_Alpha(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys,
                                   uint8_t* d, size_t ds, uint8_t g)
{
    (gs_bHasAVX2 ? composite_out_A8_ARGB32_Alpha_AVX2 : composite_out_A8_ARGB32_Alpha_SSE2)(w, h, x, xs, y, ys, d, ds,
                                                                                            g);
}

// A Solid first operand also goes with a byte destination, so y and d differ in element type.
void composite_in_Solid_ARGB32(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds)
{
    (gs_bHasAVX2 ? composite_in_Solid_ARGB32_AVX2 : composite_in_Solid_ARGB32_SSE2)(w, h, y, ys, d, ds);
}

void composite_out_Solid_ARGB32(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds)
{
    (gs_bHasAVX2 ? composite_out_Solid_ARGB32_AVX2 : composite_out_Solid_ARGB32_SSE2)(w, h, y, ys, d, ds);
}

void composite_out_Solid_ARGB32_Alpha(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds,
                                      uint8_t g)
{
    (gs_bHasAVX2 ? composite_out_Solid_ARGB32_Alpha_AVX2 : composite_out_Solid_ARGB32_Alpha_SSE2)(w, h, y, ys, d, ds,
                                                                                                  g);
}

// Mirror image of composite_in_A8_ARGB32: x and d are 32-bit pixels and y is bytes. Exchanging x
// and y by mistake fails to compile here, which it does not where both planes share a type.
void composite_in_ARGB32_A8(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys, uint32_t* d,
                            size_t ds)
{
    (gs_bHasAVX2 ? composite_in_ARGB32_A8_AVX2 : composite_in_ARGB32_A8_SSE2)(w, h, x, xs, y, ys, d, ds);
}

void composite_out_ARGB32_A8(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys, uint32_t* d,
                             size_t ds)
{
    (gs_bHasAVX2 ? composite_out_ARGB32_A8_AVX2 : composite_out_ARGB32_A8_SSE2)(w, h, x, xs, y, ys, d, ds);
}

void composite_out_ARGB32_A8_Alpha(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys,
                                   uint32_t* d, size_t ds, uint8_t g)
{
    (gs_bHasAVX2 ? composite_out_ARGB32_A8_Alpha_AVX2 : composite_out_ARGB32_A8_Alpha_SSE2)(w, h, x, xs, y, ys, d, ds,
                                                                                            g);
}

// v stays a single byte even though x and d are 32-bit pixels.
void composite_out_ARGB32_Solid(size_t w, size_t h, const uint32_t* x, size_t xs, uint32_t* d, size_t ds, uint8_t v)
{
    (gs_bHasAVX2 ? composite_out_ARGB32_Solid_AVX2 : composite_out_ARGB32_Solid_SSE2)(w, h, x, xs, d, ds, v);
}

void composite_in_ARGB32_ARGB32(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y, size_t ys,
                                uint32_t* d, size_t ds)
{
    (gs_bHasAVX2 ? composite_in_ARGB32_ARGB32_AVX2 : composite_in_ARGB32_ARGB32_SSE2)(w, h, x, xs, y, ys, d, ds);
}

void composite_out_ARGB32_ARGB32(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y, size_t ys,
                                 uint32_t* d, size_t ds)
{
    (gs_bHasAVX2 ? composite_out_ARGB32_ARGB32_AVX2 : composite_out_ARGB32_ARGB32_SSE2)(w, h, x, xs, y, ys, d, ds);
}

// x and y have the same type, so the compiler cannot notice them exchanged; the order must follow
// the name at the call and in both bodies.
void composite_out_ARGB32_ARGB32_Alpha(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y, size_t ys,
                                       uint32_t* d, size_t ds, uint8_t g)
{
    (gs_bHasAVX2 ? composite_out_ARGB32_ARGB32_Alpha_AVX2 : composite_out_ARGB32_ARGB32_Alpha_SSE2)(w, h, x, xs, y, ys,
                                                                                                    d, ds, g);
}

// ---- colour matrices (AVX2, else SSE2) ----

void color_matrix_RGB24(size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, const float* matrix)
{
    (gs_bHasAVX2 ? color_matrix_RGB24_AVX2 : color_matrix_RGB24_SSE2)(w, h, src, ss, dst, ds, matrix);
}

// The matrix travels as a bare pointer with no length, and nothing is checked or copied here, so
// it must be valid for whichever body the flags select.
void color_matrix_ARGB32(size_t w, size_t h, const uint32_t* src, size_t ss, uint32_t* dst, size_t ds,
                         const float* matrix)
{
    (gs_bHasAVX2 ? color_matrix_ARGB32_AVX2 : color_matrix_ARGB32_SSE2)(w, h, src, ss, dst, ds, matrix);
}

// ---- fills (AVX2, else SSE2) and copies (AVX, else SSE2) ----

void fill_A8(size_t w, size_t h, uint8_t* d, size_t stride, uint8_t value)
{
    (gs_bHasAVX2 ? fill_A8_AVX2 : fill_A8_SSE2)(w, h, d, stride, value);
}

void fill_ARGB32(size_t w, size_t h, uint32_t* d, size_t stride, uint32_t value)
{
    (gs_bHasAVX2 ? fill_ARGB32_AVX2 : fill_ARGB32_SSE2)(w, h, d, stride, value);
}

// Tests gs_bHasAVX rather than gs_bHasAVX2, so a processor with AVX but not AVX2 runs the AVX copy
// here while fill_A8 still takes its SSE2 body. The first argument is a byte count, not a pixel
// width: a row of 100 ARGB32 pixels passes 400.
void copy_2d(size_t rowBytes, size_t h, const void* src, size_t ss, void* dst, size_t ds)
{
    (gs_bHasAVX ? copy_2d_AVX : copy_2d_SSE2)(rowBytes, h, src, ss, dst, ds);
}

// The destination comes first, as in memcpy and opposite to copy_2d. No fence is needed here
// because the selected body issues it before returning.
void copy_1d(void* dst, const void* src, size_t count)
{
    (gs_bHasAVX ? copy_1d_AVX : copy_1d_SSE2)(dst, src, count);
}

// ---- premultiply and swap (AVX2, else SSSE3, else SSE2; half floats: AVX2 with F16C or nothing) ----

void premul_ARGB32(uint8_t* p, size_t stride, size_t w, size_t h)
{
    (gs_bHasAVX2 ? premul_ARGB32_AVX2 : gs_bHasSSSE3 ? premul_ARGB32_SSSE3 : premul_ARGB32_SSE2)(p, stride, w, h);
}

// The highest level is tested first and the first set flag wins: with AVX2 and SSSE3 both set the
// AVX2 body runs, with only SSSE3 set the SSSE3 body, with neither the SSE2 one. The middle test
// is on gs_bHasSSSE3; gs_bHasSSE3 is a different flag and plays no part.
void premul_copy_ARGB32(uint8_t* dst, size_t ds, const uint8_t* src, size_t ss, size_t w, size_t h)
{
    (gs_bHasAVX2    ? premul_copy_ARGB32_AVX2
     : gs_bHasSSSE3 ? premul_copy_ARGB32_SSSE3
                    : premul_copy_ARGB32_SSE2)(dst, ds, src, ss, w, h);
}

// Works through one pointer and one stride, so the result replaces the input. The stride precedes
// the width and height, whereas the compositing calls start with the sizes; all three are size_t,
// so a wrong order compiles silently.
void premul_swap_ARGB32(uint8_t* p, size_t stride, size_t w, size_t h)
{
    (gs_bHasAVX2    ? premul_swap_ARGB32_AVX2
     : gs_bHasSSSE3 ? premul_swap_ARGB32_SSSE3
                    : premul_swap_ARGB32_SSE2)(p, stride, w, h);
}

void swap_ARGB32(uint8_t* p, size_t stride, size_t w, size_t h)
{
    (gs_bHasAVX2 ? swap_ARGB32_AVX2 : gs_bHasSSSE3 ? swap_ARGB32_SSSE3 : swap_ARGB32_SSE2)(p, stride, w, h);
}

void premul_ARGB64(void* p, size_t stride, size_t w, size_t h)
{
    // AVX2 and F16C are separate CPUID bits (leaf 7 EBX bit 5 and leaf 1 ECX bit 29), so neither
    // flag implies the other and both are tested. If either is clear the call returns with the
    // pixels untouched, and the void return gives no sign of it; a caller that depends on the
    // result has to test the same two flags.
    if (gs_bHasAVX2 && gs_bHasF16C)
        premul_ARGB64_AVX2(p, stride, w, h);
}

void premul_copy_ARGB64(void* dst, size_t ds, const void* src, size_t ss, size_t w, size_t h)
{
    // With either flag clear dst is not written at all, not even with a plain copy of src, and
    // keeps its previous contents.
    if (gs_bHasAVX2 && gs_bHasF16C)
        premul_copy_ARGB64_AVX2(dst, ds, src, ss, w, h);
}

// ---- tone mapping ----

void tonemap_reinhard_ARGB64(void* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb, float white,
                             float s)
{
    // Same gate as premul_ARGB64, with no lower-level body to fall back on. The five floats sit
    // side by side, so the compiler cannot catch two of them exchanged; the four tone-mapping
    // front ends share one order.
    if (gs_bHasAVX2 && gs_bHasF16C)
        tonemap_reinhard_ARGB64_AVX2(p, stride, w, h, kr, kg, kb, white, s);
}

void tonemap_hable_ARGB64(void* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb, float white,
                          float s)
{
    // The signature equals that of the Reinhard form, so the two are interchangeable through one
    // function pointer type.
    if (gs_bHasAVX2 && gs_bHasF16C)
        tonemap_hable_ARGB64_AVX2(p, stride, w, h, kr, kg, kb, white, s);
}

void tonemap_reinhard_premul_ARGB64(void* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb,
                                    float white, float s)
{
    // One call to a dedicated body; this front end does not chain tonemap_reinhard_ARGB64 and
    // premul_ARGB64.
    if (gs_bHasAVX2 && gs_bHasF16C)
        tonemap_reinhard_premul_ARGB64_AVX2(p, stride, w, h, kr, kg, kb, white, s);
}

void tonemap_hable_premul_ARGB64(void* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb, float white,
                                 float s)
{
    // The gate matches the other half-float front ends, so for given flags they all act or all do
    // nothing.
    if (gs_bHasAVX2 && gs_bHasF16C)
        tonemap_hable_premul_ARGB64_AVX2(p, stride, w, h, kr, kg, kb, white, s);
}

} // extern "C"

namespace svg {

// Declared outside the extern "C" block, so unlike the front ends above it has C++ linkage. The
// colour is four adjacent bytes in the order red, green, blue, opacity, not a packed pixel, and
// the destination comes after them.
void tint_over_A8_ARGB32(size_t width, size_t height, const uint8_t* mask, size_t maskStride, uint8_t red,
                         uint8_t green, uint8_t blue, uint8_t opacity, uint32_t* dst, size_t dstStride)
{
    (gs_bHasAVX2 ? tint_over_A8_ARGB32_AVX2 : tint_over_A8_ARGB32_SSE2)(width, height, mask, maskStride, red, green,
                                                                        blue, opacity, dst, dstStride);
}

} // namespace svg
