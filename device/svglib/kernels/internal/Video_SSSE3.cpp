// SSSE3 body of the packed 24-bit to ARGB32 conversion: 16 pixels (48 bytes) per block.
#include "device/svglib/kernels/VideoConversion.h"

#include "device/svglib/kernels/internal/SSE2.h"

#include <tmmintrin.h>

extern "C" {

void BGR24_to_XRGB32_x16_SSSE3(const uint8_t* src, size_t ss, uint8_t* d, size_t ds, size_t blocks, size_t h)
{
    if (blocks == 0 || h == 0)
        return;
    // Four 3-byte pixels (R, G, B) at the bottom of a register to B, G, R, 255.
    const char Z = -128;
    const __m128i order = _mm_setr_epi8(2, 1, 0, Z, 5, 4, 3, Z, 8, 7, 6, Z, 11, 10, 9, Z);
    const __m128i alpha = _mm_set1_epi32(-16777216);
    auto four = [&](__m128i v) { return _mm_or_si128(_mm_shuffle_epi8(v, order), alpha); };
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* o = rowAt(d, ds, r);
        const bool stream = aligned(o, 16);
        for (size_t b = 0; b < blocks; ++b) {
            const __m128i in0 = loadu(s + 48 * b), in1 = loadu(s + 48 * b + 16), in2 = loadu(s + 48 * b + 32);
            uint8_t* q = o + 64 * b;
            storeStream(q, four(in0), stream);
            storeStream(q + 16, four(_mm_alignr_epi8(in1, in0, 12)), stream);
            storeStream(q + 32, four(_mm_alignr_epi8(in2, in1, 8)), stream);
            storeStream(q + 48, four(_mm_srli_si128(in2, 4)), stream);
        }
    }
    _mm_sfence();
}

} // extern "C"
