/*
 * Does calendar arithmetic on broken-down dates, formats them as text and parses ISO 8601 into
 * epoch seconds. No libical function is called here; only its time structure and weekday numbering
 * are used. dayOfWeek() rests on a day count from 1970, and isoWeekNumber(), rfc822() and
 * strftime() build on it. These methods take the fields as they stand, so fields that may be out
 * of range go through fix() first. parseISO8601() collects wall-clock fields, normalises them with
 * fix() and leaves the step to UTC to TimeZone.
 */
#include "device/resac/calendar/ICalTime.h"

#include <libical/ical.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "device/resac/calendar/ICalTimeZone.h"

namespace ical {

void time::set(const icaltimetype& t)
{
    year = t.year;
    month = t.month;
    day = t.day;
    hour = t.hour;
    minute = t.minute;
    second = t.second;
    isDaylight = t.is_daylight != 0;
}

void time::get(icaltimetype& t) const
{
    t = icaltimetype{}; // libical's null time: every field zero, no zone
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.is_date = 0;
    t.is_daylight = isDaylight ? 1 : 0;
    t.zone = nullptr;
}

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian; days past the month's end run on).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Brings any month into 1..12 and moves the year along: month 14 becomes February of the next
    // year, month 0 December of the year before. The year must be adjusted first, because the next
    // line overwrites m.
    y += (m - 1 >= 0 ? (m - 1) / 12 : -((12 - m) / 12));
    m = ((m - 1) % 12 + 12) % 12 + 1;
    // Years are counted from March, which puts the leap day at the very end and keeps it out of
    // the month offsets below.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years, and 719468 the days from 0000-03-01 to
    // 1970-01-01, so that 1970-01-01 itself yields 0.
    return era * 146097 + doe - 719468;
}

bool leapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

// Weekdays and days of the year are the calendar's arithmetic, without libical (a run that only
// formats dates must not load it); the numbering is libical's.
int time::dayOfWeek() const
{
    const int64_t days = daysFromCivil(year, month, day);
    // The day count is negative before 1970 and C++ remainders keep that sign, hence the second
    // modulo: 1969-12-27 is day -5, giving -1, then 6, then 7 for Saturday.
    return static_cast<int>(((days + 4) % 7 + 7) % 7) + 1; // 1970-01-01 was a Thursday; 1 is Sunday
}

