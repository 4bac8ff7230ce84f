/*
 * Widens half-float channels to float, divides colour by alpha, applies a transfer curve and packs
 * the result into 8-bit channels. One row loop, convert(), does this for the three public
 * converters, which differ only in the curve they pass. The HLG and PQ ones first scale linear
 * light to the range their curve expects. No state is kept between calls.
 */
#include "device/svglib/paint/internal/HalfFloatKernels.h"

#include <cmath>
#include <cstring>

namespace svg::kernels {

float halfToFloat(uint16_t h)
{
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1F;
    const uint32_t mant = h & 0x3FF;
    float f;
    // Zero and subnormals have no implied leading one: the mantissa counts steps of 2^-24, so
    // 0x0001 gives 2^-24.
    if (exp == 0) {
        f = std::ldexp(static_cast<float>(mant), -24);
        return sign ? -f : f;
    }
    uint32_t bits;
    // The exponent bias goes from 15 to 127, hence 112: 0x3C00 has exponent 15, which becomes 127
    // and gives 1.0. Exponent 31 maps to all ones, so infinities and NaNs stay what they are.
    if (exp == 31)
        bits = sign | 0x7F800000u | (mant << 13);
    else
        bits = sign | ((exp + 112) << 23) | (mant << 13);
    std::memcpy(&f, &bits, 4);
    return f;
}

namespace {

float clamp01(float v)
{
    // A NaN fails the first comparison and becomes 0, so lround() never receives one.
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

float srgbOETF(float v)
{
    v = clamp01(v);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

// BT.2100 HLG for a 1000 cd/m² display: scene light in [0, 1].
float hlgOETF(float v)
{
    v = clamp01(v);
    constexpr float a = 0.17883277f, b = 0.28466892f, c = 0.55991073f;
    return v <= 1.0f / 12 ? std::sqrt(3 * v) : a * std::log(12 * v - b) + c;
}

// SMPTE ST 2084 of a luminance relative to 10,000 cd/m².
float pqOETF(float v)
{
    v = clamp01(v);
    constexpr float m1 = 0.1593017578125f, m2 = 78.84375f, c1 = 0.8359375f, c2 = 18.8515625f, c3 = 18.6875f;
    const float p = std::pow(v, m1);
    return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

template <typename Curve>
void convert(const unsigned char* src, long srcStride, uint32_t* dst, int dstStride, int width, int height,
             Curve curve)
{
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = src + srcStride * y;
        // dstStride counts bytes, so the row is found through a byte pointer.
        auto* out = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(dst) + static_cast<long>(dstStride) * y);
        for (int x = 0; x < width; ++x) {
            uint16_t h[4];
            std::memcpy(h, row + 8 * x, 8);
            const float a = clamp01(halfToFloat(h[3]));
            uint32_t px = static_cast<uint32_t>(std::lround(a * 255)) << 24;
            for (int c = 0; c < 3; ++c) {
                // Encoded unpremultiplied, then premultiplied again in 8 bits.
                const float linear = a > 0 ? halfToFloat(h[c]) / a : 0;
                // The curve is not linear, so it must see colour without alpha: alpha 0.5 with
                // stored red 0.5 encodes linear 1.0, then halves the result.
                const float e = curve(linear) * a;
                px |= static_cast<uint32_t>(std::lround(clamp01(e) * 255)) << (8 * c);
            }
            out[x] = px;
        }
    }
}

} // namespace

void ABGR64_to_sRGB32_x4(const unsigned char* src, long srcStride, uint32_t* dst, int dstStride, int width, int height)
{
    convert(src, srcStride, dst, dstStride, width, height, srgbOETF);
}

void ABGR64_to_HLG32_x4(const unsigned char* src, long srcStride, uint32_t* dst, int dstStride, int width, int height,
                        float scale)
{
    // HLG's 1.0 is 1000 cd/m², so a scale of 203 turns linear 1.0 into 0.203; light above the peak
    // is clamped by the curve.
    const float k = scale / 1000.0f;
    convert(src, srcStride, dst, dstStride, width, height, [k](float v) { return hlgOETF(v * k); });
}

void ABGR64_to_PQ32_x4(const unsigned char* src, long srcStride, uint32_t* dst, int dstStride, int width, int height,
                       float scale)
{
    // PQ is relative to 10,000 cd/m²: a scale of 203 turns linear 1.0 into 0.0203.
    const float k = scale / 10000.0f;
    convert(src, srcStride, dst, dstStride, width, height, [k](float v) { return pqOETF(v * k); });
}

} // namespace svg::kernels
