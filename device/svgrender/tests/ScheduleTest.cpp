// Schedules are evaluated at chosen wall-clock times, set through the schedule clock, in the time
// zone UTC.
#include "device/svgrender/SVGPlayer.h"

#include "ConfigTestSupport.h"
#include "PlayerDoubles.h"
#include "utils/JSON.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

using namespace svgrendertest;

namespace {

// Epoch seconds of a UTC date and time.
int64_t utc(int y, int mo, int d, int h, int mi)
{
    // struct tm counts years from 1900 and months from 0, so May 2024 is 124 and 4. timegm reads
    // the fields as UTC whatever TZ says; utc(2024, 5, 1, 9, 0) is 1714554000.
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    return static_cast<int64_t>(timegm(&t));
}

// A player whose one source is an interface document linking to a schedule file, all kept in a
// scratch directory. Without a display the player gets no input either, which is enough for
// calling openSource() and findActive() directly; startPlay() is used with a display.
struct ScheduleWorld {
    explicit ScheduleWorld(SVGDisplay* display = nullptr)
    {
        initEngineNames();
        ResourceFactoryConfig cfg;
        cfg.tempDir = scratch.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "");
        factory->addVirtualHost(URI::fromString("qov://interface"), URI::fromFileName(scratch.path() + "/"));
        scratch.write("index.svg", "<svg><a xlink:href='/schedule/abc/schedule.json'/></svg>");
        for (const char* f : {"a.svg", "b.svg", "c.svg"})
            scratch.write(std::string("schedule/") + f, "<svg/>");
        config = std::make_unique<SVGPlayerConfig>(nullptr, factory.get(), true);
        config->sources[-99] = URI::fromString("qov://interface/index.svg");
        auto r = std::make_unique<FakeRender>(factory.get());
        // Taken before the move, since the player owns the renderer from then on; the tests look
        // through this pointer at what was opened.
        render = r.get();
        player = std::make_unique<SVGPlayer>(nullptr, display, *config, factory.get(), std::move(r),
                                             display ? std::make_unique<FakeInput>() : nullptr);
    }
    // Writes the file that index.svg links to. openSource() needs it, whereas active() evaluates
    // its text directly and touches no file.
    void schedule(const std::string& json) { scratch.write("schedule/abc/schedule.json", json); }
    std::vector<SVGPlayer::ScheduledItem> active(const std::string& json)
    {
        JSON::Ptr root = JSON::parse(json);
        return player->findActive(root.get());
    }

    Scratch scratch;
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<SVGPlayerConfig> config;
    FakeRender* render = nullptr;
    // Declared last and so destroyed first, while the configuration, the factory and the scratch
    // files it was built with still exist.
    std::unique_ptr<SVGPlayer> player;
};

// One moment and the checks to run at it. The name also becomes the test's name, so it must be
// unique and made of letters and digits only.
struct ScheduleCase {
    const char* name;
    const char* when; // the schedule clock's time, UTC
    std::function<void(ScheduleWorld&)> check;
};

// The time zone UTC and no schedule clock for the test's life.
struct UTCZone {
    UTCZone()
    {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one are different settings, so the flag is kept beside the
        // text. The text is copied because setenv may invalidate the pointer from getenv.
        m_bHadTZ = tz != nullptr;
        m_strTZ = tz ? tz : "";
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UTCZone()
    {
        // The clock hook is static and would otherwise still be set for the tests that follow in
        // the same process.
        SVGPlayer::ms_pfnScheduleClock = nullptr;
        if (m_bHadTZ)
            setenv("TZ", m_strTZ.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool m_bHadTZ = false;
    std::string m_strTZ;
};

class ScheduleAtTest : public ::testing::TestWithParam<ScheduleCase> {
protected:
    void SetUp() override
    {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        // All six fields are required; a fatal failure here keeps the test body from running at a
        // wrong moment.
        ASSERT_EQ(std::sscanf(GetParam().when, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
        s_now = utc(y, mo, d, h, mi) + s;
        SVGPlayer::ms_pfnScheduleClock = [] { return s_now; };
    }
    // Static because the clock lambda captures nothing and so cannot reach a member of the
    // fixture.
    static inline int64_t s_now = 0;
    UTCZone m_zone;
};

TEST_P(ScheduleAtTest, evaluatesTheScheduleAtItsMoment)
{
    // Built after SetUp() has set the clock, so the player already sees the case's moment while it
    // is constructed.
    ScheduleWorld w;
    GetParam().check(w);
}

// Both events end at 11:00: 09:00 plus 7200 s and 10:00 plus 3600 s. They overlap from 10:00 on.
const char* kNineAndTen = R"([
  {"resource": {"href": "/schedule/a.svg"}, "startDate": "2024-05-01", "startTime": "09:00", "duration": 7200},
  {"resource": {"href": "/schedule/b.svg"}, "startDate": "2024-05-01", "startTime": "10:00", "duration": 3600}
])";

// Days count from 1 for Monday, so this runs on Mondays and Wednesdays from 08:00 to 09:00. There
// is no endDate, so it goes on in the weeks after 1 May, itself a Wednesday.
const char* kMondayWednesday = R"([
  {"resource": {"href": "/schedule/a.svg"}, "startDate": "2024-05-01", "days": [1, 3], "startTime": "08:00",
   "duration": 3600}
])";

// The end date is exclusive: the event covers 1 and 2 May and is over at midnight as 3 May begins.
const char* kTwoDays = R"([
  {"resource": {"href": "/schedule/a.svg"}, "startDate": "2024-05-01", "endDate": "2024-05-03"}
])";

