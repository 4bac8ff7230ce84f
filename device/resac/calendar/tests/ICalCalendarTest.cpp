#include "device/resac/calendar/ICalCalendar.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFixture(const std::string& name)
{
    std::ifstream in(std::string(QOV_TEST_DATA) + "/ical/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> tzidsOfZones(icalcomponent* calendar)
{
    std::vector<std::string> ids;
    for (icalcomponent* z = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); z;
         z = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* p = icalcomponent_get_first_property(z, ICAL_TZID_PROPERTY);
        ids.push_back(p ? icalproperty_get_tzid(p) : "<none>");
    }
    return ids;
}

struct FixCase {
    std::string in;
    std::string out;
};

TEST(ICalCalendarTest, fixString365ReplacesNulRunsThatStartATzidValue)
{
    using namespace std::string_literals;
    const FixCase cases[] = {
        {"DTSTART;TZID=\0\0\0:20240101T080000\r\n"s, "DTSTART;TZID=3ZZ:20240101T080000\r\n"s},
        {"TZID:\0\0\0\r\nX"s, "TZID:3ZZ\r\nX"s},
        {"TZID:\0\r\n"s, "TZID:1\r\n"s},
        {"TZID=\0\0:x"s, "TZID=2Z:x"s},
        {"TZID:"s + std::string(10, '\0') + "\n"s, "TZID:10ZZZZZZZZ\n"s},
        {"TZID:\0\0"s, "TZID:2Z"s},  // run up to the end of the text
        {"TZID:\0\nA;TZID=\0\0:1\nTZID:\0\0\0"s, "TZID:1\nA;TZID=2Z:1\nTZID:3ZZ"s},
        {"TZID:Europe/Zurich\r\n"s, "TZID:Europe/Zurich\r\n"s},
        {"DTSTART;TZID=Europe/Zurich:20240101T080000"s, "DTSTART;TZID=Europe/Zurich:20240101T080000"s},
        {"TZID:Europe\0\0/Zurich"s, "TZID:Europe\0\0/Zurich"s},  // the value does not start with NUL
        {"SUMMARY:\0\0"s, "SUMMARY:\0\0"s},
    };
    for (const FixCase& c : cases) {
        std::string text = c.in;
        ical::Calendar::fixString365(text);
        EXPECT_EQ(c.out, text);
        EXPECT_EQ(c.in.size(), text.size());
    }
}

TEST(ICalCalendarTest, repairedTzidNoLongerCutsTheCalendarShort)
{
    using namespace std::string_literals;
    std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:before\r\n"
        "DTSTART;TZID=\0\0:20240101T080000\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:after\r\n"
        "DTSTART:20240101T080000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"s;
    ical::Calendar broken;
    broken.parse(text);
    ical::Calendar::fixString365(text);
    ical::Calendar fixed;
    EXPECT_TRUE(fixed.parse(text));
    EXPECT_FALSE(broken.removeEvent("after"));
    EXPECT_TRUE(fixed.removeEvent("after"));
}

TEST(ICalCalendarTest, severalCalendarsParseUnderOneXroot)
{
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(readFixture("two-calendars.ics")));
    ASSERT_EQ(ICAL_XROOT_COMPONENT, icalcomponent_isa(cal.root()));
    EXPECT_EQ(2, icalcomponent_count_components(cal.root(), ICAL_VCALENDAR_COMPONENT));

    // Events are found in either calendar, each only once.
    EXPECT_TRUE(cal.removeEvent("second-b"));
    EXPECT_FALSE(cal.removeEvent("second-b"));
    EXPECT_TRUE(cal.removeEvent("first-a"));
    EXPECT_FALSE(cal.removeEvent("no-such-uid"));
    EXPECT_FALSE(cal.removeEvent(""));

    std::string text;
    ASSERT_TRUE(cal.unparse(text));
    EXPECT_EQ(std::string::npos, text.find("first-a"));
    EXPECT_EQ(std::string::npos, text.find("second-b"));
    EXPECT_NE(std::string::npos, text.find("UID:second-a"));
}

TEST(ICalCalendarTest, emptyCalendarDoesNothing)
{
    ical::Calendar cal;
    std::string text = "stale";
    EXPECT_FALSE(cal.unparse(text));
    EXPECT_EQ("", text);
    EXPECT_FALSE(cal.removeEvent("x"));
    std::set<ical::TimeZone> zones;
    cal.addZonesToSet(zones);
    EXPECT_TRUE(zones.empty());
    cal.cleanupTimeZones();
    EXPECT_FALSE(cal.parse(""));
    EXPECT_TRUE(cal.empty());
}

TEST(ICalCalendarTest, movesHandTheTreeOver)
{
    ical::Calendar a;
    ASSERT_TRUE(a.parse(readFixture("two-calendars.ics")));
    icalcomponent* root = a.root();
    ical::Calendar b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(root, b.root());
    ical::Calendar c;
    c.parse(readFixture("zones.ics"));
    c = std::move(b);
    EXPECT_EQ(root, c.root());
    EXPECT_TRUE(b.empty());
}

