/*
 * Converts colours and pixel rows between sRGB and linear light in a mode's working gamut. Colour
 * goes through two steps whose order depends on direction: towards the mode the transfer curve is
 * undone first and the primaries matrix applied second, and towards sRGB the matrix comes first.
 * The row functions widen halves to floats in a scratch row, work there and narrow the result
 * again. Those that call the AVX2 and F16C kernels check available() first and leave the
 * destination untouched when it is false. The matrices and curve tables are function-local
 * statics, built on first use and constant afterwards.
 */
#include "device/svglib/paint/internal/WideFrame.h"

#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/style/ColorMatrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace svg::wideframe {

namespace {

// Takes linear values, so callers decode the sRGB curve beforehand. scRGB falls through to the
// identity because its working primaries are those of sRGB.
const ColorMatrix& fromSRGB(RenderingMode mode)
{
    static const ColorMatrix p3 = ColorMatrix::ChangePrimaries(workingPrimaries(sRGB), workingPrimaries(DisplayP3));
    static const ColorMatrix rec2020 = ColorMatrix::ChangePrimaries(workingPrimaries(sRGB), workingPrimaries(Rec2020));
    static const ColorMatrix identity;
    return mode == DisplayP3 ? p3 : mode == Rec2020 ? rec2020 : identity;
}

// Yields linear values, still to be encoded by whoever needs sRGB codes; the opposite direction of
// fromSRGB with the same identity fallback.
const ColorMatrix& toSRGB(RenderingMode mode)
{
    static const ColorMatrix p3 = ColorMatrix::ChangePrimaries(workingPrimaries(DisplayP3), workingPrimaries(sRGB));
    static const ColorMatrix rec2020 = ColorMatrix::ChangePrimaries(workingPrimaries(Rec2020), workingPrimaries(sRGB));
    static const ColorMatrix identity;
    return mode == DisplayP3 ? p3 : mode == Rec2020 ? rec2020 : identity;
}

// The linear value of each 8-bit sRGB code.
const std::array<float, 256>& decodeTable()
{
    // Filled by the first call; C++ makes concurrent first callers wait until the table is
    // complete.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// The matrix's coefficients held by value, applied inline in the pixel loops.
struct Mat3 {
    explicit Mat3(const ColorMatrix& cm)
    {
        // Applying the matrix to the three unit vectors gives its columns, so k[i][j] is the share
        // of input channel j in output channel i.
        const ColorVector r = cm.apply({1, 0, 0}), g = cm.apply({0, 1, 0}), b = cm.apply({0, 0, 1});
        for (int i = 0; i < 3; ++i) {
            k[i][0] = r[i];
            k[i][1] = g[i];
            k[i][2] = b[i];
        }
    }
    // The inputs are passed by value, so out may point at the very floats they came from;
    // halvesToSRGBPrimaries relies on this.
    void apply(float r, float g, float b, float* out) const
    {
        out[0] = k[0][0] * r + k[0][1] * g + k[0][2] * b;
        out[1] = k[1][0] * r + k[1][1] * g + k[1][2] * b;
        out[2] = k[2][0] * r + k[2][1] * g + k[2][2] * b;
    }
    float k[3][3];
};

inline float clamp01(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; // NaN too
}

} // namespace

void drawingColour(RenderingMode mode, float& r, float& g, float& b)
{
    if (!isWide(mode))
        return;
    const ColorMatrix& m = toSRGB(mode);
    const ColorVector c = m.isIdentity() ? ColorVector{r, g, b} : m.apply({r, g, b});
    auto encode = [](float v) {
        // Clipping follows the matrix because a colour inside the wide gamut can leave 0..1 only
        // once expressed in sRGB primaries. Linear 0.5 encodes to about 0.735.
        const double x = clamp01(v);
        return static_cast<float>(x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
    };
    r = encode(c[0]);
    g = encode(c[1]);
    b = encode(c[2]);
}

void modeColour(RenderingMode mode, float& r, float& g, float& b)
{
    if (!isWide(mode))
        return;
    auto decode = [](float v) {
        const double x = clamp01(v);
        return static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    };
    // Decoding must come before the matrix, which holds for linear light only.
    const ColorVector lin = {decode(r), decode(g), decode(b)};
    const ColorMatrix& m = fromSRGB(mode);
    const ColorVector c = m.isIdentity() ? lin : m.apply(lin);
    r = c[0];
    g = c[1];
    b = c[2];
}

namespace {

// The sRGB transfer function mirrored for negative values and continued above 1 (NaN counts as 0).
float encodeExtended(float v)
{
    // NaN is the one value that differs from itself.
    if (!(v == v))
        return 0.0f;
    // Working on the magnitude and restoring the sign makes the curve odd: 0.5 gives about 0.735
    // and -0.5 about -0.735. It also keeps negative bases out of pow, which would return NaN.
    const double a = std::fabs(static_cast<double>(v));
    const double e = a <= 0.0031308 ? 12.92 * a : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
    return static_cast<float>(v < 0 ? -e : e);
}

// Inverse of encodeExtended, with the same treatment of sign and NaN.
float decodeExtended(float v)
{
    if (!(v == v))
        return 0.0f;
    const double a = std::fabs(static_cast<double>(v));
    const double d = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return static_cast<float>(v < 0 ? -d : d);
}

} // namespace

void encodedColourUnclipped(RenderingMode mode, float& r, float& g, float& b)
{
    if (!isWide(mode))
        return;
    // The identity case skips the multiplication, so scRGB components reach the curve exactly as
    // given.
    const ColorMatrix& m = toSRGB(mode);
    const ColorVector c = m.isIdentity() ? ColorVector{r, g, b} : m.apply({r, g, b});
    r = encodeExtended(c[0]);
    g = encodeExtended(c[1]);
    b = encodeExtended(c[2]);
}

void modeColourUnclipped(RenderingMode mode, float& r, float& g, float& b)
{
    if (!isWide(mode))
        return;
    const ColorVector lin = {decodeExtended(r), decodeExtended(g), decodeExtended(b)};
    const ColorMatrix& m = fromSRGB(mode);
    const ColorVector c = m.isIdentity() ? lin : m.apply(lin);
    r = c[0];
    g = c[1];
    b = c[2];
}

bool available()
{
    // Both flags are needed: the half conversions use F16C instructions and the arithmetic around
    // them AVX2.
    return gs_bHasAVX2 && gs_bHasF16C;
}

H273ColorPrimaries workingPrimaries(RenderingMode mode)
{
    switch (mode) {
    case DisplayP3:
        return static_cast<H273ColorPrimaries>(12);
    case Rec2020:
        return static_cast<H273ColorPrimaries>(9);
    // scRGB lands here too, which is what makes its matrices the identity.
    default:
        return static_cast<H273ColorPrimaries>(1);
    }
}

bool isWide(RenderingMode mode)
{
    return mode == DisplayP3 || mode == Rec2020 || mode == scRGB;
}

// Plain scalar code that needs no processor feature, hence no available() check. dstFloats counts
// floats, not bytes, while srcStride is in bytes.
void bytesToFloats(RenderingMode mode, const uint8_t* src, size_t srcStride, bool opaque, float* dst, size_t dstFloats,
                   int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const std::array<float, 256>& lut = decodeTable();
    const Mat3 m(fromSRGB(mode));
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
        float* d = dst + static_cast<size_t>(y) * dstFloats;
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
            const unsigned a = opaque ? 255u : s[3];
            // Leaves early because the unpremultiplying below divides by alpha.
            if (a == 0) {
                d[0] = d[1] = d[2] = d[3] = 0.0f;
                continue;
            }
            // Unpremultiplied codes (premultiplied colour never exceeds alpha; clamp if it does).
            auto code = [a](unsigned c) { return a == 255 ? c : std::min(255u, (c * 255u + a / 2) / a); };
            // The curve is not linear, so colour is unpremultiplied before decoding and
            // premultiplied again after the matrix. With alpha 128 and a byte of 64, code gives
            // (64 * 255 + 64) / 128 = 128, which decodes to about 0.216 and, times 128/255, is
            // stored as about 0.108 where the matrix is the identity.
            float lin[3];
            // Bytes lie in memory as B, G, R, A, so red is read from index 2; the floats come out
            // as R, G, B, A.
            m.apply(lut[code(s[2])], lut[code(s[1])], lut[code(s[0])], lin);
            const float af = static_cast<float>(a) / 255.0f;
            d[0] = lin[0] * af;
            d[1] = lin[1] * af;
            d[2] = lin[2] * af;
            d[3] = af;
        }
    }
}

