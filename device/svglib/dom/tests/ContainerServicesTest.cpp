/*
 * Exercises what a container offers besides drawing and events: script timers, hyperlink requests,
 * back links, and the routing of logs and alerts. Timers are set at the document's current time
 * and fire when a frame reaches them, with callbacks going through static hooks that note the
 * callback and its time. Alerts end up in the top level's render log or in a component logger,
 * depending on whether they have a container. Taking the render log empties it, so the order of
 * the checks matters.
 */
#include "device/svglib/dom/Container.h"

#include "RuntimeTestSupport.h"
#include "device/svglib/dom/ScriptTimers.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using rttest::FrameDriver;
using rttest::Runtime;
using svg::ClockValue;

constexpr int64_t kMs = 1000000;

// Timer callbacks through the script seam: each call notes the callback and may act.
struct TimerCalls {
    // The hooks capture nothing and find the active record through this pointer. It holds one
    // object, so two records must not be alive at once.
    static TimerCalls*& current()
    {
        static TimerCalls* s = nullptr;
        return s;
    }
    TimerCalls()
    {
        current() = this;
        // Just a non-null value for the context; the call hook below ignores it.
        svg::EventTarget::ms_pfnScriptContext = [](svg::Container*) { return reinterpret_cast<JSContext*>(0x1); };
        svg::Container::ms_pfnCallFunction = [](JSContext*, svg::Container*, svg::ScriptRef* f, svg::ScriptRef*,
                                                const ClockValue& t) {
            // The call is noted before `act` runs, so a callback that clears its own timer is
            // still counted. The time is cut to whole milliseconds.
            current()->calls.push_back({f, t.ticks.count() / kMs});
            if (current()->act)
                current()->act(f);
        };
    }
    // Hooks left behind would write through a null record in a later test.
    ~TimerCalls()
    {
        svg::EventTarget::ms_pfnScriptContext = nullptr;
        svg::Container::ms_pfnCallFunction = nullptr;
        current() = nullptr;
    }
    std::vector<std::pair<svg::ScriptRef*, int64_t>> calls;
    std::function<void(svg::ScriptRef*)> act;
};

// Makes a distinct fake callback from a number. It is compared by address and handed to the hook,
// not run.
svg::ScriptRef* fn(uintptr_t n)
{
    return reinterpret_cast<svg::ScriptRef*>(n);
}

class ContainerServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg'><rect id='r'/></svg>"));
        rt.driver.frame(0);
    }
    ClockValue now() { return rt.doc()->currentTime(); }
    svg::Container& doc() { return *rt.doc(); }

    // Declared before the runtime and so destroyed after it: the hooks stay in place while the
    // document closes.
    TimerCalls timers;
    Runtime rt;
};

// Ids 1 and 2 are given out, 1 is cleared, the next timer gets 1 again and the one after it 3. A
// negative delay or an unset time is refused with -1 and takes no id. Three timers are left to
// fire: 0x20, 0x30 and 0x40.
TEST_F(ContainerServicesTest, timeoutIdsAreTheSmallestFreeOnesAndAreReused)
{
    JSContext* cx = doc().scriptContextOf();
    EXPECT_EQ(doc().setTimeout(cx, now(), 100 * kMs, false, fn(0x10)), 1);
    EXPECT_EQ(doc().setTimeout(cx, now(), 100 * kMs, false, fn(0x20)), 2);
    doc().clearTimeout(cx, 1);
    EXPECT_EQ(doc().setTimeout(cx, now(), 100 * kMs, false, fn(0x30)), 1);
    EXPECT_EQ(doc().setTimeout(cx, now(), 100 * kMs, false, fn(0x40)), 3);
    EXPECT_EQ(doc().setTimeout(cx, now(), -1, false, fn(0x50)), -1);
    EXPECT_EQ(doc().setTimeout(cx, ClockValue(), 0, false, fn(0x50)), -1);
    doc().clearTimeout(cx, 99); // not in use: nothing
    rt.driver.frame(100 * kMs);
    EXPECT_EQ(timers.calls.size(), 3u);
}

