// The half-float compositing bodies (AVX2 and F16C): eight A8 results or two ARGB64 pixels per
// step. A row's last pixels go through the same vector code on a zero-padded copy, so they get
// exactly the bits they would get inside a block.
#include "device/svglib/kernels/Compositing.h"

#include "device/svglib/kernels/internal/AVX2.h"

namespace {

enum class HX { A8, Solid }; // first operand of the A8-result kernels
enum class HY { A8, ARGB64, Factor };
enum class HOp { In, Out, OutAlpha };

constexpr float kInv255 = 1.0f / 255.0f;

// The alpha halves of eight ARGB64 pixels (64 bytes) as floats.
inline __m256 alphas8(const uint8_t* p)
{
    const char Z = -128;
    const __m256i pick = _mm256_setr_epi8(6, 7, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 6, 7, 14, 15, Z, Z, Z, Z, Z,
                                          Z, Z, Z, Z, Z, Z, Z);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(loadu256(p), pick), order);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(loadu256(p + 32), pick), order);
    return _mm256_cvtph_ps(_mm_unpacklo_epi64(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b)));
}

// Round to nearest even after saturating to 0..255 (NaN to 0); eight bytes.
inline __m128i int8x8(__m256 v)
{
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    const __m256i i = _mm256_cvtps_epi32(v);
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    return _mm_packus_epi16(w, w);
}

// Eight A8 results from eight x bytes (unused for Solid) and eight y pixels.
template <HX X, HOp op> inline __m128i a8Block(const uint8_t* x, const uint8_t* y, float g, float g255)
{
    const __m256 alpha = alphas8(y);
    if constexpr (X == HX::Solid) {
        const __m256 scale = _mm256_set1_ps(op == HOp::OutAlpha ? g255 : 255.0f);
        const __m128i k = int8x8(_mm256_mul_ps(scale, alpha));
        return op == HOp::In ? k : _mm_sub_epi8(_mm_set1_epi8(-1), k);
    } else {
        const __m256 a1 =
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x))));
        __m256 f = alpha;
        if constexpr (op == HOp::Out)
            f = _mm256_sub_ps(_mm256_set1_ps(1.0f), alpha);
        else if constexpr (op == HOp::OutAlpha)
            f = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_set1_ps(g), alpha));
        return int8x8(_mm256_mul_ps(a1, f));
    }
}

template <HX X, HOp op>
void rowsA8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
            float g)
{
    const float g255 = 255.0f * g;
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* xr = X == HX::Solid ? nullptr : rowAt(x, xs, r);
        const uint8_t* yr = rowAt(y, ys, r);
        uint8_t* dr = rowAt(d, ds, r);
        size_t i = 0;
        for (; i + 8 <= w; i += 8)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dr + i),
                             a8Block<X, op>(xr ? xr + i : nullptr, yr + 8 * i, g, g255));
        if (i < w) {
            const size_t n = w - i;
            uint8_t xt[8] = {}, yt[64] = {}, out[8];
            if (xr)
                std::memcpy(xt, xr + i, n);
            std::memcpy(yt, yr + 8 * i, 8 * n);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), a8Block<X, op>(xt, yt, g, g255));
            std::memcpy(dr + i, out, n);
        }
    }
}

// Two ARGB64 pixels of x times their factors.
template <HY Y, HOp op> inline __m128i argbBlock(const uint8_t* x, const uint8_t* y, float g, float gk)
{
    const __m256 xv = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
    __m256 f;
    if constexpr (Y == HY::Factor) {
        f = _mm256_set1_ps(g);
    } else if constexpr (Y == HY::ARGB64) {
        const __m256 alpha =
            _mm256_permute_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))), 0xFF);
        if constexpr (op == HOp::In)
            f = alpha;
        else if constexpr (op == HOp::Out)
            f = _mm256_sub_ps(_mm256_set1_ps(1.0f), alpha);
        else
            f = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_set1_ps(g), alpha));
    } else {
        const __m128 two = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(y[0] | (y[1] << 8))));
        const __m256 a2 =
            _mm256_permutevar8x32_ps(_mm256_castps128_ps256(two), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
        if constexpr (op == HOp::In)
            f = _mm256_mul_ps(a2, _mm256_set1_ps(kInv255));
        else if constexpr (op == HOp::Out)
            f = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(a2, _mm256_set1_ps(kInv255)));
        else
            f = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(a2, _mm256_set1_ps(gk)));
    }
    return _mm256_cvtps_ph(_mm256_mul_ps(xv, f), _MM_FROUND_TO_NEAREST_INT);
}

