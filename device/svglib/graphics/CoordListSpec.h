// svg::CoordListSpec: a list of floats (point lists, dash arrays, number-list attributes) with
// its text grammar and text form. Value type; copies are independent.
#pragma once

#include "device/svglib/dom/Vector.h"

#include <string>

namespace svg {

class CoordListSpec : public vector<float> {
public:
    CoordListSpec() = default;
    CoordListSpec(std::initializer_list<float> values)
    {
        for (float v : values)
            append(v);
    }

    // Numbers separated by white space and at most one comma between two of them. The empty
    // text (or white space only) is an empty list; anything that is not a number gives false,
    // with the numbers read before it kept.
    bool parse(const char* text);
    // "none" for an empty list, otherwise "%.4f" numbers joined by ",", in the "C" locale.
    std::string unparse() const;

    bool operator==(const CoordListSpec& other) const;
    bool operator!=(const CoordListSpec& other) const { return !(*this == other); }

    static const CoordListSpec empty;
    static const CoordListSpec zero;
};

} // namespace svg
