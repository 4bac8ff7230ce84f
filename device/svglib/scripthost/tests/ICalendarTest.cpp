// parseICAL and the iCalendar object: occurrences of recurring events by priority then start,
// the maximum count, x-properties with their suffixes, Date values, the `rss` tree with
// formatted dates; parseXML into new and given documents.
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

// 2024-03-04 (a Monday) 00:00 UTC in ms.
constexpr int64_t kMonday = 1709510400000LL;

// The doubled backslashes put the escapes \r\n into the script source, where the script's own
// string literal turns them into line ends. Callers wrap the text in single quotes, so it must not
// contain one.
std::string calendarText()
{
    return "BEGIN:VCALENDAR\\r\\nVERSION:2.0\\r\\nPRODID:-//test//EN\\r\\n"
           "BEGIN:VEVENT\\r\\nUID:weekly\\r\\nDTSTART:20240304T090000Z\\r\\nDTEND:20240304T100000Z\\r\\n"
           "RRULE:FREQ=WEEKLY\\r\\nSUMMARY:Standup\\r\\nLOCATION:Room 1\\r\\nURL:http://example.com/a.png\\r\\n"
           "X-COLOR:red\\r\\nX-COLOR:blue\\r\\nEND:VEVENT\\r\\n"
           "BEGIN:VEVENT\\r\\nUID:urgent\\r\\nDTSTART:20240311T120000Z\\r\\nDTEND:20240311T130000Z\\r\\n"
           "SUMMARY:Alarm drill\\r\\nPRIORITY:1\\r\\nDESCRIPTION:All floors\\r\\nEND:VEVENT\\r\\n"
           "END:VCALENDAR\\r\\n";
}

