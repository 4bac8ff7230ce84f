// svg::LazySet: an ordered set of pointers that costs one pointer until its first element. The
// element tree holds one per animatable value and per element, and nearly all of them stay
// empty, so the tree no longer pays a std::set header for each. The subset of std::set that its
// users need; the same order and iteration. Not thread-safe, like the trees that hold it.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>

namespace svg {

template <typename T, typename Compare = std::less<T>> class LazySet {
public:
    using Set = std::set<T, Compare>;
    using iterator = typename Set::const_iterator;
    using const_iterator = typename Set::const_iterator;
    using size_type = typename Set::size_type;

    LazySet() = default;
    LazySet(std::initializer_list<T> values) { *this = values; }
    LazySet(const LazySet& other) : m_pSet(other.m_pSet && !other.m_pSet->empty() ? new Set(*other.m_pSet) : nullptr)
    {
    }
    LazySet(LazySet&&) noexcept = default;
    LazySet& operator=(const LazySet& other)
    {
        if (this != &other)
            m_pSet.reset(other.m_pSet && !other.m_pSet->empty() ? new Set(*other.m_pSet) : nullptr);
        return *this;
    }
    LazySet& operator=(LazySet&&) noexcept = default;
    LazySet& operator=(std::initializer_list<T> values)
    {
        m_pSet.reset(values.size() ? new Set(values) : nullptr);
        return *this;
    }

    bool empty() const { return !m_pSet || m_pSet->empty(); }
    size_type size() const { return m_pSet ? m_pSet->size() : 0; }
    size_type count(const T& value) const { return m_pSet ? m_pSet->count(value) : 0; }
    const_iterator find(const T& value) const { return m_pSet ? m_pSet->find(value) : none().end(); }
    const_iterator lower_bound(const T& value) const { return m_pSet ? m_pSet->lower_bound(value) : none().end(); }
    const_iterator begin() const { return m_pSet ? m_pSet->begin() : none().begin(); }
    const_iterator end() const { return m_pSet ? m_pSet->end() : none().end(); }

    std::pair<const_iterator, bool> insert(const T& value)
    {
        if (!m_pSet)
            m_pSet = std::make_unique<Set>();
        return m_pSet->insert(value);
    }
    const_iterator insert(const_iterator hint, const T& value)
    {
        if (!m_pSet)
            return insert(value).first;
        return m_pSet->insert(hint, value);
    }
    size_type erase(const T& value) { return m_pSet ? m_pSet->erase(value) : 0; }
    const_iterator erase(const_iterator at) { return m_pSet->erase(at); }
    void clear() { m_pSet.reset(); }

private:
    // Never destroyed: an element freed by a static's destructor at exit, after this would have
    // gone, still reads an empty set, not a dead one.
    static const Set& none()
    {
        static const Set* const kNone = new Set;
        return *kNone;
    }

    std::unique_ptr<Set> m_pSet;
};

} // namespace svg
