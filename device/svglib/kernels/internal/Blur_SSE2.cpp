// SSE2 blur pieces: two rows per horizontal box call, byte vertical pieces, byte convolutions.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/internal/BlurPieces.h"
#include "device/svglib/kernels/internal/BlurConvStrips.h"
#include "device/svglib/kernels/internal/BlurVBoxStrips.h"

#include <emmintrin.h>

namespace {

// Runs the horizontal box blur with SSE2 on two rows per call, and fills memory with a 16-byte
// value. Each horizontal entry point picks a template and a role: left only adds pixels to the
// running sums, middle adds one and drops one, right only drops. The sums pass between calls
// through the caller's st array, so a pair of rows goes left, middle, right with the same w. The
// _1, _2 and _3 variants share the arithmetic and differ in pixel format, going from bytes to
// 16-bit elements and back to bytes.
const uint8_t* asBytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}
uint8_t* asBytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

// The horizontal ARGB32 box over two rows: the 8 sums (row r, channel c in lane 4 r + c) are one
// register, and a step takes one pixel of each row.
struct Rows2Bytes {
    uint8_t* p;
    // Counted in bytes, so pixel j of the second row is at p + 4 * j + stride.
    size_t stride;
    __m128i load(size_t j) const
    {
        uint32_t a, b;
        // memcpy lets the rows start at any address; four bytes are read per row and nothing
        // beyond the pixel.
        std::memcpy(&a, p + 4 * j, 4);
        std::memcpy(&b, p + 4 * j + stride, 4);
        // Puts the two pixels side by side, then widens each byte to 16 bits: the first row lands
        // in lanes 0 to 3, the second in lanes 4 to 7.
        return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b))),
                                 _mm_setzero_si128());
    }
    void store(size_t j, __m128i v) const
    {
        // The pack saturates signed words, so a lane of 0x0105 would become 255. Masking first
        // keeps the low byte, here 5.
        const __m128i low = _mm_and_si128(v, _mm_set1_epi16(0xFF));
        const __m128i bytes = _mm_packus_epi16(low, low);
        const uint32_t r0 = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        const uint32_t r1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
        std::memcpy(p + 4 * j, &r0, 4);
        std::memcpy(p + 4 * j + stride, &r1, 4);
    }
};
// Pixel j of both rows sits together in eight consecutive 16-bit values, already in register
// order, so no stride is needed and lanes are stored at full width.
struct Rows2Elements {
    uint16_t* p;
    __m128i load(size_t j) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * j)); }
    void store(size_t j, __m128i v) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8 * j), v); }
};

// Translates a two-row view into the matching view for boxRun8, so hBox2Rows32 can fall back to
// scalar code for each input and output format.
template <class In> struct ScalarIn;
template <> struct ScalarIn<Rows2Bytes> {
    static ByteRowsIn<4> of(Rows2Bytes r) { return {r.p, r.stride}; }
};
template <> struct ScalarIn<Rows2Elements> {
    static ElementsIn<2> of(Rows2Elements r) { return {r.p}; }
};
template <class Out> struct ScalarOut;
template <> struct ScalarOut<Rows2Bytes> {
    static ByteRowsOut<4> of(Rows2Bytes r) { return {r.p, r.stride}; }
};
template <> struct ScalarOut<Rows2Elements> {
    static ElementsOut<2> of(Rows2Elements r) { return {r.p}; }
};

// The const is dropped because one struct serves as both source and destination; a view built here
// is passed as input and only loaded from.
inline Rows2Bytes bytes2(const void* p, size_t stride)
{
    return {const_cast<uint8_t*>(static_cast<const uint8_t*>(p)), stride};
}
inline Rows2Elements elements2(const uint16_t* p)
{
    return {const_cast<uint16_t*>(p)};
}

