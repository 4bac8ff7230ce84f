// AVX2 and F16C bodies of the half-float conversions and the HDR output conversions.
#include "device/svglib/kernels/HalfFloat.h"

#include "device/svglib/kernels/internal/AVX2.h"
#include "device/svglib/kernels/internal/TransferTables.h"

namespace {

// Table indices of the red, green and blue values of four pixels (two registers of two pixels,
// lanes R, G, B, A), written to idx[4 * pixel + channel].
enum class Curve { SRGB, HLG, PQ };

// Turns eight floats into eight table indices: scale to 0..65535, round, then drop the low bits.
// The SRGB curve scales linearly and ignores s; the other two index by square root, which gives
// dark values more of the table.
template <Curve curve> inline __m256i indices(__m256 v, float s)
{
    __m256 x;
    if constexpr (curve == Curve::SRGB) {
        x = _mm256_mul_ps(v, _mm256_set1_ps(65535.0f));
    } else {
        // The square root of a negative scaled value is NaN, which the clamp below makes 0.
        const float k = curve == Curve::HLG ? 18918.326f : 9268.0488f;
        // With v * s = 1.0, HLG gives 18918, then (18918 + 3) >> 3 = 2365; PQ gives 9268, then
        // (9268 + 1) >> 2 = 2317. Products above about 12 (HLG) or 50 (PQ) hit the upper clamp.
        x = _mm256_mul_ps(_mm256_sqrt_ps(_mm256_mul_ps(v, _mm256_set1_ps(s))), _mm256_set1_ps(k));
    }
    // The operand order matters: the max returns its second operand when either is NaN, so zero
    // must come second for NaN to become 0.
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
    const __m256i u = _mm256_cvtps_epi32(x);
    constexpr int add = curve == Curve::SRGB ? 7 : curve == Curve::HLG ? 3 : 1;
    constexpr int shift = curve == Curve::SRGB ? 4 : curve == Curve::HLG ? 3 : 2;
    // The second clamp keeps the index inside the table. For SRGB, 65535 + 7 = 65542 would shift
    // to 4096; clamped, it gives 4095. The top index is 8191 for HLG and 16383 for PQ.
    const __m256i biased = _mm256_min_epi32(_mm256_add_epi32(u, _mm256_set1_epi32(add)), _mm256_set1_epi32(65535));
    return _mm256_srli_epi32(biased, shift);
}

// A block is four pixels: 32 source bytes of half floats become 16 bytes of packed words. ss is
// signed, so a negative stride reads the source rows bottom-up while dst still advances.
template <Curve curve>
void convert(const uint8_t* src, ptrdiff_t ss, uint32_t* dst, size_t ds, size_t blocks, size_t rows, float s)
{
    // Fetched once per call. The pointer is untyped because SRGB entries are bytes and the others
    // 16-bit; the casts in the pixel loop must match this choice.
    const void* table = curve == Curve::SRGB  ? static_cast<const void*>(svg::kernels_internal::srgbCodes())
                        : curve == Curve::HLG ? static_cast<const void*>(svg::kernels_internal::hlgCodes())
                                              : static_cast<const void*>(svg::kernels_internal::pqCodes());
    // The aligned 32-byte stores into idx and idx + 8 fault without this alignment.
    alignas(32) int32_t idx[16];
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* sr = src + static_cast<ptrdiff_t>(r) * ss;
        uint8_t* dr = rowAt(dst, ds, r);
        for (size_t b = 0; b < blocks; ++b) {
            const __m256 p01 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sr + 32 * b)));
            const __m256 p23 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sr + 32 * b + 16)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(idx), indices<curve>(p01, s));
            _mm256_store_si256(reinterpret_cast<__m256i*>(idx + 8), indices<curve>(p23, s));
            uint32_t words[4];
            for (int p = 0; p < 4; ++p) {
                // c[3], the index made from alpha, is never read: both formats write a fixed, full
                // alpha.
                const int32_t* c = idx + 4 * p; // red, green, blue
                if constexpr (curve == Curve::SRGB) {
                    const uint8_t* t = static_cast<const uint8_t*>(table);
                    words[p] = 0xFF000000u | uint32_t(t[c[0]]) << 16 | uint32_t(t[c[1]]) << 8 | t[c[2]];
                } else {
                    const uint16_t* t = static_cast<const uint16_t*>(table);
                    // Ten bits per colour below two alpha bits. A table code above 1023 would
                    // spill into the neighbouring field.
                    words[p] = 0xC0000000u | uint32_t(t[c[0]]) << 20 | uint32_t(t[c[1]]) << 10 | t[c[2]];
                }
            }
            std::memcpy(dr + 16 * b, words, 16);
        }
    }
}

} // namespace

extern "C" {

// Rounds to nearest even whatever the thread's rounding mode. A count of 13 takes one group of 8,
// one of 4 and one single value.
void fp32_to_fp16_AVX2(const float* src, uint16_t* dst, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
    // Fewer than 8 values remain, so one group of 4 is the most there can be. The 64-bit store
    // writes just those four halves and does not run past dst.
    if (i + 4 <= count) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i),
                         _mm_cvtps_ph(_mm_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
        i += 4;
    }
    for (; i < count; ++i)
        dst[i] =
            static_cast<uint16_t>(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(src[i]), _MM_FROUND_TO_NEAREST_INT), 0));
}

void fp16_to_fp32_AVX2(const uint16_t* src, float* dst, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    if (i + 4 <= count) {
        _mm_storeu_ps(dst + i, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i))));
        i += 4;
    }
    for (; i < count; ++i)
        dst[i] = _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(src[i])));
}

void ABGR64_to_sRGB32_x4_AVX2(const void* src, ptrdiff_t ss, uint32_t* dst, size_t ds, size_t blocks, size_t rows)
{
    // With nothing to convert, the table is not even requested. The 1.0f is a filler, as this
    // curve does not use s.
    if (blocks && rows)
        convert<Curve::SRGB>(bytes(src), ss, dst, ds, blocks, rows, 1.0f);
}

void ABGR64_to_HLG32_x4_AVX2(const void* src, ptrdiff_t ss, uint32_t* dst, size_t ds, size_t blocks, size_t rows,
                             float s)
{
    if (blocks && rows)
        convert<Curve::HLG>(bytes(src), ss, dst, ds, blocks, rows, s);
}

void ABGR64_to_PQ32_x4_AVX2(const void* src, ptrdiff_t ss, uint32_t* dst, size_t ds, size_t blocks, size_t rows,
                            float s)
{
    if (blocks && rows)
        convert<Curve::PQ>(bytes(src), ss, dst, ds, blocks, rows, s);
}

} // extern "C"
