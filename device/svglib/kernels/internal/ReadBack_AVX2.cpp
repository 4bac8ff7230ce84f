/*
 * Exchanges pairs of pixel rows in place, swapping bytes 0 and 2 of each pixel on the way; after
 * each pair, upper steps back and lower forward by stride.
 */
#include "device/svglib/kernels/ReadBack.h"

#include "device/svglib/kernels/internal/AVX2.h"

extern "C" void glreverse_ABGR32_to_ARGB32_x8_AVX2(uint8_t* upper, uint8_t* lower, size_t stride, size_t blocks,
                                                   size_t pairs)
{
    const __m256i swapRB = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                            7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (size_t i = 0; i < pairs; ++i, upper -= stride, lower += stride)
        for (size_t b = 0; b < blocks; ++b) {
            // Both rows are loaded before either store, which would otherwise destroy the other's
            // source.
            const __m256i u = loadu256(upper + 32 * b), l = loadu256(lower + 32 * b);
            storeu256(upper + 32 * b, _mm256_shuffle_epi8(l, swapRB));
            storeu256(lower + 32 * b, _mm256_shuffle_epi8(u, swapRB));
        }
}
