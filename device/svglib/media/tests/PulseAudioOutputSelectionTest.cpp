// The output selection of the PulseAudio output on a private server: cards are scripted (a
// null-sink server has none) and claim real null sinks; sinks come and go with pactl
// load-module / unload-module. Whole chain with automatic channels and the volume, a card that
// is absent at first and plugged later, a sink and a card removed under the stream, and the
// chain's stops (profile, sink, port).
#include "device/soundserver/tests/FakeCards.h"
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <log4cxx/basicconfigurator.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using soundservertest::FakeCards;

// The HDMI card of the tests: index 3, profile "surround", port "hdmi-out".
soundserver::CardInfo hdmiCard()
{
    soundserver::CardInfo c;
    // The index ties the fixture together: the script's sinkCard gives sink "six" to card 3, and
    // the tests unplug card 3, so changing it here alone would break those links.
    c.index = 3;
    c.name = "hdmi";
    c.profiles = {{"surround", "Surround 5.1", 1, 0, 10}};
    // The port lists "surround" among its profiles, so "hdmi/surround/hdmi-out" can match at every
    // step, while the stop tests ask for "stereo" or "spdif", which no entry here has.
    c.ports = {{"hdmi-out", 10, true, soundserver::Availability::Yes, {"surround"}}};
    return c;
}

// Polls about every 20 ms, so the default of 10000 gives 500 rounds. The limit counts sleeps only:
// a condition that is slow itself, such as one asking the server for its streams, stretches the
// real wait.
bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    for (int i = 0; i < ms / 20; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the final sleep; with ms below 20 the loop runs no round and this is the
    // only check.
    return done();
}

// One sound server serves the whole suite, while each test gets its own scripted cards and its own
// load of sink "six". What a test changes on the server therefore outlives it unless it is undone,
// whereas changes to the cards go away with the shared object.
class PulseAudioOutputSelectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new soundservertest::PulseServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (getenv("QOV_AUDIO_DEBUG"))
            log4cxx::BasicConfigurator::configure();
        // A failure here ends SetUp and skips the test body, but TearDown still runs, with
        // m_module empty and nothing to unload.
        ASSERT_TRUE(s_server->running()) << "pulseaudio did not start; see its log in " << s_server->dir();
        FakeCards::Script script;
        script.cards = {hdmiCard()};
        script.sinkCard = {{"six", 3}};
        shared = std::make_shared<FakeCards::Shared>(script);
        // The lambda holds its own reference to the shared state, and every FakeCards it makes
        // works on that same state, so what a test scripts carries over from one connection to the
        // next. It has to be in place before a test constructs its output.
        svg::PulseAudioContext::ms_pfnSoundServer = [s = shared](pa_context* c, pa_mainloop_api* api) {
            return std::make_unique<FakeCards>(c, api, s);
        };
        loadSix();
    }
    void TearDown() override
    {
        // Puts the real factory back, which also drops the reference to this test's scripted
        // cards. The outputs are locals of the test bodies, so they are gone by now.
        svg::PulseAudioContext::ms_pfnSoundServer = [](pa_context* c, pa_mainloop_api*) {
            return soundserver::make_pulse_server(c);
        };
        unloadSix();
    }
    // A 5.1 null sink "six": front left/right, centre, LFE, side left/right.
    void loadSix()
    {
        // pactl prints the index of the loaded module and a line break; the index alone is kept,
        // because it is appended to the unload command. Empty output means there is nothing to
        // unload later.
        m_module = s_server->pactlOutput("load-module module-null-sink sink_name=six rate=48000 channels=6 "
                                         "channel_map=front-left,front-right,front-center,lfe,side-left,side-right");
        while (!m_module.empty() && m_module.back() == '\n')
            m_module.pop_back();
    }
    void unloadSix()
    {
        if (!m_module.empty())
            s_server->pactl("unload-module " + m_module);
        // Clearing the index makes a second call do nothing, so a test may unload the sink itself
        // and leave TearDown to run as usual.
        m_module.clear();
    }
    // The name of the sink the "audio" stream plays on, "" without one.
    static std::string streamSink() { return s_server->streamSink(); }
    static bool logged(LogCapture& log, const std::string& line)
    {
        // The whole line must match, level word included: the same text logged as INFO instead of
        // WARN is not found.
        for (const auto& l : log.lines())
            if (l == line)
                return true;
        return false;
    }

    static soundservertest::PulseServer* s_server;
    std::shared_ptr<FakeCards::Shared> shared;
    std::string m_module;
};
soundservertest::PulseServer* PulseAudioOutputSelectionTest::s_server = nullptr;

