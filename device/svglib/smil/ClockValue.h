// svg::ClockValue: a SMIL clock value (resolved tick count, indefinite, unresolved or media) with
// its text forms, and the low-level clock-value scanners. Value type; any thread.
#pragma once

#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <string>

namespace svg {

// Reads the leading decimal digits at `cursor` (no sign, no white space; a run too long for 63
// bits saturates at INT64_MAX). Stores 10^digits in *scale when given. The cursor ends after the
// last digit; without digits the result is 0, the scale 1 and the cursor does not move.
int64_t parseQword(const char*& cursor, uint64_t* scale = nullptr);

// Reads one SMIL clock value (full or partial clock form, or a timecount with h/min/s/ms) and the
// white space behind it. Returns microseconds, saturated at the timing model's bound on times
// (smil_limits::kMaxTimeNanos / 1000); the cursor stops at the first character not used.
int64_t parseClockValue(const char*& cursor);

class ClockValue {
public:
    enum Kind : int32_t { Resolved = 0, Indefinite = 1, Unresolved = 2, Media = 3 };

    constexpr ClockValue() = default;
    constexpr explicit ClockValue(svg::ticks t) : kind(Resolved), ticks(t) {}
    constexpr ClockValue(Kind k, svg::ticks t) : kind(k), ticks(t) {}

    // True when the whole text is a valid clock value under the two flags. "media" and
    // "indefinite" set only the kind; any other text stores a resolved value (whatever follows
    // it), so a caller that ignores the result gets the leading valid part.
    bool parse(const std::string& text, bool zeroAllowed, bool negativeAllowed);

    // Text form by format name: "" or "s", "ms", "hms", "hms.", "hms...".
    std::string unparse(const std::string& format) const;

    bool isResolved() const { return kind == Resolved; }

    Kind kind = Unresolved;
    svg::ticks ticks{0}; // meaningful only when kind is Resolved
};

} // namespace svg
