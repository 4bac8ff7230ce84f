// The vertical 8-bit box over strips of 2 L columns (L 16-bit lanes a register, given by the
// level's vector operations V): the strip's sums and pending values stay in registers while the
// window slides down a band of rows, so the state is read and written once a band instead of once
// a row. The average (s m + 2^16) >> 17 equals the rounded halving of the high half of s m, which
// is exact for the reciprocals of windows from 3 up (m < 2^16); smaller windows take the plain
// loops. Include only from kernel body files, after BlurPieces.h.
#pragma once

#include <emmintrin.h>

namespace {

enum VRole { VTop, VMiddle, VBottom };

// The vector operations of the vertical byte box in SSE2: 8 columns a register. The SSE2 level
// runs on them, and the wider levels take them for the columns left of their own strips.
struct VecSSE2 {
    using W = __m128i;
    static constexpr size_t kLanes = 8;
    static W set1(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static W bytes(const uint8_t* p)
    {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    }
    static W load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint16_t* p, W v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static W add(W a, W b) { return _mm_add_epi16(a, b); }
    static W sub(W a, W b) { return _mm_sub_epi16(a, b); }
    static W mul(W a, W b) { return _mm_mullo_epi16(a, b); }
    static W shr8(W a) { return _mm_srli_epi16(a, 8); }
    static W average(W s, W m) { return _mm_avg_epu16(_mm_mulhi_epu16(s, m), _mm_setzero_si128()); }
    static void storeBytes(uint8_t* d, W p0, W p1)
    {
        const __m128i low = _mm_set1_epi16(0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         _mm_packus_epi16(_mm_and_si128(p0, low), _mm_and_si128(p1, low)));
    }
    static void storeBytes(uint8_t* d, W p0)
    {
        const __m128i low = _mm_set1_epi16(0xFF);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(_mm_and_si128(p0, low), _mm_setzero_si128()));
    }
};
// The columns from i0 in strips of R registers (1 or 2) while whole strips fit in n; answers the
// first column left over. The strip's sums and pending values stay in registers over a band.
template <class V, VRole role, size_t R>
size_t vBoxVectors(size_t i0, size_t n, size_t count, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds,
                   unsigned w, uint16_t* sum, uint16_t* pending, uint32_t m32)
{
    using W = typename V::W;
    constexpr size_t L = V::kLanes;
    const size_t vn = i0 + (n - i0) / (R * L) * (R * L);
    const W m = V::set1(static_cast<uint16_t>(m32));
    if (role == VTop)
        for (size_t i = i0; i < vn; i += L) {
            const W s0 = V::bytes(src + i);
            V::store(sum + i, s0);
            V::store(pending + i, V::average(s0, m));
        }
    // Bands of a few rows, strip by strip: a band's rows stay in the cache while its strips pass,
    // and the memory is still read row after row.
    const size_t band = 8;
    for (size_t j0 = 0; j0 < count; j0 += band) {
        const size_t rows = count - j0 < band ? count - j0 : band;
        for (size_t i = i0; i < vn; i += R * L) {
            W s0 = V::load(sum + i);
            W p0 = V::load(pending + i);
            W s1 = R == 2 ? V::load(sum + i + L) : s0;
            W p1 = R == 2 ? V::load(pending + i + L) : p0;
            const uint8_t* leaving = src + j0 * ss + i;
            const uint8_t* entering = role == VTop ? leaving + ss : leaving + static_cast<size_t>(w) * ss;
            uint8_t* d = dst + j0 * ds + i;
            for (size_t j = 0; j < rows; ++j) {
                if constexpr (R == 2)
                    V::storeBytes(d, p0, p1);
                else
                    V::storeBytes(d, p0);
                if (role == VTop) {
                    s0 = V::add(s0, V::bytes(entering));
                    if (R == 2)
                        s1 = V::add(s1, V::bytes(entering + L));
                } else if (role == VMiddle) {
                    s0 = V::add(s0, V::sub(V::bytes(entering), V::bytes(leaving)));
                    if (R == 2)
                        s1 = V::add(s1, V::sub(V::bytes(entering + L), V::bytes(leaving + L)));
                } else {
                    s0 = V::sub(s0, V::bytes(leaving));
                    if (R == 2)
                        s1 = V::sub(s1, V::bytes(leaving + L));
                }
                p0 = V::average(s0, m);
                if (R == 2)
                    p1 = V::average(s1, m);
                d += ds;
                leaving += ss;
                entering += ss;
            }
            V::store(sum + i, s0);
            V::store(pending + i, p0);
            if (R == 2) {
                V::store(sum + i + L, s1);
                V::store(pending + i + L, p1);
            }
        }
    }
    return vn;
}

template <class V, VRole role>
void vBoxStrips(size_t n, size_t count, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, unsigned w,
                uint16_t* st)
{
    const uint32_t m32 = boxReciprocal(w);
    if (m32 > 0xFFFF) {
        if (role == VTop)
            vBoxTop8(n, count, src, ss, dst, ds, w, st);
        else if (role == VMiddle)
            vBoxSlide8<BoxMiddle>(n, count, src, ss, dst, ds, w, st);
        else
            vBoxSlide8<BoxRight>(n, count, src, ss, dst, ds, w, st);
        return;
    }
    uint16_t* sum = st;
    uint16_t* pending = st + n;
    // The level's strips, then SSE2 strips of two and of one register for what they leave (a
    // narrow picture's last columns are a large share of it), then single columns.
    size_t vn = vBoxVectors<V, role, 2>(0, n, count, src, ss, dst, ds, w, sum, pending, m32);
    if constexpr (V::kLanes > VecSSE2::kLanes)
        vn = vBoxVectors<VecSSE2, role, 2>(vn, n, count, src, ss, dst, ds, w, sum, pending, m32);
    vn = vBoxVectors<VecSSE2, role, 1>(vn, n, count, src, ss, dst, ds, w, sum, pending, m32);
    // The last columns, one at a time.
    for (size_t i = vn; i < n; ++i) {
        uint16_t s, p;
        if (role == VTop) {
            s = src[i];
            p = static_cast<uint16_t>(boxAverage(s, m32));
        } else {
            s = sum[i];
            p = pending[i];
        }
        const uint8_t* leaving = src + i;
        const uint8_t* entering = role == VTop ? src + ss + i : src + static_cast<size_t>(w) * ss + i;
        for (size_t j = 0; j < count; ++j) {
            dst[j * ds + i] = static_cast<uint8_t>(p);
            if (role == VTop)
                s = static_cast<uint16_t>(s + entering[j * ss]);
            else if (role == VMiddle)
                s = static_cast<uint16_t>(s + (entering[j * ss] - leaving[j * ss]));
            else
                s = static_cast<uint16_t>(s - leaving[j * ss]);
            p = static_cast<uint16_t>(boxAverage(s, m32));
        }
        sum[i] = s;
        pending[i] = p;
    }
}

} // namespace

