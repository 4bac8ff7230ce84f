// svg::Region: an integer device rectangle (x0, y0 inclusive; x1, y1 exclusive). Value type.
#pragma once

#include <algorithm>
#include <cstdint>

namespace svg {

struct Region {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    int32_t width() const { return x1 - x0; }
    int32_t height() const { return y1 - y0; }
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    bool contains(const Region& r) const { return r.x0 >= x0 && r.y0 >= y0 && r.x1 <= x1 && r.y1 <= y1; }
    // The overlap; an inverted result collapses to an empty region at its left/top corner.
    Region intersect(const Region& r) const
    {
        Region o{std::max(x0, r.x0), std::max(y0, r.y0), std::min(x1, r.x1), std::min(y1, r.y1)};
        o.x1 = std::max(o.x1, o.x0);
        o.y1 = std::max(o.y1, o.y0);
        return o;
    }
    bool operator==(const Region&) const = default;

    // Removes `r` from every rectangle of the list that overlaps it: a rectangle is replaced by
    // its parts outside `r` (left, top, right, bottom; the first in its place, the others
    // appended in that order) or, inside `r` entirely, taken out with the rest moving up.
    // Rectangles appended by the call are not examined again. Any list with size, [],
    // push_back and truncate (svg::vector).
    template <class List> static void vectorExclude(List& list, const Region& r)
    {
        uint64_t n = list.size();
        for (uint64_t i = 0; i < n;) {
            const Region p = list[i];
            if (!(p.x0 < r.x1 && r.x0 < p.x1 && p.y0 < r.y1 && r.y0 < p.y1)) {
                ++i;
                continue;
            }
            const int32_t left = std::max(p.x0, r.x0), right = std::min(p.x1, r.x1);
            Region parts[4];
            int k = 0;
            if (p.x0 < r.x0)
                parts[k++] = Region{p.x0, p.y0, r.x0, p.y1};
            if (p.y0 < r.y0)
                parts[k++] = Region{left, p.y0, right, r.y0};
            if (r.x1 < p.x1)
                parts[k++] = Region{r.x1, p.y0, p.x1, p.y1};
            if (r.y1 < p.y1)
                parts[k++] = Region{left, r.y1, right, p.y1};
            if (k == 0) {
                for (uint64_t j = i + 1; j < list.size(); ++j)
                    list[j - 1] = list[j];
                list.truncate(list.size() - 1);
                --n;
                continue;
            }
            list[i] = parts[0];
            for (int j = 1; j < k; ++j)
                list.push_back(parts[j]);
            ++i;
        }
    }
};

// A device coordinate from a float: hostile geometry can lie beyond the integer range (or be NaN),
// and an out-of-range float-to-int conversion is undefined. Clamped to ±10^9; NaN gives 0.
inline int deviceCoordinate(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

} // namespace svg