void bytesToHalves(RenderingMode mode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height, bool opaque)
{
    if (!available() || width <= 0 || height <= 0)
        return;
    std::vector<float> row(static_cast<size_t>(width) * 4, 0.0f);
    for (int y = 0; y < height; ++y) {
        bytesToFloats(mode, src + static_cast<size_t>(y) * srcStride, srcStride, opaque, row.data(), row.size(), width,
                      1);
        // Converts width * 4 values exactly, which is why padding beyond the width keeps its
        // content.
        fp32_to_fp16_AVX2(row.data(), reinterpret_cast<uint16_t*>(dst + static_cast<size_t>(y) * dstStride),
                          static_cast<size_t>(width) * 4);
    }
}

// Works on premultiplied colour directly: the matrix is linear, so scaling by alpha before or
// after it gives the same result. Source and destination may be the same rows, since each row is
// read completely before it is written.
void halvesToSRGBPrimaries(RenderingMode mode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                           int width, int height)
{
    if (!available() || width <= 0 || height <= 0)
        return;
    const size_t bw = blockWidth(width);
    const ColorMatrix& m = toSRGB(mode);
    // With nothing to convert the rows are copied bit for bit, 8 bytes a pixel, and a row that is
    // already in place is skipped.
    if (m.isIdentity()) {
        for (int y = 0; y < height; ++y)
            if (dst + static_cast<size_t>(y) * dstStride != src + static_cast<size_t>(y) * srcStride)
                std::memmove(dst + static_cast<size_t>(y) * dstStride, src + static_cast<size_t>(y) * srcStride,
                             bw * 8);
        return;
    }
    const Mat3 k(m);
    std::vector<float> row(bw * 4);
    for (int y = 0; y < height; ++y) {
        fp16_to_fp32_AVX2(reinterpret_cast<const uint16_t*>(src + static_cast<size_t>(y) * srcStride), row.data(),
                          bw * 4);
        for (size_t x = 0; x < bw; ++x) {
            float* p = &row[x * 4];
            // Alpha in p[3] is left alone.
            k.apply(p[0], p[1], p[2], p);
        }
        fp32_to_fp16_AVX2(row.data(), reinterpret_cast<uint16_t*>(dst + static_cast<size_t>(y) * dstStride), bw * 4);
    }
}

