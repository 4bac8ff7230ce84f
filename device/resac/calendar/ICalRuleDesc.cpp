#include "device/resac/calendar/ICalRuleDesc.h"

#include "device/resac/calendar/internal/ICalModule.h"

#include <libical/ical.h>

#include <algorithm>

namespace ical {

namespace {

void readList(const short* array, size_t size, std::vector<int32_t>& out, int32_t delta = 0)
{
    out.clear();
    // A completely filled array has no end marker, so the size check comes first and stops the
    // loop there. With delta -1, {1, 3, marker} becomes {0, 2}.
    for (size_t i = 0; i < size && array[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        out.push_back(array[i] + delta);
}

// Copies at most size - 1 values, so libical's end marker (left by icalrecurrencetype_clear)
// always follows.
void writeList(const std::vector<int32_t>& in, short* array, size_t size, int32_t delta = 0)
{
    const size_t n = std::min(in.size(), size - 1);
    for (size_t i = 0; i < n; ++i)
        array[i] = static_cast<short>(in[i] + delta);
}

}  // namespace

RuleDesc::RuleDesc(const RuleDesc& other)
    : freq(other.freq),
      interval(other.interval),
      bySecond(other.bySecond),
      byMinute(other.byMinute),
      byHour(other.byHour),
      byDay(other.byDay),
      byMonthDay(other.byMonthDay),
      byYearDay(other.byYearDay),
      weekStart(other.weekStart),
      byWeekNo(other.byWeekNo),
      byMonth(other.byMonth),
      bySetPos(other.bySetPos),
      count(other.count),
      until(other.until)
{
    // Both destructors delete their pointer, so sharing the structure would free it twice. Without
    // a source structure the pointer keeps its null initialiser.
    if (other.m_pCompiled)
        m_pCompiled = new icalrecurrencetype(*other.m_pCompiled);
}

RuleDesc& RuleDesc::operator=(const RuleDesc& other)
{
    // Without this check, clear() below would free the very structure that is about to be copied,
    // and self-assignment would lose the rule.
    if (this == &other)
        return *this;
    freq = other.freq;
    interval = other.interval;
    bySecond = other.bySecond;
    byMinute = other.byMinute;
    byHour = other.byHour;
    byDay = other.byDay;
    byMonthDay = other.byMonthDay;
    byYearDay = other.byYearDay;
    weekStart = other.weekStart;
    byWeekNo = other.byWeekNo;
    byMonth = other.byMonth;
    bySetPos = other.bySetPos;
    count = other.count;
    until = other.until;
    // Clearing first also nulls the pointer, so if the allocation below throws, the object is left
    // without a rule instead of with a dangling pointer.
    clear();
    if (other.m_pCompiled)
        m_pCompiled = new icalrecurrencetype(*other.m_pCompiled);
    return *this;
}

RuleDesc::~RuleDesc()
{
    clear();
}

void RuleDesc::clear()
{
    // Resetting to null makes a repeated clear() harmless and is what compiled() reports as "no
    // rule".
    delete m_pCompiled;
    m_pCompiled = nullptr;
}

void RuleDesc::set(icalproperty_impl* rrule)
{
    clear();
    if (!rrule)
        return;
    m_pCompiled = new icalrecurrencetype(libical().icalproperty_get_rrule(rrule));
    // RSCALE text belongs to the property, which may go before this copy does; no field keeps it.
    m_pCompiled->rscale = nullptr;
    if (m_pCompiled->freq == ICAL_NO_RECURRENCE) {
        clear();
        return;
    }
    decompile();
}

void RuleDesc::decompile()
{
    if (!m_pCompiled)
        return;
    const icalrecurrencetype& r = *m_pCompiled;
    freq = r.freq;
    interval = r.interval;
    count = r.count;
    until = time();
    // A valid UNTIL takes precedence and is signalled by count 0. Without one, a COUNT of 5 stays
    // 5, and libical's 0 for "no COUNT" turns into -1, so that it is not mistaken for an end date.
    if (!libical().icaltime_is_null_time(r.until) && libical().icaltime_is_valid_time(r.until)) {
        count = 0;
        until.set(r.until);
    } else if (count < 1) {
        count = -1;
    }
    // libical numbers weekdays from 1 for Sunday and uses 0 for none; both 0 and 1 therefore end
    // up as Sunday here.
    const int wkst = static_cast<int>(r.week_start) - 1;
    weekStart = wkst >= 0 && wkst <= 6 ? wkst : 0;

    readList(r.by_second, ICAL_BY_SECOND_SIZE, bySecond);
    readList(r.by_minute, ICAL_BY_MINUTE_SIZE, byMinute);
    readList(r.by_hour, ICAL_BY_HOUR_SIZE, byHour);
    readList(r.by_month_day, ICAL_BY_MONTHDAY_SIZE, byMonthDay);
    readList(r.by_year_day, ICAL_BY_YEARDAY_SIZE, byYearDay);
    readList(r.by_week_no, ICAL_BY_WEEKNO_SIZE, byWeekNo);
    readList(r.by_month, ICAL_BY_MONTH_SIZE, byMonth, -1);
    readList(r.by_set_pos, ICAL_BY_SETPOS_SIZE, bySetPos);

    byDay.clear();
    for (size_t i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        DayOfTheWeek d;
        const int wd = static_cast<int>(libical().icalrecurrencetype_day_day_of_week(r.by_day[i])) - 1;
        d.day = static_cast<uint8_t>(wd >= 0 && wd <= 6 ? wd : 0);
        d.position = static_cast<int8_t>(libical().icalrecurrencetype_day_position(r.by_day[i]));
        byDay.push_back(d);
    }
}

bool RuleDesc::compile()
{
    if (!libicalModule()) // missing or refused: logged once by the module loader
        return false;
    if (!m_pCompiled)
        m_pCompiled = new icalrecurrencetype;
    icalrecurrencetype& r = *m_pCompiled;
    // A newly allocated structure is uninitialised and a reused one still holds the previous rule.
    // This call resets both and fills the lists with end markers, which writeList() and the by_day
    // loop rely on, so it must precede every assignment.
    libical().icalrecurrencetype_clear(&r);
    r.freq = static_cast<icalrecurrencetype_frequency>(freq);
    r.interval = static_cast<short>(interval);
    // A negative count enters neither branch and leaves the cleared COUNT and UNTIL, which means a
    // rule without end. In the until case only year, month and day are carried over, into a date
    // value.
    if (count > 0) {
        r.count = static_cast<int16_t>(count & 0xffff);
    } else if (count == 0) {
        r.until = libical().icaltime_null_date();
        r.until.year = until.year;
        r.until.month = until.month;
        r.until.day = until.day;
    }
    r.week_start = static_cast<icalrecurrencetype_weekday>(weekStart >= 0 && weekStart <= 6 ? weekStart + 1 : 1);

    writeList(bySecond, r.by_second, ICAL_BY_SECOND_SIZE);
    writeList(byMinute, r.by_minute, ICAL_BY_MINUTE_SIZE);
    writeList(byHour, r.by_hour, ICAL_BY_HOUR_SIZE);
    writeList(byMonthDay, r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    writeList(byYearDay, r.by_year_day, ICAL_BY_YEARDAY_SIZE);
    writeList(byWeekNo, r.by_week_no, ICAL_BY_WEEKNO_SIZE);
    writeList(byMonth, r.by_month, ICAL_BY_MONTH_SIZE, 1);
    writeList(bySetPos, r.by_set_pos, ICAL_BY_SETPOS_SIZE);

    // The last slot is left alone so that its end marker survives.
    const size_t days = std::min(byDay.size(), size_t(ICAL_BY_DAY_SIZE - 1));
    for (size_t i = 0; i < days; ++i) {
        const int weekday = byDay[i].day <= 6 ? byDay[i].day + 1 : 1;
        const int position = byDay[i].position;
        // libical packs position and weekday into one number, with the sign applying to the whole.
        // The last Friday (position -1, day 5) gives weekday 6 and -1 * 8 - 6 = -14; the second
        // Monday gives 2 * 8 + 2 = 18.
        r.by_day[i] = static_cast<short>(position >= 0 ? position * 8 + weekday : position * 8 - weekday);
    }
    return true;
}

}  // namespace ical
