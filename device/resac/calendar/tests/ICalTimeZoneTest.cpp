#include "device/resac/calendar/ICalTimeZone.h"
#include "utils/tests/ScopedTZ.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

struct DstCase {
    const char* city;
    int64_t instant;
    ical::time local;  // year, month, day, hour, minute, second, isDaylight
};

// Instants on both sides of the 2024 changes (Zurich: 31 Mar and 27 Oct at 01:00 UTC;
// New York: 10 Mar at 07:00 UTC and 3 Nov at 06:00 UTC).
const DstCase s_aDstCases[] = {
    {"Europe/Zurich", 1711846799, {2024, 3, 31, 1, 59, 59, false}},
    {"Europe/Zurich", 1711846800, {2024, 3, 31, 3, 0, 0, true}},
    {"Europe/Zurich", 1729989000, {2024, 10, 27, 2, 30, 0, true}},   // first 02:30
    {"Europe/Zurich", 1729992600, {2024, 10, 27, 2, 30, 0, false}},  // second 02:30
    {"Europe/Zurich", 1704067200, {2024, 1, 1, 1, 0, 0, false}},
    {"Europe/Zurich", 1719792000, {2024, 7, 1, 2, 0, 0, true}},
    {"America/New_York", 1710053999, {2024, 3, 10, 1, 59, 59, false}},
    {"America/New_York", 1710054000, {2024, 3, 10, 3, 0, 0, true}},
    {"America/New_York", 1730611800, {2024, 11, 3, 1, 30, 0, true}},   // first 01:30
    {"America/New_York", 1730615400, {2024, 11, 3, 1, 30, 0, false}},  // second 01:30
    {"America/New_York", 1704067200, {2023, 12, 31, 19, 0, 0, false}},
};

class ICalTimeZoneDstTest : public ::testing::TestWithParam<DstCase> {};

void expectSameDate(const ical::time& expected, const ical::time& actual)
{
    EXPECT_EQ(expected.year, actual.year);
    EXPECT_EQ(expected.month, actual.month);
    EXPECT_EQ(expected.day, actual.day);
    EXPECT_EQ(expected.hour, actual.hour);
    EXPECT_EQ(expected.minute, actual.minute);
    EXPECT_EQ(expected.second, actual.second);
    EXPECT_EQ(expected.isDaylight, actual.isDaylight);
}

TEST_P(ICalTimeZoneDstTest, convertsBothWaysThroughTheBuiltinZone)
{
    const DstCase& c = GetParam();
    const ical::TimeZone zone = ical::TimeZone::fromOlsonCityName(c.city);
    ASSERT_FALSE(zone.isSystem());
    ical::time date;
    zone.convertFromUTC(c.instant, date);
    expectSameDate(c.local, date);
    EXPECT_EQ(c.instant, zone.convertToUTC(c.local));
}

TEST_P(ICalTimeZoneDstTest, systemZoneFollowsTheConfiguredLocalZone)
{
    const DstCase& c = GetParam();
    ScopedTZ tz(c.city);
    ical::time date;
    ical::TimeZone::system().convertFromUTC(c.instant, date);
    expectSameDate(c.local, date);
    EXPECT_EQ(c.instant, ical::TimeZone::system().convertToUTC(c.local));
}

TEST_P(ICalTimeZoneDstTest, floatingZoneReplacesTheLocalZoneUntilReset)
{
    const DstCase& c = GetParam();
    ScopedTZ tz("Asia/Tokyo");
    ical::TimeZone::setFloatingTimeZone(ical::TimeZone::fromOlsonCityName(c.city));
    ical::time date;
    ical::TimeZone::system().convertFromUTC(c.instant, date);
    const int64_t back = ical::TimeZone::system().convertToUTC(c.local);
    ical::TimeZone::setFloatingTimeZone(ical::TimeZone::system());
    expectSameDate(c.local, date);
    EXPECT_EQ(c.instant, back);

    ical::TimeZone::system().convertFromUTC(c.instant, date);
    ical::time tokyo;
    ical::TimeZone::fromOlsonCityName("Asia/Tokyo").convertFromUTC(c.instant, tokyo);
    expectSameDate(tokyo, date);
}

