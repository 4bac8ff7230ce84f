/*
 * Exchanges pairs of rows in place, four pixels at a time, and swaps bytes 0 and 2 of each pixel
 * as it goes.
 */
#include "device/svglib/kernels/ReadBack.h"

#include "device/svglib/kernels/internal/SSE2.h"

#include <tmmintrin.h>

extern "C" void glreverse_ARGB32_x4_SSSE3(uint8_t* upper, uint8_t* lower, size_t stride, size_t blocks, size_t pairs)
{
    const __m128i swapRB = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (size_t i = 0; i < pairs; ++i, upper -= stride, lower += stride)
        for (size_t b = 0; b < blocks; ++b) {
            // Holding both blocks in registers makes the in-place exchange possible.
            const __m128i u = loadu(upper + 16 * b), l = loadu(lower + 16 * b);
            storeu(upper + 16 * b, _mm_shuffle_epi8(l, swapRB));
            storeu(lower + 16 * b, _mm_shuffle_epi8(u, swapRB));
        }
}
