// One measured A/V sync run on the real clock: a clip that flashes white and beeps (1 kHz, 40 ms)
// at every whole second plays in a document at 50 frames per second into the private PulseAudio
// server's null sink. A flash is shown at the wall time of the first frame whose centre is white;
// a beep is heard at the wall time of its first loud sample on the sink's monitor, timed by the
// arrival of the recorded chunks. Each pair's offset is heard − shown (positive: sound late).
#pragma once

#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/media/tests/TimedRecorder.h"
#include "device/svglib/media/tests/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace avsync {

// `encode`: the ffmpeg codec options and output format; `file`: the clip's name.
struct Run {
    const char* file;
    const char* encode;
    int seconds;
};

struct Result {
    std::vector<double> offsetsMs; // one per second of the clip after the first
    int flashes = 0, beeps = 0;
    int lateFrames = 0; // frames painted after their wall time
    double mean() const
    {
        return offsetsMs.empty() ? 0 : std::accumulate(offsetsMs.begin(), offsetsMs.end(), 0.0) / offsetsMs.size();
    }
    double worst() const
    {
        double w = 0;
        for (double o : offsetsMs)
            w = std::max(w, std::fabs(o));
        return w;
    }
    // The mean of the first five offsets and of the last five.
    double firstFive() const
    {
        return offsetsMs.size() < 10 ? 0 : std::accumulate(offsetsMs.begin(), offsetsMs.begin() + 5, 0.0) / 5;
    }
    double lastFive() const
    {
        return offsetsMs.size() < 10 ? 0 : std::accumulate(offsetsMs.end() - 5, offsetsMs.end(), 0.0) / 5;
    }
    // The mean of the last five offsets less that of the first five.
    double drift() const { return lastFive() - firstFive(); }
    // How much further from sync the sound ended than it began (ms; negative: closer). The audio
    // clock's loop pulls a start offset towards zero (10 ppm per ms of error, so a 5 ms offset
    // slides by about 3 ms over a minute, seen as -5.2 ms going to -2.2 ms at 50 to 75 ppm from
    // the 17th second on): that slide is the loop keeping sync, not the sound walking away.
    double driftAway() const { return std::fabs(lastFive()) - std::fabs(firstFive()); }
};

