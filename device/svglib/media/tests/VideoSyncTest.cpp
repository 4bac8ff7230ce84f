// Sound and picture of one video stay together: a clip whose picture flashes white and whose
// sound beeps at 1 s and at 2 s, played frame by frame as the renderer does into a mixer whose
// device never opens. The wall-clock time at which the mixer hands out each beep's first sample
// is the time of the first frame that shows its flash, within one frame. A video's tone stays
// whole when the frames stop for longer than the output feeds ahead.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/media/SoftwareAudio.h"
#include "device/svglib/media/tests/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace videotest;
using svg::ticks;
constexpr int64_t kMs = 1000000;

class CaptureOnly : public svg::SoftwareAudioContext {
public:
    CaptureOnly() : svg::SoftwareAudioContext(3, qovlog::getLogger("test.audio")) {}
    bool openDevice() override { return false; }
    void closeDevice() override {}
    ticks getRealTimeDelay() override { return ticks(0); }
    bool write(svg::RawAudioBufferPtr, uint32_t) override { return true; }
};

// The wall-clock time of each sample heard (left channel), from the blocks' start and end.
class Heard : public svg::CaptureAudioOut {
public:
    void push(const svg::AudioFormat&, const float* const* planes, uint32_t count, ticks start, ticks end) override
    {
        for (uint32_t k = 0; k < count; ++k) {
            samples.push_back(planes[0][k]);
            times.push_back(start.count() + (end - start).count() * int64_t(k) / int64_t(count ? count : 1));
        }
    }
    // The wall time of the first loud sample at or after `from` (wall ns); -1 when none.
    int64_t onsetAfter(int64_t from) const
    {
        for (size_t k = 0; k < samples.size(); ++k)
            if (times[k] >= from && std::fabs(samples[k]) > 0.1f)
                return times[k];
        return -1;
    }
    std::vector<float> samples;
    std::vector<int64_t> times;
};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An output that, like the sound server's, mixes on its own clock and has its voices decode
// ahead of the frames by as much as it does.
struct WritesAhead : CaptureOnly {
    ticks feedAhead() const override { return ticks(svg::PulseAudioContext::kFeedAhead); }
};

// A steady 500 Hz tone at half scale on both channels, under a plain picture, 3 s.
bool makeToneClip(const std::string& clip)
{
    return run(ff() +
               "-f lavfi -i 'color=navy:size=320x240:rate=25:duration=3' -f lavfi -i "
               "'aevalsrc=0.5*sin(2*PI*500*t)|0.5*sin(2*PI*500*t):s=48000:d=3' -c:v libx264 -preset "
               "ultrafast -pix_fmt yuv420p -c:a aac -b:a 192k '" +
               clip + "'");
}

// Flashes and beeps at 1 s and 2 s.
bool makeSyncClip(const std::string& clip)
{
    return run(ff() +
               "-f lavfi -i 'color=black:size=320x240:rate=25:duration=3,drawbox=x=0:y=0:w=320:h=240:"
               "color=white:t=fill:enable=between(t\\,0.99\\,1.03)+between(t\\,1.99\\,2.03)' "
               "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*1000*t)*(between(t\\,1\\,1.1)+between(t\\,2\\,2.1)):"
               "s=48000:d=3' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k '" +
               clip + "'");
}

