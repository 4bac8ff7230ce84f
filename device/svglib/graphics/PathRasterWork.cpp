#include "device/svglib/graphics/PathRasterWork.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace svg {

namespace {

struct Segment {
    float x0, y0, x1, y1;
};

// Crossings are counted on at most this many rows, spread evenly, and scaled to the others:
// each row costs a sort of the segments across it.
constexpr int kSampledRows = 256;

// Device segments of the first `commands` commands; false for a path with its own matrices.
bool segmentsOf(const PathSpec& path, size_t commands, const Matrix& m, std::vector<Segment>& out)
{
    const auto& cmds = path.commands();
    const auto& c = path.coordinates();
    const size_t n = std::min(commands, cmds.size());
    auto X = [&](float x, float y) { return m.a * x + m.c * y + m.e; };
    auto Y = [&](float x, float y) { return m.b * x + m.d * y + m.f; };
    float cx = 0, cy = 0, sx = 0, sy = 0; // current point and subpath start, device space
    size_t k = 0;
    bool finite = true;
    auto to = [&](float x, float y) {
        finite = finite && std::isfinite(x) && std::isfinite(y);
        out.push_back({cx, cy, x, y});
        cx = x;
        cy = y;
    };
    for (size_t i = 0; i < n; ++i) {
        const PathSpec::Command cmd = cmds[i];
        const int count = PathSpec::coordinateCount(cmd);
        if (k + static_cast<size_t>(count) > c.size())
            break;
        const float* p = c.data() + k;
        switch (cmd) {
        case PathSpec::MOVE_TO:
            cx = sx = X(p[0], p[1]);
            cy = sy = Y(p[0], p[1]);
            finite = finite && std::isfinite(cx) && std::isfinite(cy);
            break;
        case PathSpec::LINE_TO:
            to(X(p[0], p[1]), Y(p[0], p[1]));
            break;
        case PathSpec::CURVE_TO: // end point first, then the control points
            to(X(p[2], p[3]), Y(p[2], p[3]));
            to(X(p[4], p[5]), Y(p[4], p[5]));
            to(X(p[0], p[1]), Y(p[0], p[1]));
            break;
        case PathSpec::QUAD_TO:
            to(X(p[2], p[3]), Y(p[2], p[3]));
            to(X(p[0], p[1]), Y(p[0], p[1]));
            break;
        case PathSpec::ARC_TO:
            to(X(p[5], p[6]), Y(p[5], p[6]));
            break;
        case PathSpec::CLOSE:
            to(sx, sy);
            break;
        default:
            return false; // canvas commands: drawn under matrices of their own
        }
        k += static_cast<size_t>(count);
    }
    return finite; // a path with a non-finite point is not drawn at all
}

// Inversions of v (counted by merge sort), stopping once past `limit`.
int64_t inversions(std::vector<float>& v, std::vector<float>& tmp, int64_t limit)
{
    int64_t count = 0;
    tmp.resize(v.size());
    for (size_t w = 1; w < v.size() && count <= limit; w *= 2) {
        for (size_t lo = 0; lo < v.size(); lo += 2 * w) {
            const size_t mid = std::min(lo + w, v.size()), hi = std::min(lo + 2 * w, v.size());
            size_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi) {
                if (v[j] < v[i]) {
                    count += static_cast<int64_t>(mid - i);
                    tmp[o++] = v[j++];
                } else {
                    tmp[o++] = v[i++];
                }
            }
            while (i < mid)
                tmp[o++] = v[i++];
            while (j < hi)
                tmp[o++] = v[j++];
        }
        v.swap(tmp);
    }
    return count;
}

// Rows [first, last) of the target that the span [lo, hi] touches.
std::pair<int, int> rowRange(double lo, double hi, int height)
{
    if (!(hi >= 0) || !(lo < height))
        return {0, 0};
    const int first = static_cast<int>(std::max(0.0, std::floor(lo)));
    const int last = static_cast<int>(std::min(static_cast<double>(height), std::ceil(hi)));
    return {first, std::max(first, last)};
}

} // namespace

