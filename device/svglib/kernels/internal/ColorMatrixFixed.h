// The fixed-point form of an 8-bit colour matrix, made once per call by the baseline code in
// ColorMatrixSetup.cpp, and its per-pixel rule for the bodies' row tails (internal linkage).
#pragma once

#include "device/svglib/kernels/internal/Scalar.h"

namespace svg::kernels_internal {

struct ColorMatrixFixed {
    int16_t c[3][4]; // output row (red, green, blue) by input (red, green, blue, alpha)
    int32_t k[3];    // the constant of each row: 4 x offset + 2 (RGB24) or 2 (ARGB32)
    bool rgb24;
};

// round: to nearest with halves away from zero (the AVX2 bodies), else toward zero.
ColorMatrixFixed colorMatrixFixed(const float* matrix, bool rgb24, bool round);

} // namespace svg::kernels_internal

namespace {

inline int32_t productHigh(uint32_t v, int16_t c)
{
    const int32_t p = static_cast<int32_t>(v * 128) * c;
    return p >> 16; // arithmetic: rounds toward minus infinity
}

inline uint8_t saturateByte(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One pixel, bytes B, G, R, A in and out.
inline void colorMatrixPixel(const svg::kernels_internal::ColorMatrixFixed& m, const uint8_t* s, uint8_t* d)
{
    const uint32_t in[4] = {s[2], s[1], s[0], s[3]}; // red, green, blue, alpha
    uint8_t out[3];
    for (int i = 0; i < 3; ++i) {
        int32_t sum = m.k[i];
        for (int j = 0; j < 4; ++j)
            sum += productHigh(in[j], m.c[i][j]);
        out[i] = saturateByte(sum >> 2);
    }
    d[0] = out[2];
    d[1] = out[1];
    d[2] = out[0];
    d[3] = m.rgb24 ? 255 : s[3];
}

} // namespace
