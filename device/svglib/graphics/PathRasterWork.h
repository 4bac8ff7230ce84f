// svg::PathRasterWork: what filling or stroking a path asks of the rasteriser, estimated from
// its geometry in device space, and the longest first part of a path within a budget. The
// rasteriser steps every edge on every row it covers and reorders its edges wherever two cross,
// so the work is the rows the segments cover plus the crossings between them. Pure functions
// of their arguments; any thread.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/graphics/PathSpec.h"

#include <cstddef>
#include <cstdint>

namespace svg {

struct RasterWork {
    int64_t rows = 0;      // rows of the target covered by segments, plus one a segment
    int64_t crossings = 0; // pairs of segments that cross inside the target's rows
    int64_t total() const { return rows + crossings; }
};

// The work of the first `commands` commands under ctm on a target `height` rows tall, whose
// segments are widened by `halfWidth` device pixels (half the stroke's width; 0 for a fill).
// Curves count as their control polygons and arcs as their chords. The count stops soon after
// the total passes `limit`. Paths that set their own matrix (canvas records) count nothing.
RasterWork estimateRasterWork(const PathSpec& path, size_t commands, const Matrix& ctm, int height, float halfWidth,
                              int64_t limit);

// How many first commands of the path stay within `budget`: all of them when the whole path
// does. `whole` (may be null) receives the estimate of the whole path.
size_t commandsWithinRasterWork(const PathSpec& path, const Matrix& ctm, int height, float halfWidth, int64_t budget,
                                RasterWork* whole = nullptr);

} // namespace svg
