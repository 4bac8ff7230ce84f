// Entry points of the blur pieces a body file defines for its level from the shared loops of
// BlurConvStrips.h: one macro per family, expanded inside the file's extern "C" block, so every
// level spells the same signatures. Include only from kernel body files, after their helpers.
#pragma once

// Turns the shared strip loops into named functions for one instruction level, with V supplying
// its vector operations. The loops take K, half the tap count less the centre: 5 taps give K = 2,
// 9 give K = 4. t holds K + 1 weights, outermost first and centre last. Output i starts at input
// i, not centred, so a horizontal call reads n + 2K pixels and a vertical one rows + 2K rows.
// Horizontal n counts pixels (10 ARGB32 pixels are 40 bytes), but vertical n counts bytes. asBytes
// must be declared before the expansion.
#define QOV_CONV8(level, V)                                                                                             \
    void h_conv_5_A8_##level(size_t n, const uint8_t* s, uint8_t* d, const uint8_t* t)                                 \
    {                                                                                                                  \
        hConvStrips<V, 2, 1>(n, s, d, t);                                                                               \
    }                                                                                                                  \
    void h_conv_9_A8_##level(size_t n, const uint8_t* s, uint8_t* d, const uint8_t* t)                                 \
    {                                                                                                                  \
        hConvStrips<V, 4, 1>(n, s, d, t);                                                                               \
    }                                                                                                                  \
    void h_conv_5_ARGB32_##level(size_t n, const uint32_t* s, uint32_t* d, const uint8_t* t)                           \
    {                                                                                                                  \
        hConvStrips<V, 2, 4>(n, asBytes(s), asBytes(d), t);                                                             \
    }                                                                                                                  \
    void h_conv_9_ARGB32_##level(size_t n, const uint32_t* s, uint32_t* d, const uint8_t* t)                           \
    {                                                                                                                  \
        hConvStrips<V, 4, 4>(n, asBytes(s), asBytes(d), t);                                                             \
    }                                                                                                                  \
    void v_conv_5_filter_A8_##level(size_t n, size_t rows, const uint8_t* s, size_t ss, uint8_t* d, size_t ds,        \
                                    const uint8_t* t)                                                                  \
    {                                                                                                                  \
        vConvStrips<V, 2>(n, rows, s, ss, d, ds, t);                                                                      \
    }                                                                                                                  \
    void v_conv_9_filter_A8_##level(size_t n, size_t rows, const uint8_t* s, size_t ss, uint8_t* d, size_t ds,        \
                                    const uint8_t* t)                                                                  \
    {                                                                                                                  \
        vConvStrips<V, 4>(n, rows, s, ss, d, ds, t);                                                                      \
    }
