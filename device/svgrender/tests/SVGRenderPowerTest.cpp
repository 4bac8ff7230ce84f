/*
 * Checks which screen power command the renderer queues when rendering starts at a given moment of
 * a weekly on/off timetable. start() fills the configuration, plants an automaton whose queue can
 * be read, sets the wall clock and only then starts rendering; the tests compare that queue as
 * sorted text lines. The fixture fixes the time zone before a moment is converted, since the
 * timetable and the printed weekly times are both local.
 */
#include "RenderTestSupport.h"
#include "device/comportfsm/testing/StepAutomaton.h"
#include "device/resac/calendar/ICalTime.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svgrender/SVGDisplay.h"
#include "utils/tests/LogCapture.h"
#include "utils/tests/ScopedTZ.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace svgrendertest;

namespace {

// The automaton's display queue as "once PowerOn" or "weekly PowerOff Mon 08:00:00" lines
// (weekly times in local time); its clock stays at 0, so nothing is ever due.
class MonitorQueue : public comport::sim::StepAutomaton {
public:
    MonitorQueue() : StepAutomaton(0) {}
    std::vector<std::string> lines()
    {
        static const char* const kDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<std::string> out;
        for (const auto& [time, m] : m_mmMonitor) {
            if (m.m_eRepeat == Weekly) {
                ical::time local;
                // The queue's keys are nanoseconds since the epoch, while the conversion takes
                // seconds.
                ical::TimeZone::system().convertFromUTC(time.count() / 1000000000, local);
                out.push_back(strfmt("weekly %s %s %02d:%02d:%02d", m.m_strCommand.c_str(), kDay[local.dayOfWeek() - 1],
                                     local.hour, local.minute, local.second));
            } else {
                // A one-off command queued for a moment other than wallClock gets a suffix, so
                // comparing with plain "once PowerOn" catches a wrong time as well as a wrong
                // command.
                out.push_back("once " + m.m_strCommand + (time.count() == wallClock ? "" : " at another time"));
            }
        }
        // Sorting makes the order independent of the queue times: "once" comes before "weekly",
        // and "PowerOff" before "PowerOn".
        std::sort(out.begin(), out.end());
        return out;
    }
    int64_t wallClock = 0;
};

// Local time (in the zone in force) of a day in the week of Monday 2024-03-04.
int64_t localTime(int dayOfWeek, int hour, int minute)
{
    ical::time t;
    t.year = 2024;
    t.month = 3;
    t.day = 3 + dayOfWeek; // 3 March 2024 was a Sunday
    t.hour = hour;
    t.minute = minute;
    // Zurich is one hour ahead of UTC in early March, so Monday 12:00 gives 11:00 UTC on 4 March,
    // in nanoseconds.
    return ical::TimeZone::system().convertToUTC(t) * 1000000000;
}

// One day's switch times, with day 0 for Sunday to 6 for Saturday; a null time means no such
// switch that day.
struct Day {
    int day;
    const char *on, *off;
};

struct PowerCase {
    const char* what;
    std::vector<Day> timetable;
    // Kept as parts because the cases are built outside the fixture, which sets the zone that
    // localTime() needs.
    int day, hour, minute;
    const char* state;
};

class SVGRenderPowerTest : public ::testing::TestWithParam<PowerCase> {
protected:
    SVGRenderPowerTest() : m_tz("Europe/Zurich") {}
    // A renderer whose automaton is a MonitorQueue; the timetable and wall clock as given.
    void start(const std::vector<Day>& timetable, int64_t wallClock)
    {
        rig = std::make_unique<RenderRig>();
        SVGRenderConfig config = rig->render->config();
        std::array<std::string, 14> texts;
        for (const Day& d : timetable) {
            // Two slots per day, on then off: Friday (5) fills 10 and 11, Saturday ends at 13.
            texts[2 * d.day] = d.on ? d.on : "";
            texts[2 * d.day + 1] = d.off ? d.off : "";
        }
        config.io.setOnOff(texts);
        config.io.enablePowerSave = true; // the automaton keeps display commands in its own queue
        rig->render->setConfig(config, false);
        rig->render->setAutomatonFactory([this](bool) {
            auto a = std::make_unique<MonitorQueue>();
            // The raw pointer is taken before ownership moves to the renderer, so it is usable
            // only while the renderer keeps this automaton.
            queue = a.get();
            return std::unique_ptr<comport::Automaton>(std::move(a));
        });
        rig->render->setWallClock(svg::UTCClockValue(wallClock));
        rig->render->startRendering(false);
        // The automaton must exist by now; lines() compares with this value, so it has to be set
        // before the queue is read.
        queue->wallClock = wallClock;
    }
    // Declared before rig, so the zone is still in force while the renderer is destroyed.
    ScopedTZ m_tz;
    std::unique_ptr<RenderRig> rig;
    MonitorQueue* queue = nullptr;
};

TEST_P(SVGRenderPowerTest, postsThePresentStateOfTheTimetable)
{
    const PowerCase& c = GetParam();
    start(c.timetable, localTime(c.day, c.hour, c.minute));
    auto lines = queue->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string("once ") + c.state) << c.what;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("once", 0) == 0; }),
              1)
        << c.what;
}

