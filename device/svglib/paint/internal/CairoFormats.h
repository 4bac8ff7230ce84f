// Pixel formats and row sizes of the Cairo raster back end per rendering mode and surface
// type. Folder-private; constants and pure functions, any thread.
#pragma once

#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/RenderingMode.h"

#include <cairo.h>

namespace svg::cairofmt {

// The Cairo format a context or bitmap draws in. Cairo 1.16 has no half-float formats: the
// half-float modes draw on the 8-bit sRGB working formats too, and convert where pixels leave
// the raster (internal/WideFrame.h).
cairo_format_t formatFor(RenderingMode mode, SurfaceType type, bool colourA8);

// Bytes of one row for a width rounded up to `padPixels`: 1 byte per pixel for A8, 8 in the
// wide modes, 4 in sRGB. 0 when the result does not fit an int.
int paddedRowBytes(RenderingMode mode, SurfaceType type, int width, int padPixels);

// "RGB24", "A8" or "ARGB32" by type, whatever the mode (the bitmap failure message).
const char* bitmapTypeName(SurfaceType type);

} // namespace svg::cairofmt
