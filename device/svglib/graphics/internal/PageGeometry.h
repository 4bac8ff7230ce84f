// Rounding and the last steps of the page geometry the foreignObject and iframe elements share.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/graphics/PageElement.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace svg::pagegeometry {

// Rounded up into the int range (NaN gives 0); page sizes come from document numbers.
inline int32_t ceilInt(double v)
{
    if (!(v == v))
        return 0;
    v = std::ceil(v);
    if (v >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v <= std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Nearest, halves away from zero, into the int range.
inline int32_t roundInt(double v)
{
    return ceilInt(std::round(v));
}

// Device size from the frame size and the scale; below 4 device pixels (or not a number) the
// page has no view and the transform keeps its linear part, otherwise that part is divided by
// the scale so that the transform maps the page raster into place.
inline bool finishPage(PageElement::Viewport& out, double scale, Matrix& page)
{
    const double dw = std::ceil(out.frameWidth * scale), dh = std::ceil(out.frameHeight * scale);
    out.scale = static_cast<float>(scale);
    if (!(dw >= 4) || !(dh >= 4))
        return false;
    out.deviceWidth = ceilInt(dw);
    out.deviceHeight = ceilInt(dh);
    const float s = static_cast<float>(scale);
    page.a /= s;
    page.b /= s;
    page.c /= s;
    page.d /= s;
    return true;
}

} // namespace svg::pagegeometry
