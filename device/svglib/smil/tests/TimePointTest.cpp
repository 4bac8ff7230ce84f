/*
 * Parses lists of timing conditions and checks the points they give, the text written back from
 * them and the next wall-clock occurrence recorded in the container. The fixture routes the
 * container's static hooks to a small local struct, so a test sets time zone, clock and pending
 * occurrence as plain fields before it parses. Results come back by two routes: the fixture's
 * point list, and the struct field that the parser writes through a hook. Two tables cover the
 * grammar and the recurrences; single tests cover failure, ranges and limits.
 */
#include "device/svglib/smil/SMILTiming.h"

#include "device/resac/calendar/ICalTime.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/tests/SeamGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using svg::ClockValue;
using svg::SMILTiming;
using TP = SMILTiming::TimePoint;

// Nanoseconds per second. utcInstant() returns seconds, so its results are multiplied by this
// before they meet an offset or the container's clock.
constexpr int64_t kS = 1000000000;

// A container stand-in: time zone, the runtime root's wall clock, the next wall-clock occurrence.
struct FakeContainer {
    // Applied to wall-clock text that names no zone of its own.
    std::string tz = "UTC";
    int64_t now = 0;  // ns
    // Written by the parser through the set hook; 0 means that no occurrence is pending.
    int64_t next = 0; // ns
    bool ignoreAbs = false;
};

// Undoes the cast in c(). The pointer is valid only as a FakeContainer, so each container access
// during a parse has to go through a hook.
FakeContainer* fake(svg::Container* c)
{
    return reinterpret_cast<FakeContainer*>(c);
}

// Builds expected values from calendar fields, with the month numbered as in the date text (3 for
// March). The result is in seconds since the epoch, UTC.
int64_t utcInstant(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    ical::time t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return ical::TimeZone::utc().convertToUTC(t);
}

// GoogleTest builds a new fixture object for each test, so fc and points start fresh. The hooks
// are static and outlive the object, which is why they are installed and taken down explicitly.
class TimePointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        using S = svg::ContainerSeam;
        // None of these lambdas captures the fixture; they reach fc through the container pointer
        // that c() hands to the parser.
        S::ms_pfnTimeZone = [](svg::Container* c) { return fake(c)->tz; };
        S::ms_pfnWallClock = [](svg::Container* c) { return fake(c)->now; };
        S::ms_pfnNextWallClock = [](svg::Container* c) { return fake(c)->next; };
        S::ms_pfnSetNextWallClock = [](svg::Container* c, int64_t n) { fake(c)->next = n; };
        S::ms_pfnIgnoresAbsBeginTime = [](svg::Container* c) { return fake(c)->ignoreAbs; };
        // "Enter" has a fixed code, a one-character name stands for its own byte ("a" gives 97),
        // and everything else gives -1, on which the parser refuses accessKey(Unknown).
        S::ms_pfnKeyIdentifierFromString = [](const char* name) -> int32_t {
            if (strcmp(name, "Enter") == 0)
                return 0x11001A;
            if (strlen(name) == 1)
                return static_cast<unsigned char>(name[0]);
            return -1;
        };
        // Reverses the lookup above for "Enter" and one-character names, so that accessKey points
        // can be written out and read back.
        S::ms_pfnKeyIdentifierString = [](int32_t code) -> std::string {
            return code == 0x11001A ? "Enter" : std::string(1, static_cast<char>(code));
        };
    }
    void TearDown() override
    {
        using S = svg::ContainerSeam;
        S::ms_pfnTimeZone = nullptr;
        S::ms_pfnWallClock = nullptr;
        S::ms_pfnNextWallClock = nullptr;
        S::ms_pfnSetNextWallClock = nullptr;
        S::ms_pfnIgnoresAbsBeginTime = nullptr;
        S::ms_pfnKeyIdentifierFromString = nullptr;
        S::ms_pfnKeyIdentifierString = nullptr;
    }
    svg::Container* c() { return reinterpret_cast<svg::Container*>(&fc); }
    // The parser empties points before it fills it, so one test can parse several texts in a row
    // and each time see only the latest result.
    bool list(const char* text, bool* local = nullptr) { return svg::parseTimePointList(text, points, c(), local); }
    std::vector<TP> all() const { return std::vector<TP>(points.begin(), points.end()); }
    // One wall-clock point's offset in ns; fails the test when the text does not give one.
    int64_t wall(const char* text)
    {
        EXPECT_TRUE(list(text)) << text;
        EXPECT_EQ(points.size(), 1u) << text;
        // EXPECT_EQ does not leave the function, so an empty list has to be caught before front().
        // The value -1 equals none of the expected instants, so the caller's comparison fails too.
        return points.empty() ? -1 : points.front().offset.ticks.count();
    }

    SeamGuard guard; // constructed before SetUp installs the stand-ins, restores after TearDown
    FakeContainer fc;
    SMILTiming::TimePointList points;
};

