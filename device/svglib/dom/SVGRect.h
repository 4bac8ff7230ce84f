// svg::SVGRect: the rectangle of rectangle traits and script rectangles (x, y, width, height) with
// the root element it reflects, if any. Plain value type.
#pragma once

namespace svg {

class SVG;

struct SVGRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    // Null for a free rectangle; the root `svg` element for a live, read-only one.
    const SVG* owner = nullptr;
};

} // namespace svg