TEST(ICalCalendarTest, unparseWritesTextThatParsesAgain)
{
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(readFixture("zones.ics")));
    std::string text;
    ASSERT_TRUE(cal.unparse(text));
    EXPECT_EQ(0u, text.find("BEGIN:VCALENDAR\r\n"));
    ical::Calendar again;
    EXPECT_TRUE(again.parse(text));
    std::string second;
    ASSERT_TRUE(again.unparse(second));
    // libical may reorder sibling components on the way; the lines stay the same.
    auto sortedLines = [](const std::string& s) {
        std::vector<std::string> lines;
        std::istringstream in(s);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sortedLines(text), sortedLines(second));
}

TEST(ICalCalendarTest, errorLogNamesTheLinesLibicalRejects)
{
    ical::Calendar cal;
    std::vector<std::string> errors = {"stale"};
    EXPECT_TRUE(cal.parseWithErrorLog(readFixture("parse-errors.ics"), errors));
    const std::vector<std::string> expected = {
        // Before the first BEGIN there is no component to take libical's text from.
        "ICal parse error at line 1",
        // PRIORITY without a value (line 8) gives no message and shifts nothing.
        "ICal parse error at line 9: Can't parse as DATE-TIME value in DTEND property. Removing entire "
        "property: notatime",
        "ICal parse error at line 11: Can't parse as RECUR value in RRULE property. Removing entire "
        "property: FREQ=BOGUS",
        // One faulty line, two error properties: the pairing stops at the last pending line.
        "ICal parse error at line 20: Can't parse as DATE-TIME value in DTEND property. Removing entire "
        "property: alsonotatime",
        // An END without BEGIN on the last line leaves no error property: the plain message.
        "ICal parse error at line 24",
    };
    EXPECT_EQ(expected, errors);
    ASSERT_NE(nullptr, cal.root());
    EXPECT_EQ(ICAL_XROOT_COMPONENT, icalcomponent_isa(cal.root()));
    EXPECT_TRUE(cal.removeEvent("err-2"));
    EXPECT_TRUE(cal.removeEvent("err-1"));
}

TEST(ICalCalendarTest, errorLogCountsLinesWithOrWithoutAFinalNewline)
{
    const std::string calendar = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//t//t//EN\nEND:VCALENDAR\n";
    struct Case {
        std::string text;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {calendar + "END:VCALENDAR\n", {"ICal parse error at line 5"}},
        {calendar + "END:VCALENDAR", {"ICal parse error at line 5"}},
        {calendar + "END:VCALENDAR\nEND:VCALENDAR", {"ICal parse error at line 5", "ICal parse error at line 6"}},
        {calendar + "END:VCALENDAR\r\nEND:VCALENDAR\r\n",
         {"ICal parse error at line 5", "ICal parse error at line 6"}},
        {"garbage\n" + calendar, {"ICal parse error at line 1"}},
    };
    for (const Case& c : cases) {
        ical::Calendar cal;
        std::vector<std::string> errors;
        cal.parseWithErrorLog(c.text, errors);
        EXPECT_EQ(c.errors, errors) << c.text;
    }
}

TEST(ICalCalendarTest, errorLogOfAGoodCalendarIsEmpty)
{
    for (const char* name : {"two-calendars.ics", "zones.ics"}) {
        ical::Calendar quiet;
        ical::Calendar logged;
        std::vector<std::string> errors;
        EXPECT_TRUE(logged.parseWithErrorLog(readFixture(name), errors)) << name;
        EXPECT_TRUE(errors.empty()) << name << ": " << (errors.empty() ? "" : errors[0]);
        ASSERT_TRUE(quiet.parse(readFixture(name)));
        std::string a, b;
        quiet.unparse(a);
        logged.unparse(b);
        EXPECT_EQ(a, b) << name;
    }
    ical::Calendar cal;
    std::vector<std::string> errors;
    EXPECT_FALSE(cal.parseWithErrorLog("", errors));
    EXPECT_TRUE(errors.empty());
}

TEST(ICalCalendarTest, zonesInUseAreCollectedAndTheOthersDropped)
{
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(readFixture("zones.ics")));
    std::set<ical::TimeZone> zones;
    cal.addZonesToSet(zones);
    // Asia/Tokyo is named but not defined by the calendar: nothing for it.
    ASSERT_EQ(1u, zones.size());
    EXPECT_EQ("Europe/Zurich", zones.begin()->tzid());
    EXPECT_FALSE(zones.begin()->isOwned());
    ical::time date;
    zones.begin()->convertFromUTC(1709280000, date);  // 2024-03-01T08:00:00Z
    EXPECT_EQ(9, date.hour);

    std::vector<std::string> before = tzidsOfZones(cal.root());
    std::sort(before.begin(), before.end());
    EXPECT_EQ((std::vector<std::string>{"<none>", "America/New_York", "Europe/Zurich"}), before);
    cal.cleanupTimeZones();
    EXPECT_EQ(std::vector<std::string>{"Europe/Zurich"}, tzidsOfZones(cal.root()));
}

}  // namespace
