// The float compositing of the wide modes' Cairo contexts (DisplayP3, Rec2020, scRGB). Cairo
// gives each path, stroke, glyph run or picture rectangle its A8 coverage; the paint is made here
// as float RGBA and blended into working pixels of half floats (R, G, B, A halves a pixel,
// premultiplied). Working values are linear light in the mode's gamut, as the mode's colours are,
// not clipped: colours outside the sRGB gamut, negative scRGB values and HDR values above 1 keep
// their value, and blends, coverage, opacity and gradients mix light. Frames are these values
// (WideFrame.h converts 8-bit pictures in and read-backs out). Folder-private; pure functions of
// their arguments, any thread; everything needs AVX2 and F16C (wideframe::available()).
#pragma once

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace svg::wideraster {

// Half-float working pixels (or any float values) never exceed what a half holds; NaN is 0.
inline float sanitize(float v)
{
    constexpr float kHalfMax = 65504.0f;
    v = v == v ? v : 0.0f;
    v = v > kHalfMax ? kHalfMax : v;
    return v < -kHalfMax ? -kHalfMax : v;
}

// The paint over a device box: one premultiplied colour, or rows of w premultiplied RGBA floats.
struct Paint {
    float solid[4] = {0, 0, 0, 0};
    const float* rows = nullptr; // null: solid (or halves)
    size_t rowFloats = 0;        // floats a row
    // Or rows of w working halves (a layer drawn unmoved); opaque takes their alpha as 1.
    const uint8_t* halves = nullptr;
    size_t halfStride = 0;
    bool opaque = false;
};

// Blends the paint into w x h working pixels through the coverage (one byte a pixel) with a
// Cairo operator (MULTIPLY to LIGHTEN the separable blend modes), or -1 for the component
// product of premultiplied colours:
// result = destination + coverage x (op(paint, destination) - destination).
void composite(int op, const Paint& paint, const uint8_t* coverage, size_t coverageStride, uint8_t* dst,
               size_t dstStride, int w, int h);

// A gradient's colour stops as working values: colour unpremultiplied, alpha with the paint's.
struct Stop {
    float offset;
    float c[4];
};
// The stops of a paint server: offsets made increasing, colours as they are (made finite),
// alphas times paintAlpha; interpolated unpremultiplied.
std::vector<Stop> stopsOf(const PaintServer& server, float paintAlpha);
// Rows of the gradient over the device box (x0, y0, w, h): devToPattern maps a device point to
// the gradient's own coordinates (a, b, c, d, e, f as x' = a x + c y + e, y' = b x + d y + f);
// sampled at pixel centres, the ends padded. Radial points outside every circle are transparent.
// False when no colour can be had.
bool gradientRows(const PaintServer& server, const std::vector<Stop>& stops, const double devToPattern[6], int x0,
                  int y0, int w, int h, std::vector<float>& out);

// A8 rows as the tint (a colour of the mode, unpremultiplied) through them.
void alphaToFloats(const uint8_t* src, size_t srcStride, const float tint[3], float* dst, size_t dstFloats, int w,
                   int h);
void halvesToFloats(const uint8_t* src, size_t srcStride, float* dst, size_t dstFloats, int w, int h);
// The float image (rows of srcFloats floats, premultiplied RGBA) resampled over the device box
// (x0, y0, w, h) by pixman: devToImage maps device points to image coordinates; bilinear,
// edges padded.
bool transformFloats(const float* src, size_t srcFloats, int srcW, int srcH, const double devToImage[6], int x0, int y0,
                     int w, int h, std::vector<float>& out);

} // namespace svg::wideraster