INSTANTIATE_TEST_SUITE_P(
    Table, ScheduleAtTest,
    ::testing::Values(
        ScheduleCase{"laterStartWins", "2024-05-01 10:30:00",
                     [](ScheduleWorld& w) {
                         w.schedule(kNineAndTen);
                         const URI& got = w.player->openSource(*w.config, true);
                         // The returned URI is the configured source, not the scheduled document
                         // it led to; that one shows up only in the renderer's list.
                         EXPECT_EQ(got.toString(), "qov://interface/index.svg");
                         EXPECT_EQ(w.render->openedList().back(), "qov://interface/schedule/b.svg");
                         // At 10:30 no further start is due, so the next switch is the common end
                         // at 11:00.
                         EXPECT_EQ(w.player->nextScheduleSwitch(), utc(2024, 5, 1, 11, 0));
                         EXPECT_EQ(w.render->auxList(), std::vector<std::string>{"monitor:PowerOn"});
                         auto list = w.active(kNineAndTen);
                         ASSERT_EQ(list.size(), 2u);
                         // The list runs from the earlier start to the later one, and the last
                         // entry is the one that plays.
                         EXPECT_EQ(list[0].begin, utc(2024, 5, 1, 9, 0));
                         EXPECT_EQ(list[1].begin, utc(2024, 5, 1, 10, 0));
                     }},
        ScheduleCase{"beforeTheSecondEventOnlyTheFirstRuns", "2024-05-01 09:30:00",
                     [](ScheduleWorld& w) {
                         w.schedule(kNineAndTen);
                         w.player->openSource(*w.config, true);
                         EXPECT_EQ(w.render->openedList().back(), "qov://interface/schedule/a.svg");
                         // The first event runs until 11:00, but a start that would take over
                         // comes before that end and decides the switch.
                         EXPECT_EQ(w.player->nextScheduleSwitch(), utc(2024, 5, 1, 10, 0)) << "the next start";
                     }},
        ScheduleCase{"weekdaysOnMonday", "2024-05-06 08:30:00",
                     [](ScheduleWorld& w) {
                         auto list = w.active(kMondayWednesday);
                         ASSERT_EQ(list.size(), 1u);
                         EXPECT_EQ(list[0].begin, utc(2024, 5, 6, 8, 0));
                         EXPECT_EQ(list[0].end, utc(2024, 5, 6, 9, 0));
                     }},
        ScheduleCase{"weekdaysOnTuesdayWaitForWednesday", "2024-05-07 07:00:00",
                     [](ScheduleWorld& w) {
                         w.schedule(kMondayWednesday);
                         EXPECT_TRUE(w.active(kMondayWednesday).empty());
                         // Asked before anything is opened: the next occurrence is found even
                         // though no event is active, here Wednesday 8 May at 08:00.
                         EXPECT_EQ(w.player->nextScheduleSwitch(), utc(2024, 5, 8, 8, 0));
                         const URI& got = w.player->openSource(*w.config, true);
                         EXPECT_TRUE(got.isEmpty()) << "nothing active: the fallback plays";
                         EXPECT_EQ(w.render->lastDataText, SVGPlayerConfig::ms_strNoLogo);
                         // The screen is turned on for the fallback picture as well, not just for
                         // a scheduled document.
                         EXPECT_EQ(w.render->auxList(), std::vector<std::string>{"monitor:PowerOn"});
                     }},
        ScheduleCase{"dateRangeIncludesItsSecondDay", "2024-05-02 12:00:00",
                     [](ScheduleWorld& w) { EXPECT_EQ(w.active(kTwoDays).size(), 1u); }},
        ScheduleCase{"dateRangeExcludesItsEndDate", "2024-05-03 12:00:00",
                     [](ScheduleWorld& w) { EXPECT_TRUE(w.active(kTwoDays).empty()); }},
        ScheduleCase{"aDurationPastAnyDateRunsOnAndOneBeforeAnyDateNeverRuns", "2024-05-01 09:30:00",
                     [](ScheduleWorld& w) {
                         // Both durations are far outside the range of a 64-bit count of seconds,
                         // where a plain conversion from double is undefined. The positive one
                         // must leave an end past the year 9999, the negative one an event that is
                         // over before it starts.
                         auto list = w.active(R"([{"resource": {"href": "/schedule/a.svg"}, "startDate":
                             "2024-05-01", "startTime": "09:00", "duration": 3.65556e+62},
                             {"resource": {"href": "/schedule/b.svg"}, "startDate": "2024-05-01",
                             "startTime": "09:00", "duration": -3.65556e+62}])");
                         ASSERT_EQ(list.size(), 1u);
                         EXPECT_EQ(list[0].begin, utc(2024, 5, 1, 9, 0));
                         EXPECT_GT(list[0].end, utc(9999, 12, 31, 0, 0));
                     }},
        ScheduleCase{"aStartTimeWithOneHourDigitKeepsItsMinutes", "2024-05-01 09:35:00",
                     [](ScheduleWorld& w) {
                         // 09:30 plus 600 s ends at 09:40, so 09:35 is inside. If the minutes were
                         // lost, the event would run from 09:00 to 09:10 and the list would be
                         // empty.
                         auto list = w.active(R"([{"resource": {"href": "/schedule/a.svg"}, "startDate":
                             "2024-05-01", "startTime": "9:30", "duration": 600}])");
                         ASSERT_EQ(list.size(), 1u);
                         EXPECT_EQ(list[0].begin, utc(2024, 5, 1, 9, 30));
                     }},
        ScheduleCase{"unreadableTimesSkipOnlyTheirEvent", "2024-05-01 10:30:00",
                     [](ScheduleWorld& w) {
                         LogCapture log("qov.display.render");
                         // Two bad events stand before a good one, so the test also shows that
                         // reading goes on after a bad entry. No file exists for "/b": finding
                         // active events does not open their documents.
                         auto list = w.active(R"([{"resource": {"href": "/a"}, "startDate": "2024-05-01",
                              "startTime": "xx:yy"}, {"startDate": "2024-5-1"},
                              {"resource": {"href": "/b"}, "startDate": "2024-05-01"}])");
                         ASSERT_EQ(list.size(), 1u);
                         EXPECT_EQ(list[0].uri, "qov://interface/b");
                         EXPECT_NE(log.text().find("WARN startDate is invalid, event ignored"), std::string::npos);
                     }},
        ScheduleCase{"aPowerOffEventPlaysThePowerOffDocument", "2024-05-01 10:30:00",
                     [](ScheduleWorld& w) {
                         w.schedule(R"([{"resource": {"href": "/schedule/a.svg"}, "default": true},
                             {"startDate": "2024-05-01", "powerOff": true}])");
                         w.player->openSource(*w.config, true);
                         // There is no file for a power-off event; the player hands the renderer
                         // this generated text, whose script sends the command. The comparison is
                         // exact, down to the line breaks.
                         EXPECT_EQ(w.render->lastDataText,
                                   "<?xml version='1.0' encoding='utf-8'?>\n"
                                   "<svg xmlns='http://www.w3.org/2000/svg' viewport-fill='black'>\n"
                                   " <script><![CDATA[sendComPort( 'monitor', 'PowerOff' );]]></script>\n"
                                   "</svg>\n");
                         EXPECT_TRUE(w.render->auxList().empty()) << "no PowerOn with a power-off winner";
                         // Without times the event lasts the whole day and so ends at midnight.
                         EXPECT_EQ(w.player->nextScheduleSwitch(), utc(2024, 5, 2, 0, 0));
                     }},
        ScheduleCase{"powerOffFalseIsNoPowerOff", "2024-05-01 10:30:00",
                     [](ScheduleWorld& w) {
                         // The key is present but false: its value counts, not its presence, so
                         // the resource plays and the screen is turned on.
                         w.schedule(R"([{"resource": {"href": "/schedule/c.svg"}, "startDate": "2024-05-01",
                             "powerOff": false}])");
                         w.player->openSource(*w.config, true);
                         EXPECT_EQ(w.render->openedList().back(), "qov://interface/schedule/c.svg");
                         EXPECT_EQ(w.render->auxList(), std::vector<std::string>{"monitor:PowerOn"});
                     }},
        ScheduleCase{"aDefaultEventPlaysWhenTheDatedOneCannotOpen", "2024-05-01 10:30:00",
                     [](ScheduleWorld& w) {
                         w.scratch.write("schedule/broken.svg", "broken");
                         // A number 1 is accepted for "default" just as true is in the other
                         // tests.
                         w.schedule(R"([{"resource": {"href": "/schedule/a.svg"}, "default": 1},
                             {"resource": {"href": "/schedule/broken.svg"}, "startDate": "2024-05-01"}])");
                         w.player->openSource(*w.config, true);
                         EXPECT_EQ(w.render->openedList().back(), "qov://interface/schedule/a.svg");
                         // The switch time follows the event that really plays. The broken one
                         // would end at midnight on 2 May, but it was passed over.
                         EXPECT_EQ(w.player->nextScheduleSwitch(), -1) << "a default event has no end";
                     }}),
    [](const ::testing::TestParamInfo<ScheduleCase>& i) { return std::string(i.param.name); });

