// The coloured mask over ARGB32, AVX2 body: the SSE2 body's steps on eight pixels at a time (each
// 128-bit lane holds four, as AVX2's unpacks and packs work within lanes), the coloured pixels
// packed to bytes before they are laid over, those of opaque mask bytes formed once; the last
// columns of a row, fewer than eight, through masked loads and stores that touch only them.
#include "device/svglib/kernels/TintOver.h"

#include <immintrin.h>

#include <cstring>

namespace {

inline __m256i mul16(__m256i x, __m256i y)
{
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, y), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(0x0101));
}

// The coloured pixels s = mul(t, k) (t the mask coloured) of eight mask bytes, as the four
// bytes of each pixel, formed as the SSE2 body forms them.
template <bool kOpaque> inline __m256i coloured(uint64_t eight, __m256i c16, __m256i k16)
{
    // Each mask byte over its pixel's four channels in 16-bit lanes, the eight bytes in both
    // 128-bit lanes: pixels 0, 1 (low lane) and 4, 5 (high lane) in the first half, 2, 3 and 6, 7
    // in the second, as the pixels' own unpacks order them.
    const __m256i bytes = _mm256_set1_epi64x(static_cast<long long>(eight));
    const char z = char(0x80);
    __m256i s[2] = {_mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, z, 0, z, 0, z, 0, z, 1, z, 1, z, 1, z, 1, z, 4, z, 4,
                                                                z, 4, z, 4, z, 5, z, 5, z, 5, z, 5, z)),
                    _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(2, z, 2, z, 2, z, 2, z, 3, z, 3, z, 3, z, 3, z, 6, z, 6,
                                                                z, 6, z, 6, z, 7, z, 7, z, 7, z, 7, z))};
    for (__m256i& v : s) {
        v = mul16(c16, v);
        if (!kOpaque)
            v = mul16(v, k16);
    }
    return _mm256_packus_epi16(s[0], s[1]);
}

// Eight pixels of a row: the mask bytes `eight` (the pixels of zero bytes keep their bits) over
// the pixels at d, of which only the first `lanes` are read and written. Eight equal bytes (the
// inside of a blurred shape) take the coloured pixels formed at the first of them in the call
// (`opaque`, once `formed`: a glyph's small mask may have none).
// At full opacity the product by it is left out: mul(x, 255) is x.
template <bool kOpaque>
inline void overEight(uint64_t eight, uint32_t* d, size_t lanes, __m256i c16, __m256i k16, __m256i& opaque,
                      bool& formed)
{
    const __m256i zero = _mm256_setzero_si256();
    // Lane i is read and written when i < lanes (the sign bit of each 32-bit selector).
    const __m256i select = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(lanes)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i px = lanes == 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d))
                                  : _mm256_maskload_epi32(reinterpret_cast<const int*>(d), select);
    __m256i s;
    if (eight != ~uint64_t(0)) {
        s = coloured<kOpaque>(eight, c16, k16);
    } else {
        if (!formed) {
            opaque = coloured<kOpaque>(eight, c16, k16);
            formed = true;
        }
        s = opaque;
    }
    // 255 - the alpha of each coloured pixel, in all four of its bytes.
    const __m256i alpha = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7,
                                           7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256i ia = _mm256_xor_si256(_mm256_shuffle_epi8(s, alpha), _mm256_set1_epi8(-1));
    const __m256i lo = mul16(_mm256_unpacklo_epi8(px, zero), _mm256_unpacklo_epi8(ia, zero));
    const __m256i hi = mul16(_mm256_unpackhi_epi8(px, zero), _mm256_unpackhi_epi8(ia, zero));
    // min(255, s + mul(dst, 255 - s.a)): every product fits a byte, the sum saturates.
    const __m256i out = _mm256_adds_epu8(s, _mm256_packus_epi16(lo, hi));
    if (lanes == 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
    else
        _mm256_maskstore_epi32(reinterpret_cast<int*>(d), select, out);
}

template <bool kOpaque>
void rows(size_t width, size_t height, const uint8_t* mask, size_t maskStride, __m256i c16, __m256i k16, uint32_t* dst,
          size_t dstStride)
{
    __m256i opaque = _mm256_setzero_si256();
    bool formed = false;
    const size_t wide = width & ~size_t(7), tail = width - wide;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* m = mask + y * maskStride;
        uint32_t* d = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + y * dstStride);
        for (size_t x = 0; x < wide; x += 8) {
            uint64_t eight;
            std::memcpy(&eight, m + x, 8);
            if (eight != 0)
                overEight<kOpaque>(eight, d + x, 8, c16, k16, opaque, formed);
        }
        if (tail > 0) {
            uint64_t eight = 0;
            std::memcpy(&eight, m + wide, tail);
            if (eight != 0)
                overEight<kOpaque>(eight, d + wide, tail, c16, k16, opaque, formed);
        }
    }
}

} // namespace

namespace svg {

void tint_over_A8_ARGB32_AVX2(size_t width, size_t height, const uint8_t* mask, size_t maskStride, uint8_t red,
                              uint8_t green, uint8_t blue, uint8_t opacity, uint32_t* dst, size_t dstStride)
{
    if (width == 0 || height == 0)
        return;
    const __m256i c16 =
        _mm256_set_epi16(255, red, green, blue, 255, red, green, blue, 255, red, green, blue, 255, red, green, blue);
    const __m256i k16 = _mm256_set1_epi16(short(opacity));
    if (opacity == 255)
        rows<true>(width, height, mask, maskStride, c16, k16, dst, dstStride);
    else
        rows<false>(width, height, mask, maskStride, c16, k16, dst, dstStride);
}

} // namespace svg
