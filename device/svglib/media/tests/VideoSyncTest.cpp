// Sound and picture of one video stay together: a clip whose picture flashes white and whose
// sound beeps at 1 s and at 2 s, played frame by frame as the renderer does into a mixer whose
// device never opens. The wall-clock time at which the mixer hands out each beep's first sample
// is the time of the first frame that shows its flash, within one frame.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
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

} // namespace
