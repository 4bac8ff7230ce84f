#include "device/svgrender/SVGRenderConfig.h"

#include "device/svgrender/SVGConfig.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace {

struct TimeCase {
    const char* text;
    bool ok;
    uint32_t h, m, s;
};

class TimeOfDayTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeOfDayTest, parsesHoursMinutesAndSecondsOrRejects)
{
    const TimeCase& c = GetParam();
    uint32_t h = 99, m = 99, s = 99;
    EXPECT_EQ(parseTimeOfDay(c.text, h, m, s), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(h, c.h) << c.text;
        EXPECT_EQ(m, c.m) << c.text;
        EXPECT_EQ(s, c.s) << c.text;
    } else {
        EXPECT_EQ(h, 99u) << "a failed parse writes nothing: " << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TimeOfDayTest,
                         ::testing::Values(TimeCase{"7", true, 7, 0, 0}, TimeCase{"7:30", true, 7, 30, 0},
                                           TimeCase{"07h30", true, 7, 30, 0}, TimeCase{"7.30.15", true, 7, 30, 15},
                                           TimeCase{"7:30m15", true, 7, 30, 15}, TimeCase{"7:30:75", true, 7, 30, 0},
                                           TimeCase{"23:59:59", true, 23, 59, 59}, TimeCase{"0", true, 0, 0, 0},
                                           TimeCase{"24", false, 0, 0, 0}, TimeCase{"7:60", false, 0, 0, 0},
                                           TimeCase{"7-30", false, 0, 0, 0}, TimeCase{"7:", false, 0, 0, 0},
                                           TimeCase{"", false, 0, 0, 0}, TimeCase{"-1", false, 0, 0, 0},
                                           TimeCase{"7:30x", false, 0, 0, 0}, TimeCase{"h30", false, 0, 0, 0}));

using OnOffHours = SVGRenderConfig::IOConfig::OnOffHours;

TEST(OnOffHoursTest, anInvalidOnTimeIsLoggedAndOnlyTheOffHalfIsSet)
{
    LogCapture log("qov.config");
    OnOffHours h;
    h.setOnOff("25", "18:00");
    EXPECT_FALSE(h.on);
    EXPECT_TRUE(h.off);
    EXPECT_EQ(h.offHour, 18u);
    EXPECT_EQ(h.toString(), "Off at 18:00");
    EXPECT_NE(log.text().find("ERROR Invalid power on time ignored: 25"), std::string::npos) << log.text();
}

TEST(OnOffHoursTest, blanksAroundATimeAreTrimmedButTheMessageKeepsThem)
{
    LogCapture log("qov.config");
    OnOffHours h;
    h.setOnOff("  7h05 ", "");
    EXPECT_TRUE(h.on);
    EXPECT_FALSE(h.off);
    EXPECT_EQ(h.onHour, 7u);
    EXPECT_EQ(h.onMinute, 5u);
    EXPECT_EQ(h.toString(), "On at 07:05");
    h.setOnOff("8", " x ");
    EXPECT_NE(log.text().find("Invalid power off time ignored:  x \n"), std::string::npos) << log.text();
    h.setOnOff("8:00", "20:00");
    EXPECT_EQ(h.toString(), "On from 08:00 to 20:00");
}

TEST(OnOffHoursTest, equalityLooksOnlyAtTheHalvesThatAreSet)
{
    OnOffHours a, b;
    EXPECT_EQ(a, b);
    a.setOnOff("8", "");
    EXPECT_NE(a, b);
    b.setOnOff("8:00:00", "");
    EXPECT_EQ(a, b);
    b.offHour = 12; // meaningless while off is clear
    EXPECT_EQ(a, b);
    b.setOnOff("8:00:01", "");
    EXPECT_NE(a, b);
}

TEST(IOConfigTest, theDailyFormCopiesSundayAndTheWeeklyFormSetsEachDay)
{
    SVGRenderConfig::IOConfig io;
    EXPECT_FALSE(io.autoOnOff());
    io.setOnOff("8:00", "20:00");
    for (const auto& d : io.onOff)
        EXPECT_EQ(d.toString(), "On from 08:00 to 20:00");
    std::array<std::string, 14> week{};
    week[2] = "9"; // Monday on
    io.setOnOff(week);
    EXPECT_TRUE(io.autoOnOff());
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(io.onOff[d].toString(), d == 1 ? "On at 09:00" : "") << d;
    SVGRenderConfig::IOConfig other = io;
    EXPECT_EQ(io, other);
    other.logIO = true;
    EXPECT_NE(io, other);
}

TEST(SVGRenderConfigTest, defaultsMatchThePlayersExpectations)
{
    SVGRenderConfig r;
    EXPECT_EQ(r.maxLatency.kind, svg::ClockValue::Resolved);
    EXPECT_EQ(r.maxLatency.ticks, std::chrono::milliseconds(750));
    EXPECT_EQ(r.interactLatency.ticks, std::chrono::milliseconds(60));
    EXPECT_EQ(r.audioLayout, 3u);
    EXPECT_EQ(r.background, "ChessBoard");
    EXPECT_EQ(r.info, "default");
    EXPECT_EQ(r.htmlEngine, 2);
    EXPECT_TRUE(r.updateFPS);
    EXPECT_TRUE(r.hurryUp);
    EXPECT_DOUBLE_EQ(r.volume, 1.0);
}

} // namespace
