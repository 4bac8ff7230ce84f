#include "device/resac/calendar/ICalEventDesc.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "device/resac/calendar/ICalCalendar.h"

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
    icalcomponent* root = cal.root();
    for (icalcomponent* e = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
        if (uid == icalcomponent_get_uid(e))
            return e;
    return nullptr;
}

int countProps(icalcomponent* c, icalproperty_kind kind)
{
    return c ? icalcomponent_count_properties(c, kind) : -1;
}

class ICalEventDescTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "America/New_York", 1);
        tzset();
        ASSERT_TRUE(m_oCal.parse(readFixture("events.ics")));
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }
    ical::Calendar m_oCal;
};

TEST_F(ICalEventDescTest, readsAUtcEventWithEverything)
{
    ical::EventDesc d;
    ASSERT_TRUE(m_oCal.getEventDesc("full", d));
    EXPECT_EQ("full", d.uid);
    EXPECT_EQ(3, d.sequence);
    EXPECT_EQ(1706788800, d.stamp);
    EXPECT_EQ(1709632800, d.start);  // 2024-03-05T10:00:00Z
    EXPECT_EQ(1709638200, d.end);
    EXPECT_EQ("\"Quoted summary\"", d.summary);  // descriptions keep the text as written
    EXPECT_EQ("Morning loop", d.description);
    EXPECT_EQ("http://media.example/loop.mp4", d.url.toString(false));
    EXPECT_EQ("#ff8800", d.color);
    EXPECT_EQ(2u, d.priority);
    ASSERT_NE(nullptr, d.rule.compiled());
    EXPECT_EQ(4, d.rule.freq);
    EXPECT_EQ(10, d.rule.count);
    EXPECT_EQ(ical::TimeZone::utc().zone(), d.zone.zone());
}

TEST_F(ICalEventDescTest, readsZonedAndFloatingEvents)
{
    ical::EventDesc d;
    ASSERT_TRUE(m_oCal.getEventDesc("plain", d));
    EXPECT_EQ("Europe/Zurich", d.zone.tzid());
    EXPECT_TRUE(d.zone.isOwned());
    EXPECT_EQ(1709625600, d.start);  // 09:00 in Zurich
    EXPECT_EQ(1709625600 + 45 * 60, d.end);  // from DURATION
    EXPECT_EQ(0u, d.priority);
    EXPECT_EQ(nullptr, d.rule.compiled());
    EXPECT_TRUE(d.url.isEmpty());

    ASSERT_TRUE(m_oCal.getEventDesc("full", d));
    ASSERT_EQ("#ff8800", d.color);
    ASSERT_TRUE(m_oCal.getEventDesc("floating", d));
    EXPECT_TRUE(d.zone.isSystem());
    EXPECT_EQ(1719849600, d.start);  // 12:00 in New York, the configured local zone
    EXPECT_EQ(-1, d.stamp);
    EXPECT_EQ("slides.svg", d.location);
    EXPECT_EQ("", d.color);  // not left over from the event read before
    EXPECT_EQ("", d.summary);
}

TEST_F(ICalEventDescTest, unknownUidGivesAResetDescription)
{
    ical::EventDesc d;
    ASSERT_TRUE(m_oCal.getEventDesc("full", d));
    EXPECT_FALSE(m_oCal.getEventDesc("missing", d));
    EXPECT_EQ("", d.uid);
    EXPECT_EQ(-1, d.start);
    EXPECT_EQ(-1, d.stamp);
    EXPECT_EQ("", d.color);
    EXPECT_EQ(0u, d.priority);
    EXPECT_EQ(nullptr, d.rule.compiled());
    EXPECT_TRUE(d.zone.isSystem());
    ical::Calendar empty;
    EXPECT_FALSE(empty.getEventDesc("full", d));
    EXPECT_FALSE(empty.setEventDesc(d));
}

TEST_F(ICalEventDescTest, descriptionOutlivesItsCalendar)
{
    ical::EventDesc d;
    {
        ical::Calendar cal;
        ASSERT_TRUE(cal.parse(readFixture("events.ics")));
        ASSERT_TRUE(cal.getEventDesc("plain", d));
    }
    ical::time t;
    d.zone.convertFromUTC(d.start, t);
    EXPECT_EQ(9, t.hour);
}

TEST_F(ICalEventDescTest, writesBackWhatItRead)
{
    ical::EventDesc d;
    ASSERT_TRUE(m_oCal.getEventDesc("full", d));
    d.summary = "New summary";
    d.start += 3600;
    d.end += 7200;
    d.priority = 7;
    d.sequence = 4;
    d.color = "#000000";
    d.url = URI::fromString("http://media.example/other.mp4", false);
    d.rule.count = 3;
    d.rule.compile();
    ASSERT_TRUE(m_oCal.setEventDesc(d));

    ical::EventDesc back;
    ASSERT_TRUE(m_oCal.getEventDesc("full", back));
    EXPECT_EQ("New summary", back.summary);
    EXPECT_EQ(d.start, back.start);
    EXPECT_EQ(d.end, back.end);
    EXPECT_EQ(7u, back.priority);
    EXPECT_EQ(4, back.sequence);
    EXPECT_EQ("#000000", back.color);
    EXPECT_EQ("http://media.example/other.mp4", back.url.toString(false));
    EXPECT_EQ(3, back.rule.count);
    EXPECT_EQ(ical::TimeZone::utc().zone(), back.zone.zone());
    icalcomponent* e = findEvent(m_oCal, "full");
    EXPECT_EQ(1, countProps(e, ICAL_X_PROPERTY) - 3);  // X-FOO x3 untouched, one colour
    EXPECT_EQ(1, countProps(e, ICAL_RRULE_PROPERTY));
}

