// Plain C++ references of the pixel kernels (header-only; tests and fuzz targets), written pixel
// by pixel from the operations' definitions and deliberately unlike the bodies: no blocks, no
// vectors. Every pointer is a byte pointer; strides in bytes; every reference writes exactly the
// bytes its kernel may write.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace svg::kernelref {

// ---- the 8-bit arithmetic ----

inline uint8_t mul255(unsigned a, unsigned b)
{
    // Adding 128 and folding the high byte back in gives a x b / 255 rounded to nearest without a
    // division, as long as both factors lie in 0..255. For 128 x 128, t is 16512, 16512 + 64 is
    // 16576, and the shift leaves 64 (64.25 exactly). 255 leaves the other factor unchanged and 0
    // clears it.
    const unsigned t = a * b + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

inline uint8_t alphaOf(const uint8_t* argb32)
{
    return argb32[3];
}

// ---- 8-bit compositing: x is the first operand, y the second, g the opacity, v the factor ----

// A8 destination, A8 first operand, factor per pixel.
template <typename Factor>
void a8ByFactor(size_t w, size_t h, const uint8_t* x, size_t xs, uint8_t* d, size_t ds, Factor f)
{
    // Both sources of a pixel are read before its byte is stored, so d may be the same rows as x
    // or as an A8 y. The bytes between w and the stride are not touched, and a zero w or h writes
    // nothing.
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i)
            d[r * ds + i] = mul255(x[r * xs + i], f(r, i));
}

// A8 destination from the factor alone (Solid first operand).
template <typename Factor> void a8OfFactor(size_t w, size_t h, uint8_t* d, size_t ds, Factor f)
{
    // A solid operand counts as 255, and mul255(255, k) is k, so the factor is stored without a
    // multiplication. f must therefore already return a value in 0..255; the cast would silently
    // drop higher bits.
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i)
            d[r * ds + i] = static_cast<uint8_t>(f(r, i));
}

// ARGB32 destination: all four bytes of x's pixel times the pixel's factor.
template <typename Factor>
void argbByFactor(size_t w, size_t h, const uint8_t* x, size_t xs, uint8_t* d, size_t ds, Factor f)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i) {
            // The factor is fetched once, before any of the four bytes is stored. If y and d are
            // the same ARGB32 pixels, the alpha would otherwise be overwritten by the time a later
            // pass over the pixel needed it.
            const unsigned k = f(r, i);
            for (size_t c = 0; c < 4; ++c)
                d[r * ds + 4 * i + c] = mul255(x[r * xs + 4 * i + c], k);
        }
}

inline void composite_in_A8_A8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                               size_t ds)
{
    a8ByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return y[r * ys + i]; });
}

inline void composite_out_A8_A8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                uint8_t* d, size_t ds)
{
    // y is at most 255, so the unsigned subtraction cannot wrap and the factor stays in the range
    // mul255 needs.
    a8ByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return 255u - y[r * ys + i]; });
}

inline void composite_out_A8_A8_Alpha(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                      uint8_t* d, size_t ds, uint8_t g)
{
    // There are two separate roundings here: first g x y, then x times the complement. With g 128,
    // y 255 and x 255, the inner product is 128, the factor 127 and the result 127; a single
    // rounding at the end could give a different byte.
    a8ByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return 255u - mul255(g, y[r * ys + i]); });
}

inline void composite_out_A8_Solid(size_t w, size_t h, const uint8_t* x, size_t xs, uint8_t* d, size_t ds, uint8_t v)
{
    // v is the finished factor and is not complemented here, unlike y in the other out forms: 255
    // copies x and 0 clears the destination.
    a8ByFactor(w, h, x, xs, d, ds, [&](size_t, size_t) { return unsigned(v); });
}

inline void composite_out_Solid_A8(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds)
{
    a8OfFactor(w, h, d, ds, [&](size_t r, size_t i) { return 255u - y[r * ys + i]; });
}

inline void composite_out_Solid_A8_Alpha(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
                                         uint8_t g)
{
    a8OfFactor(w, h, d, ds, [&](size_t r, size_t i) { return 255u - mul255(g, y[r * ys + i]); });
}

inline void composite_in_A8_ARGB32(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                   uint8_t* d, size_t ds)
{
    // x and d advance one byte per pixel but y advances four, hence 4 * i; the y rows must hold 4
    // x w bytes.
    a8ByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return alphaOf(y + r * ys + 4 * i); });
}

