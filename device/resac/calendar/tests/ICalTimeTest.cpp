/*
 * Checks the calendar's broken-down time: its date arithmetic, its text forms, its exchange with
 * libical, and the ISO 8601 parser that turns text into seconds since the epoch. Expected values
 * are fixed numbers, except for week numbers near New Year, which Python works out independently.
 * The parser runs over a table of texts whose instants do not depend on the machine's zone; texts
 * without a zone are read in a test of their own that sets TZ and unsets it afterwards.
 */
#include "device/resac/calendar/ICalTime.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "device/resac/calendar/ICalTimeZone.h"

namespace {

// The time limit of 60 seconds is put in front of the command here. Failure to start gives an
// empty string, and the exit status is not reported.
std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(("timeout 60 " + command).c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    pclose(pipe);
    return out;
}

// Stores the numbers as given, without fix(), so tests can build times with fields out of range.
ical::time date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    ical::time t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return t;
}

TEST(ICalTimeTest, monthDaysFollowTheGregorianRule)
{
    struct Case {
        int month, year, days;
    };
    // Centuries are leap years only when divisible by 400, hence 28 days for 1900 and 29 for 2000.
    // A month outside 1 to 12 counts as 30 days.
    const Case cases[] = {{2, 1900, 28}, {2, 2000, 29}, {2, 2024, 29}, {2, 2023, 28}, {1, 2023, 31},
                          {4, 2023, 30}, {12, 2023, 31}, {0, 2024, 30}, {13, 2024, 30}, {-1, 2024, 30}};
    for (const Case& c : cases)
        EXPECT_EQ(c.days, ical::time::month_days(c.month, c.year)) << c.month << "/" << c.year;
    EXPECT_TRUE(ical::time::leap_year(2000));
    EXPECT_FALSE(ical::time::leap_year(2100));
}

TEST(ICalTimeTest, fixCarriesEveryFieldWithFloorSemantics)
{
    struct Case {
        ical::time in, out;
    };
    // Negative fields borrow from the next larger one and end up in range: -61 minutes is -2 hours
    // + 59 minutes, so midnight on 1 January becomes 22:59 the day before. Month 0 is December of
    // the previous year and -12 is December of the year before that. Second 60 rolls over into the
    // next minute, with no leap second kept.
    const Case cases[] = {
        {date(2024, 3, 0), date(2024, 2, 29)},
        {date(2023, 12, 31, 24), date(2024, 1, 1)},
        {date(2024, 1, 1, 0, 0, -1), date(2023, 12, 31, 23, 59, 59)},
        {date(2024, 1, 1, 0, 0, -60), date(2023, 12, 31, 23, 59, 0)},
        {date(2024, 1, 1, 0, -61, 0), date(2023, 12, 31, 22, 59, 0)},
        {date(2024, 1, 1, -25, 0, 0), date(2023, 12, 30, 23, 0, 0)},
        {date(2024, 1, 31, 0, 0, 3600 * 24 * 30 + 59), date(2024, 3, 1, 0, 0, 59)},
        {date(2024, 0, 15), date(2023, 12, 15)},
        {date(2024, -11, 15), date(2023, 1, 15)},
        {date(2024, -12, 15), date(2022, 12, 15)},
        {date(2024, 13, 15), date(2025, 1, 15)},
        {date(2024, 25, 15), date(2026, 1, 15)},
        {date(2023, 1, 60), date(2023, 3, 1)},
        {date(2024, 1, -365), date(2022, 12, 31)},
        {date(2024, 12, 31, 23, 59, 60), date(2025, 1, 1)},
    };
    for (const Case& c : cases) {
        ical::time t = c.in;
        // fix() must carry the numbers only and leave this flag as it was.
        t.isDaylight = true;
        t.fix();
        EXPECT_EQ(c.out.iso8601(), t.iso8601()) << c.in.iso8601();
        EXPECT_TRUE(t.isDaylight);
    }
}

