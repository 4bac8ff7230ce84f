/*
 * Keeps an area's entries in memory and counts their bytes against a quota. Every operation holds
 * the store's lock. Access by position goes through m_vIndex, a list of pointers to the map's keys
 * that is built on demand and emptied whenever the set of keys changes.
 */
#include "device/svglib/webstorage/StlWebStore.h"

#include <mutex>

namespace svg {

StlWebStore::StlWebStore(const URI::Origin& origin, WebStorageArea area, uint32_t quota)
    : WebStore(origin, area), m_nQuota(quota)
{
}

StlWebStore::~StlWebStore() = default;

int StlWebStore::length()
{
    std::lock_guard<QOVMutex> hold(*this);
    return static_cast<int>(m_mapEntries.size());
}

bool StlWebStore::key(int index, std::string& key)
{
    std::lock_guard<QOVMutex> hold(*this);
    if (index < 0 || static_cast<size_t>(index) >= m_mapEntries.size())
        return false;
    // An empty index means it is out of date. The range check above guarantees at least one entry,
    // so the rebuilt index cannot be empty here.
    if (m_vIndex.empty()) {
        m_vIndex.reserve(m_mapEntries.size());
        for (const auto& [k, e] : m_mapEntries)
            m_vIndex.push_back(&k);
    }
    key = *m_vIndex[static_cast<size_t>(index)];
    return true;
}

bool StlWebStore::get(const std::string& key, std::string& value, std::chrono::microseconds& timestamp)
{
    std::lock_guard<QOVMutex> hold(*this);
    auto it = m_mapEntries.find(key);
    if (it == m_mapEntries.end())
        return false;
    value = it->second.value;
    timestamp = it->second.timestamp;
    return true;
}

bool StlWebStore::set(const std::string& key, const std::string& value, std::chrono::microseconds timestamp)
{
    std::lock_guard<QOVMutex> hold(*this);
    auto it = m_mapEntries.find(key);
    // 32-bit sums, as the quota is counted; a value of 4 GiB is refused by any quota.
    if (it != m_mapEntries.end()) {
        // The key is already counted, so only the values differ: with 10 bytes in use, replacing 3
        // bytes by 5 gives 12. A quota of 12 still accepts that, and 0 means no limit. m_vIndex
        // stays valid, as no key is added or removed.
        const uint64_t use = uint64_t(m_nBytes) - it->second.value.size() + value.size();
        if (m_nQuota && use > m_nQuota)
            return false;
        m_nBytes = static_cast<uint32_t>(use);
        it->second.value = value;
        it->second.timestamp = timestamp;
        return true;
    }
    // A new entry is charged for its key as well as its value.
    const uint64_t use = uint64_t(m_nBytes) + key.size() + value.size();
    if (m_nQuota && use > m_nQuota)
        return false;
    m_mapEntries.emplace(key, Entry{value, timestamp});
    m_nBytes = static_cast<uint32_t>(use);
    m_vIndex.clear();
    return true;
}

bool StlWebStore::remove(const std::string& key)
{
    std::lock_guard<QOVMutex> hold(*this);
    auto it = m_mapEntries.find(key);
    if (it == m_mapEntries.end())
        return false;
    // The sizes are read before the erase, which invalidates the iterator. The index goes too,
    // since it may point to the erased key.
    m_nBytes -= static_cast<uint32_t>(it->first.size() + it->second.value.size());
    m_vIndex.clear();
    m_mapEntries.erase(it);
    return true;
}

bool StlWebStore::clear()
{
    std::lock_guard<QOVMutex> hold(*this);
    m_vIndex.clear();
    m_mapEntries.clear();
    m_nBytes = 0;
    return true;
}

void StlWebStore::enumerate(EnumerateCallback& cb)
{
    std::lock_guard<QOVMutex> hold(*this);
    for (const auto& [k, e] : m_mapEntries)
        cb.item(k, e.value, e.timestamp);
}

bool StlWebStore::list(std::vector<std::string>& keys)
{
    std::lock_guard<QOVMutex> hold(*this);
    keys.clear();
    keys.reserve(m_mapEntries.size());
    for (const auto& [k, e] : m_mapEntries)
        keys.push_back(k);
    return true;
}

uint32_t StlWebStore::bytesInUse()
{
    std::lock_guard<QOVMutex> hold(*this);
    return m_nBytes;
}

} // namespace svg
