// AVX2 bodies of the fills, and the half-float fill (F16C).
#include "device/svglib/kernels/FillCopy.h"

#include "device/svglib/kernels/internal/AVX2.h"

namespace {

// Rows of `w` units of `unit` bytes: groups of four 32-byte stores, single 32-byte stores, then
// the last units one at a time.
template <size_t unit, typename Tail>
void fillRows(size_t w, size_t h, uint8_t* dst, size_t stride, __m256i v, Tail tail)
{
    constexpr size_t perBlock = 32 / unit;
    for (size_t r = 0; r < h; ++r) {
        uint8_t* d = rowAt(dst, stride, r);
        size_t i = 0;
        for (; i + 4 * perBlock <= w; i += 4 * perBlock) {
            storeu256(d + unit * i, v);
            storeu256(d + unit * i + 32, v);
            storeu256(d + unit * i + 64, v);
            storeu256(d + unit * i + 96, v);
        }
        for (; i + perBlock <= w; i += perBlock)
            storeu256(d + unit * i, v);
        for (; i < w; ++i)
            tail(d + unit * i);
    }
}

} // namespace

extern "C" {

void fill_A8_AVX2(size_t w, size_t h, uint8_t* dst, size_t stride, uint8_t value)
{
    fillRows<1>(w, h, dst, stride, _mm256_set1_epi8(static_cast<char>(value)), [value](uint8_t* p) { *p = value; });
}

void fill_ARGB32_AVX2(size_t w, size_t h, uint32_t* dst, size_t stride, uint32_t value)
{
    fillRows<4>(w, h, bytes(dst), stride, _mm256_set1_epi32(static_cast<int>(value)),
                [value](uint8_t* p) { store32(p, value); });
}

void fill_ARGB64_AVX2(size_t w, size_t h, void* dst, size_t stride, const float* bgra)
{
    const __m128i halves = _mm_cvtps_ph(_mm_loadu_ps(bgra), _MM_FROUND_TO_NEAREST_INT);
    const long long pixel = _mm_cvtsi128_si64(halves);
    fillRows<8>(w, h, bytes(dst), stride, _mm256_set1_epi64x(pixel),
                [pixel](uint8_t* p) { std::memcpy(p, &pixel, 8); });
}

} // extern "C"
