// Fuzzes the calendar parser with its line-numbered error log; whatever parses must write out,
// give up its zones and take the zone clean-up without crashing.
#include "device/resac/calendar/ICalCalendar.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    ical::Calendar::fixString365(text);
    ical::Calendar cal;
    std::vector<std::string> errors;
    cal.parseWithErrorLog(text, errors);
    if (cal.empty())
        return 0;
    std::string out;
    cal.unparse(out);
    std::set<ical::TimeZone> zones;
    cal.addZonesToSet(zones);
    cal.cleanupTimeZones();
    cal.removeEvent("fuzz");
    return 0;
}
