// svg::RecentMap: a map that keeps only its most recently used keys (the tables of the media
// that learn something of each resource: an address keyed table would otherwise grow for ever
// with cache-busting queries). Any thread (locked).
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace svg {

template <typename Key, typename Value>
class RecentMap {
public:
    explicit RecentMap(size_t capacity) : m_nCapacity(capacity) {}

    // The value of `key` (now the most recent), false when it is not kept.
    bool find(const Key& key, Value& value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        m_order.splice(m_order.begin(), m_order, it->second.second);
        value = it->second.first;
        return true;
    }
    // Keeps `value` for `key` (now the most recent); true when that changed what was kept.
    bool put(const Key& key, const Value& value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            m_order.splice(m_order.begin(), m_order, it->second.second);
            if (it->second.first == value)
                return false;
            it->second.first = value;
            return true;
        }
        m_order.push_front(key);
        m_map.emplace(key, std::make_pair(value, m_order.begin()));
        while (m_map.size() > m_nCapacity) {
            m_map.erase(m_order.back());
            m_order.pop_back();
        }
        return true;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_map.clear();
        m_order.clear();
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_map.size();
    }

private:
    const size_t m_nCapacity;
    mutable std::mutex m_lock; // guards the list and the map
    std::list<Key> m_order;    // most recently used first
    std::unordered_map<Key, std::pair<Value, typename std::list<Key>::iterator>> m_map;
};

} // namespace svg