TEST_F(PulseAudioOutputSelectionTest, theWholeChainPlaysOnTheCardsSinkWithItsLayoutAndTheVolume)
{
    // The capture starts before the output is constructed, so the first lines of the selection are
    // not missed.
    LogCapture log(svg::loggerName(svg::PAINT_PULSE));
    svg::PulseAudioContext ctx(0, "svg", "hdmi/surround/hdmi-out", 0.5);
    ASSERT_TRUE(waitFor([] { return streamSink() == "six"; })) << log.text();
    // The mix took the sink's 5.1 layout before the stream was made.
    EXPECT_EQ(ctx.mixFormat().channelsMask, 0x3Fu);
    // Mask 0x3F has six bits set, one per channel of the sink; the 0 passed to the constructor
    // left the layout open.
    EXPECT_EQ(ctx.mixFormat().channels, 6u);
    EXPECT_NE(s_server->pactlOutput("list short sink-inputs").find("float32le 6ch 48000Hz"), std::string::npos);
    // Full volume is 65536, so the factor 0.5 gives 32768. The next check reads side-right, the
    // last channel of the map, on the real sink to show that the value got past the first two
    // channels.
    EXPECT_EQ(shared->volumes(), (std::map<std::string, uint32_t>{{"six", 32768}}));
    EXPECT_NE(s_server->pactlOutput("get-sink-volume six").find("side-right: 32768"), std::string::npos);
    const std::vector<std::string> chain = {
        "DEBUG Found card 'hdmi' index=3.",
        "DEBUG Set profile 'surround' on card 'hdmi'.",
        "DEBUG Found sink 'six' matching profile 'surround' on card 'hdmi'.",
        "DEBUG Port 'hdmi-out' selected on sink 'six'.",
        "DEBUG Volume set to 50% on sink 'six'.",
        "DEBUG Stream connected for playback.",
    };
    // The stream can show up on the server before the output logs its connection, so the last line
    // is awaited before the order is compared.
    ASSERT_TRUE(waitFor([&] { return logged(log, chain.back()); }));
    std::vector<std::string> seen;
    // Keeps the chain's lines in the order they were logged and skips the others; a missing,
    // repeated or swapped step makes the two lists differ.
    for (const auto& l : log.lines())
        if (std::find(chain.begin(), chain.end(), l) != chain.end())
            seen.push_back(l);
    EXPECT_EQ(seen, chain);
}

TEST_F(PulseAudioOutputSelectionTest, aCardAbsentAtStartIsWaitedForAndPlaysOnceItIsPlugged)
{
    std::thread([&] { shared->unplug(3); }).join();
    LogCapture log(svg::loggerName(svg::PAINT_PULSE));
    svg::PulseAudioContext ctx(3, "svg", "hdmi/surround/hdmi-out", 0.25);
    ASSERT_TRUE(waitFor([&] { return logged(log, "WARN Requested card 'hdmi' not found, will wait for hotplug."); }))
        << log.text();
    // Gives a stream that should not exist time to appear; a check made at once could pass merely
    // by being early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(streamSink(), "");
    shared->plug(hdmiCard());
    ASSERT_TRUE(waitFor([] { return streamSink() == "six"; })) << log.text();
    EXPECT_TRUE(logged(log, "INFO Hotplug event: new audio card."));
    // A fixed layout stays as configured; the volume goes on all six channels of the sink,
    // whatever the mix's count.
    EXPECT_EQ(ctx.mixFormat().channelsMask, 3u);
    // 0.25 of 65536 is 16384.
    EXPECT_EQ(shared->volumes().at("six"), 16384u);
    EXPECT_NE(s_server->pactlOutput("get-sink-volume six").find("side-right: 16384"), std::string::npos);
    EXPECT_FALSE(logged(log, "WARN Cannot set volume for sink 'six': Invalid argument.")) << log.text();
}

