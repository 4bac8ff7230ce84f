#include "device/resac/calendar/ICalEvent.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <fstream>
#include <sstream>
#include <string>

#include "device/resac/calendar/ICalCalendar.h"
#include "utils/JSON.h"

namespace {

std::string readFixture(const std::string& name)
{
    std::ifstream in(std::string(QOV_TEST_DATA) + "/ical/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

icalcomponent* findEvent(const ical::Calendar& cal, const std::string& uid)
{
    for (icalcomponent* e = icalcomponent_get_first_component(cal.root(), ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(cal.root(), ICAL_VEVENT_COMPONENT))
        if (uid == icalcomponent_get_uid(e))
            return e;
    return nullptr;
}

class ICalEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_oCal.parse(readFixture("events.ics"))); }
    ical::Calendar m_oCal;
};

TEST_F(ICalEventTest, assignStringRemovesOnePairOfQuotes)
{
    struct Case {
        const char* text;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"\"abc\"", "", "abc"}, {"\"\"abc\"\"", "", "\"abc\""}, {"\"", "", ""},   {"\"\"", "", ""},
        {"abc\"", "", "abc\""}, {"\"abc", "", "\"abc"},        {"", "x", ""},    {nullptr, "kept", "kept"},
        {nullptr, "\"q\"", "q"},
    };
    for (const Case& c : cases) {
        std::string out = c.before;
        ical::Event::assignString(c.text, out);
        EXPECT_EQ(c.after, out) << (c.text ? c.text : "(null)");
    }
}

TEST_F(ICalEventTest, readsTheFieldsOfAVevent)
{
    const ical::Event e(findEvent(m_oCal, "full"), 100, 200, false, false);
    EXPECT_EQ("full", e.uid);
    EXPECT_EQ(3, e.sequence);
    EXPECT_EQ(100, e.start);
    EXPECT_EQ(200, e.end);
    EXPECT_EQ("http://media.example/loop.mp4", e.url);
    EXPECT_EQ(2, e.priority);
    EXPECT_EQ("Quoted summary", e.summary);
    EXPECT_EQ("", e.location);  // a lone double quote reads as empty
    EXPECT_EQ("Morning loop", e.description);
    EXPECT_EQ(nullptr, e.extra);

    const ical::Event ignored(findEvent(m_oCal, "full"), -1, -1, true, false);
    EXPECT_EQ(5, ignored.priority);
    EXPECT_EQ(-1, ignored.start);
    const ical::Event plain(findEvent(m_oCal, "plain"), -1, -1, false, false);
    EXPECT_EQ(5, plain.priority);
    EXPECT_EQ(0, plain.sequence);
    EXPECT_EQ("", plain.url);
    const ical::Event none(nullptr, 1, 2, false, true);
    EXPECT_EQ("", none.uid);
    EXPECT_EQ(5, none.priority);
}

TEST_F(ICalEventTest, collectsTheOtherPropertiesAsJson)
{
    const ical::Event e(findEvent(m_oCal, "full"), -1, -1, false, true);
    ASSERT_NE(nullptr, e.extra);
    const JSON& x = *e.extra;
    auto str = [&](const char* key) {
        const JSON* v = x.get(key);
        return v && v->type == JSON::TypeString ? v->toString() : std::string("<missing>");
    };
    EXPECT_EQ("full", str("UID"));
    EXPECT_EQ("LOBBY", str("CATEGORIES"));
    EXPECT_EQ("MORNING", str("CATEGORIES_2"));
    EXPECT_EQ("one", str("X-FOO"));
    EXPECT_EQ("two", str("X-FOO_2"));
    EXPECT_EQ("value", str("X-FOO_3"));
    EXPECT_EQ("abc", str("X-FOO_3_X-LABEL"));
    EXPECT_EQ("#ff8800", str("X-MORVANEL-COLOR"));
    EXPECT_EQ("mailto:ann@example.org", str("ATTENDEE"));
    EXPECT_EQ("Ann", str("ATTENDEE_CN"));
    EXPECT_EQ("CHAIR", str("ATTENDEE_ROLE"));  // an enumerated parameter value
    const JSON* modified = x.get("LAST-MODIFIED");
    ASSERT_NE(nullptr, modified);
    EXPECT_EQ(JSON::TypeNumber, modified->type);
    EXPECT_DOUBLE_EQ(1706788800000.0, double(*modified));
    // Properties read into fields stay out.
    for (const char* key : {"SUMMARY", "DTSTART", "DTEND", "DTSTAMP", "URL", "PRIORITY", "RRULE", "SEQUENCE",
                            "LOCATION", "DESCRIPTION"})
        EXPECT_EQ(nullptr, x.get(key)) << key;
    EXPECT_EQ(12u, x.size());
}

TEST_F(ICalEventTest, extraKeysRunOutAfterAHundred)
{
    icalcomponent* event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    for (int i = 1; i <= 102; ++i) {
        icalproperty* p = icalproperty_new_categories(std::to_string(i).c_str());
        icalcomponent_add_property(event, p);
    }
    const ical::Event e(event, -1, -1, false, true);
    icalcomponent_free(event);
    ASSERT_NE(nullptr, e.extra);
    EXPECT_EQ(100u, e.extra->size());
    EXPECT_EQ("100", e.extra->get("CATEGORIES_100")->toString());
    EXPECT_EQ("102", e.extra->get("CATEGORIES")->toString());  // the plain key is replaced
}

TEST_F(ICalEventTest, zonedDatesInExtraAreInstants)
{
    // The same instant written in a calendar zone, as a floating-free UTC stamp.
    icalcomponent* event = findEvent(m_oCal, "plain");
    icalproperty* p = icalproperty_new_exdate(icaltime_from_string("20240312T090000"));
    icalproperty_add_parameter(p, icalparameter_new_tzid("Europe/Zurich"));
    icalcomponent_add_property(event, p);
    const ical::Event e(event, -1, -1, false, true);
    ASSERT_NE(nullptr, e.extra);
    EXPECT_DOUBLE_EQ(1710230400000.0, double(*e.extra->get("EXDATE")));  // 2024-03-12T08:00:00Z
    EXPECT_EQ("Europe/Zurich", e.extra->get("EXDATE_TZID")->toString());
}

TEST_F(ICalEventTest, copiesTakeTheirOwnTimesAndShareExtra)
{
    const ical::Event e(findEvent(m_oCal, "full"), 100, 200, false, true);
    const ical::Event moved(e, 300, -1);
    EXPECT_EQ(300, moved.start);
    EXPECT_EQ(200, moved.end);
    EXPECT_EQ(e.extra.get(), moved.extra.get());
    const ical::Event kept(e, -1, 400);
    EXPECT_EQ(100, kept.start);
    EXPECT_EQ(400, kept.end);
    EXPECT_EQ("Quoted summary", kept.summary);
    EXPECT_EQ("", ical::gen_guid());
}

}  // namespace
