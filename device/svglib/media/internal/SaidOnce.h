// svg::SaidOnce: the fact last said of each resource (by URI), so that a warning about a resource
// is said once for as long as the fact holds, whatever number of items, passes or documents name
// it; a new fact of the same resource is said again. Keeps the most recently said resources
// only, by hashes (cache-busting queries would grow a plain table for ever, and an address may be
// 64 KiB long). Any thread (locked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace svg {

class SaidOnce {
public:
    explicit SaidOnce(size_t capacity) : m_nCapacity(capacity) {}

    // True when `fact` is not what was last said of `resource` (it is then remembered as said).
    bool firstTime(const std::string& resource, const std::string& fact)
    {
        const uint64_t key = std::hash<std::string>()(resource);
        const uint64_t value = std::hash<std::string>()(fact);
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
    mutable std::mutex m_lock;    // guards the list and the map
    std::list<uint64_t> m_order; // resources, most recently said or met first
    std::unordered_map<uint64_t, std::pair<uint64_t, std::list<uint64_t>::iterator>> m_map;
};

} // namespace svg
