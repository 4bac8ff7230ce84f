// FrameDuration: the exact length of one display frame as num / den seconds, and the arithmetic
// that snaps a time onto the frame grid or counts the frames of a span. Value type (8 bytes);
// copies are independent; any thread.
#pragma once

#include <cstdint>

class FrameDuration {
public:
    // Stored unchanged: no normalisation, no validation. num 0 is an unset duration.
    constexpr FrameDuration(uint32_t numerator, uint32_t denominator) : num(numerator), den(denominator) {}

    // A time is count × unitNum / unitDen seconds (nanoseconds: (t, 1000000000, 1)); note the
    // denominator comes before the numerator. The results are in the same ticks, moved by
    // `frames` whole frames, and saturate to the signed 64-bit range. With num 0 every
    // operation answers 0. A zero divisor (den 0, a zero tick unit) throws std::overflow_error
    // "Division by zero.".

    // The frame boundary at or before the time (towards zero).
    int64_t floor(int64_t count, int64_t unitDen, int64_t unitNum, int32_t frames) const;
    // The nearest frame boundary (halves away from the origin for positive times).
    int64_t round(int64_t count, int64_t unitDen, int64_t unitNum, int32_t frames) const;
    // The frame boundary at or after the time (for positive times).
    int64_t ceil(int64_t count, int64_t unitDen, int64_t unitNum, int32_t frames) const;
    // Whole frames in the span, rounded to nearest; the low 64 bits of a larger count. A
    // negative count throws std::range_error "Attempt to assign a negative value to an
    // unsigned type.".
    uint64_t roundFrames(int64_t count, int64_t unitDen, int64_t unitNum) const;

    bool operator==(const FrameDuration&) const = default;

    uint32_t num; // seconds numerator
    uint32_t den; // seconds denominator
};
