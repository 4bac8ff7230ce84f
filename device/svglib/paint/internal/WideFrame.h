// Conversions at the edge of the wide-gamut raster (DisplayP3, Rec2020, scRGB): the Cairo
// contexts of those modes draw on 8-bit sRGB working surfaces, exactly as in the sRGB mode, and
// hand their frames out as half floats (R, G, B, A halves, premultiplied, linear light in the
// mode's working gamut); half-float rasters (wide-gamut picture decodes) come back to 8-bit
// sRGB when Cairo draws them. Folder-private; pure functions of their arguments, any thread.
// Every function needs the half-float kernels (AVX2 and F16C): available() says whether the
// processor has them; without them the wide modes give no context.
#pragma once

#include "device/svglib/style/H273.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstddef>
#include <cstdint>

namespace svg::wideframe {

bool available();
// True for the three half-float modes.
bool isWide(RenderingMode mode);
// The H.273 primaries of a mode's working gamut: P3 (12), BT.2020 (9), else BT.709 (1).
H273ColorPrimaries workingPrimaries(RenderingMode mode);

// A colour of the mode (linear light in its gamut, as colours are parsed in that mode) as the
// sRGB-encoded components 0..1 the 8-bit working pixels take (clipped to the sRGB gamut; NaN
// counts as 0). The sRGB mode's colours pass unchanged.
void drawingColour(RenderingMode mode, float& r, float& g, float& b);
// The inverse: sRGB-encoded components 0..1 (clipped to 0..1) as a colour of the mode.
void modeColour(RenderingMode mode, float& r, float& g, float& b);
// The same pair without clipping: components outside the sRGB gamut are encoded with the transfer
// function mirrored below 0 and continued above 1, and come back unchanged (NaN counts as 0).
void encodedColourUnclipped(RenderingMode mode, float& r, float& g, float& b);
void modeColourUnclipped(RenderingMode mode, float& r, float& g, float& b);

// Pixels a row of whole 4-pixel blocks holds (the HDR output kernels write whole blocks).
inline size_t blockWidth(int width)
{
    return (static_cast<size_t>(width > 0 ? width : 0) + 3) / 4 * 4;
}

// Native 8-bit ARGB32 rows (premultiplied sRGB bytes; alpha taken as 255 when opaque) to half
// rows of the mode: width pixels a row (padding to a whole block is left as it is).
void bytesToHalves(RenderingMode mode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height, bool opaque);

// Half rows of the mode to half rows over sRGB primaries (still linear, premultiplied), so that
// the sRGB32 output kernel gives sRGB codes. Values outside the sRGB gamut stay as they are (the
// output kernel clamps them). Rows of blockWidth(width) pixels.
void halvesToSRGBPrimaries(RenderingMode mode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                           int width, int height);

// Half rows of the mode to native 8-bit ARGB32 rows (premultiplied sRGB, clipped to its gamut;
// NaN counts as 0). Alpha is 255 when opaque.
void halvesToBytes(RenderingMode mode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height, bool opaque);

// The wide contexts' working halves (internal/WideRaster.h: sRGB-encoded over sRGB primaries,
// unclipped) to half rows of the mode (linear light in its gamut), and back. width pixels a row;
// NaN becomes 0 and values stay within what a half holds. opaque writes alpha 1.
void workingToHalves(RenderingMode mode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                     int width, int height, bool opaque);
void halvesToWorking(RenderingMode mode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                     int width, int height);

} // namespace svg::wideframe
