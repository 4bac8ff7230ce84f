/*
 * Exchanges pairs of byte rows in place, 16 bytes at a time, with upper stepping back and lower
 * forward after each pair.
 */
#include "device/svglib/kernels/ReadBack.h"

#include "device/svglib/kernels/internal/SSE2.h"

extern "C" void glreverse_A8_x16_SSE2(uint8_t* upper, uint8_t* lower, size_t stride, size_t blocks, size_t pairs)
{
    for (size_t i = 0; i < pairs; ++i, upper -= stride, lower += stride)
        for (size_t b = 0; b < blocks; ++b) {
            const __m128i u = loadu(upper + 16 * b), l = loadu(lower + 16 * b);
            storeu(upper + 16 * b, l);
            storeu(lower + 16 * b, u);
        }
}
