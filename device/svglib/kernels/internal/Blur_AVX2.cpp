// AVX2 and F16C blur pieces: four rows per 8-bit horizontal box call, two (AVX2) or one (F16C)
// per ARGB64 call, byte and half-float vertical pieces and convolutions, the fills.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/internal/BlurPieces.h"
#include "device/svglib/kernels/internal/BlurVBoxStrips.h"

#include <immintrin.h>

namespace {

const uint8_t* asBytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}
uint8_t* asBytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

inline __m256i vAverage(__m256i s, __m256i m)
{
    return _mm256_avg_epu16(_mm256_mulhi_epu16(s, m), _mm256_setzero_si256());
}

// The vector operations of the vertical byte box: 16 columns a register.
struct VecAVX2 {
    using W = __m256i;
    static constexpr size_t kLanes = 16;
    static W set1(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static W bytes(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static W load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint16_t* p, W v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static W add(W a, W b) { return _mm256_add_epi16(a, b); }
    static W sub(W a, W b) { return _mm256_sub_epi16(a, b); }
    static W average(W s, W m) { return vAverage(s, m); }
    static void storeBytes(uint8_t* d, W p0, W p1)
    {
        const __m256i low = _mm256_set1_epi16(0xFF);
        const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(p0, low), _mm256_and_si256(p1, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute4x64_epi64(packed, 0xD8));
    }
};

// The horizontal ARGB32 box over four rows: the 16 sums (row r, channel c in lane 4 r + c) are
// one register, and a step takes one pixel of each row.
inline __m128i hFour(const uint8_t* p, size_t stride)
{
    uint32_t a, b, c, d;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + stride, 4);
    std::memcpy(&c, p + 2 * stride, 4);
    std::memcpy(&d, p + 3 * stride, 4);
    return _mm_setr_epi32(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d));
}

// Pixels of four rows (bytes, rows apart by a stride) or elements (16 words a step, row-major
// in the step) in and out.
struct RowsBytes {
    uint8_t* p;
    size_t stride;
    __m256i load(size_t j) const { return _mm256_cvtepu8_epi16(hFour(p + 4 * j, stride)); }
    void store(size_t j, __m256i v) const
    {
        const __m256i low = _mm256_and_si256(v, _mm256_set1_epi16(0xFF));
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        uint8_t* d = p + 4 * j;
        const uint32_t r0 = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        const uint32_t r1 = static_cast<uint32_t>(_mm_extract_epi32(bytes, 1));
        const uint32_t r2 = static_cast<uint32_t>(_mm_extract_epi32(bytes, 2));
        const uint32_t r3 = static_cast<uint32_t>(_mm_extract_epi32(bytes, 3));
        std::memcpy(d, &r0, 4);
        std::memcpy(d + stride, &r1, 4);
        std::memcpy(d + 2 * stride, &r2, 4);
        std::memcpy(d + 3 * stride, &r3, 4);
    }
};
struct RowsElements {
    uint16_t* p;
    __m256i load(size_t j) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * j)); }
    void store(size_t j, __m256i v) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16 * j), v); }
};

template <class In> struct ScalarIn;
template <> struct ScalarIn<RowsBytes> {
    static ByteRowsIn<4> of(RowsBytes r) { return {r.p, r.stride}; }
};
template <> struct ScalarIn<RowsElements> {
    static ElementsIn<4> of(RowsElements r) { return {r.p}; }
};
template <class Out> struct ScalarOut;
template <> struct ScalarOut<RowsBytes> {
    static ByteRowsOut<4> of(RowsBytes r) { return {r.p, r.stride}; }
};
template <> struct ScalarOut<RowsElements> {
    static ElementsOut<4> of(RowsElements r) { return {r.p}; }
};

inline RowsBytes bytesIn(const void* p, size_t stride)
{
    return {const_cast<uint8_t*>(static_cast<const uint8_t*>(p)), stride};
}
inline RowsElements elements(const uint16_t* p)
{
    return {const_cast<uint16_t*>(p)};
}

template <BoxRole role, class In, class Out>
void hBox4Rows32(size_t count, In in, Out out, unsigned w, uint16_t* st, bool keep)
{
    const uint32_t m32 = boxReciprocal(w);
    if (m32 > 0xFFFF) {
        boxRun8<role, 4, 4>(count, ScalarIn<In>::of(in), ScalarOut<Out>::of(out), w, st, keep ? st : nullptr);
        return;
    }
    const __m256i m = _mm256_set1_epi16(static_cast<short>(m32));
    __m256i sum = role == BoxLeft ? _mm256_setzero_si256() : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st));
    for (size_t j = 0; j < count; ++j) {
        const __m256i here = in.load(j);
        if (role == BoxLeft)
            sum = _mm256_add_epi16(sum, here);
        else if (role == BoxMiddle)
            sum = _mm256_add_epi16(sum, _mm256_sub_epi16(in.load(j + w), here));
        else
            sum = _mm256_sub_epi16(sum, here);
        out.store(j, vAverage(sum, m));
    }
    if (keep)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(st), sum);
}

