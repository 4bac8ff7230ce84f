/*
 * Turns counts into nanoseconds using integers only. Small counts take a plain 64-bit path; larger
 * ones go through mulDiv(), which multiplies magnitudes in 128 bits, keeps the sign apart and lets
 * saturate() clamp the result. Both paths truncate toward zero, so the rounding does not change
 * where one takes over from the other.
 */
#include "device/svglib/smil/Ticks.h"

#include <limits>
#include <stdexcept>

namespace svg {

namespace {

using u128 = unsigned __int128;

constexpr int64_t kNanosPerSecond = 1000000000;

uint64_t magnitude(int64_t v)
{
    // Negated as unsigned, since -v would overflow for the minimum; that value yields 2^63.
    return v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Quotient of a magnitude and a sign, saturated to int64; a zero quotient is never negative.
int64_t saturate(u128 q, bool negative)
{
    constexpr u128 kMaxPos = static_cast<u128>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (q > kMaxPos + 1)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(u128(0) - q); // wraps to -2^63 exactly when q == 2^63
    }
    if (q > kMaxPos)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(q);
}

int64_t mulDiv(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        throw std::overflow_error("Division by zero.");
    // Negative when an odd number of the three operands is negative.
    bool negative = ((a < 0) != (b < 0)) != (c < 0);
    u128 q = static_cast<u128>(magnitude(a)) * magnitude(b) / magnitude(c);
    return saturate(q, negative);
}

} // namespace

ticks num_ticks(int64_t count, int64_t rate)
{
    // Tested before the short path, where an integer division by zero would be undefined. For
    // example, 1024 units at 48000 give 21,333,333 ns.
    if (rate == 0)
        throw std::overflow_error("Division by zero.");
    // Per-packet path: count * 10^9 cannot overflow 63 bits here.
    if (count >= -9223372035LL && count <= 9223372035LL)
        return ticks(count * kNanosPerSecond / rate);
    return ticks(mulDiv(count, kNanosPerSecond, rate));
}

ticks num_ticks(int64_t count, int64_t numerator, int64_t denominator)
{
    if (denominator == 0)
        throw std::overflow_error("Division by zero.");
    bool negative = ((count < 0) != (numerator < 0)) != (denominator < 0);
    // Everything is multiplied before the single division, so truncation happens once: one unit of
    // 1001/30000 s gives 33,366,666 ns.
    u128 p = static_cast<u128>(magnitude(count)) * magnitude(numerator) * static_cast<u128>(kNanosPerSecond);
    return ticks(saturate(p / magnitude(denominator), negative));
}

ticks num_ticks_ppm(int64_t count, int64_t rate, int32_t correctionPpm)
{
    if (rate == 0)
        throw std::overflow_error("Division by zero.");
    // The length of a corrected second: at 100 ppm it is 999,900,000 ns, which is also the result
    // for 48000 units at 48000.
    int64_t factor = kNanosPerSecond - 1000 * static_cast<int64_t>(correctionPpm);
    // Within these ppm limits the factor lies between 0 and 2 x 10^9, twice the plain one, so the
    // count limit is half that of num_ticks().
    if (count >= -4611686017LL && count <= 4611686017LL && correctionPpm >= -1000000 && correctionPpm <= 1000000)
        return ticks(count * factor / rate);
    return ticks(mulDiv(count, factor, rate));
}

} // namespace svg
