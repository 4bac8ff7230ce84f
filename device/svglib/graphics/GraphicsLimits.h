// Bounds on work that document content can ask of the graphic elements. Constants; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg {

// Pieces one distance table may hold. Curves are cut adaptively (at most 65,536 pieces each),
// and curves whose coordinates are large beside their size never get straight under float
// rounding; past this many pieces the remaining curves and arcs are measured whole.
constexpr std::size_t kMaxPathPieces = 1u << 20;

// Stops one gradient keeps; the back ends build a gradient stop by stop on every paint, so the
// rest are dropped with a warning.
constexpr std::size_t kMaxGradientStops = 1024;

// Path commands one path may hold, and all paths of one document together. A traced 4K map of
// a million segments fills and strokes in 0.8 s; a self-crossing path of as many stroked costs
// Cairo's stroker 14 s, so the document's total stays at two such paths. A path past either
// keeps its first commands, draws them and logs the cut once.
constexpr std::size_t kMaxPathSegments = 1000000;
constexpr int64_t kMaxDocumentPathSegments = 2000000;

// What one path may ask of the rasteriser at a paint, estimated from its device geometry
// (PathRasterWork.h: rows its segments cover plus their crossings). The rasteriser's time grows
// with the crossings, not only with the segments: 10,000 segments between random points of a
// 640 x 360 frame take Cairo's stroker 2 s, 100,000 of them 5 min. Stroked at 1920 x 1080 and
// cut at the bound (bench/BenchCairoPaintCtx.cpp, BM_PathWork_*; CPU time on a busy machine,
// 170 to 420 ns a unit): random crossing segments about 0.8 s (3,900 kept), a self-crossing
// walk of short steps about 1.2 s (190,000 kept), a million-point chart 0.6 s and a traced map
// of a million segments 0.25 s, both whole. A path past it draws its first commands that stay
// within it and logs the cut once. Paths of fewer segments are not estimated: they stay well
// within it whatever their shape.
constexpr int64_t kMaxPathRasterWork = 3500000;
constexpr std::size_t kMinEstimatedPathSegments = 2000;

} // namespace svg
