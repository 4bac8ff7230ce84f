// Limits on hostile timing text in device/svglib/smil, in one place.
#pragma once

#include <cstdint>

namespace svg::smil_limits {

// Largest number of one unit in a wall-clock recurrence period ("P100000W" and so on): keeps the
// calendar arithmetic (which walks month by month) short; 100000 weeks are about 1900 years.
constexpr int64_t kMaxPeriodNumber = 100000;

} // namespace svg::smil_limits
