/*
 * Turns a tick time into a frame index, shifts it by whole frames and turns it back into ticks.
 * The work is done in 128-bit integers, because the product of two 64-bit values must stay exact.
 * The public snapping methods differ just in how the first division rounds; roundFrames stops at
 * the index.
 */
#include "device/svgrender/FrameDuration.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <limits>
#include <stdexcept>

namespace {

using boost::multiprecision::int128_t;

enum class Rounding { Floor, Nearest, Ceil };

// B / C is the frame duration in ticks: B = unitDen × num, C = unitNum × den, both formed as
// wrapping 64-bit products of the widened fields.
struct Scale {
    int128_t b, c;
};

Scale scaleOf(const FrameDuration& d, int64_t unitDen, int64_t unitNum)
{
    const auto b = static_cast<int64_t>(static_cast<uint64_t>(unitDen) * static_cast<uint64_t>(d.num));
    const auto c = static_cast<int64_t>(static_cast<uint64_t>(unitNum) * static_cast<uint64_t>(d.den));
    return {int128_t(b), int128_t(c)};
}

// The frame index of the time; the library's own "Division by zero." for a zero B.
int128_t frameIndex(const Scale& s, int64_t count, Rounding rounding)
{
    // The division truncates, so the other modes add a bias first. For 1/60 s in nanoseconds, b =
    // 1000000000 and c = 60; a count of 20000000 gives p = 1200000000, which is frame 1 for Floor
    // and Nearest and frame 2 for Ceil.
    int128_t p = int128_t(count) * s.c;
    if (rounding == Rounding::Nearest)
        p += s.b / 2;
    else if (rounding == Rounding::Ceil)
        p += s.b - 1;
    return p / s.b;
}

int64_t saturate(const int128_t& v)
{
    // The comparison is made in 128 bits, before the cast, so the cast sees a value that fits.
    static const int128_t kMax(std::numeric_limits<int64_t>::max());
    static const int128_t kMin(std::numeric_limits<int64_t>::min());
    if (v > kMax)
        return std::numeric_limits<int64_t>::max();
    if (v < kMin)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int64_t snap(const FrameDuration& d, int64_t count, int64_t unitDen, int64_t unitNum, int32_t frames,
             Rounding rounding)
{
    // Tested before scaleOf, since a zero num would make b the zero divisor of frameIndex.
    if (d.num == 0)
        return 0;
    const Scale s = scaleOf(d, unitDen, unitNum);
    int128_t q = frameIndex(s, count, rounding);
    q += frames;
    // Truncates again: frame 1 of 1/60 s comes back as 16666666 ns, frame 2 as 33333333 ns.
    return saturate(q * s.b / s.c);
}

} // namespace

int64_t FrameDuration::floor(int64_t count, int64_t unitDen, int64_t unitNum, int32_t frames) const
{
    return snap(*this, count, unitDen, unitNum, frames, Rounding::Floor);
}

int64_t FrameDuration::round(int64_t count, int64_t unitDen, int64_t unitNum, int32_t frames) const
{
    return snap(*this, count, unitDen, unitNum, frames, Rounding::Nearest);
}

int64_t FrameDuration::ceil(int64_t count, int64_t unitDen, int64_t unitNum, int32_t frames) const
{
    return snap(*this, count, unitDen, unitNum, frames, Rounding::Ceil);
}

uint64_t FrameDuration::roundFrames(int64_t count, int64_t unitDen, int64_t unitNum) const
{
    if (num == 0)
        return 0;
    const int128_t q = frameIndex(scaleOf(*this, unitDen, unitNum), count, Rounding::Nearest);
    if (q < 0)
        throw std::range_error("Attempt to assign a negative value to an unsigned type.");
    // The mask keeps the low 64 bits, so the cast is in range.
    return static_cast<uint64_t>(q & int128_t(std::numeric_limits<uint64_t>::max()));
}
