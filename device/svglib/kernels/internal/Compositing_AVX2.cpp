// AVX2 bodies of the 8-bit compositing kernels: thirty-two A8 or eight ARGB32 pixels per step.
#include "device/svglib/kernels/Compositing.h"

#include "device/svglib/kernels/internal/AVX2.h"
#include "device/svglib/kernels/internal/CompositingPixel.h"

namespace {

template <Op op> inline __m256i turn8(__m256i f, __m256i g)
{
    if constexpr (op == Op::In)
        return f;
    else if constexpr (op == Op::Out)
        return _mm256_xor_si256(f, _mm256_set1_epi8(-1));
    else
        return _mm256_xor_si256(mul255_epu8(f, g), _mm256_set1_epi8(-1));
}

template <Op op> inline __m256i turn16(__m256i f, __m256i g)
{
    if constexpr (op == Op::In)
        return f;
    else if constexpr (op == Op::Out)
        return _mm256_sub_epi16(_mm256_set1_epi16(255), f);
    else
        return _mm256_sub_epi16(_mm256_set1_epi16(255), mul255_epu16(f, g));
}

template <XKind X, YKind Y, Op op>
void rowsA8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
            uint8_t extra)
{
    const __m256i e8 = _mm256_set1_epi8(static_cast<char>(extra));
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* xr = X == XKind::Solid ? nullptr : rowAt(x, xs, r);
        const uint8_t* yr = Y == YKind::Factor ? nullptr : rowAt(y, ys, r);
        uint8_t* dr = rowAt(d, ds, r);
        size_t i = 0;
        for (; i + 32 <= w; i += 32) {
            __m256i f;
            if constexpr (Y == YKind::A8)
                f = loadu256(yr + i);
            else if constexpr (Y == YKind::ARGB32)
                f = alphas32(loadu256(yr + 4 * i), loadu256(yr + 4 * i + 32), loadu256(yr + 4 * i + 64),
                             loadu256(yr + 4 * i + 96));
            else
                f = e8;
            f = turn8<op>(f, e8);
            if constexpr (X == XKind::Solid)
                storeu256(dr + i, f);
            else
                storeu256(dr + i, mul255_epu8(loadu256(xr + i), f));
        }
        for (; i < w; ++i)
            compositePixel<X, Y, op>(xr, yr, dr, i, extra);
    }
}

// Eight ARGB32 pixels a step. The in-lane unpacks hold pixels 0, 1, 4, 5 (low) and 2, 3, 6, 7
// (high); the factors are spread to match.
template <YKind Y, Op op>
void rowsARGB32(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
                uint8_t extra)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i e16 = _mm256_set1_epi16(extra);
    const char Z = -128;
    const __m256i spreadLo = _mm256_setr_epi8(0, Z, 0, Z, 0, Z, 0, Z, 4, Z, 4, Z, 4, Z, 4, Z, 0, Z, 0, Z, 0, Z, 0, Z, 4,
                                              Z, 4, Z, 4, Z, 4, Z);
    const __m256i spreadHi = _mm256_setr_epi8(8, Z, 8, Z, 8, Z, 8, Z, 12, Z, 12, Z, 12, Z, 12, Z, 8, Z, 8, Z, 8, Z, 8,
                                              Z, 12, Z, 12, Z, 12, Z, 12, Z);
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* xr = rowAt(x, xs, r);
        const uint8_t* yr = Y == YKind::Factor ? nullptr : rowAt(y, ys, r);
        uint8_t* dr = rowAt(d, ds, r);
        size_t i = 0;
        for (; i + 8 <= w; i += 8) {
            __m256i flo, fhi;
            if constexpr (Y == YKind::A8) {
                const __m256i f = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yr + i)));
                flo = _mm256_shuffle_epi8(f, spreadLo);
                fhi = _mm256_shuffle_epi8(f, spreadHi);
            } else if constexpr (Y == YKind::ARGB32) {
                const __m256i p = loadu256(yr + 4 * i);
                flo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(_mm256_unpacklo_epi8(p, z), 0xFF), 0xFF);
                fhi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(_mm256_unpackhi_epi8(p, z), 0xFF), 0xFF);
            } else {
                flo = fhi = e16;
            }
            flo = turn16<op>(flo, e16);
            fhi = turn16<op>(fhi, e16);
            const __m256i px = loadu256(xr + 4 * i);
            const __m256i lo = mul255_epu16(_mm256_unpacklo_epi8(px, z), flo);
            const __m256i hi = mul255_epu16(_mm256_unpackhi_epi8(px, z), fhi);
            storeu256(dr + 4 * i, _mm256_packus_epi16(lo, hi));
        }
        for (; i < w; ++i)
            compositePixel<XKind::ARGB32, Y, op>(xr, yr, dr, i, extra);
    }
}

} // namespace

