// The per-pixel rule of the 8-bit compositing kernels, shared by every body's row tail and
// spelled once: where a pixel's factor comes from, how the operator turns it, what is scaled.
// Internal linkage (see Scalar.h).
#pragma once

#include "device/svglib/kernels/internal/Scalar.h"

namespace {

enum class XKind { Solid, A8, ARGB32 };  // first operand; Solid writes the factor as A8
enum class YKind { A8, ARGB32, Factor }; // second operand; Factor is the value argument
enum class Op { In, Out, OutAlpha };     // f, 255 - f, 255 - g * f

template <Op op> inline uint32_t turn(uint32_t f, uint32_t g)
{
    if constexpr (op == Op::In)
        return f;
    else if constexpr (op == Op::Out)
        return 255 - f;
    else
        return 255 - mul255(g, f);
}

template <YKind Y> inline uint32_t factorAt(const uint8_t* y, size_t i, uint32_t v)
{
    if constexpr (Y == YKind::A8)
        return y[i];
    else if constexpr (Y == YKind::ARGB32)
        return y[4 * i + 3];
    else
        return v;
}

// One pixel: x (null for Solid), y (null for Factor), the extra byte (g or v).
template <XKind X, YKind Y, Op op>
inline void compositePixel(const uint8_t* x, const uint8_t* y, uint8_t* d, size_t i, uint32_t extra)
{
    const uint32_t f = turn<op>(factorAt<Y>(y, i, extra), extra);
    if constexpr (X == XKind::Solid)
        d[i] = static_cast<uint8_t>(f);
    else if constexpr (X == XKind::A8)
        d[i] = static_cast<uint8_t>(mul255(x[i], f));
    else
        for (size_t c = 0; c < 4; ++c)
            d[4 * i + c] = static_cast<uint8_t>(mul255(x[4 * i + c], f));
}

} // namespace
