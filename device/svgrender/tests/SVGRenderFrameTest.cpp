// The renderer's frame loop on a test chain and clock: frame grid, catch-up, hurry-up, early
// sleep, repetition, user input, the progress file, reloads, letterbox bars; and the pacing
// arithmetic (step factor, statistics lines) driven directly.
#include "RenderTestSupport.h"

#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/SVGDisplay.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace svgrendertest;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kS = 1000000000;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(SVGRenderFrameTest, framesFollowTheFrameGridAndShowTheDocument)
{
    RenderRig rig;
    ASSERT_EQ(rig.open(filledDocument(64, 48, "#ff0000")), 0);
    const int64_t start = rig.clock.now();
    ASSERT_TRUE(rig.frames(3));
    ASSERT_EQ(rig.chain.shown.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.chain.shown[i].presentTime, start + int64_t(i) * 20 * kMs) << i;
        EXPECT_EQ(rig.chain.shown[i].documentTime, int64_t(i) * 20 * kMs) << i;
        EXPECT_EQ(rig.chain.shown[i].duration, 20 * kMs) << i;
    }
    EXPECT_EQ(rig.chain.pixel(32, 24), 0xff0000u);
    EXPECT_EQ(rig.chain.pixel(0, 0), 0xff0000u);
}

TEST(SVGRenderFrameTest, withoutABufferOrAPaintContextTheFrameFails)
{
    RenderRig rig;
    ASSERT_EQ(rig.open(filledDocument(64, 48, "blue")), 0);
    rig.chain.noBuffer = true;
    bool reload = true;
    EXPECT_FALSE(rig.render->renderBuffer(reload));
    EXPECT_FALSE(reload);
    rig.chain.noBuffer = false;
    rig.chain.withPaintCtx = false;
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::Render));
    EXPECT_FALSE(rig.render->renderBuffer(reload));
    EXPECT_EQ(rig.chain.discarded, 1);
    EXPECT_TRUE(rig.chain.shown.empty());
    EXPECT_NE(log.text().find("ERROR No PaintCTX"), std::string::npos) << log.text();
    // A size no buffer can have is named with the limit it is beyond.
    rig.chain.withPaintCtx = true;
    rig.chain.width = 99999;
    EXPECT_FALSE(rig.render->renderBuffer(reload));
    EXPECT_NE(log.text().find("ERROR No PaintCTX: a frame of 99999x48 pixels is beyond the limit of 32767 pixels a side"),
              std::string::npos)
        << log.text();
}

