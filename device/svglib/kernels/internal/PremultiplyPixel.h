// The per-pixel rule of the 8-bit premultiply and swap kernels for the bodies' row tails
// (internal linkage, see Scalar.h).
#pragma once

#include "device/svglib/kernels/internal/Scalar.h"

namespace {

// premultiply: colours times alpha; swap: bytes 0 and 2 exchanged.
template <bool premultiply, bool swap> inline void premulPixel(const uint8_t* s, uint8_t* d)
{
    // All four bytes are read before any is written, so s and d may be the same pixel; the
    // in-place entry points rely on this by passing p as both source and destination.
    const uint8_t b = s[0], g = s[1], r = s[2], a = s[3];
    // Rounded to nearest: colour 200 with alpha 128 gives t = 25728, and (25728 + 100) >> 8 = 100.
    // Alpha 255 leaves the colour as it is and alpha 0 makes it 0.
    const uint8_t b2 = premultiply ? static_cast<uint8_t>(mul255(b, a)) : b;
    const uint8_t g2 = premultiply ? static_cast<uint8_t>(mul255(g, a)) : g;
    const uint8_t r2 = premultiply ? static_cast<uint8_t>(mul255(r, a)) : r;
    // The vector bodies exchange the colours before multiplying and this code after; the bytes
    // agree because one alpha scales all three. A swap without premultiply turns 10, 20, 30, 255
    // into 30, 20, 10, 255.
    d[0] = swap ? r2 : b2;
    // Green sits in byte 1 in both channel orders, so the swap does not concern it.
    d[1] = g2;
    d[2] = swap ? b2 : r2;
    // Alpha is stored unscaled. The vector bodies must match this, or the last pixels of a row
    // would differ from the rest; they do so by multiplying their alpha lane by 255 over 255.
    d[3] = a;
}

} // namespace

// The four 8-bit entry points of one level over its rows<premultiply, swap, streaming>
// template (the copying form streams its stores).
#define KERNELS_PREMULTIPLY_ENTRY_POINTS(LEVEL)                                                                        \
    extern "C" {                                                                                                       \
    void premul_ARGB32_##LEVEL(uint8_t* p, size_t stride, size_t w, size_t h)                                          \
    {                                                                                                                  \
        rows<true, false, false>(p, stride, p, stride, w, h);                                                          \
    }                                                                                                                  \
    void premul_copy_ARGB32_##LEVEL(uint8_t* dst, size_t ds, const uint8_t* src, size_t ss, size_t w, size_t h)        \
    {                                                                                                                  \
        rows<true, false, true>(src, ss, dst, ds, w, h);                                                               \
    }                                                                                                                  \
    void premul_swap_ARGB32_##LEVEL(uint8_t* p, size_t stride, size_t w, size_t h)                                     \
    {                                                                                                                  \
        rows<true, true, false>(p, stride, p, stride, w, h);                                                           \
    }                                                                                                                  \
    void swap_ARGB32_##LEVEL(uint8_t* p, size_t stride, size_t w, size_t h)                                            \
    {                                                                                                                  \
        rows<false, true, false>(p, stride, p, stride, w, h);                                                          \
    }                                                                                                                  \
    }