// An interval of zero would never let the frame end if it repeated, so it fires once. The other
// one is due at 40 and 80 ms, and both fall into the frame at 100 ms. Each callback gets its due
// time, not the frame's.
TEST_F(ContainerServicesTest, anIntervalWithDelayZeroFiresOnceAndAnIntervalRepeatsAtItsPeriod)
{
    JSContext* cx = doc().scriptContextOf();
    doc().setTimeout(cx, now(), 0, true, fn(0x10));
    doc().setTimeout(cx, now(), 40 * kMs, true, fn(0x20));
    rt.driver.frame(0);
    rt.driver.frame(100 * kMs);
    std::vector<std::pair<svg::ScriptRef*, int64_t>> expected{{fn(0x10), 0}, {fn(0x20), 40}, {fn(0x20), 80}};
    EXPECT_EQ(timers.calls, expected);
}

TEST_F(ContainerServicesTest, clearingAnIntervalInsideItsOwnCallbackStopsItAfterTheCallback)
{
    JSContext* cx = doc().scriptContextOf();
    int id = doc().setTimeout(cx, now(), 10 * kMs, true, fn(0x10));
    // The interval clears itself while its entry is expiring. Without that the frame at 50 ms
    // would call it five times.
    timers.act = [&](svg::ScriptRef*) { doc().clearTimeout(cx, id); };
    rt.driver.frame(50 * kMs);
    EXPECT_EQ(timers.calls.size(), 1u);
    // The id was freed when the entry went.
    EXPECT_EQ(doc().setTimeout(cx, now(), 10 * kMs, false, fn(0x20)), id);
}

// Stopped at 200 ms of its 500, the timer keeps 300 ms as its new delay, and the 800 ms it stands
// still do not count. Started again at 1000 ms it is due at 1300 ms: still running at 1299, fired
// at 1300, with a delay of 0 afterwards.
TEST_F(ContainerServicesTest, aTimerStoppedBeforeItFiresResumesWithTheRemainingTime)
{
    svg::Timer timer(500 * kMs, -1, &doc());
    JSContext* cx = doc().scriptContextOf();
    timer.addArc(svg::Event::SVGTIMER, svg::EventArc::HANDLER, nullptr); // an arc without handler is inert
    doc().startTimer(cx, &timer, now(), fn(0x99));
    EXPECT_TRUE(timer.running());
    rt.driver.frame(200 * kMs);
    doc().stopTimer(cx, &timer, now());
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(timer.delay(), 300 * kMs);
    EXPECT_EQ(timer.timeRemaining(now(), &doc()), 300 * kMs);
    rt.driver.frame(1000 * kMs);
    doc().startTimer(cx, &timer, now(), fn(0x99));
    EXPECT_EQ(timer.timeRemaining(now(), &doc()), 300 * kMs);
    rt.driver.frame(1299 * kMs);
    EXPECT_TRUE(timer.running());
    rt.driver.frame(1300 * kMs);
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(timer.delay(), 0);
}

