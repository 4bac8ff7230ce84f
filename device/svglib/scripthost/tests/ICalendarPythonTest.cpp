// parseICAL's occurrences beside python's icalendar and dateutil (tests/data/expand-ics.py) on a
// calendar shaped like a real one: weekly on three days with EXDATEs in a zone with a daylight
// change inside the window, monthly with COUNT, all-day events (one recurring with a date
// UNTIL), a daily event spanning the change at night, and a one-off with quotes and a comma.
// The same [title, start] pairs, and each occurrence's length equals its event's.
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The engine is started by the test binary's environment (ScriptHostTestEnvironment.cpp).

const std::string kData = QOV_TEST_DATA;

TEST(ICalendarPython, OccurrencesAgreeWithIcalendarAndDateutil)
{
    if (svg::testing::capture("/usr/bin/python3 -c 'import icalendar, dateutil' && echo yes") != "yes\n")
        FAIL() << "needs /usr/bin/python3 with icalendar and dateutil (python3-icalendar)";
    std::ifstream in(kData + "/schedule.ics", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // March and April 2024, and a window that begins inside occurrences (they overlap it).
    const char* const windows[][2] = {{"1709251200000", "1714521600000"}, {"1711841400000", "1711929600000"}};
    std::string peers[2];
    for (int i = 0; i < 2; ++i)
        peers[i] = svg::testing::capture("/usr/bin/python3 '" + kData + "/expand-ics.py' '" + kData +
                                         "/schedule.ics' " + windows[i][0] + " " + windows[i][1]);
    // The peers first: the script's time limit runs from the frame on.
    scripttest::ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var cal = parseICAL(" + scripttest::scriptLiteral(text.str()) + ");");
    ASSERT_EQ(d.eval("cal === null"), "false");
    for (int i = 0; i < 2; ++i) {
        const auto& w = windows[i];
        const std::string& peer = peers[i];
        const std::string ours =
            d.eval("JSON.stringify(cal.getScheduleAsJSON(" + std::string(w[0]) + ", " + w[1] +
                   ").map(function (e) { return [e.title, e.startDate.getTime()]; })"
                   ".sort(function (a, b) { return a[1] - b[1] || (a[0] < b[0] ? -1 : a[0] > b[0]); }))");
        EXPECT_EQ(ours + "\n", peer) << "window " << w[0] << " " << w[1];
    }
    // Lengths: 15 min, 2 h, a day, two days, 2 h across the change, 30 min.
    EXPECT_EQ(d.eval("var lengths = {}; cal.getScheduleAsJSON(1709251200000, 1714521600000).forEach(function (e) {"
                     " lengths[e.title] = (lengths[e.title] || []).concat([(e.endDate - e.startDate) / 60000]); });"
                     "Object.keys(lengths).sort().map(function (k) { return k + ':' + lengths[k].filter("
                     "function (v, i, a) { return a.indexOf(v) === i; }).join('/'); }).join(', ')"),
              "Closed all day:1440, Monthly review:120, Night build:120, Opening, \"new\" wing:30, "
              "Spring sale:2880, Standup:15");
}

} // namespace
