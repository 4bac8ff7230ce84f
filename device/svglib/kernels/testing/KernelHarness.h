// Test harness of the pixel kernels (header-only; the kernels' tests and fuzz targets, and the
// blur kernels' tests that join later): guarded pixel buffers at chosen offsets and strides,
// random bytes and half floats with their special values, the processor's levels and forced
// feature flags, and a byte comparison that lets any NaN half equal any other.
#pragma once

#include "device/svglib/kernels/CpuFeatures.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace svg::kerneltest {

using Rng = std::mt19937_64;

// Bytes kept before the first row and after the last one; a kernel that writes there fails.
constexpr size_t kGuard = 64;

// A rectangle of `rows` rows of `rowBytes` bytes, `stride` apart, whose first byte lies `offset`
// bytes past a 64-byte boundary; guard bytes around it and the bytes between rows (the stride
// past the row) are part of the buffer, so a whole-buffer comparison sees any stray write.
class Buffer {
public:
    Buffer() = default;
    Buffer(size_t rowBytes, size_t rows, size_t pad, size_t offset)
        : m_rowBytes(rowBytes), m_rows(rows), m_stride(rowBytes + pad), m_offset(offset)
    {
        m_size = (kGuard + offset + m_stride * rows + kGuard + 63) / 64 * 64;
        m_storage.reset(static_cast<uint8_t*>(std::aligned_alloc(64, m_size)));
        std::memset(m_storage.get(), 0xA5, m_size);
    }
    Buffer(const Buffer& o) : Buffer(o.m_rowBytes, o.m_rows, o.m_stride - o.m_rowBytes, o.m_offset)
    {
        std::memcpy(m_storage.get(), o.m_storage.get(), m_size);
    }
    Buffer& operator=(const Buffer& o)
    {
        if (this != &o) {
            Buffer copy(o);
            swap(copy);
        }
        return *this;
    }
    Buffer(Buffer&&) = default;
    Buffer& operator=(Buffer&&) = default;

    uint8_t* data() { return m_storage.get() + kGuard + m_offset; }
    const uint8_t* data() const { return m_storage.get() + kGuard + m_offset; }
    uint8_t* row(size_t r) { return data() + r * m_stride; }
    const uint8_t* row(size_t r) const { return data() + r * m_stride; }
    size_t stride() const { return m_stride; }
    size_t rowBytes() const { return m_rowBytes; }
    size_t rows() const { return m_rows; }
    size_t offset() const { return m_offset; }
    // The whole allocation, guards included.
    const uint8_t* storage() const { return m_storage.get(); }
    uint8_t* storage() { return m_storage.get(); }
    size_t size() const { return m_size; }

    void swap(Buffer& o)
    {
        std::swap(m_storage, o.m_storage);
        std::swap(m_size, o.m_size);
        std::swap(m_rowBytes, o.m_rowBytes);
        std::swap(m_rows, o.m_rows);
        std::swap(m_stride, o.m_stride);
        std::swap(m_offset, o.m_offset);
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_storage;
    size_t m_size = 0, m_rowBytes = 0, m_rows = 0, m_stride = 0, m_offset = 0;
};

// ---- random contents ----

inline void fillBytes(Buffer& b, Rng& rng)
{
    for (size_t i = 0; i < b.size(); ++i)
        b.storage()[i] = static_cast<uint8_t>(rng());
}

// A half float: often an ordinary value between -0.5 and 4, sometimes a special (zero, one,
// subnormal, infinity, NaN, the largest value) or any bit pattern.
inline uint16_t randomHalf(Rng& rng)
{
    static const uint16_t specials[] = {0x0000, 0x8000, 0x3C00, 0x3800, 0x0001, 0x03FF, 0x8201, 0x7C00,
                                        0xFC00, 0x7E00, 0x7C01, 0xFE12, 0x7BFF, 0x0400, 0x4000, 0x5BF8};
    const unsigned pick = rng() % 16;
    if (pick < 2)
        return specials[rng() % (sizeof specials / sizeof specials[0])];
    if (pick < 4)
        return static_cast<uint16_t>(rng());
    // exponent 12..16 (about 1/8 to 2) and any mantissa, a negative one now and then
    const uint16_t exp = static_cast<uint16_t>(11 + rng() % 6);
    const uint16_t sign = (rng() % 8 == 0) ? 0x8000 : 0;
    return static_cast<uint16_t>(sign | (exp << 10) | (rng() & 0x3FF));
}

// Fills the buffer with half floats from its first byte on (the guards too).
inline void fillHalves(Buffer& b, Rng& rng)
{
    fillBytes(b, rng);
    for (size_t i = (kGuard + b.offset()) % 2; i + 1 < b.size(); i += 2) {
        const uint16_t h = randomHalf(rng);
        std::memcpy(b.storage() + i, &h, 2);
    }
}

// ---- comparison ----

inline bool isNaNHalf(uint16_t h)
{
    return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
}

// Whole buffers byte for byte. With `halves`, the two bytes of a half that is NaN in both count
// as equal whatever the payload (which NaN an operation passes on is no result of it); the
// halves start at the buffers' first byte, so their offsets must be even.
inline bool sameBuffer(const Buffer& a, const Buffer& b, bool halves, std::string* where = nullptr)
{
    if (a.size() != b.size())
        return false;
    const uint8_t* p = a.storage();
    const uint8_t* q = b.storage();
    const size_t start = (kGuard + a.offset()) % 2;
    for (size_t i = 0; i < a.size(); ++i) {
        if (p[i] == q[i])
            continue;
        if (halves && i >= start) {
            const size_t h = i - (i - start) % 2;
            if (h + 1 < a.size()) {
                uint16_t x, y;
                std::memcpy(&x, p + h, 2);
                std::memcpy(&y, q + h, 2);
                if (isNaNHalf(x) && isNaNHalf(y))
                    continue;
            }
        }
        if (where) {
            const long rel = static_cast<long>(i) - static_cast<long>(kGuard + a.offset());
            const size_t stride = a.stride() ? a.stride() : 1;
            *where = "byte " + std::to_string(rel) + " (row " + std::to_string(rel >= 0 ? rel / long(stride) : -1) +
                     ", column byte " + std::to_string(rel >= 0 ? rel % long(stride) : rel) +
                     "): " + std::to_string(p[i]) + " != " + std::to_string(q[i]);
        }
        return false;
    }
    return true;
}

// ---- processor levels and forced flags ----

struct Levels {
    bool ssse3 = false, avx = false, avx2 = false, f16c = false;
};

// What this processor (and its operating system) can run, probed afresh.
inline Levels hostLevels()
{
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2, f16c;
    get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2, &f16c);
    return Levels{ssse3, avx, avx2, f16c};
}

