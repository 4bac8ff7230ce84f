/*
 * Drives the player with a fake display, renderer and input, so starts, frames and opened
 * documents can be counted without hardware. A typical test writes source files, builds a
 * configuration from them, hands it to a new player and then either calls single methods or starts
 * playback. With false as its second argument startPlay runs the loop on the calling thread and
 * returns when playback ends; with true the loop has its own thread, so those tests poll the
 * doubles' counters and end with stopPlay. Requests posted with postAction wait in a queue until
 * the loop applies them.
 */
#include "device/svgrender/SVGPlayer.h"

#include "ConfigTestSupport.h"
#include "PlayerDoubles.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/AsyncAudioPlayer.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

using namespace svgrendertest;

namespace {

class SVGPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initEngineNames();
        ResourceFactoryConfig cfg;
        cfg.tempDir = scratch.file("tmp/");
        // Watched files are looked at again on every frame, not after the usual ten seconds.
        cfg.minDuration = 0;
        cfg.maxDurationFile = 0;
        cfg.errorDurationFile = 0;
        factory = std::make_unique<ResourceFactory>(&cfg, "");
    }

    // Returns the file's URI as text, the form makeConfig takes and openedList reports. What the
    // text says decides the outcome: the fake renderer refuses broken and runs out of memory on
    // enormous.
    std::string fileSource(const std::string& name, const std::string& text)
    {
        return URI::fromFileName(scratch.write(name, text)).toString();
    }

    // A start-up configuration with these sources (by key).
    SVGPlayerConfig makeConfig(const std::map<int32_t, std::string>& sources)
    {
        SVGPlayerConfig c(nullptr, factory.get(), true);
        for (const auto& [k, u] : sources)
            c.sources[k] = URI::fromString(u);
        return c;
    }

    // The raw renderer pointer is taken before ownership moves to the player. It is good only
    // while that player lives, and the next call replaces it.
    std::unique_ptr<SVGPlayer> makePlayer(SVGPlayerConfig& c)
    {
        auto r = std::make_unique<FakeRender>(factory.get());
        render = r.get();
        return std::make_unique<SVGPlayer>(nullptr, &display, c, factory.get(), std::move(r),
                                           std::make_unique<FakeInput>());
    }

    // Polls for things the player thread does: up to 5000 / 5 = 1000 looks, 5 ms apart, and one
    // more after the last sleep. A condition that never comes true gives false after about five
    // seconds instead of a hang.
    template <class Pred> static bool waitFor(Pred p, int ms = 5000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (p())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return p();
    }

    Scratch scratch;
    std::unique_ptr<ResourceFactory> factory;
    FakeDisplay display;
    FakeRender* render = nullptr;
};

TEST_F(SVGPlayerTest, aRestartPostedDuringTheStartIsCarriedOutOnceAtTheStartOfTheLoop)
{
    SVGPlayerConfig c = makeConfig({{-99, fileSource("a.svg", "<svg/>")}});
    auto player = makePlayer(c);
    // Posted before there is a loop to take it, so it waits in the queue. The start itself is the
    // first display start and the restart the second; waiting for more than three frames leaves
    // room for a third to show, which the exact count after stopPlay would reveal.
    player->postAction(std::make_unique<SVGPlayer::Hotplug>());
    ASSERT_TRUE(player->startPlay(PlayNormal, true));
    EXPECT_TRUE(waitFor([&] { return display.starts.load() >= 2 && render->totalFrames.load() > 3; }));
    player->stopPlay();
    EXPECT_EQ(display.starts.load(), 2);
    EXPECT_EQ(player->playState(), 5);
}