TEST_F(ICalEventDescTest, emptyFieldsRemoveTheirProperties)
{
    ical::EventDesc d;
    ASSERT_TRUE(m_oCal.getEventDesc("full", d));
    d.summary.clear();
    d.location.clear();
    d.description.clear();
    d.color.clear();
    d.url = URI();
    d.priority = 0;
    d.rule.clear();
    ASSERT_TRUE(m_oCal.setEventDesc(d));
    icalcomponent* e = findEvent(m_oCal, "full");
    for (icalproperty_kind kind : {ICAL_SUMMARY_PROPERTY, ICAL_LOCATION_PROPERTY, ICAL_DESCRIPTION_PROPERTY,
                                   ICAL_URL_PROPERTY, ICAL_PRIORITY_PROPERTY, ICAL_RRULE_PROPERTY})
        EXPECT_EQ(0, countProps(e, kind)) << icalproperty_kind_to_string(kind);
    EXPECT_EQ(3, countProps(e, ICAL_X_PROPERTY));  // only the X-FOOs are left
    EXPECT_EQ(2, countProps(e, ICAL_CATEGORIES_PROPERTY));
}

TEST_F(ICalEventDescTest, newEventInABuiltinZoneGetsOneZoneDefinition)
{
    ical::EventDesc d;
    d.uid = "new-one";
    d.zone = ical::TimeZone::fromOlsonCityName("America/New_York");
    d.start = 1719849600;  // 2024-07-01T12:00:00-04:00
    d.end = d.start + 1800;
    d.summary = "Lunch menu";
    ASSERT_TRUE(m_oCal.setEventDesc(d));
    const int zones = icalcomponent_count_components(m_oCal.root(), ICAL_VTIMEZONE_COMPONENT);
    EXPECT_EQ(2, zones);
    d.summary = "Lunch menu, again";
    ASSERT_TRUE(m_oCal.setEventDesc(d));
    EXPECT_EQ(zones, icalcomponent_count_components(m_oCal.root(), ICAL_VTIMEZONE_COMPONENT));

    // The text written names the zone and reads back as the same instants.
    std::string text;
    ASSERT_TRUE(m_oCal.unparse(text));
    std::string unfolded = text;
    for (size_t pos; (pos = unfolded.find("\r\n ")) != std::string::npos;)
        unfolded.erase(pos, 3);
    EXPECT_NE(std::string::npos, unfolded.find("DTSTART;TZID=" + d.zone.tzid() + ":20240701T120000")) << text;
    ical::Calendar again;
    ASSERT_TRUE(again.parse(text));
    ical::EventDesc back;
    ASSERT_TRUE(again.getEventDesc("new-one", back));
    EXPECT_EQ(d.start, back.start);
    EXPECT_EQ(d.end, back.end);
    EXPECT_EQ("Lunch menu, again", back.summary);
    EXPECT_EQ(d.zone.tzid(), back.zone.tzid());
}

TEST_F(ICalEventDescTest, systemAndUtcZonesWriteFloatingAndUtcTimes)
{
    ical::EventDesc d;
    d.uid = "local";
    d.start = 1719849600;
    d.end = 1719853200;
    ASSERT_TRUE(m_oCal.setEventDesc(d));
    d.uid = "utc";
    d.zone = ical::TimeZone::utc();
    ASSERT_TRUE(m_oCal.setEventDesc(d));
    std::string text;
    ASSERT_TRUE(m_oCal.unparse(text));
    EXPECT_NE(std::string::npos, text.find("DTSTART:20240701T120000\r\n"));
    EXPECT_NE(std::string::npos, text.find("DTSTART:20240701T160000Z\r\n"));
    EXPECT_EQ(1, icalcomponent_count_components(m_oCal.root(), ICAL_VTIMEZONE_COMPONENT));
}

TEST_F(ICalEventDescTest, writesGoToTheFirstCalendarAndFindEventsInAnyCalendar)
{
    ical::Calendar cal;
    ASSERT_TRUE(cal.parse(readFixture("two-calendars.ics")));
    ical::EventDesc d;
    ASSERT_TRUE(cal.getEventDesc("second-b", d));
    EXPECT_EQ("News", d.summary);
    d.summary = "Late news";
    ASSERT_TRUE(cal.setEventDesc(d));  // taken by the first calendar as a new event
    ical::EventDesc back;
    ASSERT_TRUE(cal.getEventDesc("second-b", back));
    EXPECT_EQ("Late news", back.summary);
    EXPECT_TRUE(cal.removeEvent("second-b"));
    ASSERT_TRUE(cal.getEventDesc("second-b", back));
    EXPECT_EQ("News", back.summary);
}

}  // namespace
