// The mixer under threads, for the thread sanitizer: voices made, fed, mixed in and destroyed on
// producer threads while the renderer's thread plays out, the capture hook comes and goes, and
// the PulseAudio output thread feeds a private server; once on the default sink, once through
// the output selection with automatic channels (the output thread changes the mix format while
// blocks of the old one are in flight).
#include "device/soundserver/tests/FakeCards.h"
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/media/tests/AudioCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using svg::ticks;
constexpr int64_t kMs = 1000000;

void stress(svg::PulseAudioContext& ctx)
{
    std::atomic<bool> done{false};
    std::atomic<int> voicesMade{0};
    auto producer = [&](double hz) {
        std::vector<float> l(960), r(960);
        while (!done) {
            auto voice = ctx.createAudioPlanar(svg::AudioFormat{48000, 2, 3});
            if (!voice)
                return;
            ++voicesMade;
            const int64_t t0 = svgtest::nowNs() + 100 * kMs;
            for (int k = 0; k < 5 && !done; ++k) {
                for (int i = 0; i < 960; ++i)
                    l[i] = r[i] = float(0.1 * std::sin(2 * M_PI * hz * (k * 960 + i) / 48000.0));
                const float* planes[2] = {l.data(), r.data()};
                voice->setData(reinterpret_cast<const uint8_t*>(planes), 960, false, ticks(t0 + k * 20 * kMs), 0);
                ctx.mixIn(0.5f, svg::SoundAlignNone, *voice);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    };
    std::thread a(producer, 440.0), b(producer, 880.0);
    std::thread capture([&] {
        svgtest::Heard heard;
        while (!done) {
            ctx.startCaptureAudioOut(&heard);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            ctx.stopCaptureAudioOut();
        }
    });
    // The renderer: one playOut per 20 ms frame, a little ahead of real time.
    const int64_t start = svgtest::nowNs();
    for (int f = 0; f < 100; ++f) {
        const int64_t frame = start + f * 20 * kMs;
        ctx.setMaxMixingDelay(ticks((f % 2 ? 100 : 250) * kMs));
        ctx.playOut(ticks(frame + 50 * kMs), ticks(20 * kMs));
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(0, frame - svgtest::nowNs())));
    }
    done = true;
    a.join();
    b.join();
    capture.join();
    EXPECT_GT(voicesMade.load(), 4);
}

class SoftwareAudioStressTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }
    soundservertest::PulseServer server;
};

TEST_F(SoftwareAudioStressTest, voicesComeAndGoDuringPlayOutBesideTheOutputThread)
{
    svg::PulseAudioContext ctx(3, "svg", "", 1.0);
    stress(ctx);
}

TEST_F(SoftwareAudioStressTest, theOutputThreadChangesTheMixLayoutWhileVoicesPlay)
{
    const std::string module =
        server.pactlOutput("load-module module-null-sink sink_name=six rate=48000 channels=6 "
                           "channel_map=front-left,front-right,front-center,lfe,side-left,side-right");
    soundservertest::FakeCards::Script script;
    soundserver::CardInfo card;
    card.index = 3;
    card.name = "hdmi";
    card.profiles = {{"surround", "Surround", 1, 0, 1}};
    card.ports = {{"hdmi-out", 1, true, soundserver::Availability::Yes, {"surround"}}};
    script.cards = {card};
    script.sinkCard = {{"six", 3}};
    auto shared = std::make_shared<soundservertest::FakeCards::Shared>(script);
    svg::PulseAudioContext::ms_pfnSoundServer = [shared](pa_context* c, pa_mainloop_api* api) {
        return std::make_unique<soundservertest::FakeCards>(c, api, shared);
    };
    {
        svg::PulseAudioContext ctx(0, "svg", "hdmi/surround/hdmi-out", 0.5);
        std::thread plugs([&] {
            for (int i = 0; i < 3; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                shared->unplug(3);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                shared->plug(card);
            }
        });
        stress(ctx);
        plugs.join();
    }
    svg::PulseAudioContext::ms_pfnSoundServer = [](pa_context* c, pa_mainloop_api*) {
        return soundserver::make_pulse_server(c);
    };
    server.pactl("unload-module " + module);
}

} // namespace
