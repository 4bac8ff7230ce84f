// SMIL clock values and HTTP dates from arbitrary text: no crash, no undefined behaviour, and a
// text that parses as a plain clock value prints and parses back to the same microseconds.
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/UTCClockValue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    svg::ClockValue v(svg::ticks(0));
    bool ok = v.parse(text, true, true);
    if (ok && v.kind == svg::ClockValue::Resolved && text.size() < 12) {
        // Short texts stay far from the 64-bit range, so the printed form must read back.
        svg::ClockValue back(svg::ticks(0));
        if (!back.parse(v.unparse("s"), true, true) || back.ticks.count() / 1000 != v.ticks.count() / 1000)
            std::abort();
    }
    for (const char* f : {"s", "ms", "hms", "hms.", "hms..."})
        (void)v.unparse(f);
    (void)svg::UTCClockValue::parse_http_date(text).get_as_rfc822_date();
    return 0;
}
