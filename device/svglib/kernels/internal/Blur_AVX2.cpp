// AVX2 and F16C blur pieces: four rows per 8-bit horizontal box call, two (AVX2) or one (F16C)
// per ARGB64 call, byte and half-float vertical pieces and convolutions, the fills.
#include "device/svglib/kernels/Blur.h"
#include "device/svglib/kernels/internal/BlurPieces.h"
#include "device/svglib/kernels/internal/BlurConvStrips.h"
#include "device/svglib/kernels/internal/BlurVBoxStrips.h"

#include <immintrin.h>

namespace {

// Strides count bytes whatever the pixel type is, so rows are stepped through byte pointers. The
// two overloads keep the constness of their argument.
const uint8_t* asBytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}
uint8_t* asBytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

// Averaging with zero computes (x + 1) >> 1, which is the rounding step. With m = 43691, near 2^17
// / 3, a sum of 765 has the high half 510 and the result 255. Both operands are taken as unsigned,
// so reciprocals above 32767 work although set1 receives them as short.
inline __m256i vAverage(__m256i s, __m256i m)
{
    return _mm256_avg_epu16(_mm256_mulhi_epu16(s, m), _mm256_setzero_si256());
}

// The vector operations of the vertical byte box: 16 columns a register.
struct VecAVX2 {
    using W = __m256i;
    // Being wider than VecSSE2, this level leaves vBoxStrips more columns to finish. Of 60
    // columns, one AVX2 strip of two registers takes 32, the SSE2 strips take 16 and then 8, and
    // the last 4 go singly.
    static constexpr size_t kLanes = 16;
    static W set1(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    // Reads exactly 16 bytes, one for each lane, so a strip does not touch bytes beyond its own
    // columns.
    static W bytes(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static W load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint16_t* p, W v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static W add(W a, W b) { return _mm256_add_epi16(a, b); }
    static W sub(W a, W b) { return _mm256_sub_epi16(a, b); }
    static W mul(W a, W b) { return _mm256_mullo_epi16(a, b); }
    static W shr8(W a) { return _mm256_srli_epi16(a, 8); }
    static W average(W s, W m) { return vAverage(s, m); }
    // Just the two-register form is needed, because vBoxStrips hands its one-register strips to
    // VecSSE2.
    static void storeBytes(uint8_t* d, W p0, W p1)
    {
        // The mask keeps the low byte, as the cast to uint8_t does in the single-column loop.
        // Without it the pack would saturate, and values above 255 would come out differently in
        // the two paths.
        const __m256i low = _mm256_set1_epi16(0xFF);
        const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(p0, low), _mm256_and_si256(p1, low));
        // The pack works within 128-bit halves and leaves the quarters as p0 low, p1 low, p0 high,
        // p1 high. 0xD8 swaps the middle two, which restores column order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute4x64_epi64(packed, 0xD8));
    }
};

// The horizontal ARGB32 box over four rows: the 16 sums (row r, channel c in lane 4 r + c) are
// one register, and a step takes one pixel of each row.
inline __m128i hFour(const uint8_t* p, size_t stride)
{
    // Four separate 4-byte copies need no alignment and read nothing past the pixel, so the last
    // pixel of a row can be loaded like the others.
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
    // In bytes, from one row to the next.
    size_t stride;
    // Position j is a pixel index within the rows. Widening puts row r, channel c in lane 4 r + c,
    // the layout of the sums and of the state.
    __m256i load(size_t j) const { return _mm256_cvtepu8_epi16(hFour(p + 4 * j, stride)); }
    void store(size_t j, __m256i v) const
    {
        const __m256i low = _mm256_and_si256(v, _mm256_set1_epi16(0xFF));
        // The low half holds rows 0 and 1 and the high half rows 2 and 3, so packing the halves
        // against each other already gives row order and no permute is needed.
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
// Buffer between passes: the averages stay as 16-bit words in register layout, so passes that read
// or write it skip the gathering and scattering of four rows. A run of count positions takes 16 x
// count words.
struct RowsElements {
    uint16_t* p;
    __m256i load(size_t j) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * j)); }
    void store(size_t j, __m256i v) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16 * j), v); }
};

