#include "device/comportfsm/Automaton.h"
#include "utils/tests/ScopedTZ.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using comport::Automaton;

namespace {

// Nanoseconds of a UTC date and time.
int64_t utc(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t)) * 1000000000;
}

svg::UTCClockValue at(int year, int month, int day, int hour, int minute, int second)
{
    return svg::UTCClockValue(utc(year, month, day, hour, minute, second));
}

struct DailyCase {
    const char* name;
    svg::UTCClockValue now;
    int hour, minute, second;
    int64_t expected;
};

TEST(AutomatonScheduleTest, dailyTimesInZurich)
{
    ScopedTZ zone("Europe/Zurich");
    const DailyCase cases[] = {
        // 10:00:00 local (CET, UTC+1) on Saturday 2024-03-30.
        {"LaterToday", at(2024, 3, 30, 9, 0, 0), 18, 0, 0, utc(2024, 3, 30, 17, 0, 0)},
        {"SameTimeIsNow", at(2024, 3, 30, 9, 0, 0), 10, 0, 0, utc(2024, 3, 30, 9, 0, 0)},
        {"OneSecondBeforeIsTomorrowAcrossTheSpringChange", at(2024, 3, 30, 9, 0, 0), 9, 59, 59,
         utc(2024, 3, 31, 7, 59, 59)},
        {"AfterTheAutumnChange", at(2024, 10, 26, 20, 0, 0), 8, 0, 0, utc(2024, 10, 27, 7, 0, 0)},
        {"MonthEnd", at(2024, 1, 31, 22, 0, 0), 6, 0, 0, utc(2024, 2, 1, 5, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Automaton::dailyTime(c.now, c.hour, c.minute, c.second).count(), c.expected) << c.name;
}

TEST(AutomatonScheduleTest, weeklyTimesInZurich)
{
    ScopedTZ zone("Europe/Zurich");
    // Wednesday 2024-03-27 12:00 local = 11:00 UTC.
    const svg::UTCClockValue now = at(2024, 3, 27, 11, 0, 0);
    // Today (3 = Wednesday), already past: in seven days, across the spring change.
    EXPECT_EQ(Automaton::weeklyTime(now, 3, 8, 0, 0).count(), utc(2024, 4, 3, 6, 0, 0));
    // Today, still ahead: today.
    EXPECT_EQ(Automaton::weeklyTime(now, 3, 13, 0, 0).count(), utc(2024, 3, 27, 12, 0, 0));
    // Tomorrow's weekday: in one day; yesterday's: in six.
    EXPECT_EQ(Automaton::weeklyTime(now, 4, 8, 0, 0).count(), utc(2024, 3, 28, 7, 0, 0));
    EXPECT_EQ(Automaton::weeklyTime(now, 2, 8, 0, 0).count(), utc(2024, 4, 2, 6, 0, 0));
    // Sunday, the day of the change.
    EXPECT_EQ(Automaton::weeklyTime(now, 0, 8, 0, 0).count(), utc(2024, 3, 31, 6, 0, 0));
}

TEST(AutomatonScheduleTest, repetitionKeepsTheLocalTimeOfDayAcrossDaylightSaving)
{
    ScopedTZ zone("Europe/Zurich");
    // 08:00 CET on Saturday, then 08:00 CEST on Sunday: 23 hours later.
    const svg::UTCClockValue sat = at(2024, 3, 30, 7, 0, 0);
    const svg::UTCClockValue sun = Automaton::nextOccurrence(sat, Automaton::Daily, -1);
    EXPECT_EQ(sun.count(), utc(2024, 3, 31, 6, 0, 0));
    EXPECT_EQ(Automaton::nextOccurrence(sun, Automaton::Daily, 8 * 3600).count(), utc(2024, 4, 1, 6, 0, 0));
    // Weekly across the autumn change: 25 hours more than a week of UTC.
    EXPECT_EQ(Automaton::nextOccurrence(at(2024, 10, 21, 6, 0, 0), Automaton::Weekly, -1).count(),
              utc(2024, 10, 28, 7, 0, 0));
}

// 02:30 does not exist on the day the clocks go forward; the next day's command is at 02:30
// again, not one hour later for the rest of the year.
TEST(AutomatonScheduleTest, aTimeInTheSkippedHourComesBackToItsTimeOfDay)
{
    ScopedTZ zone("Europe/Zurich");
    const int halfPastTwo = 2 * 3600 + 30 * 60;
    const svg::UTCClockValue sat = at(2024, 3, 30, 1, 30, 0); // 02:30 CET
    const svg::UTCClockValue sun = Automaton::nextOccurrence(sat, Automaton::Daily, halfPastTwo);
    EXPECT_EQ(sun.count(), utc(2024, 3, 31, 1, 30, 0)); // 03:30 CEST, the skipped hour's end
    EXPECT_EQ(Automaton::nextOccurrence(sun, Automaton::Daily, halfPastTwo).count(),
              utc(2024, 4, 1, 0, 30, 0)); // 02:30 CEST
}

} // namespace
