// The sound server's requests and events on a private server (null sinks, no cards): channel
// maps in the sink list, a raw volume on every channel, sink events for a null sink loaded and
// unloaded with pactl, and the scripted card events of FakeCards sent from another thread.
#include "device/soundserver/SoundServer.h"
#include "device/soundserver/tests/FakeCards.h"
#include "device/soundserver/tests/PulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <thread>

using namespace soundserver;

namespace {

// One connected context on a main loop the test iterates itself.
class Client {
public:
    // Connecting is asynchronous, so the constructor iterates the loop until the context is ready
    // or has failed. PA_CONTEXT_NOAUTOSPAWN keeps the client library from starting a daemon of its
    // own when none answers. Failure isn't reported here: after an error or the time limit ready()
    // is false, so a test asserts that first.
    Client()
    {
        m_loop = pa_mainloop_new();
        m_ctx = pa_context_new(pa_mainloop_get_api(m_loop), "soundserver-test");
        pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        runUntil([this] {
            const pa_context_state_t s = pa_context_get_state(m_ctx);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
    }
    ~Client()
    {
        // The server object was built on this context, so it goes while the context and loop still
        // exist. Left to member destruction, it would go after this body had already freed both.
        server.reset();
        pa_context_disconnect(m_ctx);
        pa_context_unref(m_ctx);
        pa_mainloop_free(m_loop);
    }
    bool ready() const { return pa_context_get_state(m_ctx) == PA_CONTEXT_READY; }
    // Iterates until `done` or 10 s.
    bool runUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before the clock, so one that already holds succeeds without an
        // iteration.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // A zero block argument makes the call return at once when nothing is pending. A
            // blocking call could sit past the deadline if the awaited event didn't come.
            pa_mainloop_iterate(m_loop, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // For checking that something does not happen: there is no condition to wait for, so the loop
    // simply gets a fixed number of turns, about a millisecond or more apart.
    void spin(int iterations)
    {
        for (int i = 0; i < iterations; ++i) {
            pa_mainloop_iterate(m_loop, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    pa_context* context() const { return m_ctx; }
    pa_mainloop_api* api() const { return pa_mainloop_get_api(m_loop); }

    std::unique_ptr<SoundServer> server;

private:
    pa_mainloop* m_loop = nullptr;
    pa_context* m_ctx = nullptr;
};

// Turns the callback listing into a plain vector. Each non-null entry is copied, and a non-zero
// eol marks the end, which is what the wait looks for. The lambda writes to locals by reference,
// so the list has to be complete before they are returned.
std::vector<SinkInfo> sinks(Client& c)
{
    std::vector<SinkInfo> out;
    bool end = false;
    EXPECT_TRUE(c.server->get_sink_info_list([&](const SinkInfo* s, int eol) {
        if (s)
            out.push_back(*s);
        end = eol != 0;
    }));
    EXPECT_TRUE(c.runUntil([&] { return end; }));
    return out;
}

// The tests of the suite share one server process, so a sink loaded by one is visible to the next
// until its module is unloaded. SetUp checks the server before each test, which turns a failed
// start into a clear assertion.
class PulseSoundServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new soundservertest::PulseServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_server->running()); }
    static soundservertest::PulseServer* s_server;
};
soundservertest::PulseServer* PulseSoundServerTest::s_server = nullptr;

TEST_F(PulseSoundServerTest, sinksCarryTheirChannelMapsAndTakeARawVolumeOnEveryChannel)
{
    // pactl prints the index of the loaded module; that text is kept because unload-module needs
    // it at the end.
    const std::string module = s_server->pactlOutput(
        "load-module module-null-sink sink_name=six rate=48000 channels=6 "
        "channel_map=front-left,front-right,front-center,lfe,side-left,side-right");
    Client c;
    ASSERT_TRUE(c.ready());
    c.server = make_pulse_server(c.context());
    // Both stay empty if their sink isn't listed, so a missing sink fails the comparisons below as
    // well as a wrong map does.
    std::vector<int> six, stereo;
    for (const SinkInfo& s : sinks(c)) {
        if (s.name == "six")
            six = s.channel_map;
        if (s.name == "null")
            stereo = s.channel_map;
        EXPECT_EQ(s.card, kNoIndex) << s.name; // null sinks belong to no card
    }
    // front left/right, centre, LFE, side left/right as the server numbers them
    EXPECT_EQ(six, (std::vector<int>{1, 2, 3, 7, 10, 11}));
    EXPECT_EQ(stereo, (std::vector<int>{1, 2}));

    // Three states in one int: -1 while no answer has come, then 0 or 1 from the bool. It has to
    // go back to -1 before the next request, or the second wait would end at once on the old
    // answer.
    int result = -1;
    ASSERT_TRUE(c.server->set_sink_volume_by_name("six", 6, 32768, [&](bool ok) { result = ok; }));
    ASSERT_TRUE(c.runUntil([&] { return result >= 0; }));
    EXPECT_EQ(result, 1);
    const std::string v = s_server->pactlOutput("get-sink-volume six");
    // pactl prints a percentage beside each channel's raw value, so counting the percent signs
    // counts the channels. 32768 is half of PulseAudio's normal volume, 65536.
    EXPECT_EQ(std::count(v.begin(), v.end(), '%'), 6) << v; // one per channel
    EXPECT_NE(v.find("front-left: 32768"), std::string::npos) << v;
    EXPECT_NE(v.find("side-right: 32768"), std::string::npos) << v;
    result = -1;
    // An unknown sink is still a request that can be sent: the call itself returns true and the
    // failure arrives through the callback.
    ASSERT_TRUE(c.server->set_sink_volume_by_name("absent", 2, 32768, [&](bool ok) { result = ok; }));
    ASSERT_TRUE(c.runUntil([&] { return result >= 0; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s_server->pactl("unload-module " + module), 0);
}

TEST_F(PulseSoundServerTest, loadingAndUnloadingANullSinkGivesSinkNewAndRemove)
{
    Client c;
    ASSERT_TRUE(c.ready());
    c.server = make_pulse_server(c.context());
    std::vector<std::pair<uint32_t, uint32_t>> events;
    int subscribed = -1;
    ASSERT_TRUE(c.server->subscribe(
        kSubscribeSink | kSubscribeCard, [&](bool ok) { subscribed = ok; },
        [&](uint32_t type, uint32_t index) { events.emplace_back(type, index); }));
    // The module is loaded after the subscription is confirmed; loaded earlier, its event could
    // come before the server was reporting any.
    ASSERT_TRUE(c.runUntil([&] { return subscribed >= 0; }));
    EXPECT_EQ(subscribed, 1);

    const std::string module = s_server->pactlOutput("load-module module-null-sink sink_name=plugged rate=48000");
    // Events carry a type and an index but no name, so the index is looked up in the list first.
    uint32_t plugged = kNoIndex;
    for (const SinkInfo& s : sinks(c))
        if (s.name == "plugged")
            plugged = s.index;
    ASSERT_NE(plugged, kNoIndex);
    // Searches the events received so far instead of comparing the whole vector, since others may
    // arrive in between and their order isn't what is tested.
    auto seen = [&](uint32_t type, uint32_t index) {
        return std::find(events.begin(), events.end(), std::make_pair(type, index)) != events.end();
    };
    ASSERT_TRUE(c.runUntil([&] { return seen(kEventSink | kEventNew, plugged); }));
    ASSERT_EQ(s_server->pactl("unload-module " + module), 0);
    EXPECT_TRUE(c.runUntil([&] { return seen(kEventSink | kEventRemove, plugged); }));
}

TEST_F(PulseSoundServerTest, scriptedCardsArePluggedFromAnotherThreadAndAnsweredFromTheLoop)
{
    Client c;
    ASSERT_TRUE(c.ready());
    // The test keeps its own reference to the shared state, through which another thread plugs and
    // unplugs cards while the server object answers requests.
    auto shared = std::make_shared<soundservertest::FakeCards::Shared>(soundservertest::FakeCards::Script{});
    c.server = std::make_unique<soundservertest::FakeCards>(c.context(), c.api(), shared);
    std::vector<std::pair<uint32_t, uint32_t>> events;
    int subscribed = -1;
    ASSERT_TRUE(c.server->subscribe(
        kSubscribeSink | kSubscribeCard, [&](bool ok) { subscribed = ok; },
        [&](uint32_t type, uint32_t index) { events.emplace_back(type, index); }));
    ASSERT_TRUE(c.runUntil([&] { return subscribed >= 0; }));

    CardInfo card;
    card.index = 4;
    card.name = "usb";
    card.profiles = {{"stereo", "Stereo", 1, 0, 1}};
    // join() means plug() has returned before the loop is iterated again. The events vector has no
    // lock, so the test relies on callbacks running from the loop and not on the plugging thread.
    std::thread([&] { shared->plug(card); }).join();
    ASSERT_TRUE(c.runUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0], std::make_pair(kEventCard | kEventNew, 4u));

    std::vector<std::string> found;
    bool end = false;
    ASSERT_TRUE(c.server->get_card_info_by_name("usb", [&](const CardInfo* i, int eol) {
        if (i)
            found.push_back(i->name);
        end = eol != 0;
    }));
    ASSERT_TRUE(c.runUntil([&] { return end; }));
    EXPECT_EQ(found, std::vector<std::string>{"usb"});

    std::thread([&] { shared->unplug(4); }).join();
    // An exact count: unplugging must add one event to the one from plugging, and no more.
    ASSERT_TRUE(c.runUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1], std::make_pair(kEventCard | kEventRemove, 4u));
    // A reply still pending when the server object goes is never delivered.
    bool called = false;
    ASSERT_TRUE(c.server->get_card_info_list([&](const CardInfo*, int) { called = true; }));
    c.server.reset();
    // The reply was requested but the loop hasn't run since, so these turns are its chance to
    // arrive after the reset.
    c.spin(50); // nothing left to fire
    EXPECT_FALSE(called);
}

} // namespace