const std::vector<Day> kMonday{{1, "08:00", "18:00"}};
// On comes later than off here, so the screen is dark from 06:00 to 22:00 on Wednesday and stays
// on into Thursday.
const std::vector<Day> kNight{{3, "22:00", "06:00"}};
// With equal times the on switch wins, at 09:00 and when carried to the next day.
const std::vector<Day> kEqual{{3, "09:00", "09:00"}};
const std::vector<Day> kFriday{{5, nullptr, "20:00"}};

// The state is not carried over from the week before: at Monday 07:00 last Monday's 18:00 off
// would give PowerOff, yet PowerOn is expected.
INSTANTIATE_TEST_SUITE_P(Timetables, SVGRenderPowerTest,
                         ::testing::Values(PowerCase{"no timetable", {}, 1, 12, 0, "PowerOn"},
                                           PowerCase{"Monday 07:00, nothing earlier", kMonday, 1, 7, 0, "PowerOn"},
                                           PowerCase{"Monday 12:00", kMonday, 1, 12, 0, "PowerOn"},
                                           PowerCase{"Monday 19:00", kMonday, 1, 19, 0, "PowerOff"},
                                           PowerCase{"Tuesday 10:00, carried", kMonday, 2, 10, 0, "PowerOff"},
                                           PowerCase{"night day 03:00, carried from nothing", kNight, 3, 3, 0,
                                                     "PowerOn"},
                                           PowerCase{"night day 07:00", kNight, 3, 7, 0, "PowerOff"},
                                           PowerCase{"night day 23:00", kNight, 3, 23, 0, "PowerOn"},
                                           PowerCase{"next day 03:00, carried on", kNight, 4, 3, 0, "PowerOn"},
                                           PowerCase{"equal times, before", kEqual, 3, 8, 0, "PowerOn"},
                                           PowerCase{"equal times, at", kEqual, 3, 9, 0, "PowerOn"},
                                           PowerCase{"equal times carried", kEqual, 4, 8, 0, "PowerOn"},
                                           PowerCase{"Friday 19:00", kFriday, 5, 19, 0, "PowerOn"},
                                           PowerCase{"Friday 21:00", kFriday, 5, 21, 0, "PowerOff"},
                                           PowerCase{"Saturday 10:00", kFriday, 6, 10, 0, "PowerOff"}));

TEST_F(SVGRenderPowerTest, queuesTheWeeklyCommandsOnceWhateverTheCalls)
{
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::ComPortFsm));
    start(kMonday, localTime(1, 12, 0));
    const std::vector<std::string> want{"once PowerOn", "weekly PowerOff Mon 18:00:00", "weekly PowerOn Mon 08:00:00"};
    EXPECT_EQ(queue->lines(), want);
    // Configuring again must replace the weekly entries, not add a second pair, and must not queue
    // another one-off command.
    rig->render->configurePowerSave();
    EXPECT_EQ(queue->lines(), want);
    std::string text = log.text();
    EXPECT_NE(text.find("INFO Adding auto power on for mondays at 08:00:00"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO Adding auto power off for mondays at 18:00:00"), std::string::npos);
    EXPECT_NE(text.find("INFO Removed existing power schedule"), std::string::npos);
    EXPECT_NE(text.find("INFO Turning On the screen"), std::string::npos);
}

TEST_F(SVGRenderPowerTest, withoutATimetableOnlyTheScreenIsTurnedOn)
{
    start({}, localTime(1, 12, 0));
    EXPECT_EQ(queue->lines(), std::vector<std::string>{"once PowerOn"});
}

} // namespace