TEST_F(PulseAudioOutputSelectionTest, unloadingTheSinkStopsTheStreamAndLoadingItAgainBringsItBack)
{
    LogCapture log(svg::loggerName(svg::PAINT_PULSE));
    svg::PulseAudioContext ctx(3, "svg", "hdmi/surround/hdmi-out", 1.0);
    ASSERT_TRUE(waitFor([] { return streamSink() == "six"; })) << log.text();
    // Only the sink goes; the scripted card, its profile and its port remain, so the new selection
    // gets as far as the sink search and stops there.
    unloadSix();
    ASSERT_TRUE(waitFor([&] {
        return logged(log, "WARN Could not find sink matching profile 'surround' for card 'hdmi'.");
    })) << log.text();
    EXPECT_TRUE(logged(log, "WARN Hotplug event: our output 'hdmi-out' was removed.")) << log.text();
    EXPECT_TRUE(waitFor([] { return streamSink() == ""; })) << streamSink();
    // Marks where the log stands before the sink returns, so that the port event is looked for
    // only among later lines.
    const size_t before = log.lines().size();
    loadSix();
    ASSERT_TRUE(waitFor([] { return streamSink() == "six"; })) << log.text();
    const std::vector<std::string> all = log.lines();
    const std::vector<std::string> after(all.begin() + long(before), all.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "INFO Hotplug event: new audio port."), after.end()) << log.text();
}

TEST_F(PulseAudioOutputSelectionTest, removingTheCardUnderTheStreamEndsItUntilTheCardComesBack)
{
    LogCapture log(svg::loggerName(svg::PAINT_PULSE));
    svg::PulseAudioContext ctx(3, "svg", "hdmi/surround/hdmi-out", 1.0);
    ASSERT_TRUE(waitFor([] { return streamSink() == "six"; })) << log.text();
    // Waits for the finished connection, so that the card is removed under a playing stream and
    // not in the middle of a selection.
    ASSERT_TRUE(waitFor([&] { return logged(log, "DEBUG Stream connected for playback."); }));
    shared->unplug(3);
    ASSERT_TRUE(waitFor([&] { return logged(log, "WARN Requested card 'hdmi' not found, will wait for hotplug."); }))
        << log.text();
    EXPECT_TRUE(logged(log, "WARN Hotplug event: our card 'hdmi' was removed."));
    EXPECT_TRUE(waitFor([] { return streamSink() == ""; }));
    shared->plug(hdmiCard());
    EXPECT_TRUE(waitFor([] { return streamSink() == "six"; })) << log.text();
}