TEST(VideoSyncTest, eachBeepIsHeardWithTheFrameThatShowsItsFlash)
{
    Scratch s;
    const std::string clip = s.dir + "/sync.mp4";
    ASSERT_TRUE(makeSyncClip(clip));
    writeDocument(s.dir + "/doc.svg", "sync.mp4", "dur='3s'");
    CaptureOnly ctx; // outlives the document's voices
    Heard heard;
    ctx.startCaptureAudioOut(&heard);
    std::vector<int64_t> flashes; // wall times of the first frames showing each flash
    const int64_t wallStart = nowNs() + 200 * kMs;
    {
        svg::testing::DocumentFrameDriver driver(kW, kH);
        ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
        driver.setAudio(&ctx, wallStart);
        bool white = false;
        for (int64_t ms = 0; ms <= 2600; ms += 20) {
            driver.frame(ms);
            const bool now = (driver.pixel(kW / 2, kH / 2) & 0xff) > 0xc0;
            if (now && !white)
                flashes.push_back(wallStart + ms * kMs);
            white = now;
        }
    }
    ctx.stopCaptureAudioOut();
    ASSERT_EQ(flashes.size(), 2u) << "the flashes were not seen";
    for (size_t i = 0; i < flashes.size(); ++i) {
        const int64_t beep = heard.onsetAfter(flashes[i] - 500 * kMs);
        ASSERT_GT(beep, 0) << "beep " << i << " not heard";
        RecordProperty("offset_ms_" + std::to_string(i), std::to_string((beep - flashes[i]) / kMs));
        EXPECT_LE(std::llabs(beep - flashes[i]), 25 * kMs)
            << "beep " << i << " at " << (beep - wallStart) / kMs << " ms, flash at " << (flashes[i] - wallStart) / kMs
            << " ms";
    }
}

// With the sound level at 0 the file is still demultiplexed (the flashes come at their time) and
// its sound is dropped each frame: nothing is heard.
TEST(VideoSyncTest, atGainZeroThePictureGoesOnAndNothingIsHeard)
{
    Scratch s;
    ASSERT_TRUE(makeSyncClip(s.dir + "/sync.mp4"));
    writeDocument(s.dir + "/doc.svg", "sync.mp4", "dur='3s' audio-level='0'");
    CaptureOnly ctx; // outlives the document's voices
    Heard heard;
    ctx.startCaptureAudioOut(&heard);
    std::vector<int64_t> flashes;
    {
        svg::testing::DocumentFrameDriver driver(kW, kH);
        ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
        driver.setAudio(&ctx, nowNs() + 200 * kMs);
        bool white = false;
        for (int64_t ms = 0; ms <= 2600; ms += 20) {
            driver.frame(ms);
            const bool now = (driver.pixel(kW / 2, kH / 2) & 0xff) > 0xc0;
            if (now && !white)
                flashes.push_back(ms);
            white = now;
        }
    }
    ctx.stopCaptureAudioOut();
    ASSERT_GT(heard.samples.size(), 48000u) << "the mixer handed nothing out";
    EXPECT_EQ(flashes, (std::vector<int64_t>{1000, 2000}));
    float loudest = 0;
    for (float v : heard.samples)
        loudest = std::max(loudest, std::fabs(v));
    EXPECT_EQ(loudest, 0.0f);
}

