/*
 * Checks how calendar events become a timetable for a window of time. The merge tests feed events
 * straight into a Schedule, which cuts them into pieces that do not overlap; the build tests parse
 * calendar text first and let the calendar expand recurrences into the window. An
 * OverlappingSchedule keeps different events side by side and merges only the occurrences of one
 * event. Results are reduced to (uid, start, end) tuples for comparison, and real calendars are
 * checked against an expansion made by a Python script. Tests that depend on the local zone change
 * TZ for the whole process and unset it when they finish.
 */
#include "device/resac/calendar/ICalSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "device/resac/calendar/ICalCalendar.h"
#include "utils/JSON.h"

namespace {

using Piece = std::tuple<std::string, int64_t, int64_t>;  // uid, start, end

const int64_t H = 3600;
const int64_t DAY0 = 1709596800;  // 2024-03-05T00:00:00Z

std::string dataPath(const std::string& name)
{
    return std::string(QOV_TEST_DATA) + "/ical/" + name;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFixture(const std::string& name)
{
    std::ifstream in(dataPath(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Collects the standard output of a shell command. A command that cannot be started gives an empty
// string and the exit status is dropped, so callers must judge success by the output.
std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    // fread returns 0 at the end of the output or on an error; short reads before that are normal
    // for a pipe and are simply appended.
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    pclose(pipe);
    return out;
}

// The default priority 5 is also what the calendar gives an event without a PRIORITY line, as the
// overlapping test shows.
ical::Event event(const char* uid, int64_t start, int64_t end, int priority = 5)
{
    ical::Event e;
    e.uid = uid;
    e.start = start;
    e.end = end;
    e.priority = priority;
    return e;
}

// Flattens a schedule in its own order and checks on the way that the key of an entry is the end
// of its piece, not the start.
std::vector<Piece> pieces(const ical::Schedule& s)
{
    std::vector<Piece> out;
    for (const auto& [key, e] : s.events) {
        EXPECT_EQ(key, e.end);
        out.emplace_back(e.uid, e.start, e.end);
    }
    return out;
}

std::string calendarOf(const std::string& events)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// The body must end in CRLF itself, since END:VEVENT follows it directly.
std::string vevent(const std::string& uid, const std::string& body)
{
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\n" + body + "END:VEVENT\r\n";
}

// TZ stands in front of timeout so that the Python process inherits it and reads floating times in
// the same zone as the calendar under test.
std::string strfmt_cmd(const char* zone, const std::string& file, int64_t from, int64_t to)
{
    return "TZ=" + std::string(zone) + " timeout 60 /usr/bin/python3 " + dataPath("expand.py") + " " + file + " " +
           std::to_string(from) + " " + std::to_string(to);
}

struct MergeCase {
    // Also used as the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<ical::Event> added;  // in this order, and again reversed
    std::vector<Piece> expected;
};

class ICalScheduleMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(ICalScheduleMergeTest, settlesConflictsWhateverTheOrder)
{
    const MergeCase& c = GetParam();
    // The outcome must depend on the events alone, so the same list is added forwards and
    // backwards, with a new schedule for each pass.
    for (bool reversed : {false, true}) {
        ical::Schedule s;
        // addEvent() is called directly here, so the window that buildSchedule() would set has to
        // be filled in by hand.
        s.start = DAY0;
        s.end = DAY0 + 24 * H;
        std::vector<ical::Event> added = c.added;
        if (reversed)
            std::reverse(added.begin(), added.end());
        for (const ical::Event& e : added)
            s.addEvent(e);
        EXPECT_EQ(c.expected, pieces(s)) << (reversed ? "reversed" : "in order");
    }
}

// The rules in order: the lower priority number wins, with 0 ahead of 1; then the later start;
// then, for equal starts, the shorter event goes first; then the greater uid. The loser keeps
// whatever time is left on either side. For example, "background" from 8 to 18 with priority 9 is
// split by "a" (9 to 10) and "b" (12 to 13) into 8-9, 10-12 and 13-18.
const MergeCase s_aMergeCases[] = {
    {"laterStartCutsTheLongEvent",
     {event("day", DAY0 + 9 * H, DAY0 + 17 * H), event("lunch", DAY0 + 12 * H, DAY0 + 13 * H)},
     {{"day", DAY0 + 9 * H, DAY0 + 12 * H},
      {"lunch", DAY0 + 12 * H, DAY0 + 13 * H},
      {"day", DAY0 + 13 * H, DAY0 + 17 * H}}},
    {"higherPriorityKeepsItsTime",
     {event("day", DAY0 + 9 * H, DAY0 + 17 * H, 1), event("lunch", DAY0 + 12 * H, DAY0 + 13 * H)},
     {{"day", DAY0 + 9 * H, DAY0 + 17 * H}}},
    {"sameStartShorterFirst",
     {event("long", DAY0 + 10 * H, DAY0 + 12 * H), event("short", DAY0 + 10 * H, DAY0 + 11 * H)},
     {{"short", DAY0 + 10 * H, DAY0 + 11 * H}, {"long", DAY0 + 11 * H, DAY0 + 12 * H}}},
    {"sameEverythingGreaterUidWins",
     {event("alpha", DAY0 + 10 * H, DAY0 + 11 * H), event("beta", DAY0 + 10 * H, DAY0 + 11 * H)},
     {{"beta", DAY0 + 10 * H, DAY0 + 11 * H}}},
    {"priorityZeroBeatsOne",
     {event("one", DAY0 + 10 * H, DAY0 + 11 * H, 1), event("zero", DAY0 + 10 * H, DAY0 + 11 * H, 0)},
     {{"zero", DAY0 + 10 * H, DAY0 + 11 * H}}},
    {"overlapHandsOverAtTheLaterStart",
     {event("first", DAY0 + 9 * H, DAY0 + 12 * H), event("second", DAY0 + 10 * H, DAY0 + 13 * H)},
     {{"first", DAY0 + 9 * H, DAY0 + 10 * H}, {"second", DAY0 + 10 * H, DAY0 + 13 * H}}},
    {"lowPriorityFillsTheGaps",
     {event("background", DAY0 + 8 * H, DAY0 + 18 * H, 9), event("a", DAY0 + 9 * H, DAY0 + 10 * H, 1),
      event("b", DAY0 + 12 * H, DAY0 + 13 * H, 1)},
     {{"background", DAY0 + 8 * H, DAY0 + 9 * H},
      {"a", DAY0 + 9 * H, DAY0 + 10 * H},
      {"background", DAY0 + 10 * H, DAY0 + 12 * H},
      {"b", DAY0 + 12 * H, DAY0 + 13 * H},
      {"background", DAY0 + 13 * H, DAY0 + 18 * H}}},
    {"touchingPiecesStayApart",
     {event("a", DAY0 + 9 * H, DAY0 + 10 * H), event("b", DAY0 + 10 * H, DAY0 + 11 * H)},
     {{"a", DAY0 + 9 * H, DAY0 + 10 * H}, {"b", DAY0 + 10 * H, DAY0 + 11 * H}}},
    {"zeroLengthPieceWhereNothingElseIs",
     {event("a", DAY0 + 9 * H, DAY0 + 10 * H), event("mark", DAY0 + 12 * H, DAY0 + 12 * H)},
     {{"a", DAY0 + 9 * H, DAY0 + 10 * H}, {"mark", DAY0 + 12 * H, DAY0 + 12 * H}}},
};

INSTANTIATE_TEST_SUITE_P(ICalMerges, ICalScheduleMergeTest, ::testing::ValuesIn(s_aMergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(ICalScheduleTest, getEventFindsThePieceHoldingAnInstant)
{
    ical::Schedule s;
    s.start = DAY0;
    s.end = DAY0 + 24 * H;
    s.addEvent(event("a", DAY0 + 9 * H, DAY0 + 10 * H));
    s.addEvent(event("b", DAY0 + 10 * H, DAY0 + 11 * H));
    s.addEvent(event("c", DAY0 + 12 * H, DAY0 + 13 * H));
    struct Case {
        int64_t t;
        const char* uid;
    };
    // A piece includes its start and excludes its end: at 10:00 the answer is already "b", one
    // second earlier still "a". At 11:00, in the gap before "c", there is none.
    const Case cases[] = {{DAY0 + 9 * H, "a"},       {DAY0 + 10 * H - 1, "a"}, {DAY0 + 10 * H, "b"},
                          {DAY0 + 11 * H, nullptr},  {DAY0 + 12 * H, "c"},     {DAY0 + 13 * H, nullptr},
                          {DAY0 + 9 * H - 1, nullptr}};
    for (const Case& c : cases) {
        const ical::Event* e = s.getEvent(c.t);
        if (c.uid) {
            ASSERT_NE(nullptr, e) << c.t - DAY0;
            EXPECT_EQ(c.uid, e->uid);
        } else {
            EXPECT_EQ(nullptr, e) << c.t - DAY0;
        }
    }
    EXPECT_EQ(nullptr, ical::Schedule().getEvent(DAY0));
}

TEST(ICalScheduleTest, buildTakesEventsOverlappingTheWindowOnly)
{
    ical::Calendar cal;
    // Relative to the window 9:00 to 10:00, "before" ends exactly at its start and "after" begins
    // exactly at its end. Touching the window is not overlapping it, so both stay out.
    ASSERT_TRUE(cal.parse(calendarOf(vevent("before", "DTSTART:20240305T080000Z\r\nDTEND:20240305T090000Z\r\n") +
                                     vevent("inside", "DTSTART:20240305T093000Z\r\nDTEND:20240305T094000Z\r\n") +
                                     vevent("after", "DTSTART:20240305T100000Z\r\nDTEND:20240305T110000Z\r\n") +
                                     vevent("across", "DTSTART:20240305T095000Z\r\nDTEND:20240305T101000Z\r\n"))));
    ical::Schedule s;
    cal.buildSchedule(DAY0 + 9 * H, DAY0 + 10 * H, s, 100, 1);
    EXPECT_EQ(DAY0 + 9 * H, s.start);
    EXPECT_EQ(DAY0 + 10 * H, s.end);
    // "across" runs to 10:10 and is listed with that end: pieces are not cut at the end of the
    // window.
    EXPECT_EQ((std::vector<Piece>{{"inside", DAY0 + 9 * H + 1800, DAY0 + 9 * H + 2400},
                                  {"across", DAY0 + 9 * H + 3000, DAY0 + 10 * H + 600}}),
              pieces(s));
    // Building again starts afresh.
    cal.buildSchedule(DAY0 + 10 * H, DAY0 + 11 * H, s, 100, 1);
    // "across" still runs at 10:00, but "after" starts later and takes over from there. What is
    // left of "across" lies before this window and is not listed.
    EXPECT_EQ((std::vector<Piece>{{"after", DAY0 + 10 * H, DAY0 + 11 * H}}), pieces(s));
}

TEST(ICalScheduleTest, dailyRuleGivesOneOccurrenceInAnHour)
{
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(
        calendarOf(vevent("daily", "DTSTART:20240301T093000Z\r\nDTEND:20240301T094500Z\r\nRRULE:FREQ=DAILY\r\n"))));
    ical::Schedule s;
    // The rule began four days before this window, so the occurrence on 5 March has to be reached
    // by expanding it, not by reading DTSTART.
    cal.buildSchedule(DAY0 + 9 * H, DAY0 + 10 * H, s, 100, 1);
    EXPECT_EQ((std::vector<Piece>{{"daily", DAY0 + 9 * H + 1800, DAY0 + 9 * H + 2700}}), pieces(s));
}

TEST(ICalScheduleTest, expansionLimitsWhatOneEventContributes)
{
    const int64_t day1 = DAY0 + 24 * H;
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(calendarOf(
        vevent("every-second", "DTSTART:20240306T000000Z\r\nDURATION:PT1S\r\nRRULE:FREQ=SECONDLY;COUNT=86400\r\n") +
        vevent("once", "DTSTART:20240306T230000Z\r\nDTEND:20240306T230100Z\r\n"))));
    struct Case {
        int maxOccurrences;
        int minDistance;
        size_t taken;
        int64_t lastStart;
    };
    // With a distance of 60 the rule is thinned to one start a minute, 86400 / 60 = 1440 in the
    // day, which stays under a limit of 2000. A limit of 1000 cuts it at minute 999. A limit of 0
    // takes nothing, so the last start keeps its initial -1.
    const Case cases[] = {
        {100, 1, 100, day1 + 99},
        {1, 1, 1, day1},
        {2000, 60, 1440, day1 + 86400 - 60},  // one a minute, fewer than the limit
        {1000, 60, 1000, day1 + 999 * 60},
        {0, 1, 0, -1},
    };
    for (const Case& c : cases) {
        ical::Schedule s;
        cal.buildSchedule(day1, day1 + 24 * H, s, c.maxOccurrences, c.minDistance);
        size_t taken = 0;
        int64_t last = -1;
        for (const auto& [key, e] : s.events)
            if (e.uid == "every-second") {
                ++taken;
                last = e.start;
            }
        EXPECT_EQ(c.taken, taken) << c.maxOccurrences << "/" << c.minDistance;
        EXPECT_EQ(c.lastStart, last) << c.maxOccurrences << "/" << c.minDistance;
        // The limits count per event: the other event is still taken.
        EXPECT_EQ(c.maxOccurrences > 0 ? 1u : 0u, std::count_if(s.events.begin(), s.events.end(), [](auto& kv) {
                      return kv.second.uid == "once";
                  }));
    }
}

// The window opens at 0, yet the event at noon on 1 January 1970 is left out and the one a day
// later, at 86400 + 12 hours, is the first to appear.
TEST(ICalScheduleTest, expansionStartsNoEarlierThanTheSecondDayOfTheEpoch)
{
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(calendarOf(vevent("day-one", "DTSTART:19700101T120000Z\r\nDTEND:19700101T130000Z\r\n") +
                                     vevent("day-two", "DTSTART:19700102T120000Z\r\nDTEND:19700102T130000Z\r\n"))));
    ical::Schedule s;
    cal.buildSchedule(0, 3 * 86400, s, 100, 1);
    EXPECT_EQ((std::vector<Piece>{{"day-two", 86400 + 12 * H, 86400 + 13 * H}}), pieces(s));
}

TEST(ICalScheduleTest, floatingEventsPlayAtDeviceWallClockTime)
{
    // The C library reads TZ again on tzset(), so both calls are needed before local times are
    // worked out.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(calendarOf(
        vevent("breakfast", "DTSTART:20240305T080000\r\nDTEND:20240305T083000\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"))));
    // 08:00 in Tokyo is 23:00 UTC the day before, far from 08:00 read as UTC.
    const int64_t local8 = DAY0 - H;
    ical::Schedule s;
    cal.buildSchedule(local8 - H, local8 + H, s, 100, 1);
    EXPECT_EQ((std::vector<Piece>{{"breakfast", local8, local8 + 1800}}), pieces(s));
    // 08:00 read as UTC would fall in this window. The second occurrence is at DAY0 + 23 hours,
    // outside it as well, so the schedule must be empty.
    cal.buildSchedule(DAY0 + 7 * H, DAY0 + 9 * H, s, 100, 1);
    EXPECT_TRUE(s.events.empty());
    // The environment is shared by the whole process, so a zone left behind would shift local
    // times in later tests.
    unsetenv("TZ");
    tzset();
}