inline void composite_out_A8_ARGB32(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                    uint8_t* d, size_t ds)
{
    a8ByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return 255u - alphaOf(y + r * ys + 4 * i); });
}

inline void composite_out_A8_ARGB32_Alpha(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                          uint8_t* d, size_t ds, uint8_t g)
{
    a8ByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return 255u - mul255(g, alphaOf(y + r * ys + 4 * i)); });
}

inline void composite_in_Solid_ARGB32(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds)
{
    a8OfFactor(w, h, d, ds, [&](size_t r, size_t i) { return unsigned(alphaOf(y + r * ys + 4 * i)); });
}

inline void composite_out_Solid_ARGB32(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds)
{
    a8OfFactor(w, h, d, ds, [&](size_t r, size_t i) { return 255u - alphaOf(y + r * ys + 4 * i); });
}

inline void composite_out_Solid_ARGB32_Alpha(size_t w, size_t h, const uint8_t* y, size_t ys, uint8_t* d, size_t ds,
                                             uint8_t g)
{
    a8OfFactor(w, h, d, ds, [&](size_t r, size_t i) { return 255u - mul255(g, alphaOf(y + r * ys + 4 * i)); });
}

inline void composite_in_ARGB32_A8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                   uint8_t* d, size_t ds)
{
    // Alpha is scaled along with the three colours, so a premultiplied x gives a premultiplied
    // result.
    argbByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return unsigned(y[r * ys + i]); });
}

inline void composite_out_ARGB32_A8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                    uint8_t* d, size_t ds)
{
    argbByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return 255u - y[r * ys + i]; });
}

inline void composite_out_ARGB32_A8_Alpha(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                          uint8_t* d, size_t ds, uint8_t g)
{
    argbByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return 255u - mul255(g, y[r * ys + i]); });
}

inline void composite_out_ARGB32_Solid(size_t w, size_t h, const uint8_t* x, size_t xs, uint8_t* d, size_t ds,
                                       uint8_t v)
{
    argbByFactor(w, h, x, xs, d, ds, [&](size_t, size_t) { return unsigned(v); });
}

inline void composite_in_ARGB32_ARGB32(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                       uint8_t* d, size_t ds)
{
    argbByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return unsigned(alphaOf(y + r * ys + 4 * i)); });
}

inline void composite_out_ARGB32_ARGB32(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                        uint8_t* d, size_t ds)
{
    argbByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return 255u - alphaOf(y + r * ys + 4 * i); });
}

inline void composite_out_ARGB32_ARGB32_Alpha(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y,
                                              size_t ys, uint8_t* d, size_t ds, uint8_t g)
{
    argbByFactor(w, h, x, xs, d, ds, [&](size_t r, size_t i) { return 255u - mul255(g, alphaOf(y + r * ys + 4 * i)); });
}

// ---- half floats ----

