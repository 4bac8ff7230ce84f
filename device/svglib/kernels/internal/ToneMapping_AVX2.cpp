// AVX2 bodies of the tone mappers: two half-float pixels per step (F16C), the odd last pixel of
// a row through the same arithmetic on a zero-padded copy. Every operation is a plain
// single-precision multiply, add, divide or maximum in a fixed order (no fused forms, no
// approximate reciprocal), so the results are the same on every processor.
#include "device/svglib/kernels/ToneMapping.h"

#include "device/svglib/kernels/internal/AVX2.h"

#include <cstring>

namespace {

enum class Curve { Reinhard, Hable };

struct Constants {
    __m256 scale;  // s, s, s, 1
    __m256 luma;   // kb, kg, kr, 0
    __m256 knee;   // 200 / white
    __m256 offset; // 80 / white
    __m256 hable;  // white x 0.0125
};

template <Curve curve, bool premultiply> inline __m128i mapTwo(__m128i halves, const Constants& k)
{
    const __m256 eps = _mm256_set1_ps(0.00006104f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 v = _mm256_cvtph_ps(halves);
    const __m256 c = _mm256_mul_ps(v, k.scale);
    // L = (kr r + kg g) + kb b, broadcast over each pixel's lanes.
    const __m256 p = _mm256_mul_ps(c, k.luma);
    const __m256 l = _mm256_add_ps(_mm256_add_ps(_mm256_permute_ps(p, 0xAA), _mm256_permute_ps(p, 0x55)),
                                   _mm256_permute_ps(p, 0x00));
    const __m256 t = _mm256_div_ps(_mm256_max_ps(_mm256_sub_ps(l, k.knee), eps), _mm256_max_ps(l, eps));
    const __m256 d = _mm256_add_ps(_mm256_mul_ps(c, _mm256_sub_ps(_mm256_set1_ps(1.0f), t)), _mm256_mul_ps(l, t));
    // M = max(max(b', g'), max(r', 0)).
    const __m256 bg = _mm256_max_ps(d, _mm256_permute_ps(d, 0xB1));
    const __m256 r0 = _mm256_max_ps(_mm256_permute_ps(d, 0xAA), zero);
    const __m256 m = _mm256_max_ps(_mm256_permute_ps(bg, 0x00), r0);
    __m256 f;
    if constexpr (curve == Curve::Reinhard) {
        f = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(m, k.offset));
    } else {
        const __m256 x = _mm256_mul_ps(m, k.hable);
        const __m256 a = _mm256_set1_ps(0.15f);
        const __m256 num = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a, x), _mm256_set1_ps(0.05f)), x),
                                         _mm256_set1_ps(0.004f));
        const __m256 den = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a, x), _mm256_set1_ps(0.5f)), x),
                                         _mm256_set1_ps(0.06f));
        const __m256 h = _mm256_sub_ps(_mm256_div_ps(num, den), _mm256_set1_ps(0.06666666f));
        f = _mm256_div_ps(h, _mm256_max_ps(m, eps));
    }
    __m256 out = _mm256_mul_ps(d, f);
    if constexpr (premultiply)
        out = _mm256_mul_ps(out, _mm256_permute_ps(v, 0xFF));
    // Alpha keeps its original half.
    return _mm_blend_epi16(_mm256_cvtps_ph(out, _MM_FROUND_TO_NEAREST_INT), halves, 0x88);
}

template <Curve curve, bool premultiply>
void rows(void* pixels, size_t stride, size_t w, size_t h, float kr, float kg, float kb, float white, float s)
{
    if (!(white > 0.0f && white <= 3.4028235e38f))
        return;
    const Constants k{_mm256_setr_ps(s, s, s, 1.0f, s, s, s, 1.0f), _mm256_setr_ps(kb, kg, kr, 0.0f, kb, kg, kr, 0.0f),
                      _mm256_set1_ps(200.0f / white), _mm256_set1_ps(80.0f / white), _mm256_set1_ps(white * 0.0125f)};
    for (size_t r = 0; r < h; ++r) {
        uint8_t* row = rowAt(bytes(pixels), stride, r);
        size_t i = 0;
        for (; i + 2 <= w; i += 2) {
            __m128i* q = reinterpret_cast<__m128i*>(row + 8 * i);
            _mm_storeu_si128(q, mapTwo<curve, premultiply>(_mm_loadu_si128(q), k));
        }
        if (i < w) {
            uint8_t pad[16] = {};
            std::memcpy(pad, row + 8 * i, 8);
            const __m128i out = mapTwo<curve, premultiply>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pad)), k);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 8 * i), out);
        }
    }
}

} // namespace

extern "C" {

void tonemap_reinhard_ARGB64_AVX2(void* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb, float white,
                                  float s)
{
    rows<Curve::Reinhard, false>(p, stride, w, h, kr, kg, kb, white, s);
}

void tonemap_hable_ARGB64_AVX2(void* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb, float white,
                               float s)
{
    rows<Curve::Hable, false>(p, stride, w, h, kr, kg, kb, white, s);
}

void tonemap_reinhard_premul_ARGB64_AVX2(void* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb,
                                         float white, float s)
{
    rows<Curve::Reinhard, true>(p, stride, w, h, kr, kg, kb, white, s);
}

void tonemap_hable_premul_ARGB64_AVX2(void* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb,
                                      float white, float s)
{
    rows<Curve::Hable, true>(p, stride, w, h, kr, kg, kb, white, s);
}

} // extern "C"
