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

// Path commands one path may hold, and all paths of one document together: stroking a long
// self-crossing path costs seconds a frame. A path past either is skipped with a warning.
constexpr std::size_t kMaxPathSegments = 50000;
constexpr int64_t kMaxDocumentPathSegments = 200000;

} // namespace svg