// Translates a vector accessor into the matching accessor of the plain loop, so that hBox4Rows32
// can fall back to boxRun8 for any mix of bytes and elements. A new accessor type needs a
// specialisation here and, if it is written to, in ScalarOut.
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

// One accessor type serves sources and destinations, hence the cast. What is built here is passed
// as the input of hBox4Rows32, which just loads from it.
inline RowsBytes bytesIn(const void* p, size_t stride)
{
    return {const_cast<uint8_t*>(static_cast<const uint8_t*>(p)), stride};
}
// Used for both ends of a pass. The cast matters for sources alone, and those are not stored to.
inline RowsElements elements(const uint16_t* p)
{
    return {const_cast<uint16_t*>(p)};
}

// The left piece grows the window from nothing, the middle piece slides it and the right piece
// shrinks it, each continuing from the sums in st. With w = 3 and pixels 10, 20, 30, 40, the left
// piece over three positions has sums 10, 30, 60 and writes 3, 10, 20. The middle piece, its input
// back at the 10, reaches 60 + 40 - 10 = 90 and writes 30. The right piece, its input at the 20,
// reaches 70 and writes 23.
template <BoxRole role, class In, class Out>
void hBox4Rows32(size_t count, In in, Out out, unsigned w, uint16_t* st, bool keep)
{
    const uint32_t m32 = boxReciprocal(w);
    // A reciprocal above 0xFFFF does not fit a 16-bit lane, so the smallest windows go to the
    // plain loop.
    if (m32 > 0xFFFF) {
        // The null pointer stands for not saving the sums. The right piece needs that, as its
        // state comes from a const pointer.
        boxRun8<role, 4, 4>(count, ScalarIn<In>::of(in), ScalarOut<Out>::of(out), w, st, keep ? st : nullptr);
        return;
    }
    const __m256i m = _mm256_set1_epi16(static_cast<short>(m32));
    // The left piece ignores whatever st holds, so the buffer needs no clearing beforehand. The
    // other two rely on the sums an earlier piece saved.
    __m256i sum = role == BoxLeft ? _mm256_setzero_si256() : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st));
    for (size_t j = 0; j < count; ++j) {
        const __m256i here = in.load(j);
        // The input starts at the pixel that leaves, and the middle piece also reads w positions
        // ahead, up to count - 1 + w. A negative difference wraps modulo 2^16 and the addition
        // wraps it back, so the sum is right as long as w x 255 fits 16 bits, which holds up to w
        // = 257.
        if (role == BoxLeft)
            sum = _mm256_add_epi16(sum, here);
        else if (role == BoxMiddle)
            sum = _mm256_add_epi16(sum, _mm256_sub_epi16(in.load(j + w), here));
        else
            sum = _mm256_sub_epi16(sum, here);
        // The average is taken after the step's change, so output j already includes the pixel
        // that entered at j.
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
    // The same small-window limit as in hBox4Rows32, here with one channel a row.
    const uint32_t m32 = boxReciprocal(w);
    if (m32 > 0xFFFF) {
        boxRun8<role, 4, 1>(count, ByteRowsIn<1>{src, ss}, ByteRowsOut<1>{dst, ds}, w, st, keep ? st : nullptr);
        return;
    }
    const __m128i m = _mm_set1_epi16(static_cast<short>(m32));
    const __m128i low = _mm_set1_epi16(0xFF);
    // A shuffle pattern that copies bytes 14 and 15, the last lane, into every lane.
    const __m128i last = _mm_set1_epi16(0x0F0E);
    for (int r = 0; r < 4; ++r) {
        const uint8_t* in = src + static_cast<size_t>(r) * ss;
        uint8_t* out = dst + static_cast<size_t>(r) * ds;
        // Each row's sum sits four words after the previous row's. The three words between are not
        // touched by this path.
        uint16_t s = role == BoxLeft ? 0 : st[r * 4];
        size_t j = 0;
        __m128i carry = _mm_set1_epi16(static_cast<short>(s));
        // The middle piece loads eight bytes from in + j + w, ending at most at count + w, which
        // is no further than the single-pixel loop reads.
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
            // Three shifted additions build the prefix sum. Changes 1 to 8 become 1, 3, 5, 7, 9,
            // 11, 13, 15, then 1, 3, 6, 10, 14, 18, 22, 26, and finally 1, 3, 6, 10, 15, 21, 28,
            // 36.
            x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
            x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi16(x, carry);
            // Must follow the addition of the old carry: the last lane is then the full window sum
            // at pixel j + 7, not just the change over this step.
            carry = _mm_shuffle_epi8(x, last);
            const __m128i avg = _mm_avg_epu16(_mm_mulhi_epu16(x, m), _mm_setzero_si128());
            // The store writes the low eight bytes, so the unmasked second operand of the pack is
            // dropped.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(_mm_and_si128(avg, low), avg));
        }
        // All lanes of the carry are equal, so the lowest will do. With fewer than eight pixels it
        // is still the starting sum.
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
        // The right piece passes false here, because its state is const for the caller.
        if (keep)
            st[r * 4] = s;
    }
}


