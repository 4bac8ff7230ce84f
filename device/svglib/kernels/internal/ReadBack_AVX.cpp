#include "device/svglib/kernels/ReadBack.h"

#include <immintrin.h>

extern "C" void glreverse_A8_x32_AVX(uint8_t* upper, uint8_t* lower, size_t stride, size_t blocks, size_t pairs)
{
    for (size_t i = 0; i < pairs; ++i, upper -= stride, lower += stride)
        for (size_t b = 0; b < blocks; ++b) {
            // Float moves: AVX without AVX2 has no 256-bit integer loads and stores of its own.
            const __m256 u = _mm256_loadu_ps(reinterpret_cast<const float*>(upper + 32 * b));
            const __m256 l = _mm256_loadu_ps(reinterpret_cast<const float*>(lower + 32 * b));
            _mm256_storeu_ps(reinterpret_cast<float*>(upper + 32 * b), l);
            _mm256_storeu_ps(reinterpret_cast<float*>(lower + 32 * b), u);
        }
}
