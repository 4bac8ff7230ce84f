// The begin/end condition grammar of svg::SMILTiming: parseTimePoint, parseTimePointList,
// wall-clock conditions with recurrences, and TimePoint::unparse.
#include "device/svglib/smil/SMILTiming.h"

#include "device/resac/calendar/ICalTime.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/internal/SmilLimits.h"
#include "device/svglib/style/AttributeParsers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace svg {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// The terminating zero is no digit, so chains of tests such as p[0], p[1], p[2] stop at the end of
// the text and never read past it.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void skipWsp(const char*& p)
{
    while (isWsp(*p))
        ++p;
}

// Exactly `width` digits in [lo, hi].
bool fixedNumber(const char*& p, int width, int lo, int hi, int& out)
{
    // The cursor and `out` change only on success, so a failed field leaves both as they were.
    int v = 0;
    for (int i = 0; i < width; ++i) {
        if (!isDigit(p[i]))
            return false;
        v = v * 10 + (p[i] - '0');
    }
    if (v < lo || v > hi)
        return false;
    p += width;
    out = v;
    return true;
}

// A run of digits as a non-negative count no larger than `max` (false without digits or beyond).
bool runNumber(const char*& p, int64_t& out, int64_t max = INT32_MAX)
{
    // The limit is tested after each digit, so v stays small enough that the next multiplication
    // cannot overflow, however long the run is. When the limit is passed, the cursor is left
    // inside the run and `out` is untouched; callers give up the whole condition then.
    if (!isDigit(*p))
        return false;
    int64_t v = 0;
    while (isDigit(*p)) {
        v = v * 10 + (*p - '0');
        if (v > max)
            return false;
        ++p;
    }
    out = v;
    return true;
}

bool periodNumber(const char*& p, int64_t& out)
{
    return runNumber(p, out, smil_limits::kMaxPeriodNumber);
}

struct WallTime {
    int hour = 0, minute = 0, second = 0;
    int64_t micros = 0;
};

// hh:mm[:ss[.fraction]]; the first six fraction digits are microseconds.
bool readTime(const char*& p, WallTime& t)
{
    // Seconds and fraction may be missing and then keep the zeros of a fresh WallTime. Hour 24 and
    // second 60 are refused by the ranges.
    if (!fixedNumber(p, 2, 0, 23, t.hour) || *p != ':')
        return false;
    ++p;
    if (!fixedNumber(p, 2, 0, 59, t.minute))
        return false;
    if (*p == ':') {
        ++p;
        if (!fixedNumber(p, 2, 0, 59, t.second))
            return false;
        if (*p == '.') {
            ++p;
            int64_t us = 0;
            int digits = 0;
            while (isDigit(*p)) {
                if (digits < 6) {
                    us = us * 10 + (*p - '0');
                    ++digits;
                }
                ++p;
            }
            // Pads short fractions to six digits: ".25" gives us = 25 after two digits, then four
            // multiplications make it 250000. Digits after the sixth were consumed above but not
            // counted, so they are cut off, not rounded.
            while (digits++ < 6)
                us *= 10;
            t.micros = us;
        }
    }
    return true;
}

// "Z" or ±hh:mm; absent leaves `has` false.
bool readZone(const char*& p, bool& has, int32_t& offset)
{
    // The result says whether the text is well formed, not whether a zone was found: without a
    // zone it is true, `has` is false and `offset` is left alone. "-05:30" gives 5 * 3600 + 30 *
    // 60 = 19800, negated to -19800.
    has = false;
    if (*p == 'Z') {
        ++p;
        has = true;
        offset = 0;
        return true;
    }
    if (*p != '+' && *p != '-')
        return true;
    const bool negative = *p == '-';
    ++p;
    int hh = 0, mm = 0;
    if (!fixedNumber(p, 2, 0, 23, hh) || *p != ':')
        return false;
    ++p;
    if (!fixedNumber(p, 2, 0, 59, mm))
        return false;
    offset = hh * 3600 + mm * 60;
    if (negative)
        offset = -offset;
    has = true;
    return true;
}