void halvesToBytes(RenderingMode mode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height, bool opaque)
{
    if (!available() || width <= 0 || height <= 0)
        return;
    // Source rows must be readable up to the whole block, as the kernel takes 4 pixels at a time;
    // the destination receives width pixels only. Width 5 reads 8 pixels and writes 5.
    const size_t bw = blockWidth(width);
    const ColorMatrix& m = toSRGB(mode);
    std::vector<float> row(bw * 4);
    std::vector<uint16_t> halves(bw * 4);
    std::vector<uint8_t> alpha(bw);
    std::vector<uint32_t> codes(bw);
    for (int y = 0; y < height; ++y) {
        fp16_to_fp32_AVX2(reinterpret_cast<const uint16_t*>(src + static_cast<size_t>(y) * srcStride), row.data(),
                          bw * 4);
        // Unpremultiplied colour over sRGB primaries, clipped to 0..1 before the output kernel
        // encodes it; alpha rounded to a byte.
        for (size_t x = 0; x < bw; ++x) {
            float* p = &row[x * 4];
            const float a = opaque ? 1.0f : clamp01(p[3]);
            alpha[x] = static_cast<uint8_t>(std::lround(a * 255.0f));
            // An alpha below about 0.002 rounds to 0. Clearing the pixel here avoids dividing by
            // zero or a tiny value, and the final multiplication by 0 gives black whatever the
            // kernel returns.
            if (alpha[x] == 0) {
                p[0] = p[1] = p[2] = 0.0f;
                continue;
            }
            const float div = opaque ? 1.0f : a;
            const ColorVector u = {p[0] / div, p[1] / div, p[2] / div};
            const ColorVector c = m.isIdentity() ? u : m.apply(u);
            p[0] = clamp01(c[0]);
            p[1] = clamp01(c[1]);
            p[2] = clamp01(c[2]);
            // The colour is now unpremultiplied, so the kernel gets alpha 1; the real alpha waits
            // in the alpha array.
            p[3] = 1.0f;
        }
        fp32_to_fp16_AVX2(row.data(), halves.data(), bw * 4);
        // One row is passed: bw * 8 bytes of halves in, bw * 4 bytes of codes out, bw / 4 blocks.
        ABGR64_to_sRGB32_x4_AVX2(halves.data(), static_cast<std::ptrdiff_t>(bw * 8), codes.data(), bw * 4, bw / 4, 1);
        uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
        for (int x = 0; x < width; ++x, d += 4) {
            const unsigned a = alpha[x];
            const uint32_t w = codes[x];
            // Premultiplies the encoded code, rounding to nearest: 200 at alpha 128 gives (25600 +
            // 127) / 255 = 100.
            auto pre = [a](uint32_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
            d[0] = pre(w & 0xFF);
            d[1] = pre((w >> 8) & 0xFF);
            d[2] = pre((w >> 16) & 0xFF);
            d[3] = static_cast<uint8_t>(a);
        }
    }
}

// Four halves at a time: NaN to 0, infinities to the largest finite half, alpha 1 when opaque.
static __attribute__((target("avx2,f16c"))) void finiteRow(const uint16_t* in, uint16_t* out, size_t pixels,
                                                           bool opaque)
{
    // Selects lanes 3 and 7, the alphas of the two pixels; setr lists the lowest lane first.
    const __m256 alpha = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
    auto pair = [&](const uint16_t* s, uint16_t* d) __attribute__((target("avx2,f16c")))
    {
        __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        // The comparison mask is all zeros for NaN lanes. This has to precede the clamp, because
        // min returns its second operand for NaN and would turn it into 65504.
        v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
        v = _mm256_max_ps(_mm256_min_ps(v, _mm256_set1_ps(65504.0f)), _mm256_set1_ps(-65504.0f));
        if (opaque)
            v = _mm256_blendv_ps(v, _mm256_set1_ps(1.0f), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    };
    size_t x = 0;
    for (; x + 2 <= pixels; x += 2)
        pair(in + 4 * x, out + 4 * x);
    // An odd last pixel goes through 16-byte buffers, so neither the load nor the store touches
    // memory beyond its 8 bytes.
    if (x < pixels) {
        uint16_t s[8] = {}, d[8];
        std::memcpy(s, in + 4 * x, 8);
        pair(s, d);
        std::memcpy(out + 4 * x, d, 8);
    }
}

void copyFinite(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width, int height,
                bool opaque)
{
    if (!available() || width <= 0 || height <= 0)
        return;
    for (int y = 0; y < height; ++y)
        finiteRow(reinterpret_cast<const uint16_t*>(src + static_cast<size_t>(y) * srcStride),
                  reinterpret_cast<uint16_t*>(dst + static_cast<size_t>(y) * dstStride), static_cast<size_t>(width),
                  opaque);
}

namespace {

// Every half's value through the extended curve one way or the other: a lookup by its bits.
const std::vector<float>& halfCurve(bool decode)
{
    // Index 0 encodes and index 1 decodes, with 65536 floats each. Filling them runs an F16C
    // kernel, so callers check available() before the first call.
    static const std::array<std::vector<float>, 2> tables = [] {
        std::vector<float> t[2] = {std::vector<float>(65536), std::vector<float>(65536)};
        std::vector<uint16_t> bits(65536);
        std::vector<float> values(65536);
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = static_cast<uint16_t>(i);
        fp16_to_fp32_AVX2(bits.data(), values.data(), values.size());
        // Decoding large values overshoots the half range, so results are clamped to what a half
        // can hold.
        auto finite = [](float v) { return v == v ? std::clamp(v, -65504.0f, 65504.0f) : 0.0f; };
        for (size_t i = 0; i < values.size(); ++i) {
            t[0][i] = finite(encodeExtended(values[i]));
            t[1][i] = finite(decodeExtended(values[i]));
        }
        return std::array<std::vector<float>, 2>{std::move(t[0]), std::move(t[1])};
    }();
    return tables[decode ? 1 : 0];
}

} // namespace

void transferHalves(bool decode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                    int height, bool opaque)
{
    if (!available() || width <= 0 || height <= 0)
        return;
    // Unpremultiplied values are narrowed to halves so that their 16 bits index this table,
    // replacing a pow per channel. Encoding a premultiplied 0.25 at alpha 0.5 looks up 0.5, gets
    // about 0.735 and stores about 0.368.
    const std::vector<float>& curve = halfCurve(decode);
    const size_t n = static_cast<size_t>(width);
    std::vector<float> row(n * 4), unpre(n * 3);
    std::vector<uint16_t> bits(n * 3);
    for (int y = 0; y < height; ++y) {
        fp16_to_fp32_AVX2(reinterpret_cast<const uint16_t*>(src + static_cast<size_t>(y) * srcStride), row.data(),
                          row.size());
        for (size_t x = 0; x < n; ++x) {
            float& a = row[x * 4 + 3];
            // Written back into the row, so the second loop and the final store use the cleaned
            // alpha. Values above 1 are kept.
            a = opaque ? 1.0f : (a > 0 ? std::min(a, 65504.0f) : 0.0f); // NaN too
            // Zero alpha gives a zero factor and thus zero colour. The smallest positive half is
            // 2^-24, so the reciprocal stays finite.
            const float inv = a > 0 ? 1.0f / a : 0.0f;
            for (int k = 0; k < 3; ++k) {
                // An infinite colour at zero alpha becomes NaN here, which the next line turns
                // into 0.
                const float v = row[x * 4 + k] * inv;
                unpre[x * 3 + k] = v == v ? std::clamp(v, -65504.0f, 65504.0f) : 0.0f;
            }
        }
        fp32_to_fp16_AVX2(unpre.data(), bits.data(), unpre.size());
        for (size_t x = 0; x < n; ++x) {
            const float a = row[x * 4 + 3];
            for (int k = 0; k < 3; ++k) {
                const float v = curve[bits[x * 3 + k]] * a;
                // Alpha may exceed 1, so the product can pass the half range even though the curve
                // value does not.
                row[x * 4 + k] = std::clamp(v, -65504.0f, 65504.0f);
            }
        }
        fp32_to_fp16_AVX2(row.data(), reinterpret_cast<uint16_t*>(dst + static_cast<size_t>(y) * dstStride),
                          row.size());
    }
}

} // namespace svg::wideframe
