// SSE2 bodies of the 8-bit compositing kernels: sixteen A8 or four ARGB32 pixels per step.
#include "device/svglib/kernels/Compositing.h"

#include "device/svglib/kernels/internal/CompositingPixel.h"
#include "device/svglib/kernels/internal/SSE2.h"

namespace {

template <Op op> inline __m128i turn8(__m128i f, __m128i g)
{
    if constexpr (op == Op::In)
        return f;
    else if constexpr (op == Op::Out)
        return _mm_xor_si128(f, _mm_set1_epi8(-1));
    else
        return _mm_xor_si128(mul255_epu8(f, g), _mm_set1_epi8(-1));
}

template <Op op> inline __m128i turn16(__m128i f, __m128i g)
{
    if constexpr (op == Op::In)
        return f;
    else if constexpr (op == Op::Out)
        return _mm_sub_epi16(_mm_set1_epi16(255), f);
    else
        return _mm_sub_epi16(_mm_set1_epi16(255), mul255_epu16(f, g));
}

// Rows with an A8 destination: sixteen pixels a step.
template <XKind X, YKind Y, Op op>
void rowsA8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
            uint8_t extra)
{
    const __m128i e8 = _mm_set1_epi8(static_cast<char>(extra));
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* xr = X == XKind::Solid ? nullptr : rowAt(x, xs, r);
        const uint8_t* yr = Y == YKind::Factor ? nullptr : rowAt(y, ys, r);
        uint8_t* dr = rowAt(d, ds, r);
        size_t i = 0;
        for (; i + 16 <= w; i += 16) {
            __m128i f;
            if constexpr (Y == YKind::A8)
                f = loadu(yr + i);
            else if constexpr (Y == YKind::ARGB32)
                f = alphas16(loadu(yr + 4 * i), loadu(yr + 4 * i + 16), loadu(yr + 4 * i + 32), loadu(yr + 4 * i + 48));
            else
                f = e8;
            f = turn8<op>(f, e8);
            if constexpr (X == XKind::Solid)
                storeu(dr + i, f);
            else
                storeu(dr + i, mul255_epu8(loadu(xr + i), f));
        }
        for (; i < w; ++i)
            compositePixel<X, Y, op>(xr, yr, dr, i, extra);
    }
}

// Rows with an ARGB32 destination: four pixels a step, each pixel's factor on its four bytes.
template <YKind Y, Op op>
void rowsARGB32(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
                uint8_t extra)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i e16 = _mm_set1_epi16(extra);
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* xr = rowAt(x, xs, r);
        const uint8_t* yr = Y == YKind::Factor ? nullptr : rowAt(y, ys, r);
        uint8_t* dr = rowAt(d, ds, r);
        size_t i = 0;
        for (; i + 4 <= w; i += 4) {
            __m128i flo, fhi;
            if constexpr (Y == YKind::A8) {
                __m128i f = _mm_cvtsi32_si128(static_cast<int>(load32(yr + i)));
                f = _mm_unpacklo_epi8(f, f);
                f = _mm_unpacklo_epi16(f, f);
                flo = _mm_unpacklo_epi8(f, z);
                fhi = _mm_unpackhi_epi8(f, z);
            } else if constexpr (Y == YKind::ARGB32) {
                const __m128i p = loadu(yr + 4 * i);
                flo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi8(p, z), 0xFF), 0xFF);
                fhi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi8(p, z), 0xFF), 0xFF);
            } else {
                flo = fhi = e16;
            }
            flo = turn16<op>(flo, e16);
            fhi = turn16<op>(fhi, e16);
            const __m128i px = loadu(xr + 4 * i);
            const __m128i lo = mul255_epu16(_mm_unpacklo_epi8(px, z), flo);
            const __m128i hi = mul255_epu16(_mm_unpackhi_epi8(px, z), fhi);
            storeu(dr + 4 * i, _mm_packus_epi16(lo, hi));
        }
        for (; i < w; ++i)
            compositePixel<XKind::ARGB32, Y, op>(xr, yr, dr, i, extra);
    }
}

} // namespace

extern "C" {

void composite_in_A8_A8_SSE2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                             size_t ds)
{
    rowsA8<XKind::A8, YKind::A8, Op::In>(w, h, x, xs, y, ys, d, ds, 0);
}

void composite_out_A8_A8_SSE2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                              size_t ds)
{
    rowsA8<XKind::A8, YKind::A8, Op::Out>(w, h, x, xs, y, ys, d, ds, 0);
}

