// svg::GlyphWidth: the advance widths of SVG font faces ("widths"), as disjoint code-point
// spans each with its list of widths. Value type.
#pragma once

#include <map>

#include "device/svglib/dom/Vector.h"
#include "device/svglib/style/UnicodeRange.h"

namespace svg {

class GlyphWidth : public std::map<UnicodeSpan, vector<float>> {
public:
    // Comma-separated items of an optional "U+" span and widths; true when the whole text was read.
    bool parse(const char* text);
    // Replaces what overlaps [first, last]; the parts of cut entries outside it keep their lists.
    void add(int32_t first, int32_t last, const vector<float>& widths);
};

} // namespace svg