// Sets the four flags the front ends read for one scope and puts the old values back.
class ScopedFlags {
public:
    explicit ScopedFlags(const Levels& l) : m_saved{gs_bHasSSSE3, gs_bHasAVX, gs_bHasAVX2, gs_bHasF16C} { set(l); }
    ~ScopedFlags() { set(m_saved); }
    ScopedFlags(const ScopedFlags&) = delete;
    ScopedFlags& operator=(const ScopedFlags&) = delete;

private:
    static void set(const Levels& l)
    {
        gs_bHasSSSE3 = l.ssse3;
        gs_bHasAVX = l.avx;
        gs_bHasAVX2 = l.avx2;
        gs_bHasF16C = l.f16c;
    }
    Levels m_saved;
};

// The flag sets a front end is tried with: every prefix of the levels this processor has, and
// AVX2 without F16C (so the half-float front ends' refusal is seen) when it has AVX2.
inline std::vector<Levels> flagSets(const Levels& host)
{
    std::vector<Levels> sets{Levels{}};
    if (host.ssse3)
        sets.push_back({true, false, false, false});
    if (host.ssse3 && host.avx)
        sets.push_back({true, true, false, false});
    if (host.ssse3 && host.avx && host.avx2)
        sets.push_back({true, true, true, false});
    if (host.ssse3 && host.avx && host.avx2 && host.f16c)
        sets.push_back({true, true, true, true});
    if (!host.ssse3 && host.f16c)
        sets.push_back({false, false, false, true});
    return sets;
}

inline std::string describe(const Levels& l)
{
    std::string s = "flags:";
    s += l.ssse3 ? " SSSE3" : "";
    s += l.avx ? " AVX" : "";
    s += l.avx2 ? " AVX2" : "";
    s += l.f16c ? " F16C" : "";
    return l.ssse3 || l.avx || l.avx2 || l.f16c ? s : s + " none";
}

// ---- shapes ----

struct Shape {
    size_t w = 0, h = 0; // in the kernel's units (pixels or blocks) and rows
    uint64_t seed = 0;   // chooses offsets and pads
};

// Widths 0, 1, 7-9, 15-17, 31-33, 63-65, 127 and 129 by heights 0 to 5.
inline std::vector<Shape> standardShapes()
{
    static const size_t widths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129};
    std::vector<Shape> v;
    uint64_t seed = 1;
    for (size_t w : widths)
        for (size_t h = 0; h <= 5; ++h)
            v.push_back(Shape{w, h, seed++});
    return v;
}

// Block kernels take their width in blocks: fewer widths keep the rows short.
inline std::vector<Shape> blockShapes()
{
    static const size_t widths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9};
    std::vector<Shape> v;
    uint64_t seed = 1000;
    for (size_t w : widths)
        for (size_t h = 0; h <= 5; ++h)
            v.push_back(Shape{w, h, seed++});
    return v;
}

// An offset in 0..31 and a pad past the row in 0..40 bytes, both multiples of `unit`.
inline size_t pickOffset(Rng& rng, size_t unit)
{
    return (rng() % 32) / unit * unit;
}

inline size_t pickPad(Rng& rng, size_t unit)
{
    return (rng() % 41) / unit * unit;
}

} // namespace svg::kerneltest
