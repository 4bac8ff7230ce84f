// AVX2 bodies of the tone mappers: eight half-float pixels per step (F16C), turned into one
// register per channel so that every per-pixel quantity (luminance, over-bright fraction, scale
// factor) is computed once for eight pixels; the last pixels of a row go through the same step on
// a zero-padded copy. Every operation is a plain single-precision multiply, add, divide or
// maximum in a fixed order (no fused forms, no approximate reciprocal), so the results are the
// same on every processor.
#include "device/svglib/kernels/ToneMapping.h"

#include "device/svglib/kernels/internal/AVX2.h"

#include <cstring>

namespace {

enum class Curve { Reinhard, Hable };

struct Constants {
    __m256 s, kr, kg, kb;
    __m256 knee;   // 200 / white
    __m256 offset; // 80 / white
    __m256 hable;  // white x 0.0125
};

// Four registers of two pixels each (B, G, R, A | B, G, R, A) to one register per channel; in
// each 128-bit half the pixels come in the order of the registers.
inline void toChannels(const __m256 v[4], __m256& b, __m256& g, __m256& r, __m256& a)
{
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    b = _mm256_shuffle_ps(t0, t2, 0x44);
    g = _mm256_shuffle_ps(t0, t2, 0xEE);
    r = _mm256_shuffle_ps(t1, t3, 0x44);
    a = _mm256_shuffle_ps(t1, t3, 0xEE);
}

inline void toPixels(__m256 b, __m256 g, __m256 r, __m256 a, __m256 v[4])
{
    const __m256 u0 = _mm256_unpacklo_ps(b, g), u1 = _mm256_unpackhi_ps(b, g);
    const __m256 u2 = _mm256_unpacklo_ps(r, a), u3 = _mm256_unpackhi_ps(r, a);
    v[0] = _mm256_shuffle_ps(u0, u2, 0x44);
    v[1] = _mm256_shuffle_ps(u0, u2, 0xEE);
    v[2] = _mm256_shuffle_ps(u1, u3, 0x44);
    v[3] = _mm256_shuffle_ps(u1, u3, 0xEE);
}

// Eight pixels (64 bytes) in place.
template <Curve curve, bool premultiply> inline void mapEight(uint8_t* p, const Constants& k)
{
    const __m256 eps = _mm256_set1_ps(0.00006104f);
    const __m256 one = _mm256_set1_ps(1.0f);
    __m128i halves[4];
    __m256 v[4];
    for (int i = 0; i < 4; ++i) {
        halves[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        v[i] = _mm256_cvtph_ps(halves[i]);
    }
    __m256 B, G, R, A;
    toChannels(v, B, G, R, A);
    const __m256 b = _mm256_mul_ps(B, k.s), g = _mm256_mul_ps(G, k.s), r = _mm256_mul_ps(R, k.s);
    // L = (kr r + kg g) + kb b
    const __m256 l =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.kr, r), _mm256_mul_ps(k.kg, g)), _mm256_mul_ps(k.kb, b));
    const __m256 t = _mm256_div_ps(_mm256_max_ps(_mm256_sub_ps(l, k.knee), eps), _mm256_max_ps(l, eps));
    const __m256 keep = _mm256_sub_ps(one, t), grey = _mm256_mul_ps(l, t);
    const __m256 db = _mm256_add_ps(_mm256_mul_ps(b, keep), grey);
    const __m256 dg = _mm256_add_ps(_mm256_mul_ps(g, keep), grey);
    const __m256 dr = _mm256_add_ps(_mm256_mul_ps(r, keep), grey);
    // M = max(max(b', g'), max(r', 0))
    const __m256 m = _mm256_max_ps(_mm256_max_ps(db, dg), _mm256_max_ps(dr, _mm256_setzero_ps()));
    __m256 f;
    if constexpr (curve == Curve::Reinhard) {
        f = _mm256_div_ps(one, _mm256_add_ps(m, k.offset));
    } else {
        const __m256 x = _mm256_mul_ps(m, k.hable);
        const __m256 a015 = _mm256_set1_ps(0.15f);
        const __m256 num = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a015, x), _mm256_set1_ps(0.05f)), x),
                                         _mm256_set1_ps(0.004f));
        const __m256 den = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a015, x), _mm256_set1_ps(0.5f)), x),
                                         _mm256_set1_ps(0.06f));
        const __m256 h = _mm256_sub_ps(_mm256_div_ps(num, den), _mm256_set1_ps(0.06666666f));
        f = _mm256_div_ps(h, _mm256_max_ps(m, eps));
    }
    __m256 ob = _mm256_mul_ps(db, f), og = _mm256_mul_ps(dg, f), orr = _mm256_mul_ps(dr, f);
    if constexpr (premultiply) {
        ob = _mm256_mul_ps(ob, A);
        og = _mm256_mul_ps(og, A);
        orr = _mm256_mul_ps(orr, A);
    }
    toPixels(ob, og, orr, A, v);
    // Alpha keeps its original half.
    for (int i = 0; i < 4; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i),
                         _mm_blend_epi16(_mm256_cvtps_ph(v[i], _MM_FROUND_TO_NEAREST_INT), halves[i], 0x88));
}

template <Curve curve, bool premultiply>
void rows(void* pixels, size_t stride, size_t w, size_t h, float kr, float kg, float kb, float white, float s)
{
    if (!(white > 0.0f && white <= 3.4028235e38f))
        return;
    const Constants k{_mm256_set1_ps(s),
                      _mm256_set1_ps(kr),
                      _mm256_set1_ps(kg),
                      _mm256_set1_ps(kb),
                      _mm256_set1_ps(200.0f / white),
                      _mm256_set1_ps(80.0f / white),
                      _mm256_set1_ps(white * 0.0125f)};
    for (size_t r = 0; r < h; ++r) {
        uint8_t* row = rowAt(bytes(pixels), stride, r);
        size_t i = 0;
        for (; i + 8 <= w; i += 8)
            mapEight<curve, premultiply>(row + 8 * i, k);
        if (i < w) {
            uint8_t pad[64] = {};
            std::memcpy(pad, row + 8 * i, 8 * (w - i));
            mapEight<curve, premultiply>(pad, k);
            std::memcpy(row + 8 * i, pad, 8 * (w - i));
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
