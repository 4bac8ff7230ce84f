// AVX2 bodies of the premultiply and swap kernels: eight 8-bit pixels per step; two half-float
// pixels per step (F16C).
#include "device/svglib/kernels/Premultiply.h"

#include "device/svglib/kernels/internal/AVX2.h"
#include "device/svglib/kernels/internal/PremultiplyPixel.h"

namespace {

// w counts pixels, the strides bytes. Each step loads its 32 bytes before storing them, so src and
// dst may be the same image with the same stride.
template <bool premultiply, bool swap, bool streaming>
void rows(const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, size_t w, size_t h)
{
    const char Z = -128;
    // The byte shuffle works within each 128-bit half, so the 16-byte pattern is written twice,
    // with indices relative to the half.
    const __m256i swapRB = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                            7, 10, 9, 8, 11, 14, 13, 12, 15);
    // An index with its high bit set (Z) yields a zero byte, so "3, Z" is a pixel's alpha widened
    // to a word. The alpha word itself stays zero for alphaLane to fill with 255, which keeps
    // alpha unchanged.
    const __m256i alphaLo = _mm256_setr_epi8(3, Z, 3, Z, 3, Z, Z, Z, 7, Z, 7, Z, 7, Z, Z, Z, 3, Z, 3, Z, 3, Z, Z, Z, 7,
                                             Z, 7, Z, 7, Z, Z, Z);
    const __m256i alphaHi = _mm256_setr_epi8(11, Z, 11, Z, 11, Z, Z, Z, 15, Z, 15, Z, 15, Z, Z, Z, 11, Z, 11, Z, 11, Z,
                                             Z, Z, 15, Z, 15, Z, 15, Z, Z, Z);
    const __m256i alphaLane = _mm256_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255);
    const __m256i z = _mm256_setzero_si256();
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        const bool stream = streaming && aligned(d, 32);
        size_t i = 0;
        for (; i + 8 <= w; i += 8) {
            __m256i px = loadu256(s + 4 * i);
            if constexpr (swap)
                px = _mm256_shuffle_epi8(px, swapRB);
            if constexpr (premultiply) {
                const __m256i lo = mul255_epu16(_mm256_unpacklo_epi8(px, z),
                                                _mm256_or_si256(_mm256_shuffle_epi8(px, alphaLo), alphaLane));
                const __m256i hi = mul255_epu16(_mm256_unpackhi_epi8(px, z),
                                                _mm256_or_si256(_mm256_shuffle_epi8(px, alphaHi), alphaLane));
                // Unpack and pack both work per 128-bit half, so the pixels return to their order
                // without a permute: lo holds pixels 0, 1, 4, 5 and hi 2, 3, 6, 7.
                px = _mm256_packus_epi16(lo, hi);
            }
            storeStream256(d + 4 * i, px, stream);
        }
        for (; i < w; ++i)
            premulPixel<premultiply, swap>(s + 4 * i, d + 4 * i);
    }
    if (streaming)
        _mm_sfence();
}

// Half floats B, G, R, A: colours times alpha, alpha times 1.0.
inline __m256 premul2(__m256 v)
{
    // The permute spreads each pixel's alpha over its four lanes and mask 0x88 puts 1.0 back in
    // lanes 3 and 7. A pixel 0.5, 1, 0.25, 0.5 becomes 0.25, 0.5, 0.125, 0.5.
    return _mm256_mul_ps(v, _mm256_blend_ps(_mm256_permute_ps(v, 0xFF), _mm256_set1_ps(1.0f), 0x88));
}

template <bool streaming> void rows64(const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, size_t w, size_t h)
{
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        // Two half-float pixels are one 16-byte store, so 16-byte alignment is enough here.
        const bool stream = streaming && aligned(d, 16);
        size_t i = 0;
        for (; i + 2 <= w; i += 2) {
            const __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * i)));
            const __m128i out = _mm256_cvtps_ph(premul2(v), _MM_FROUND_TO_NEAREST_INT);
            if (stream)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + 8 * i), out);
            else
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8 * i), out);
        }
        // An odd width leaves one pixel; the 64-bit load and store touch only its 8 bytes.
        if (i < w) {
            const __m128 v = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * i)));
            const __m128 f = _mm_blend_ps(_mm_permute_ps(v, 0xFF), _mm_set1_ps(1.0f), 0x8);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8 * i),
                             _mm_cvtps_ph(_mm_mul_ps(v, f), _MM_FROUND_TO_NEAREST_INT));
        }
    }
    if (streaming)
        _mm_sfence();
}

} // namespace

// The expansion calls rows, so it must stay below that template.
KERNELS_PREMULTIPLY_ENTRY_POINTS(AVX2)

extern "C" {

void premul_ARGB64_AVX2(void* p, size_t stride, size_t w, size_t h)
{
    rows64<false>(bytes(p), stride, bytes(p), stride, w, h);
}

// The destination comes first here but second in rows64, so the pairs change places.
void premul_copy_ARGB64_AVX2(void* dst, size_t ds, const void* src, size_t ss, size_t w, size_t h)
{
    rows64<true>(bytes(src), ss, bytes(dst), ds, w, h);
}

} // extern "C"
