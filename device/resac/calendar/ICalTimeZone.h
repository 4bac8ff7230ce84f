// ical::TimeZone: a handle on a libical time zone (UTC, a built-in zone, a calendar's zone) or on
// the system's local zone, with conversions between instants (seconds since the epoch) and
// broken-down dates. Value type; handles are ordered by TZID, so a set keeps one per TZID.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "device/resac/calendar/ICalTime.h"

struct _icaltimezone;

namespace ical {

class TimeZone {
public:
    // The system zone.
    TimeZone() = default;
    // Wraps a libical zone; with copy true (and a zone) the handle owns a copy of its own,
    // otherwise it shares the pointer, whose owner must outlive the handle. A null zone is the
    // system zone.
    TimeZone(const _icaltimezone* zone, bool copy);
    // "UTC", a built-in zone by its TZID, or the system zone for the empty text. An unknown TZID
    // gives the system zone without an error (tzid() is then empty).
    explicit TimeZone(const std::string& tzid);
    TimeZone(const TimeZone& other);
    TimeZone& operator=(const TimeZone& other);
    virtual ~TimeZone();

    // Frees an owned copy; the handle becomes the system zone.
    void clear();

    static TimeZone utc();
    static TimeZone system();
    // Null or "" gives the system zone, "UTC" UTC, anything else a built-in location such as
    // "Europe/Zurich"; an unknown name gives the system zone.
    static TimeZone fromOlsonCityName(const char* name);
    // Inserts a non-owning handle on every built-in zone.
    static void addBuiltinZonesToSet(std::set<TimeZone>& zones);
    // From now on the system zone (zone-less times) is read in this zone instead of the C
    // library's local time; the system zone itself restores that. A process-wide setting that
    // every thread sees; a shared (non-owned) zone must outlive the setting.
    static void setFloatingTimeZone(const TimeZone& zone);

    // The zone's TZID; empty for the system zone.
    std::string tzid() const;
    // The libical zone, or null for the system zone. Owned by this handle or by its owner.
    _icaltimezone* zone() const { return m_pZone; }
    bool isSystem() const { return m_pZone == nullptr; }
    bool isOwned() const { return m_bOwned; }

    // Wall-clock date of an instant in this zone, isDaylight included.
    void convertFromUTC(int64_t instant, time& date) const;
    // Instant of a wall-clock date in this zone; isDaylight chooses only between the two
    // readings of an hour that occurs twice.
    int64_t convertToUTC(const time& date) const;

    std::string rfc822(int64_t instant) const;
    std::string iso8601(int64_t instant) const;
    std::string strftime(const std::string& pattern, int64_t instant) const;

    bool operator<(const TimeZone& other) const { return tzid() < other.tzid(); }

private:
    _icaltimezone* m_pZone = nullptr;
    bool m_bOwned = false;
};

}  // namespace ical