// The playing controller's clock advances one second every ten frames; the event starting at
// 09:01 must take over on the frame that first reads 09:01:00, not on one a second later.
TEST(ScheduleTest, aScheduledChangeTakesEffectOnTheFrameOfItsStartSecond)
{
    // Declared first so that it goes last: the clock hook is cleared after the player has been
    // destroyed.
    UTCZone zone;
    static std::atomic<int64_t> s_clock{0};
    // Five seconds before the second event starts, which is fifty frames at ten frames a second.
    const int64_t start = utc(2024, 5, 1, 9, 0) + 55;
    s_clock = start;
    SVGPlayer::ms_pfnScheduleClock = [] { return s_clock.load(); };
    FakeDisplay display;
    ScheduleWorld w(&display);
    w.schedule(R"([{"resource": {"href": "/schedule/a.svg"}, "startDate": "2024-05-01", "startTime": "09:00",
                    "duration": 3600},
                   {"resource": {"href": "/schedule/b.svg"}, "startDate": "2024-05-01", "startTime": "09:01",
                    "duration": 600}])");
    std::atomic<int> switchedAfter{-1};
    FakeRender* render = w.render;
    render->onFrame = [&](int n) {
        // The value below 0 means not yet seen, so only the first frame showing the new document
        // is recorded. Frame 51 is the first to find it open, which gives 50.
        if (switchedAfter < 0 && render->openedList().back() == "qov://interface/schedule/b.svg")
            switchedAfter = n - 1; // opened in the pass of the frame before
        // Integer division steps the clock every ten frames: frames 40 to 49 read 09:00:59, frame
        // 50 reads 09:01:00. It runs after the check above, so a frame is judged before it moves
        // the time.
        s_clock = start + n / 10;
    };
    // Frame 80 is three seconds past the switch, so a change that came a second late would still
    // be recorded, as 60, and fail the check.
    render->failAtFrame = 80; // ends the thread-less run
    w.player->startPlay(PlayNormal, false);
    EXPECT_EQ(w.render->openedList().front(), "qov://interface/schedule/a.svg");
    EXPECT_EQ(switchedAfter.load(), 50) << "frame 50 is the first one at 09:01:00";
}