extern "C" {

void composite_in_A8_A8_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                             size_t ds)
{
    rowsA8<XKind::A8, YKind::A8, Op::In>(w, h, x, xs, y, ys, d, ds, 0);
}

void composite_out_A8_A8_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                              size_t ds)
{
    rowsA8<XKind::A8, YKind::A8, Op::Out>(w, h, x, xs, y, ys, d, ds, 0);
}

void composite_out_A8_A8_Alpha_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                    uint8_t* d, size_t ds, uint8_t g)
{
    rowsA8<XKind::A8, YKind::A8, Op::OutAlpha>(w, h, x, xs, y, ys, d, ds, g);
}

void composite_out_A8_Solid_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, uint8_t* d, size_t ds, uint8_t v)
{
    rowsA8<XKind::A8, YKind::Factor, Op::In>(w, h, x, xs, nullptr, 0, d, ds, v);
}

void composite_out_Solid_A8_AVX2(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds)
{
    rowsA8<XKind::Solid, YKind::A8, Op::Out>(w, h, nullptr, 0, y, ys, d, ds, 0);
}

void composite_out_Solid_A8_Alpha_AVX2(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
                                       uint8_t g)
{
    rowsA8<XKind::Solid, YKind::A8, Op::OutAlpha>(w, h, nullptr, 0, y, ys, d, ds, g);
}

void composite_in_A8_ARGB32_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys,
                                 uint8_t* d, size_t ds)
{
    rowsA8<XKind::A8, YKind::ARGB32, Op::In>(w, h, x, xs, bytes(y), ys, d, ds, 0);
}

void composite_out_A8_ARGB32_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys,
                                  uint8_t* d, size_t ds)
{
    rowsA8<XKind::A8, YKind::ARGB32, Op::Out>(w, h, x, xs, bytes(y), ys, d, ds, 0);
}

void composite_out_A8_ARGB32_Alpha_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const uint32_t* y, size_t ys,
                                        uint8_t* d, size_t ds, uint8_t g)
{
    rowsA8<XKind::A8, YKind::ARGB32, Op::OutAlpha>(w, h, x, xs, bytes(y), ys, d, ds, g);
}

void composite_in_Solid_ARGB32_AVX2(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds)
{
    rowsA8<XKind::Solid, YKind::ARGB32, Op::In>(w, h, nullptr, 0, bytes(y), ys, d, ds, 0);
}

void composite_out_Solid_ARGB32_AVX2(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds)
{
    rowsA8<XKind::Solid, YKind::ARGB32, Op::Out>(w, h, nullptr, 0, bytes(y), ys, d, ds, 0);
}

void composite_out_Solid_ARGB32_Alpha_AVX2(size_t w, size_t h, const uint32_t* y, size_t ys, uint8_t* d, size_t ds,
                                           uint8_t g)
{
    rowsA8<XKind::Solid, YKind::ARGB32, Op::OutAlpha>(w, h, nullptr, 0, bytes(y), ys, d, ds, g);
}

void composite_in_ARGB32_A8_AVX2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys,
                                 uint32_t* d, size_t ds)
{
    rowsARGB32<YKind::A8, Op::In>(w, h, bytes(x), xs, y, ys, bytes(d), ds, 0);
}

void composite_out_ARGB32_A8_AVX2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys,
                                  uint32_t* d, size_t ds)
{
    rowsARGB32<YKind::A8, Op::Out>(w, h, bytes(x), xs, y, ys, bytes(d), ds, 0);
}

void composite_out_ARGB32_A8_Alpha_AVX2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint8_t* y, size_t ys,
                                        uint32_t* d, size_t ds, uint8_t g)
{
    rowsARGB32<YKind::A8, Op::OutAlpha>(w, h, bytes(x), xs, y, ys, bytes(d), ds, g);
}

void composite_out_ARGB32_Solid_AVX2(size_t w, size_t h, const uint32_t* x, size_t xs, uint32_t* d, size_t ds,
                                     uint8_t v)
{
    rowsARGB32<YKind::Factor, Op::In>(w, h, bytes(x), xs, nullptr, 0, bytes(d), ds, v);
}

void composite_in_ARGB32_ARGB32_AVX2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y, size_t ys,
                                     uint32_t* d, size_t ds)
{
    rowsARGB32<YKind::ARGB32, Op::In>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, 0);
}

void composite_out_ARGB32_ARGB32_AVX2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y, size_t ys,
                                      uint32_t* d, size_t ds)
{
    rowsARGB32<YKind::ARGB32, Op::Out>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, 0);
}

void composite_out_ARGB32_ARGB32_Alpha_AVX2(size_t w, size_t h, const uint32_t* x, size_t xs, const uint32_t* y,
                                            size_t ys, uint32_t* d, size_t ds, uint8_t g)
{
    rowsARGB32<YKind::ARGB32, Op::OutAlpha>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, g);
}

} // extern "C"
