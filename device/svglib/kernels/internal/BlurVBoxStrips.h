// The vertical 8-bit box over strips of 2 L columns (L 16-bit lanes a register, given by the
// level's vector operations V): the strip's sums and pending values stay in registers while the
// window slides down a band of rows, so the state is read and written once a band instead of once
// a row. The average (s m + 2^16) >> 17 equals the rounded halving of the high half of s m, which
// is exact for the reciprocals of windows from 3 up (m < 2^16); smaller windows take the plain
// loops. Include only from kernel body files, after BlurPieces.h.
#pragma once

namespace {

enum VRole { VTop, VMiddle, VBottom };

template <class V, VRole role>
void vBoxStrips(size_t n, size_t count, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, unsigned w,
                uint16_t* st)
{
    using W = typename V::W;
    constexpr size_t L = V::kLanes;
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
    const W m = V::set1(static_cast<uint16_t>(m32));
    uint16_t* sum = st;
    uint16_t* pending = st + n;
    const size_t vn = n / (2 * L) * (2 * L);
    if (role == VTop)
        for (size_t i = 0; i < vn; i += L) {
            const W s0 = V::bytes(src + i);
            V::store(sum + i, s0);
            V::store(pending + i, V::average(s0, m));
        }
    // Bands of a few rows, strip by strip: a band's rows stay in the cache while its strips pass,
    // and the memory is still read row after row.
    const size_t band = 8;
    for (size_t j0 = 0; j0 < count; j0 += band) {
        const size_t rows = count - j0 < band ? count - j0 : band;
        for (size_t i = 0; i < vn; i += 2 * L) {
            W s0 = V::load(sum + i);
            W s1 = V::load(sum + i + L);
            W p0 = V::load(pending + i);
            W p1 = V::load(pending + i + L);
            const uint8_t* leaving = src + j0 * ss + i;
            const uint8_t* entering = role == VTop ? leaving + ss : leaving + static_cast<size_t>(w) * ss;
            uint8_t* d = dst + j0 * ds + i;
            for (size_t j = 0; j < rows; ++j) {
                V::storeBytes(d, p0, p1);
                if (role == VTop) {
                    s0 = V::add(s0, V::bytes(entering));
                    s1 = V::add(s1, V::bytes(entering + L));
                } else if (role == VMiddle) {
                    s0 = V::add(s0, V::sub(V::bytes(entering), V::bytes(leaving)));
                    s1 = V::add(s1, V::sub(V::bytes(entering + L), V::bytes(leaving + L)));
                } else {
                    s0 = V::sub(s0, V::bytes(leaving));
                    s1 = V::sub(s1, V::bytes(leaving + L));
                }
                p0 = V::average(s0, m);
                p1 = V::average(s1, m);
                d += ds;
                leaving += ss;
                entering += ss;
            }
            V::store(sum + i, s0);
            V::store(sum + i + L, s1);
            V::store(pending + i, p0);
            V::store(pending + i + L, p1);
        }
    }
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
