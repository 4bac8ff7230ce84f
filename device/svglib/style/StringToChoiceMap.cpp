#include "device/svglib/style/StringToChoiceMap.h"

#include <glib.h>

namespace svg {

template <typename Value>
BasicChoiceMap<Value>::BasicChoiceMap(const Entry* entries, int32_t count) : m_pEntries(entries), m_nCount(count)
{
    if (count >= kIndexThreshold)
        init_ht();
}

template <typename Value> BasicChoiceMap<Value>::~BasicChoiceMap()
{
    if (m_pIndex)
        g_hash_table_destroy(m_pIndex);
}

template <typename Value> void BasicChoiceMap<Value>::init_ht()
{
    if (m_pIndex)
        return;
    m_pIndex = g_hash_table_new(g_direct_hash, g_direct_equal);
    // Insert backwards so that the first entry wins should a keyword ever appear twice.
    for (int32_t i = m_nCount - 1; i >= 0; --i)
        g_hash_table_insert(m_pIndex, const_cast<char*>(m_pEntries[i].quark.c_str()),
                            const_cast<Entry*>(&m_pEntries[i]));
}

template <typename Value> bool BasicChoiceMap<Value>::get_ht(Quark keyword, Value& out) const
{
    if (!m_pIndex || keyword.isNull())
        return false;
    const auto* e = static_cast<const Entry*>(g_hash_table_lookup(m_pIndex, keyword.c_str()));
    if (!e)
        return false;
    out = e->value;
    return true;
}

template <typename Value> bool BasicChoiceMap<Value>::get(Quark keyword, Value& out) const
{
    if (m_pIndex)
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
    if (!text || g_quark_try_string(text) == 0)
        return false;
    return get(Quark(text), out); // already interned: no new entry
}

template class BasicChoiceMap<int32_t>;
template class BasicChoiceMap<uint64_t>;

} // namespace svg
