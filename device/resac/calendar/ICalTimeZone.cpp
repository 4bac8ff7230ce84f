#include "device/resac/calendar/ICalTimeZone.h"

#include "device/resac/calendar/internal/ICalModule.h"

#include <libical/ical.h>

#include <ctime>
#include <mutex>

namespace ical {

namespace {

// Stock libical has no floating zone of its own: zone-less times go through the C library's
// local time unless a zone was chosen with setFloatingTimeZone.
std::mutex s_floatingLock;       // guards s_pFloating and conversions through it
TimeZone* s_pFloating = nullptr;  // null: the C library's local time

void libicalFromUTC(const icaltimezone* zone, int64_t instant, time& date)
{
    const icaltimetype t = libical().icaltime_from_timet_with_zone(static_cast<time_t>(instant), 0, zone);
    date.set(t);
}

int64_t libicalToUTC(const icaltimezone* zone, const time& date)
{
    icaltimetype t;
    date.get(t);
    return static_cast<int64_t>(libical().icaltime_as_timet_with_zone(t, zone));
}

void localFromUTC(int64_t instant, time& date)
{
    const time_t tt = static_cast<time_t>(instant);
    struct tm tm = {};
    tzset();  // follow a change of the configured zone
    localtime_r(&tt, &tm);
    date.year = tm.tm_year + 1900;
    date.month = tm.tm_mon + 1;
    date.day = tm.tm_mday;
    date.hour = tm.tm_hour;
    date.minute = tm.tm_min;
    date.second = tm.tm_sec;
    date.isDaylight = tm.tm_isdst > 0;
}

int64_t localToUTC(const time& date)
{
    time d = date;
    d.fix();
    struct tm base = {};
    base.tm_year = d.year - 1900;
    base.tm_mon = d.month - 1;
    base.tm_mday = d.day;
    base.tm_hour = d.hour;
    base.tm_min = d.minute;
    base.tm_sec = d.second;
    base.tm_isdst = -1;
    struct tm any = base;
    const time_t chosen = mktime(&any);
    // The daylight flag only picks between the two readings of a repeated hour: keep the
    // requested reading when it gives back the same wall-clock time.
    struct tm asked = base;
    asked.tm_isdst = d.isDaylight ? 1 : 0;
    const time_t requested = mktime(&asked);
    if (requested != static_cast<time_t>(-1) && (asked.tm_isdst > 0) == d.isDaylight &&
        asked.tm_year == base.tm_year && asked.tm_mon == base.tm_mon && asked.tm_mday == base.tm_mday &&
        asked.tm_hour == base.tm_hour && asked.tm_min == base.tm_min && asked.tm_sec == base.tm_sec)
        return static_cast<int64_t>(requested);
    return static_cast<int64_t>(chosen);
}

// A copy that carries its own definition. icaltimezone_copy alone shares nothing of the
// definition and keeps only the changes expanded so far, so once the original (a calendar's zone)
// is gone the copy would misconvert every year not yet expanded.
icaltimezone* ownCopy(icaltimezone* zone)
{
    if (icalcomponent* definition = libical().icaltimezone_get_component(zone)) {
        icaltimezone* copy = libical().icaltimezone_new();
        icalcomponent* clone = libical().icalcomponent_new_clone(definition);
        if (copy && clone && libical().icaltimezone_set_component(copy, clone))
            return copy;
        if (clone)
            libical().icalcomponent_free(clone);
        if (copy)
            libical().icaltimezone_free(copy, 1);
    }
    return libical().icaltimezone_copy(zone);  // UTC and other zones without a definition
}

}  // namespace

TimeZone::TimeZone(const _icaltimezone* zone, bool copy)
{
    if (copy && zone) {
        m_pZone = ownCopy(const_cast<icaltimezone*>(zone));
        m_bOwned = m_pZone != nullptr;
    } else {
        m_pZone = const_cast<icaltimezone*>(zone);
    }
}

TimeZone::TimeZone(const std::string& tzid)
{
    // Without libical (its module missing: logged once by the loader) a named zone is the system's.
    const ICalModule* lib = tzid.empty() ? nullptr : libicalModule();
    if (!lib)
        return;
    if (tzid == "UTC")
        m_pZone = lib->icaltimezone_get_utc_timezone();
    else
        m_pZone = lib->icaltimezone_get_builtin_timezone_from_tzid(tzid.c_str());
}

TimeZone::TimeZone(const TimeZone& other) : TimeZone(other.m_pZone, other.m_bOwned) {}

TimeZone& TimeZone::operator=(const TimeZone& other)
{
    if (this != &other) {
        clear();
        if (other.m_bOwned && other.m_pZone) {
            m_pZone = ownCopy(other.m_pZone);
            m_bOwned = m_pZone != nullptr;
        } else {
            m_pZone = other.m_pZone;
        }
    }
    return *this;
}

TimeZone::~TimeZone()
{
    clear();
}

void TimeZone::clear()
{
    if (m_bOwned && m_pZone)
        libical().icaltimezone_free(m_pZone, 1);
    m_pZone = nullptr;
    m_bOwned = false;
}

TimeZone TimeZone::utc()
{
    const ICalModule* lib = libicalModule();
    return lib ? TimeZone(lib->icaltimezone_get_utc_timezone(), false) : TimeZone();
}

TimeZone TimeZone::system()
{
    return TimeZone();
}

TimeZone TimeZone::fromOlsonCityName(const char* name)
{
    if (!name || !*name)
        return TimeZone();
    if (std::string(name) == "UTC")
        return utc();
    const ICalModule* lib = libicalModule();
    return lib ? TimeZone(lib->icaltimezone_get_builtin_timezone(name), false) : TimeZone();
}

void TimeZone::addBuiltinZonesToSet(std::set<TimeZone>& zones)
{
    const ICalModule* lib = libicalModule();
    icalarray* builtin = lib ? lib->icaltimezone_get_builtin_timezones() : nullptr;
    if (!builtin)
        return;
    for (size_t i = 0; i < builtin->num_elements; ++i)
        zones.insert(TimeZone(static_cast<icaltimezone*>(libical().icalarray_element_at(builtin, i)), false));
}

void TimeZone::setFloatingTimeZone(const TimeZone& zone)
{
    std::lock_guard<std::mutex> lock(s_floatingLock);
    delete s_pFloating;
    s_pFloating = zone.isSystem() ? nullptr : new TimeZone(zone);
}

std::string TimeZone::tzid() const
{
    if (!m_pZone)
        return std::string();
    const char* id = libical().icaltimezone_get_tzid(m_pZone);
    return id ? std::string(id) : std::string();
}

void TimeZone::convertFromUTC(int64_t instant, time& date) const
{
    if (m_pZone) {
        libicalFromUTC(m_pZone, instant, date);
        return;
    }
    std::lock_guard<std::mutex> lock(s_floatingLock);
    if (s_pFloating)
        libicalFromUTC(s_pFloating->zone(), instant, date);
    else
        localFromUTC(instant, date);
}

int64_t TimeZone::convertToUTC(const time& date) const
{
    if (m_pZone)
        return libicalToUTC(m_pZone, date);
    std::lock_guard<std::mutex> lock(s_floatingLock);
    if (s_pFloating)
        return libicalToUTC(s_pFloating->zone(), date);
    return localToUTC(date);
}

std::string TimeZone::rfc822(int64_t instant) const
{
    time date;
    convertFromUTC(instant, date);
    return date.rfc822();
}

std::string TimeZone::iso8601(int64_t instant) const
{
    time date;
    convertFromUTC(instant, date);
    return date.iso8601();
}

std::string TimeZone::strftime(const std::string& pattern, int64_t instant) const
{
    time date;
    convertFromUTC(instant, date);
    return date.strftime(pattern);
}

}  // namespace ical