void composite_out_A8_A8_Alpha_SSE2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                    uint8_t* d, size_t ds, uint8_t g)
{
    rowsA8<XKind::A8, YKind::A8, Op::OutAlpha>(w, h, x, xs, y, ys, d, ds, g);
}

void composite_out_A8_Solid_SSE2(size_t w, size_t h, const uint8_t* x, size_t xs, uint8_t* d, size_t ds, uint8_t v)
{
    rowsA8<XKind::A8, YKind::Factor, Op::In>(w, h, x, xs, nullptr, 0, d, ds, v);
}

void composite_out_Solid_A8_SSE2(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds)
{
    rowsA8<XKind::Solid, YKind::A8, Op::Out>(w, h, nullptr, 0, y, ys, d, ds, 0);
}

void composite_out_Solid_A8_Alpha_SSE2(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
                                       uint8_t g)
{
    rowsA8<XKind::Solid, YKind::A8, Op::OutAlpha>(w, h, nullptr, 0, y, ys, d, ds, g);
}

void composite_in_A8_ARGB32_SSE2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys,
                                 uint8_t* d, size_t ds)
{
    rowsA8<XKind::A8, YKind::ARGB32, Op::In>(w, h, x, xs, bytes(y), ys, d, ds, 0);
}

void composite_out_A8_ARGB32_SSE2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys,
                                  uint8_t* d, size_t ds)
{
    rowsA8<XKind::A8, YKind::ARGB32, Op::Out>(w, h, x, xs, bytes(y), ys, d, ds, 0);
}

void composite_out_A8_ARGB32_Alpha_SSE2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys,
                                        uint8_t* d, size_t ds, uint8_t g)
{
    rowsA8<XKind::A8, YKind::ARGB32, Op::OutAlpha>(w, h, x, xs, bytes(y), ys, d, ds, g);
}

void composite_in_Solid_ARGB32_SSE2(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds)
{
    rowsA8<XKind::Solid, YKind::ARGB32, Op::In>(w, h, nullptr, 0, bytes(y), ys, d, ds, 0);
}

void composite_out_Solid_ARGB32_SSE2(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds)
{
    rowsA8<XKind::Solid, YKind::ARGB32, Op::Out>(w, h, nullptr, 0, bytes(y), ys, d, ds, 0);
}

void composite_out_Solid_ARGB32_Alpha_SSE2(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds,
                                           uint8_t g)
{
    rowsA8<XKind::Solid, YKind::ARGB32, Op::OutAlpha>(w, h, nullptr, 0, bytes(y), ys, d, ds, g);
}

void composite_in_ARGB32_A8_SSE2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys,
                                 uint32_t* d, size_t ds)
{
    rowsARGB32<YKind::A8, Op::In>(w, h, bytes(x), xs, y, ys, bytes(d), ds, 0);
}

void composite_out_ARGB32_A8_SSE2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys,
                                  uint32_t* d, size_t ds)
{
    rowsARGB32<YKind::A8, Op::Out>(w, h, bytes(x), xs, y, ys, bytes(d), ds, 0);
}

void composite_out_ARGB32_A8_Alpha_SSE2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys,
                                        uint32_t* d, size_t ds, uint8_t g)
{
    rowsARGB32<YKind::A8, Op::OutAlpha>(w, h, bytes(x), xs, y, ys, bytes(d), ds, g);
}

void composite_out_ARGB32_Solid_SSE2(size_t w, size_t h, const uint32_t* x, size_t xs, uint32_t* d, size_t ds,
                                     uint8_t v)
{
    rowsARGB32<YKind::Factor, Op::In>(w, h, bytes(x), xs, nullptr, 0, bytes(d), ds, v);
}

void composite_in_ARGB32_ARGB32_SSE2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y, size_t ys,
                                     uint32_t* d, size_t ds)
{
    rowsARGB32<YKind::ARGB32, Op::In>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, 0);
}

void composite_out_ARGB32_ARGB32_SSE2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y, size_t ys,
                                      uint32_t* d, size_t ds)
{
    rowsARGB32<YKind::ARGB32, Op::Out>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, 0);
}

void composite_out_ARGB32_ARGB32_Alpha_SSE2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y,
                                            size_t ys, uint32_t* d, size_t ds, uint8_t g)
{
    rowsARGB32<YKind::ARGB32, Op::OutAlpha>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, g);
}

} // extern "C"