// One row of the grammar table: the text, the fields of the single point it must give, and the
// text that point must write.
struct PointCase {
    const char* text;
    int32_t kind;
    const char* id;
    // Its meaning depends on kind: an event code, a repeat count or a key code, and 0 for the
    // syncbase rows.
    int32_t detail;
    int64_t offsetNs;
    // The normalised spelling, which may differ from text: "+1:00" comes back as "60s" and "click
    // 2s" as "click+2s".
    const char* unparsed;
};

class TimePointGrammarTest : public TimePointTest, public ::testing::WithParamInterface<PointCase> {};

TEST_P(TimePointGrammarTest, readsOneConditionAndWritesItBack)
{
    const PointCase& p = GetParam();
    // A fatal assertion, as front() below must not run on an empty list.
    ASSERT_TRUE(list(p.text)) << p.text;
    ASSERT_EQ(points.size(), 1u) << p.text;
    const TP& t = points.front();
    EXPECT_EQ(t.kind, p.kind) << p.text;
    EXPECT_EQ(t.id, p.id) << p.text;
    EXPECT_EQ(t.detail, p.detail) << p.text;
    EXPECT_TRUE(t.offset.isResolved()) << p.text;
    EXPECT_EQ(t.offset.ticks.count(), p.offsetNs) << p.text;
    EXPECT_EQ(t.unparse(), p.unparsed) << p.text;
    // The written form reads back to the same point.
    if (*p.unparsed) {
        // A second list is needed because t refers into points, which another parse into it would
        // empty.
        SMILTiming::TimePointList again;
        // The temporary string lives until the end of the full expression, so the c_str() pointer
        // stays valid for the whole parse.
        ASSERT_TRUE(svg::parseTimePointList(t.unparse().c_str(), again, c())) << t.unparse();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again.front().kind, t.kind);
        EXPECT_EQ(again.front().id, t.id);
        EXPECT_EQ(again.front().detail, t.detail);
        EXPECT_EQ(again.front().offset.ticks, t.offset.ticks);
    }
}