TEST(ICalTimeTest, isoWeekNumbersAgreeWithPythonAroundYearBoundaries)
{
    // Python's isocalendar is an independent reckoning of ISO 8601 weeks.
    const std::string out = runCommand(
        "/usr/bin/python3 -c \"import datetime as d\n"
        "for y in range(1999, 2042):\n"
        "  for k in range(-10, 10):\n"
        "    x = d.date(y, 1, 1) + d.timedelta(days=k)\n"
        "    print(x.year, x.month, x.day, x.isocalendar()[1])\"");
    std::istringstream in(out);
    int y, m, d, week, count = 0;
    while (in >> y >> m >> d >> week) {
        EXPECT_EQ(week, date(y, m, d, 12).isoWeekNumber()) << y << "-" << m << "-" << d;
        ++count;
    }
    // 43 years with 20 days each, from 22 December to 10 January. Without this count the test
    // would pass having checked nothing if Python did not run.
    EXPECT_EQ(43 * 20, count);
}

TEST(ICalTimeTest, isoWeekNumbersOfKnownDates)
{
    // Days near New Year can belong to a week of the neighbouring year: 1 January 2021 is in the
    // last week of 2020, and 30 December 2024 is in the first week of 2025.
    EXPECT_EQ(53, date(2021, 1, 1).isoWeekNumber());
    EXPECT_EQ(1, date(2024, 12, 30).isoWeekNumber());
    EXPECT_EQ(53, date(2020, 12, 31).isoWeekNumber());
    EXPECT_EQ(10, date(2024, 3, 5).isoWeekNumber());
}

TEST(ICalTimeTest, weekdayAndYearDay)
{
    EXPECT_EQ(3, date(2024, 3, 5).dayOfWeek());  // Tuesday
    EXPECT_EQ(1, date(2024, 3, 3).dayOfWeek());  // Sunday
    EXPECT_EQ(7, date(2024, 3, 9).dayOfWeek());  // Saturday
    // 31 days of January, 29 of February and 5 of March make 65.
    EXPECT_EQ(65, date(2024, 3, 5).dayOfYear());
    EXPECT_EQ(366, date(2024, 12, 31).dayOfYear());
}

TEST(ICalTimeTest, writesRfc822Iso8601AndStrftimeTexts)
{
    const ical::time t = date(2024, 3, 5, 10, 15, 30);
    EXPECT_EQ("Tue, 05 Mar 2024 10:15:30 GMT", t.rfc822());
    EXPECT_EQ("Sun, 01 Jan 2023 00:00:00 GMT", date(2023, 1, 1).rfc822());
    EXPECT_EQ("20240305T101530Z", t.iso8601());
    EXPECT_EQ("2024/03/05 10:15:30", t.strftime("%Y/%m/%d %H:%M:%S"));
    EXPECT_EQ("Tuesday 065 10", t.strftime("%A %j %V"));
    EXPECT_NE(std::string::npos, date(2024, 13, 5, 10, 15, 30).rfc822().find(" ??? 2024 "));
    EXPECT_EQ("", t.strftime(""));
    // Up to 127 characters are returned; one more gives an empty string, not a shortened text.
    EXPECT_EQ(std::string(127, 'x'), t.strftime(std::string(127, 'x')));
    EXPECT_EQ("", t.strftime(std::string(128, 'x')));
}

TEST(ICalTimeTest, convertsToAndFromLibicalTimes)
{
    icaltimetype lib = icaltime_from_string("20240305T101530Z");
    lib.is_daylight = 1;
    ical::time t;
    t.set(lib);
    EXPECT_EQ("20240305T101530Z", t.iso8601());
    EXPECT_TRUE(t.isDaylight);
    // Left uninitialised on purpose of the checks below: get() has to write these fields itself.
    // The zone comes back null although the source time was in UTC.
    icaltimetype back;
    t.get(back);
    EXPECT_EQ(0, back.is_date);
    EXPECT_EQ(1, back.is_daylight);
    EXPECT_EQ(nullptr, back.zone);
    EXPECT_EQ(30, back.second);
}

struct IsoCase {
    const char* text;
    bool ok;
    int64_t instant;  // expected when written; -1: left unchanged
};

class ICalParseISO8601Test : public ::testing::TestWithParam<IsoCase> {};