inline float halfToFloat(uint16_t h)
{
    // The sign moves from bit 15 to bit 31 and is kept apart from the magnitude, so that negative
    // zero and negative subnormals keep it: 0x8000 becomes 0x80000000.
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
    uint32_t bits;
    if (exp == 0) {
        const float mag = static_cast<float>(mant) * 5.9604645e-8f; // mant x 2^-24, exact
        std::memcpy(&bits, &mag, 4);
        bits |= sign;
    } else if (exp == 31) {
        bits = sign | 0x7F800000u | (mant << 13) | (mant ? 0x400000u : 0u); // a NaN comes out quiet
    } else {
        // A half's exponent is biased by 15 and a float's by 127, hence 112; the 10 mantissa bits
        // go to the top of the float's 23. For 0x3C00, the exponent 15 becomes 127 and the result
        // is 0x3F800000, which is 1.0.
        bits = sign | ((exp + 112) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Round to nearest, ties to even; beyond the largest half: infinity; NaN stays NaN (quiet).
inline uint16_t floatToHalf(float f)
{
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000);
    const uint32_t ax = x & 0x7FFFFFFF;
    // With the sign removed, the bit patterns order like the magnitudes, so an integer comparison
    // finds the NaNs. The top ten mantissa bits are kept, and 0x7E00 sets the quiet bit, so that
    // the payload cannot shrink to zero and read as infinity.
    if (ax > 0x7F800000)
        return static_cast<uint16_t>(sign | 0x7E00 | ((ax >> 13) & 0x3FF));
    if (ax >= 0x47800000) // 65536 and above, infinity
        return static_cast<uint16_t>(sign | 0x7C00);
    if (ax < 0x38800000) { // below the smallest normal half: a multiple of 2^-24
        float a;
        std::memcpy(&a, &ax, 4);
        const double scaled = static_cast<double>(a) * 16777216.0; // exact
        // Rounding is done on the count of 2^-24 steps: 0.5 goes to 0, and 1.5 goes to 2 because 1
        // is odd. A value just below the smallest normal half may round to 1024, which is 0x0400
        // and so already the correct encoding of that normal half.
        double whole = std::floor(scaled);
        const double frac = scaled - whole;
        if (frac > 0.5 || (frac == 0.5 && std::fmod(whole, 2.0) != 0.0))
            whole += 1.0;
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(whole));
    }
    uint32_t h = ((ax >> 23) - 112) << 10 | ((ax >> 13) & 0x3FF);
    // These are the 13 bits that do not fit, and 0x1000 is exactly half a step. For 65520, h is
    // 0x7BFF with rest 0x1000; h is odd, so it goes up to 0x7C00, infinity. This is how values
    // from 65520 up to 65536 overflow although the earlier test lets them pass.
    const uint32_t rest = ax & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
        ++h; // may carry into the exponent, up to infinity
    return static_cast<uint16_t>(sign | h);
}

inline float halfAt(const uint8_t* p, size_t i)
{
    // i counts halves, not bytes. The copy through memcpy lets p have any alignment, which a cast
    // to a uint16_t pointer would not.
    uint16_t h;
    std::memcpy(&h, p + 2 * i, 2);
    return halfToFloat(h);
}

inline void putHalf(uint8_t* p, size_t i, float v)
{
    const uint16_t h = floatToHalf(v);
    std::memcpy(p + 2 * i, &h, 2);
}

// The packed single-precision maximum and minimum: the second operand when either is NaN.
inline float vmax(float a, float b)
{
    // The order of the operands matters: vmax(v, 0.0f) turns a NaN v into 0, whereas vmax(0.0f, v)
    // would pass it on. Equal operands also give b, so a negative zero against 0.0f comes out
    // positive. The clamps below rely on this.
    return a > b ? a : b;
}

inline float vmin(float a, float b)
{
    return a < b ? a : b;
}

// ---- colour matrices ----

// 2048 x c (or 4 x offset) in signed 16 bits: NaN is 0, beyond the range saturates, then rounded
// half away from zero (AVX2) or truncated toward zero (SSE2).
inline int32_t matrixFixed(float c, float scale, bool round)
{
    // NaN and out-of-range values have to be dealt with before the conversions below, since
    // converting them to an integer is undefined in C++. With scale 2048, a coefficient of 1
    // becomes 2048 and one of 16 reaches 32768, which saturates to 32767.
    const float v = c * scale;
    if (v != v)
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    if (!round)
        return static_cast<int32_t>(v); // C++ conversion truncates
    // Working on the magnitude makes ties go away from zero: -2.5 becomes -3, where truncation
    // gives -2. The sum is taken in double because in float the largest value below 0.5 would
    // round up to 1 when 0.5 is added.
    const double a = std::fabs(static_cast<double>(v));
    const double r = std::floor(a + 0.5);
    return static_cast<int32_t>(v < 0 ? -r : r);
}

// RGB24 (rgb24) or ARGB32 pixels, bytes B, G, R, A.
inline void color_matrix_8(size_t w, size_t h, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, const float* m,
                           bool rgb24, bool round)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i) {
            const uint8_t* p = s + r * ss + 4 * i;
            uint8_t* q = d + r * ds + 4 * i;
            // The matrix works on R, G, B, A while the pixel is stored B, G, R, A, so the inputs
            // are reordered here and the outputs are put back below. Results wait in out until all
            // rows are done, which lets s and d be the same pixels.
            const int32_t in[4] = {p[2], p[1], p[0], p[3]};
            int32_t out[3];
            for (int row = 0; row < 3; ++row) {
                // The sum is held in quarters of a byte step. For a coefficient of 1 and an input
                // of 200, 200 x 128 x 2048 >> 16 is 800; adding 2 for rounding and shifting by 2
                // gives 200. Each product is floored by its own shift before it is added, so
                // summing first and shifting once would change some results.
                int64_t sum = 0;
                for (int j = 0; j < 3; ++j)
                    sum += (int64_t(in[j]) * 128 * matrixFixed(m[4 * row + j], 2048.0f, round)) >> 16;
                // For RGB24 the fourth column is a constant in byte steps, scaled by 4 to match
                // the quarters of the sum. For ARGB32 it multiplies the pixel's alpha instead,
                // like the other three columns.
                if (rgb24)
                    sum += matrixFixed(m[4 * row + 3], 4.0f, round) + 2;
                else
                    sum += ((int64_t(in[3]) * 128 * matrixFixed(m[4 * row + 3], 2048.0f, round)) >> 16) + 2;
                const int64_t v = sum >> 2;
                out[row] = v < 0 ? 0 : v > 255 ? 255 : int32_t(v);
            }
            q[0] = uint8_t(out[2]);
            q[1] = uint8_t(out[1]);
            q[2] = uint8_t(out[0]);
            q[3] = rgb24 ? 255 : p[3];
        }
}