// "document" is treated in two ways. Before begin or end it gives an empty id, so
// "document.begin+3s" equals plain "3s"; before an event it stays as the id. Alternative spellings
// merge on output: activateEvent becomes activate and accesskey becomes accessKey.
INSTANTIATE_TEST_SUITE_P(
    Conditions, TimePointGrammarTest,
    ::testing::Values(
        PointCase{"0", SMILTiming::SyncBegin, "", 0, 0, "0"},
        PointCase{"2.5s", SMILTiming::SyncBegin, "", 0, 2500000000, "2.5s"},
        PointCase{"-1s", SMILTiming::SyncBegin, "", 0, -kS, "-1s"},
        PointCase{"+1:00", SMILTiming::SyncBegin, "", 0, 60 * kS, "60s"},
        PointCase{"a.begin+1s", SMILTiming::SyncBegin, "a", 0, kS, "a.begin+1s"},
        PointCase{"b.end-500ms", SMILTiming::SyncEnd, "b", 0, -500000000, "b.end-0.5s"},
        PointCase{"document.begin+3s", SMILTiming::SyncBegin, "", 0, 3 * kS, "3s"},
        PointCase{"document.end", SMILTiming::SyncEnd, "", 0, 0, "document.end"},
        PointCase{"document.click", SMILTiming::EventBase, "document", svg::Event::CLICK, 0, "document.click"},
        PointCase{"btn.click+2s", SMILTiming::EventBase, "btn", svg::Event::CLICK, 2 * kS, "btn.click+2s"},
        PointCase{"click 2s", SMILTiming::EventBase, "", svg::Event::CLICK, 2 * kS, "click+2s"},
        PointCase{"click-1s", SMILTiming::EventBase, "", svg::Event::CLICK, -kS, "click-1s"},
        PointCase{"beginEvent", SMILTiming::EventBase, "", svg::Event::BEGIN_EVENT, 0, "beginEvent"},
        PointCase{"zoom", SMILTiming::EventBase, "", svg::Event::SVGZOOM, 0, "zoom"},
        PointCase{"activateEvent", SMILTiming::EventBase, "", svg::Event::DOMACTIVATE, 0, "activate"},
        PointCase{"x.repeat(2)+1s", SMILTiming::RepeatBase, "x", 2, kS, "x.repeat(2)+1s"},
        PointCase{"repeat(0)", SMILTiming::RepeatBase, "", 0, 0, "repeat(0)"},
        PointCase{"accesskey(Enter)", SMILTiming::AccessKey, "document", 0x11001A, 0, "accessKey(Enter)"},
        PointCase{"accessKey(a)+1s", SMILTiming::AccessKey, "document", 'a', kS, "accessKey(a)+1s"}));

// The C++ literal holds the text my\.id.end. The backslash keeps the first dot inside the id, so
// the split into id and keyword happens at the second dot.
TEST_F(TimePointTest, escapedIdsAreReadButWrittenAsTheyAre)
{
    ASSERT_TRUE(list("my\\.id.end"));
    EXPECT_EQ(points.front().kind, SMILTiming::SyncEnd);
    EXPECT_EQ(points.front().id, "my.id");
    EXPECT_EQ(points.front().unparse(), "my.id.end");
}

TEST_F(TimePointTest, emptyAndBlankListsSucceedEmpty)
{
    EXPECT_TRUE(list(""));
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(list(" \t\n "));
    EXPECT_TRUE(points.empty());
}

TEST_F(TimePointTest, aListKeepsEveryPointButIndefinite)
{
    ASSERT_TRUE(list("a.begin+1s; b.end-500ms;click;indefinite"));
    const auto p = all();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].kind, SMILTiming::SyncBegin);
    EXPECT_EQ(p[1].kind, SMILTiming::SyncEnd);
    EXPECT_EQ(p[2].kind, SMILTiming::EventBase);
    // "indefinite" succeeds without adding a point, so from the points alone a caller cannot tell
    // it from a blank list.
    EXPECT_TRUE(list("indefinite"));
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(list("1s;")) << "a trailing separator is accepted";
    EXPECT_EQ(points.size(), 1u);
}

// An empty item fails at the start, in the middle and after "1s;", although one trailing semicolon
// is allowed. Keywords are case-sensitive ("Click"), must match whole ("indefinitely"), and repeat
// and accessKey need both parentheses.
TEST_F(TimePointTest, refusesWhatTheGrammarDoesNotKnow)
{
    for (const char* bad : {"begin", "end", "a.begin;;b.begin", ";1s", "1s;;", "1s; ;2s", "keydown", "DOMFocusIn",
                            "x.repeat(-1)", "repeat(2", "repeat 2", "accessKey(Enter", "accessKey(Unknown)",
                            "a.", "a.begin 1s 2s", "indefinitely", "wallclock(2024-13-01)", "wallclock(R/08:30)",
                            "1s 2s", "Click"})
        EXPECT_FALSE(list(bad)) << bad;
}

// Points are stored as they are read and not rolled back on failure, so a caller has to look at
// the return value before it uses the list.
TEST_F(TimePointTest, aFailedListKeepsThePointsStoredBeforeTheFailure)
{
    EXPECT_FALSE(list("1s; 2s; nonsense"));
    EXPECT_EQ(points.size(), 2u);
}

