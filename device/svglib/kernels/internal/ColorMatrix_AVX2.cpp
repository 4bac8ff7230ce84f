// AVX2 bodies of the colour matrices: eight 8-bit pixels per step with rounded coefficients;
// four half-float pixels per step in single precision.
#include "device/svglib/kernels/ColorMatrix.h"

#include "device/svglib/kernels/internal/AVX2.h"
#include "device/svglib/kernels/internal/ColorMatrixFixed.h"

using svg::kernels_internal::ColorMatrixFixed;

namespace {

// Applies a 3 by 4 colour matrix to rows of pixels. The 8-bit entry points turn the float matrix
// into fixed point once per call and pass it to rows8, which handles eight pixels a step and
// leaves the row's rest to colorMatrixPixel. The half-float entry points use rowsHalf, which works
// in floats through applyHalf, two pixels at a time. Both loops use non-temporal stores on rows
// whose destination is aligned, and so end with a fence.
void rows8(size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, const ColorMatrixFixed& m)
{
    // A shuffle index with its top bit set writes zero, so every picked byte becomes a
    // zero-extended 16-bit word.
    const char Z = -128;
    // Per lane of four pixels: words B0 G0 B1 G1 ... and R0 A0 R1 A1 ...
    const __m256i pickBG = _mm256_setr_epi8(0, Z, 1, Z, 4, Z, 5, Z, 8, Z, 9, Z, 12, Z, 13, Z, 0, Z, 1, Z, 4, Z, 5, Z, 8,
                                            Z, 9, Z, 12, Z, 13, Z);
    const __m256i pickRA = _mm256_setr_epi8(2, Z, 3, Z, 6, Z, 7, Z, 10, Z, 11, Z, 14, Z, 15, Z, 2, Z, 3, Z, 6, Z, 7, Z,
                                            10, Z, 11, Z, 14, Z, 15, Z);
    // Bytes B0..B3 G0..G3 R0..R3 0000 of a lane back into pixels.
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                                9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m256i cBG[3], cRA[3], k[3];
    for (int o = 0; o < 3; ++o) {
        const int row = 2 - o; // outputs B, G, R use rows 2, 1, 0
        // The low word multiplies blue and the high word green, matching pickBG. Going through
        // uint16_t stops a negative blue coefficient from sign-extending over the green one.
        cBG[o] = _mm256_set1_epi32(static_cast<int>((uint32_t(uint16_t(m.c[row][1])) << 16) | uint16_t(m.c[row][2])));
        cRA[o] = _mm256_set1_epi32(static_cast<int>((uint32_t(uint16_t(m.c[row][3])) << 16) | uint16_t(m.c[row][0])));
        k[o] = _mm256_set1_epi32(m.k[row]);
    }
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        // A step advances d by 32 bytes, so one test at the row start holds for the whole row.
        const bool stream = aligned(d, 32);
        size_t i = 0;
        for (; i + 8 <= w; i += 8) {
            const __m256i px = loadu256(s + 4 * i);
            // Shifting by 7 keeps 255 at 32640, inside the signed range; 8 would overflow it. With
            // coefficients scaled by 2048, the high half of the product is in quarter units: 200
            // times 0.5 is 25600 * 1024 >> 16 = 400, and (400 + 2) >> 2 = 100.
            const __m256i bg = _mm256_slli_epi16(_mm256_shuffle_epi8(px, pickBG), 7);
            const __m256i ra = _mm256_slli_epi16(_mm256_shuffle_epi8(px, pickRA), 7);
            __m256i sum[3];
            for (int o = 0; o < 3; ++o) {
                // Each product is cut to its high half before the pairs are added, as productHigh
                // does. Adding first would round differently from the tail pixels.
                const __m256i a = _mm256_madd_epi16(_mm256_mulhi_epi16(bg, cBG[o]), ones);
                const __m256i b = _mm256_madd_epi16(_mm256_mulhi_epi16(ra, cRA[o]), ones);
                sum[o] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(a, b), k[o]), 2);
            }
            // Packs saturate to 16 bits and then to 0 to 255, which equals saturateByte. They work
            // within 128-bit lanes, giving the byte order that interleave expects.
            const __m256i bgWords = _mm256_packs_epi32(sum[0], sum[1]);
            const __m256i rWords = _mm256_packs_epi32(sum[2], _mm256_setzero_si256());
            __m256i out = _mm256_shuffle_epi8(_mm256_packus_epi16(bgWords, rWords), interleave);
            // The fourth byte of each pixel is still zero from the pack, so an OR is enough to set
            // alpha.
            out = m.rgb24 ? _mm256_or_si256(out, alphaMask) : _mm256_or_si256(out, _mm256_and_si256(px, alphaMask));
            storeStream256(d + 4 * i, out, stream);
        }
        for (; i < w; ++i)
            colorMatrixPixel(m, s + 4 * i, d + 4 * i);
    }
    // Non-temporal stores are weakly ordered; the fence puts them before any later store.
    _mm_sfence();
}