inline Result play(const Run& r)
{
    using videotest::ff;
    using videotest::run;
    constexpr int64_t kMs = 1000000;
    constexpr int w = 640, h = 360;
    Result out;
    soundservertest::PulseServer server;
    if (!server.running()) {
        ADD_FAILURE() << "no sound server";
        return out;
    }
    videotest::Scratch s;
    const std::string clip = s.dir + "/" + r.file;
    if (!run(ff() +
             "-f lavfi -i \"color=black:s=640x360:r=50,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)'\" "
             "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000\" -t " +
             std::to_string(r.seconds) + " " + r.encode + " '" + clip + "'")) {
        ADD_FAILURE() << "ffmpeg could not make " << r.file;
        return out;
    }
    // The null sink's latency settles once a stream plays: the video begins after 1.5 s.
    constexpr int64_t kBegin = 1500;
    std::ofstream(s.dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                         "xmlns:xlink='http://www.w3.org/1999/xlink' width='640' height='360'>"
                                         "<rect width='640' height='360' fill='black'/><video xlink:href='"
                                      << r.file << "' width='640' height='360' begin='1.5s' dur='" << r.seconds
                                      << "s'/></svg>";
    realtimetest::TimedRecorder rec;
    if (!rec.ok()) {
        ADD_FAILURE() << "the monitor cannot be recorded";
        return out;
    }
    std::vector<int64_t> flashes; // wall ns
    {
        svg::PulseAudioContext ctx(3, "svg", "", 1.0);
        svg::testing::DocumentFrameDriver driver(w, h);
        if (!driver.open(s.dir + "/doc.svg")) {
            ADD_FAILURE() << "the document did not open";
            return out;
        }
        // Two seconds of silence first, on the same frame line: the null sink's latency settles
        // once a stream plays.
        const int64_t t0 = realtimetest::nowNs() + 400 * kMs;
        constexpr int kWarm = 100;
        {
            auto silence = ctx.createAudioPlanar(svg::AudioFormat{48000, 2, 3});
            std::vector<float> zeros(960, 0.0f);
            const float* planes[2] = {zeros.data(), zeros.data()};
            for (int i = 0; i < kWarm; ++i) {
                const int64_t at = t0 + i * 20 * kMs;
                realtimetest::sleepUntil(at - 300 * kMs);
                silence->setData(reinterpret_cast<const uint8_t*>(planes), 960, false, svg::ticks(at), 0);
                ctx.mixIn(1.0f, svg::SoundAlignNone, *silence);
                ctx.playOut(svg::ticks(at), svg::ticks(20 * kMs));
            }
        }
        const int64_t wallStart = t0 + kWarm * 20 * kMs;
        driver.setAudio(&ctx, wallStart);
        bool white = false;
        for (int64_t ms = 0; ms <= kBegin + r.seconds * 1000 + 200; ms += 20) {
            realtimetest::sleepUntil(wallStart + (ms - 300) * kMs);
            driver.frame(ms);
            out.lateFrames += realtimetest::nowNs() > wallStart + ms * kMs;
            const bool now = (driver.pixel(w / 2, h / 2) & 0xff) > 0xc0;
            if (now && !white)
                flashes.push_back(wallStart + ms * kMs);
            white = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    rec.stop();
    std::vector<int64_t> beeps;
    size_t last = 0;
    for (size_t i = 0; i < rec.left.size(); ++i)
        if (std::fabs(rec.left[i]) > 0.25f && (beeps.empty() || i > last + 24000)) {
            beeps.push_back(rec.wallOf(i));
            last = i;
        }
    out.flashes = int(flashes.size());
    out.beeps = int(beeps.size());
    // The first second is left out: it measures how the clip starts (the decoders' priming, the
    // voice's first block), not how it keeps its sound; it is printed below.
    double first = 0;
    for (size_t k = 0; k < flashes.size(); ++k) {
        const int64_t f = flashes[k];
        int64_t best = -1;
        for (int64_t b : beeps)
            if (best < 0 || std::llabs(b - f) < std::llabs(best - f))
                best = b;
        if (best < 0 || std::llabs(best - f) >= 300 * kMs)
            continue;
        if (k == 0)
            first = double(best - f) / 1e6;
        else
            out.offsetsMs.push_back(double(best - f) / 1e6);
    }
    for (double o : out.offsetsMs)
        std::printf("%.1f ", o);
    std::printf("\n%s: %d flashes, %d beeps, first %.1f ms, then mean %.1f ms, worst %.1f ms, drift %.1f ms (%.1f ms "
                "away from sync), %d late frames\n",
                r.file, out.flashes, out.beeps, first, out.mean(), out.worst(), out.drift(), out.driftAway(),
                out.lateFrames);
    return out;
}

// The bounds: ±20 ms on average, ±40 ms for every pair, under 5 ms of drift away from sync.
inline void expectInSync(const Run& r, const Result& res)
{
    EXPECT_EQ(res.flashes, r.seconds) << r.file;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The offsets are measured against the frame line the run keeps; a sanitizer's player may fall
    // behind it on a loaded machine (seen under the thread sanitizer: 1,537 of 3,086 frames late,
    // and the sound late enough that 26 beeps were never heard). Such a run does not judge sync.
    if (res.lateFrames > 0) {
        GTEST_SKIP() << r.file << ": " << res.lateFrames << " frames painted after their time under a sanitizer, "
                     << "the sync is not judged";
    }
#endif
    ASSERT_EQ(int(res.offsetsMs.size()), r.seconds - 1) << r.file << ": flashes without their beep";
    EXPECT_LE(std::fabs(res.mean()), 20.0) << r.file;
    EXPECT_LE(res.worst(), 40.0) << r.file;
    EXPECT_LT(res.driftAway(), 5.0) << r.file << ": from " << res.firstFive() << " ms to " << res.lastFive() << " ms";
    ::testing::Test::RecordProperty(std::string(r.file) + "_mean_ms", std::to_string(res.mean()));
    ::testing::Test::RecordProperty(std::string(r.file) + "_worst_ms", std::to_string(res.worst()));
    ::testing::Test::RecordProperty(std::string(r.file) + "_drift_ms", std::to_string(res.drift()));
}

} // namespace avsync