// The second pair of parentheses is optional and takes begin, end or an offset; without it the
// point is a begin. Text after the closing parenthesis fails the list.
TEST_F(TimePointTest, theIdFormNamesOneSyncbase)
{
    ASSERT_TRUE(list("id(a)"));
    EXPECT_EQ(points.front().kind, SMILTiming::SyncBegin);
    EXPECT_EQ(points.front().id, "a");
    ASSERT_TRUE(list("id(a)(end)"));
    EXPECT_EQ(points.front().kind, SMILTiming::SyncEnd);
    ASSERT_TRUE(list("id(a)(begin)"));
    EXPECT_EQ(points.front().kind, SMILTiming::SyncBegin);
    ASSERT_TRUE(list("id(a)(3s)"));
    EXPECT_EQ(points.front().offset.ticks.count(), 3 * kS);
    EXPECT_FALSE(list("id(a)x"));
    EXPECT_FALSE(list("id(a)(end)x"));
    EXPECT_FALSE(list("id(a"));
}

TEST_F(TimePointTest, wallClockDatesConvertToUTCInstants)
{
    EXPECT_EQ(wall("wallclock(2024-03-05T10:15:30Z)"), utcInstant(2024, 3, 5, 10, 15, 30) * kS);
    EXPECT_EQ(points.front().detail, SMILTiming::kWallClockDate);
    // +01:30 is ahead of UTC, so 5400 s are subtracted; the fraction .25 adds 250000000 ns.
    EXPECT_EQ(wall("wallclock( 2024-03-05T10:15:30.25+01:30 )"),
              (utcInstant(2024, 3, 5, 10, 15, 30) - 5400) * kS + 250000000);
    // A zone behind UTC works the other way: 10:15-02:00 is 12:15 UTC.
    EXPECT_EQ(wall("wallclock(2024-03-05T10:15-02:00)"), (utcInstant(2024, 3, 5, 10, 15) + 7200) * kS);
    EXPECT_EQ(wall("wallclock(2024-03-05)"), utcInstant(2024, 3, 5) * kS) << "the document zone is UTC";
    EXPECT_EQ(wall("wallclock(2024-03-05X)"), utcInstant(2024, 3, 5) * kS);
    // Digits after the sixth are dropped: .1234567 counts as 123456 microseconds.
    EXPECT_EQ(wall("wallclock(2024-03-05T00:00:00.1234567Z)"), utcInstant(2024, 3, 5) * kS + 123456000);
    // Day 30 of February is in range; the calendar carries it into March.
    EXPECT_EQ(wall("wallclock(2024-02-30T10:00:00Z)"), utcInstant(2024, 3, 1, 10) * kS);
    // With no zone in the text, 09:00 is read as Tokyo time, which is 00:00 UTC on the same day.
    fc.tz = "Asia/Tokyo"; // UTC+9 all year
    EXPECT_EQ(wall("wallclock(2024-03-05T09:00)"), utcInstant(2024, 3, 5) * kS);
}

// The upper bounds are exclusive: hour 24, minute 60, second 60 and zone +24:00 all fail. Fields
// have a fixed width, so "24-01-01" and "2024-1-01" fail as well. The epoch itself is refused
// although its text is well formed.
TEST_F(TimePointTest, wallClockRangesAndTheEpochFail)
{
    for (const char* bad :
         {"wallclock(2024-00-01)", "wallclock(2024-01-32)", "wallclock(2024-01-01T24:00)",
          "wallclock(2024-01-01T10:60)", "wallclock(2024-01-01T10:00:60)", "wallclock(2024-01-01T10:00+24:00)",
          "wallclock(2024-01-01T10:00Z", "wallclock(1970-01-01T00:00:00Z)", "wallclock(24-01-01)",
          "wallclock(2024-1-01)", "wallclock(10:00:00Q)", "wallclock()"})
        EXPECT_FALSE(list(bad)) << bad;
}