// The four vertical byte entry points of a level whose vector operations are V.
#define QOV_V_BOX8_STRIPS(level, V)                                                                                    \
    void v_box_top_A8_##level(size_t n, size_t count, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w,  \
                              uint16_t* st)                                                                            \
    {                                                                                                                  \
        vBoxStrips<V, VTop>(n, count, s, ss, d, ds, w, st);                                                            \
    }                                                                                                                  \
    void v_box_A8_##level(size_t n, size_t count, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w,      \
                          uint16_t* st)                                                                                \
    {                                                                                                                  \
        vBoxStrips<V, VMiddle>(n, count, s, ss, d, ds, w, st);                                                         \
    }                                                                                                                  \
    void v_box_bottom_A8_##level(size_t n, size_t count, const uint8_t* s, size_t ss, uint8_t* d, size_t ds,          \
                                 unsigned w, uint16_t* st)                                                             \
    {                                                                                                                  \
        vBoxStrips<V, VBottom>(n, count, s, ss, d, ds, w, st);                                                         \
    }                                                                                                                  \
    void v_box_copy_buf_A8_##level(size_t n, size_t count, uint8_t* d, size_t ds, const uint16_t* st)                  \
    {                                                                                                                  \
        vBoxCopy8(n, count, d, ds, st);                                                                                \
    }