INSTANTIATE_TEST_SUITE_P(ICalTransitions, ICalTimeZoneDstTest, ::testing::ValuesIn(s_aDstCases),
                         [](const ::testing::TestParamInfo<DstCase>& info) {
                             std::string name = std::string(info.param.city).substr(0, 2) + "_" +
                                                std::to_string(info.param.instant);
                             return name;
                         });

TEST(ICalTimeZoneTest, daylightFlagOnlyPicksBetweenTheReadingsOfARepeatedHour)
{
    ScopedTZ tz("Europe/Zurich");
    for (const ical::TimeZone& zone : {ical::TimeZone::fromOlsonCityName("Europe/Zurich"), ical::TimeZone::system()}) {
        // A winter time reads the same whatever the flag says.
        EXPECT_EQ(1705282200, zone.convertToUTC({2024, 1, 15, 2, 30, 0, true}));
        EXPECT_EQ(1705282200, zone.convertToUTC({2024, 1, 15, 2, 30, 0, false}));
        EXPECT_EQ(1719826200, zone.convertToUTC({2024, 7, 1, 11, 30, 0, false}));
    }
}

TEST(ICalTimeZoneTest, namesTheirZones)
{
    EXPECT_EQ(std::string(icaltimezone_get_tzid(icaltimezone_get_utc_timezone())), ical::TimeZone("UTC").tzid());
    EXPECT_EQ("", ical::TimeZone(std::string()).tzid());
    EXPECT_EQ("", ical::TimeZone::system().tzid());
    EXPECT_TRUE(ical::TimeZone::system().isSystem());
    EXPECT_EQ(ical::TimeZone::utc().zone(), ical::TimeZone("UTC").zone());
    EXPECT_EQ(ical::TimeZone::utc().zone(), ical::TimeZone::fromOlsonCityName("UTC").zone());
    EXPECT_TRUE(ical::TimeZone::fromOlsonCityName(nullptr).isSystem());
    EXPECT_TRUE(ical::TimeZone::fromOlsonCityName("").isSystem());

    const ical::TimeZone zurich = ical::TimeZone::fromOlsonCityName("Europe/Zurich");
    EXPECT_NE(std::string::npos, zurich.tzid().find("Europe/Zurich"));
    // A built-in zone is found again by its TZID; an unknown TZID is the system zone.
    EXPECT_EQ(zurich.zone(), ical::TimeZone(zurich.tzid()).zone());
    EXPECT_TRUE(ical::TimeZone("No/Such_Zone").isSystem());
}

TEST(ICalTimeZoneTest, unknownCityConvertsLikeTheSystemZone)
{
    ScopedTZ tz("America/New_York");
    const ical::TimeZone mars = ical::TimeZone::fromOlsonCityName("Mars/Olympus");
    EXPECT_TRUE(mars.isSystem());
    EXPECT_EQ("", mars.tzid());
    for (int64_t instant : {int64_t(0), int64_t(1710054000), int64_t(1730615400)}) {
        ical::time a, b;
        mars.convertFromUTC(instant, a);
        ical::TimeZone::system().convertFromUTC(instant, b);
        expectSameDate(b, a);
    }
}

