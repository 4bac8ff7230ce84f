/*
 * Maps a surface type, and for row sizes the rendering mode too, to Cairo formats, byte counts and
 * names, without keeping state.
 */
#include "device/svglib/paint/internal/CairoFormats.h"

#include <climits>
#include <cstdint>

namespace svg::cairofmt {

cairo_format_t formatFor(RenderingMode, SurfaceType type, bool colourA8)
{
    if (type == SurfaceA8)
        return colourA8 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_A8;
    return type == SurfaceRGB ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
}

int paddedRowBytes(RenderingMode mode, SurfaceType type, int width, int padPixels)
{
    if (width < 0 || padPixels <= 0)
        return 0;
    // Width 5 padded to 4 gives (5 + 3) / 4 * 4 = 8 pixels, 32 bytes in sRGB; 64-bit arithmetic
    // keeps large widths from overflowing.
    const int64_t length = (static_cast<int64_t>(width) + padPixels - 1) / padPixels * padPixels;
    const int64_t bytes = type == SurfaceA8 ? length : length * (mode == sRGB ? 4 : 8);
    return bytes > INT_MAX ? 0 : static_cast<int>(bytes);
}

const char* bitmapTypeName(SurfaceType type)
{
    return type == SurfaceRGB ? "RGB24" : type == SurfaceA8 ? "A8" : "ARGB32";
}

} // namespace svg::cairofmt