template <BoxRole role, class In, class Out>
void hBox2Rows32(size_t count, In in, Out out, unsigned w, uint16_t* st, bool keep)
{
    const uint32_t m32 = boxReciprocal(w);
    // The multiplier has to fit an unsigned 16-bit lane. A larger reciprocal takes the scalar
    // path, which uses the same st and gets a null end state when the sums are not to be kept.
    if (m32 > 0xFFFF) {
        boxRun8<role, 2, 4>(count, ScalarIn<In>::of(in), ScalarOut<Out>::of(out), w, st, keep ? st : nullptr);
        return;
    }
    const __m128i m = _mm_set1_epi16(static_cast<short>(m32));
    // Left starts a new window and ignores what st holds; the other roles continue from the sums
    // saved there. Lanes are 16 bits, enough for 257 pixels of 255 (65535).
    __m128i sum = role == BoxLeft ? _mm_setzero_si128() : _mm_loadu_si128(reinterpret_cast<const __m128i*>(st));
    for (size_t j = 0; j < count; ++j) {
        const __m128i here = in.load(j);
        // On entry to a middle step the sum covers pixels j to j + w - 1, and afterwards j + 1 to
        // j + w. With w = 3 and pixels 10, 20, 30, 40 the sum goes from 60 to 60 + 40 - 10 = 90.
        // Middle therefore reads count + w pixels of each row, while left and right read count.
        if (role == BoxLeft)
            sum = _mm_add_epi16(sum, here);
        else if (role == BoxMiddle)
            sum = _mm_add_epi16(sum, _mm_sub_epi16(in.load(j + w), here));
        else
            sum = _mm_sub_epi16(sum, here);
        out.store(j, VecSSE2::average(sum, m));
    }
    // With count 0 this saves zeros for left and the unchanged sums for middle.
    if (keep)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(st), sum);
}

// The horizontal A8 box, row by row, eight pixels a step: the window's running sum is a prefix
// sum of the eight changes plus the sum carried from the step before.
template <BoxRole role>
void hBox2RowsA8(size_t count, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, unsigned w, uint16_t* st,
                 bool keep)
{
    const uint32_t m32 = boxReciprocal(w);
    if (m32 > 0xFFFF) {
        boxRun8<role, 2, 1>(count, ByteRowsIn<1>{src, ss}, ByteRowsOut<1>{dst, ds}, w, st, keep ? st : nullptr);
        return;
    }
    const __m128i m = _mm_set1_epi16(static_cast<short>(m32));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    for (int r = 0; r < 2; ++r) {
        const uint8_t* in = src + static_cast<size_t>(r) * ss;
        uint8_t* out = dst + static_cast<size_t>(r) * ds;
        // Each row has one sum, kept at st[0] and st[4], the places that channel 0 of each row has
        // in the four-channel layout.
        uint16_t s = role == BoxLeft ? 0 : st[r * 4];
        size_t j = 0;
        __m128i carry = _mm_set1_epi16(static_cast<short>(s));
        // The middle load at j + w ends at count + w - 1 at most, the same reach as the scalar
        // tail.
        for (; j + 8 <= count; j += 8) {
            const __m128i here = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + j)), zero);
            __m128i x;
            if (role == BoxLeft)
                x = here;
            else if (role == BoxMiddle)
                x = _mm_sub_epi16(
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + j + w)), zero), here);
            else
                x = _mm_sub_epi16(zero, here);
            // Three shift-and-add steps make the prefix sum. Changes 1 to 8 become 1, 3, 5, 7, 9,
            // 11, 13, 15, then 1, 3, 6, 10, 14, 18, 22, 26, then 1, 3, 6, 10, 15, 21, 28, 36.
            // Negative changes wrap modulo 65536, which cancels out once the carried sum is added.
            x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
            x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi16(x, carry);
            // Copies the last lane, the sum after the eighth pixel, into all eight lanes for the
            // next step.
            carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
            const __m128i avg = VecSSE2::average(x, m);
            // Only the low eight bytes are stored, so the second pack operand does not matter. The
            // mask gives the same truncation to a byte as the cast in the tail.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(_mm_and_si128(avg, low), avg));
        }
        // If count is below 8 no vector step has run, and this returns the starting sum unchanged.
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