// The horizontal A8 box, row by row, eight pixels a step: the window's running sum is a prefix
// sum of the eight changes plus the sum carried from the step before.
template <BoxRole role>
void hBox4RowsA8(size_t count, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, unsigned w, uint16_t* st,
                 bool keep)
{
    const uint32_t m32 = boxReciprocal(w);
    if (m32 > 0xFFFF) {
        boxRun8<role, 4, 1>(count, ByteRowsIn<1>{src, ss}, ByteRowsOut<1>{dst, ds}, w, st, keep ? st : nullptr);
        return;
    }
    const __m128i m = _mm_set1_epi16(static_cast<short>(m32));
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i last = _mm_set1_epi16(0x0F0E);
    for (int r = 0; r < 4; ++r) {
        const uint8_t* in = src + static_cast<size_t>(r) * ss;
        uint8_t* out = dst + static_cast<size_t>(r) * ds;
        uint16_t s = role == BoxLeft ? 0 : st[r * 4];
        size_t j = 0;
        __m128i carry = _mm_set1_epi16(static_cast<short>(s));
        for (; j + 8 <= count; j += 8) {
            const __m128i here = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + j)));
            __m128i x;
            if (role == BoxLeft)
                x = here;
            else if (role == BoxMiddle)
                x = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + j + w))),
                                  here);
            else
                x = _mm_sub_epi16(_mm_setzero_si128(), here);
            x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
            x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi16(x, carry);
            carry = _mm_shuffle_epi8(x, last);
            const __m128i avg = _mm_avg_epu16(_mm_mulhi_epu16(x, m), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(_mm_and_si128(avg, low), avg));
        }
        s = static_cast<uint16_t>(_mm_cvtsi128_si32(carry));
        for (; j < count; ++j) {
            if (role == BoxLeft)
                s = static_cast<uint16_t>(s + in[j]);
            else if (role == BoxMiddle)
                s = static_cast<uint16_t>(s + (in[j + w] - in[j]));
            else
                s = static_cast<uint16_t>(s - in[j]);
            out[j] = static_cast<uint8_t>(boxAverage(s, m32));
        }
        if (keep)
            st[r * 4] = s;
    }
}

} // namespace

extern "C" {

#include "device/svglib/kernels/internal/BlurEntryPoints.h"

void h_box_4x_left_A8_AVX2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox4RowsA8<BoxLeft>(n, s, ss, d, ds, w, st, true);
}
void h_box_4x_A8_AVX2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox4RowsA8<BoxMiddle>(n, s, ss, d, ds, w, st, true);
}
void h_box_4x_right_A8_AVX2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w,
                            const uint16_t* st)
{
    hBox4RowsA8<BoxRight>(n, s, ss, d, ds, w, const_cast<uint16_t*>(st), false);
}
void h_box_4x_left_ARGB32_AVX2(size_t n, const uint32_t* s, size_t ss, uint32_t* d, size_t ds, unsigned w,
                               uint16_t* st)
{
    hBox4Rows32<BoxLeft>(n, bytesIn(s, ss), RowsBytes{asBytes(d), ds}, w, st, true);
}
void h_box_4x_ARGB32_AVX2(size_t n, const uint32_t* s, size_t ss, uint32_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox4Rows32<BoxMiddle>(n, bytesIn(s, ss), RowsBytes{asBytes(d), ds}, w, st, true);
}
void h_box_4x_right_ARGB32_AVX2(size_t n, const uint32_t* s, size_t ss, uint32_t* d, size_t ds, unsigned w,
                                const uint16_t* st)
{
    hBox4Rows32<BoxRight>(n, bytesIn(s, ss), RowsBytes{asBytes(d), ds}, w, const_cast<uint16_t*>(st), false);
}
void h_box_4x_left_1_ARGB32_AVX2(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w, uint16_t* st)
{
    hBox4Rows32<BoxLeft>(n, bytesIn(s, ss), elements(d), w, st, true);
}
void h_box_4x_1_ARGB32_AVX2(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w, uint16_t* st)
{
    hBox4Rows32<BoxMiddle>(n, bytesIn(s, ss), elements(d), w, st, true);
}
void h_box_4x_right_1_ARGB32_AVX2(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w, const uint16_t* st)
{
    hBox4Rows32<BoxRight>(n, bytesIn(s, ss), elements(d), w, const_cast<uint16_t*>(st), false);
}
void h_box_4x_left_2_ARGB32_AVX2(size_t n, const uint16_t* s, uint16_t* d, unsigned w, uint16_t* st)
{
    hBox4Rows32<BoxLeft>(n, elements(s), elements(d), w, st, true);
}
void h_box_4x_2_ARGB32_AVX2(size_t n, const uint16_t* s, uint16_t* d, unsigned w, uint16_t* st)
{
    hBox4Rows32<BoxMiddle>(n, elements(s), elements(d), w, st, true);
}
void h_box_4x_right_2_ARGB32_AVX2(size_t n, const uint16_t* s, uint16_t* d, unsigned w, const uint16_t* st)
{
    hBox4Rows32<BoxRight>(n, elements(s), elements(d), w, const_cast<uint16_t*>(st), false);
}
void h_box_4x_left_3_ARGB32_AVX2(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox4Rows32<BoxLeft>(n, elements(s), RowsBytes{asBytes(d), ds}, w, st, true);
}
void h_box_4x_3_ARGB32_AVX2(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox4Rows32<BoxMiddle>(n, elements(s), RowsBytes{asBytes(d), ds}, w, st, true);
}
void h_box_4x_right_3_ARGB32_AVX2(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w,
                                  const uint16_t* st)
{
    hBox4Rows32<BoxRight>(n, elements(s), RowsBytes{asBytes(d), ds}, w, const_cast<uint16_t*>(st), false);
}
QOV_V_BOX8_STRIPS(AVX2, VecAVX2)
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
