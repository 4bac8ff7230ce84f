// XMLAttributeMap: an element's attributes as an ordered list of (XMLName, value) pairs held in one
// heap block (entries, then a pool of zero-terminated values). Value type; copies are compact and
// independent. Not thread-safe. Value pointers stay valid until the map is next changed.
#pragma once

#include "utils/XMLName.h"

#include <cstddef>

class XMLAttributeMap {
public:
    struct NV {
        XMLName name;
        const char* value; // into the map's pool
    };

    XMLAttributeMap() = default;
    XMLAttributeMap(const XMLAttributeMap& other);
    XMLAttributeMap& operator=(const XMLAttributeMap& other);
    ~XMLAttributeMap();

    void clear();
    // The value of the first entry with that name, or null.
    const char* get(const XMLName& name) const;
    // The first xml:id value, else the first "id" value of any other namespace, else null.
    const char* getMyId() const;
    void erase(const XMLName& name);
    // Replaces the value of the first entry with that name, or appends a new entry. A null value
    // is stored as "". Throws std::bad_alloc when memory runs out.
    void set(const XMLName& name, const char* value);
    // Stores the entry at `index`, an existing index or size() (append); any other index appends.
    void addi(int index, const XMLName& name, const char* value);
    // Replaces the contents with the entries, in order, their values copied into one block of
    // exactly their size (a null value is stored as ""). The values may point into this map.
    // Throws std::bad_alloc when memory runs out.
    void assign(const NV* entries, int count);
    // The same with the values' lengths given (null: each value is zero-terminated): the values
    // need no terminator, and a value of length 0 may be null.
    void assign(const NV* entries, const size_t* lengths, int count);

    int size() const { return m_iCount; }
    bool empty() const { return m_iCount == 0; }
    const NV& operator[](int index) const { return entries()[index]; }
    const NV* begin() const { return entries(); }
    const NV* end() const { return entries() + m_iCount; }

    // Storage figures in entries and bytes.
    int entryCapacity() const { return m_iEntryCapacity; }
    int poolCapacity() const { return m_iPoolCapacity; }
    int poolUsed() const { return m_iPoolUsed; }
    int liveBytes() const { return m_iLiveBytes; }

private:
    NV* entries() const { return reinterpret_cast<NV*>(m_pBlock); }
    char* pool() const { return m_pBlock + static_cast<size_t>(m_iEntryCapacity) * sizeof(NV); }
    int find(const XMLName& name) const;
    // Makes a new block with the current capacities from the entries of `source` (not freed), the
    // values packed, the value of entry `skip` (-1: none) dropped.
    void rebuild(const char* source, int skip);

    char* m_pBlock = nullptr;
    int m_iCount = 0;
    int m_iEntryCapacity = 0;
    int m_iPoolUsed = 0;
    int m_iPoolCapacity = 0;
    int m_iLiveBytes = 0;
};
