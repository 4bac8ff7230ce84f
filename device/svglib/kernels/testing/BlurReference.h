// A plain reference of the blur front ends (header-only; tests and fuzz targets): the running
// sums, the orders of the float additions and the roundings of each pass, one value at a time.
#pragma once

#include "device/svglib/kernels/testing/KernelReference.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace svg::kernels_reference {



// Computes box blurs and short symmetric convolutions one value at a time, along rows or down
// columns, for 8-bit channels and for pixels of four half floats. Each entry function splits the
// image into single channels or columns; bytes use integer sums, while half floats are summed as
// float and turned back into halves when stored. Values outside the source count as zero, so
// outputs are longer than inputs: a box of n adds n - 1 values, a convolution of 2K + 1 taps adds
// 2K. Source and destination must not overlap, since inputs are still read after outputs have been
// written.
inline uint8_t groupedAverage(uint32_t s, unsigned w)
{
    return static_cast<uint8_t>((s * (131072u / w) + 65536u) >> 17);
}

// The finer reciprocal can give another byte than groupedAverage. With w = 241 and s = 48345 (a
// mean of 200.6) the 17-bit form uses 543 and yields 200, while this one uses 69615 and yields
// 201.
inline uint8_t rowAverage(uint32_t s, unsigned w)
{
    // A window sum is at most 255 * w, so the product stays within 255 * 2^24 and adding one half
    // still fits in 32 bits.
    return static_cast<uint8_t>((s * (16777216u / w) + 8388608u) >> 24);
}

// One box pass over a line of n 8-bit values (any stride), n + w - 1 outputs.
inline void boxLine8(size_t n, unsigned w, const uint8_t* x, size_t step, uint8_t* y, bool grouped,
                     size_t outStep = 0)
{
    if (!outStep)
        outStep = step;
    uint32_t s = 0;
    // Output k covers inputs k - w + 1 to k. For x = {3, 6} and w = 3 the sums are 3, 9, 9, 6 and
    // the outputs 1, 3, 3, 2. With n = 0 this writes w - 1 zeros.
    for (size_t k = 0; k + 1 < n + w; ++k) {
        if (k < n)
            s += x[k * step];
        if (k >= w && k - w < n)
            s -= x[(k - w) * step];
        y[k * outStep] = grouped ? groupedAverage(s, w) : rowAverage(s, w);
    }
}

// One box pass over n half floats of one channel (8 bytes apart), in the pieces' order.
inline void boxLineF(size_t n, unsigned w, const float* x, float* y)
{
    const float scale = 1.0f / static_cast<float>(w);
    float s = 0;
    if (n == 0) {
        for (size_t k = 0; k + 1 < w; ++k)
            y[k] = 0.0f;
        return;
    }
    if (n > w) {
        for (size_t k = 0; k < w; ++k)
            s = s + x[k], y[k] = s * scale;
        // The difference is formed first and then added. Float addition is not associative, so
        // regrouping it as (s - old) + new could change the last bits.
        for (size_t k = w; k < n; ++k)
            s = s + (x[k] - x[k - w]), y[k] = s * scale;
        for (size_t k = n; k + 1 < n + w; ++k)
            s = s - x[k - w], y[k] = s * scale;
        return;
    }
    for (size_t k = 0; k < n; ++k)
        s = s + x[k], y[k] = s * scale;
    // The window is at least as long as the line here, so the sum stands still until the first
    // input leaves it.
    for (size_t k = n; k < w; ++k)
        y[k] = y[n - 1];
    for (size_t j = 0; j + 1 < n; ++j)
        s = s - x[j], y[w + j] = s * scale;
}

// h_box with `count` windows (1 or 3).
inline void hBox(unsigned bpp, size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds,
                 const unsigned* n, int count)
{
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = src + r * ss;
        uint8_t* d = dst + r * ds;
        if (bpp == 8) {
            for (int c = 0; c < 4; ++c) {
                std::vector<float> line(w);
                for (size_t i = 0; i < w; ++i)
                    line[i] = svg::kernelref::halfAt(s, 4 * i + c);
                // The line grows by n[p] - 1 with each pass and stays in float between passes;
                // rounding to half happens once, after the last pass.
                size_t len = w;
                for (int p = 0; p < count; ++p) {
                    std::vector<float> next(len + n[p] - 1);
                    boxLineF(len, n[p], line.data(), next.data());
                    line.swap(next);
                    len = line.size();
                }
                for (size_t i = 0; i < len; ++i)
                    svg::kernelref::putHalf(d, 4 * i + c, line[i]);
            }
            continue;
        }
        // Rows in complete groups of four use the 17-bit average, the rest the 24-bit one: with h
        // = 10, rows 0 to 7 are grouped and rows 8 and 9 are not.
        const bool grouped = r < h / 4 * 4;
        for (unsigned c = 0; c < bpp; ++c) {
            std::vector<uint8_t> line(w);
            for (size_t i = 0; i < w; ++i)
                line[i] = s[i * bpp + c];
            for (int p = 0; p < count; ++p) {
                std::vector<uint8_t> next(line.size() + n[p] - 1);
                boxLine8(line.size(), n[p], line.data(), 1, next.data(), grouped);
                line.swap(next);
            }
            for (size_t i = 0; i < line.size(); ++i)
                d[i * bpp + c] = line[i];
        }
    }
}

