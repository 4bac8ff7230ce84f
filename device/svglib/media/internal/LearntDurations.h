// svg::LearntDurations: natural durations learnt when a resource played to its end, by URI,
// keeping only the most recently used (cache-busting queries would make a plain map grow for
// ever). The audio and the video media each keep one. Any thread (locked).
#pragma once

#include "device/svglib/media/internal/RecentMap.h"
#include "device/svglib/smil/Ticks.h"

#include <cstddef>
#include <string>

namespace svg {

class LearntDurations {
public:
    explicit LearntDurations(size_t capacity) : m_durations(capacity) {}

    bool find(const std::string& uri, ticks& duration) { return m_durations.find(uri, duration); }
    void remember(const std::string& uri, ticks duration) { m_durations.put(uri, duration); }
    void clear() { m_durations.clear(); }
    size_t size() const { return m_durations.size(); }

private:
    RecentMap<std::string, ticks> m_durations;
};

} // namespace svg
