// SSE2 bodies of the video conversions: 16 pixels per block, 16-bit fixed point.
#include "device/svglib/kernels/VideoConversion.h"

#include "device/svglib/kernels/internal/SSE2.h"
#include "device/svglib/kernels/internal/VideoRows.h"

namespace {

// The chroma terms of eight samples (u and v scaled to the high byte, or by 64).
struct Chroma {
    // All three are in sixteenths of a colour step, the scale of the luma product in colours(),
    // which subtracts g and adds the other two.
    __m128i rv, bu, g; // g = gv + gu
};

inline Chroma chromaTerms(__m128i u, __m128i v)
{
    // A chroma offset of 1 arrives as 256, so the high half of its product with 6537 is about 25.5
    // sixteenths, or 1.596 steps. The multiply is signed because offsets go down to -128.
    return {_mm_mulhi_epi16(v, _mm_set1_epi16(6537)), _mm_mulhi_epi16(u, _mm_set1_epi16(8266)),
            _mm_add_epi16(_mm_mulhi_epi16(v, _mm_set1_epi16(3330)), _mm_mulhi_epi16(u, _mm_set1_epi16(1602)))};
}

// Eight pixels: scaled luma and the chroma terms (already one per pixel) to R, G, B words.
inline void colours(__m128i yScaled, __m128i rv, __m128i bu, __m128i g, __m128i& r, __m128i& gr, __m128i& b)
{
    // Luma needs the unsigned multiply: 235 arrives as 219 x 256 = 56064, beyond a signed word.
    // The 8 is half of the 16 that the shift by 4 divides by, so with zero chroma 235 gives (4078
    // + 8) >> 4 = 255.
    const __m128i yv = _mm_add_epi16(_mm_mulhi_epu16(yScaled, _mm_set1_epi16(4768)), _mm_set1_epi16(8));
    r = _mm_srai_epi16(_mm_adds_epi16(yv, rv), 4);
    gr = _mm_srai_epi16(_mm_subs_epi16(yv, g), 4);
    b = _mm_srai_epi16(_mm_adds_epi16(yv, bu), 4);
}

// Sixteen pixels of one row: scaled luma in two halves, the chroma terms of their 8 samples.
inline void storeRow(uint8_t* d, __m128i yLo, __m128i yHi, const Chroma& c, bool stream)
{
    __m128i r0, g0, b0, r1, g1, b1;
    // Unpacking a term with itself repeats each sample for two neighbouring pixels: samples 0-3
    // serve pixels 0-7, samples 4-7 pixels 8-15.
    colours(yLo, _mm_unpacklo_epi16(c.rv, c.rv), _mm_unpacklo_epi16(c.bu, c.bu), _mm_unpacklo_epi16(c.g, c.g), r0, g0,
            b0);
    colours(yHi, _mm_unpackhi_epi16(c.rv, c.rv), _mm_unpackhi_epi16(c.bu, c.bu), _mm_unpackhi_epi16(c.g, c.g), r1, g1,
            b1);
    // The words are signed and can lie outside a byte until this pack clamps them to 0..255.
    const __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), b = _mm_packus_epi16(b0, b1);
    const __m128i a = _mm_set1_epi8(-1);
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, a), raHi = _mm_unpackhi_epi8(r, a);
    storeStream(d, _mm_unpacklo_epi16(bgLo, raLo), stream);
    storeStream(d + 16, _mm_unpackhi_epi16(bgLo, raLo), stream);
    storeStream(d + 32, _mm_unpacklo_epi16(bgHi, raHi), stream);
    storeStream(d + 48, _mm_unpackhi_epi16(bgHi, raHi), stream);
}

// 8-bit samples: luma minus 16 (saturating) in the high byte, chroma minus 128 in the high byte.
struct Eight {
    static void luma(const uint8_t* y, size_t block, __m128i& lo, __m128i& hi)
    {
        const __m128i z = _mm_setzero_si128();
        // Saturation holds luma below 16 at black; a wrapping difference would turn 15 into 255.
        const __m128i s = _mm_subs_epu8(loadu(y + 16 * block), _mm_set1_epi8(16));
        lo = _mm_unpacklo_epi8(z, s);
        hi = _mm_unpackhi_epi8(z, s);
    }
    static __m128i chroma(const uint8_t* c, size_t block)
    {
        // Flipping the top bit subtracts 128 modulo 256: 128 becomes 0 and 0 becomes -128. The
        // load takes just the block's eight bytes.
        const __m128i s =
            _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 8 * block)), _mm_set1_epi8(-128));
        return _mm_unpacklo_epi8(_mm_setzero_si128(), s);
    }
};

// 10-bit samples: luma minus 64 (saturating), chroma minus 512, both times 64 (wrapping).
struct Ten {
    static void luma(const uint8_t* y, size_t block, __m128i& lo, __m128i& hi)
    {
        const __m128i k = _mm_set1_epi16(64);
        // Times 64 brings 10-bit luma to the scale of Eight: 940 gives 876 x 64 = 56064, the word
        // 8-bit 235 gives, so the same multipliers serve both depths.
        lo = _mm_slli_epi16(_mm_subs_epu16(loadu(y + 32 * block), k), 6);
        hi = _mm_slli_epi16(_mm_subs_epu16(loadu(y + 32 * block + 16), k), 6);
    }
    static __m128i chroma(const uint8_t* c, size_t block)
    {
        // Samples 0..1023 become -32768..32704, which just fits a signed word.
        return _mm_slli_epi16(_mm_sub_epi16(loadu(c + 16 * block), _mm_set1_epi16(512)), 6);
    }
};