// ---- ARGB64: halves converted with F16C, float sums, halves out with round-to-nearest-even ----

constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT;

// Two rows (a 256-bit register: row 0 blue, green, red, alpha, then row 1) or one row (128 bits)
// of one pixel position: half-float rows apart by a stride, or float elements.
struct HalfPair {
    uint8_t* p;
    // In bytes, from row 0 to row 1.
    size_t stride;
    __m256 load(size_t j) const
    {
        // Each row contributes one pixel of 8 bytes. Joining the two first lets a single
        // conversion widen both rows.
        const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j));
        const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j + stride));
        return _mm256_cvtph_ps(_mm_unpacklo_epi64(r0, r1));
    }
    void store(size_t j, __m256 v) const
    {
        const __m128i h = _mm256_cvtps_ph(v, kNearest);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8 * j), h);
        // The second row is in the upper 8 bytes of h and has to move down, as the store takes the
        // lower ones.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8 * j + stride), _mm_unpackhi_epi64(h, h));
    }
};
// Float buffer between passes: eight floats a position, row 0's pixel and then row 1's. Keeping
// floats here avoids rounding to half precision after each pass.
struct FloatPair {
    float* p;
    __m256 load(size_t j) const { return _mm256_loadu_ps(p + 8 * j); }
    void store(size_t j, __m256 v) const { _mm256_storeu_ps(p + 8 * j, v); }
};
struct HalfOne {
    uint8_t* p;
    __m128 load(size_t j) const { return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j))); }
    void store(size_t j, __m128 v) const
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8 * j), _mm_cvtps_ph(v, kNearest));
    }
};
// The one-row counterpart of FloatPair, with four floats a position. The two layouts differ, so a
// buffer written by a two-row pass cannot be read by a one-row pass.
struct FloatOne {
    float* p;
    __m128 load(size_t j) const { return _mm_loadu_ps(p + 4 * j); }
    void store(size_t j, __m128 v) const { _mm_storeu_ps(p + 4 * j, v); }
};

inline HalfPair halfPair(const void* p, size_t stride)
{
    return {const_cast<uint8_t*>(static_cast<const uint8_t*>(p)), stride};
}
inline HalfOne halfOne(const void* p)
{
    return {const_cast<uint8_t*>(static_cast<const uint8_t*>(p))};
}

