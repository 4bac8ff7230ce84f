// ical::time: a broken-down wall-clock date read in whatever zone it was converted with, with the
// RFC 822, ISO 8601 and strftime texts, and ical::parseISO8601. Value type; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct icaltimetype;

namespace ical {

struct time {
    // The numeric fields may be out of range until fix() normalises them.
    int32_t year = 0;    // full year, e.g. 2024
    int32_t month = 0;   // 1 to 12
    int32_t day = 0;     // 1 to 31
    int32_t hour = 0;    // 0 to 23
    int32_t minute = 0;  // 0 to 59
    int32_t second = 0;  // 0 to 59
    bool isDaylight = false;  // daylight-saving time is in effect at this local time

    // Copies the six numeric fields and the daylight flag; the date flag and zone are ignored.
    void set(const icaltimetype& t);
    // Fills a zone-less, non-date library time from the fields.
    void get(icaltimetype& t) const;

    int dayOfWeek() const;      // 1 Sunday .. 7 Saturday
    int dayOfYear() const;      // 1 .. 366
    int isoWeekNumber() const;  // 1 .. 53

    // "Tue, 05 Mar 2024 10:15:30 GMT": always "GMT", whatever zone the date was converted with.
    std::string rfc822() const;
    // "20240305T101530Z": the "Z" is always written, so it is a UTC stamp only for a UTC date.
    std::string iso8601() const;
    // The C library's strftime of the date; empty when the result is empty or over 127 bytes.
    std::string strftime(const std::string& pattern) const;

    static bool leap_year(int year);
    // Days of the month; 30 for any month outside 1..12.
    static int month_days(int month, int year);

    // Normalises every field in place, carrying into the next larger unit; isDaylight is kept.
    void fix();
};

// Parses an ISO 8601 date or date-time ("2024-03-05T10:15:30.250+01:00", "20240305T101530Z",
// "2024-03-05" meaning the end of that day) into seconds since the epoch. Without a zone
// designator the text is wall-clock time of the system zone. False on any syntax or range error,
// the output untouched; false with the output written when characters follow the zone designator.
// Never throws.
bool parseISO8601(std::string_view text, int64_t& instant);

}  // namespace ical
