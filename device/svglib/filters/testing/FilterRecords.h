// svg::testing::filterRecords: splits a filter program into its records by the layout of each
// op, for tests and fuzz targets. Header-only.
#pragma once

#include "device/svglib/filters/FilterSpec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace svg::testing {

struct FilterRecord {
    int32_t op = 0;
    int32_t flags = 0;
    std::vector<float> subregion;          // the present values
    std::vector<FilterSpec::Atom> payload; // the op's atoms as written
    std::vector<std::string> strings;      // feImage: reference, aspect ratio
};

// The records, or false when the atoms do not follow the layout (a record running past the end,
// an unknown op); `end` receives the atom index where the walk stopped.
inline bool filterRecords(const FilterSpec& spec, std::vector<FilterRecord>& out, uint64_t& end)
{
    out.clear();
    const uint64_t n = spec.m_aAtoms.count();
    const FilterSpec::Atom* a = spec.m_aAtoms.data();
    uint64_t i = 0;
    auto take = [&](uint64_t k, FilterRecord& r) {
        if (k > n - i)
            return false;
        r.payload.insert(r.payload.end(), a + i, a + i + k);
        i += k;
        return true;
    };
    while (i < n) {
        FilterRecord r;
        if (n - i < 2)
            return end = i, false;
        r.op = a[i].asInt();
        r.flags = a[i + 1].asInt();
        i += 2;
        if (r.op < 1 || r.op > 8 || (r.flags & ~(15 | FilterSpec::LinearRGB)))
            return end = i, false;
        for (int e = 0; e < 4; ++e)
            if (!(r.flags & (1 << e))) {
                if (i >= n)
                    return end = i, false;
                r.subregion.push_back(a[i++].asFloat());
            }
        bool ok = true;
        switch (r.op) {
        case FilterSpec::Blend:
            ok = take(3, r);
            break;
        case FilterSpec::ColorMatrix:
            ok = take(2, r);
            if (ok) {
                const int32_t type = r.payload[0].asInt();
                ok = take(type == 0 ? 20 : (type == 1 || type == 2) ? 1 : 0, r);
            }
            break;
        case FilterSpec::Composite:
            ok = take(3, r) && (r.payload[0].asInt() != 5 || take(4, r));
            break;
        case FilterSpec::Flood:
        case FilterSpec::GaussianBlur:
            ok = take(4, r);
            break;
        case FilterSpec::Image:
            for (int s = 0; s < 2 && ok; ++s) {
                if (i >= n) {
                    ok = false;
                    break;
                }
                const uint64_t len = static_cast<uint32_t>(a[i].asInt());
                const uint64_t words = (len + 3) / 4;
                if (words + 1 > n - i) {
                    ok = false;
                    break;
                }
                const FilterSpec::Atom* cursor = a + i;
                std::string text;
                FilterSpec::readStr(cursor, text);
                r.strings.push_back(text);
                ok = take(words + 1, r);
            }
            break;
        case FilterSpec::Merge:
            ok = take(1, r) && r.payload[0].asInt() >= 0 && take(static_cast<uint64_t>(r.payload[0].asInt()), r);
            break;
        case FilterSpec::Offset:
            ok = take(3, r);
            break;
        }
        if (!ok)
            return end = i, false;
        out.push_back(std::move(r));
    }
    end = i;
    return true;
}

} // namespace svg::testing
