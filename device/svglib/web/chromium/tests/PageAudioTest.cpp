// Page audio without a browser: which streams are captured and how, where packets are placed,
// when they are dropped, and the stream count a closing view waits on.
#include "device/svglib/web/chromium/internal/PageAudio.h"

#include "device/svglib/web/chromium/tests/RecordingAudio.h"

#include "device/svglib/media/AudioContext.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/PlaybackFlags.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace svg::chromium {
namespace {

// Runs PageAudio against a recording output in place of a sound device. The order is the
// browser's: audioParameters accepts a stream and may rewrite its layout, streamStarted opens the
// voice for that layout, streamPacket places the samples in time, and streamStopped lowers the
// count. PageAudio asks the fixture's callback for output, level and permission, so a test steers
// it by changing the fields between calls.
class PageAudioTest : public ::testing::Test {
protected:
    // Pause and mute are global to the process; left set, they would silence the tests that run
    // after.
    void TearDown() override
    {
        gs_bPaused = false;
        MediaPlayer::ms_bAudioMute = false;
    }
    // The parameter hides the field of the same name, hence this->level.
    PageAudio audio{[this](AudioContext*& c, float& level) {
        c = withContext ? &context : nullptr;
        level = this->level;
        return open;
    }};
    RecordingContext context;
    bool withContext = true, open = true;
    float level = 0.5f;
    std::vector<float> left = std::vector<float>(480, 0.25f), right = std::vector<float>(480, -0.25f);
    // Points into the two vectors above, so it must be declared after them, and they must not be
    // resized.
    const float* planes[2] = {left.data(), right.data()};
    // Delay of the recording output plus the fixed 40 ms.
    static constexpr int64_t kDelay = 45'000'000;
};

TEST_F(PageAudioTest, layoutsAreCapturedAsMonoOrStereoAndUnknownOnesRefused)
{
    // Mono (2) and stereo (3) pass unchanged, accepted layouts with more channels are rewritten to
    // 16, and a refused layout is left as it came.
    const struct {
        int32_t layout;
        bool taken;
        int32_t asked; // the layout after the call
    } cases[] = {
        {2, true, 2},   {3, true, 3},   {10, true, 16}, {14, true, 16}, {4, true, 16}, {17, true, 16},
        {16, true, 16}, {29, false, 29}, {30, false, 30}, {0, false, 0}, {1, false, 1},  {32, false, 32},
    };
    for (const auto& c : cases) {
        // A copy, because the call writes its answer into the argument.
        int32_t layout = c.layout;
        EXPECT_EQ(audio.audioParameters(layout, 48000), c.taken) << c.layout;
        EXPECT_EQ(layout, c.asked) << c.layout;
    }
    uint64_t mask = 0;
    ASSERT_TRUE(channelLayoutMask(10, mask));
    EXPECT_EQ(mask, 0x60fu);
    ASSERT_TRUE(channelLayoutMask(31, mask));
    // One bit fewer than layout 10: 0x60f without 0x4, five channels instead of six.
    EXPECT_EQ(mask, 0x60bu);
    int32_t layout = 3;
    withContext = false;
    EXPECT_FALSE(audio.audioParameters(layout, 48000)) << "no output, no capture";
    withContext = true;
    open = false;
    EXPECT_FALSE(audio.audioParameters(layout, 48000)) << "no view may play";
    open = true;
    // Output and permission are both back, so only the rate can cause this refusal.
    EXPECT_FALSE(audio.audioParameters(layout, 0)) << "a stream without a rate";
}

TEST_F(PageAudioTest, aDownmixedStreamIsAStereoVoice)
{
    int32_t layout = 10;
    ASSERT_TRUE(audio.audioParameters(layout, 48000));
    // The channel count given is 0, so the voice's two channels follow from the rewritten layout.
    audio.streamStarted(48000, layout, 0);
    EXPECT_EQ(context.rec.format.sampleRate, 48000u);
    EXPECT_EQ(context.rec.format.channels, 2u);
    EXPECT_EQ(context.rec.format.channelsMask, 3u);
    audio.streamPacket(planes, 480, 1000);
    EXPECT_EQ(context.rec.mixChannels, 3u);
    ASSERT_EQ(context.rec.gains.size(), 1u);
    EXPECT_FLOAT_EQ(context.rec.gains[0], 0.5f);
    EXPECT_FLOAT_EQ(context.rec.firstSample[0], 0.25f);
}

TEST_F(PageAudioTest, packetsNearTheirExpectedTimeArePlacedOnIt)
{
    audio.streamStarted(48000, 3, 2);
    // 480 frames at 48 kHz last 10 ms: 0, 10, 21 are placed at 0, 10, 20; 55 (30 expected) stays.
    const struct {
        // The last two rows bracket the tolerance: 45 is 20 ms from the expected 65 and keeps its
        // own time, while 74 is 19 ms from the expected 55 and is moved onto it.
        int64_t ms, placed, next;
    } packets[] = {{0, 0, 10}, {10, 10, 20}, {21, 20, 30}, {55, 55, 65}, {45, 45, 55}, {74, 55, 65}};
    for (const auto& p : packets) {
        audio.streamPacket(planes, 480, p.ms);
        EXPECT_EQ(audio.lastPresentation(), p.placed * 1'000'000 + kDelay) << p.ms;
        EXPECT_EQ(audio.nextPts(), p.next * 1'000'000) << p.ms;
    }
}

TEST_F(PageAudioTest, pauseSilenceAndMuteKeepOrDropTheTimeBase)
{
    audio.streamStarted(48000, 3, 2);
    audio.streamPacket(planes, 480, 0);
    gs_bPaused = true;
    audio.streamPacket(planes, 480, 10);
    EXPECT_EQ(audio.nextPts(), PageAudio::kUnset) << "paused: dropped, a new time base follows";
    gs_bPaused = false;
    audio.streamPacket(planes, 480, 25);
    // 25 is only 15 ms from the 10 expected before the pause; had the old time base survived, the
    // packet would have been pulled back to it.
    EXPECT_EQ(audio.lastPresentation(), 25'000'000 + kDelay);
    // Level 0 and mute: nothing mixed, the times go on.
    level = 0;
    audio.streamPacket(planes, 480, 35);
    EXPECT_EQ(audio.nextPts(), 45'000'000);
    level = 1;
    MediaPlayer::ms_bAudioMute = true;
    audio.streamPacket(planes, 480, 46);
    // Expected at 45, the packet at 46 is moved there even while muted, and 10 ms later is 55.
    EXPECT_EQ(audio.nextPts(), 55'000'000);
    MediaPlayer::ms_bAudioMute = false;
    audio.streamPacket(planes, 480, 55);
    // Only the packets at 0, 25 and 55 were mixed; the paused, silent and muted ones left no gain.
    EXPECT_EQ(context.rec.gains, (std::vector<float>{0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(context.rec.pts.back(), 55'000'000 + kDelay);
}

TEST_F(PageAudioTest, aStreamOfRateZeroPlacesNothing)
{
    audio.streamStarted(0, 3, 2);
    audio.streamPacket(planes, 480, 0);
    // Without a rate a packet has no duration, so no next time can be worked out.
    EXPECT_TRUE(context.rec.pts.empty());
    EXPECT_EQ(audio.nextPts(), PageAudio::kUnset);
    audio.streamStopped();
}

TEST_F(PageAudioTest, theStreamCountIsWhatAClosingViewWaitsOn)
{
    audio.streamStarted(48000, 3, 2);
    audio.streamStarted(48000, 2, 1); // a new start replaces the voice
    EXPECT_EQ(context.rec.format.channels, 1u);
    EXPECT_EQ(audio.streams(), 2);
    // A wait of zero only looks at the count, which is still 2.
    EXPECT_FALSE(audio.waitNoStreams(std::chrono::milliseconds(0)));
    audio.streamStopped();
    std::thread stopper([this] { audio.streamStopped(); });
    // Right in either order: the stop may come before the wait or wake it. The minute is just an
    // upper bound.
    EXPECT_TRUE(audio.waitNoStreams(std::chrono::minutes(1)));
    stopper.join();
    EXPECT_EQ(audio.streams(), 0);
    audio.streamStopped();
    EXPECT_EQ(audio.streams(), 0) << "never below zero";
}

} // namespace
} // namespace svg::chromium