TEST(ICalScheduleTest, overlappingScheduleKeepsEveryEventSortedByPriorityAndStart)
{
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(calendarOf(
        vevent("late", "DTSTART:20240305T110000Z\r\nDTEND:20240305T120000Z\r\nPRIORITY:1\r\nX-ROOM:hall\r\n") +
        vevent("early", "DTSTART:20240305T090000Z\r\nDTEND:20240305T120000Z\r\nPRIORITY:1\r\n") +
        vevent("plain", "DTSTART:20240305T080000Z\r\nDTEND:20240305T100000Z\r\n") +
        vevent("hourly", "DTSTART:20240305T090000Z\r\nDURATION:PT2H\r\nRRULE:FREQ=HOURLY;COUNT=3\r\n"))));
    ical::OverlappingSchedule s;
    // The first flag makes the build ignore priorities, the second attaches the event's properties
    // as extra data. The second build below swaps both.
    cal.buildOverlappingSchedule(DAY0, DAY0 + 24 * H, s, false, true);
    std::vector<Piece> got;
    for (const ical::Event& e : s.events)
        got.emplace_back(e.uid, e.start, e.end);
    // The occurrences of one event are merged among themselves first.
    EXPECT_EQ((std::vector<Piece>{{"early", DAY0 + 9 * H, DAY0 + 12 * H},
                                  {"late", DAY0 + 11 * H, DAY0 + 12 * H},
                                  {"plain", DAY0 + 8 * H, DAY0 + 10 * H},
                                  {"hourly", DAY0 + 9 * H, DAY0 + 10 * H},
                                  {"hourly", DAY0 + 10 * H, DAY0 + 11 * H},
                                  {"hourly", DAY0 + 11 * H, DAY0 + 13 * H}}),
              got);
    // The extra data is looked up by property name and covers non-standard ones such as X-ROOM.
    ASSERT_NE(nullptr, s.events.begin()->extra);
    EXPECT_EQ("early", s.events.begin()->extra->get("UID")->toString());
    EXPECT_EQ("hall", std::next(s.events.begin())->extra->get("X-ROOM")->toString());

    cal.buildOverlappingSchedule(DAY0, DAY0 + 24 * H, s, true, false);
    // With priorities ignored, events carry the default 5 instead of their own, and the events
    // without extra data have a null pointer there.
    for (const ical::Event& e : s.events) {
        EXPECT_EQ(5, e.priority);
        EXPECT_EQ(nullptr, e.extra);
    }
    EXPECT_EQ("plain", s.events.begin()->uid);  // all equal now: by start, then as added
}