TEST(ICalendar, ScheduleAsJSON)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // The window covers 28 days from Monday 4 March. The weekly event falls on the 4th, 11th, 18th
    // and 25th, and with the single event on the 11th that makes 5 occurrences.
    const std::string window = std::to_string(kMonday) + ", " + std::to_string(kMonday + 28LL * 86400000);
    d.eval("var cal = parseICAL('" + calendarText() + "');");
    // Order is by priority before start: the event with priority 1 comes first although it starts
    // a week after the first Standup. An event without a priority reads as 5. The maximum is
    // applied after sorting, so a limit of 2 keeps the Alarm drill, and a negative limit such as
    // -3 means none. A repeated x-property gets a suffix, X-COLOR_2 for the second. A wrong
    // receiver, a missing end or unreadable text gives null, not an exception.
    struct Case {
        std::string script;
        const char* result;
    } const cases[] = {
        {"typeof cal.getScheduleAsJSON + typeof cal.getScheduleAsRSS", "functionfunction"},
        {"var all = cal.getScheduleAsJSON(" + window + "); all.length", "5"},
        {"[all[0].title, all[0].priority, all[0].description, all[0].startDate.toISOString()].join()",
         "Alarm drill,1,All floors,2024-03-11T12:00:00.000Z"},
        {"all.slice(1).map(function (e) { return e.startDate.toISOString().slice(0, 10); }).join()",
         "2024-03-04,2024-03-11,2024-03-18,2024-03-25"},
        {"[all[1].location, all[1].enclosure, all[1].priority, all[1]['X-COLOR'], all[1]['X-COLOR_2'], "
         "all[1].endDate - all[1].startDate, all instanceof Array, all[1].startDate instanceof Date].join()",
         "Room 1,http://example.com/a.png,5,red,blue,3600000,true,true"},
        {"cal.getScheduleAsJSON(" + window + ", 2).map(function (e) { return e.title; }).join()",
         "Alarm drill,Standup"},
        {"cal.getScheduleAsJSON(" + window + ", -3).length", "5"},
        {"String(cal.getScheduleAsJSON.call({}, " + window + "))", "null"},
        {"String(cal.getScheduleAsJSON(5))", "null"},
        {"String(parseICAL('not a calendar'))", "null"},
        {"String(parseICAL())", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

TEST(ICalendar, ScheduleAsRSS)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // Five days from Monday hold one Standup and end before the event on the 11th, so a single
    // item is expected.
    const std::string window = std::to_string(kMonday) + ", " + std::to_string(kMonday + 5LL * 86400000);
    // The helper rows flattens the tree to text: the root's name, a space, then the items
    // separated by " | " with their cells as name=value joined by "&". A tree without items
    // therefore gives "rss " with the space at the end.
    d.eval("var cal = parseICAL('" + calendarText() + "');"
           "function rows(root) { var out = []; for (var i = root.firstElementChild; i; i = i.nextElementSibling) {"
           "  var cells = []; for (var c = i.firstElementChild; c; c = c.nextElementSibling)"
           "    cells.push(c.localName + '=' + c.textContent); out.push(cells.join('&')); }"
           "  return root.localName + ' ' + out.join(' | '); }");
    // The dates in the feed are formatted in the system's zone. The expected texts are computed
    // through the same zone, so the test does not depend on where it runs.
    const ical::TimeZone zone = ical::TimeZone::system();
    // The zone functions take seconds, not the milliseconds of kMonday; nine hours later is the
    // start of the Standup.
    const int64_t start = kMonday / 1000 + 9 * 3600;
    // This text starts with the bare start time, because the expected row already supplies
    // "startDate=" in front of it.
    const std::string hm = zone.strftime("%H:%M", start) + "&endDate=" + zone.strftime("%H:%M", start + 3600);
    const std::string rfc = zone.rfc822(start);
    // The third argument decides what is returned. With null or nothing it is a new document; with
    // a document it is a root element that has no parent yet, left for the script to insert; an
    // object that is no document gives null. Without a format the dates follow RFC 822.
    struct Case {
        std::string script;
        std::string result;
    } const cases[] = {
        {"rows(cal.getScheduleAsRSS(" + window + ", null, '%H:%M').documentElement)",
         "rss title=Standup&description=&startDate=" + hm +
             "&enclosure=http://example.com/a.png&location=Room 1"},
        {"var e = cal.getScheduleAsRSS(" + window + ", document); [String(e.parentNode), rows(e).split(' | ')[0]]"
         ".join()",
         "null,rss title=Standup&description=&startDate=" + rfc + "&endDate=" + zone.rfc822(start + 3600) +
             "&enclosure=http://example.com/a.png&location=Room 1"},
        {"rows(cal.getScheduleAsRSS(0, 1).documentElement)", "rss "},
        {"String(cal.getScheduleAsRSS(" + window + ", {}))", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

TEST(ParseXML, NewAndGivenDocuments)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // With a document as second argument the result is an element without a parent, otherwise a
    // new document. A second argument that is no document, like 5, is ignored here, unlike in
    // getScheduleAsRSS, where {} gives null. Malformed or missing text gives null in both forms.
    struct Case {
        const char* script;
        const char* result;
    } const cases[] = {
        {"var x = parseXML('<a><b/></a>'); [x.documentElement.localName, x.documentElement.firstElementChild"
         ".localName].join()",
         "a,b"},
        {"parseXML('<a><b/></a>', 5).documentElement.localName", "a"},
        {"var e = parseXML('<p q=\"1\">t</p>', document); [e.localName, e.getAttribute('q'), e.textContent, "
         "String(e.parentNode)].join()",
         "p,1,t,null"},
        {"String(parseXML('<a><b></a>', document))", "null"},
        {"String(parseXML('<a>'))", "null"},
        {"String(parseXML())", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
    d.eval("parseXML('<a>\\n<b></a>', document)");
    std::vector<std::string> log = d.log();
    ASSERT_FALSE(log.empty());
    // The last entry is checked because the malformed texts in the rows above may have left
    // messages too. The column number itself is not compared.
    EXPECT_NE(log.back().find("Parsing error in parseXML data at line 2, column"), std::string::npos) << log.back();
}

} // namespace
