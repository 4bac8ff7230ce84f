// SSSE3 bodies of the 8-bit premultiply and swap kernels: four pixels per step, the alpha spread
// and the red/blue exchange each one byte shuffle.
#include "device/svglib/kernels/Premultiply.h"

#include "device/svglib/kernels/internal/PremultiplyPixel.h"
#include "device/svglib/kernels/internal/SSE2.h"

#include <tmmintrin.h>

namespace {

template <bool premultiply, bool swap, bool streaming>
void rows(const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, size_t w, size_t h)
{
    const char Z = -128;
    const __m128i swapRB = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    // Words of pixels 0, 1 (low) and 2, 3 (high): alpha on the colour lanes, 255 on the alpha lane.
    const __m128i alphaLo = _mm_setr_epi8(3, Z, 3, Z, 3, Z, Z, Z, 7, Z, 7, Z, 7, Z, Z, Z);
    const __m128i alphaHi = _mm_setr_epi8(11, Z, 11, Z, 11, Z, Z, Z, 15, Z, 15, Z, 15, Z, Z, Z);
    const __m128i alphaLane = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
    const __m128i z = _mm_setzero_si128();
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        const bool stream = streaming && aligned(d, 16);
        size_t i = 0;
        for (; i + 4 <= w; i += 4) {
            __m128i px = loadu(s + 4 * i);
            if constexpr (swap)
                px = _mm_shuffle_epi8(px, swapRB);
            if constexpr (premultiply) {
                const __m128i lo =
                    mul255_epu16(_mm_unpacklo_epi8(px, z), _mm_or_si128(_mm_shuffle_epi8(px, alphaLo), alphaLane));
                const __m128i hi =
                    mul255_epu16(_mm_unpackhi_epi8(px, z), _mm_or_si128(_mm_shuffle_epi8(px, alphaHi), alphaLane));
                px = _mm_packus_epi16(lo, hi);
            }
            storeStream(d + 4 * i, px, stream);
        }
        for (; i < w; ++i)
            premulPixel<premultiply, swap>(s + 4 * i, d + 4 * i);
    }
    if (streaming)
        _mm_sfence();
}

} // namespace

KERNELS_PREMULTIPLY_ENTRY_POINTS(SSSE3)
