// Limits of the element tree on outside input, in one place. Constants; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg::dom_limits {

// Deepest element nesting a parsed document may have; deeper documents are refused whole, so
// that the recursive copies, frees and walks of the tree stay within the stack.
constexpr size_t kMaxElementDepth = 256;
// Largest failed document whose text is logged at debug level.
constexpr int64_t kMaxLoggedDocumentBytes = 4095;

} // namespace svg::dom_limits