template <HY Y, HOp op>
void rowsARGB64(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
                float g)
{
    constexpr size_t yUnit = Y == HY::A8 ? 1 : 8;
    const float gk = g * kInv255;
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* xr = rowAt(x, xs, r);
        const uint8_t* yr = Y == HY::Factor ? nullptr : rowAt(y, ys, r);
        uint8_t* dr = rowAt(d, ds, r);
        size_t i = 0;
        for (; i + 2 <= w; i += 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dr + 8 * i),
                             argbBlock<Y, op>(xr + 8 * i, yr ? yr + yUnit * i : nullptr, g, gk));
        if (i < w) {
            uint8_t xt[16] = {}, yt[16] = {}, out[16];
            std::memcpy(xt, xr + 8 * i, 8);
            if (yr)
                std::memcpy(yt, yr + yUnit * i, yUnit);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), argbBlock<Y, op>(xt, yt, g, gk));
            std::memcpy(dr + 8 * i, out, 8);
        }
    }
}

} // namespace

extern "C" {

void composite_in_A8_ARGB64_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const void* y, size_t ys, uint8_t* d,
                                 size_t ds)
{
    rowsA8<HX::A8, HOp::In>(w, h, x, xs, bytes(y), ys, d, ds, 0.0f);
}

void composite_out_A8_ARGB64_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const void* y, size_t ys, uint8_t* d,
                                  size_t ds)
{
    rowsA8<HX::A8, HOp::Out>(w, h, x, xs, bytes(y), ys, d, ds, 0.0f);
}

void composite_out_A8_ARGB64_Alpha_AVX2(size_t w, size_t h, const uint8_t* x, size_t xs, const void* y, size_t ys,
                                        uint8_t* d, size_t ds, float g)
{
    rowsA8<HX::A8, HOp::OutAlpha>(w, h, x, xs, bytes(y), ys, d, ds, g);
}

void composite_in_Solid_ARGB64_AVX2(size_t w, size_t h, const void* y, size_t ys, uint8_t* d, size_t ds)
{
    rowsA8<HX::Solid, HOp::In>(w, h, nullptr, 0, bytes(y), ys, d, ds, 0.0f);
}

void composite_out_Solid_ARGB64_AVX2(size_t w, size_t h, const void* y, size_t ys, uint8_t* d, size_t ds)
{
    rowsA8<HX::Solid, HOp::Out>(w, h, nullptr, 0, bytes(y), ys, d, ds, 0.0f);
}

void composite_out_Solid_ARGB64_Alpha_AVX2(size_t w, size_t h, const void* y, size_t ys, uint8_t* d, size_t ds, float g)
{
    rowsA8<HX::Solid, HOp::OutAlpha>(w, h, nullptr, 0, bytes(y), ys, d, ds, g);
}

void composite_in_ARGB64_A8_AVX2(size_t w, size_t h, const void* x, size_t xs, const uint8_t* y, size_t ys, void* d,
                                 size_t ds)
{
    rowsARGB64<HY::A8, HOp::In>(w, h, bytes(x), xs, y, ys, bytes(d), ds, 0.0f);
}

void composite_out_ARGB64_A8_AVX2(size_t w, size_t h, const void* x, size_t xs, const uint8_t* y, size_t ys, void* d,
                                  size_t ds)
{
    rowsARGB64<HY::A8, HOp::Out>(w, h, bytes(x), xs, y, ys, bytes(d), ds, 0.0f);
}

void composite_out_ARGB64_A8_Alpha_AVX2(size_t w, size_t h, const void* x, size_t xs, const uint8_t* y, size_t ys,
                                        void* d, size_t ds, float g)
{
    rowsARGB64<HY::A8, HOp::OutAlpha>(w, h, bytes(x), xs, y, ys, bytes(d), ds, g);
}

void composite_out_ARGB64_Solid_AVX2(size_t w, size_t h, const void* x, size_t xs, void* d, size_t ds, float v)
{
    rowsARGB64<HY::Factor, HOp::In>(w, h, bytes(x), xs, nullptr, 0, bytes(d), ds, v);
}

void composite_in_ARGB64_ARGB64_AVX2(size_t w, size_t h, const void* x, size_t xs, const void* y, size_t ys, void* d,
                                     size_t ds)
{
    rowsARGB64<HY::ARGB64, HOp::In>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, 0.0f);
}

void composite_out_ARGB64_ARGB64_AVX2(size_t w, size_t h, const void* x, size_t xs, const void* y, size_t ys, void* d,
                                      size_t ds)
{
    rowsARGB64<HY::ARGB64, HOp::Out>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, 0.0f);
}

void composite_out_ARGB64_ARGB64_Alpha_AVX2(size_t w, size_t h, const void* x, size_t xs, const void* y, size_t ys,
                                            void* d, size_t ds, float g)
{
    rowsARGB64<HY::ARGB64, HOp::OutAlpha>(w, h, bytes(x), xs, bytes(y), ys, bytes(d), ds, g);
}

} // extern "C"