TEST_F(TimePointTest, timesOfDayCarryTheirModeAndTheLocalFlag)
{
    bool local = false;
    ASSERT_TRUE(list("wallclock(08:30X)", &local));
    // Two parts added together: 86400 for a time without a zone and 100000 for the X marker. A
    // zone offset below 24 hours cannot reach 86400, so the two cases stay apart.
    EXPECT_EQ(points.front().detail, 186400);
    EXPECT_EQ(points.front().offset.ticks.count(), (8 * 3600 + 30 * 60) * kS);
    EXPECT_TRUE(local);
    local = false;
    ASSERT_TRUE(list("wallclock(08:30+01:00)", &local));
    // With a zone in the text, detail is the zone's offset in seconds.
    EXPECT_EQ(points.front().detail, 3600);
    EXPECT_FALSE(local);
    ASSERT_TRUE(list("wallclock(08:30:15.5Z)", &local));
    EXPECT_EQ(points.front().detail, 0);
    EXPECT_EQ(points.front().offset.ticks.count(), (8 * 3600 + 30 * 60 + 15) * kS + 500000000);
    ASSERT_TRUE(list("wallclock(23:59-14:00X)", &local));
    // Marker and zone combined: 100000 - 50400 = 49600.
    EXPECT_EQ(points.front().detail, 100000 - 14 * 3600);
    ASSERT_TRUE(list("wallclock(07:00)", &local));
    EXPECT_EQ(points.front().detail, 86400);
    EXPECT_TRUE(local);
}

TEST_F(TimePointTest, midnightWithTheMarkerSchedulesTheNextMidnight)
{
    // 15:00:17, off the full minute, so leftover seconds in the computed midnight would show.
    fc.now = (utcInstant(2024, 3, 5, 15) + 17) * kS;
    ASSERT_TRUE(list("wallclock(00:00X)"));
    EXPECT_EQ(fc.next, utcInstant(2024, 3, 6) * kS);
    fc.next = 0;
    // Midnight in the +02:00 zone comes 7200 s before midnight UTC: 22:00 UTC on 5 March, which is
    // still after now.
    ASSERT_TRUE(list("wallclock(00:00+02:00X)"));
    EXPECT_EQ(fc.next, (utcInstant(2024, 3, 6) - 7200) * kS);
    // An earlier pending occurrence is kept.
    fc.next = utcInstant(2024, 3, 5, 16) * kS;
    ASSERT_TRUE(list("wallclock(00:00X)"));
    EXPECT_EQ(fc.next, utcInstant(2024, 3, 5, 16) * kS);
}

TEST_F(TimePointTest, absoluteBeginTimesAreDroppedWhenTheRuntimeIgnoresThem)
{
    fc.ignoreAbs = true;
    ASSERT_TRUE(list("wallclock(2024-03-05T10:00Z); 1s"));
    // The dated point disappears without failing the list, so only the 1s offset is left.
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points.front().kind, SMILTiming::SyncBegin);
}

// Weekdays run from 1 for Monday to 7 for Sunday. "+wN" moves 0 to 6 days forward: from Wednesday
// (3) to w1 it is (1 - 3 + 7) % 7 = 5 days, which gives 11 March. "-wN" moves 0 to 6 days back in
// the same way.
TEST_F(TimePointTest, weekdayMarkersMoveToTheNamedWeekday)
{
    // 2024-03-06 is a Wednesday (3).
    EXPECT_EQ(wall("wallclock(2024-03-06+w5T10:00Z)"), utcInstant(2024, 3, 8, 10) * kS) << "next Friday";
    EXPECT_EQ(wall("wallclock(2024-03-06+w3T10:00Z)"), utcInstant(2024, 3, 6, 10) * kS) << "the day itself";
    EXPECT_EQ(wall("wallclock(2024-03-06+w1T10:00Z)"), utcInstant(2024, 3, 11, 10) * kS) << "next Monday";
    // "-wN" is the last weekday N on or before the date.
    EXPECT_EQ(wall("wallclock(2024-03-06-w1T10:00Z)"), utcInstant(2024, 3, 4, 10) * kS) << "Monday before";
    EXPECT_EQ(wall("wallclock(2024-03-06-w3T10:00Z)"), utcInstant(2024, 3, 6, 10) * kS) << "the day itself";
    EXPECT_EQ(wall("wallclock(2024-03-06-w7T10:00Z)"), utcInstant(2024, 3, 3, 10) * kS) << "Sunday before";
    // Last Sunday of March: the weekday of the month's last day, then back.
    EXPECT_EQ(wall("wallclock(2024-03-31-w7)"), utcInstant(2024, 3, 31) * kS);
    // 31 March 2025 is a Monday, so the last Sunday is one day earlier.
    EXPECT_EQ(wall("wallclock(2025-03-31-w7)"), utcInstant(2025, 3, 30) * kS);
    // A zoned point judges the weekday at its own offset: 23:00-02:00 on Wednesday is Thursday UTC.
    EXPECT_EQ(wall("wallclock(2024-03-06-w3T23:00-02:00)"), (utcInstant(2024, 3, 6, 23) + 7200) * kS);
}

