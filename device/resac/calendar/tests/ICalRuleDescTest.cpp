/*
 * Checks how a rule description moves between three forms: an RRULE property, the plain fields,
 * and the libical rule built from those fields. Rule texts are parsed and written by libical
 * itself, which serves as the yardstick. set() fills both the fields and the compiled rule,
 * clear() drops only the compiled rule, and compile() builds it again from the fields. The
 * compiled results are compared as text or slot by slot.
 */
#include "device/resac/calendar/ICalRuleDesc.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <memory>
#include <string>

namespace {

using Day = ical::RuleDesc::DayOfTheWeek;

// An RRULE property over the rule text; freed by the deleter.
std::unique_ptr<icalproperty, void (*)(icalproperty*)> rruleProperty(const char* text)
{
    return {icalproperty_new_rrule(icalrecurrencetype_from_string(text)), icalproperty_free};
}

std::string asText(const icalrecurrencetype* r)
{
    if (!r)
        return "<none>";
    // The _r form hands over a buffer that the caller must free, so the text is copied out before
    // the buffer goes.
    char* s = icalrecurrencetype_as_string_r(const_cast<icalrecurrencetype*>(r));
    std::string text = s ? s : "";
    icalmemory_free_buffer(s);
    return text;
}

// Passes the text through libical's parser and writer, so a comparison does not depend on the
// order in which the test's text lists its parts.
std::string canonical(const char* text)
{
    icalrecurrencetype r = icalrecurrencetype_from_string(text);
    return asText(&r);
}

struct RoundTrip {
    const char* rule;
    const char* back;  // null: libical's own rendering of the rule
};

class ICalRuleDescRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ICalRuleDescRoundTripTest, compilesBackToTheRuleItRead)
{
    const RoundTrip& c = GetParam();
    auto prop = rruleProperty(c.rule);
    ical::RuleDesc desc;
    desc.set(prop.get());
    // set() compiles as well as reading the fields, so a rule is expected here before any call to
    // compile().
    ASSERT_NE(nullptr, desc.compiled());
    // Forget the compiled form: the plain fields alone must carry the rule.
    ical::RuleDesc copy(desc);
    copy.clear();
    ASSERT_EQ(nullptr, copy.compiled());
    EXPECT_TRUE(copy.compile());
    EXPECT_EQ(c.back ? std::string(c.back) : canonical(c.rule), asText(copy.compiled())) << c.rule;
}