// A late frame moves to the next frame boundary that covers lateness plus the margin; only a
// chain of more than 4 buffers gets a margin of one step, and any chain at least the lead its
// output says a frame needs to reach the screen, up to the rendering delay.
TEST(SVGRenderFrameTest, catchUpMarginAndHurryUp)
{
    struct Case {
        const char* name;
        uint32_t buffers;
        int64_t late;
        bool hurryUp, paused;
        int64_t frameMove, documentMove;
        int64_t outputLatency = 0, renderingDelay = 0;
    } cases[] = {
        {"4 buffers, on time", 4, 0, false, false, 0, 0},
        {"5 buffers, on time", 5, 0, false, false, 20 * kMs, 0},
        {"late, hurry-up off", 3, 50 * kMs, false, false, 50 * kMs, 0},
        {"late, hurry-up on", 3, 50 * kMs, true, false, 50 * kMs, 50 * kMs},
        {"late, hurry-up on, paused", 3, 50 * kMs, true, true, 50 * kMs, 0},
        {"late, 5 buffers", 5, 45 * kMs, true, false, 65 * kMs, 65 * kMs},
        {"on time, output needs 30 ms", 3, 0, false, false, 40 * kMs, 0, 30 * kMs, 100 * kMs},
        {"late, 5 buffers, output needs 70 ms", 5, 45 * kMs, true, false, 125 * kMs, 125 * kMs, 70 * kMs, 100 * kMs},
        {"late, output needs 10 ms, less than the step", 5, 45 * kMs, false, false, 65 * kMs, 0, 10 * kMs, 100 * kMs},
        {"output needs beyond the rendering delay", 3, 0, false, false, 60 * kMs, 0, 900 * kMs, 60 * kMs},
        {"output needs 30 ms, no rendering delay", 3, 0, false, false, 0, 0, 30 * kMs},
    };
    for (const Case& c : cases) {
        static bool s_hurry = false;
        s_hurry = c.hurryUp;
        RenderRig rig(c.buffers, FrameDuration(1, 50), 64, 48, [](SVGRenderConfig& cfg) { cfg.hurryUp = s_hurry; });
        ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0) << c.name;
        if (c.paused)
            rig.render->setPauseMode(true);
        rig.chain.latencyNs = c.outputLatency;
        rig.render->m_tMaxRenderingDelay = c.renderingDelay;
        const int64_t t0 = rig.clock.now() - c.late;
        rig.render->setClocks(t0, t0, 2 * kS, 0);
        ASSERT_TRUE(rig.frames(1)) << c.name;
        ASSERT_EQ(rig.chain.shown.size(), 1u) << c.name;
        EXPECT_EQ(rig.chain.shown[0].presentTime - t0, c.frameMove) << c.name;
        EXPECT_EQ(rig.chain.shown[0].documentTime - 2 * kS, c.documentMove) << c.name;
        EXPECT_EQ(rig.chain.shown[0].startTime, rig.clock.now()) << c.name; // the frame's start
        rig.render->setPauseMode(false);
    }
}

TEST(SVGRenderFrameTest, anEarlyFrameSleepsDownToTheRenderingDelayExceptInFastMode)
{
    for (bool fast : {false, true}) {
        RenderRig rig;
        ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
        rig.render->m_tMaxRenderingDelay = 100 * kMs;
        rig.render->m_bFastMode = fast;
        const int64_t t0 = rig.clock.now() + 10 * kS;
        rig.render->setClocks(t0, t0, 0, 0);
        ASSERT_TRUE(rig.frames(1));
        if (fast)
            EXPECT_TRUE(rig.clock.recordedSleeps().empty());
        else
            EXPECT_EQ(rig.clock.recordedSleeps(), (std::vector<int64_t>{10 * kS - 100 * kMs}));
        EXPECT_EQ(rig.chain.shown.at(0).presentTime, t0);
    }
}

// A step of the wall clock (NTP at boot): the frames keep their pace on the new time and the
// document its time; the wall clock the document reads moves by the step. A slew (a change
// below DisplayClock::kClockStepNs) is no step.
TEST(SVGRenderFrameTest, aStepOfTheWallClockKeepsThePaceAndTheDocumentTime)
{
    for (int64_t step : {-3600 * kS, -2 * kS, 30 * kS, DisplayClock::kClockStepNs, -DisplayClock::kClockStepNs}) {
        RenderRig rig;
        ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
        ASSERT_TRUE(rig.frames(2));
        const int64_t wallBefore = rig.render->utcTime().count();
        rig.clock.step(step);
        ASSERT_TRUE(rig.frames(2));
        ASSERT_EQ(rig.chain.shown.size(), 4u) << step;
        EXPECT_EQ(rig.chain.shown[2].presentTime, rig.chain.shown[1].presentTime + 20 * kMs + step) << step;
        EXPECT_EQ(rig.chain.shown[3].presentTime, rig.chain.shown[2].presentTime + 20 * kMs) << step;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(rig.chain.shown[i].documentTime, int64_t(i) * 20 * kMs) << step << " frame " << i;
        for (int64_t s : rig.clock.recordedSleeps())
            EXPECT_LE(s, 20 * kMs) << step;
        EXPECT_EQ(rig.render->utcTime().count(), wallBefore + 40 * kMs + step) << step;
    }
    // A slew of a few milliseconds is left to the pacing.
    RenderRig rig;
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    ASSERT_TRUE(rig.frames(2));
    rig.clock.offset += 5 * kMs;
    ASSERT_TRUE(rig.frames(1));
    EXPECT_EQ(rig.chain.shown[2].presentTime, rig.chain.shown[1].presentTime + 20 * kMs);
}

