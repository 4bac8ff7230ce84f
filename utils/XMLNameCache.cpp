#include "utils/XMLNameCache.h"

#include <bit>
#include <cstdint>
#include <cstring>

std::pair<const char*, Quark>& XMLNameCache::slot(const char* text, bool& hit)
{
    // The whole address decides the first slot (multiplicative hashing): the dictionary packs
    // short names like "x" and "y" a few bytes apart, so its low bits alone would make them evict
    // each other on every element. A name that finds its slot taken tries the next few.
    static_assert((SIZE & (SIZE - 1)) == 0, "a power of two");
    constexpr int shift = 64 - std::countr_zero(SIZE);
    constexpr size_t probes = 4;
    const size_t first = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text)) * 0x9E3779B97F4A7C15ull) >> shift;
    std::pair<const char*, Quark>* target = nullptr;
    for (size_t i = 0; i < probes; ++i) {
        auto& s = m_aSlots[(first + i) & (SIZE - 1)];
        if (s.first == text) {
            hit = strcmp(s.second.c_str(), text) == 0; // else the text at this address changed
            return s;
        }
        if (!s.first && !target)
            target = &s;
    }
    hit = false;
    return target ? *target : m_aSlots[first];
}

Quark XMLNameCache::intern(const char* text)
{
    if (!text)
        return Quark();
    bool hit;
    auto& s = slot(text, hit);
    if (!hit)
        s = {text, Quark(text)};
    return s.second;
}
