// Limits on what one filter may ask of the paint pass: a hostile document can chain thousands of
// primitives or widen a blur far past the screen. Past either limit the element is painted
// without its filter (logged once per filter engine).
#pragma once

#include <cstdint>

namespace svg::filter_limits {

// Primitives of one filter.
constexpr int32_t kMaxPrimitives = 64;
// No filter surface (source or result) above this many times the output's pixels.
constexpr int64_t kMaxSurfaceFactor = 4;

} // namespace svg::filter_limits
