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

    // Numbers (as strtod reads them, "C" locale) separated by blanks, tabs, line feeds and
    // carriage returns and at most one comma; a trailing comma is accepted. The empty text is an
    // empty list; text of white space only, two commas in a row or a leading comma give false,
    // with the numbers read before the error kept.
    bool parse(const char* text);
    // "none" for an empty list, otherwise "%.4f" numbers joined by ",", in the "C" locale.
    std::string unparse() const;

    bool operator==(const CoordListSpec& other) const;
    bool operator!=(const CoordListSpec& other) const { return !(*this == other); }

    static const CoordListSpec empty;
    static const CoordListSpec zero;
};

} // namespace svg
