// Conversions at the edge of the wide-gamut raster (DisplayP3, Rec2020, scRGB): the Cairo
// contexts of those modes draw on half floats (R, G, B, A halves, premultiplied, linear light in
// the mode's working gamut) and hand their frames out as such; 8-bit sRGB pixels (pictures,
// layers of 8-bit surfaces) are converted into that space once, and half floats go back to 8-bit
// sRGB for consumers that draw bytes. Folder-private; pure functions of their arguments, any thread.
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

// Native 8-bit ARGB32 rows (premultiplied sRGB bytes; alpha taken as 255 when opaque) as
// premultiplied float RGBA of the mode (linear light in its gamut), width pixels a row of
// dstFloats floats; and the same as half rows (padding to a whole block is left as it is).
void bytesToFloats(RenderingMode mode, const uint8_t* src, size_t srcStride, bool opaque, float* dst, size_t dstFloats,
                   int width, int height);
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

// Half rows copied with every value made finite (NaN becomes 0, infinities the largest half);
// opaque writes alpha 1. width pixels a row; src and dst may be the same rows.
void copyFinite(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width, int height,
                bool opaque);

// The sRGB transfer function on half rows of unpremultiplied values (premultiplied colour divided
// by alpha, mapped, times alpha): encoding (linear to sRGB-encoded) or decoding, mirrored below 0
// and continued above 1, so colours outside the gamut and above 1 keep their value. width pixels
// a row; opaque takes alpha as 1.
void transferHalves(bool decode, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                    int height, bool opaque);

} // namespace svg::wideframe