// Half-float pixels R, G, B, X: output lane i = (m_i0 R + m_i1 G) + m_i2 B, then + m_i3 (offset)
// or + (m_i2 B + m_i3 A) (alpha coefficient); the fourth lane 1.0 or the input alpha; clamped.
template <bool withAlpha> struct HalfMatrix {
    __m256 col[4]; // coefficients of input R, G, B and of the fourth column, per output lane
};

template <bool withAlpha> HalfMatrix<withAlpha> halfMatrix(const float* m)
{
    HalfMatrix<withAlpha> hm;
    // Turns the row-major matrix into columns, repeated for both pixels. The zero in the fourth
    // lane is a filler that applyHalf replaces.
    for (int j = 0; j < 4; ++j)
        hm.col[j] = _mm256_setr_ps(m[j], m[4 + j], m[8 + j], 0.0f, m[j], m[4 + j], m[8 + j], 0.0f);
    return hm;
}

template <bool withAlpha> inline __m256 applyHalf(const HalfMatrix<withAlpha>& hm, __m256 v)
{
    const __m256 r = _mm256_permute_ps(v, 0x00), g = _mm256_permute_ps(v, 0x55), b = _mm256_permute_ps(v, 0xAA);
    __m256 t = _mm256_add_ps(_mm256_mul_ps(hm.col[0], r), _mm256_mul_ps(hm.col[1], g));
    __m256 fourth;
    if constexpr (withAlpha) {
        const __m256 a = _mm256_permute_ps(v, 0xFF);
        // Float addition is not associative, so regrouping these sums could change the last bits
        // of a result.
        t = _mm256_add_ps(t, _mm256_add_ps(_mm256_mul_ps(hm.col[2], b), _mm256_mul_ps(hm.col[3], a)));
        fourth = v;
    } else {
        t = _mm256_add_ps(_mm256_add_ps(t, _mm256_mul_ps(hm.col[2], b)), hm.col[3]);
        fourth = _mm256_set1_ps(1.0f);
    }
    // Mask 0x88 selects lanes 3 and 7, the fourth channel of each pixel. It comes before the
    // clamp, so input alpha is limited to 0 to 1 too.
    t = _mm256_blend_ps(t, fourth, 0x88);
    // The max returns its second operand when t is NaN, so NaN becomes 0; swapping the operands
    // would let it through.
    return _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

template <bool withAlpha>
void rowsHalf(size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, const float* m)
{
    const HalfMatrix<withAlpha> hm = halfMatrix<withAlpha>(m);
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        const bool stream = aligned(d, 16);
        size_t i = 0;
        for (; i + 2 <= w; i += 2) {
            const __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * i)));
            const __m128i out = _mm256_cvtps_ph(applyHalf(hm, v), _MM_FROUND_TO_NEAREST_INT);
            if (stream)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + 8 * i), out);
            else
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8 * i), out);
        }
        // At most one pixel is left. Eight bytes are loaded and stored, so nothing past the row is
        // touched, and the undefined upper half of wide never reaches memory.
        if (i < w) {
            const __m128 v = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * i)));
            const __m256 wide = _mm256_castps128_ps256(v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8 * i),
                             _mm256_cvtps_ph(applyHalf(hm, wide), _MM_FROUND_TO_NEAREST_INT));
        }
    }
    _mm_sfence();
}

} // namespace

extern "C" {

// The fourth column is an offset in byte units: 10.0 becomes 40 + 2 in the row constant. Output
// alpha is 255.
void color_matrix_RGB24_AVX2(size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds,
                             const float* matrix)
{
    if (w && h)
        rows8(w, h, src, ss, dst, ds, svg::kernels_internal::colorMatrixFixed(matrix, true, true));
}

// Here the fourth column multiplies the input alpha, and that alpha is copied to the output
// unchanged.
void color_matrix_ARGB32_AVX2(size_t w, size_t h, const uint32_t* src, size_t ss, uint32_t* dst, size_t ds,
                              const float* matrix)
{
    if (w && h)
        rows8(w, h, bytes(src), ss, bytes(dst), ds, svg::kernels_internal::colorMatrixFixed(matrix, false, true));
}

// The fourth column is an offset on a scale where 1.0 is full intensity. The matrix's twelve
// floats are read even when w or h is zero.
void color_matrix_XBGR64_AVX2(size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const float* matrix)
{
    rowsHalf<false>(w, h, bytes(src), ss, bytes(dst), ds, matrix);
}

void color_matrix_ABGR64_AVX2(size_t w, size_t h, const void* src, size_t ss, void* dst, size_t ds, const float* matrix)
{
    rowsHalf<true>(w, h, bytes(src), ss, bytes(dst), ds, matrix);
}

} // extern "C"
