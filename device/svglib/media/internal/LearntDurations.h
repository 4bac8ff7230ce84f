// svg::LearntDurations: natural durations learnt when a resource played to its end, by URI,
// keeping only the most recently used (cache-busting queries would make a plain map grow for
// ever). The audio and the video media each keep one. Any thread (locked).
#pragma once

#include "device/svglib/smil/Ticks.h"

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace svg {

class LearntDurations {
public:
    explicit LearntDurations(size_t capacity) : m_nCapacity(capacity) {}

    bool find(const std::string& uri, ticks& duration)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_map.find(uri);
        if (it == m_map.end())
            return false;
        m_order.splice(m_order.begin(), m_order, it->second.second);
        duration = it->second.first;
        return true;
    }
    void remember(const std::string& uri, ticks duration)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_map.find(uri);
        if (it != m_map.end()) {
            it->second.first = duration;
            m_order.splice(m_order.begin(), m_order, it->second.second);
            return;
        }
        m_order.push_front(uri);
        m_map.emplace(uri, std::make_pair(duration, m_order.begin()));
        while (m_map.size() > m_nCapacity) {
            m_map.erase(m_order.back());
            m_order.pop_back();
        }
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
    std::list<std::string> m_order; // most recently used first
    std::unordered_map<std::string, std::pair<ticks, std::list<std::string>::iterator>> m_map;
};

} // namespace svg