const RoundTrip s_aRoundTrips[] = {
    {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10", nullptr},
    {"FREQ=MONTHLY;UNTIL=20241231;BYDAY=-1FR", nullptr},
    {"FREQ=MONTHLY;BYDAY=2MO,-2TH", nullptr},
    {"FREQ=YEARLY;BYMONTH=1,12;BYMONTHDAY=1,-1", nullptr},
    {"FREQ=DAILY;INTERVAL=2;BYHOUR=9,17;BYMINUTE=0,30;BYSECOND=15", nullptr},
    {"FREQ=YEARLY;BYWEEKNO=1,-1;BYDAY=MO;WKST=MO", nullptr},
    {"FREQ=WEEKLY;BYDAY=SU,SA;WKST=SA", nullptr},
    {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1,1", nullptr},
    {"FREQ=YEARLY;BYYEARDAY=1,100,-1", nullptr},
    {"FREQ=HOURLY;INTERVAL=3", nullptr},
    {"FREQ=MINUTELY;COUNT=5", nullptr},
    {"FREQ=SECONDLY", nullptr},
    // UNTIL is written back as a date: its time of day is dropped.
    {"FREQ=DAILY;UNTIL=20241231T235959Z", "FREQ=DAILY;UNTIL=20241231"},
};

INSTANTIATE_TEST_SUITE_P(ICalRules, ICalRuleDescRoundTripTest, ::testing::ValuesIn(s_aRoundTrips));

TEST(ICalRuleDescTest, readsWeeklyRuleFields)
{
    auto prop = rruleProperty("FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10");
    ical::RuleDesc desc;
    desc.set(prop.get());
    EXPECT_EQ(4, desc.freq);
    EXPECT_EQ(1, desc.interval);
    // An entry is a position and a weekday counted from Sunday as 0. Position 0 stands for a day
    // without a number, so MO,WE becomes {0, 1} and {0, 3}.
    EXPECT_EQ((std::vector<Day>{{0, 1}, {0, 3}}), desc.byDay);
    EXPECT_EQ(10, desc.count);
    EXPECT_EQ(1, desc.weekStart);  // libical's default week start is Monday
}

TEST(ICalRuleDescTest, readsLastFridayUntilADate)
{
    auto prop = rruleProperty("FREQ=MONTHLY;UNTIL=20241231;BYDAY=-1FR");
    ical::RuleDesc desc;
    desc.set(prop.get());
    EXPECT_EQ(5, desc.freq);
    // A rule ended by UNTIL reads as count 0, whereas the rule with neither COUNT nor UNTIL in
    // monthsCountFromZero reads as -1.
    EXPECT_EQ(0, desc.count);
    EXPECT_EQ(2024, desc.until.year);
    EXPECT_EQ(12, desc.until.month);
    EXPECT_EQ(31, desc.until.day);
    EXPECT_EQ((std::vector<Day>{{-1, 5}}), desc.byDay);
    desc.compile();
    // libical packs both values into one number, position * 8 + weekday with Sunday as 1, negated
    // as a whole when counting from the end: -1FR is -(1 * 8 + 6) = -14. The slot after the last
    // entry holds the end marker.
    EXPECT_EQ(-14, desc.compiled()->by_day[0]);
    EXPECT_EQ(ICAL_RECURRENCE_ARRAY_MAX, desc.compiled()->by_day[1]);
}

// The field holds months from 0 while libical counts from 1, so compile() has to add the one back.
TEST(ICalRuleDescTest, monthsCountFromZero)
{
    auto prop = rruleProperty("FREQ=YEARLY;BYMONTH=1,12");
    ical::RuleDesc desc;
    desc.set(prop.get());
    EXPECT_EQ((std::vector<int32_t>{0, 11}), desc.byMonth);
    EXPECT_EQ(-1, desc.count);
    desc.compile();
    EXPECT_EQ(1, desc.compiled()->by_month[0]);
    EXPECT_EQ(12, desc.compiled()->by_month[1]);
}

TEST(ICalRuleDescTest, ruleWithoutFrequencyLeavesNoRule)
{
    icalrecurrencetype none;
    icalrecurrencetype_clear(&none);
    std::unique_ptr<icalproperty, void (*)(icalproperty*)> prop(icalproperty_new_rrule(none), icalproperty_free);
    ical::RuleDesc desc;
    // Compiling the default fields first gives set() an old rule to drop. On a fresh object the
    // null check would pass even if set() did nothing.
    desc.compile();
    desc.set(prop.get());
    EXPECT_EQ(nullptr, desc.compiled());
}

TEST(ICalRuleDescTest, compileCutsListsAndCounts)
{
    ical::RuleDesc desc;
    for (int i = 0; i < 30; ++i)
        desc.byHour.push_back(i);
    for (int i = 0; i < 400; ++i)
        desc.byDay.push_back({0, uint8_t(i % 7)});
    desc.count = 70000;
    EXPECT_TRUE(desc.compile());
    const icalrecurrencetype& r = *desc.compiled();
    // Of the 30 hours, 0 to 23 are kept and slot 24 holds the end marker. The 400 weekdays are cut
    // too, leaving the last slot of by_day for its marker.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(i, r.by_hour[i]);
    EXPECT_EQ(ICAL_RECURRENCE_ARRAY_MAX, r.by_hour[24]);
    EXPECT_EQ(ICAL_RECURRENCE_ARRAY_MAX, r.by_day[ICAL_BY_DAY_SIZE - 1]);
    // Only the low 16 bits of the count survive: 70000 - 65536 = 4464.
    EXPECT_EQ(4464, r.count);
    EXPECT_EQ(3, r.freq);
    EXPECT_TRUE(icaltime_is_null_time(r.until));

    // Out-of-range weekdays fall back to Sunday.
    ical::RuleDesc odd;
    odd.byDay = {{2, 9}, {-1, 7}};
    odd.weekStart = 12;
    odd.compile();
    // The positions are kept although the weekdays are replaced: {2, 9} gives 17 and {-1, 7} gives
    // -9.
    EXPECT_EQ(2 * 8 + 1, odd.compiled()->by_day[0]);
    EXPECT_EQ(-8 - 1, odd.compiled()->by_day[1]);
    EXPECT_EQ(ICAL_SUNDAY_WEEKDAY, odd.compiled()->week_start);
}

TEST(ICalRuleDescTest, clearKeepsTheFieldsForALaterCompile)
{
    auto prop = rruleProperty("FREQ=MONTHLY;INTERVAL=2;BYDAY=1SU;COUNT=4");
    ical::RuleDesc desc;
    desc.set(prop.get());
    const std::string before = asText(desc.compiled());
    desc.clear();
    EXPECT_EQ(nullptr, desc.compiled());
    EXPECT_EQ(5, desc.freq);
    EXPECT_EQ(4, desc.count);
    desc.compile();
    EXPECT_EQ(before, asText(desc.compiled()));
}

TEST(ICalRuleDescTest, copiesOwnTheirCompiledRule)
{
    auto prop = rruleProperty("FREQ=DAILY;COUNT=3");
    ical::RuleDesc a;
    a.set(prop.get());
    ical::RuleDesc b(a);
    ASSERT_NE(nullptr, b.compiled());
    EXPECT_NE(a.compiled(), b.compiled());
    ical::RuleDesc c;
    c = a;
    EXPECT_NE(a.compiled(), c.compiled());
    // The copy in b must outlive the rule of a. Assigning the cleared a must also remove the rule
    // that c already held, while the plain count still comes across.
    a.clear();
    EXPECT_EQ("FREQ=DAILY;COUNT=3", asText(b.compiled()));
    c = a;
    EXPECT_EQ(nullptr, c.compiled());
    EXPECT_EQ(3, c.count);
}

}  // namespace
