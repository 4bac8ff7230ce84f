// An `audio` element of a document played frame by frame as the renderer does, into a mixer whose
// device never opens: the capture hook hears it, and the global mute silences it. Seeking and
// looping by ear: a file whose pitch tells the position, jumped into, begun in the past, repeated.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/SoftwareAudio.h"
#include "device/svglib/media/tests/AudioCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using svg::ticks;
constexpr int64_t kMs = 1000000;

using svgtest::CaptureOnly;
using svgtest::Heard;
using svgtest::nowNs;
using svgtest::Scratch;

TEST(AudioDocumentTest, anAudioElementIsHeardThroughTheFramesMixAndTheMuteSilencesIt)
{
    Scratch s;
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                           "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=2' -c:a pcm_s16le '" +
                           s.dir + "/tone.wav'")
                              .c_str()),
              0);
    std::ofstream(s.dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                         "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                                         "<audio id='a' xlink:href='tone.wav' begin='0s' dur='2s'/></svg>";
    for (bool mute : {false, true}) {
        CaptureOnly ctx; // outlives the document's voices
        Heard heard;
        ctx.startCaptureAudioOut(&heard);
        svg::MediaPlayer::ms_bAudioMute = mute;
        {
            svg::testing::DocumentFrameDriver driver(64, 64);
            ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
            driver.setAudio(&ctx, nowNs() + 200 * kMs);
            for (int64_t ms = 0; ms <= 1500; ms += 20)
                driver.frame(ms);
        }
        svg::MediaPlayer::ms_bAudioMute = false;
        ctx.stopCaptureAudioOut();
        ASSERT_GT(heard.samples.size(), 48000u);
        if (mute)
            EXPECT_EQ(heard.rms(0, heard.samples.size()), 0.0);
        else
            EXPECT_NEAR(heard.rms(24000, 67200), 0.5 / std::sqrt(2.0), 0.02);
    }
}

// 500 Hz for 5 s, 1 kHz for 5 s, 2 kHz for 5 s: the pitch tells the position in the file.
class ByEar : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_scratch = new Scratch;
        ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=f=500:d=5 -f lavfi -i "
                               "sine=f=1000:d=5 -f lavfi -i sine=f=2000:d=5 -filter_complex concat=n=3:v=0:a=1 "
                               "-ar 48000 -c:a pcm_s16le '" +
                               s_scratch->dir + "/tones.wav'")
                                  .c_str()),
                  0);
    }
    static void TearDownTestSuite()
    {
        delete s_scratch;
        s_scratch = nullptr;
    }
    // Plays the document `audio` (the attributes of one audio element) over frames of 20 ms:
    // `jumps` maps a frame's document time to the document time it jumps to, the wall clock
    // running on.
    void play(const std::string& audio, int64_t untilMs, std::vector<std::pair<int64_t, int64_t>> jumps = {})
    {
        std::ofstream(s_scratch->dir + "/doc.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='16' "
               "height='16'><audio xlink:href='tones.wav' "
            << audio << "/></svg>";
        ctx.startCaptureAudioOut(&heard);
        {
            svg::testing::DocumentFrameDriver driver(16, 16);
            ASSERT_TRUE(driver.open(s_scratch->dir + "/doc.svg"));
            wall0 = nowNs() + 200 * kMs;
            driver.setAudio(&ctx, wall0);
            for (int64_t ms = 0; ms <= untilMs; ms += 20) {
                for (auto [from, to] : jumps)
                    if (ms == from) {
                        driver.shiftWall((from - to) * kMs);
                        ms = to;
                    }
                driver.frame(ms);
            }
        }
        ctx.stopCaptureAudioOut();
    }
    // Pitch heard over [fromMs, toMs) of wall time since the first frame.
    double pitch(int64_t fromMs, int64_t toMs) const
    {
        return heard.pitchAt(wall0 + fromMs * kMs, wall0 + toMs * kMs);
    }
    // Wall time (ms since the first frame) of the first period shorter than `periodMs` after
    // `fromMs`: where a rise in pitch is heard.
    double riseAfter(int64_t fromMs, double periodMs) const
    {
        const size_t from = heard.indexAt(wall0 + fromMs * kMs);
        double last = -1;
        for (size_t i = from; i + 1 < heard.samples.size(); ++i)
            if (heard.samples[i] < 0 && heard.samples[i + 1] >= 0) {
                const double t = double(i) + double(-heard.samples[i] / (heard.samples[i + 1] - heard.samples[i]));
                if (last >= 0 && (t - last) * 1000.0 / 48000.0 < periodMs) {
                    // index back to wall time through the block that holds it
                    for (size_t b = heard.blocks.size(); b-- > 0;)
                        if (heard.blocks[b].offset <= size_t(last))
                            return double(heard.blocks[b].start - wall0) / 1e6 +
                                   (last - double(heard.blocks[b].offset)) * 1000.0 / 48000.0;
                }
                last = t;
            }
        return -1;
    }

    static Scratch* s_scratch;
    CaptureOnly ctx; // outlives the document's voices
    Heard heard;
    int64_t wall0 = 0;
};
Scratch* ByEar::s_scratch = nullptr;

TEST_F(ByEar, aJumpFrom2sTo11sIsHeardAt2kHzOnceTheAudioAlreadyQueuedIsPlayed)
{
    play("begin='0s'", 12000, {{2000, 11000}});
    EXPECT_NEAR(pitch(1800, 1980), 500, 5);
    // The source keeps 40 ms of decoded audio ahead of the frame (its audio horizon and one
    // frame) and sends whole packets (21.3 ms here): that much of the old position is on the
    // voice when the jump comes, and plays first.
    const double rise = riseAfter(1900, 0.75);
    EXPECT_GE(rise, 2000.0);
    EXPECT_LE(rise, 2000.0 + 40 + 21.4);
    EXPECT_NEAR(pitch(2080, 2300), 2000, 10);
}

TEST_F(ByEar, aBeginInThePastStartsInsideTheFileAndTheNextToneComesAt3s)
{
    play("begin='-7s'", 4000);
    EXPECT_NEAR(pitch(1000, 2800), 1000, 5);
    EXPECT_NEAR(pitch(3100, 3900), 2000, 10);
    EXPECT_NEAR(riseAfter(2500, 0.75), 3000, 20);
}

TEST_F(ByEar, aSecondRepeatIsBackAt500HzAt15s)
{
    play("begin='0s' repeatCount='2'", 16000);
    EXPECT_NEAR(pitch(14700, 14980), 2000, 10);
    EXPECT_NEAR(pitch(15040, 15900), 500, 5);
}

} // namespace
