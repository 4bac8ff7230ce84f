// A video's sound on the PulseAudio output of a private server, on the real clock: the document
// is played frame by frame at 50 frames per second as the renderer does, and the sink's monitor
// hears the clip's two beeps one second apart (no drift or gap from the video's pacing) while
// the frames show the two flashes one second apart.
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/media/tests/AVSyncRun.h"
#include "device/svglib/media/tests/MonitorRecorder.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/media/tests/VideoTestSupport.h"
#include "device/svglib/media/tests/EngineEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace videotest;
using svg::ticks;
constexpr int64_t kMs = 1000000;

using realtimetest::leftOf;
using realtimetest::nowNs;
using realtimetest::Recorder;
using realtimetest::sleepUntil;

TEST(VideoSyncRealtimeTest, theBeepsOfAPlayingVideoAreHeardOneSecondApartAsItsFlashesAreShown)
{
    soundservertest::PulseServer server;
    ASSERT_TRUE(server.running());
    Scratch s;
    ASSERT_TRUE(run(ff() +
                    "-f lavfi -i 'color=black:size=320x240:rate=25:duration=3,drawbox=x=0:y=0:w=320:h=240:"
                    "color=white:t=fill:enable=between(t\\,0.99\\,1.19)+between(t\\,1.99\\,2.19)' "
                    "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*1000*t)*(between(t\\,1\\,1.1)+between(t\\,2\\,2.1)):"
                    "s=48000:d=3' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k '" +
                    s.dir + "/sync.mp4'"));
    // The null sink's latency settles once a stream plays: the video starts after 1.5 s of
    // silence on the same frame line.
    std::ofstream(s.dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                         "xmlns:xlink='http://www.w3.org/1999/xlink' width='320' height='240'>"
                                         "<rect width='320' height='240' fill='black'/><video xlink:href='sync.mp4' "
                                         "width='320' height='240' begin='1.5s' "
                                         "dur='3s'/></svg>";
    const std::string raw = s.dir + "/heard.raw";
    Recorder rec(raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int64_t> flashes;
    {
        svg::PulseAudioContext ctx(3, "svg", "", 1.0);
        svg::testing::DocumentFrameDriver driver(kW, kH);
        ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
        const int64_t wallStart = nowNs() + 400 * kMs;
        driver.setAudio(&ctx, wallStart);
        bool white = false;
        for (int64_t ms = 0; ms <= 4200; ms += 20) {
            sleepUntil(wallStart + (ms - 300) * kMs);
            driver.frame(ms);
            const bool now = (driver.pixel(kW / 2, kH / 2) & 0xff) > 0xc0;
            if (std::getenv("QOV_VIDEO_TEST_TRACE"))
                std::fprintf(stderr, "%lld %08x late %lld\n", (long long)ms, driver.pixel(kW / 2, kH / 2),
                             (long long)((nowNs() - wallStart) / kMs - ms));
            if (now && !white)
                flashes.push_back(ms);
            white = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    rec.stop();
    ASSERT_EQ(flashes.size(), 2u);
    EXPECT_EQ(flashes[1] - flashes[0], 1000);
    // The beeps' onsets in the recording.
    const std::vector<float> x = leftOf(raw);
    std::vector<size_t> onsets;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.1f && (onsets.empty() || i > onsets.back() + 24000))
            onsets.push_back(i);
    ASSERT_EQ(onsets.size(), 2u) << "beeps heard: " << onsets.size();
    EXPECT_NEAR(double(onsets[1] - onsets[0]) / 48000.0, 1.0, 0.01);
    // Each beep lasts its 100 ms without a gap.
    for (size_t b = 0; b < 2; ++b) {
        size_t end = onsets[b];
        for (size_t i = onsets[b]; i < onsets[b] + 9600 && i < x.size(); ++i)
            if (std::fabs(x[i]) > 0.1f)
                end = i;
        size_t quiet = 0, longest = 0;
        for (size_t i = onsets[b]; i <= end; ++i) {
            quiet = std::fabs(x[i]) < 0.02f ? quiet + 1 : 0;
            longest = std::max(longest, quiet);
        }
        EXPECT_NEAR(double(end - onsets[b]) / 48000.0, 0.1, 0.01) << "beep " << b;
        EXPECT_LE(longest, 48u) << "beep " << b;
    }
}

// The offset of sound and picture, measured: 30 s of H.264 with AAC in MP4, 10 s of H.264 with
// AC-3 in a transport stream and 10 s of H.264 with Opus in Matroska (a few milliseconds each).
// The Matroska clip is the hard one: ffmpeg's muxer starts its pictures at 7 ms while the first
// Opus sample kept after the pre-skip lies at -0.5 ms, so the file itself has its sound 7.5 ms
// ahead, and pictures off the 50 Hz frame line must be shown at the frame nearest their time.
class VideoAVOffsetRealtimeTest : public ::testing::TestWithParam<avsync::Run> {};

TEST_P(VideoAVOffsetRealtimeTest, soundAndPictureStayWithinTheBounds)
{
    const avsync::Run& r = GetParam();
    avsync::expectInSync(r, avsync::play(r));
}

std::string runName(const ::testing::TestParamInfo<avsync::Run>& info)
{
    std::string n = info.param.file;
    std::replace(n.begin(), n.end(), '.', '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoAVOffsetRealtimeTest,
                         ::testing::Values(avsync::Run{"av.mp4", "-c:v libx264 -preset veryfast -c:a aac", 30},
                                           avsync::Run{"av.ts", "-c:v libx264 -preset veryfast -c:a ac3 -f mpegts", 10}),
                         runName);
INSTANTIATE_TEST_SUITE_P(OpusInMatroska, VideoAVOffsetRealtimeTest,
                         ::testing::Values(avsync::Run{"av.mkv", "-c:v libx264 -preset veryfast -c:a libopus", 10}),
                         runName);

} // namespace
