// svg::LazyMap: an ordered map that costs one pointer until its first entry. A text element
// holds several that stay empty until the text is laid out, and most texts of a large document
// (or of its parse-cache copies) never are. The subset of std::map that its users need, with
// std::map's iterators; reading an empty map reads one shared empty map. Not thread-safe, like
// the trees that hold it.
#pragma once

#include <map>
#include <memory>

namespace svg {

template <typename K, typename V> class LazyMap {
public:
    using Map = std::map<K, V>;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;
    using const_reverse_iterator = typename Map::const_reverse_iterator;
    using size_type = typename Map::size_type;

    LazyMap() = default;
    LazyMap(const LazyMap& other) : m_pMap(other.empty() ? nullptr : new Map(*other.m_pMap)) {}
    LazyMap(LazyMap&&) noexcept = default;
    LazyMap& operator=(const LazyMap& other)
    {
        if (this != &other)
            m_pMap.reset(other.empty() ? nullptr : new Map(*other.m_pMap));
        return *this;
    }
    LazyMap& operator=(LazyMap&&) noexcept = default;

    // The map to read (the shared empty one while none was made) or to change.
    const Map& map() const { return m_pMap ? *m_pMap : emptyMap(); }
    operator const Map&() const { return map(); }
    Map& edit()
    {
        if (!m_pMap)
            m_pMap = std::make_unique<Map>();
        return *m_pMap;
    }

    bool empty() const { return !m_pMap || m_pMap->empty(); }
    size_type size() const { return m_pMap ? m_pMap->size() : 0; }
    size_type count(const K& key) const { return map().count(key); }
    const V& at(const K& key) const { return map().at(key); }
    const_iterator begin() const { return map().begin(); }
    const_iterator end() const { return map().end(); }
    const_iterator cbegin() const { return map().cbegin(); }
    const_iterator cend() const { return map().cend(); }
    const_reverse_iterator rbegin() const { return map().rbegin(); }
    const_reverse_iterator rend() const { return map().rend(); }
    const_iterator find(const K& key) const { return map().find(key); }
    const_iterator upper_bound(const K& key) const { return map().upper_bound(key); }
    const_iterator lower_bound(const K& key) const { return map().lower_bound(key); }

    V& operator[](const K& key) { return edit()[key]; }
    template <typename M> std::pair<iterator, bool> insert_or_assign(const K& key, M&& value)
    {
        return edit().insert_or_assign(key, std::forward<M>(value));
    }
    // Keeps the map made: a text laid out again fills it again.
    void clear()
    {
        if (m_pMap)
            m_pMap->clear();
    }

private:
    static const Map& emptyMap()
    {
        static const Map& kEmpty = *new Map; // outlives every holder at exit
        return kEmpty;
    }

    std::unique_ptr<Map> m_pMap;
};

} // namespace svg