// The frame loop stops for 600 ms (one frame drawn on the CPU of a loaded machine) while the
// output mixes on its own clock, longer than the output's own feed-ahead and before any gap
// between frames was seen: the video's sound was fed far enough ahead to fill it. The stall
// comes right after the sound's onset and once it has played a while.
TEST(VideoSyncTest, aVideosToneStaysWholeWhileTheFramesStallLongerThanTheOutputFeedsAhead)
{
    Scratch s;
    ASSERT_TRUE(makeToneClip(s.dir + "/tone.mp4"));
    writeDocument(s.dir + "/doc.svg", "tone.mp4", "dur='3s'");
    struct Case {
        const char* name;
        int64_t stallMs; // document time of the last frame before the stall
    };
    const Case cases[] = {{"right after the onset", 40}, {"after a second of play", 1000}};
    constexpr int64_t kStallMs = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritesAhead ctx; // outlives the document's voices
        ASSERT_LT(svg::PulseAudioContext::kFeedAhead, kStallMs * kMs) << "the stall must outlast the feed-ahead";
        Heard heard;
        ctx.startCaptureAudioOut(&heard);
        const int64_t wall = nowNs() + 200 * kMs;
        {
            svg::testing::DocumentFrameDriver driver(kW, kH);
            ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
            driver.setAudio(&ctx, wall);
            for (int64_t ms = 0; ms <= 2600; ms += 20) {
                driver.frame(ms);
                if (ms == c.stallMs) {
                    // No frame for kStallMs; the output mixes on meanwhile, and the renderer,
                    // late, takes up the document where the wall clock stands.
                    ctx.playOut(ticks(wall + (ms + 20) * kMs), ticks((kStallMs - 20) * kMs));
                    ms += kStallMs - 20;
                }
            }
        }
        ctx.stopCaptureAudioOut();
        const double level = 0.5 / std::sqrt(2.0);
        for (int64_t ms = 100; ms + 50 <= 2500; ms += 50) {
            const int64_t from = wall + ms * kMs;
            double sum = 0;
            size_t n = 0;
            for (size_t k = 0; k < heard.samples.size(); ++k)
                if (heard.times[k] >= from && heard.times[k] < from + 50 * kMs) {
                    sum += double(heard.samples[k]) * heard.samples[k];
                    ++n;
                }
            ASSERT_GT(n, 2000u) << "at " << ms << " ms: the mixer handed out too little";
            ASSERT_NEAR(std::sqrt(sum / double(n)), level, 0.05 * level) << "at " << ms << " ms";
        }
    }
}