// The step is logged with its size: at INFO for a document it does not touch, at WARN for one
// timed by the wall clock, which follows the new time (restarting where its timing asks).
TEST(SVGRenderFrameTest, aStepOfTheWallClockIsLoggedWarningOnlyForAWallClockTimedDocument)
{
    const std::string wallClockTimed = filledDocument(64, 48, "white", "begin='wallclock(2040-01-01T00:00:00Z)'");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {filledDocument(64, 48, "white"), "INFO The wall clock stepped by -2.000 s: the presentation plays on"},
        {wallClockTimed, "WARN The wall clock stepped by -2.000 s: the document's wall-clock timing follows it"},
    };
    for (const auto& [document, line] : cases) {
        LogCapture log(SVGDisplay::ms_pLoggerRender->getName());
        RenderRig rig;
        ASSERT_EQ(rig.open(document), 0);
        ASSERT_TRUE(rig.frames(2));
        rig.clock.step(-2 * kS);
        ASSERT_TRUE(rig.frames(1));
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
}

// The repetition rule: where the document time falls in a document of 10 s.
TEST(SVGRenderFrameTest, repetitionWrapsTheTimeIntoTheDocumentDuration)
{
    struct Case {
        int64_t documentTime, loopStart;
        int64_t timeInLoop, newLoopStart;
    } cases[] = {
        {25 * kS, 0, 5 * kS, 20 * kS},
        {-3 * kS, 0, 7 * kS, -10 * kS},
        {-10 * kS, 0, 0, -10 * kS}, // one whole duration back: the start of the cycle, not its end
        {4 * kS, 0, 4 * kS, 0},
        {64 * kS, 60 * kS, 4 * kS, 60 * kS},
    };
    for (const Case& c : cases) {
        RenderRig rig;
        ASSERT_EQ(rig.open(smilOfDuration("10s"), "application/smil+xml"), 0);
        ASSERT_TRUE(rig.frames(2)); // the timing publishes the duration once it runs
        ASSERT_TRUE(rig.render->getDuration().isResolved());
        ASSERT_EQ(rig.render->getDuration().ticks.count(), 10 * kS);
        const int64_t t0 = rig.clock.now();
        rig.render->setClocks(t0, t0, c.documentTime, c.loopStart);
        ASSERT_TRUE(rig.frames(1)) << c.documentTime;
        SVGRender::Clocks k = rig.render->clocks();
        EXPECT_EQ(k.lastRendered, c.timeInLoop) << c.documentTime;
        EXPECT_EQ(k.loopStart, c.newLoopStart) << c.documentTime;
    }
}

TEST(SVGRenderFrameTest, aDocumentWithoutResolvedDurationNeverRepeats)
{
    RenderRig rig;
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    EXPECT_FALSE(rig.render->getDuration().isResolved());
    const int64_t t0 = rig.clock.now();
    rig.render->setClocks(t0, t0, 25 * kS, 0);
    ASSERT_TRUE(rig.frames(1));
    EXPECT_EQ(rig.render->clocks().lastRendered, 25 * kS);
    // A loop start past the document time is dropped.
    rig.render->setClocks(t0, t0, 25 * kS, 30 * kS);
    ASSERT_TRUE(rig.frames(1));
    EXPECT_EQ(rig.render->clocks().loopStart, 0);
    EXPECT_EQ(rig.render->clocks().lastRendered, 25 * kS);
}