// Float operations of both widths, so one loop serves the two-row and the one-row pieces.
inline __m256 fadd(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
inline __m128 fadd(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m256 fsub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
inline __m128 fsub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m256 fmul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
inline __m128 fmul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
// The width cannot be deduced from a float pointer or a scalar, so fload and fset1 are templates
// the caller names F for, while fadd, fsub, fmul and fstore are chosen by their register
// arguments.
template <class F> F fload(const float* p);
template <> inline __m256 fload<__m256>(const float* p) { return _mm256_loadu_ps(p); }
template <> inline __m128 fload<__m128>(const float* p) { return _mm_loadu_ps(p); }
inline void fstore(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
inline void fstore(float* p, __m128 v) { _mm_storeu_ps(p, v); }
template <class F> F fset1(float v);
template <> inline __m256 fset1<__m256>(float v) { return _mm256_set1_ps(v); }
template <> inline __m128 fset1<__m128>(float v) { return _mm_set1_ps(v); }

// One run of a horizontal ARGB64 box pass: the sums of all rows of the call in one register F,
// one pixel position a step; the middle piece forms the difference first.
template <BoxRole role, class F, class In, class Out>
void boxRunHalf(size_t count, In in, Out out, unsigned w, float* st, bool keep)
{
    // No small-window fallback is needed as in the byte boxes: a float scale holds 1 / w for any w
    // from 1 up. Zero is not a valid window.
    const F scale = fset1<F>(1.0f / static_cast<float>(w));
    // The state is one register F: eight floats for two rows or four for one row, so the pieces of
    // a run must share the same width.
    F sum = role == BoxLeft ? fset1<F>(0.0f) : fload<F>(st);
    for (size_t j = 0; j < count; ++j) {
        const F here = in.load(j);
        if (role == BoxLeft)
            sum = fadd(sum, here);
        else if (role == BoxMiddle)
            sum = fadd(sum, fsub(in.load(j + w), here));
        else
            sum = fsub(sum, here);
        out.store(j, fmul(sum, scale));
    }
    // Sums are saved unrounded and unscaled, so the next piece continues as if the run had not
    // been split.
    if (keep)
        fstore(st, sum);
}

// The vertical ARGB64 box over strips of four pixels (two registers of two pixels): their sums
// and pending halves stay in registers while the window slides down a band of rows. The state
// of pixel i is the floats 8 i .. 8 i + 3 (sums) and the pending halves in the next 8 bytes.
inline __m256 loadSums(const float* st)
{
    // Takes floats 0 to 3 and 8 to 11, stepping over the pending halves of the first pixel.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(st)), _mm_loadu_ps(st + 8), 1);
}
inline void storeSums(float* st, __m256 v)
{
    // Two separate stores, because one 256-bit store would overwrite the pending halves in floats
    // 4 and 5.
    _mm_storeu_ps(st, _mm256_castps256_ps128(v));
    _mm_storeu_ps(st + 8, _mm256_extractf128_ps(v, 1));
}
// Gathers the pending output of two neighbouring pixels, 8 bytes each, into one register, ready to
// be stored as 16 adjacent bytes of a row.
inline __m128i loadPending(const float* st)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(st + 4)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(st + 12)));
}
inline void storePending(float* st, __m128i h)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(st + 4), h);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(st + 12), _mm_unpackhi_epi64(h, h));
}
// Two neighbouring pixels of one row, where HalfPair::load takes the same pixel position from two
// rows.
inline __m256 halves2(const uint8_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Output lags the sums by one step: each row stores the pending average, then updates the sum and
// forms the next one. With w = 3 and rows 3, 6, 9, 12, a top call for two rows writes 1 and 3 and
// leaves the sum 18 and 6 pending. A middle call for one row, src again at the first row, writes 6
// and leaves 18 - 3 + 12 = 27 and 9 pending. A bottom call, src at the second row, writes 9 and
// leaves 21 and 7 pending.
template <VRole role>
void vBoxHalf(size_t n, size_t count, const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, unsigned w, float* st)
{
    const __m256 scale = _mm256_set1_ps(1.0f / static_cast<float>(w));
    const size_t vn = n / 4 * 4;
    // The top piece primes the state from the first source row, whatever st held before. As each
    // output row then adds the row below it, this piece reads count + 1 source rows.
    if (role == VTop)
        for (size_t i = 0; i < vn; i += 2) {
            // The index 8 i counts bytes in the source and floats in the state, since a pixel
            // takes 8 bytes in one and 8 floats in the other.
            const __m256 s0 = halves2(src + 8 * i);
            storeSums(st + 8 * i, s0);
            storePending(st + 8 * i, _mm256_cvtps_ph(_mm256_mul_ps(s0, scale), kNearest));
        }
    const size_t band = 8;
    for (size_t j0 = 0; j0 < count; j0 += band) {
        const size_t rows = count - j0 < band ? count - j0 : band;
        for (size_t i = 0; i < vn; i += 4) {
            float* state = st + 8 * i;
            // state + 16 is the state of pixel i + 2, the second register of the strip.
            __m256 s0 = loadSums(state), s1 = loadSums(state + 16);
            __m128i p0 = loadPending(state), p1 = loadPending(state + 16);
            const uint8_t* leaving = src + j0 * ss + 8 * i;
            // The top piece drops nothing, so its entering row is the next one. The middle piece
            // takes the row w below the leaving one, and the bottom piece does not read through
            // this pointer.
            const uint8_t* entering = role == VTop ? leaving + ss : leaving + static_cast<size_t>(w) * ss;
            uint8_t* d = dst + j0 * ds + 8 * i;
            for (size_t j = 0; j < rows; ++j) {
                // Stored before the leaving row of the same index is read. In the middle and
                // bottom pieces dst must therefore not be src itself, or averages would be
                // subtracted in place of pixels.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p0);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), p1);
                if (role == VTop) {
                    s0 = _mm256_add_ps(s0, halves2(entering));
                    s1 = _mm256_add_ps(s1, halves2(entering + 16));
                } else if (role == VMiddle) {
                    // Subtracts first and adds second, unlike the horizontal middle piece, which
                    // adds a ready difference. Float sums depend on the order, so this line must
                    // stay in step with the single-pixel loop below, or the last columns could
                    // round differently from the rest.
                    s0 = _mm256_add_ps(_mm256_sub_ps(s0, halves2(leaving)), halves2(entering));
                    s1 = _mm256_add_ps(_mm256_sub_ps(s1, halves2(leaving + 16)), halves2(entering + 16));
                } else {
                    s0 = _mm256_sub_ps(s0, halves2(leaving));
                    s1 = _mm256_sub_ps(s1, halves2(leaving + 16));
                }
                p0 = _mm256_cvtps_ph(_mm256_mul_ps(s0, scale), kNearest);
                p1 = _mm256_cvtps_ph(_mm256_mul_ps(s1, scale), kNearest);
                d += ds;
                leaving += ss;
                entering += ss;
            }
            // Saved at the end of each band, because the next band starts again from the first
            // strip and reloads every strip's state.
            storeSums(state, s0);
            storeSums(state + 16, s1);
            storePending(state, p0);
            storePending(state + 16, p1);
        }
    }
    // The last pixels (up to three), one at a time.
    const __m128 scale1 = _mm_set1_ps(1.0f / static_cast<float>(w));
    // Each remaining pixel runs down all count rows at once, without bands. The state layout is
    // the same as for the strips.
    for (size_t i = vn; i < n; ++i) {
        float* state = st + 8 * i;
        // Takes a row pointer and adds the offset of pixel i itself, so callers step by whole
        // rows.
        auto at = [&](const uint8_t* p) {
            return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * i)));
        };
        __m128 s;
        __m128i p;
        if (role == VTop) {
            s = at(src);
            p = _mm_cvtps_ph(_mm_mul_ps(s, scale1), kNearest);
        } else {
            s = _mm_loadu_ps(state);
            p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 4));
        }
        for (size_t j = 0; j < count; ++j) {
            // The same order as in the strips: store the pending value, then change the sum.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * ds + 8 * i), p);
            const uint8_t* leaving = src + j * ss;
            if (role == VTop)
                s = _mm_add_ps(s, at(leaving + ss));
            else if (role == VMiddle)
                s = _mm_add_ps(_mm_sub_ps(s, at(leaving)), at(leaving + static_cast<size_t>(w) * ss));
            else
                s = _mm_sub_ps(s, at(leaving));
            p = _mm_cvtps_ph(_mm_mul_ps(s, scale1), kNearest);
        }
        _mm_storeu_ps(state, s);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(state + 4), p);
    }
}