// XBGR64 (withAlpha false) or ABGR64 pixels, halves R, G, B, fourth.
inline void color_matrix_64(size_t w, size_t h, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, const float* m,
                            bool withAlpha)
{
    // v has to be the first operand of vmax, so that a NaN channel becomes 0 before the upper
    // limit is applied.
    auto clamp01 = [](float v) { return vmin(vmax(v, 0.0f), 1.0f); };
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i) {
            const uint8_t* p = s + r * ss + 8 * i;
            uint8_t* q = d + r * ds + 8 * i;
            const float R = halfAt(p, 0), G = halfAt(p, 1), B = halfAt(p, 2), A = halfAt(p, 3);
            for (int row = 0; row < 3; ++row) {
                const float* c = m + 4 * row;
                float v = c[0] * R + c[1] * G;
                // The brackets are part of the expected result: float addition is not associative,
                // and the two forms add their terms in different orders. Without alpha, c[3] is a
                // plain offset; with it, c[3] is the weight of A.
                v = withAlpha ? v + (c[2] * B + c[3] * A) : (v + c[2] * B) + c[3];
                putHalf(q, row, clamp01(v));
            }
            putHalf(q, 3, withAlpha ? clamp01(A) : 1.0f);
        }
}

// ---- half-float compositing: a is an A8 value, alpha an ARGB64 alpha, c a channel of x ----

// Round to nearest even after saturating to 0..255, NaN to 0.
inline uint8_t int8(float v)
{
    return static_cast<uint8_t>(std::nearbyint(vmin(vmax(v, 0.0f), 255.0f)));
}

// The opacity g is used only by OutAlpha; In and Out ignore whatever is passed.
enum class HalfOp { In, Out, OutAlpha };

// A8 results from an A8 x (null: Solid) and ARGB64 y.
inline void compositeHalfToA8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                              size_t ds, HalfOp op, float g)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i) {
            const float alpha = halfAt(y + r * ys + 8 * i, 3);
            uint8_t out;
            if (!x) {
                // A solid operand rounds the alpha to a byte first and complements afterwards. For
                // alpha 0.5, 127.5 rounds to the even 128 and Out gives 127, whereas complementing
                // first would give 128. A NaN alpha counts as 0 here, so Out gives 255.
                const float scale = op == HalfOp::OutAlpha ? 255.0f * g : 255.0f;
                const uint8_t k = int8(scale * alpha);
                out = op == HalfOp::In ? k : static_cast<uint8_t>(255 - k);
            } else {
                // With a real x the factor stays in float and only the product is rounded and
                // saturated. A NaN alpha makes the product NaN, which int8 turns into 0 for all
                // three operations.
                const float f = op == HalfOp::In ? alpha : op == HalfOp::Out ? 1.0f - alpha : 1.0f - g * alpha;
                out = int8(static_cast<float>(x[r * xs + i]) * f);
            }
            d[r * ds + i] = out;
        }
}

// ARGB64 results: each of x's four halves times the factor of its pixel.
template <typename Factor>
void compositeHalfToARGB64(size_t w, size_t h, const uint8_t* x, size_t xs, uint8_t* d, size_t ds, Factor factor)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i) {
            // The factor is read before the first half is stored, so y may share its pixels with
            // d. Products are not clamped: values above 1 and negative ones are kept, and those
            // beyond the largest half become infinity.
            const float f = factor(r, i);
            for (size_t c = 0; c < 4; ++c)
                putHalf(d + r * ds + 8 * i, c, halfAt(x + r * xs + 8 * i, c) * f);
        }
}