struct RecurrenceCase {
    const char* text;
    int64_t now;      // UTC seconds
    int64_t expected; // last occurrence, UTC seconds
    int64_t next;     // next occurrence lowered into the container, UTC seconds (0: none)
};

class TimePointRecurrenceTest : public TimePointTest, public ::testing::WithParamInterface<RecurrenceCase> {};

// A recurrence gives two results: the latest occurrence becomes the point's offset, and the one
// after it goes into the container.
TEST_P(TimePointRecurrenceTest, givesTheLastOccurrenceAndSchedulesTheNext)
{
    const RecurrenceCase& r = GetParam();
    fc.now = r.now * kS;
    // Cleared first, because the parser keeps a pending occurrence that is earlier than the new
    // one.
    fc.next = 0;
    EXPECT_EQ(wall(r.text), r.expected * kS) << r.text;
    // Must follow wall(), whose parse is what fills in fc.next.
    EXPECT_EQ(fc.next, r.next * kS) << r.text;
}

// P1DT2H is 26 hours: from 4 March 10:00 it gives 5 March 12:00, 6 March 14:00 and 7 March 16:00.
// Clamping does not carry over, so 31 January goes to 29 February and then back to 31 March. From
// 2099-12-31 to 2101-01-03 is 368 days, or 184 periods of two; a leap day in 2100 would make it
// 369 and shift the result.
INSTANTIATE_TEST_SUITE_P(
    Periods, TimePointRecurrenceTest,
    ::testing::Values(
        // weekly from Monday 2024-03-04 10:00, now Thursday 2024-03-14 12:00
        RecurrenceCase{"wallclock(R/2024-03-04T10:00Z/P1W)", utcInstant(2024, 3, 14, 12), utcInstant(2024, 3, 11, 10),
                       utcInstant(2024, 3, 18, 10)},
        // the count stops the recurrence after three occurrences (03-04, 03-11, 03-18)
        RecurrenceCase{"wallclock(R3/2024-03-04T10:00Z/P1W)", utcInstant(2024, 4, 30, 12),
                       utcInstant(2024, 3, 18, 10), 0},
        RecurrenceCase{"wallclock(R3/2024-03-04T10:00Z/P1W)", utcInstant(2024, 3, 14, 12),
                       utcInstant(2024, 3, 11, 10), utcInstant(2024, 3, 18, 10)},
        // daily across the non-leap year 2100: day numbers use the Gregorian rule
        RecurrenceCase{"wallclock(R/2099-12-31T06:00Z/P2D)", utcInstant(2101, 1, 3, 7), utcInstant(2101, 1, 3, 6),
                       utcInstant(2101, 1, 5, 6)},
        // monthly keeps the start's day of month, clamped to short months
        RecurrenceCase{"wallclock(R/2024-01-31T08:00Z/P1M)", utcInstant(2024, 2, 15), utcInstant(2024, 2, 29, 8),
                       utcInstant(2024, 3, 31, 8)},
        RecurrenceCase{"wallclock(R/2024-01-31T08:00Z/P1M)", utcInstant(2024, 4, 30, 9), utcInstant(2024, 4, 30, 8),
                       utcInstant(2024, 5, 31, 8)},
        RecurrenceCase{"wallclock(R/2023-05-15T08:00Z/P1Y)", utcInstant(2024, 6, 1), utcInstant(2024, 5, 15, 8),
                       utcInstant(2025, 5, 15, 8)},
        // a time part makes a period in seconds
        RecurrenceCase{"wallclock(R/2024-03-04T10:00Z/P1DT2H)", utcInstant(2024, 3, 6, 15), utcInstant(2024, 3, 6, 14),
                       utcInstant(2024, 3, 7, 16)},
        RecurrenceCase{"wallclock(R/2024-03-04T10:00Z/P1DT1H30M)", utcInstant(2024, 3, 5, 12),
                       utcInstant(2024, 3, 5, 11, 30), utcInstant(2024, 3, 6, 13)},
        // before a period-in-seconds start, both occurrences are the start
        RecurrenceCase{"wallclock(R/2024-03-04T10:00Z/P1DT2H)", utcInstant(2024, 3, 1), utcInstant(2024, 3, 4, 10),
                       utcInstant(2024, 3, 4, 10)},
        RecurrenceCase{"wallclock(R2/2024-03-04T10:00Z/P1DT0H0M5S)", utcInstant(2024, 3, 9),
                       utcInstant(2024, 3, 5, 10, 0, 5), 0}));

