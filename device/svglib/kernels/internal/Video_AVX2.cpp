// AVX2 bodies of the video conversions: 32 pixels per block, 16-bit fixed point as the SSE2
// bodies.
#include "device/svglib/kernels/VideoConversion.h"

#include "device/svglib/kernels/internal/AVX2.h"
#include "device/svglib/kernels/internal/VideoRows.h"

namespace {

inline __m256i chromaScaled(const uint8_t* c)
{
    // Sixteen samples in order over both lanes, minus 128, in the high byte.
    const __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    return _mm256_slli_epi16(_mm256_sub_epi16(s, _mm256_set1_epi16(128)), 8);
}

struct Terms {
    __m256i rv, bu, g;
};

// Sixteen pixels: scaled luma and their own chroma terms to R, G, B words.
inline void colours(__m256i yScaled, const Terms& t, __m256i& r, __m256i& g, __m256i& b)
{
    const __m256i yv = _mm256_add_epi16(_mm256_mulhi_epu16(yScaled, _mm256_set1_epi16(4768)), _mm256_set1_epi16(8));
    r = _mm256_srai_epi16(_mm256_adds_epi16(yv, t.rv), 4);
    g = _mm256_srai_epi16(_mm256_subs_epi16(yv, t.g), 4);
    b = _mm256_srai_epi16(_mm256_adds_epi16(yv, t.bu), 4);
}

// One row's 32 pixels into four groups of 8 pixels (32 bytes each), in order.
inline void convertBlock(const uint8_t* y, const Terms& lo, const Terms& hi, __m256i out[4])
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i s = _mm256_subs_epu8(loadu256(y), _mm256_set1_epi8(16));
    // In-lane unpacks: pixels 0-7 and 16-23, then 8-15 and 24-31, as the chroma terms.
    __m256i r0, g0, b0, r1, g1, b1;
    colours(_mm256_unpacklo_epi8(z, s), lo, r0, g0, b0);
    colours(_mm256_unpackhi_epi8(z, s), hi, r1, g1, b1);
    const __m256i r = _mm256_packus_epi16(r0, r1), g = _mm256_packus_epi16(g0, g1), b = _mm256_packus_epi16(b0, b1);
    const __m256i a = _mm256_set1_epi8(-1);
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i raLo = _mm256_unpacklo_epi8(r, a), raHi = _mm256_unpackhi_epi8(r, a);
    const __m256i q0 = _mm256_unpacklo_epi16(bgLo, raLo),
                  q1 = _mm256_unpackhi_epi16(bgLo, raLo); // 0-3|16-19, 4-7|20-23
    const __m256i q2 = _mm256_unpacklo_epi16(bgHi, raHi),
                  q3 = _mm256_unpackhi_epi16(bgHi, raHi); // 8-11|24-27, 12-15|28-31
    out[0] = _mm256_permute2x128_si256(q0, q1, 0x20);
    out[1] = _mm256_permute2x128_si256(q2, q3, 0x20);
    out[2] = _mm256_permute2x128_si256(q0, q1, 0x31);
    out[3] = _mm256_permute2x128_si256(q2, q3, 0x31);
}

inline void storeGroups(uint8_t* d, const __m256i out[4], size_t groups, bool stream)
{
    for (size_t k = 0; k < groups; ++k)
        storeStream256(d + 32 * k, out[k], stream);
}

} // namespace

extern "C" {

void yuv420P_to_ARGB32_AVX2(const uint8_t* y, size_t ys, const uint8_t* u, size_t us, const uint8_t* v, size_t vs,
                            uint8_t* d, size_t ds, size_t width, size_t h)
{
    if (width == 0 || h == 0)
        return;
    const size_t blocks = (width + 31) / 32;
    const size_t lastGroups = (width % 32 + 7) / 8; // of the last block; 0: a whole block
    forRowPairs(y, ys, u, us, v, vs, d, ds, h, [&](const RowPair& p) {
        const bool stream0 = aligned(p.d0, 32), stream1 = aligned(p.d1, 32);
        for (size_t b = 0; b < blocks; ++b) {
            const __m256i su = chromaScaled(p.u + 16 * b), sv = chromaScaled(p.v + 16 * b);
            const __m256i rv = _mm256_mulhi_epi16(sv, _mm256_set1_epi16(6537));
            const __m256i bu = _mm256_mulhi_epi16(su, _mm256_set1_epi16(8266));
            const __m256i g = _mm256_add_epi16(_mm256_mulhi_epi16(sv, _mm256_set1_epi16(3330)),
                                               _mm256_mulhi_epi16(su, _mm256_set1_epi16(1602)));
            // Each sample for two adjacent pixels; in-lane, as the luma unpacks.
            const Terms lo{_mm256_unpacklo_epi16(rv, rv), _mm256_unpacklo_epi16(bu, bu), _mm256_unpacklo_epi16(g, g)};
            const Terms hi{_mm256_unpackhi_epi16(rv, rv), _mm256_unpackhi_epi16(bu, bu), _mm256_unpackhi_epi16(g, g)};
            const size_t groups = b + 1 == blocks && lastGroups ? lastGroups : 4;
            __m256i out[4];
            convertBlock(p.y0 + 32 * b, lo, hi, out);
            storeGroups(p.d0 + 128 * b, out, groups, stream0);
            if (p.pair) {
                convertBlock(p.y1 + 32 * b, lo, hi, out);
                storeGroups(p.d1 + 128 * b, out, groups, stream1);
            }
        }
    });
    _mm_sfence();
}

void Y_to_A_x32_AVX2(const uint8_t* src, size_t ss, uint8_t* d, size_t ds, size_t blocks, size_t h)
{
    if (blocks == 0 || h == 0)
        return;
    const __m256i z = _mm256_setzero_si256(), k75 = _mm256_set1_epi16(75), k1168 = _mm256_set1_epi16(1168);
    auto alpha = [&](__m256i y16) {
        return _mm256_srai_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(y16, k75), k1168), 6);
    };
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* o = rowAt(d, ds, r);
        const bool stream = aligned(o, 32);
        for (size_t b = 0; b < blocks; ++b) {
            const __m256i px = loadu256(s + 32 * b);
            // In-lane unpacks and the in-lane pack keep the byte order.
            storeStream256(o + 32 * b,
                           _mm256_packus_epi16(alpha(_mm256_unpacklo_epi8(px, z)), alpha(_mm256_unpackhi_epi8(px, z))),
                           stream);
        }
    }
    _mm_sfence();
}

} // extern "C"