void h_box_2x_left_A8_SSE2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox2RowsA8<BoxLeft>(n, s, ss, d, ds, w, st, true);
}
void h_box_2x_A8_SSE2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox2RowsA8<BoxMiddle>(n, s, ss, d, ds, w, st, true);
}
void h_box_2x_right_A8_SSE2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w,
                            const uint16_t* st)
{
    // The cast only satisfies the shared template's writable parameter; passing false for keep is
    // what skips the write-back to st.
    hBox2RowsA8<BoxRight>(n, s, ss, d, ds, w, const_cast<uint16_t*>(st), false);
}
void h_box_2x_left_ARGB32_SSE2(size_t n, const uint32_t* s, size_t ss, uint32_t* d, size_t ds, unsigned w,
                               uint16_t* st)
{
    hBox2Rows32<BoxLeft>(n, bytes2(s, ss), Rows2Bytes{asBytes(d), ds}, w, st, true);
}
void h_box_2x_ARGB32_SSE2(size_t n, const uint32_t* s, size_t ss, uint32_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox2Rows32<BoxMiddle>(n, bytes2(s, ss), Rows2Bytes{asBytes(d), ds}, w, st, true);
}
void h_box_2x_right_ARGB32_SSE2(size_t n, const uint32_t* s, size_t ss, uint32_t* d, size_t ds, unsigned w,
                                const uint16_t* st)
{
    hBox2Rows32<BoxRight>(n, bytes2(s, ss), Rows2Bytes{asBytes(d), ds}, w, const_cast<uint16_t*>(st), false);
}
// First pass: byte rows in, 16-bit elements out, so there is a source stride but no destination
// stride. Each step writes eight values to d.
void h_box_2x_left_1_ARGB32_SSE2(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w, uint16_t* st)
{
    hBox2Rows32<BoxLeft>(n, bytes2(s, ss), elements2(d), w, st, true);
}
void h_box_2x_1_ARGB32_SSE2(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w, uint16_t* st)
{
    hBox2Rows32<BoxMiddle>(n, bytes2(s, ss), elements2(d), w, st, true);
}
void h_box_2x_right_1_ARGB32_SSE2(size_t n, const uint32_t* s, size_t ss, uint16_t* d, unsigned w, const uint16_t* st)
{
    hBox2Rows32<BoxRight>(n, bytes2(s, ss), elements2(d), w, const_cast<uint16_t*>(st), false);
}
// Second pass: both sides hold the two rows interleaved, so neither needs a stride.
void h_box_2x_left_2_ARGB32_SSE2(size_t n, const uint16_t* s, uint16_t* d, unsigned w, uint16_t* st)
{
    hBox2Rows32<BoxLeft>(n, elements2(s), elements2(d), w, st, true);
}
void h_box_2x_2_ARGB32_SSE2(size_t n, const uint16_t* s, uint16_t* d, unsigned w, uint16_t* st)
{
    hBox2Rows32<BoxMiddle>(n, elements2(s), elements2(d), w, st, true);
}
void h_box_2x_right_2_ARGB32_SSE2(size_t n, const uint16_t* s, uint16_t* d, unsigned w, const uint16_t* st)
{
    hBox2Rows32<BoxRight>(n, elements2(s), elements2(d), w, const_cast<uint16_t*>(st), false);
}
// Last pass: elements in, two byte rows out, ds bytes apart.
void h_box_2x_left_3_ARGB32_SSE2(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox2Rows32<BoxLeft>(n, elements2(s), Rows2Bytes{asBytes(d), ds}, w, st, true);
}
void h_box_2x_3_ARGB32_SSE2(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox2Rows32<BoxMiddle>(n, elements2(s), Rows2Bytes{asBytes(d), ds}, w, st, true);
}
void h_box_2x_right_3_ARGB32_SSE2(size_t n, const uint16_t* s, uint32_t* d, size_t ds, unsigned w,
                                  const uint16_t* st)
{
    hBox2Rows32<BoxRight>(n, elements2(s), Rows2Bytes{asBytes(d), ds}, w, const_cast<uint16_t*>(st), false);
}
QOV_V_BOX8_STRIPS(SSE2, VecSSE2)
QOV_CONV8(SSE2, VecSSE2)

void set_128_SSE2(size_t count, const void* value, void* dst)
{
    // Neither pointer needs alignment. The value is read once, before the loop, even when count is
    // 0; count is in units of 16 bytes.
    const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(value));
    uint8_t* d = asBytes(dst);
    for (size_t i = 0; i < count; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), v);
}

} // extern "C"
