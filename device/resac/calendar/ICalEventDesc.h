// ical::EventDesc: the editable description of a whole VEVENT addressed by UID (dates, texts,
// URL, colour, priority, rule, zone), read and written by Calendar::getEventDesc/setEventDesc.
// Value type; its zone is an owned copy, so it outlives the calendar it was read from.
#pragma once

#include <cstdint>
#include <string>

#include "device/resac/calendar/ICalRuleDesc.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "utils/URI.h"

namespace ical {

class EventDesc {
public:
    // Back to the values of an event without properties: empty texts, 0, -1 times, no rule.
    void reset();

    std::string uid;
    int32_t sequence = 0;  // SEQUENCE when above 0
    int64_t stamp = -1;    // DTSTAMP, seconds since the epoch; -1 when absent
    int64_t start = -1;    // DTSTART, seconds since the epoch
    int64_t end = -1;      // DTEND (or DTSTART + DURATION)
    std::string summary;
    std::string description;
    URI url;  // the empty URI when absent
    std::string color;  // the "X-MORVANEL-COLOR" property
    std::string location;
    uint32_t priority = 0;  // 0 when absent
    RuleDesc rule;          // RRULE; written back only in its compiled form
    // UTC, an owned copy of DTSTART's zone, or the system zone for a floating DTSTART; the
    // dates are written back in it.
    TimeZone zone;
};

}  // namespace ical
