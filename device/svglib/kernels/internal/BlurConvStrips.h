// The 8-bit convolutions over blocks of 2 L bytes (L 16-bit lanes a register, given by the
// level's vector operations V): t0 (p0 + p2K) + ... + tK pK in 16-bit lanes, modulo 2^16 as the
// plain loop's truncation to 16 bits, then >> 8. The symmetry halves the products; the bytes
// after the last whole block take the plain loop. Include only from kernel body files, after
// BlurPieces.h and the level's V.
#pragma once

#include "device/svglib/kernels/internal/BlurPieces.h"

namespace {

// One block of 2 L outputs from inputs `step` bytes apart (C for a row, the stride for a column).
template <class V, int K> inline void convBlock(const uint8_t* p, size_t step, uint8_t* d, const typename V::W* t)
{
    using W = typename V::W;
    constexpr size_t L = V::kLanes;
    W lo = V::mul(t[K], V::bytes(p + K * step));
    W hi = V::mul(t[K], V::bytes(p + K * step + L));
    for (int k = 0; k < K; ++k) {
        const uint8_t* a = p + k * step;
        const uint8_t* b = p + (2 * K - k) * step;
        lo = V::add(lo, V::mul(t[k], V::add(V::bytes(a), V::bytes(b))));
        hi = V::add(hi, V::mul(t[k], V::add(V::bytes(a + L), V::bytes(b + L))));
    }
    V::storeBytes(d, V::shr8(lo), V::shr8(hi));
}

template <class V, int K, int C> void hConvStrips(size_t count, const uint8_t* src, uint8_t* dst, const uint8_t* taps)
{
    using W = typename V::W;
    constexpr size_t B = 2 * V::kLanes;
    W t[K + 1];
    for (int k = 0; k <= K; ++k)
        t[k] = V::set1(taps[k]);
    const size_t n = count * C;
    size_t i = 0;
    for (; i + B <= n; i += B)
        convBlock<V, K>(src + i, C, dst + i, t);
    for (; i < n; ++i)
        dst[i] = conv8<K>(src + i, C, taps);
}

template <class V, int K>
void vConvStrips(size_t n, size_t rows, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, const uint8_t* taps)
{
    using W = typename V::W;
    constexpr size_t B = 2 * V::kLanes;
    W t[K + 1];
    for (int k = 0; k <= K; ++k)
        t[k] = V::set1(taps[k]);
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * ss;
        uint8_t* d = dst + r * ds;
        size_t i = 0;
        for (; i + B <= n; i += B)
            convBlock<V, K>(s + i, ss, d + i, t);
        for (; i < n; ++i)
            d[i] = conv8<K>(s + i, ss, taps);
    }
}

} // namespace
