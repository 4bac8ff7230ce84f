// Number conversions shared by the protocol machine's sources: saturating 64-bit arithmetic and
// the truncating double-to-int conversions of expressions. Pure functions.
#pragma once

#include <cmath>
#include <cstdint>

namespace comport::internal {

inline int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

inline int64_t saturatingMul(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

// Truncation toward zero into 32 bits; out of range (NaN included) gives INT32_MIN.
inline int32_t toInt32(double v)
{
    const double t = std::trunc(v);
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        return INT32_MIN;
    return static_cast<int32_t>(t);
}

// Rounded half away from zero into 64 bits, clamped; NaN gives 0.
inline int64_t roundToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    if (r >= 9223372036854775807.0)
        return INT64_MAX;
    if (r <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(r);
}

// Seconds to whole microseconds, rounded half away from zero. The whole seconds and the fraction
// are scaled apart: at today's epoch seconds a double product loses the sub-microsecond digits
// that decide the rounding.
inline int64_t secondsToMicros(double seconds)
{
    if (std::isnan(seconds))
        return 0;
    const double whole = std::trunc(seconds);
    if (!(std::fabs(whole) < 9.0e12))
        return seconds > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(whole) * 1000000 + roundToInt64((seconds - whole) * 1e6);
}

} // namespace comport::internal