// Day and month periods fail while now is before the start, whereas periods in seconds give the
// start itself. A period of zero length is refused, units must come in descending order (P1D2Y
// fails), and a time part needs a date part before it: PT1H fails where P1DT2H passes.
TEST_F(TimePointTest, recurrencesRefuseWhatTheyCannotCount)
{
    fc.now = utcInstant(2024, 3, 14) * kS;
    for (const char* bad : {"wallclock(R/2024-03-20T10:00Z/P1W)", // a day period not started yet
                            "wallclock(R/2024-03-20T10:00Z/P1M)", "wallclock(R/2024-03-04T10:00Z/PT1H)",
                            "wallclock(R/2024-03-04T10:00Z/P0M)", "wallclock(R/2024-03-04T10:00Z/P1X)",
                            "wallclock(R/2024-03-04T10:00Z/P1D2Y)", "wallclock(R/2024-03-04T10:00Z)",
                            "wallclock(R/2024-03-04T10:00Z/P0Y0D)", "wallclock(R2024-03-04T10:00Z/P1D)",
                            "wallclock(R/2024-03-04T10:00Z/P100001W)", // beyond the period limit
                            "wallclock(R/2024-03-04T10:00Z/P1DT99999999999H)"})
        EXPECT_FALSE(list(bad)) << bad;
}

// 100000 is the last accepted number of weeks, one below the 100001 refused above. Nanoseconds in
// an int64_t reach only to the year 2262.
TEST_F(TimePointTest, theLargestPeriodStillCounts)
{
    fc.now = utcInstant(2024, 3, 14) * kS;
    EXPECT_EQ(wall("wallclock(R/2024-03-04T10:00Z/P100000W)"), utcInstant(2024, 3, 4, 10) * kS);
    // The next occurrence, 700,000 days on (year 3940), lies beyond what nanoseconds since the
    // epoch can hold: no next occurrence is recorded rather than a wrapped-around one.
    EXPECT_EQ(fc.next, 0);
}

// The points are filled in by hand, so unparse() is tested apart from the parser. A previous end
// writes just its offset, with "0" for none.
TEST_F(TimePointTest, unparseWritesNothingOfItsOwnForWallClocksAndPreviousEnds)
{
    TP p;
    p.kind = SMILTiming::PreviousEnd;
    p.offset = ClockValue(svg::ticks(0));
    EXPECT_EQ(p.unparse(), "0");
    p.offset = ClockValue(svg::ticks(kS));
    EXPECT_EQ(p.unparse(), "1s");
    p.kind = SMILTiming::Indefinite;
    // Even with zero ticks an indefinite point writes nothing, unlike the "0" of a resolved
    // offset.
    p.offset = ClockValue(ClockValue::Indefinite, svg::ticks(0));
    EXPECT_EQ(p.unparse(), "");
    p.kind = SMILTiming::RepeatBase;
    p.detail = 4;
    p.offset = ClockValue(svg::ticks(-kS / 2));
    EXPECT_EQ(p.unparse(), "repeat(4)-0.5s");
}

} // namespace
