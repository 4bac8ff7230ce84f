// Limits on hostile attribute text in device/svglib/style, in one place. Constants only.
#pragma once

#include <cstdint>

namespace svg::limits {

// Unicode spans: hexadecimal digits and "?" wildcards accumulate into a 32-bit signed code
// point; a longer run saturates here instead of wrapping into a negative or small value.
constexpr int64_t kMaxUnicodeSpanValue = INT32_MAX;

} // namespace svg::limits
