/*
 * Converts single colours by copying the argument, letting a wideframe routine rewrite its first
 * three components in place and returning the copy. The caller's colour is never changed, and no
 * state is kept between calls.
 */
#include "device/svglib/paint/ModeColour.h"

#include "device/svglib/paint/internal/WideFrame.h"

namespace svg {

ColorSpec toSRGBEncoded(RenderingMode mode, const ColorSpec& colour)
{
    ColorSpec c = colour;
    wideframe::drawingColour(mode, c[0], c[1], c[2]);
    return c;
}

ColorSpec fromSRGBEncoded(RenderingMode mode, const ColorSpec& colour)
{
    ColorSpec c = colour;
    wideframe::modeColour(mode, c[0], c[1], c[2]);
    return c;
}

ColorSpec toSRGBEncodedUnclipped(RenderingMode mode, const ColorSpec& colour)
{
    ColorSpec c = colour;
    wideframe::encodedColourUnclipped(mode, c[0], c[1], c[2]);
    return c;
}

ColorSpec fromSRGBEncodedUnclipped(RenderingMode mode, const ColorSpec& colour)
{
    ColorSpec c = colour;
    wideframe::modeColourUnclipped(mode, c[0], c[1], c[2]);
    return c;
}

ColorSpec encodeSRGBCurve(const ColorSpec& colour)
{
    ColorSpec c = colour;
    wideframe::encodedColourUnclipped(scRGB, c[0], c[1], c[2]); // scRGB: no change of primaries
    return c;
}

// Undoes encodeSRGBCurve. It passes scRGB for the same reason: only the curve is applied, with the
// primaries left alone.
ColorSpec decodeSRGBCurve(const ColorSpec& colour)
{
    ColorSpec c = colour;
    wideframe::modeColourUnclipped(scRGB, c[0], c[1], c[2]);
    return c;
}

} // namespace svg