// Sound fed ahead of the frames is not heard past the video's end: what was decoded beyond its
// last frame (and the closing slack) goes with it, whether the element ends or is hidden.
TEST(VideoSyncTest, aVideosSoundFedAheadStopsWithItsLastFrame)
{
    Scratch s;
    ASSERT_TRUE(makeToneClip(s.dir + "/tone.mp4"));
    struct Case {
        const char* name;
        const char* extra;
    };
    const Case cases[] = {{"its end", "dur='1s'"},
                          {"hidden", "id='v'/><set xlink:href='#v' attributeName='display' to='none' begin='1s'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDocument(s.dir + "/doc.svg", "tone.mp4", c.extra);
        WritesAhead ctx; // outlives the document's voices
        Heard heard;
        ctx.startCaptureAudioOut(&heard);
        const int64_t wall = nowNs() + 200 * kMs;
        {
            svg::testing::DocumentFrameDriver driver(kW, kH);
            ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
            driver.setAudio(&ctx, wall);
            for (int64_t ms = 0; ms <= 2600; ms += 20)
                driver.frame(ms);
        }
        ctx.stopCaptureAudioOut();
        float during = 0, after = 0;
        for (size_t k = 0; k < heard.samples.size(); ++k) {
            const int64_t t = heard.times[k] - wall;
            if (t >= 500 * kMs && t < 900 * kMs)
                during = std::max(during, std::fabs(heard.samples[k]));
            // The last frame showing it ends at 1 s; the closing slack is 100 ms.
            if (t >= 1140 * kMs)
                after = std::max(after, std::fabs(heard.samples[k]));
        }
        EXPECT_GT(during, 0.4f) << "the tone was not heard";
        EXPECT_EQ(after, 0.0f) << "the tone went on past its end";
    }
}

// The sound is fed far ahead of the frames, and still a level set by a frame is heard from that
// frame on, and a sound silenced a while (a level of 0) goes on where it is once heard again,
// with no hole as long as it was fed ahead.
TEST(VideoSyncTest, aLevelIsHeardFromItsFrameAndASoundSilencedAWhileGoesOnAtOnce)
{
    Scratch s;
    ASSERT_TRUE(makeToneClip(s.dir + "/tone.mp4"));
    struct Case {
        const char* name;
        const char* set;   // the level's change
        double level;      // heard from 1 s to 1.5 s, relative
        double levelAfter; // heard from 1.5 s on
    };
    const Case cases[] = {
        {"half from 1 s", "to='0.5' begin='1s'", 0.5, 0.5},
        {"silent from 1 s to 1.5 s", "to='0' begin='1s' dur='0.5s'", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDocument(s.dir + "/doc.svg", "tone.mp4",
                      std::string("id='v'/><set xlink:href='#v' attributeName='audio-level' ") + c.set);
        WritesAhead ctx; // outlives the document's voices
        Heard heard;
        ctx.startCaptureAudioOut(&heard);
        const int64_t wall = nowNs() + 200 * kMs;
        {
            svg::testing::DocumentFrameDriver driver(kW, kH);
            ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
            driver.setAudio(&ctx, wall);
            for (int64_t ms = 0; ms <= 2600; ms += 20)
                driver.frame(ms);
        }
        ctx.stopCaptureAudioOut();
        const double full = 0.5 / std::sqrt(2.0);
        auto rmsAt = [&](int64_t fromMs) {
            double sum = 0;
            size_t n = 0;
            for (size_t k = 0; k < heard.samples.size(); ++k)
                if (heard.times[k] >= wall + fromMs * kMs && heard.times[k] < wall + (fromMs + 50) * kMs) {
                    sum += double(heard.samples[k]) * heard.samples[k];
                    ++n;
                }
            return n ? std::sqrt(sum / double(n)) : -1.0;
        };
        // One frame and one decoded block (about 21 ms) on either side of each change.
        for (int64_t ms = 100; ms + 50 <= 2500; ms += 50) {
            if ((ms + 50 > 960 && ms < 1050) || (ms + 50 > 1460 && ms < 1550))
                continue;
            const double want = ms < 1000 ? 1 : ms < 1500 ? c.level : c.levelAfter;
            ASSERT_NEAR(rmsAt(ms), want * full, 0.05 * full) << "at " << ms << " ms";
        }
    }
}

// A sound silenced while its document stood still (its wall clock ran on 400 ms) goes on in step
// with its picture: what it held is put where the document now shows its time.
TEST(VideoSyncTest, aSoundSilencedWhileItsDocumentStoodStillGoesOnInStepWithItsPicture)
{
    Scratch s;
    ASSERT_TRUE(makeSyncClip(s.dir + "/sync.mp4"));
    writeDocument(s.dir + "/doc.svg", "sync.mp4",
                  "dur='3s' id='v'/><set xlink:href='#v' attributeName='audio-level' to='0' begin='1.3s' "
                  "dur='0.3s'");
    WritesAhead ctx; // outlives the document's voices
    Heard heard;
    ctx.startCaptureAudioOut(&heard);
    const int64_t wallStart = nowNs() + 200 * kMs;
    std::vector<int64_t> flashes;
    {
        svg::testing::DocumentFrameDriver driver(kW, kH);
        ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
        driver.setAudio(&ctx, wallStart);
        bool white = false;
        int64_t shift = 0;
        for (int64_t ms = 0; ms <= 2600; ms += 20) {
            if (ms == 1400) {
                // The document stands still for 400 ms, the output mixing on meanwhile.
                ctx.playOut(ticks(wallStart + ms * kMs), ticks(400 * kMs));
                driver.shiftWall(400 * kMs);
                shift = 400 * kMs;
            }
            driver.frame(ms);
            const bool now = (driver.pixel(kW / 2, kH / 2) & 0xff) > 0xc0;
            if (now && !white)
                flashes.push_back(wallStart + shift + ms * kMs);
            white = now;
        }
    }
    ctx.stopCaptureAudioOut();
    ASSERT_EQ(flashes.size(), 2u) << "the flashes were not seen";
    const int64_t beep = heard.onsetAfter(flashes[1] - 500 * kMs);
    ASSERT_GT(beep, 0) << "the second beep was not heard";
    EXPECT_LE(std::llabs(beep - flashes[1]), 25 * kMs)
        << "beep at " << (beep - wallStart) / kMs << " ms, flash at " << (flashes[1] - wallStart) / kMs << " ms";
}

} // namespace