// The wall clock steps (NTP) while the document time runs on: window timers and uDOM timers wait
// for durations and keep their pace. An hour back does not hold them for the hour; 30 s forward
// does not fire the 30 s of intervals at once.
TEST_F(ContainerServicesTest, scriptTimersKeepTheirPaceThroughWallClockSteps)
{
    constexpr int64_t kStart = FrameDriver::kStartUTC;
    constexpr int64_t kHour = 3600000 * kMs;
    JSContext* cx = doc().scriptContextOf();
    doc().setTimeout(cx, now(), 100 * kMs, true, fn(0x10));
    svg::Timer timer(150 * kMs, -1, &doc());
    timer.addArc(svg::Event::SVGTIMER, svg::EventArc::HANDLER, nullptr);
    doc().startTimer(cx, &timer, now(), fn(0x99));
    rt.driver.frame(50 * kMs);
    // The step is announced before the first frame whose wall clock shows it; the same order is
    // kept for the step forward below.
    rt.root.noteWallClockStep(-kHour);
    rt.driver.frame(60 * kMs, kStart + 60 * kMs - kHour);
    // 150 ms less the 60 ms of document time that have passed; the hour on the wall clock plays no
    // part.
    EXPECT_EQ(timer.timeRemaining(now(), &doc()), 90 * kMs);
    for (int64_t t = 100; t <= 300; t += 100)
        rt.driver.frame(t * kMs, kStart + t * kMs - kHour);
    EXPECT_FALSE(timer.running()); // fired at 150 ms, in step with the document
    rt.root.noteWallClockStep(30000 * kMs);
    // The 30 s jump holds 300 periods of 100 ms, yet only the calls at 400 and 500 ms may follow.
    for (int64_t t = 350; t <= 500; t += 50)
        rt.driver.frame(t * kMs, kStart + t * kMs - kHour + 30000 * kMs);
    std::vector<std::pair<svg::ScriptRef*, int64_t>> expected{
        {fn(0x10), 100}, {fn(0x10), 200}, {fn(0x10), 300}, {fn(0x10), 400}, {fn(0x10), 500}};
    EXPECT_EQ(timers.calls, expected);
}

TEST_F(ContainerServicesTest, theEarlierHyperlinkRequestWinsAndAtEqualTimesTheFirst)
{
    std::string target;
    int64_t t = 0;
    EXPECT_FALSE(doc().getHyperlinkRequest(target, t));
    // An empty target is no request, and although its time is the earliest it does not block the
    // later ones.
    doc().requestHyperlinkTo("", 1);
    EXPECT_FALSE(doc().getHyperlinkRequest(target, t));
    doc().requestHyperlinkTo("five.svg", 5);
    doc().requestHyperlinkTo("three.svg", 3);
    doc().requestHyperlinkTo("three-again.svg", 3);
    ASSERT_TRUE(doc().getHyperlinkRequest(target, t));
    EXPECT_EQ(target, "three.svg");
    EXPECT_EQ(t, 3);
    // Reading a request takes it, so a second read finds none.
    EXPECT_FALSE(doc().getHyperlinkRequest(target, t));
}

// A back link is a pair of kind and element: adding ELEMENT twice keeps one, and TIMING makes the
// second. Removing under the unknown id "y" does nothing. With its last pair gone, "x" gives a
// null pointer rather than an empty list.
TEST_F(ContainerServicesTest, backLinksKeepOnePairEachAndDropTheIdWithItsLastPair)
{
    svg::Element* r = rt.doc()->byId("r");
    doc().addBackLink("x", svg::Container::BackLink::ELEMENT, r);
    doc().addBackLink("x", svg::Container::BackLink::ELEMENT, r);
    doc().addBackLink("x", svg::Container::BackLink::TIMING, r);
    ASSERT_NE(doc().backLinks("x"), nullptr);
    EXPECT_EQ(doc().backLinks("x")->size(), 2u);
    doc().removeBackLink("x", svg::Container::BackLink::ELEMENT, r);
    doc().removeBackLink("y", svg::Container::BackLink::ELEMENT, r);
    doc().removeBackLink("x", svg::Container::BackLink::TIMING, r);
    EXPECT_EQ(doc().backLinks("x"), nullptr);
}

TEST_F(ContainerServicesTest, theDedupHelperTextSetsTheMarkOnlyWhenItMatchesExactly)
{
    // One space short in the indentation and with another function body, this text must not set
    // the mark.
    doc().noteCompiledSource("\n   dedup_suffix = 1;\n\n    function dedup( root ) {}");
    EXPECT_EQ(doc().documentFlags() & svg::Container::FLAG_DEDUP_SCRIPT, 0u);
    doc().noteCompiledSource("\n    dedup_suffix = 1;\n\n    function dedup( root ) { return root; }");
    EXPECT_NE(doc().documentFlags() & svg::Container::FLAG_DEDUP_SCRIPT, 0u);
}

