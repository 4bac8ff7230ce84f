// The coloured mask over ARGB32, SSE2 body: four pixels at a time in 16-bit lanes, mul as a multiply, the
// rounding bias and a high multiply by 0x0101 (the same bits as the plain formula); a plain loop
// for the tails. Four zero mask bytes leave their pixels unread and unwritten.
#include "device/svglib/kernels/TintOver.h"

#include <emmintrin.h>

#include <cstring>

namespace {

inline uint32_t mul(uint32_t x, uint32_t y)
{
    const uint32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

inline uint32_t tintOver(uint32_t m, const uint32_t colour[3], uint32_t k, uint32_t d)
{
    const uint32_t sa = mul(m, k);
    const uint32_t ia = 255 - sa;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        const uint32_t s = mul(mul(colour[c], m), k);
        const uint32_t v = s + mul((d >> (8 * c)) & 0xFF, ia);
        out |= (v > 255 ? 255 : v) << (8 * c);
    }
    const uint32_t v = sa + mul(d >> 24, ia);
    return out | (v > 255 ? 255 : v) << 24;
}

inline __m128i mul16(__m128i x, __m128i y)
{
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(128));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(0x0101));
}

// Two pixels in 16-bit lanes: the alpha of each in all its four lanes.
inline __m128i alphas(__m128i v)
{
    const __m128i lo = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_shufflehi_epi16(lo, _MM_SHUFFLE(3, 3, 3, 3));
}

} // namespace

namespace svg {

void tint_over_A8_ARGB32_SSE2(size_t width, size_t height, const uint8_t* mask, size_t maskStride, uint8_t red,
                              uint8_t green, uint8_t blue, uint8_t opacity, uint32_t* dst, size_t dstStride)
{
    const uint32_t colour[3] = {blue, green, red};
    const uint32_t k = opacity;
    // B, G, R, A of one pixel, twice: the colour's alpha is whole, so the coloured alpha is m.
    const __m128i c16 = _mm_set_epi16(255, red, green, blue, 255, red, green, blue);
    const __m128i k16 = _mm_set1_epi16(short(k));
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* m = mask + y * maskStride;
        uint32_t* d = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + y * dstStride);
        size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            uint32_t four;
            std::memcpy(&four, m + x, 4);
            if (four == 0)
                continue;
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
            __m128i half[2] = {_mm_unpacklo_epi8(px, zero), _mm_unpackhi_epi8(px, zero)};
            // Each mask byte over its pixel's four channels, two pixels a half.
            __m128i mb = _mm_cvtsi32_si128(int(four));
            mb = _mm_unpacklo_epi8(mb, mb);
            mb = _mm_unpacklo_epi16(mb, mb);
            const __m128i spread[2] = {_mm_unpacklo_epi8(mb, zero), _mm_unpackhi_epi8(mb, zero)};
            for (int i = 0; i < 2; ++i) {
                const __m128i s = mul16(mul16(c16, spread[i]), k16);
                const __m128i ia = _mm_sub_epi16(full, alphas(s));
                half[i] = _mm_add_epi16(s, mul16(half[i], ia));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(half[0], half[1]));
        }
        for (; x < width; ++x)
            if (m[x])
                d[x] = tintOver(m[x], colour, k, d[x]);
    }
}

} // namespace svg