// v_box: every byte column (every half of ARGB64) on its own.
inline void vBox(unsigned bpp, size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, unsigned n)
{
    if (bpp != 8) {
        for (size_t i = 0; i < w * bpp; ++i)
            boxLine8(h, n, src + i, ss, dst + i, true, ds);
        return;
    }
    const float scale = 1.0f / static_cast<float>(n);
    for (size_t i = 0; i < 4 * w; ++i) {
        auto x = [&](size_t r) { return svg::kernelref::halfAt(src + r * ss, i); };
        auto put = [&](size_t r, float v) { svg::kernelref::putHalf(dst + r * ds, i, v); };
        if (h == 0) {
            for (size_t r = 0; r + 1 < n; ++r)
                put(r, 0.0f);
            continue;
        }
        float s = x(0);
        size_t out = 0;
        // Stores the current sum before the caller updates it, so each loop below emits first and
        // the final call writes the last row.
        auto pend = [&]() { put(out++, s * scale); };
        const size_t topRows = n < h ? n - 1 : h - 1;
        for (size_t j = 0; j < topRows; ++j)
            pend(), s = s + x(j + 1);
        if (n < h) {
            // Subtracts the old row before adding the new one, unlike boxLineF, so the two
            // directions may round differently.
            for (size_t j = 0; j + n < h; ++j)
                pend(), s = (s - x(j)) + x(j + n);
            for (size_t j = 0; j + 1 < n; ++j)
                pend(), s = s - x(h - n + j);
        } else {
            for (size_t j = 0; j < n - h; ++j)
                pend();
            for (size_t j = 0; j + 1 < h; ++j)
                pend(), s = s - x(j);
        }
        pend();
    }
}

// The byte taps of the convolution front ends.
inline std::vector<uint8_t> byteTaps(const float* taps, int k)
{
    std::vector<uint8_t> t(k + 1);
    unsigned sum = 0;
    for (int i = 0; i < k; ++i) {
        float v = taps[i];
        // Clamps to 0..1; a NaN fails the first comparison and becomes 0.
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        t[i] = static_cast<uint8_t>(static_cast<unsigned>(v * 256.0f + 0.5f));
        sum += t[i];
    }
    // The centre takes up the rounding of the side taps. Sides 0.1 and 0.2 become 26 and 51, so
    // the centre is 256 - 154 = 102; taps[k] itself is not read.
    t[k] = static_cast<uint8_t>(256u - 2u * sum);
    return t;
}

// A convolution along a line of n values, zero outside: n + 2K outputs.
template <class Get, class Put> void convLine(size_t n, int K, const uint8_t* t, const float* ft, bool f, Get x, Put y)
{
    for (size_t o = 0; o < n + 2 * K; ++o) {
        auto in = [&](long j) {
            // Signed arithmetic is needed because the first 2K outputs reach before the line. The
            // centre tap, j = K, lands on input o - K.
            const long i = static_cast<long>(o) - 2 * K + j;
            return i >= 0 && i < static_cast<long>(n) ? x(static_cast<size_t>(i)) : 0.0f;
        };
        if (f) {
            // Mirrored samples are added before weighting, from the outermost pair inwards with
            // the centre last; this order fixes the float rounding.
            float s = ft[0] * (in(0) + in(2 * K));
            for (int k = 1; k < K; ++k)
                s = s + ft[k] * (in(k) + in(2 * K - k));
            y(o, s + ft[K] * in(K));
        } else {
            uint32_t s = 0;
            for (int k = 0; k < K; ++k)
                s += t[k] * static_cast<uint32_t>(in(k) + in(2 * K - k));
            s += t[K] * static_cast<uint32_t>(in(K));
            // The sum is cut to 16 bits and truncated, not rounded. With weights adding up to 256,
            // a flat line of 255 gives 65280 and comes back as 255.
            y(o, static_cast<float>(static_cast<uint16_t>(s) >> 8));
        }
    }
}

inline void hConv(unsigned bpp, size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds,
                  const float* taps, int K)
{
    const std::vector<uint8_t> t = byteTaps(taps, K);
    const bool f = bpp == 8;
    const size_t channels = f ? 4 : bpp;
    for (size_t r = 0; r < h; ++r)
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* s = src + r * ss;
            uint8_t* d = dst + r * ds;
            if (f)
                convLine(w, K, t.data(), taps, true, [&](size_t i) { return svg::kernelref::halfAt(s, 4 * i + c); },
                         [&](size_t o, float v) { svg::kernelref::putHalf(d, 4 * o + c, v); });
            else
                convLine(w, K, t.data(), taps, false, [&](size_t i) { return float(s[i * bpp + c]); },
                         [&](size_t o, float v) { d[o * bpp + c] = static_cast<uint8_t>(v); });
        }
}

inline void vConv(unsigned bpp, size_t w, size_t h, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds,
                  const float* taps, int K)
{
    const std::vector<uint8_t> t = byteTaps(taps, K);
    const bool f = bpp == 8;
    const size_t columns = f ? 4 * w : w * bpp;
    for (size_t i = 0; i < columns; ++i) {
        if (f)
            convLine(h, K, t.data(), taps, true, [&](size_t r) { return svg::kernelref::halfAt(src + r * ss, i); },
                     [&](size_t o, float v) { svg::kernelref::putHalf(dst + o * ds, i, v); });
        else
            convLine(h, K, t.data(), taps, false, [&](size_t r) { return float(src[r * ss + i]); },
                     [&](size_t o, float v) { dst[o * ds + i] = static_cast<uint8_t>(v); });
    }
}

} // namespace svg::kernels_reference
