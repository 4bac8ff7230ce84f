// SSE2 bodies of the 8-bit colour matrices: four pixels per step, coefficients truncated.
#include "device/svglib/kernels/ColorMatrix.h"

#include "device/svglib/kernels/internal/ColorMatrixFixed.h"
#include "device/svglib/kernels/internal/SSE2.h"

using svg::kernels_internal::ColorMatrixFixed;

namespace {

// The exact sums of one output row for four pixels: products of the high halves, pairs added in
// 32 bits, the pairs of each pixel added, the row's constant added.
inline __m128i rowSums(__m128i lo, __m128i hi, __m128i coef, __m128i k)
{
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i a = _mm_madd_epi16(_mm_mulhi_epi16(lo, coef), ones); // p0 (BG, RA), p1 (BG, RA)
    const __m128i b = _mm_madd_epi16(_mm_mulhi_epi16(hi, coef), ones); // p2, p3
    const __m128 even = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd)), k), 2);
}

void rows(size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, const ColorMatrixFixed& m)
{
    // Coefficients in the pixels' lane order B, G, R, A, for the rows that make B, G and R.
    __m128i coef[3], k[3];
    for (int o = 0; o < 3; ++o) {
        const int row = 2 - o;
        coef[o] = _mm_setr_epi16(m.c[row][2], m.c[row][1], m.c[row][0], m.c[row][3], m.c[row][2], m.c[row][1],
                                 m.c[row][0], m.c[row][3]);
        k[o] = _mm_set1_epi32(m.k[row]);
    }
    const __m128i z = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        const bool stream = aligned(d, 16);
        size_t i = 0;
        for (; i + 4 <= w; i += 4) {
            const __m128i px = loadu(s + 4 * i);
            const __m128i lo = _mm_slli_epi16(_mm_unpacklo_epi8(px, z), 7);
            const __m128i hi = _mm_slli_epi16(_mm_unpackhi_epi8(px, z), 7);
            const __m128i sb = rowSums(lo, hi, coef[0], k[0]);
            const __m128i sg = rowSums(lo, hi, coef[1], k[1]);
            const __m128i sr = rowSums(lo, hi, coef[2], k[2]);
            const __m128i bg = _mm_packs_epi32(sb, sg);                                 // B0..B3, G0..G3
            const __m128i r0 = _mm_unpacklo_epi16(_mm_packs_epi32(sr, z), z);           // R0, 0, R1, 0, ...
            const __m128i bgPairs = _mm_unpacklo_epi16(bg, _mm_unpackhi_epi64(bg, bg)); // B0 G0 B1 G1 ...
            __m128i out = _mm_packus_epi16(_mm_unpacklo_epi32(bgPairs, r0), _mm_unpackhi_epi32(bgPairs, r0));
            out = m.rgb24 ? _mm_or_si128(out, alphaMask) : _mm_or_si128(out, _mm_and_si128(px, alphaMask));
            storeStream(d + 4 * i, out, stream);
        }
        for (; i < w; ++i)
            colorMatrixPixel(m, s + 4 * i, d + 4 * i);
    }
    _mm_sfence();
}

} // namespace

extern "C" {

void color_matrix_RGB24_SSE2(size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds,
                             const float* matrix)
{
    if (w && h)
        rows(w, h, src, ss, dst, ds, svg::kernels_internal::colorMatrixFixed(matrix, true, false));
}

void color_matrix_ARGB32_SSE2(size_t w, size_t h, const uint32_t* src, size_t ss, uint32_t* dst, size_t ds,
                              const float* matrix)
{
    if (w && h)
        rows(w, h, bytes(src), ss, bytes(dst), ds, svg::kernels_internal::colorMatrixFixed(matrix, false, false));
}

} // extern "C"
