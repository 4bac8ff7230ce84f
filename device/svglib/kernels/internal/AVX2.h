// AVX2 helpers of the kernel bodies; internal linkage (see Scalar.h). Include only from
// *_AVX2.cpp.
#pragma once

#include "device/svglib/kernels/internal/Scalar.h"

#include <immintrin.h>

namespace {

inline __m256i mul255_epu16(__m256i x, __m256i y)
{
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, y), _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// Thirty-two byte products; the in-lane unpacks and the in-lane pack keep the byte order.
inline __m256i mul255_epu8(__m256i x, __m256i y)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i lo = mul255_epu16(_mm256_unpacklo_epi8(x, z), _mm256_unpacklo_epi8(y, z));
    const __m256i hi = mul255_epu16(_mm256_unpackhi_epi8(x, z), _mm256_unpackhi_epi8(y, z));
    return _mm256_packus_epi16(lo, hi);
}

// The alpha bytes of thirty-two ARGB32 pixels (four registers of eight), in order.
inline __m256i alphas32(__m256i p0, __m256i p1, __m256i p2, __m256i p3)
{
    const __m256i a = _mm256_packs_epi32(_mm256_srli_epi32(p0, 24), _mm256_srli_epi32(p1, 24));
    const __m256i b = _mm256_packs_epi32(_mm256_srli_epi32(p2, 24), _mm256_srli_epi32(p3, 24));
    // The in-lane packs leave the groups of four in the order 0, 2, 4, 6, 1, 3, 5, 7.
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i loadu256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void storeu256(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline void storeStream256(uint8_t* p, __m256i v, bool stream)
{
    if (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

} // namespace
