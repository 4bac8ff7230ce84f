// The loops of the blur pieces, written once over the rows a call takes and the layout of its
// input and output; each body file instantiates them for its own level (internal linkage, so no
// copy built for AVX2 reaches a baseline body). Include only from kernel body files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

enum BoxRole { BoxLeft, BoxMiddle, BoxRight };

inline uint32_t boxReciprocal(unsigned w)
{
    return 131072u / w;
}

// The 8-bit average of a window sum.
inline uint32_t boxAverage(uint32_t sum, uint32_t m)
{
    return (sum * m + 65536u) >> 17;
}

// ---- 8-bit operands: rows of bytes with C channels, or 16-bit elements of R rows x 4 ----

template <int C> struct ByteRowsIn {
    const uint8_t* p;
    size_t stride;
    uint32_t at(int r, size_t j, int c) const { return p[static_cast<size_t>(r) * stride + j * C + c]; }
};
template <int C> struct ByteRowsOut {
    uint8_t* p;
    size_t stride;
    void put(int r, size_t j, int c, uint32_t v) const
    {
        p[static_cast<size_t>(r) * stride + j * C + c] = static_cast<uint8_t>(v);
    }
};
template <int R> struct ElementsIn {
    const uint16_t* p;
    uint32_t at(int r, size_t j, int c) const { return p[j * R * 4 + static_cast<size_t>(r) * 4 + c]; }
};
template <int R> struct ElementsOut {
    uint16_t* p;
    void put(int r, size_t j, int c, uint32_t v) const
    {
        p[j * R * 4 + static_cast<size_t>(r) * 4 + c] = static_cast<uint16_t>(v);
    }
};

// One run of a horizontal 8-bit box pass over R rows of C channels; the sums of row r are the
// state words r * 4 + c.
template <BoxRole role, int R, int C, class In, class Out>
inline void boxRun8(size_t count, In in, Out out, unsigned w, const uint16_t* stateIn, uint16_t* stateOut)
{
    const uint32_t m = boxReciprocal(w);
    uint16_t s[R][C];
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            s[r][c] = role == BoxLeft ? 0 : stateIn[r * 4 + c];
    for (size_t j = 0; j < count; ++j)
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                uint16_t v = s[r][c];
                if (role == BoxLeft)
                    v = static_cast<uint16_t>(v + in.at(r, j, c));
                else if (role == BoxMiddle)
                    v = static_cast<uint16_t>(v + (in.at(r, j + w, c) - in.at(r, j, c)));
                else
                    v = static_cast<uint16_t>(v - in.at(r, j, c));
                s[r][c] = v;
                out.put(r, j, c, boxAverage(v, m));
            }
    if (stateOut)
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                stateOut[r * 4 + c] = s[r][c];
}

// ---- vertical 8-bit pieces: the state holds the n 16-bit column sums, then the n pending
// values (4 bytes a column), so that a row is one sweep of independent lanes ----

inline void vBoxTop8(size_t n, size_t count, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, unsigned w,
                     uint16_t* st)
{
    const uint32_t m = boxReciprocal(w);
    uint16_t* sum = st;
    uint16_t* pending = st + n;
    for (size_t i = 0; i < n; ++i) {
        sum[i] = src[i];
        pending[i] = static_cast<uint16_t>(boxAverage(sum[i], m));
    }
    for (size_t j = 0; j < count; ++j) {
        uint8_t* d = dst + j * ds;
        const uint8_t* next = src + (j + 1) * ss;
        for (size_t i = 0; i < n; ++i) {
            d[i] = static_cast<uint8_t>(pending[i]);
            const uint16_t s = static_cast<uint16_t>(sum[i] + next[i]);
            sum[i] = s;
            pending[i] = static_cast<uint16_t>(boxAverage(s, m));
        }
    }
}

template <BoxRole role>
inline void vBoxSlide8(size_t n, size_t count, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, unsigned w,
                       uint16_t* st)
{
    const uint32_t m = boxReciprocal(w);
    uint16_t* sum = st;
    uint16_t* pending = st + n;
    for (size_t j = 0; j < count; ++j) {
        uint8_t* d = dst + j * ds;
        const uint8_t* leaving = src + j * ss;
        const uint8_t* entering = role == BoxMiddle ? src + (j + w) * ss : leaving;
        for (size_t i = 0; i < n; ++i) {
            d[i] = static_cast<uint8_t>(pending[i]);
            const uint16_t s = role == BoxMiddle ? static_cast<uint16_t>(sum[i] + (entering[i] - leaving[i]))
                                                 : static_cast<uint16_t>(sum[i] - leaving[i]);
            sum[i] = s;
            pending[i] = static_cast<uint16_t>(boxAverage(s, m));
        }
    }
}

inline void vBoxCopy8(size_t n, size_t count, uint8_t* dst, size_t ds, const uint16_t* st)
{
    const uint16_t* pending = st + n;
    for (size_t j = 0; j < count; ++j) {
        uint8_t* d = dst + j * ds;
        for (size_t i = 0; i < n; ++i)
            d[i] = static_cast<uint8_t>(pending[i]);
    }
}

// ---- 8-bit convolutions: K = 2 or 4 (5 or 9 taps), C bytes between a channel's neighbours ----

template <int K> inline uint8_t conv8(const uint8_t* p, size_t step, const uint8_t* t)
{
    uint32_t sum = 0;
    for (int k = 0; k < K; ++k)
        sum += t[k] * static_cast<uint32_t>(p[k * step] + p[(2 * K - k) * step]);
    sum += t[K] * static_cast<uint32_t>(p[K * step]);
    return static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 8);
}

} // namespace