TEST(ICalTimeZoneTest, copiesOfAnOwnedZoneOwnTheirOwnCopies)
{
    const ical::TimeZone zurich = ical::TimeZone::fromOlsonCityName("Europe/Zurich");
    ical::TimeZone owned(zurich.zone(), true);
    ASSERT_TRUE(owned.isOwned());
    EXPECT_NE(zurich.zone(), owned.zone());
    EXPECT_EQ(zurich.tzid(), owned.tzid());

    ical::TimeZone copy(owned);
    EXPECT_TRUE(copy.isOwned());
    EXPECT_NE(owned.zone(), copy.zone());

    ical::TimeZone assigned = ical::TimeZone::utc();
    assigned = copy;
    EXPECT_TRUE(assigned.isOwned());
    EXPECT_NE(copy.zone(), assigned.zone());
    assigned = assigned;  // self-assignment keeps the zone
    EXPECT_EQ(zurich.tzid(), assigned.tzid());

    ical::time date;
    assigned.convertFromUTC(1711846800, date);
    EXPECT_EQ(3, date.hour);

    // Shared handles never own; clear() gives the system zone.
    ical::TimeZone shared(zurich);
    EXPECT_FALSE(shared.isOwned());
    EXPECT_EQ(zurich.zone(), shared.zone());
    copy.clear();
    EXPECT_TRUE(copy.isSystem());
    EXPECT_FALSE(copy.isOwned());
}

TEST(ICalTimeZoneTest, ownedCopyOfACalendarZoneOutlivesTheCalendar)
{
    const char* definition =
        "BEGIN:VTIMEZONE\nTZID:Europe/Zurich\nBEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
        "DTSTART:19700329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\nBEGIN:STANDARD\n"
        "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
        "END:STANDARD\nEND:VTIMEZONE\n";
    icaltimezone* original = icaltimezone_new();
    ASSERT_TRUE(icaltimezone_set_component(original, icalparser_parse_string(definition)));
    ical::time date;
    ical::TimeZone(original, false).convertFromUTC(1711846800, date);  // expands 2024 only
    ical::TimeZone copy(original, true);
    icaltimezone_free(original, 1);
    EXPECT_EQ("Europe/Zurich", copy.tzid());
    copy.convertFromUTC(1909112400, date);  // 2030-07-01T05:00:00Z
    EXPECT_EQ(7, date.hour);
    EXPECT_TRUE(date.isDaylight);
    ical::TimeZone second(copy);
    copy.clear();
    second.convertFromUTC(1924992000, date);  // 2031-01-01T00:00:00Z
    EXPECT_EQ(1, date.hour);
    EXPECT_FALSE(date.isDaylight);
}

TEST(ICalTimeZoneTest, setsKeepOneZonePerTzid)
{
    std::set<ical::TimeZone> zones;
    ical::TimeZone::addBuiltinZonesToSet(zones);
    EXPECT_GT(zones.size(), 300u);
    const size_t before = zones.size();
    zones.insert(ical::TimeZone::fromOlsonCityName("Europe/Zurich"));
    EXPECT_EQ(before, zones.size());
    zones.insert(ical::TimeZone::system());
    zones.insert(ical::TimeZone::fromOlsonCityName("Mars/Olympus"));
    EXPECT_EQ(before + 1, zones.size());
    EXPECT_EQ("", zones.begin()->tzid());
}

TEST(ICalTimeZoneTest, writesInstantsAsTextInTheZone)
{
    const int64_t instant = 1709633730;  // 2024-03-05T10:15:30Z
    EXPECT_EQ("Tue, 05 Mar 2024 10:15:30 GMT", ical::TimeZone::utc().rfc822(instant));
    EXPECT_EQ("20240305T101530Z", ical::TimeZone::utc().iso8601(instant));
    // Other zones write their wall-clock time under the same fixed suffixes.
    const ical::TimeZone zurich = ical::TimeZone::fromOlsonCityName("Europe/Zurich");
    EXPECT_EQ("Tue, 05 Mar 2024 11:15:30 GMT", zurich.rfc822(instant));
    EXPECT_EQ("20240305T111530Z", zurich.iso8601(instant));
    EXPECT_EQ("2024/03/05 11:15:30", zurich.strftime("%Y/%m/%d %H:%M:%S", instant));
}

}  // namespace
