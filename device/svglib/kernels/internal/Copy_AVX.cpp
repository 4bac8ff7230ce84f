// AVX bodies of the row-wise and linear copies.
#include "device/svglib/kernels/FillCopy.h"

#include "device/svglib/kernels/internal/Scalar.h"

#include <immintrin.h>

namespace {

inline __m256i load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

} // namespace

extern "C" {

// Strides are in bytes and independent, and the unaligned stores accept any dst. With rowBytes
// 200, a row takes one 128-byte step, two 32-byte steps (up to 192) and 8 single bytes; bytes
// beyond rowBytes are left alone.
void copy_2d_AVX(size_t rowBytes, size_t h, const void* src, size_t ss, void* dst, size_t ds)
{
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* s = rowAt(src, ss, r);
        uint8_t* d = rowAt(dst, ds, r);
        size_t i = 0;
        for (; i + 128 <= rowBytes; i += 128) {
            const __m256i a = load(s + i), b = load(s + i + 32), c = load(s + i + 64), e = load(s + i + 96);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
        }
        for (; i + 32 <= rowBytes; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), load(s + i));
        for (; i < rowBytes; ++i)
            d[i] = s[i];
    }
}

void copy_1d_AVX(void* dst, const void* src, size_t n)
{
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    size_t i = 0;
    // The streaming stores below fault on an address that is not a multiple of 32, so single bytes
    // come first. An address ending in 10 modulo 32 needs 22 of them; the cap at n lets a short
    // copy end here.
    if (!aligned(d, 32))
        for (const size_t head = smaller(32 - (reinterpret_cast<uintptr_t>(d) & 31), n); i < head; ++i)
            d[i] = s[i];
    for (; i + 128 <= n; i += 128) {
        const __m256i a = load(s + i), b = load(s + i + 32), c = load(s + i + 64), e = load(s + i + 96);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
    }
    // Since the head, i has grown only in multiples of 32, so d + i is still aligned.
    for (; i + 32 <= n; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), load(s + i));
    for (; i < n; ++i)
        d[i] = s[i];
    // Streaming stores are weakly ordered; the fence puts them before later stores, such as a flag
    // that tells another thread the data is ready.
    _mm_sfence();
}

} // extern "C"
