// SSE2 bodies of the fills and copies, and the 16-byte block copy.
#include "device/svglib/kernels/FillCopy.h"

#include "device/svglib/kernels/internal/SSE2.h"

namespace {

// Takes any alignment of s and d. For n = 100 it moves one group of 64, two of 16 (up to 96) and 4
// single bytes.
void copyRow(const uint8_t* s, uint8_t* d, size_t n)
{
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m128i a = loadu(s + i), b = loadu(s + i + 16), c = loadu(s + i + 32), e = loadu(s + i + 48);
        storeu(d + i, a);
        storeu(d + i + 16, b);
        storeu(d + i + 32, c);
        storeu(d + i + 48, e);
    }
    for (; i + 16 <= n; i += 16)
        storeu(d + i, loadu(s + i));
    for (; i < n; ++i)
        d[i] = s[i];
}

// A row is exactly 16 * blocks bytes, so there is no byte tail; the strides are in bytes.
void blocks16(const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, size_t blocks, size_t rows)
{
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        // Tested for each row, because a stride that is not a multiple of 16 changes the answer:
        // with ds = 24 and an aligned first row, the second row is off by 8 and gets plain stores.
        // Within a row the 16-byte steps keep it true.
        const bool stream = aligned(d, 16);
        size_t b = 0;
        for (; b + 4 <= blocks; b += 4) {
            const __m128i v0 = loadu(s + 16 * b), v1 = loadu(s + 16 * b + 16), v2 = loadu(s + 16 * b + 32),
                          v3 = loadu(s + 16 * b + 48);
            storeStream(d + 16 * b, v0, stream);
            storeStream(d + 16 * b + 16, v1, stream);
            storeStream(d + 16 * b + 32, v2, stream);
            storeStream(d + 16 * b + 48, v3, stream);
        }
        for (; b < blocks; ++b)
            storeStream(d + 16 * b, loadu(s + 16 * b), stream);
    }
    // Orders the streamed rows before later stores; one fence after the last row covers them all.
    _mm_sfence();
}

} // namespace

extern "C" {

void fill_A8_SSE2(size_t w, size_t h, uint8_t* dst, size_t stride, uint8_t value)
{
    // The cast only fits the intrinsic's signed parameter; the bits stay the same (0xFF is passed
    // as -1).
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (size_t r = 0; r < h; ++r) {
        uint8_t* d = rowAt(dst, stride, r);
        size_t i = 0;
        for (; i + 64 <= w; i += 64) {
            storeu(d + i, v);
            storeu(d + i + 16, v);
            storeu(d + i + 32, v);
            storeu(d + i + 48, v);
        }
        for (; i + 16 <= w; i += 16)
            storeu(d + i, v);
        for (; i < w; ++i)
            d[i] = value;
    }
}

// w counts pixels but stride counts bytes, hence the 4 * i offsets. For w = 23 a row takes one
// group of 16 pixels, one of 4 and 3 single pixels.
void fill_ARGB32_SSE2(size_t w, size_t h, uint32_t* dst, size_t stride, uint32_t value)
{
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (size_t r = 0; r < h; ++r) {
        uint8_t* d = rowAt(dst, stride, r);
        size_t i = 0;
        for (; i + 16 <= w; i += 16) {
            storeu(d + 4 * i, v);
            storeu(d + 4 * i + 16, v);
            storeu(d + 4 * i + 32, v);
            storeu(d + 4 * i + 48, v);
        }
        for (; i + 4 <= w; i += 4)
            storeu(d + 4 * i, v);
        // store32 writes through memcpy, so a row need not start on a 4-byte boundary.
        for (; i < w; ++i)
            store32(d + 4 * i, value);
    }
}

void copy_2d_SSE2(size_t rowBytes, size_t h, const void* src, size_t ss, void* dst, size_t ds)
{
    for (size_t r = 0; r < h; ++r)
        copyRow(rowAt(src, ss, r), rowAt(dst, ds, r), rowBytes);
}

void copy_1d_SSE2(void* dst, const void* src, size_t n)
{
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    size_t i = 0;
    // At most 15 bytes go singly before the streaming stores, which fault on an unaligned address.
    // An address ending in 13 modulo 16 takes 3; a short copy may finish here.
    for (; i < n && !aligned(d + i, 16); ++i)
        d[i] = s[i];
    // The destination is aligned from here on; the source's alignment only picks the load.
    const bool alignedSource = aligned(s + i, 16);
    // i grows by 64, so alignedSource, computed once, holds for every aligned load in this loop.
    for (; i + 64 <= n; i += 64) {
        __m128i v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = alignedSource ? _mm_load_si128(reinterpret_cast<const __m128i*>(s + i + 16 * k))
                                 : loadu(s + i + 16 * k);
        for (int k = 0; k < 4; ++k)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16 * k), v[k]);
    }
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), loadu(s + i));
    for (; i < n; ++i)
        d[i] = s[i];
    // Makes the weakly ordered streaming stores visible before any store that follows the copy.
    _mm_sfence();
}

void sse2_speed_copy_2d_x16(const void* src, size_t ss, void* dst, size_t ds, size_t blocks, size_t rows)
{
    blocks16(bytes(src), ss, bytes(dst), ds, blocks, rows);
}

// Runs the same body as sse2_speed_copy_2d_x16; blocks16 checks each row's alignment itself, so
// both accept any destination.
void sse2_speed_copy_2d_x16_na(const void* src, size_t ss, void* dst, size_t ds, size_t blocks, size_t rows)
{
    blocks16(bytes(src), ss, bytes(dst), ds, blocks, rows);
}

} // extern "C"