inline void compositeHalfByA8(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys, uint8_t* d,
                              size_t ds, HalfOp op, float g)
{
    // The reciprocal and g's product with it are computed once and then multiplied in. Dividing by
    // 255 per pixel, or multiplying by g afterwards, could differ in the last bit of the float.
    const float inv = 1.0f / 255.0f, gk = g * inv;
    compositeHalfToARGB64(w, h, x, xs, d, ds, [&](size_t r, size_t i) {
        const float a = y[r * ys + i];
        return op == HalfOp::In ? a * inv : op == HalfOp::Out ? 1.0f - a * inv : 1.0f - a * gk;
    });
}

inline void compositeHalfByARGB64(size_t w, size_t h, const uint8_t* x, size_t xs, const uint8_t* y, size_t ys,
                                  uint8_t* d, size_t ds, HalfOp op, float g)
{
    compositeHalfToARGB64(w, h, x, xs, d, ds, [&](size_t r, size_t i) {
        const float alpha = halfAt(y + r * ys + 8 * i, 3);
        // Alpha is used as stored, without a clamp: an alpha of 2 gives Out a factor of -1.
        return op == HalfOp::In ? alpha : op == HalfOp::Out ? 1.0f - alpha : 1.0f - g * alpha;
    });
}

// ---- half-float arrays and HDR output ----

inline void fp32_to_fp16(const uint8_t* src, uint8_t* dst, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        float f;
        std::memcpy(&f, src + 4 * i, 4);
        putHalf(dst, i, f);
    }
}

inline void fp16_to_fp32(const uint8_t* src, uint8_t* dst, size_t count)
{
    // Elements grow from two bytes to four as the loop moves forward, so dst must not start at
    // src: storing element 0 would overwrite the half of element 1 before it is read.
    for (size_t i = 0; i < count; ++i) {
        const float f = halfAt(src, i);
        std::memcpy(dst + 4 * i, &f, 4);
    }
}

// SRGB produces 8-bit codes; HLG and PQ produce 10-bit ones, and only these two read the scale s.
enum class Encoding { SRGB, HLG, PQ };

// The code of one linear value: its 16-bit position, its table entry, the entry's code.
inline uint32_t encodeLinear(float v, float s, Encoding e)
{
    float x;
    if (e == Encoding::SRGB)
        x = v * 65535.0f;
    else
        x = std::sqrt(v * s) * (e == Encoding::HLG ? 18918.326f : 9268.0488f);
    const int32_t u = static_cast<int32_t>(std::nearbyint(vmin(vmax(x, 0.0f), 65535.0f)));
    // The position is rounded to an entry by adding just under half a step: for SRGB, 8 + 7 >> 4
    // is entry 0 and 9 + 7 >> 4 is entry 1. The cap at 65535 keeps the last entry at 4095; without
    // it, 65535 + 7 would shift to 4096.
    const int add = e == Encoding::SRGB ? 7 : e == Encoding::HLG ? 3 : 1;
    const int shift = e == Encoding::SRGB ? 4 : e == Encoding::HLG ? 3 : 2;
    const int32_t i = (u + add > 65535 ? 65535 : u + add) >> shift;
    if (e == Encoding::SRGB) {
        const float t = static_cast<float>(i) * (1.0f / 4095.0f);
        const float code = t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f;
        const float c = 255.0f * code + 0.5f; // to the nearest code
        return c >= 255.0f ? 255u : c > 0.0f ? static_cast<uint32_t>(c) : 0u;
    }
    float code;
    if (e == Encoding::HLG) {
        // This undoes the square root scaling, so t x t is about v x s again. The last entry,
        // 8191, gives t x t = 12 and code 1. The two branches below meet at t x t = 1, where both
        // give 0.5.
        const float t = static_cast<float>(i) * 0.00042291559f;
        const float scene = 83.333336f * (t * t);
        code = scene <= 83.333336f ? std::sqrt(0.012f * scene) * 0.5f
                                   : 0.17883277f * std::log(0.012f * scene - 0.28466892f) + 0.5599107f;
    } else {
        // The last entry, 16383, gives t x t = 50 and so lum = 1, for which the curve yields code
        // 1.
        const float t = static_cast<float>(i) * 0.00043161007f;
        const float lum = (t * t) * 200.0f / 10000.0f;
        const float p = std::pow(lum, 0.1593017578125f);
        code = std::pow((18.8515625f * p + 0.8359375f) / (18.6875f * p + 1.0f), 78.84375f);
    }
    const float c = 1023.0f * code + 0.5f; // to the nearest code
    return c >= 1023.0f ? 1023u : c > 0.0f ? static_cast<uint32_t>(c) : 0u;
}