TEST_F(SVGPlayerTest, twoQueuedRestartsAreBothTakenAndCauseOneRestart)
{
    SVGPlayerConfig c = makeConfig({{-99, fileSource("a.svg", "<svg/>")}});
    auto player = makePlayer(c);
    ASSERT_TRUE(player->startPlay(PlayNormal, true));
    ASSERT_TRUE(waitFor([&] { return render->totalFrames.load() > 2; }));
    // A request that holds the player thread inside the request step until both are queued,
    // so that the two land in the same pass.
    struct Gate : SVGPlayer::Action {
        std::shared_future<void> open;
        void apply(SVGPlayer&) override { open.wait(); }
    };
    std::promise<void> opener;
    auto gate = std::make_unique<Gate>();
    // The future has to be set before the gate is moved into the queue, since the loop may wait on
    // it at once.
    gate->open = opener.get_future().share();
    player->postAction(std::move(gate));
    player->postAction(std::make_unique<SVGPlayer::Hotplug>());
    player->postAction(std::make_unique<SVGPlayer::Hotplug>());
    opener.set_value();
    EXPECT_TRUE(waitFor([&] { return display.starts.load() == 2 && !player->isRestartActionPending(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    player->stopPlay();
    EXPECT_EQ(display.starts.load(), 2);
}

// Records the frame count when the player thread applies it.
class FrameProbe : public SVGPlayer::Action {
public:
    FrameProbe(FakeRender* r, std::atomic<int>* at) : m_render(r), m_at(at) {}
    void apply(SVGPlayer&) override { *m_at = m_render->totalFrames.load(); }

private:
    FakeRender* m_render;
    std::atomic<int>* m_at;
};

TEST_F(SVGPlayerTest, aReloadReportedByTheRendererSkipsTheRestOfThatFrame)
{
    SVGPlayerConfig c = makeConfig({{-99, fileSource("a.svg", "<svg/>")}});
    auto player = makePlayer(c);
    std::atomic<int> appliedAt{-1};
    // Frame 1 reports a reload and the loop skips its request step; frame 2 reaches that step and
    // the probe notes 2; frame 4 fails and ends the run. startPlay still returns true, although
    // the run ended with an error.
    render->reloadAtFrame = 1;
    render->failAtFrame = 4; // ends the thread-less run
    player->postAction(std::make_unique<FrameProbe>(render, &appliedAt));
    LogCapture log("qov.player");
    EXPECT_TRUE(player->startPlay(PlayNormal, false));
    EXPECT_EQ(render->reloads.load(), 1);
    EXPECT_EQ(appliedAt.load(), 2) << "the request waits for the frame after the reload";
    EXPECT_NE(log.text().find("ERROR Player stopping because of rendering error"), std::string::npos);
}

struct DurCase {
    const char* name;
    int64_t durMs;
    // Frame at which the fake document says it is over; 0 means it never does.
    int finishAt;
    int expectedFrames;
};

class SVGPlayerDurTest : public SVGPlayerTest, public ::testing::WithParamInterface<DurCase> {};

TEST_P(SVGPlayerDurTest, aResolvedPlayTimeEndsPlayback)
{
    SVGPlayerConfig c = makeConfig({{-99, fileSource("a.svg", "<svg/>")}});
    c.dur = svg::ClockValue(std::chrono::milliseconds(GetParam().durMs));
    auto player = makePlayer(c);
    render->frameStep = std::chrono::seconds(1);
    render->finishAtFrame = GetParam().finishAt;
    render->failAtFrame = 50; // a safety net if the end were missed
    LogCapture log("qov.player");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(player->startPlay(PlayNormal, false));
    // This is real time, spent after the end is found; 950 rather than 1000 ms leaves some slack
    // in the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950)) << "one second of grace";
    EXPECT_EQ(render->totalFrames.load(), GetParam().expectedFrames);
    EXPECT_NE(log.text().find("INFO End fo playing time. Stopping"), std::string::npos) << log.text();
    EXPECT_EQ(player->playState(), 5);
}

// A play time of 0 doesn't stop at once: it leaves the decision to the document, which ends at
// frame 3. In the second row the document never ends by itself, and 10 frames of 1 s reach the
// 10000 ms. Both end well before the failure set for frame 50.
INSTANTIATE_TEST_SUITE_P(Table, SVGPlayerDurTest,
                         ::testing::Values(DurCase{"zeroEndsWithTheDocument", 0, 3, 3},
                                           DurCase{"tenSecondsOfDocumentTime", 10000, 0, 10}),
                         [](const ::testing::TestParamInfo<DurCase>& i) { return std::string(i.param.name); });

TEST_F(SVGPlayerTest, aMediaPlayTimeBecomesZeroInTheOwnCopy)
{
    SVGPlayerConfig c = makeConfig({});
    // The constructor turns media into a resolved 0, the value with which playback ends when the
    // document does. The change is read back through config(), the player's copy.
    c.dur = svg::ClockValue(svg::ClockValue::Media, svg::ticks(0));
    auto player = makePlayer(c);
    EXPECT_EQ(player->config().dur.kind, svg::ClockValue::Resolved);
    EXPECT_EQ(player->config().dur.ticks.count(), 0);
}

TEST_F(SVGPlayerTest, failingSourcesAreWarnedWatchedAndTheFallbackPlays)
{
    std::string broken = fileSource("broken.svg", "broken");
    // Sources are tried from the lowest key up: 10 exists but is refused, 20 isn't there at all.
    SVGPlayerConfig c = makeConfig({{10, broken}, {20, URI::fromFileName(scratch.file("absent.svg")).toString()}});
    auto player = makePlayer(c);
    LogCapture log("qov.player");
    const URI& got = player->openSource(player->config(), true);
    EXPECT_TRUE(got.isEmpty());
    std::string t = log.text();
    EXPECT_NE(t.find("WARN Couln't open '" + URI::fromString(broken).toUserString() + "', trying next source"),
              std::string::npos)
        << t;
    auto opened = render->openedList();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(render->lastDataText, SVGPlayerConfig::ms_strNoLogo);
    EXPECT_GE(player->watchCount(), 1u) << "failed accessors are watched (primary configuration)";
}

// A document at "/index.svg" plays "/index.m3u8" beside it on the background player, repeating
// in file order; a document elsewhere gets no background playlist.
TEST_F(SVGPlayerTest, aDocumentAtIndexSvgPlaysTheIndexPlaylistBesideIt)
{
    qovtest::DavApache server;
    server.put("/index.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    server.put("/other.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    // b stands before a, so that file order can be told from sorted order; the shuffle directive
    // sits in the playlist itself.
    server.put("/index.m3u8", "#EXTM3U\r\n#SHUFFLE ON\r\nb.mp3\r\na.mp3\r\n");
    // The query is there to show that only the path is matched and that it isn't carried over: the
    // request for the playlist has a space right after m3u8.
    SVGPlayerConfig c = makeConfig({{10, server.url("/index.svg?x=1")}});
    auto player = makePlayer(c);
    EXPECT_EQ(player->openSource(player->config(), true).toString(), server.url("/index.svg?x=1"));
    svg::AsyncAudioPlayer* audio = player->asyncAudioPlayer();
    ASSERT_NE(audio, nullptr);
    // The playlist is loaded in the background, so entries and flags are read only after the state
    // has reached at least PAUSED.
    ASSERT_TRUE(waitFor([&] { return audio->getState() >= svg::AsyncAudioPlayer::PAUSED; }));
    EXPECT_NE(server.accessLogWith("GET /index.m3u8").find("GET /index.m3u8 "), std::string::npos);
    std::vector<std::string> entries;
    audio->getPlaylist(entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"b.mp3", "a.mp3"}));
    EXPECT_TRUE(audio->getRepeat());
    // The player asked for file order; the playlist's own directive then turned shuffle on.
    EXPECT_TRUE(audio->getShuffle());

    // Opening another source replaces the background player, so the audio pointer from above is
    // not used again but fetched anew. INACTIVE shows that no playlist was started.
    SVGPlayerConfig other = makeConfig({{10, server.url("/other.svg")}});
    EXPECT_EQ(player->openSource(other, true).toString(), server.url("/other.svg"));
    ASSERT_NE(player->asyncAudioPlayer(), nullptr); // a new one for the new source
    EXPECT_EQ(player->asyncAudioPlayer()->getState(), svg::AsyncAudioPlayer::INACTIVE);
}

TEST_F(SVGPlayerTest, aSourceThatRunsOutOfMemoryFailsAsThatSourceAndTheNextPlays)
{
    // Running out of memory is caught for the one source: it is logged as an error, then the usual
    // warning follows and key 20 is opened.
    std::string enormous = fileSource("enormous.svg", "enormous");
    std::string next = fileSource("next.svg", "<svg/>");
    SVGPlayerConfig c = makeConfig({{10, enormous}, {20, next}});
    auto player = makePlayer(c);
    LogCapture log("qov.player");
    const URI& got = player->openSource(player->config(), true);
    EXPECT_EQ(got.toString(), next);
    const std::string t = log.text();
    const std::string user = URI::fromString(enormous).toUserString();
    EXPECT_NE(t.find("ERROR Couln't open '" + user + "': it needs more memory than there is"), std::string::npos)
        << t;
    EXPECT_NE(t.find("WARN Couln't open '" + user + "', trying next source"), std::string::npos) << t;
}

TEST_F(SVGPlayerTest, aWatchedSourceThatChangesIsChosenAgain)
{
    std::string first = fileSource("first.svg", "broken");
    std::string second = fileSource("second.svg", "<svg/>");
    SVGPlayerConfig c = makeConfig({{10, first}, {20, second}});
    auto player = makePlayer(c);
    ASSERT_TRUE(player->startPlay(PlayNormal, true));
    EXPECT_EQ(player->currentSource().toString(), second);
    // Just the failed source is watched, as it comes before the one playing; the playing one isn't
    // counted.
    EXPECT_EQ(player->watchCount(), 1u);
    scratch.write("first.svg", "<svg>repaired</svg>");
    // A modification time five seconds ahead makes the change visible even if both writes fall
    // within the same second.
    struct utimbuf later {
        std::time(nullptr) + 5, std::time(nullptr) + 5
    };
    utime(scratch.file("first.svg").c_str(), &later);
    EXPECT_TRUE(waitFor([&] {
        auto o = render->openedList();
        return !o.empty() && o.back() == first;
    }));
    player->stopPlay();
}

TEST_F(SVGPlayerTest, safeModeWatchesEverySourceAndLeavesThroughTheBootCounter)
{
    Scratch bin;
    std::string record = bin.file("calls");
    // This script answers to the name bootcount: it appends its arguments to the record and
    // reports success.
    std::string script = bin.write("bootcount", "#!/bin/sh\necho \"$@\" >> '" + record + "'\nexit 0\n");
    chmod(script.c_str(), 0755);
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The script's folder goes first in PATH so that it is found ahead of an installed bootcount.
    // PATH belongs to the process, so it is put back once the player has stopped.
    setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);

    std::string a = fileSource("a.svg", "<svg/>");
    std::string b = fileSource("b.svg", "<svg/>");
    SVGPlayerConfig c = makeConfig({{-99, a}, {-98, b}});
    c.safeMode = true;
    auto player = makePlayer(c);
    LogCapture log("qov.player");
    ASSERT_TRUE(player->startPlay(PlayNormal, true));
    EXPECT_TRUE(player->currentSource().isEmpty());
    EXPECT_EQ(render->lastDataText, SVGPlayerConfig::ms_strNoLogo);
    EXPECT_TRUE(render->startedSafe.load());
    // The render loop starts the overlay on its own thread, after startPlay has returned.
    EXPECT_TRUE(waitFor([&] { return render->safeOverlays.load() >= 1; }));
    EXPECT_EQ(player->watchCount(), 2u);
    std::string t = log.text();
    EXPECT_NE(t.find("Safe mode: '" + URI::fromString(a).toUserString() + "' is not loaded, but watched"),
              std::string::npos)
        << t;
    // b changes but a is opened: the change only ends safe mode, and the choice then starts from
    // the lowest key, -99.
    scratch.write("b.svg", "<svg>new</svg>");
    struct utimbuf later {
        std::time(nullptr) + 5, std::time(nullptr) + 5
    };
    utime(scratch.file("b.svg").c_str(), &later);
    EXPECT_TRUE(waitFor([&] {
        auto o = render->openedList();
        return !o.empty() && o.back() == a;
    }));
    player->stopPlay();
    setenv("PATH", oldPath.c_str(), 1);
    // The first recorded call must be the reset of the counter to 0; safe mode is left only when
    // that command succeeds.
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "write 0");
    EXPECT_FALSE(player->config().safeMode);
    EXPECT_NE(log.text().find("leaving safe mode"), std::string::npos) << log.text();
}

TEST_F(SVGPlayerTest, aFailingBootCounterKeepsSafeMode)
{
    Scratch bin;
    // A non-zero exit status is taken as a failed reset, and the player must then stay in safe
    // mode. clearSafeMode is called directly, with no loop running.
    std::string script = bin.write("bootcount", "#!/bin/sh\nexit 3\n");
    chmod(script.c_str(), 0755);
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
    SVGPlayerConfig c = makeConfig({});
    c.safeMode = true;
    auto player = makePlayer(c);
    LogCapture log("qov.player");
    player->clearSafeMode();
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(player->config().safeMode);
    EXPECT_NE(log.text().find("ERROR Failed to reset bootcount and leave safe mode"), std::string::npos);
}

TEST_F(SVGPlayerTest, aBrokenFileOnReloadKeepsTheRunningConfiguration)
{
    std::string a = fileSource("a.svg", "<svg/>");
    std::string main = scratch.write(
        "qovconfig.xml", configDoc("<sources><svg:animation xlink:href='" + a +
                                   "'/></sources><player><capture><video index='1' path='/dev/video0'/></capture>"
                                   "<animation width='800' height='600'/></player>"));
    SVGPlayerConfig c(factory->newResAc(URI::fromFileName(main), URI(), -1, ResourceOptions()), factory.get(), true);
    c.setInput(URI::fromFileName(main), URI(), URI());
    ASSERT_EQ(c.loadConfig(), 0);
    auto player = makePlayer(c);
    ASSERT_EQ(player->config().videoCaptureDevices.size(), 1u);

    // Reloading twice makes the check stronger: if each pass added to the loaded configuration,
    // the capture list would grow from 1 to 2 and then to 3.
    EXPECT_TRUE(player->reloadConf());
    EXPECT_TRUE(player->reloadConf());
    EXPECT_EQ(player->config().videoCaptureDevices.size(), 1u) << "a reload must not append again";

    // Another source comes before the broken tail, so the parser meets it before it fails. Were
    // new values put straight into the running configuration, that source would show up in the
    // checks below.
    scratch.write("qovconfig.xml", configDoc("<sources><svg:animation xlink:href='http://h/other.svg'/></sources>") +
                                       "<broken");
    LogCapture log("qov.player");
    EXPECT_FALSE(player->reloadConf());
    ASSERT_EQ(player->config().sources.size(), 1u);
    EXPECT_EQ(player->config().sources.begin()->second.toString(), a);
    EXPECT_EQ(player->config().videoCaptureDevices.size(), 1u);
}

TEST_F(SVGPlayerTest, reloadingTheSameSingleSourceReopensNothing)
{
    std::string a = fileSource("a.svg", "<svg/>");
    std::string main =
        scratch.write("qovconfig.xml", configDoc("<sources><svg:animation xlink:href='" + a + "'/></sources>"));
    SVGPlayerConfig c(factory->newResAc(URI::fromFileName(main), URI(), -1, ResourceOptions()), factory.get(), true);
    c.setInput(URI::fromFileName(main), URI(), URI());
    ASSERT_EQ(c.loadConfig(), 0);
    auto player = makePlayer(c);
    ASSERT_TRUE(player->startPlay(PlayNormal, true));
    size_t opens = render->openedList().size();
    LogCapture log("qov.player");
    // -1 stands for no answer yet, 1 for success and 0 for failure. The callback holds its own
    // reference, so the flag exists even if the request outlives this variable.
    auto done = std::make_shared<std::atomic<int>>(-1);
    player->postAction(std::make_unique<SVGPlayer::ReloadConf>([done](bool ok) { *done = ok ? 1 : 0; }));
    EXPECT_TRUE(waitFor([&] { return done->load() != -1; }));
    player->stopPlay();
    EXPECT_EQ(done->load(), 1);
    EXPECT_EQ(render->openedList().size(), opens);
    EXPECT_NE(log.text().find("INFO Configuration applied"), std::string::npos) << log.text();
}

TEST_F(SVGPlayerTest, queuedRequestsAreAnsweredWithFailureWhenThePlayerStops)
{
    SVGPlayerConfig c = makeConfig({});
    auto player = makePlayer(c);
    // The very first frame fails, so the loop ends before it takes requests. A queued one is still
    // answered, with false, so whoever posted it isn't left waiting.
    render->failAtFrame = 1;
    auto done = std::make_shared<std::atomic<int>>(-1);
    // Applied in the frame after the failure never comes: the drain cancels it.
    player->postAction(std::make_unique<SVGPlayer::ReloadConf>([done](bool ok) { *done = ok ? 1 : 0; }));
    EXPECT_TRUE(player->startPlay(PlayNormal, false));
    EXPECT_EQ(done->load(), 0);
}

TEST_F(SVGPlayerTest, hdrChangesPostARestartOnlyWhenTheOutputMustChange)
{
    SVGPlayerConfig c = makeConfig({});
    auto player = makePlayer(c);
    svg::DisplayInfo sdr;
    player->updateStaticHDRParams(sdr, false);
    EXPECT_FALSE(player->isRestartActionPending());
    svg::DisplayInfo pq;
    pq.hdrMode = svg::PQ;
    player->updateStaticHDRParams(pq, true);
    EXPECT_TRUE(player->isRestartActionPending());
    EXPECT_EQ(player->config().colorSpace, 2);
    // True because there was one to cancel. Only the request goes: the configuration keeps the PQ
    // description, which is why the next identical call asks for nothing.
    EXPECT_TRUE(player->cancelPendingRestartActions());
    player->updateStaticHDRParams(pq, true);
    EXPECT_FALSE(player->isRestartActionPending()) << "same description, already wide";
    player->updateStaticHDRParams(sdr, false);
    EXPECT_TRUE(player->isRestartActionPending());
    EXPECT_EQ(player->config().colorSpace, 0);
}

// A display configured for a wide mode (its description says half-float frames, as the
// configuration reader makes it) keeps that mode for a document declaring the same description;
// another declaration plays in Rec2020, an undeclared document in sRGB.
TEST_F(SVGPlayerTest, aWideDisplayKeepsItsModeOnlyForADocumentDeclaringItsDescription)
{
    svg::DisplayInfo same;
    same.frameBufferFormat = svg::DisplayInfo::FP16;
    svg::DisplayInfo other = same;
    other.setDefaultHDRParams();
    const svg::DisplayInfo undeclared;
    const struct {
        const char* what;
        const svg::DisplayInfo& document;
        // -1 means that the configured mode stays; other values are the mode expected whatever was
        // configured.
        int32_t mode;
        bool restart;
    } documents[] = {{"the same description", same, -1, false},
                     {"another description", other, 2, true},
                     {"no declaration", undeclared, 0, true}};
    for (int32_t configured : {1, 2, 3})
        for (const auto& k : documents) {
            SVGPlayerConfig c = makeConfig({});
            c.colorSpace = configured;
            c.wideGamut = true;
            c.displayInfo = same;
            auto player = makePlayer(c);
            player->updateStaticHDRParams(k.document, k.document.frameBufferFormat != svg::DisplayInfo::sRGB8);
            EXPECT_EQ(player->config().colorSpace, k.mode < 0 ? configured : k.mode) << configured << ", " << k.what;
            EXPECT_EQ(player->isRestartActionPending(), k.restart) << configured << ", " << k.what;
        }
}

// A configuration with another colour mode makes a new output device; the documents opened for
// it are parsed in the new mode, on the player thread, whether the source changes or not.
TEST_F(SVGPlayerTest, documentsOpenedForANewColourModeAreParsedInIt)
{
    struct Case {
        const char* what;
        int32_t from, to;
        bool newSource;
    } cases[] = {
        {"back to sRGB", 2, 0, false}, {"to Rec2020", 0, 2, false}, {"back to sRGB, another document", 2, 0, true}};
    for (const Case& k : cases) {
        // Makes the fake display report a changed mode, which is what leads to a new output
        // device. The fixture's display serves the three cases in turn, so the flag is cleared at
        // the end of each.
        display.reportModeChanges = true;
        SVGPlayerConfig c = makeConfig({{-99, fileSource("a.svg", "<svg/>")}});
        c.colorSpace = k.from;
        c.wideGamut = k.from != 0;
        auto player = makePlayer(c);
        ASSERT_TRUE(player->startPlay(PlayNormal, true)) << k.what;
        ASSERT_TRUE(waitFor([&] { return render->totalFrames.load() > 2; })) << k.what;
        const size_t before = render->openModeList().size();
        ASSERT_GT(before, 0u);
        EXPECT_EQ(render->openModeList().back(), int(k.from)) << k.what;
        SVGPlayerConfig next = makeConfig({{-99, fileSource(k.newSource ? "b.svg" : "a.svg", "<svg/>")}});
        next.colorSpace = k.to;
        next.wideGamut = k.to != 0;
        // Wrapping configure in a request puts the call on the player thread. The request owns a
        // copy of the configuration, while the flag it sets is borrowed from the loop body below.
        struct Reconfigure : SVGPlayer::Action {
            Reconfigure(const SVGPlayerConfig& c, std::atomic<bool>* d) : config(c), done(d) {}
            SVGPlayerConfig config;
            std::atomic<bool>* done;
            void apply(SVGPlayer& p) override
            {
                p.configure(config, SVGPlayer::ConfigureReconfigure);
                *done = true;
            }
        };
        std::atomic<bool> done{false};
        player->postAction(std::make_unique<Reconfigure>(next, &done));
        EXPECT_TRUE(waitFor([&] { return done.load(); })) << k.what;
        player->stopPlay();
        const std::vector<int> modes = render->openModeList();
        ASSERT_GT(modes.size(), before) << k.what << ": the new device gets the document again";
        // Every open from the index noted earlier onwards must have used the new mode, however
        // many there were; one in the old mode would mean the document was parsed before the
        // switch.
        for (size_t i = before; i < modes.size(); ++i)
            EXPECT_EQ(modes[i], int(k.to)) << k.what << ", open " << i;
        display.reportModeChanges = false;
    }
}

TEST_F(SVGPlayerTest, theClockOffsetIsKeptWithinAMillisecond)
{
    EXPECT_TRUE(SVGPlayer::updateMonoToReal());
    int64_t first = g_qwMonotonicToRealTimeOffsetNs.load();
    timespec m{}, r{};
    clock_gettime(CLOCK_MONOTONIC, &m);
    clock_gettime(CLOCK_REALTIME, &r);
    // Real time minus monotonic time in nanoseconds. The nanosecond part may be negative: 1000.1 s
    // minus 100.9 s is 900 * 1000000000 - 800000000 = 899200000000.
    int64_t expected = (r.tv_sec - m.tv_sec) * 1000000000LL + (r.tv_nsec - m.tv_nsec);
    EXPECT_LT(std::llabs(first - expected), 5000000);
    g_qwMonotonicToRealTimeOffsetNs = first + 500000; // within 1 ms: kept as it is
    EXPECT_TRUE(SVGPlayer::updateMonoToReal());
    EXPECT_EQ(g_qwMonotonicToRealTimeOffsetNs.load(), first + 500000);
    // 50 ms away from the measured offset is more than the 1 ms that is tolerated, so this call
    // replaces the value instead of keeping it.
    g_qwMonotonicToRealTimeOffsetNs = first + 50000000;
    EXPECT_TRUE(SVGPlayer::updateMonoToReal());
    EXPECT_LT(std::llabs(g_qwMonotonicToRealTimeOffsetNs.load() - first), 1000000);
}

TEST_F(SVGPlayerTest, screenOrientationsGiveTheInputMatrix)
{
    SVGPlayerConfig c = makeConfig({});
    auto in = std::make_unique<FakeInput>();
    FakeInput* input = in.get();
    auto r = std::make_unique<FakeRender>(factory.get());
    SVGPlayer player(nullptr, &display, c, factory.get(), std::move(r), std::move(in));
    struct {
        const char* name;
        std::array<int, 4> m;
    } cases[] = {{"rotateRight", {0, 1, -1, 0}}, {"rotate180", {-1, 0, 0, -1}}, {"rotateLeft", {0, -1, 1, 0}},
                 {"flipVert", {1, 0, 0, -1}},    {"flipHor", {-1, 0, 0, 1}},    {"sideways", {1, 0, 0, 1}}};
    // Each name is applied to a fresh copy of the configuration. The matrices for rotateRight and
    // rotateLeft undo each other, rotate180 and the flips undo themselves, and a name that isn't
    // known, such as sideways, gives the identity.
    for (const auto& k : cases) {
        SVGPlayerConfig o = c;
        o.screenOrientation = k.name;
        player.updateDim(10, 10, 0, 0, Aspect16x9, o);
        EXPECT_EQ(input->rel, k.m) << k.name;
    }
}

// The origins of the configured sources are the ones whose documents scripts trust like the
// device's own; a configuration with other sources replaces them.
TEST_F(SVGPlayerTest, theConfiguredSourcesOriginsAreTheTrustedOnes)
{
    // Takes the origin, that is scheme, host and port, so the path of the document asked about
    // makes no difference.
    auto trusted = [](const char* u) { return svg::TopLevel::isTrustedOrigin(URI::fromString(u).getOrigin()); };
    SVGPlayerConfig c = makeConfig({{-99, "http://signage.test:8080/a.svg"}, {0, "https://cms.test/b.svg"}});
    auto player = makePlayer(c);
    EXPECT_TRUE(trusted("http://signage.test:8080/other/page.svg"));
    EXPECT_TRUE(trusted("https://cms.test/c.svg"));
    EXPECT_FALSE(trusted("http://signage.test/a.svg")) << "another port is another origin";
    EXPECT_FALSE(trusted("http://cms.test/b.svg")) << "another scheme is another origin";
    EXPECT_FALSE(trusted("http://elsewhere.test/a.svg"));
    SVGPlayerConfig next = makeConfig({{-99, "http://elsewhere.test/a.svg"}});
    player->configure(next, SVGPlayer::ConfigureReconfigure);
    EXPECT_TRUE(trusted("http://elsewhere.test/x.svg"));
    EXPECT_FALSE(trusted("https://cms.test/c.svg"));
    // The origins are static state shared by the whole process, so they are emptied before other
    // tests run.
    svg::TopLevel::setTrustedOrigins({});
}

} // namespace
