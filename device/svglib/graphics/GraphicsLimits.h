// Bounds on work that document content can ask of the graphic elements. Constants; any thread.
#pragma once

#include <cstddef>

namespace svg {

// Pieces one distance table may hold. Curves are cut adaptively (at most 65,536 pieces each),
// and curves whose coordinates are large beside their size never get straight under float
// rounding; past this many pieces the remaining curves and arcs are measured whole.
constexpr std::size_t kMaxPathPieces = 1u << 20;

} // namespace svg