// ABGR64 (halves R, G, B, A) to words; `blocks` of four pixels per row; a signed source stride.
inline void ABGR64_to_words(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, size_t ds, size_t blocks, size_t rows,
                            float s, Encoding e)
{
    for (size_t r = 0; r < rows; ++r)
        for (size_t i = 0; i < 4 * blocks; ++i) {
            // The row and the pixel index are made signed before the multiplication, because a
            // negative ss would otherwise be converted to a huge unsigned number. With a negative
            // stride, src must point to the row that is read first.
            const uint8_t* p = src + static_cast<ptrdiff_t>(r) * ss + 8 * static_cast<ptrdiff_t>(i);
            const uint32_t red = encodeLinear(halfAt(p, 0), s, e), green = encodeLinear(halfAt(p, 1), s, e),
                           blue = encodeLinear(halfAt(p, 2), s, e);
            // Alpha is not read from the source; the top bits are set to opaque. The codes are at
            // most 255 or 1023, so no field spills into its neighbour.
            const uint32_t word = e == Encoding::SRGB ? 0xFF000000u | red << 16 | green << 8 | blue
                                                      : 3u << 30 | red << 20 | green << 10 | blue;
            std::memcpy(dst + r * ds + 4 * i, &word, 4);
        }
}

// ---- premultiply and swap ----

// Bytes B, G, R, A from s to d (the same rows for the in-place forms).
inline void premul_8(const uint8_t* s, size_t ss, uint8_t* d, size_t ds, size_t w, size_t h, bool premultiply,
                     bool swap)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i) {
            const uint8_t* p = s + r * ss + 4 * i;
            uint8_t* q = d + r * ds + 4 * i;
            const uint8_t a = p[3];
            // All four bytes are in locals before the first store, which is what allows s and d to
            // be the same rows; swapping directly in the pixel would lose a colour.
            uint8_t b = p[0], g = p[1], red = p[2];
            if (premultiply) {
                b = mul255(b, a);
                g = mul255(g, a);
                red = mul255(red, a);
            }
            q[0] = swap ? red : b;
            q[1] = g;
            q[2] = swap ? b : red;
            q[3] = a;
        }
}

inline void premul_64(const uint8_t* s, size_t ss, uint8_t* d, size_t ds, size_t w, size_t h)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i) {
            const uint8_t* p = s + r * ss + 8 * i;
            uint8_t* q = d + r * ds + 8 * i;
            const float a = halfAt(p, 3);
            const float c[3] = {halfAt(p, 0), halfAt(p, 1), halfAt(p, 2)};
            for (size_t k = 0; k < 3; ++k)
                putHalf(q, k, c[k] * a);
            // Alpha goes through float and back, which returns every half unchanged except a
            // signalling NaN: 0x7C01 comes out as 0x7E01.
            putHalf(q, 3, a * 1.0f);
        }
}

// ---- tone mapping ----

enum class Curve { Reinhard, Hable };

// In place over rows of half floats B, G, R, A; a white reference that is not positive and finite
// leaves the pixels untouched; alpha keeps its bits.
inline void tonemap(uint8_t* p, size_t stride, size_t w, size_t h, float kr, float kg, float kb, float white, float s,
                    Curve curve, bool premultiply)
{
    // The condition is written as a negated range so that NaN, for which both comparisons are
    // false, also returns.
    if (!(white > 0.0f && white <= 3.4028235e38f))
        return;
    const float eps = 0.00006104f;
    const float knee = 200.0f / white, offset = 80.0f / white, scale = white * 0.0125f;
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i) {
            uint8_t* q = p + r * stride + 8 * i;
            const float b = halfAt(q, 0) * s, g = halfAt(q, 1) * s, red = halfAt(q, 2) * s, a = halfAt(q, 3);
            const float l = (kr * red + kg * g) + kb * b;
            // t says how far a pixel is pulled towards grey: close to 0 below the knee, rising
            // towards 1 above it. With white 200 the knee is 1, so a luminance of 2 gives t = 0.5,
            // half colour and half grey. The eps limits keep the divisor above zero; a black pixel
            // gets t = 1 and stays black.
            const float t = vmax(l - knee, eps) / vmax(l, eps);
            const float keep = 1.0f - t, grey = l * t;
            const float c[3] = {b * keep + grey, g * keep + grey, red * keep + grey};
            // The operand order keeps m from being NaN: the inner vmax with 0.0f comes second and
            // is what remains if the other side is NaN. As m is also at least 0, the divisions
            // below have positive divisors.
            const float m = vmax(vmax(c[0], c[1]), vmax(c[2], 0.0f));
            float f;
            if (curve == Curve::Reinhard) {
                f = 1.0f / (m + offset);
            } else {
                const float x = m * scale;
                const float hx = ((0.15f * x + 0.05f) * x + 0.004f) / ((0.15f * x + 0.5f) * x + 0.06f) - 0.06666666f;
                f = hx / vmax(m, eps);
            }
            // One factor f for all three channels keeps their ratios. The fourth half is not
            // written at all, so alpha keeps even a NaN payload.
            for (size_t k = 0; k < 3; ++k)
                putHalf(q, k, premultiply ? c[k] * f * a : c[k] * f);
        }
}