TEST_F(PulseAudioOutputSelectionTest, theChainStopsWithoutAStreamAtAMissingProfileSinkOrPort)
{
    struct Case {
        const char* id;
        std::function<void(FakeCards::Shared&)> change;
        const char* warning;
    } cases[] = {
        {"hdmi/stereo/hdmi-out", nullptr, "WARN Requested profile 'stereo' not found for card 'hdmi'."},
        {"hdmi/surround/hdmi-out", [](FakeCards::Shared& s) { s.setSinkCard("six", 9); },
         "WARN Could not find sink matching profile 'surround' for card 'hdmi'."},
        {"hdmi/surround/spdif", nullptr, "WARN Requested port 'spdif' not found for card 'hdmi' with profile 'surround'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A case without a change runs on the script from SetUp; the others alter the shared state
        // before the output exists, so its first selection already sees it. Giving "six" to card 9
        // leaves card 3 without a sink.
        if (c.change)
            c.change(*shared);
        // A fresh capture for each case keeps a warning from an earlier one from satisfying the
        // wait.
        LogCapture log(svg::loggerName(svg::PAINT_PULSE));
        {
            svg::PulseAudioContext ctx(3, "svg", c.id, 1.0);
            EXPECT_TRUE(waitFor([&] { return logged(log, c.warning); })) << log.text();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(streamSink(), "");
        }
        // Undone only after the inner scope has destroyed the output; the next case uses the same
        // shared state and needs the sink on card 3 again.
        shared->setSinkCard("six", 3);
    }
}

TEST_F(PulseAudioOutputSelectionTest, withoutAnOutputIdTheDefaultSinkPlaysWithNoVolumeSetAndNoEventsFollowed)
{
    ASSERT_EQ(s_server->pactl("set-default-sink other"), 0);
    LogCapture log(svg::loggerName(svg::PAINT_PULSE));
    svg::PulseAudioContext ctx(3, "svg", "", 0.5);
    ASSERT_TRUE(waitFor([] { return streamSink() == "other"; })) << log.text();
    // The factor 0.5 is given, yet no sink volume is set, since no output was chosen.
    EXPECT_TRUE(shared->volumes().empty());
    // Cards and sinks coming and going leave it alone.
    shared->plug(hdmiCard());
    unloadSix();
    loadSix();
    // That nothing happens cannot be waited for, so a fixed pause leaves room for a wrong reaction
    // to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(streamSink(), "other");
    for (const auto& l : log.lines())
        EXPECT_EQ(l.find("Hotplug"), std::string::npos) << l;
    EXPECT_FALSE(logged(log, "DEBUG Subscribed for hotplug events"));
    // The server outlives this test, so its default sink is changed back for the tests that
    // follow.
    s_server->pactl("set-default-sink null");
}

TEST_F(PulseAudioOutputSelectionTest, eventsDuringASelectionAreRememberedOrIgnoredAsTheirKindSays)
{
    FakeCards::Script script = shared->script();
    script.holdCardReplies = true; // the selection waits at its first step until released
    // The factory from SetUp still holds the earlier shared object, so both the pointer and the
    // factory are replaced; otherwise the posts below would go to cards the output does not use.
    shared = std::make_shared<FakeCards::Shared>(script);
    svg::PulseAudioContext::ms_pfnSoundServer = [s = shared](pa_context* c, pa_mainloop_api* api) {
        return std::make_unique<FakeCards>(c, api, s);
    };
    LogCapture log(svg::loggerName(svg::PAINT_PULSE));
    svg::PulseAudioContext ctx(3, "svg", "hdmi/surround/hdmi-out", 1.0);
    // The events are posted only once the output has subscribed, while the held card reply keeps
    // its first selection open.
    ASSERT_TRUE(waitFor([&] { return logged(log, "DEBUG Subscribed for hotplug events"); })) << log.text();
    shared->post(soundserver::kEventCard | soundserver::kEventChange, 3); // ignored while busy
    shared->post(soundserver::kEventSink | soundserver::kEventNew, 77);   // ignored while busy
    shared->post(soundserver::kEventCard | soundserver::kEventNew, 5);    // remembered
    shared->releaseCardReplies();
    // The first selection ends in a stream that goes at once; the second one plays.
    ASSERT_TRUE(waitFor([&] {
        // Each selection logs the found card once: a count of 1 means the remembered event has not
        // led to its selection yet, and a count of 3 that a further event started one too.
        int found = 0;
        for (const auto& l : log.lines())
            found += l == "DEBUG Found card 'hdmi' index=3.";
        return found == 2 && streamSink() == "six";
    })) << log.text();
    EXPECT_TRUE(logged(log, "INFO Hotplug event: new audio card."));
    // With the second selection done, the absence of these two lines shows that the change event
    // and the sink event were dropped and not kept for later.
    EXPECT_FALSE(logged(log, "INFO Hotplug event: audio card configuration changed."));
    EXPECT_FALSE(logged(log, "INFO Hotplug event: new audio port."));
}

} // namespace