int time::dayOfYear() const
{
    static const int kBefore[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                       {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
    // The clamp keeps the table index in range for a date that has not been normalised; the day is
    // added unchecked.
    const int m = month < 1 ? 1 : month > 12 ? 12 : month;
    return kBefore[leapYear(year) ? 1 : 0][m - 1] + day;
}

int time::isoWeekNumber() const
{
    int isoWeekday = dayOfWeek() - 1;
    if (isoWeekday == 0)
        isoWeekday = 7;
    const int yday = dayOfYear();
    // Weeks start on Monday and belong to the year that holds their Thursday. 2021-01-01 is a
    // Friday: (1 - 5 + 10) / 7 = 0, so the week of 2020-12-31 is used, (366 - 4 + 10) / 7 = 53.
    // The recursion goes one level deep, since 31 December never yields 0.
    const int week = (yday - isoWeekday + 10) / 7;
    if (week == 0) {
        // The first days of January belong to the last week of the year before.
        time lastYear;
        lastYear.year = year - 1;
        lastYear.month = 12;
        lastYear.day = 31;
        return lastYear.isoWeekNumber();
    }
    if (week == 53) {
        // Week 53 exists only when its Thursday is still in this year.
        const int yearDays = leap_year(year) ? 366 : 365;
        // The left side is the day number of this week's Thursday. For Tuesday 2024-12-31 it is
        // 366 - 2 + 4 = 368, past the 366 days of 2024, so the date falls in week 1 of 2025.
        if (yday - isoWeekday + 4 > yearDays)
            return 1;
    }
    return week;
}

std::string time::rfc822() const
{
    static const char* const s_aDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const s_aMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int wd = dayOfWeek() - 1;
    const char* dayName = wd >= 0 && wd < 7 ? s_aDays[wd] : "???";
    const char* monthName = month >= 1 && month <= 12 ? s_aMonths[month - 1] : "???";
    char buf[64];
    snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", dayName, day, monthName, year, hour, minute,
             second);
    return buf;
}

std::string time::iso8601() const
{
    char buf[64];
    snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", year, month, day, hour, minute, second);
    return buf;
}

std::string time::strftime(const std::string& pattern) const
{
    struct tm tm = {};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    // struct tm counts months, weekdays and days of the year from 0 and years from 1900, so each
    // of these is shifted.
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_wday = dayOfWeek() - 1;
    tm.tm_yday = dayOfYear() - 1;
    tm.tm_isdst = isDaylight ? 1 : 0;
    char buf[128];
    // The leading :: is needed because the member function of the same name would otherwise be
    // found first.
    const size_t n = ::strftime(buf, sizeof buf, pattern.c_str(), &tm);
    // On 0 the buffer contents are unspecified, so they must not be read.
    return n == 0 ? std::string() : std::string(buf, n);
}

bool time::leap_year(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int time::month_days(int m, int y)
{
    switch (m) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 2:
        return leap_year(y) ? 29 : 28;
    default:
        return 30;
    }
}

void time::fix()
{
    // Units are handled from smallest to largest because each carry can push the next one out of
    // range. The negative branches round down: second -1 takes one minute and becomes 59, second
    // -60 takes one minute and becomes 0.
    if (second < 0) {
        minute -= (59 - second) / 60;
        second = 59 - (59 - second) % 60;
    } else if (second >= 60) {
        minute += second / 60;
        second %= 60;
    }
    if (minute < 0) {
        hour -= (59 - minute) / 60;
        minute = 59 - (59 - minute) % 60;
    } else if (minute >= 60) {
        hour += minute / 60;
        minute %= 60;
    }
    if (hour < 0) {
        day -= (23 - hour) / 24;
        hour = 23 - (23 - hour) % 24;
    } else if (hour > 23) {
        day += hour / 24;
        hour %= 24;
    }
    // The month must be valid before the day loops, which ask month_days() for its length.
    if (month <= 0) {
        year -= (12 - month) / 12;
        month = 12 - (12 - month) % 12;
    } else if (month > 12) {
        year += (month - 1) / 12;
        month = (month - 1) % 12 + 1;
    }
    while (day > month_days(month, year)) {
        day -= month_days(month, year);
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    // Steps back a month at a time, adding the length of the month it arrives in: day 0 of March
    // 2024 becomes 29 February.
    while (day <= 0) {
        if (--month < 1) {
            month = 12;
            --year;
        }
        day += month_days(month, year);
    }
}

namespace {

// Reads exactly two digits at p; false when they are not there.
bool twoDigits(std::string_view s, size_t& p, int& value)
{
    // The length test comes first so that nothing is read past the end. The casts matter because
    // isdigit() is undefined for negative char values. On failure neither p nor value changes.
    if (p + 2 > s.size() || !isdigit(static_cast<unsigned char>(s[p])) ||
        !isdigit(static_cast<unsigned char>(s[p + 1])))
        return false;
    value = (s[p] - '0') * 10 + (s[p + 1] - '0');
    p += 2;
    return true;
}

// Tells whether another time component follows, in the compact or the colon form; a zone
// designator or the end of the text stops the time there.
bool digitOrColonAt(std::string_view s, size_t p)
{
    return p < s.size() && (isdigit(static_cast<unsigned char>(s[p])) || s[p] == ':');
}

}  // namespace

bool parseISO8601(std::string_view s, int64_t& instant)
{
    size_t p = 0;
    time t;
    int hi = 0;
    int lo = 0;
    if (!twoDigits(s, p, hi) || !twoDigits(s, p, lo))
        return false;
    t.year = hi * 100 + lo;
    if (p < s.size() && s[p] == '-')
        ++p;
    if (!twoDigits(s, p, t.month) || t.month < 1 || t.month > 12)
        return false;
    if (p < s.size() && s[p] == '-')
        ++p;
    // The month has been checked by now, so the day can be held against its real length:
    // 2023-02-29 is refused.
    if (!twoDigits(s, p, t.day) || t.day < 1 || t.day > time::month_days(t.month, t.year))
        return false;

    if (p < s.size() && s[p] == 'T') {
        ++p;
        // Hour 24 is accepted for the midnight that ends a day; fix() later turns it into hour 0
        // of the next day.
        if (!twoDigits(s, p, t.hour) || t.hour > 24)
            return false;
        if (digitOrColonAt(s, p)) {
            if (s[p] == ':')
                ++p;
            if (!twoDigits(s, p, t.minute) || t.minute > 59)
                return false;
            if (digitOrColonAt(s, p)) {
                if (s[p] == ':')
                    ++p;
                if (!twoDigits(s, p, t.second) || t.second > 60)
                    return false;
                if (t.second == 60)
                    t.second = 59;  // a leap second reads as the second before it
                if (p < s.size() && s[p] == '.') {
                    ++p;
                    // A fraction needs three digits, which are checked and then dropped, as the
                    // result has whole seconds.
                    for (int i = 0; i < 3; ++i, ++p)
                        if (p >= s.size() || !isdigit(static_cast<unsigned char>(s[p])))
                            return false;
                }
            }
        }
    } else {
        // fix() carries this over, so "2024-03-05" becomes 2024-03-06 00:00:00.
        t.hour = 24;  // a date alone denotes the end of that day
    }
    t.fix();

    int64_t value = 0;
    if (p < s.size() && s[p] == 'Z') {
        ++p;
        value = TimeZone::utc().convertToUTC(t);
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        const bool plus = s[p] == '+';
        ++p;
        int offHours = 0;
        int offMinutes = 0;
        if (!twoDigits(s, p, offHours))
            return false;
        if (digitOrColonAt(s, p)) {
            if (s[p] == ':')
                ++p;
            if (!twoDigits(s, p, offMinutes) || offMinutes > 59)
                return false;
        }
        const int64_t offset = int64_t(offHours) * 3600 + int64_t(offMinutes) * 60;
        value = TimeZone::utc().convertToUTC(t);
        // A plus sign means local time is ahead of UTC, so the offset is subtracted:
        // 10:15:30+01:00 is 09:15:30 UTC.
        value += plus ? -offset : offset;
    } else {
        value = TimeZone::system().convertToUTC(t);
    }
    instant = value;
    // Leftover characters fail the parse only after instant has been written, so the result has to
    // be checked before instant is used.
    return p == s.size();
}

}  // namespace ical