// ---- video ----

// The 16-bit arithmetic of the conversions, written out: wrapping, saturating, high halves.
inline int16_t wrap16(int32_t x)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x) & 0xFFFF));
}

inline int16_t sat16(int32_t x)
{
    return static_cast<int16_t>(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
}

inline int32_t floorShift(int64_t x, int bits)
{
    // The magnitude is rounded up and negated, which gives the floor without shifting a negative
    // number: for -5 and one bit, (5 + 1) >> 1 is 3, so the result is -3.
    return static_cast<int32_t>(x >= 0 ? x >> bits : -((-x + (int64_t(1) << bits) - 1) >> bits));
}

inline uint8_t clamp255(int32_t x)
{
    return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}

// One pixel from its scaled luma (unsigned 16-bit) and scaled chroma (signed 16-bit), into the
// bytes B, G, R, 255.
inline void yuvPixel(uint16_t yScaled, int16_t uScaled, int16_t vScaled, uint8_t* out)
{
    // Sums are in sixteenths of a byte step, and the 8 is the half step for rounding. An 8-bit
    // luma of 235 arrives as 56064, gives 4078 + 8 = 4086, and the shift by 4 leaves 255; a luma
    // of 16 arrives as 0 and ends at 0.
    const int32_t yv = static_cast<int32_t>((uint32_t(yScaled) * 4768u) >> 16) + 8;
    const int32_t rv = floorShift(int32_t(vScaled) * 6537, 16), bu = floorShift(int32_t(uScaled) * 8266, 16);
    const int32_t g = wrap16(floorShift(int32_t(vScaled) * 3330, 16) + floorShift(int32_t(uScaled) * 1602, 16));
    out[0] = clamp255(floorShift(sat16(yv + bu), 4));
    out[1] = clamp255(floorShift(sat16(yv - g), 4));
    out[2] = clamp255(floorShift(sat16(yv + rv), 4));
    out[3] = 255;
}

// count pixels of every row; sample(plane, row, index) reads one sample as stored; ten: 10-bit.
inline void yuv420(const uint8_t* y, size_t ys, const uint8_t* u, size_t us, const uint8_t* v, size_t vs, uint8_t* d,
                   size_t ds, size_t count, size_t h, bool ten)
{
    auto sample = [ten](const uint8_t* row, size_t i) -> uint32_t {
        if (!ten)
            return row[i];
        uint16_t x;
        std::memcpy(&x, row + 2 * i, 2);
        return x;
    };
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* yr = y + r * ys;
        // Each chroma sample serves a block of two by two pixels without interpolation: the pixel
        // in row 3, column 5 uses row 1, sample 2. For an odd count or height, the chroma planes
        // must still hold the rounded-up half.
        const uint8_t* ur = u + (r / 2) * us;
        const uint8_t* vr = v + (r / 2) * vs;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t Y = sample(yr, i), U = sample(ur, i / 2), V = sample(vr, i / 2);
            uint16_t ysc;
            int16_t usc, vsc;
            if (ten) {
                // The shift by 6 here, against 8 for 8-bit samples, brings both depths to the same
                // scale: (940 - 64) << 6 and (235 - 16) << 8 are both 56064. Luma below black is
                // held at 0 rather than wrapping.
                ysc = static_cast<uint16_t>((Y > 64 ? Y - 64 : 0) << 6);
                // Samples in 0..1023 fit: they run from -32768 to 32704. A stored word above that
                // wraps as 16-bit arithmetic does, so 1024 becomes -32768.
                usc = wrap16(int32_t(wrap16(int32_t(U) - 512)) * 64);
                vsc = wrap16(int32_t(wrap16(int32_t(V) - 512)) * 64);
            } else {
                ysc = static_cast<uint16_t>((Y > 16 ? Y - 16 : 0) << 8);
                usc = static_cast<int16_t>((int32_t(U) - 128) * 256);
                vsc = static_cast<int16_t>((int32_t(V) - 128) * 256);
            }
            yuvPixel(ysc, usc, vsc, d + r * ds + 4 * i);
        }
    }
}

