// svg::SaidOnce: the fact last said of each resource (by URI), so that a warning about a resource
// is said once for as long as the fact holds, whatever number of items, passes or documents name
// it; a new fact of the same resource is said again. Keeps the most recently said resources
// only, by hashes (cache-busting queries would grow a plain table for ever, and an address may be
// 64 KiB long). Any thread (locked).
#pragma once

#include "device/svglib/media/internal/RecentMap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace svg {

class SaidOnce {
public:
    explicit SaidOnce(size_t capacity) : m_facts(capacity) {}

    // True when `fact` is not what was last said of `resource` (it is then remembered as said).
    bool firstTime(const std::string& resource, const std::string& fact)
    {
        return m_facts.put(std::hash<std::string>()(resource), std::hash<std::string>()(fact));
    }
    void clear() { m_facts.clear(); }
    size_t size() const { return m_facts.size(); }

private:
    RecentMap<uint64_t, uint64_t> m_facts; // resource → fact, most recently said or met first
};

} // namespace svg
