// Scalar helpers of the kernel bodies (row tails and per-call set-up). Internal linkage on
// purpose: each body file compiles its own copy for its own instruction level, so no copy
// built with AVX flags can be merged into a baseline body. Include only from kernel sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// x times y over 255, rounded to nearest: (t + (t >> 8)) >> 8 with t = x * y + 128.
inline uint32_t mul255(uint32_t x, uint32_t y)
{
    const uint32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

inline const uint8_t* rowAt(const void* base, size_t stride, size_t row)
{
    return static_cast<const uint8_t*>(base) + stride * row;
}

inline uint8_t* rowAt(void* base, size_t stride, size_t row)
{
    return static_cast<uint8_t*>(base) + stride * row;
}

inline const uint8_t* bytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}

inline uint8_t* bytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline bool aligned(const void* p, uintptr_t bytes)
{
    return (reinterpret_cast<uintptr_t>(p) & (bytes - 1)) == 0;
}

inline size_t smaller(size_t a, size_t b)
{
    return a < b ? a : b;
}

} // namespace