inline void Y_to_A(const uint8_t* s, size_t ss, uint8_t* d, size_t ds, size_t count, size_t h)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < count; ++i)
            d[r * ds + i] = clamp255(floorShift(75 * int32_t(s[r * ss + i]) - 1168, 6));
}

inline void Y10_to_A(const uint8_t* s, size_t ss, uint8_t* d, size_t ds, size_t count, size_t h)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < count; ++i) {
            uint16_t x;
            std::memcpy(&x, s + r * ss + 2 * i, 2);
            // 940 gives 876 x 19071 + 32768, which shifts down to 255. The 16-bit wrap matters
            // only for words far above 10 bits: 65535 becomes -65 and ends at 0.
            d[r * ds + i] = clamp255(floorShift(int64_t(wrap16(int32_t(x) - 64)) * 19071 + 32768, 16));
        }
}

inline void BGR24_to_XRGB32(const uint8_t* s, size_t ss, uint8_t* d, size_t ds, size_t count, size_t h)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < count; ++i) {
            // Pixels grow from three bytes to four, so d must not overlap s: the first pixel's
            // fourth byte would land on the second source pixel.
            const uint8_t* p = s + r * ss + 3 * i;
            uint8_t* q = d + r * ds + 4 * i;
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = 255;
        }
}

// ---- read-back flips ----

// Pair i exchanges the rows at upper - i x stride and lower + i x stride over `bytes` bytes; with
// swapRB every 4-byte pixel stored also has its bytes 0 and 2 exchanged.
inline void glreverse(uint8_t* upper, uint8_t* lower, size_t stride, size_t bytes, size_t pairs, bool swapRB)
{
    for (size_t i = 0; i < pairs; ++i) {
        // The upper pointer moves back one stride per pair while the lower one moves forward, so
        // both must have pairs - 1 further rows in their own direction.
        uint8_t* u = upper - i * stride;
        uint8_t* l = lower + i * stride;
        for (size_t k = 0; k < bytes; ++k) {
            const uint8_t t = u[k];
            u[k] = l[k];
            l[k] = t;
        }
        if (swapRB)
            for (size_t k = 0; k + 3 < bytes; k += 4) {
                // The two rows of a pair must be distinct when swapRB is set: if u and l were one
                // row, bytes 0 and 2 would both end up with the old byte 0. A tail shorter than
                // four bytes is exchanged between the rows but not reordered.
                const uint8_t a = u[k], b = l[k];
                u[k] = u[k + 2];
                u[k + 2] = a;
                l[k] = l[k + 2];
                l[k + 2] = b;
            }
    }
}

// ---- fills and copies ----

inline void fill(size_t w, size_t h, uint8_t* d, size_t ds, const uint8_t* pixel, size_t pixelBytes)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < w; ++i)
            std::memcpy(d + r * ds + i * pixelBytes, pixel, pixelBytes);
}

inline void fill_ARGB64(size_t w, size_t h, uint8_t* d, size_t ds, const float* bgra)
{
    // The colour is converted to halves once, in the order given, and then repeated as an
    // eight-byte pattern, so every pixel gets identical bits.
    uint8_t px[8];
    for (size_t c = 0; c < 4; ++c)
        putHalf(px, c, bgra[c]);
    fill(w, h, d, ds, px, 8);
}

inline void copy_2d(size_t rowBytes, size_t h, const uint8_t* s, size_t ss, uint8_t* d, size_t ds)
{
    for (size_t r = 0; r < h; ++r)
        for (size_t i = 0; i < rowBytes; ++i)
            d[r * ds + i] = s[r * ss + i];
}

} // namespace svg::kernelref
