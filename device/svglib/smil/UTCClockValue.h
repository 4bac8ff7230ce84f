// svg::UTCClockValue: an instant as signed 64-bit nanoseconds since the Unix epoch (UTC), with
// the HTTP, RFC 822 and ISO 8601 date forms. A count of 0 or less means unset. Value type; any thread.
#pragma once

#include "device/svglib/smil/Ticks.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <string>

namespace svg {

class UTCClockValue {
public:
    constexpr UTCClockValue() = default;
    constexpr explicit UTCClockValue(svg::ticks t) : ticks(t) {}
    constexpr explicit UTCClockValue(int64_t nanos) : ticks(nanos) {}

    // The system clock's present time.
    static UTCClockValue now();

    // Any of the three HTTP date forms (preferred, RFC 850, asctime); 0 when the text is no date.
    static UTCClockValue parse_http_date(const std::string& text);

    // "Sun, 06 Nov 1994 08:49:37 GMT" (whole seconds); empty when it cannot be formatted.
    std::string get_as_rfc822_date() const;
    // "2024-03-01T12:00:05Z"
    std::string get_as_iso8601_date() const;
    // "2024-03-01T12:00:05.250Z"
    std::string get_as_iso8601_date_with_ms() const;

    constexpr int64_t count() const { return ticks.count(); }
    constexpr bool isSet() const { return ticks.count() > 0; }

    friend constexpr auto operator<=>(const UTCClockValue&, const UTCClockValue&) = default;

    svg::ticks ticks{0};
};

} // namespace svg

// Real time minus monotonic time in nanoseconds: the player refreshes it
// (SVGPlayer::updateMonoToReal); clocks stamped on the monotonic clock add it. Any thread.
extern std::atomic<int64_t> g_qwMonotonicToRealTimeOffsetNs;
