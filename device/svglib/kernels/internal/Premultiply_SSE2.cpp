// SSE2 bodies of the 8-bit premultiply and swap kernels: four pixels per step, the alpha spread
// with word shuffles.
#include "device/svglib/kernels/Premultiply.h"

#include "device/svglib/kernels/internal/PremultiplyPixel.h"
#include "device/svglib/kernels/internal/SSE2.h"

namespace {

// Two pixels as words B, G, R, A: premultiplied (alpha lane times 255) and/or swapped.
template <bool premultiply, bool swap> inline __m128i words2(__m128i v)
{
    if constexpr (swap)
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    if constexpr (premultiply) {
        __m128i f = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
        f = _mm_or_si128(_mm_and_si128(f, _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0)),
                         _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255));
        v = mul255_epu16(v, f);
    }
    return v;
}

template <bool premultiply, bool swap, bool streaming>
void rows(const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, size_t w, size_t h)
{
    const __m128i z = _mm_setzero_si128();
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        const bool stream = streaming && aligned(d, 16);
        size_t i = 0;
        for (; i + 4 <= w; i += 4) {
            const __m128i px = loadu(s + 4 * i);
            const __m128i lo = words2<premultiply, swap>(_mm_unpacklo_epi8(px, z));
            const __m128i hi = words2<premultiply, swap>(_mm_unpackhi_epi8(px, z));
            storeStream(d + 4 * i, _mm_packus_epi16(lo, hi), stream);
        }
        for (; i < w; ++i)
            premulPixel<premultiply, swap>(s + 4 * i, d + 4 * i);
    }
    if (streaming)
        _mm_sfence();
}

} // namespace

KERNELS_PREMULTIPLY_ENTRY_POINTS(SSE2)
