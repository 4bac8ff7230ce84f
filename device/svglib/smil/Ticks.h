// svg::ticks, the engine's time unit (signed 64-bit nanoseconds), and the saturating conversions
// of sample, frame and timestamp counts into it. Stateless; any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace svg {

using ticks = std::chrono::nanoseconds;

// Duration of `count` units at `rate` units per second: count * 10^9 / rate, truncated toward
// zero and saturated to the 64-bit range. Throws std::overflow_error("Division by zero.") for
// a zero rate.
ticks num_ticks(int64_t count, int64_t rate);

// Duration of `count` units of numerator/denominator seconds each; saturated like the above.
// The product count * numerator * 10^9 must fit in 128 bits (not checked).
ticks num_ticks(int64_t count, int64_t numerator, int64_t denominator);

// As num_ticks(count, rate), each unit shortened by `correctionPpm` millionths (longer when
// negative).
ticks num_ticks_ppm(int64_t count, int64_t rate, int32_t correctionPpm);

} // namespace svg