// Writes the one pending row count times. Sums and pending values stay as they are, so a later
// piece finds the state unchanged.
inline void vBoxCopyHalf(size_t n, size_t count, uint8_t* dst, size_t ds, const float* st)
{
    for (size_t j = 0; j < count; ++j)
        for (size_t i = 0; i < n; ++i)
            std::memcpy(dst + j * ds + 8 * i, st + 8 * i + 4, 8);
}

// Convolutions, two pixels (eight channel values) a step, then an odd last pixel: the symmetric
// pairs summed and weighted in turn, then the centre, as the plain loop adds them.
template <int K, class F, class Load>
inline F convHalf(Load in, size_t step, const F* t)
{
    // The input points at the first of the 2 K + 1 samples, not at the centre. For K = 2 the pairs
    // are samples 0 and 4, then 1 and 3, and sample 2 is added last with t[K].
    F sum = fmul(t[0], fadd(in(0), in(2 * K * step)));
    for (int k = 1; k < K; ++k)
        sum = fadd(sum, fmul(t[k], fadd(in(k * step), in((2 * K - k) * step))));
    return fadd(sum, fmul(t[K], in(K * step)));
}

// The distance between samples is given in bytes, so one loop serves both directions: 8 steps to
// the next pixel and a row stride steps to the next row.
template <int K> void convHalfLine(size_t values, const uint8_t* s, size_t step, uint8_t* d, const float* taps)
{
    __m256 t8[K + 1];
    __m128 t4[K + 1];
    // The taps are spread once for each width, so that the odd last pixel uses the same weights
    // and the same order of additions.
    for (int k = 0; k <= K; ++k) {
        t8[k] = _mm256_set1_ps(taps[k]);
        t4[k] = _mm_set1_ps(taps[k]);
    }
    size_t i = 0; // half values (four a pixel)
    for (; i + 8 <= values; i += 8) {
        // A half value takes 2 bytes, hence the doubled offset.
        const uint8_t* p = s + 2 * i;
        const __m256 v = convHalf<K>([p](size_t o) { return halves2(p + o); }, step, t8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), _mm256_cvtps_ph(v, kNearest));
    }
    // The callers pass four values a pixel, so the remainder is 0 or 4 and a single step finishes
    // it. Five pixels are 20 values: two steps cover 16 and this one the last 4.
    if (i < values) {
        const uint8_t* p = s + 2 * i;
        const __m128 v = convHalf<K>(
            [p](size_t o) { return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + o))); }, step,
            t4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * i), _mm_cvtps_ph(v, kNearest));
    }
}

} // namespace

