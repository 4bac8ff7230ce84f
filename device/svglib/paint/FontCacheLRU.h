// svg::FontCacheLRU: a bounded map that forgets its least recently used entry. Thread-safe:
// every operation runs under the cache's own mutex. Values may be empty (a failed load is
// remembered like a good one).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace svg {

// Releases a value by moving it out of its record before the record goes, so that whatever
// the value's destruction does happens on a value that no longer belongs to the cache.
struct moveEraser {
    template <typename V> void operator()(V& value) const
    {
        V gone = std::move(value);
        (void)gone;
    }
};

template <typename Key, typename Value, size_t Capacity, typename Eraser = moveEraser> class FontCacheLRU {
public:
    ~FontCacheLRU() { clear(); }

    // Finds key, counting one use. A hit becomes the most recent entry; a miss calls
    // load(key) under the lock and keeps its result, evicting the least recently used entry
    // when more than Capacity remain. Returns a copy of the value and whether it was loaded.
    template <typename Load> std::pair<Value, bool> get(const Key& key, Load&& load)
    {
        std::lock_guard<std::mutex> g(m_lock);
        uint64_t age = ++m_qwAge;
        auto it = m_mapEntries.find(key);
        if (it != m_mapEntries.end()) {
            m_mapAges.erase(it->second.age);
            it->second.age = age;
            m_mapAges.emplace(age, it);
            return {it->second.value, false};
        }
        it = m_mapEntries.emplace(key, Record{load(key), age}).first;
        m_mapAges.emplace(age, it);
        if (m_mapEntries.size() > Capacity) {
            auto oldest = m_mapAges.begin();
            Eraser()(oldest->second->second.value);
            m_mapEntries.erase(oldest->second);
            m_mapAges.erase(oldest);
        }
        return {it->second.value, true};
    }

    // Releases every value and forgets every key; the age counter keeps counting.
    void clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& [key, record] : m_mapEntries)
            Eraser()(record.value);
        m_mapAges.clear();
        m_mapEntries.clear();
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_mapEntries.size();
    }
    uint64_t age() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_qwAge;
    }
    bool contains(const Key& key) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_mapEntries.count(key) != 0;
    }

private:
    struct Record {
        Value value;
        uint64_t age;
    };
    using Entries = std::map<Key, Record>;

    mutable std::mutex m_lock; // guards everything below
    Entries m_mapEntries;
    uint64_t m_qwAge = 0;                                     // one more per lookup; the first age handed out is 1
    std::map<uint64_t, typename Entries::iterator> m_mapAges; // smallest: least recently used
};

} // namespace svg