// Works in whole blocks with no shorter tail: per block a row reads 16 luma samples and 8 of each
// chroma and writes 64 bytes, so the buffers must hold full blocks.
template <typename Depth>
void yuvRows(const uint8_t* y, size_t ys, const uint8_t* u, size_t us, const uint8_t* v, size_t vs, uint8_t* d,
             size_t ds, size_t blocks, size_t h)
{
    if (blocks == 0 || h == 0)
        return;
    forRowPairs(y, ys, u, us, v, vs, d, ds, h, [&](const RowPair& p) {
        // Decided once per row: blocks advance by 64 bytes, so the first one's alignment holds for
        // the rest.
        const bool stream0 = aligned(p.d0, 16), stream1 = aligned(p.d1, 16);
        for (size_t b = 0; b < blocks; ++b) {
            const Chroma c = chromaTerms(Depth::chroma(p.u, b), Depth::chroma(p.v, b));
            __m128i lo, hi;
            Depth::luma(p.y0, b, lo, hi);
            storeRow(p.d0 + 64 * b, lo, hi, c, stream0);
            // On an odd last row y1 and d1 repeat the first row, and converting them would only
            // redo it.
            if (p.pair) {
                Depth::luma(p.y1, b, lo, hi);
                storeRow(p.d1 + 64 * b, lo, hi, c, stream1);
            }
        }
    });
    // Streaming stores are weakly ordered; the fence puts them before any store that follows.
    _mm_sfence();
}

} // namespace

extern "C" {

void yuv420P_to_ARGB32_x16_SSE2(const uint8_t* y, size_t ys, const uint8_t* u, size_t us, const uint8_t* v, size_t vs,
                                uint8_t* d, size_t ds, size_t blocks, size_t h)
{
    yuvRows<Eight>(y, ys, u, us, v, vs, d, ds, blocks, h);
}

void yuv420P10_to_ARGB32_x16_SSE2(const uint16_t* y, size_t ys, const uint16_t* u, size_t us, const uint16_t* v,
                                  size_t vs, uint8_t* d, size_t ds, size_t blocks, size_t h)
{
    yuvRows<Ten>(bytes(y), ys, bytes(u), us, bytes(v), vs, d, ds, blocks, h);
}

void Y_to_A_x16_SSE2(const uint8_t* src, size_t ss, uint8_t* d, size_t ds, size_t blocks, size_t h)
{
    if (blocks == 0 || h == 0)
        return;
    const __m128i z = _mm_setzero_si128(), k75 = _mm_set1_epi16(75), k1168 = _mm_set1_epi16(1168);
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* o = rowAt(d, ds, r);
        const bool stream = aligned(o, 16);
        for (size_t b = 0; b < blocks; ++b) {
            const __m128i px = loadu(s + 16 * b);
            // 1168 is 16 x 75 less 32, half the divisor 64, for rounding: 16 gives 32 >> 6 = 0,
            // and 235 gives 16457 >> 6 = 257, which the pack clamps to 255.
            const __m128i lo = _mm_srai_epi16(_mm_sub_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(px, z), k75), k1168), 6);
            const __m128i hi = _mm_srai_epi16(_mm_sub_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(px, z), k75), k1168), 6);
            storeStream(o + 16 * b, _mm_packus_epi16(lo, hi), stream);
        }
    }
    _mm_sfence();
}

void Y10_to_A_x16_SSE2(const uint16_t* src, size_t ss, uint8_t* d, size_t ds, size_t blocks, size_t h)
{
    if (blocks == 0 || h == 0)
        return;
    const __m128i k64 = _mm_set1_epi16(64), k = _mm_set1_epi16(19071);
    // The high half of the 32-bit product plus 32768, shifted by 16: the high half plus bit 15 of
    // the low half.
    auto alpha = [&](__m128i s) {
        const __m128i t = _mm_sub_epi16(s, k64);
        // For 940, 876 x 19071 is 254 x 65536 + 60052; bit 15 of the low half is set, so 254
        // becomes 255. Samples below 64 go negative and pack to 0.
        return _mm_add_epi16(_mm_mulhi_epi16(t, k), _mm_srli_epi16(_mm_mullo_epi16(t, k), 15));
    };
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* o = rowAt(d, ds, r);
        const bool stream = aligned(o, 16);
        for (size_t b = 0; b < blocks; ++b)
            storeStream(o + 16 * b, _mm_packus_epi16(alpha(loadu(s + 32 * b)), alpha(loadu(s + 32 * b + 16))), stream);
    }
    _mm_sfence();
}

void BGR24_to_XRGB32_x4_SSE2(const uint8_t* src, size_t ss, uint8_t* d, size_t ds, size_t blocks, size_t h)
{
    if (blocks == 0 || h == 0)
        return;
    const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0xFF), alpha = _mm_set1_epi32(-16777216);
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* o = rowAt(d, ds, r);
        const bool stream = aligned(o, 16);
        for (size_t b = 0; b < blocks; ++b) {
            // Twelve bytes, no further: eight and four.
            const uint8_t* p = s + 12 * b;
            const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                                 _mm_cvtsi32_si128(static_cast<int>(load32(p + 8))));
            // Pixel k's bytes R, G, B at the bottom of word k.
            const __m128i px = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                                                  _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
            // Swaps the first and third bytes of each pixel. The top byte of a word may hold the
            // next pixel's first byte, so the masks drop it before alpha is set: bytes 10 20 30
            // (hex) become 0xFF102030.
            const __m128i out =
                _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(px, low), 16), _mm_and_si128(px, green)),
                             _mm_or_si128(_mm_and_si128(_mm_srli_epi32(px, 16), low), alpha));
            storeStream(o + 16 * b, out, stream);
        }
    }
    _mm_sfence();
}

} // extern "C"
