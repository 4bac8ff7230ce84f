// Colours of a rendering mode as ColorSpec holds them (sRGB codes 0..1 in the sRGB mode, linear
// light over the mode's primaries in DisplayP3, Rec2020 and scRGB) to sRGB-encoded components
// 0..1 and back, for colour arithmetic written for sRGB values (the filter engine's colour
// matrices and colour-space steps on single colours). Pure functions; any thread.
#pragma once

#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/RenderingMode.h"

namespace svg {

// Clipped to the sRGB gamut (NaN counts as 0); the sRGB mode's colours pass unchanged.
ColorSpec toSRGBEncoded(RenderingMode mode, const ColorSpec& colour);
// The inverse (components clipped to 0..1 first); unchanged in the sRGB mode.
ColorSpec fromSRGBEncoded(RenderingMode mode, const ColorSpec& colour);
// The same pair without clipping, for arithmetic that must keep colours outside the sRGB gamut
// (animated colours): the transfer function is mirrored below 0 and continued above 1, so the
// pair is an exact round trip for every finite colour (NaN counts as 0).
ColorSpec toSRGBEncodedUnclipped(RenderingMode mode, const ColorSpec& colour);
ColorSpec fromSRGBEncodedUnclipped(RenderingMode mode, const ColorSpec& colour);

// The sRGB transfer function on each component as it is (encoding linear light, or decoding),
// mirrored below 0 and continued above 1, so no colour is clipped (NaN counts as 0): the wide
// modes' colour-space steps between linear light and sRGB-encoded values.
ColorSpec encodeSRGBCurve(const ColorSpec& colour);
ColorSpec decodeSRGBCurve(const ColorSpec& colour);

} // namespace svg