TEST(SVGRenderFrameTest, theLastFocusEventOfAFrameDecidesTheFocus)
{
    RenderRig rig;
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    const svg::UTCClockValue now(rig.clock.now());
    rig.render->postUIEvent(svg::EventTrigger::focusIn(now));
    rig.render->postUIEvent(svg::EventTrigger::focusOut(now));
    EXPECT_EQ(rig.render->pendingUIEvents(), 2u);
    ASSERT_TRUE(rig.frames(1));
    EXPECT_FALSE(rig.render->hasFocus());
    EXPECT_EQ(rig.render->pendingUIEvents(), 0u);
    rig.render->postUIEvent(svg::EventTrigger::focusIn(now));
    ASSERT_TRUE(rig.frames(1));
    EXPECT_TRUE(rig.render->hasFocus());
}

TEST(SVGRenderFrameTest, triggersAreNumberedInOrderAndDroppedWhenEventsAreNotAllowed)
{
    RenderRig rig;
    const svg::UTCClockValue now(rig.clock.now());
    std::vector<std::shared_ptr<svg::EventTrigger>> posted;
    for (int i = 0; i < 3; ++i) {
        posted.push_back(svg::EventTrigger::focusIn(now));
        rig.render->postUIEvent(posted.back());
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(posted[i]->sequence(), i + 1);
    RenderRig closed(3, FrameDuration(1, 50), 64, 48, [](SVGRenderConfig& c) { c.allowEvents = false; });
    closed.render->postUIEvent(svg::EventTrigger::focusIn(now));
    EXPECT_EQ(closed.render->pendingUIEvents(), 0u);
}

// At 60 frames per second the progress file is rewritten once per second of the clock.
TEST(SVGRenderFrameTest, theProgressFileSaysAliveOncePerSecond)
{
    RenderRig rig(3, FrameDuration(1, 60));
    ASSERT_GE(rig.render->progressFd(), 0);
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    const std::string path = rig.scratch.file("progress");
    int writes = 0;
    for (int i = 0; i < 150; ++i) { // 2.5 s of frames
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        ASSERT_TRUE(rig.frames(1));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (st.st_size > 0) {
            ++writes;
            EXPECT_EQ(fileText(path), std::string("alive", 6));
        }
    }
    EXPECT_EQ(writes, 3);
}

TEST(SVGRenderFrameTest, aReloadDiscardsTheFrameAndRendersTheSameDisplayTimeAgain)
{
    RenderRig rig;
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    const int64_t t0 = rig.clock.now();
    // An unresolved document at a negative time must be reloaded.
    rig.render->setClocks(t0, t0, -kS, 0);
    bool reload = false;
    EXPECT_FALSE(rig.render->renderBuffer(reload));
    EXPECT_TRUE(reload);
    EXPECT_EQ(rig.chain.discarded, 1);
    SVGRender::Clocks k = rig.render->clocks();
    EXPECT_EQ(k.nextFrameTime, k.frameTime);
    EXPECT_EQ(rig.render->reload(false), 0);
    rig.render->moveTo(std::chrono::nanoseconds(0));
    ASSERT_TRUE(rig.render->renderBuffer(reload));
    ASSERT_EQ(rig.chain.shown.size(), 1u);
    EXPECT_EQ(rig.chain.shown[0].presentTime, k.frameTime);
}

// A presentation whose end is known only in the frame its last item ends: that frame would show
// the root layout's background alone, so it is dropped and the presentation starts again (as the
// player does on a reload); every frame shown is its picture.
TEST(SVGRenderFrameTest, aPresentationThatEndsInAFrameStartsAgainWithoutAFrameOfItsBackground)
{
    RenderRig rig;
    ASSERT_EQ(rig.open("<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout><root-layout width='64' height='48' "
                       "backgroundColor='#ff0000'/></layout></head><body><seq><brush color='#0000ff' dur='0.1s'/>"
                       "</seq></body></smil>",
                       "application/smil+xml"),
              0);
    int reloads = 0;
    for (int i = 0; i < 20; ++i) {
        const size_t before = rig.chain.shown.size();
        bool reload = false;
        rig.render->renderBuffer(reload);
        if (reload) {
            ++reloads;
            ASSERT_EQ(rig.render->reload(false), 0);
            continue;
        }
        ASSERT_EQ(rig.chain.shown.size(), before + 1) << i;
        EXPECT_EQ(rig.chain.pixel(32, 24), 0x0000ffu) << "frame " << i << " at " << rig.chain.shown.back().documentTime;
    }
    EXPECT_EQ(reloads, 1) << "once its end is known, it repeats within the frame";
}

// An overscan margin shrinks the picture; the bars around it are black, the document white.
TEST(SVGRenderFrameTest, letterboxBarsAreBlackAroundTheContent)
{
    RenderRig rig(3, FrameDuration(1, 50), 100, 50);
    ASSERT_EQ(rig.open(filledDocument(100, 50, "white")), 0);
    rig.render->setDim(100, 50, 0, 0, AspectOther, 10, "", 0, 0);
    ASSERT_TRUE(rig.frames(1));
    // 10 % a side: content 80 × 40 at (10, 5).
    EXPECT_EQ(rig.render->viewportWidth(), 80.0f);
    EXPECT_EQ(rig.render->viewportHeight(), 40.0f);
    EXPECT_EQ(rig.chain.pixel(50, 25), 0xffffffu);
    EXPECT_EQ(rig.chain.pixel(11, 6), 0xffffffu);
    EXPECT_EQ(rig.chain.pixel(88, 43), 0xffffffu);
    for (auto [x, y] : {std::pair{50, 2}, {5, 25}, {95, 25}, {50, 47}, {0, 0}, {99, 49}})
        EXPECT_EQ(rig.chain.pixel(x, y), 0x000000u) << x << "," << y;
}

TEST(SVGRenderFrameTest, audioLevelTable)
{
    struct Case {
        bool paused;
        bool displayOn, powerSave;
        float level;
    } cases[] = {
        {false, true, false, 0.8f}, {false, true, true, 0.8f}, {false, false, false, 0.8f},
        {false, false, true, 0.0f}, {true, true, false, 0.0f}, {true, false, false, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SVGRender::frameAudioLevel(c.paused, 0.8f, c.displayOn, c.powerSave), c.level)
            << c.paused << c.displayOn << c.powerSave;
}

// ---- step factor ----

namespace {

// Fills the measuring window with `n` frames of `ms` and runs one check.
void check(SVGRender& r, unsigned n, float ms)
{
    for (unsigned i = 0; i < n; ++i)
        r.recordFrameTime(ms);
    r.updateStepFactor();
}

void withUpdateFPS(SVGRenderConfig& c)
{
    c.updateFPS = true;
}

} // namespace

TEST(SVGRenderPacingTest, aSlowAverageRaisesTheStepWithinTheCap)
{
    RenderRig rig(4, FrameDuration(1, 50), 64, 48, withUpdateFPS);
    SVGRender& r = *rig.render;
    EXPECT_EQ(r.checkPeriod(), 51u);
    r.m_tMaxRenderingDelay = 750 * kMs;
    check(r, 20, 30.0f); // 30 ms at 20 ms a frame: two frames a picture
    EXPECT_EQ(r.stepFactor(), 2u);
    // Ever slower pictures: at most four more a check, never above half the delay (375 ms).
    std::vector<unsigned> steps;
    for (int i = 0; i < 6; ++i) {
        check(r, 20, 1000.0f);
        steps.push_back(r.stepFactor());
    }
    EXPECT_EQ(steps, (std::vector<unsigned>{6, 10, 14, 18, 18, 18}));
}

TEST(SVGRenderPacingTest, theSlowestFrameIsLeftOutOfTheAverage)
{
    RenderRig rig(4, FrameDuration(1, 50), 64, 48, withUpdateFPS);
    SVGRender& r = *rig.render;
    r.m_tMaxRenderingDelay = 750 * kMs;
    r.recordFrameTime(500.0f);
    check(r, 50, 10.0f);
    EXPECT_EQ(r.stepFactor(), 1u);
}

TEST(SVGRenderPacingTest, atStepTwoHalfTheBuffersFreeHoldsTheStepElseItFallsAfterTheThreshold)
{
    for (unsigned free : {2u, 1u}) {
        RenderRig rig(4, FrameDuration(1, 50), 64, 48, withUpdateFPS);
        SVGRender& r = *rig.render;
        r.m_tMaxRenderingDelay = 750 * kMs;
        rig.chain.free = free;
        check(r, 20, 30.0f);
        ASSERT_EQ(r.stepFactor(), 2u);
        EXPECT_EQ(r.stepDownThreshold(), 2u);
        std::vector<unsigned> steps, counts;
        for (int i = 0; i < 3; ++i) {
            check(r, 20, 35.0f); // no direct step-down: the hysteresis decides
            steps.push_back(r.stepFactor());
            counts.push_back(r.stepDownCount());
        }
        if (free == 2) {
            EXPECT_EQ(steps, (std::vector<unsigned>{2, 2, 2}));
            EXPECT_EQ(counts, (std::vector<unsigned>{0, 0, 0}));
        } else {
            EXPECT_EQ(steps, (std::vector<unsigned>{2, 2, 1}));
            EXPECT_EQ(counts, (std::vector<unsigned>{1, 2, 0}));
        }
    }
}

TEST(SVGRenderPacingTest, withoutVariableFrameRateTheStepNeverChanges)
{
    RenderRig rig(4, FrameDuration(1, 50), 64, 48, withUpdateFPS);
    SVGRender& r = *rig.render;
    SVGRenderConfig c = r.config();
    c.minStepFactor = 3;
    r.setConfig(c, false);
    EXPECT_FALSE(r.config().updateFPS);
    EXPECT_EQ(r.stepFactor(), 3u);
    check(r, 20, 300.0f);
    EXPECT_EQ(r.stepFactor(), 3u);
}

// ---- statistics ----

namespace {

// Feeds `seconds` of 50 Hz frames (5 ms of work, 10 ms queued each) and returns the lines.
std::vector<std::string> statsLines(SVGRender& r, int64_t fromS, int64_t toS)
{
    LogCapture log(gs_pStatsLogger->getName());
    for (int64_t t = fromS * kS + 20 * kMs; t <= toS * kS; t += 20 * kMs)
        r.stats(svg::ticks(t), 5.0f, 5.0f, 5.0f, 20.0f, 10.0f, 1);
    return log.lines();
}

} // namespace

TEST(SVGRenderPacingTest, statisticsReportOneSecondThenTenThenSixtySecondPeriods)
{
    RenderRig rig;
    SVGRender& r = *rig.render;
    std::vector<std::string> early = statsLines(r, 0, 3);
    ASSERT_EQ(early.size(), 3u);
    EXPECT_EQ(early[0], "INFO 0:00:01 Period:  1s Pic:   50 Usage: 25.0% (25.0|25.0) Peak:    5ms Buffers:   10ms "
                        "(min   10ms) FPS Drop:  0% Peak drop:  0% ");
    EXPECT_EQ(early[2].substr(0, 30), "INFO 0:00:03 Period:  1s Pic: ");
    std::vector<std::string> middle = statsLines(r, 3, 40);
    // 1 s lines up to 19 s, then one 10 s line at 20, 30 and 40 s.
    ASSERT_EQ(middle.size(), 16u + 3u);
    EXPECT_EQ(middle[15].substr(0, 30), "INFO 0:00:19 Period:  1s Pic: ");
    EXPECT_EQ(middle[16].substr(0, 35), "INFO 0:00:20 Period: 10s Pic:  500 ");
    EXPECT_EQ(middle[18].substr(0, 35), "INFO 0:00:40 Period: 10s Pic:  500 ");
    std::vector<std::string> late = statsLines(r, 40, 3180);
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(late.back().substr(0, 35), "INFO 0:53:00 Period: 60s Pic: 3000 ");
    EXPECT_NE(late.back().find("FPS Drop:  0% Peak drop:  0% "), std::string::npos) << late.back();
    // Whenever a minute completes its line is the one reported; past 3000 s it is the only one.
    int sixty = 0, beyond = 0;
    for (const std::string& l : late) {
        sixty += l.find("Period: 60s") != std::string::npos;
        beyond += l.compare(0, 12, "INFO 0:50:00") > 0;
    }
    EXPECT_EQ(sixty, 53); // 60 s to 3180 s
    EXPECT_EQ(beyond, 3); // 3060, 3120 and 3180 s, nothing between
}

TEST(SVGRenderPacingTest, repeatedPicturesCountAsDropsAndMissingFramesAsPeakDrop)
{
    RenderRig rig;
    SVGRender& r = *rig.render;
    LogCapture log(gs_pStatsLogger->getName());
    // Step factor 2: every picture covers two display frames, one of them a repeat.
    for (int64_t t = 40 * kMs; t <= kS; t += 40 * kMs)
        r.stats(svg::ticks(t), 5.0f, 5.0f, 5.0f, 40.0f, 0.0f, 2);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("Pic:   25 "), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("FPS Drop: 50% Peak drop:  0% "), std::string::npos) << log.lines()[0];
}

TEST(SVGRenderPacingTest, aDocumentTimeOfZeroResetsTheStatisticsAndLogsNothing)
{
    RenderRig rig;
    SVGRender& r = *rig.render;
    LogCapture log(gs_pStatsLogger->getName());
    r.stats(svg::ticks(500 * kMs), 5, 5, 5, 20, 1, 1);
    EXPECT_EQ(r.statistics().frames[0], 1u);
    r.stats(svg::ticks(0), 5, 5, 5, 20, 1, 1);
    EXPECT_EQ(r.statistics().frames[0], 0u);
    EXPECT_EQ(r.statistics().minQueue, 10000.0f);
    EXPECT_TRUE(log.lines().empty());
}

TEST(SVGRenderPacingTest, flushAllWithoutAPendingFrameQueuesNothing)
{
    RenderRig rig;
    int64_t drawUs = -1;
    EXPECT_TRUE(rig.render->flushAll(svg::ticks(0), &drawUs));
    EXPECT_TRUE(rig.chain.shown.empty());
    EXPECT_EQ(drawUs, -1);
}

// A link the document follows is opened relative to it; one that cannot be opened shows the
// "File not found" document at the output size.
TEST(SVGRenderFrameTest, aLinkToAMissingFileShowsFileNotFoundAtTheOutputSize)
{
    RenderRig rig(3, FrameDuration(1, 50), 80, 60);
    const std::string doc = rig.scratch.write("doc.svg", filledDocument(80, 60, "white"));
    rig.scratch.write("next.svg", filledDocument(80, 60, "#0000ff"));
    ASSERT_EQ(rig.render->openURI(URI::fromFileName(doc), nullptr), 0);
    ASSERT_TRUE(rig.frames(1));
    rig.render->topLevel()->topContainer()->requestHyperlinkTo("next.svg", 0);
    ASSERT_TRUE(rig.frames(2));
    EXPECT_EQ(rig.render->currentURI().toString(false), URI::fromFileName(rig.scratch.file("next.svg")).toString(false));
    EXPECT_EQ(rig.chain.pixel(40, 30), 0x0000ffu);
    rig.render->topLevel()->topContainer()->requestHyperlinkTo("gone.svg", 0);
    ASSERT_TRUE(rig.frames(2));
    EXPECT_EQ(rig.render->currentURI().getScheme(), "data");
    EXPECT_EQ(rig.chain.pixel(1, 1), 0x000000u); // black viewport
    EXPECT_EQ(rig.render->autoWidth(), 80u);
    EXPECT_EQ(rig.render->autoHeight(), 60u);
}
