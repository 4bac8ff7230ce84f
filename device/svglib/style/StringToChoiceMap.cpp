/*
 * Maps keywords to numeric codes, by linear scan for small tables and by an open-addressing index
 * on text addresses for larger ones. The constructor chooses the mode, and get and lookup follow
 * it by testing m_ppIndex. The index holds pointers into the caller's entry array, so that array
 * has to outlive the map and keep its contents.
 */
#include "device/svglib/style/StringToChoiceMap.h"

#include <glib.h>

#include <cstring>

namespace svg {

template <typename Value>
BasicChoiceMap<Value>::BasicChoiceMap(const Entry* entries, int32_t count) : m_pEntries(entries), m_nCount(count)
{
    if (count >= kIndexThreshold)
        init_ht();
}

template <typename Value> BasicChoiceMap<Value>::~BasicChoiceMap()
{
    delete[] m_ppIndex;
}

template <typename Value> uint32_t BasicChoiceMap<Value>::home(const char* key) const
{
    // Interned texts are distinct addresses; the multiply spreads their low bits.
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & m_uIndexMask;
}

template <typename Value> void BasicChoiceMap<Value>::init_ht()
{
    if (m_ppIndex)
        return;
    uint32_t size = 16;
    // Nine entries need 18 slots and get 32. Keeping at least half the slots free guarantees the
    // null slot that ends a probe loop, and the power of two lets m_uIndexMask replace a modulo.
    while (size < 2 * static_cast<uint32_t>(m_nCount))
        size *= 2;
    m_uIndexMask = size - 1;
    m_ppIndex = new const Entry*[size]();
    // The first entry wins should a keyword ever appear twice.
    for (int32_t i = 0; i < m_nCount; ++i) {
        const char* key = m_pEntries[i].quark.c_str();
        if (!key)
            continue;
        uint32_t at = home(key);
        while (m_ppIndex[at] && m_ppIndex[at]->quark.c_str() != key)
            at = (at + 1) & m_uIndexMask;
        if (!m_ppIndex[at])
            m_ppIndex[at] = &m_pEntries[i];
    }
}

template <typename Value> bool BasicChoiceMap<Value>::get_ht(Quark keyword, Value& out) const
{
    if (!m_ppIndex || keyword.isNull())
        return false;
    const char* key = keyword.c_str();
    // Walks the same probe sequence as init_ht; a null slot proves the keyword absent, since
    // entries are not removed from the index.
    for (uint32_t at = home(key); m_ppIndex[at]; at = (at + 1) & m_uIndexMask) {
        if (m_ppIndex[at]->quark.c_str() == key) {
            out = m_ppIndex[at]->value;
            return true;
        }
    }
    return false;
}

template <typename Value> bool BasicChoiceMap<Value>::get(Quark keyword, Value& out) const
{
    if (m_ppIndex)
        return get_ht(keyword, out);
    for (int32_t i = 0; i < m_nCount; ++i) {
        if (m_pEntries[i].quark == keyword) {
            out = m_pEntries[i].value;
            return true;
        }
    }
    return false;
}

template <typename Value> bool BasicChoiceMap<Value>::lookup(const char* text, Value& out) const
{
    if (!text)
        return false;
    if (!m_ppIndex) {
        // A few entries: comparing texts is cheaper than the intern table's lock and hash, and
        // finds the same first entry.
        for (int32_t i = 0; i < m_nCount; ++i) {
            const char* keyword = m_pEntries[i].quark.c_str();
            if (keyword && std::strcmp(keyword, text) == 0) {
                out = m_pEntries[i].value;
                return true;
            }
        }
        return false;
    }
    // glib returns 0 for a text that has no quark yet, so the constructor below meets only known
    // texts.
    if (g_quark_try_string(text) == 0)
        return false;
    return get(Quark(text), out); // already interned: no new entry
}

// The member bodies are defined in this translation unit, so another Value type needs its own
// instantiation here.
template class BasicChoiceMap<int32_t>;
template class BasicChoiceMap<uint64_t>;

} // namespace svg