// Real-world calendars against an independent expansion by dateutil's rrulestr.
struct RealWorldCase {
    const char* file;
    const char* zone;  // the device's configured zone for floating times
    // A fixed count, kept apart from the script's answer so that a script that fails is noticed.
    size_t occurrences;
};

class ICalScheduleRealWorldTest : public ::testing::TestWithParam<RealWorldCase> {};

TEST_P(ICalScheduleRealWorldTest, occurrencesAgreeWithDateutil)
{
    const RealWorldCase& c = GetParam();
    const int64_t from = 1703980800;  // 2023-12-31T00:00:00Z
    const int64_t to = 1735689600;    // 2025-01-01T00:00:00Z
    // The script gets the same file, window and zone as the calendar below, and prints one line of
    // uid, start and end for an occurrence.
    const std::string out = runCommand(strfmt_cmd(c.zone, dataPath(c.file), from, to));
    std::vector<Piece> expected;
    std::istringstream in(out);
    std::string uid;
    int64_t s, e;
    // Fields are split at white space, so the fixtures' uids must not contain any.
    while (in >> uid >> s >> e)
        expected.emplace_back(uid, s, e);
    // The schedule orders by priority and start, the script in its own way. Sorting both lists
    // leaves only their content to compare.
    std::sort(expected.begin(), expected.end());

    setenv("TZ", c.zone, 1);
    tzset();
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(readFixture(c.file)));
    ical::OverlappingSchedule schedule;
    cal.buildOverlappingSchedule(from, to, schedule, false, false);
    std::vector<Piece> got;
    for (const ical::Event& ev : schedule.events)
        got.emplace_back(ev.uid, ev.start, ev.end);
    std::sort(got.begin(), got.end());
    unsetenv("TZ");
    tzset();

    // If the script printed nothing and the calendar expanded to nothing, the two lists would be
    // equal; this count makes that case fail.
    EXPECT_EQ(c.occurrences, expected.size()) << out;
    EXPECT_EQ(expected, got);
}

// The same all-day file gives 26 occurrences in Zurich and 25 in New York, because the zone
// decides which local days fall into the fixed UTC window.
const RealWorldCase s_aRealWorld[] = {
    {"weekly-exceptions.ics", "Europe/Zurich", 37},
    {"monthly-weekday.ics", "America/New_York", 34},
    {"all-day.ics", "Europe/Zurich", 26},
    {"all-day.ics", "America/New_York", 25},
};

INSTANTIATE_TEST_SUITE_P(ICalFixtures, ICalScheduleRealWorldTest, ::testing::ValuesIn(s_aRealWorld),
                         [](const ::testing::TestParamInfo<RealWorldCase>& info) {
                             // Test names allow only letters, digits and underscores, and must be
                             // unique. The index separates the two all-day rows: "2_all_day_ics"
                             // and "3_all_day_ics".
                             std::string name = std::to_string(info.index) + "_" + info.param.file;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace
