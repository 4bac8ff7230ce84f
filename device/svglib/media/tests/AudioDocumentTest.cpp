// An `audio` element of a document played frame by frame as the renderer does, into a mixer whose
// device never opens: the capture hook hears it, and the global mute silences it.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/SoftwareAudio.h"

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

class CaptureOnly : public svg::SoftwareAudioContext {
public:
    CaptureOnly() : svg::SoftwareAudioContext(3, qovlog::getLogger("test.audio")) {}
    bool openDevice() override { return false; }
    void closeDevice() override {}
    ticks getRealTimeDelay() override { return ticks(0); }
    bool write(svg::RawAudioBufferPtr, uint32_t) override { return true; }
};

class Heard : public svg::CaptureAudioOut {
public:
    void push(const svg::AudioFormat&, const float* const* planes, uint32_t count, ticks, ticks) override
    {
        samples.insert(samples.end(), planes[0], planes[0] + count);
    }
    double rms(size_t from, size_t to) const
    {
        double s = 0;
        for (size_t k = from; k < to && k < samples.size(); ++k)
            s += double(samples[k]) * samples[k];
        return to > from ? std::sqrt(s / double(to - from)) : 0;
    }
    std::vector<float> samples;
};

class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "audiodoc-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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

} // namespace