// Levels 0 to 2 become type 3, level 3 becomes 4, levels 4 and 5 become 5, and levels outside that
// range fall back to 3. The alert is type 2. The logger lines captured here hold no entry for
// levels 4 and 5.
TEST_F(ContainerServicesTest, scriptLogLevelsGoToTheirRenderLogTypes)
{
    rt.root.setLogEnabled(true);
    LogCapture log("qov.svglib.jscript");
    for (int level : {0, 1, 2, 3, 4, 5, 6, -1})
        doc().jscriptLog(level, "m" + std::to_string(level));
    doc().jscriptAlert("hello");
    std::vector<int> types;
    for (const svg::RenderLogEntry& e : rt.root.takeRenderLog())
        types.push_back(e.type);
    EXPECT_EQ(types, (std::vector<int>{3, 3, 3, 4, 5, 5, 3, 3, 2}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"TRACE m0", "DEBUG m1", "INFO m2", "WARN m3", "TRACE m6",
                                                     "TRACE m-1", "WARN hello"}));
}

// Without a container there is no top level to reach, so the alert goes to the component's logger.
// With one it becomes a render log entry, whose type tells network (10) from page (11) alerts.
TEST_F(ContainerServicesTest, alertsWithoutAContainerGoToTheComponentLoggers)
{
    LogCapture media("qov.svglib.media");
    svg::mediaAlert(nullptr, "no decoder");
    EXPECT_EQ(media.lines(), (std::vector<std::string>{"WARN no decoder"}));
    rt.root.setLogEnabled(true);
    svg::networkAlert(&doc(), "unreachable");
    svg::webkitAlert(&doc(), "page failed");
    auto entries = rt.root.takeRenderLog();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, 10);
    EXPECT_EQ(entries[1].type, 11);
}

// A capture keeps its container's media alerts (the reasons a medium did not open) for the one
// line its caller writes; what it is not asked for, and other containers' alerts, are logged.
TEST_F(ContainerServicesTest, aCaptureKeepsItsContainersMediaAlertsUntilTaken)
{
    LogCapture media("qov.svglib.media");
    rt.root.setLogEnabled(true);
    {
        // Scoped on purpose: what is still kept when the capture is destroyed gets logged then.
        svg::MediaAlertCapture capture(&doc());
        svg::mediaAlert(&doc(), "no parser");
        svg::mediaAlert(&doc(), "invalid data");
        svg::mediaAlert(nullptr, "not ours");
        // Taking joins the kept alerts with "; " and empties the capture, so they do not reach the
        // render log later.
        EXPECT_EQ(capture.take(), "no parser; invalid data");
        EXPECT_EQ(capture.take(), "");
        svg::mediaAlert(&doc(), "kept, then logged");
    }
    EXPECT_EQ(media.lines(), (std::vector<std::string>{"WARN not ours"}));
    auto entries = rt.root.takeRenderLog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, 8);
    EXPECT_NE(entries[0].text.find("kept, then logged"), std::string::npos);
    // Past its bound the alerts of a source alerting in a loop are logged at once.
    {
        svg::MediaAlertCapture capture(&doc());
        // Three more than the capture holds, so exactly those three are in the render log while it
        // is still alive.
        for (size_t i = 0; i < svg::MediaAlertCapture::kMaxKept + 3; ++i)
            svg::mediaAlert(&doc(), "again");
        EXPECT_EQ(rt.root.takeRenderLog().size(), 3u);
        // Emptied before the scope ends, so the destructor has nothing left to log.
        capture.take();
    }
    EXPECT_EQ(rt.root.takeRenderLog().size(), 0u);
}

} // namespace
