// svg::StringToChoiceMap and svg::StringToQChoiceMap: keyword tables from interned keywords to
// codes. Built by static initialisation over a static entry array (quarks interned first); a
// table of nine or more entries gets a hash index at once (open addressing on the quarks'
// identities, at most half full), smaller ones are scanned. Read-only afterwards, so any thread
// may look up.
#pragma once

#include <cstdint>

#include "utils/Quark.h"

namespace svg {

template <typename Value> class BasicChoiceMap {
public:
    struct Entry {
        Quark quark;
        Value value;
    };

    // Tables from this size up are hashed.
    static constexpr int32_t kIndexThreshold = 9;

    BasicChoiceMap(const Entry* entries, int32_t count);
    ~BasicChoiceMap();
    BasicChoiceMap(const BasicChoiceMap&) = delete;
    BasicChoiceMap& operator=(const BasicChoiceMap&) = delete;

    // Through the index when there is one, else by scanning; a miss leaves out untouched.
    bool get(Quark keyword, Value& out) const;
    // Through the index only (false without one).
    bool get_ht(Quark keyword, Value& out) const;
    // Looks a text up without interning it: a text nobody interned is no keyword, and hostile
    // documents cannot grow the process-wide intern table this way.
    bool lookup(const char* text, Value& out) const;
    // Builds the index (direct hashing of the quarks' identities).
    void init_ht();

    const Entry* entries() const { return m_pEntries; }
    int32_t count() const { return m_nCount; }
    bool hasIndex() const { return m_ppIndex != nullptr; }

private:
    // The index slot to probe first for an interned text.
    uint32_t home(const char* key) const;

    const Entry* m_pEntries;
    int32_t m_nCount;
    const Entry** m_ppIndex = nullptr; // m_uIndexMask + 1 slots, null where free
    uint32_t m_uIndexMask = 0;
};

using StringToChoiceMap = BasicChoiceMap<int32_t>;
using StringToQChoiceMap = BasicChoiceMap<uint64_t>;

extern template class BasicChoiceMap<int32_t>;
extern template class BasicChoiceMap<uint64_t>;

} // namespace svg
