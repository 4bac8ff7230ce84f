// Entry points of the blur pieces a body file defines for its level from the shared loops of
// BlurPieces.h: one macro per family, expanded inside the file's extern "C" block, so every level
// spells the same signatures. Include only from kernel body files, after their helpers.
#pragma once

#define QOV_ONE_PASS(rows, layout, level, P, C)                                                                        \
    void h_box_##rows##x_left_##layout##_##level(size_t n, const P* s, size_t ss, P* d, size_t ds, unsigned w,        \
                                                 uint16_t* st)                                                         \
    {                                                                                                                  \
        boxRun8<BoxLeft, rows, C>(n, ByteRowsIn<C>{asBytes(s), ss}, ByteRowsOut<C>{asBytes(d), ds}, w, st, st);       \
    }                                                                                                                  \
    void h_box_##rows##x_##layout##_##level(size_t n, const P* s, size_t ss, P* d, size_t ds, unsigned w,             \
                                            uint16_t* st)                                                              \
    {                                                                                                                  \
        boxRun8<BoxMiddle, rows, C>(n, ByteRowsIn<C>{asBytes(s), ss}, ByteRowsOut<C>{asBytes(d), ds}, w, st, st);     \
    }                                                                                                                  \
    void h_box_##rows##x_right_##layout##_##level(size_t n, const P* s, size_t ss, P* d, size_t ds, unsigned w,       \
                                                  const uint16_t* st)                                                  \
    {                                                                                                                  \
        boxRun8<BoxRight, rows, C>(n, ByteRowsIn<C>{asBytes(s), ss}, ByteRowsOut<C>{asBytes(d), ds}, w, st,           \
                                   nullptr);                                                                           \
    }

#define QOV_THREE_PASS(rows, level)                                                                                    \
    void h_box_##rows##x_left_1_ARGB32_##level(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w,       \
                                               uint16_t* st)                                                           \
    {                                                                                                                  \
        boxRun8<BoxLeft, rows, 4>(n, ByteRowsIn<4>{asBytes(s), ss}, ElementsOut<rows>{d}, w, st, st);                 \
    }                                                                                                                  \
    void h_box_##rows##x_1_ARGB32_##level(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w,            \
                                          uint16_t* st)                                                                \
    {                                                                                                                  \
        boxRun8<BoxMiddle, rows, 4>(n, ByteRowsIn<4>{asBytes(s), ss}, ElementsOut<rows>{d}, w, st, st);               \
    }                                                                                                                  \
    void h_box_##rows##x_right_1_ARGB32_##level(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w,      \
                                                const uint16_t* st)                                                    \
    {                                                                                                                  \
        boxRun8<BoxRight, rows, 4>(n, ByteRowsIn<4>{asBytes(s), ss}, ElementsOut<rows>{d}, w, st, nullptr);           \
    }                                                                                                                  \
    void h_box_##rows##x_left_2_ARGB32_##level(size_t n, const uint16_t* s, uint16_t* d, unsigned w, uint16_t* st)    \
    {                                                                                                                  \
        boxRun8<BoxLeft, rows, 4>(n, ElementsIn<rows>{s}, ElementsOut<rows>{d}, w, st, st);                           \
    }                                                                                                                  \
    void h_box_##rows##x_2_ARGB32_##level(size_t n, const uint16_t* s, uint16_t* d, unsigned w, uint16_t* st)         \
    {                                                                                                                  \
        boxRun8<BoxMiddle, rows, 4>(n, ElementsIn<rows>{s}, ElementsOut<rows>{d}, w, st, st);                         \
    }                                                                                                                  \
    void h_box_##rows##x_right_2_ARGB32_##level(size_t n, const uint16_t* s, uint16_t* d, unsigned w,                 \
                                                const uint16_t* st)                                                    \
    {                                                                                                                  \
        boxRun8<BoxRight, rows, 4>(n, ElementsIn<rows>{s}, ElementsOut<rows>{d}, w, st, nullptr);                     \
    }                                                                                                                  \
    void h_box_##rows##x_left_3_ARGB32_##level(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w,       \
                                               uint16_t* st)                                                           \
    {                                                                                                                  \
        boxRun8<BoxLeft, rows, 4>(n, ElementsIn<rows>{s}, ByteRowsOut<4>{asBytes(d), ds}, w, st, st);                 \
    }                                                                                                                  \
    void h_box_##rows##x_3_ARGB32_##level(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w,            \
                                          uint16_t* st)                                                                \
    {                                                                                                                  \
        boxRun8<BoxMiddle, rows, 4>(n, ElementsIn<rows>{s}, ByteRowsOut<4>{asBytes(d), ds}, w, st, st);               \
    }                                                                                                                  \
    void h_box_##rows##x_right_3_ARGB32_##level(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w,      \
                                                const uint16_t* st)                                                    \
    {                                                                                                                  \
        boxRun8<BoxRight, rows, 4>(n, ElementsIn<rows>{s}, ByteRowsOut<4>{asBytes(d), ds}, w, st, nullptr);           \
    }

#define QOV_CONV8(level)                                                                                               \
    void h_conv_5_A8_##level(size_t n, const uint8_t* s, uint8_t* d, const uint8_t* t)                                 \
    {                                                                                                                  \
        hConv8<2, 1>(n, s, d, t);                                                                                      \
    }                                                                                                                  \
    void h_conv_9_A8_##level(size_t n, const uint8_t* s, uint8_t* d, const uint8_t* t)                                 \
    {                                                                                                                  \
        hConv8<4, 1>(n, s, d, t);                                                                                      \
    }                                                                                                                  \
    void h_conv_5_ARGB32_##level(size_t n, const uint32_t* s, uint32_t* d, const uint8_t* t)                           \
    {                                                                                                                  \
        hConv8<2, 4>(n, asBytes(s), asBytes(d), t);                                                                    \
    }                                                                                                                  \
    void h_conv_9_ARGB32_##level(size_t n, const uint32_t* s, uint32_t* d, const uint8_t* t)                           \
    {                                                                                                                  \
        hConv8<4, 4>(n, asBytes(s), asBytes(d), t);                                                                    \
    }                                                                                                                  \
    void v_conv_5_filter_A8_##level(size_t n, size_t rows, const uint8_t* s, size_t ss, uint8_t* d, size_t ds,        \
                                    const uint8_t* t)                                                                  \
    {                                                                                                                  \
        vConv8<2>(n, rows, s, ss, d, ds, t);                                                                           \
    }                                                                                                                  \
    void v_conv_9_filter_A8_##level(size_t n, size_t rows, const uint8_t* s, size_t ss, uint8_t* d, size_t ds,        \
                                    const uint8_t* t)                                                                  \
    {                                                                                                                  \
        vConv8<4>(n, rows, s, ss, d, ds, t);                                                                           \
    }