RasterWork estimateRasterWork(const PathSpec& path, size_t commands, const Matrix& ctm, int height, float halfWidth,
                              int64_t limit)
{
    RasterWork work;
    std::vector<Segment> segments;
    if (height <= 0 || !segmentsOf(path, commands, ctm, segments))
        return work;
    const double half = std::isfinite(halfWidth) ? std::max(0.0f, halfWidth) : 0.0;
    for (const Segment& s : segments) {
        const auto [first, last] = rowRange(std::min(s.y0, s.y1) - half, std::max(s.y0, s.y1) + half, height);
        work.rows += 1 + (last - first);
    }
    if (work.rows > limit)
        return work;

    // Two segments cross inside a row they both span whole exactly when their order along the
    // row's top differs from their order along its bottom.
    const int step = (height + kSampledRows - 1) / kSampledRows;
    const int sampled = (height + step - 1) / step;
    std::vector<uint32_t> counts(static_cast<size_t>(sampled) + 1, 0);
    auto fullRows = [&](const Segment& s) {
        const float lo = std::min(s.y0, s.y1), hi = std::max(s.y0, s.y1);
        // rows r with lo <= r and r + 1 <= hi
        return rowRange(std::ceil(lo), std::floor(hi), height);
    };
    for (const Segment& s : segments) {
        const auto [first, last] = fullRows(s);
        for (int r = (first + step - 1) / step * step; r < last; r += step)
            ++counts[static_cast<size_t>(r / step)];
    }
    std::vector<size_t> offsets(counts.size() + 1, 0);
    for (size_t i = 0; i < counts.size(); ++i)
        offsets[i + 1] = offsets[i] + counts[i];
    std::vector<std::pair<float, float>> ends(offsets.back());
    std::vector<size_t> fill(offsets.begin(), offsets.end() - 1);
    for (const Segment& s : segments) {
        const auto [first, last] = fullRows(s);
        const double dy = static_cast<double>(s.y1) - s.y0;
        for (int r = (first + step - 1) / step * step; r < last; r += step) {
            // In double: the difference of two large floats stays finite, so no NaN reaches the sort.
            const double slope = (static_cast<double>(s.x1) - s.x0) / dy;
            const auto top = static_cast<float>(s.x0 + slope * (r - static_cast<double>(s.y0)));
            const auto bottom = static_cast<float>(s.x0 + slope * (r + 1 - static_cast<double>(s.y0)));
            ends[fill[static_cast<size_t>(r / step)]++] = {top, bottom};
        }
    }
    std::vector<float> order, tmp;
    for (int row = 0; row < sampled && work.total() <= limit; ++row) {
        auto b = ends.begin() + static_cast<std::ptrdiff_t>(offsets[static_cast<size_t>(row)]);
        auto e = ends.begin() + static_cast<std::ptrdiff_t>(offsets[static_cast<size_t>(row) + 1]);
        if (e - b < 2)
            continue;
        std::sort(b, e);
        order.clear();
        for (auto it = b; it != e; ++it)
            order.push_back(it->second);
        work.crossings += step * inversions(order, tmp, (limit - work.total()) / step + 1);
    }
    return work;
}

size_t commandsWithinRasterWork(const PathSpec& path, const Matrix& ctm, int height, float halfWidth, int64_t budget,
                                RasterWork* whole)
{
    const size_t n = path.commands().size();
    const RasterWork all = estimateRasterWork(path, n, ctm, height, halfWidth, budget);
    if (whole)
        *whole = all;
    if (all.total() <= budget)
        return n;
    // Rows grow with the commands kept, crossings with their square: solve for the share t
    // with rows * t + crossings * t^2 = budget, then shorten until the estimate agrees.
    const double a = static_cast<double>(all.rows), b = static_cast<double>(all.crossings);
    const double B = static_cast<double>(budget);
    double t = b > 0 ? (-a + std::sqrt(a * a + 4 * b * B)) / (2 * b) : B / std::max(a, 1.0);
    size_t keep = std::min(n, static_cast<size_t>(static_cast<double>(n) * std::clamp(t, 0.0, 1.0)));
    for (int i = 0; i < 32 && keep > 0; ++i) {
        if (estimateRasterWork(path, keep, ctm, height, halfWidth, budget).total() <= budget)
            return keep;
        keep = keep * 4 / 5;
    }
    return keep;
}

} // namespace svg