extern "C" {

#include "device/svglib/kernels/internal/BlurEntryPoints.h"

// Here and in the pieces below, n counts positions along a row, and each call covers four rows.
void h_box_4x_left_A8_AVX2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox4RowsA8<BoxLeft>(n, s, ss, d, ds, w, st, true);
}
void h_box_4x_A8_AVX2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w, uint16_t* st)
{
    hBox4RowsA8<BoxMiddle>(n, s, ss, d, ds, w, st, true);
}
// The cast away from const goes with the false at the end: the right piece loads the sums and does
// not write them back.
void h_box_4x_right_A8_AVX2(size_t n, const uint8_t* s, size_t ss, uint8_t* d, size_t ds, unsigned w,
                            const uint16_t* st)
{
    hBox4RowsA8<BoxRight>(n, s, ss, d, ds, w, const_cast<uint16_t*>(st), false);
}
// Both strides are byte distances although the pointers are uint32_t, which is why the rows are
// addressed through bytes.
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
// The pieces with 1 in the name read pixel rows and write elements, those with 2 go from elements
// to elements, and those with 3 from elements back to pixel rows. Chained in that order they run
// several boxes with the four rows gathered once and scattered once.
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
// Elements carry no stride, since the four rows lie together in each step of 16 words.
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
// Writes pixel rows again, so the destination stride returns while the source has none.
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
// Defines the top, middle, bottom and copy entry points for bytes. They share one state of 2 n
// words, the n sums first and then the n pending values.
QOV_V_BOX8_STRIPS(AVX2, VecAVX2)
QOV_CONV8(AVX2, VecAVX2)