// The zone a point's dates are read in: a fixed offset is handled as UTC shifted by the offset,
// consistently for the date itself, weekdays, recurrences and the next midnight.
struct PointZone {
    bool fixed = false;
    int32_t offset = 0; // seconds east of UTC when fixed
    ical::TimeZone zone;

    // Seconds since the epoch to calendar fields. With a fixed offset the instant is shifted
    // first, so the UTC fields read as local ones.
    void breakDown(int64_t instant, ical::time& t) const
    {
        if (fixed)
            ical::TimeZone::utc().convertFromUTC(instant + offset, t);
        else
            zone.convertFromUTC(instant, t);
    }
    // The reverse of breakDown. Callers step the day beyond either end of a month and leave it to
    // fix() to bring the fields back into range; `t` is a copy, so their own date stays
    // unnormalised. At offset 3600, 12:00 on the epoch's day is 43200 as UTC and 39600 as the
    // instant.
    int64_t instant(ical::time t) const
    {
        t.fix();
        if (fixed)
            return ical::TimeZone::utc().convertToUTC(t) - offset;
        return zone.convertToUTC(t);
    }
};

// Monday 1 .. Sunday 7.
int isoWeekday(const ical::time& t)
{
    // dayOfWeek() counts from Sunday = 1, so Monday is (2 + 5) % 7 + 1 = 1 and Sunday is (1 + 5) %
    // 7 + 1 = 7.
    return (t.dayOfWeek() + 5) % 7 + 1;
}

int daysInYear(int year)
{
    return ical::time::leap_year(year) ? 366 : 365;
}

// Month arithmetic on a broken-down date: `months` added to year/month, the day of month taken
// from `day` and clamped to the length of the resulting month.
void addMonths(ical::time& t, int64_t months, int day)
{
    // Counts months from year 0 so that a step crosses years in either direction. January 2023
    // plus one is 2023 * 12 + 0 + 1 = 24277, which splits into year 2023 and month 1 + 1 = 2; day
    // 31 becomes 28. The wanted day is passed in separately so that a clamped February does not
    // shorten the months after it.
    int64_t m = static_cast<int64_t>(t.year) * 12 + (t.month - 1) + months;
    t.year = static_cast<int32_t>(m / 12);
    t.month = static_cast<int32_t>(m % 12) + 1;
    t.day = std::min(day, ical::time::month_days(t.month, t.year));
}

void lowerNextWallClock(Container* container, int64_t nextNs)
{
    // The container holds one next wall-clock time for all its conditions, so it may only move
    // earlier here. Zero or less means none is set yet.
    const int64_t current = ContainerSeam::nextWallClock(container);
    if (current <= 0 || current > nextNs)
        ContainerSeam::setNextWallClock(container, nextNs);
}

// Months are a kind of their own because their length varies; Days are calendar days, and only
// Seconds is a fixed span of time.
struct Period {
    enum Kind { Days, Months, Seconds } kind = Days;
    int64_t length = 0;
};