TEST(ScheduleTest, anInterfaceDocumentWithoutALinkIsPassedOver)
{
    ScheduleWorld w;
    // Replaces the linking document from the constructor; the file is read when the source is
    // opened, so the change takes effect.
    w.scratch.write("index.svg", "<svg/>");
    LogCapture log("qov.display.render");
    const URI& got = w.player->openSource(*w.config, true);
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(w.render->lastDataText, SVGPlayerConfig::ms_strNoLogo);
    EXPECT_NE(log.text().find("WARN Link to schedule not found"), std::string::npos);
}

TEST(ScheduleTest, hrefsWithoutALeadingSlashAreUsedAsWritten)
{
    ScheduleWorld w;
    // Default events are active at any time, so no clock is set here. The string and the number
    // between them are skipped without ending the walk.
    auto list = w.active(R"([{"resource": {"href": "http://h/x.mp4"}, "default": true}, "not an object", 7,
                             {"resource": {"href": "/schedule/media/a.mp4"}, "default": true}])");
    ASSERT_EQ(list.size(), 2u);
    // A leading slash is resolved against the interface host. The two defaults come back in
    // reverse order of writing.
    EXPECT_EQ(list[0].uri, "qov://interface/schedule/media/a.mp4");
    EXPECT_EQ(list[1].uri, "http://h/x.mp4");
    // A root that is not an array, or text that is not JSON at all, gives an empty list instead of
    // an error.
    EXPECT_TRUE(w.active("{}").empty());
    EXPECT_TRUE(w.active("not json").empty());
}

} // namespace