const int64_t T = 1709633730;  // 2024-03-05T10:15:30Z

// An offset is subtracted to reach UTC, so +0100 gives T - 3600 and -0530 gives T + 19800. Offset
// hours may exceed a day, as +30 shows, but offset minutes of 60 are refused. Second 60 is read as
// 59, hour 24 is midnight of the next day, and a fraction must have three digits and is dropped.
// With trailing text the call returns false although the instant has already been written, so only
// the return value tells success.
const IsoCase s_aIsoCases[] = {
    {"2024-03-05T10:15:30Z", true, T},
    {"20240305T101530Z", true, T},
    {"2024-03-05T10:15:30.250Z", true, T},
    {"2024-03-05T10:15:30.250+01:00", true, T - 3600},
    {"2024-03-05T10:15:30+0100", true, T - 3600},
    {"2024-03-05T10:15:30-0530", true, T + 5 * 3600 + 1800},
    {"2024-03-05T10:15:30+01", true, T - 3600},
    {"2024-03-05T10:15:30+30", true, T - 30 * 3600},
    {"2024-03-05T24:00:00Z", true, 1709683200},
    {"2024-03-06T00:00:00Z", true, 1709683200},
    {"2024-12-31T23:59:60Z", true, 1735689599},
    {"2024-03-05T10:15Z", true, T - 30},
    {"2024-03-05T10Z", true, T - 930},
    {"2024-02-29T00:00:00Z", true, 1709164800},
    {"2024-13-01", false, -1},
    {"2024-00-01", false, -1},
    {"2024-04-31", false, -1},
    {"2023-02-29", false, -1},
    {"2024-03-00", false, -1},
    {"2024-03-05T25:00", false, -1},
    {"2024-03-05T10:60:00Z", false, -1},
    {"2024-03-05T10:15:61Z", false, -1},
    {"2024-03-05T10:15:30.25Z", false, -1},
    {"2024-03-05T10:15:30+01:60", false, -1},
    {"2024-03-05T10:15:30+1", false, -1},
    {"24-03-05", false, -1},
    {"2024-3-05", false, -1},
    {"", false, -1},
    {"2024-03-05T10:15:30Zx", false, T},
    {"2024-03-05T10:15:30.2500Z", false, -2},  // fourth digit: read as local time, then trailing text
};

TEST_P(ICalParseISO8601Test, readsTheGrammar)
{
    const IsoCase& c = GetParam();
    // Starts at the table's marker -1, so a refused text that must not touch the output can be
    // told from one that wrote to it.
    int64_t out = -1;
    EXPECT_EQ(c.ok, ical::parseISO8601(c.text, out)) << c.text;
    // -2 skips the comparison, since a text read as local time gives a value that depends on the
    // machine's zone.
    if (c.instant != -2) {
        EXPECT_EQ(c.instant, out) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(ICalTexts, ICalParseISO8601Test, ::testing::ValuesIn(s_aIsoCases),
                         [](const ::testing::TestParamInfo<IsoCase>& info) {
                             // Characters not allowed in test names become underscores, and the
                             // index keeps names distinct even for the empty text, which is
                             // "case27_".
                             std::string name;
                             for (const char* p = info.param.text; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return "case" + std::to_string(info.index) + "_" + name;
                         });

TEST(ICalParseISO8601LocalTest, readsTextsWithoutDesignatorInTheSystemZone)
{
    setenv("TZ", "Europe/Zurich", 1);
    tzset();
    int64_t out = 0;
    // A date alone is the end of that day, local time.
    EXPECT_TRUE(ical::parseISO8601("2024-03-05", out));
    // The end of the day is midnight of the next one, 23:00 UTC on 5 March in winter time.
    EXPECT_EQ(1709679600, out);  // 2024-03-06T00:00:00+01:00
    EXPECT_TRUE(ical::parseISO8601("20240305", out));
    EXPECT_EQ(1709679600, out);
    EXPECT_TRUE(ical::parseISO8601("2024-07-01T12:00:00", out));
    EXPECT_EQ(1719828000, out);  // summer time, +02:00
    unsetenv("TZ");
    tzset();
}

}  // namespace