// After "P": n W | the Y, M, D units in order, then optionally T with H, M, S in order.
bool readPeriod(const char*& p, Period& out)
{
    // `n` always holds the number read ahead of the unit being looked at. The first one must be
    // positive; later ones may be zero.
    int64_t n = 0;
    if (!periodNumber(p, n) || n <= 0)
        return false;
    if (*p == 'W') {
        ++p;
        out.kind = Period::Days;
        out.length = 7 * n;
        return true;
    }
    static const char kDate[] = {'Y', 'M', 'D'};
    int64_t date[3] = {0, 0, 0};
    bool given[3] = {false, false, false};
    int next = 0;
    for (;;) {
        // The search starts after the last unit used, so units may be left out but not repeated or
        // reordered: "1Y3D" passes, "3D1Y" fails because nothing may follow D.
        int i = next;
        while (i < 3 && kDate[i] != *p)
            ++i;
        if (i == 3)
            return false;
        ++p;
        date[i] = n;
        given[i] = true;
        next = i + 1;
        // A digit here means another date unit follows; anything else, such as "T" or the closing
        // parenthesis, ends the date part.
        if (!isDigit(*p))
            break;
        if (!periodNumber(p, n))
            return false;
    }
    int64_t time[3] = {0, 0, 0};
    if (*p == 'T') {
        ++p;
        static const char kTime[] = {'H', 'M', 'S'};
        next = 0;
        while (isDigit(*p)) {
            if (!periodNumber(p, n))
                return false;
            int i = next;
            while (i < 3 && kTime[i] != *p)
                ++i;
            if (i == 3)
                return false;
            ++p;
            time[i] = n;
            next = i + 1;
        }
    }
    // The finest unit given decides the kind. "1Y2M" stays 14 calendar months. Once days or a time
    // are given, a month counts as 30 days: "1M15D" is 45 days, and "1DT12H" is 86400 + 43200 =
    // 129600 seconds. For days it matters that D was written, not its value, so "1M0D" is 30 days
    // and not one calendar month.
    const int64_t months = 12 * date[0] + date[1];
    const int64_t seconds = 3600 * time[0] + 60 * time[1] + time[2];
    if (seconds != 0) {
        out.kind = Period::Seconds;
        out.length = (30 * months + date[2]) * kSecondsPerDay + seconds;
    } else if (given[2]) {
        out.kind = Period::Days;
        out.length = 30 * months + date[2];
    } else {
        out.kind = Period::Months;
        out.length = months;
    }
    // A zero period would never advance (and divide by zero below).
    return out.length > 0;
}

// The last and next occurrence (seconds) of a recurrence starting at `start` with at most
// `count` occurrences (0: unbounded). `next` 0 means none. False when the recurrence has not
// started yet for day and month periods.
bool recur(int64_t start, int64_t now, const Period& period, int64_t count, const PointZone& zone, int64_t& last,
           int64_t& next)
{
    next = 0;
    // Fixed spans need no calendar. With start 0, length 10 and now 35 the index is 3, so last is
    // 30 and next is 40; with a count of 3 the index is held at 2, last is 20 and there is no
    // next.
    if (period.kind == Period::Seconds) {
        const int64_t P = period.length;
        // Before the start, both results are the start itself, so the condition lies in the future
        // and is also reported as the next one to come.
        if (start > now) {
            last = next = start;
            return true;
        }
        int64_t index = (now - start) / P;
        if (count > 0 && index >= count - 1) {
            last = start + (count - 1) * P;
            return true; // the last occurrence has been reached: no next one
        }
        last = start + index * P;
        next = last + P;
        return true;
    }
    if (now < start)
        return false;
    ical::time s, n;
    zone.breakDown(start, s);
    zone.breakDown(now, n);
    const int64_t P = period.length;
    // Takes the date from now and the time of day from the start, both in the point's zone.
    // Occurrences so keep their local hour when daylight saving changes, which adding multiples of
    // 86400 seconds would not do.
    ical::time l = n;
    l.hour = s.hour;
    l.minute = s.minute;
    l.second = s.second;
    if (period.kind == Period::Days) {
        int64_t y = 0;
        for (int year = s.year; year < n.year; ++year)
            y += daysInYear(year);
        // From 30 December 2023 to 5 January 2024 this is 5 - 364 + 365 = 6 days. With a period of
        // 4, k is 2 and index 1, so the last occurrence is 3 January and the next 7 January.
        const int64_t elapsed = n.dayOfYear() - s.dayOfYear() + y; // whole days from start's date
        int64_t k = elapsed % P;
        int64_t index = (elapsed - k) / P;
        // Past the final occurrence, k grows by the surplus periods so that stepping back lands on
        // that final one. In the example above a count of 1 makes k = 2 + 4 = 6, which leads back
        // to 30 December, and no next is set.
        if (count > 0 && index > count - 1) {
            k += (index - (count - 1)) * P;
            index = count - 1;
        }
        l.day -= static_cast<int32_t>(k);
        last = zone.instant(l);
        if (count == 0 || index < count - 1) {
            ical::time nx = l;
            nx.day += static_cast<int32_t>(P);
            next = zone.instant(nx);
        }
        return true;
    }
    // Months: occurrences keep start's day of month, clamped to the length of each month.
    const int64_t elapsed = (static_cast<int64_t>(n.year) - s.year) * 12 + n.month - s.month;
    // From 31 January to 10 April 3 months have elapsed. With a period of 2, k is 1 and index 1,
    // so the last occurrence is 31 March and the next 31 May.
    int64_t k = elapsed % P;
    int64_t index = (elapsed - k) / P;
    if (count > 0 && index > count - 1) {
        k += (index - (count - 1)) * P;
        index = count - 1;
    }
    l.day = 1;
    addMonths(l, -k, s.day);
    last = zone.instant(l);
    if (count == 0 || index < count - 1) {
        ical::time nx = l;
        // Passes the start's day again, not the one in nx, which may be clamped: monthly from 31
        // January, 28 February is followed by 31 March.
        addMonths(nx, P, s.day);
        next = zone.instant(nx);
    }
    return true;
}

