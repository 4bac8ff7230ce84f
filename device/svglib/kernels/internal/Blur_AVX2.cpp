// AVX2 and F16C blur pieces: four rows per 8-bit horizontal box call, two (AVX2) or one (F16C)
// per ARGB64 call, byte and half-float vertical pieces and convolutions, the fills.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/internal/BlurPieces.h"

namespace {

const uint8_t* asBytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}
uint8_t* asBytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

} // namespace

extern "C" {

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

#define QOV_V_BOX8(level)                                                                                              \
    void v_box_top_A8_##level(size_t n, size_t count, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w,  \
                              uint16_t* st)                                                                            \
    {                                                                                                                  \
        vBoxTop8(n, count, s, ss, d, ds, w, st);                                                                       \
    }                                                                                                                  \
    void v_box_A8_##level(size_t n, size_t count, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w,      \
                          uint16_t* st)                                                                                \
    {                                                                                                                  \
        vBoxSlide8<BoxMiddle>(n, count, s, ss, d, ds, w, st);                                                          \
    }                                                                                                                  \
    void v_box_bottom_A8_##level(size_t n, size_t count, const uint8_t* s, size_t ss, uint8_t* d, size_t ds,          \
                                 unsigned w, uint16_t* st)                                                             \
    {                                                                                                                  \
        vBoxSlide8<BoxRight>(n, count, s, ss, d, ds, w, st);                                                           \
    }                                                                                                                  \
    void v_box_copy_buf_A8_##level(size_t n, size_t count, uint8_t* d, size_t ds, const uint16_t* st)                  \
    {                                                                                                                  \
        vBoxCopy8(n, count, d, ds, st);                                                                                \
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

QOV_ONE_PASS(4, A8, AVX2, uint8_t, 1)
QOV_ONE_PASS(4, ARGB32, AVX2, uint32_t, 4)
QOV_THREE_PASS(4, AVX2)
QOV_V_BOX8(AVX2)
QOV_CONV8(AVX2)

// ---- ARGB64 ----

#define QOV_F_PIECES(role, suffix, S)                                                                                  \
    void h_box_2x##suffix##_ARGB64_AVX2(size_t n, const void* s, size_t ss, void* d, size_t ds, unsigned w, S* st)    \
    {                                                                                                                  \
        boxRunF<role, 2>(n, HalfRowsIn{asBytes(s), ss}, HalfRowsOut{asBytes(d), ds}, w, st,                           \
                         role == BoxRight ? nullptr : const_cast<float*>(st));                                         \
    }                                                                                                                  \
    void h_box_2x##suffix##_1_ARGB64_AVX2(size_t n, const void* s, size_t ss, float* d, unsigned w, S* st)            \
    {                                                                                                                  \
        boxRunF<role, 2>(n, HalfRowsIn{asBytes(s), ss}, FloatElementsOut<2>{d}, w, st,                                \
                         role == BoxRight ? nullptr : const_cast<float*>(st));                                         \
    }                                                                                                                  \
    void h_box_2x##suffix##_2_ARGB64_AVX2(size_t n, const float* s, float* d, unsigned w, S* st)                      \
    {                                                                                                                  \
        boxRunF<role, 2>(n, FloatElementsIn<2>{s}, FloatElementsOut<2>{d}, w, st,                                     \
                         role == BoxRight ? nullptr : const_cast<float*>(st));                                         \
    }                                                                                                                  \
    void h_box_2x##suffix##_3_ARGB64_AVX2(size_t n, const float* s, void* d, size_t ds, unsigned w, S* st)            \
    {                                                                                                                  \
        boxRunF<role, 2>(n, FloatElementsIn<2>{s}, HalfRowsOut{asBytes(d), ds}, w, st,                                \
                         role == BoxRight ? nullptr : const_cast<float*>(st));                                         \
    }                                                                                                                  \
    void h_box_1x##suffix##_ARGB64_F16C(size_t n, const void* s, void* d, unsigned w, S* st)                          \
    {                                                                                                                  \
        boxRunF<role, 1>(n, HalfRowsIn{asBytes(s), 0}, HalfRowsOut{asBytes(d), 0}, w, st,                             \
                         role == BoxRight ? nullptr : const_cast<float*>(st));                                         \
    }                                                                                                                  \
    void h_box_1x##suffix##_1_ARGB64_F16C(size_t n, const void* s, float* d, unsigned w, S* st)                       \
    {                                                                                                                  \
        boxRunF<role, 1>(n, HalfRowsIn{asBytes(s), 0}, FloatElementsOut<1>{d}, w, st,                                 \
                         role == BoxRight ? nullptr : const_cast<float*>(st));                                         \
    }                                                                                                                  \
    void h_box_1x##suffix##_2_ARGB64_F16C(size_t n, const float* s, float* d, unsigned w, S* st)                      \
    {                                                                                                                  \
        boxRunF<role, 1>(n, FloatElementsIn<1>{s}, FloatElementsOut<1>{d}, w, st,                                     \
                         role == BoxRight ? nullptr : const_cast<float*>(st));                                         \
    }                                                                                                                  \
    void h_box_1x##suffix##_3_ARGB64_F16C(size_t n, const float* s, void* d, unsigned w, S* st)                       \
    {                                                                                                                  \
        boxRunF<role, 1>(n, FloatElementsIn<1>{s}, HalfRowsOut{asBytes(d), 0}, w, st,                                 \
                         role == BoxRight ? nullptr : const_cast<float*>(st));                                         \
    }


QOV_F_PIECES(BoxLeft, _left, float)
QOV_F_PIECES(BoxMiddle, , float)
QOV_F_PIECES(BoxRight, _right, const float)

void v_box_top_ARGB64_AVX2(size_t n, size_t count, const void* s, size_t ss, void* d, size_t ds, unsigned w, float* st)
{
    vBoxTopF(n, count, asBytes(s), ss, asBytes(d), ds, w, st);
}
void v_box_ARGB64_AVX2(size_t n, size_t count, const void* s, size_t ss, void* d, size_t ds, unsigned w, float* st)
{
    vBoxSlideF<BoxMiddle>(n, count, asBytes(s), ss, asBytes(d), ds, w, st);
}
void v_box_bottom_ARGB64_AVX2(size_t n, size_t count, const void* s, size_t ss, void* d, size_t ds, unsigned w,
                              float* st)
{
    vBoxSlideF<BoxRight>(n, count, asBytes(s), ss, asBytes(d), ds, w, st);
}
void v_box_copy_buf_ARGB64_AVX2(size_t n, size_t count, void* d, size_t ds, const float* st)
{
    vBoxCopyF(n, count, asBytes(d), ds, st);
}

void h_conv_5_ARGB64_AVX2(size_t n, const void* s, void* d, const float* t)
{
    hConvF<2>(n, asBytes(s), asBytes(d), t);
}
void h_conv_9_ARGB64_AVX2(size_t n, const void* s, void* d, const float* t)
{
    hConvF<4>(n, asBytes(s), asBytes(d), t);
}
void v_conv_5_filter_ARGB64_AVX2(size_t n, size_t rows, const void* s, size_t ss, void* d, size_t ds, const float* t)
{
    vConvF<2>(n, rows, asBytes(s), ss, asBytes(d), ds, t);
}
void v_conv_9_filter_ARGB64_AVX2(size_t n, size_t rows, const void* s, size_t ss, void* d, size_t ds, const float* t)
{
    vConvF<4>(n, rows, asBytes(s), ss, asBytes(d), ds, t);
}

void set_32_AVX2(size_t count, uint32_t value, uint32_t* dst)
{
    setBytes(count, &value, 4, dst);
}
void set_64_AVX2(size_t count, uint64_t value, void* dst)
{
    setBytes(count, &value, 8, dst);
}
void set_256_AVX2(size_t count, const void* value, void* dst)
{
    setBytes(count, value, 32, dst);
}

} // extern "C"