// ---- ARGB64 ----

#define QOV_F_PIECES(role, suffix, S)                                                                                  \
    void h_box_2x##suffix##_ARGB64_AVX2(size_t n, const void* s, size_t ss, void* d, size_t ds, unsigned w, S* st)    \
    {                                                                                                                  \
        boxRunHalf<role, __m256>(n, halfPair(s, ss), halfPair(d, ds), w, const_cast<float*>(st), role != BoxRight);   \
    }                                                                                                                  \
    void h_box_2x##suffix##_1_ARGB64_AVX2(size_t n, const void* s, size_t ss, float* d, unsigned w, S* st)            \
    {                                                                                                                  \
        boxRunHalf<role, __m256>(n, halfPair(s, ss), FloatPair{d}, w, const_cast<float*>(st), role != BoxRight);      \
    }                                                                                                                  \
    void h_box_2x##suffix##_2_ARGB64_AVX2(size_t n, const float* s, float* d, unsigned w, S* st)                      \
    {                                                                                                                  \
        boxRunHalf<role, __m256>(n, FloatPair{const_cast<float*>(s)}, FloatPair{d}, w, const_cast<float*>(st),        \
                                 role != BoxRight);                                                                    \
    }                                                                                                                  \
    void h_box_2x##suffix##_3_ARGB64_AVX2(size_t n, const float* s, void* d, size_t ds, unsigned w, S* st)            \
    {                                                                                                                  \
        boxRunHalf<role, __m256>(n, FloatPair{const_cast<float*>(s)}, halfPair(d, ds), w, const_cast<float*>(st),     \
                                 role != BoxRight);                                                                    \
    }                                                                                                                  \
    void h_box_1x##suffix##_ARGB64_F16C(size_t n, const void* s, void* d, unsigned w, S* st)                          \
    {                                                                                                                  \
        boxRunHalf<role, __m128>(n, halfOne(s), halfOne(d), w, const_cast<float*>(st), role != BoxRight);             \
    }                                                                                                                  \
    void h_box_1x##suffix##_1_ARGB64_F16C(size_t n, const void* s, float* d, unsigned w, S* st)                       \
    {                                                                                                                  \
        boxRunHalf<role, __m128>(n, halfOne(s), FloatOne{d}, w, const_cast<float*>(st), role != BoxRight);            \
    }                                                                                                                  \
    void h_box_1x##suffix##_2_ARGB64_F16C(size_t n, const float* s, float* d, unsigned w, S* st)                      \
    {                                                                                                                  \
        boxRunHalf<role, __m128>(n, FloatOne{const_cast<float*>(s)}, FloatOne{d}, w, const_cast<float*>(st),          \
                                 role != BoxRight);                                                                    \
    }                                                                                                                  \
    void h_box_1x##suffix##_3_ARGB64_F16C(size_t n, const float* s, void* d, unsigned w, S* st)                       \
    {                                                                                                                  \
        boxRunHalf<role, __m128>(n, FloatOne{const_cast<float*>(s)}, halfOne(d), w, const_cast<float*>(st),           \
                                 role != BoxRight);                                                                    \
    }

