// SSE2 helpers of the kernel bodies; internal linkage (see Scalar.h). Include only from
// *_SSE2.cpp, *_SSSE3.cpp and files built for a higher level.
#pragma once

#include "device/svglib/kernels/internal/Scalar.h"

#include <emmintrin.h>

namespace {

// Eight 16-bit products x * y over 255, each lane 0..255.
inline __m128i mul255_epu16(__m128i x, __m128i y)
{
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Sixteen byte products x * y over 255.
inline __m128i mul255_epu8(__m128i x, __m128i y)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = mul255_epu16(_mm_unpacklo_epi8(x, z), _mm_unpacklo_epi8(y, z));
    const __m128i hi = mul255_epu16(_mm_unpackhi_epi8(x, z), _mm_unpackhi_epi8(y, z));
    return _mm_packus_epi16(lo, hi);
}

// The alpha bytes of four ARGB32 pixels in the low four bytes.
inline __m128i alphas4(__m128i p)
{
    const __m128i a = _mm_srli_epi32(p, 24);
    return _mm_packus_epi16(_mm_packs_epi32(a, a), _mm_setzero_si128());
}

// The alpha bytes of sixteen ARGB32 pixels, in order.
inline __m128i alphas16(__m128i p0, __m128i p1, __m128i p2, __m128i p3)
{
    const __m128i a = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
    const __m128i b = _mm_packs_epi32(_mm_srli_epi32(p2, 24), _mm_srli_epi32(p3, 24));
    return _mm_packus_epi16(a, b);
}

inline __m128i loadu(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void storeu(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// A streaming store where the address allows it; the same bytes either way.
inline void storeStream(uint8_t* p, __m128i v, bool stream)
{
    if (stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

} // namespace