// Inside "wallclock(" ... ")"; the cursor stands after the opening parenthesis.
bool parseWallClock(const char*& p, SMILTiming::TimePoint& point, Container* container)
{
    skipWsp(p);
    bool recurring = false;
    int64_t count = 0;
    if (*p == 'R') {
        ++p;
        if (isDigit(*p) && !runNumber(p, count))
            return false;
        if (*p != '/')
            return false;
        // Behind the slash, p[-2] is the character before it: a digit for "R0/", but the R itself
        // for "R/", whose count stays 0 and means unbounded.
        ++p;
        recurring = true;
        // "R0" would allow no occurrence at all; it counts as the start alone.
        if (count == 0 && isDigit(p[-2]))
            count = 1;
    }
    point.kind = SMILTiming::WallClock;
    point.id.clear();
    // Four digits and a hyphen mark a date; a time such as "12:30" already fails at its third
    // character.
    const bool isDate = isDigit(p[0]) && isDigit(p[1]) && isDigit(p[2]) && isDigit(p[3]) && p[4] == '-';
    if (!isDate) {
        // A time of day.
        if (recurring)
            return false;
        WallTime t;
        bool zoned = false;
        int32_t zoneOffset = 0;
        if (!readTime(p, t) || !readZone(p, zoned, zoneOffset))
            return false;
        bool marker = false;
        if (*p == 'X') {
            marker = true;
            ++p;
        }
        skipWsp(p);
        if (*p != ')')
            return false;
        ++p;
        // The offset of a time of day counts from midnight, not from the epoch: 01:30:00.5 is
        // 5400500000 microseconds, stored as nanoseconds.
        const int64_t us = ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000000 + t.micros;
        point.offset = ClockValue(ticks(us * 1000));
        // Tells later readers how to take the offset: a zone offset in seconds or kWallClockLocal,
        // with kWallClockX added for the marker. Dates get kWallClockDate instead, and their
        // offset counts from the epoch.
        point.detail = (zoned ? zoneOffset : SMILTiming::kWallClockLocal) + (marker ? SMILTiming::kWallClockX : 0);
        if (marker && us == 0) {
            // Midnight with "X": the next midnight after now starts a new day's occurrence.
            const int64_t now = ContainerSeam::wallClock(container) / kNsPerSecond;
            int64_t midnight;
            if (zoned) {
                // The double remainder rounds down for negative values too. With offset 3600 and
                // now 100000, local is 103600, its midnight 86400 and the next one 172800, which
                // is the instant 169200.
                const int64_t local = now + zoneOffset;
                midnight = (local - ((local % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay) + kSecondsPerDay -
                           zoneOffset;
            } else {
                // Without an offset the step goes through the calendar of the container's zone,
                // since a local day there need not last 86400 seconds.
                PointZone z;
                z.zone = ical::TimeZone::fromOlsonCityName(ContainerSeam::timeZone(container).c_str());
                ical::time d;
                z.breakDown(now, d);
                d.day += 1;
                d.hour = d.minute = d.second = 0;
                midnight = z.instant(d);
            }
            lowerNextWallClock(container, midnight * kNsPerSecond);
        }
        return true;
    }

    ical::time date;
    if (!fixedNumber(p, 4, 0, 9999, date.year) || *p != '-')
        return false;
    ++p;
    if (!fixedNumber(p, 2, 1, 12, date.month) || *p != '-')
        return false;
    ++p;
    if (!fixedNumber(p, 2, 1, 31, date.day))
        return false;
    int weekday = 0; // +N after, -N on or before; 0 none
    if ((p[0] == '+' || p[0] == '-') && p[1] == 'w' && p[2] >= '1' && p[2] <= '9') {
        weekday = p[0] == '+' ? p[2] - '0' : -(p[2] - '0');
        p += 3;
    }
    WallTime t;
    PointZone zone;
    if (*p == 'T') {
        ++p;
        if (!readTime(p, t) || !readZone(p, zone.fixed, zone.offset))
            return false;
        if (*p == 'X')
            ++p;
    } else if (*p == 'X') {
        ++p;
    }
    // Has to come before the first conversion below: without a written offset, the date, its
    // weekday and its recurrences are all read in the container's zone.
    if (!zone.fixed)
        zone.zone = ical::TimeZone::fromOlsonCityName(ContainerSeam::timeZone(container).c_str());
    date.hour = t.hour;
    date.minute = t.minute;
    date.second = t.second;
    int64_t instant = zone.instant(date);
    if (instant == 0)
        return false;
    if (weekday != 0) {
        ical::time d;
        zone.breakDown(instant, d);
        const int current = isoWeekday(d);
        if (weekday > 0) {
            // The first weekday N on or after the date. From a Wednesday (3), "+w5" adds 2 days,
            // "+w1" adds 1 - 3 + 7 = 5 and "+w3" adds none.
            d.day += weekday >= current ? weekday - current : weekday - current + 7;
        } else {
            // "-wN": the last weekday N on or before the date.
            const int wanted = -weekday;
            // The remainder of a negative number is negative in C++, hence the added 7. From a
            // Wednesday, "-w5" gives (3 - 5) % 7 = -2, then 5 days back to Friday.
            d.day -= ((current - wanted) % 7 + 7) % 7;
        }
        instant = zone.instant(d);
    }
    point.detail = SMILTiming::kWallClockDate;
    if (recurring) {
        if (p[0] != '/' || p[1] != 'P')
            return false;
        p += 2;
        Period period;
        if (!readPeriod(p, period))
            return false;
        // Recurrences are worked out in whole seconds; the microseconds of the time are added
        // again to both the next occurrence and the point itself.
        const int64_t now = ContainerSeam::wallClock(container) / kNsPerSecond;
        int64_t last = 0, next = 0;
        if (!recur(instant, now, period, count, zone, last, next))
            return false;
        // The point stands for one occurrence only. The one after it is not kept in the point but
        // handed to the container as a wall-clock time to watch.
        instant = last;
        int64_t nextNs = 0;
        // A next occurrence too far off for nanoseconds is just not noted; the condition itself
        // remains valid.
        if (next != 0 && !__builtin_mul_overflow(next, kNsPerSecond, &nextNs) &&
            !__builtin_add_overflow(nextNs, t.micros * 1000, &nextNs))
            lowerNextWallClock(container, nextNs);
    }
    skipWsp(p);
    if (*p != ')')
        return false;
    ++p;
    // Nanoseconds since the epoch hold the years 1678 to 2261; a date outside is refused.
    int64_t ns = 0;
    if (__builtin_mul_overflow(instant, kNsPerSecond, &ns) || __builtin_add_overflow(ns, t.micros * 1000, &ns))
        return false;
    point.offset = ClockValue(ticks(ns));
    return true;
}

int64_t clockNs(const char*& p)
{
    // Scales microseconds to nanoseconds in unsigned arithmetic, where an overflow wraps instead
    // of being undefined.
    return static_cast<int64_t>(static_cast<uint64_t>(parseClockValue(p)) * 1000);
}

} // namespace

// Reads one condition and leaves the caller's cursor right behind it. What follows is not checked
// here; parseTimePointList does that. After a failure both the cursor and the point may be partly
// changed. The fixed keywords are tried before the identifiers, as they would otherwise be taken
// for event names.
bool parseTimePoint(const char*& cursor, SMILTiming::TimePoint& point, Container* container)
{
    const char*& p = cursor;
    point.offset = ClockValue(ticks(0));
    point.base = nullptr;
    // A bare offset is a SyncBegin with an empty id, the same form that "document.begin" is
    // reduced to below.
    if (*p == '+' || *p == '-' || isDigit(*p)) {
        point.kind = SMILTiming::SyncBegin;
        point.offset = ClockValue(ticks(clockNs(p)));
        point.id.clear();
        point.detail = 0;
        return true;
    }
    // The word must end here, so that an id starting with it, as in "indefinite2.end", still
    // reaches the identifier branch.
    if (strncmp(p, "indefinite", 10) == 0 && (p[10] == '\0' || p[10] == ';' || isWsp(p[10]))) {
        point.kind = SMILTiming::Indefinite;
        point.id.clear();
        point.detail = 0;
        p += 10;
        return true;
    }
    if (strncmp(p, "accessKey(", 10) == 0 || strncmp(p, "accesskey(", 10) == 0) {
        const char* name = p + 10;
        const char* close = strchr(name, ')');
        if (!close)
            return false;
        // The key name is everything up to the first closing parenthesis; a negative code means
        // the name is unknown.
        const int32_t code = ContainerSeam::keyIdentifierFromString(std::string(name, close).c_str());
        if (code < 0)
            return false;
        point.kind = SMILTiming::AccessKey;
        point.id = "document";
        point.detail = code;
        p = close + 1;
        point.offset = ClockValue(ticks(clockNs(p)));
        return true;
    }
    if (strncmp(p, "wallclock(", 10) == 0) {
        p += 10;
        return parseWallClock(p, point, container);
    }
    // The first identifier is an id only if a dot follows: "a.click" gives id "a" and name
    // "click", "click" alone a name without an id.
    std::string first, name, id;
    if (!parseIdValue(p, first))
        return false;
    if (*p == '.') {
        ++p;
        if (!parseIdValue(p, name))
            return false;
        id = first;
    } else {
        name = first;
    }
    // Only with an id do "begin" and "end" mean a sync base; alone they fall through to the event
    // lookup. "repeat" works with or without an id.
    if (!id.empty() && (name == "begin" || name == "end")) {
        point.kind = name == "begin" ? SMILTiming::SyncBegin : SMILTiming::SyncEnd;
        point.id = id == "document" ? std::string() : id;
        point.detail = 0;
    } else if (name == "repeat") {
        if (*p != '(')
            return false;
        ++p;
        char* end = nullptr;
        // strtol sets errno on overflow but never clears it, so an old ERANGE would make a good
        // number fail.
        errno = 0;
        const long n = strtol(p, &end, 10);
        if (end == p || errno == ERANGE || n < 0 || n > INT32_MAX || *end != ')')
            return false;
        p = end + 1;
        point.kind = SMILTiming::RepeatBase;
        point.id = id;
        point.detail = static_cast<int32_t>(n);
    } else {
        int32_t type = 0;
        if (!SMILTiming::ms_parseAnimationEvent->lookup(name.c_str(), type))
            return false;
        point.kind = SMILTiming::EventBase;
        point.id = id;
        point.detail = type;
    }
    // Reached by sync, repeat and event conditions alike, for the offset after the name, as in
    // "a.end+2s".
    point.offset = ClockValue(ticks(clockNs(p)));
    return true;
}

// Turns a whole attribute into conditions. Null or blank text is valid and gives an empty list. On
// failure the list may already hold the items before the bad one. `hasLocalTimeOfDay` may be null
// and is only ever set to true, so the caller must start it at false.
bool parseTimePointList(const char* text, SMILTiming::TimePointList& list, Container* container,
                        bool* hasLocalTimeOfDay)
{
    list.clear();
    const char* p = text ? text : "";
    // The form "id(a)" stands for one condition and must fill the whole text: "id(a)(end)" is the
    // end of a, "id(a)(2s)" its begin plus two seconds.
    if (strncmp(p, "id(", 3) == 0) {
        p += 3;
        SMILTiming::TimePoint point;
        if (!parseIdValue(p, point.id) || *p != ')')
            return false;
        ++p;
        point.kind = SMILTiming::SyncBegin;
        if (*p == '(') {
            ++p;
            // Compares all the remaining text, so nothing may follow the parenthesis; the skip
            // then lands on the terminating zero.
            if (strcmp(p, "begin)") == 0) {
                p += 6;
            } else if (strcmp(p, "end)") == 0) {
                point.kind = SMILTiming::SyncEnd;
                p += 4;
            } else {
                point.offset = ClockValue(ticks(clockNs(p)));
                if (*p != ')')
                    return false;
                ++p;
            }
        }
        if (*p != '\0')
            return false;
        list.push_back(point);
        return true;
    }
    for (;;) {
        skipWsp(p);
        if (*p == '\0')
            return true;
        SMILTiming::TimePoint point;
        if (!parseTimePoint(p, point, container))
            return false;
        skipWsp(p);
        if (*p != ';' && *p != '\0')
            return false;
        const bool wall = point.kind == SMILTiming::WallClock;
        // "indefinite" is accepted but adds nothing, so a list of it alone comes out empty and
        // valid. Wall-clock items that the container ignores are dropped too, but only after
        // parsing, so a malformed one still fails the list.
        if (point.kind != SMILTiming::Indefinite && !(wall && ContainerSeam::ignoresAbsBeginTime(container))) {
            // Reports times of day without a zone, with or without the X marker, since their
            // meaning depends on the container's time zone.
            if (wall && hasLocalTimeOfDay &&
                (point.detail == SMILTiming::kWallClockLocal ||
                 point.detail == SMILTiming::kWallClockLocal + SMILTiming::kWallClockX))
                *hasLocalTimeOfDay = true;
            list.push_back(point);
        }
        if (*p == ';')
            ++p;
        else
            return true;
        // A ";" must be followed by another item or by the end (white space allowed).
        const char* q = p;
        skipWsp(q);
        if (*q == ';')
            return false;
    }
}

std::string SMILTiming::TimePoint::unparse() const
{
    std::string text;
    const bool named = !id.empty() && id != "document";
    switch (kind) {
    case SyncBegin:
        if (named)
            text = id + ".begin";
        break;
    case SyncEnd:
        // parseTimePoint stores "document" as an empty id, so the name has to be put back here;
        // for a begin it can be left out, since a bare offset means the same.
        text = named ? id + ".end" : std::string("document.end");
        break;
    case EventBase:
        text = id.empty() ? std::string(Event::getAnimationEventName(detail))
                          : id + "." + Event::getAnimationEventName(detail);
        break;
    case RepeatBase:
        text = (id.empty() ? std::string() : id + ".") + "repeat(" + std::to_string(detail) + ")";
        break;
    case AccessKey:
        text = "accessKey(" + ContainerSeam::keyIdentifierString(detail) + ")";
        break;
    default:
        break;
    }
    // A plus sign is needed only between a name and a positive offset. A zero offset is left out
    // after a name, but alone it becomes "0", which parses back as a bare offset where empty text
    // would give no condition.
    if (offset.isResolved()) {
        const int64_t ns = offset.ticks.count();
        if (ns > 0) {
            if (!text.empty())
                text += "+";
            text += offset.unparse("s");
        } else if (ns < 0) {
            text += offset.unparse("s");
        } else if (text.empty()) {
            text = "0";
        }
    }
    return text;
}

} // namespace svg