QOV_F_PIECES(BoxLeft, _left, float)
QOV_F_PIECES(BoxMiddle, , float)
QOV_F_PIECES(BoxRight, _right, const float)

void v_box_top_ARGB64_AVX2(size_t n, size_t count, const void* s, size_t ss, void* d, size_t ds, unsigned w, float* st)
{
    // Here n counts pixels, and the state takes 8 floats for each of them.
    vBoxHalf<VTop>(n, count, asBytes(s), ss, asBytes(d), ds, w, st);
}
void v_box_ARGB64_AVX2(size_t n, size_t count, const void* s, size_t ss, void* d, size_t ds, unsigned w, float* st)
{
    vBoxHalf<VMiddle>(n, count, asBytes(s), ss, asBytes(d), ds, w, st);
}
void v_box_bottom_ARGB64_AVX2(size_t n, size_t count, const void* s, size_t ss, void* d, size_t ds, unsigned w,
                              float* st)
{
    vBoxHalf<VBottom>(n, count, asBytes(s), ss, asBytes(d), ds, w, st);
}
void v_box_copy_buf_ARGB64_AVX2(size_t n, size_t count, void* d, size_t ds, const float* st)
{
    // Reads just the pending halves, so a top or middle piece must have filled the state before.
    vBoxCopyHalf(n, count, asBytes(d), ds, st);
}

void h_conv_5_ARGB64_AVX2(size_t n, const void* s, void* d, const float* t)
{
    // Output pixel i weighs source pixels i to i + 4, so the source must extend 4 pixels past n.
    convHalfLine<2>(4 * n, asBytes(s), 8, asBytes(d), t);
}
void h_conv_9_ARGB64_AVX2(size_t n, const void* s, void* d, const float* t)
{
    // The same with nine taps: the source must extend 8 pixels past n.
    convHalfLine<4>(4 * n, asBytes(s), 8, asBytes(d), t);
}
void v_conv_5_filter_ARGB64_AVX2(size_t n, size_t rows, const void* s, size_t ss, void* d, size_t ds, const float* t)
{
    // Sources r to r + 4 make output row r, so s points at the topmost row of the first window and
    // rows + 4 source rows are read.
    for (size_t r = 0; r < rows; ++r)
        convHalfLine<2>(4 * n, asBytes(s) + r * ss, ss, asBytes(d) + r * ds, t);
}
void v_conv_9_filter_ARGB64_AVX2(size_t n, size_t rows, const void* s, size_t ss, void* d, size_t ds, const float* t)
{
    // Nine rows a window, so rows + 8 source rows are read.
    for (size_t r = 0; r < rows; ++r)
        convHalfLine<4>(4 * n, asBytes(s) + r * ss, ss, asBytes(d) + r * ds, t);
}

void set_32_AVX2(size_t count, uint32_t value, uint32_t* dst)
{
    const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
    size_t i = 0;
    // Unaligned stores, so dst needs no more than the alignment of its own type. The loop below
    // writes the remaining pixels, up to seven.
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    for (; i < count; ++i)
        dst[i] = value;
}
void set_64_AVX2(size_t count, uint64_t value, void* dst)
{
    const __m256i v = _mm256_set1_epi64x(static_cast<long long>(value));
    uint8_t* d = asBytes(dst);
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8 * i), v);
    // Up to three values are left. The copy goes through bytes because dst is a void pointer with
    // no promised alignment for uint64_t.
    for (; i < count; ++i)
        std::memcpy(d + 8 * i, &value, 8);
}
// Here count is in blocks of 32 bytes, so there is no remainder to finish. Neither value nor dst
// needs alignment, and value is read once before the first store.
void set_256_AVX2(size_t count, const void* value, void* dst)
{
    const __m256i v = _mm256_loadu_si256(static_cast<const __m256i*>(value));
    uint8_t* d = asBytes(dst);
    for (size_t i = 0; i < count; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * i), v);
}

} // extern "C"
