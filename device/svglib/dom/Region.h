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
