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

} // namespace svg
