// Page audio on a real browser: a page's tone reaches the player's output through the browser's
// own sink on the sound server, as stereo, at the element's level; a closing view waits for the
// stream's end.
#include "device/svglib/web/chromium/tests/ChromiumEngineFixture.h"

#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/web/chromium/internal/PageAudio.h"
#include "device/svglib/web/chromium/tests/RecordingAudio.h"

#include <algorithm>
#include <cmath>

namespace svg::chromiumtest {
namespace {

// The tone's frequency from the median period between rising zero crossings of `s` at 48 kHz
// (each crossing interpolated between its samples). The median is the tone's own: a stretch the
// browser did not feed in time (its sink then plays silence) lengthens one period, not the pitch.
// Measured over the crossings' whole span, a loaded machine once read 435.8 Hz, what about 10 ms
// of silence in the second gives.
double frequency(const std::vector<float>& s)
{
    std::vector<double> crossings;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0)
            crossings.push_back(double(i - 1) + double(s[i - 1]) / double(s[i - 1] - s[i]));
    if (crossings.size() < 3)
        return 0;
    std::vector<double> periods;
    for (size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return 48000.0 / periods[periods.size() / 2];
}

TEST_F(ChromiumFixture, aPageToneReachesTheOutputAsStereoAtTheElementsLevel)
{
    if (!world().pulse())
        GTEST_SKIP() << "no sound server";
    chromium::PageAudio* audio = world().engine()->pageAudio();
    ASSERT_NE(audio, nullptr) << "the engine found no sound server";
    chromium::RecordingContext output;
    PaintCtx* ctx = m_pDriver->context();
    ctx->setAudioContext(&output);
    auto v = makeView();
    ASSERT_TRUE(v);
    v->render(ctx, Matrix(), 1, svg::vector<Region>(), 0.5f);
    // A 5.1 destination: the browser's stream is downmixed on the way.
    ASSERT_TRUE(v->setURI(URI::fromString(page("tone.html", R"J(<!doctype html><body><script>
  const c = new AudioContext();
  try { c.destination.channelCount = Math.min(6, c.destination.maxChannelCount); } catch (e) {}
  const o = c.createOscillator(); const g = c.createGain(); g.gain.value = 0.5;
  o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
  console.log('tone ' + c.state);
</script></body>)J")),
                          ClockValue()));
    EXPECT_TRUE(waitLog("tone "));
    // Rendering as an element does, until a second of sound has come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t have = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        v->render(ctx, Matrix(), 1, svg::vector<Region>(), 0.5f);
        {
            std::lock_guard<std::mutex> hold(output.rec.lock);
            have = output.rec.samples.size();
        }
        if (have >= 48000 + 24000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(have, 72000u) << "no page sound captured";
    {
        std::lock_guard<std::mutex> hold(output.rec.lock);
        EXPECT_EQ(output.rec.format.channels, 2u);
        EXPECT_EQ(output.rec.format.channelsMask, 3u);
        EXPECT_EQ(output.rec.format.sampleRate, 48000u);
        for (float g : output.rec.gains)
            ASSERT_FLOAT_EQ(g, 0.5f);
        // The last second (the start may be silence while the stream opens).
        const std::vector<float> tail(output.rec.samples.end() - 48000, output.rec.samples.end());
        EXPECT_NEAR(frequency(tail), 440.0, 2.0);
        float peak = 0;
        for (float s : tail)
            peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.1f);
    }
    EXPECT_EQ(audio->streams(), 1);
    // Closing the last playing view waits for the browser's stream to end.
    v->close();
    EXPECT_EQ(audio->streams(), 0);
    ctx->setAudioContext(nullptr);
}

} // namespace
} // namespace svg::chromiumtest
