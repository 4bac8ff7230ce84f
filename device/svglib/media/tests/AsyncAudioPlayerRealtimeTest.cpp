// The background audio player on the PulseAudio output of a private server, on the real clock:
// three 2 s tones (500, 1000 and 2000 Hz) scheduled to start at a given wall time are heard in
// order on the null sink's monitor, each boundary where the schedule puts it. The frames' play-out
// runs on this thread at 50 Hz as the renderer's would.
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/media/AsyncAudioPlayer.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/tests/AudioCapture.h"
#include "device/svglib/media/tests/MonitorRecorder.h"
#include "device/svglib/media/tests/TimedRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;
// The output plays a sample on time when it is within 60 ms of its time: inside that it only
// steers its rate, so an offset found when the stream opened on a loaded machine stays.
constexpr double kOnTimeMs = 60.0;
// What the measure adds: the recorder's time base (within 5 ms of the latest-read bound) and the
// 10 ms windows that find a boundary.
constexpr double kMeasureMs = 10.0;

// ffmpeg's sine source plays at 1/8 of full scale.
// The dominant of the three tones in [from, to): rising zero crossings per second.
double pitchOf(const std::vector<float>& x, size_t from, size_t to)
{
    int crossings = 0;
    for (size_t i = from; i + 1 < to && i + 1 < x.size(); ++i)
        crossings += x[i] < 0 && x[i + 1] >= 0;
    return to > from ? crossings * 48000.0 / double(to - from) : 0;
}

TEST(AsyncAudioPlayerRealtimeTest, threeTonesAreHeardInOrderEachBoundaryOnTheSchedule)
{
    soundservertest::PulseServer server;
    ASSERT_TRUE(server.running());
    mediatest::ScratchFactory files;
    std::vector<std::string> entries;
    for (int hz : {500, 1000, 2000}) {
        const std::string name = "tone" + std::to_string(hz) + ".wav";
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'sine=f=" +
                                std::to_string(hz) + ":d=2:r=48000' '" + files.dir() + "/" + name + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        entries.push_back(name);
    }
    // As play mode does at start-up: mapping FFmpeg's libraries when the first tone opens takes
    // longer than the player's lead on a loaded machine, and would cut the tone's start.
    ASSERT_TRUE(svg::openFFMPEGModule());
    realtimetest::TimedRecorder rec;
    ASSERT_TRUE(rec.ok());
    int64_t start = 0, mixedOnset = 0;
    {
        svg::PulseAudioContext ctx(3, "svg", "", 1.0);
        // What the mixer mixed, with the wall-clock time of each block: the player's part alone.
        svgtest::Heard mixed;
        ctx.startCaptureAudioOut(&mixed);
        svg::AsyncAudioPlayer player(files.factory.get(), &ctx, nullptr);
        player.setPlaylist(URI::fromFileName(files.dir() + "/"), entries, URI(), -1);
        // The null sink's latency settles once a stream plays (without one the first tones come
        // 40 ms early), later on a loaded machine, when it would cut the first tone's start: the
        // test waits for it, then 1.5 s of silence on the same frame line, then the tones.
        realtimetest::waitUntilSettled(ctx, svg::PulseAudioContext::kMaxLead + 50 * kMs);
        const int64_t t0 = realtimetest::nowNs() + 300 * kMs;
        start = t0 + 1500 * kMs;
        player.play(svg::UTCClockValue(start));
        auto silence = ctx.createAudioPlanar(svg::AudioFormat{48000, 2, 3});
        std::vector<float> zeros(960, 0.0f);
        const float* planes[2] = {zeros.data(), zeros.data()};
        int64_t ready = 0, worstLate = 0;
        for (int64_t at = t0; at < start + 7000 * kMs; at += 20 * kMs) {
            realtimetest::sleepUntil(at - 300 * kMs);
            const int64_t now = realtimetest::nowNs();
            worstLate = std::max(worstLate, now - (at - 300 * kMs));
            svg::ClockValue position, duration;
            if (!ready && player.getCurrent(svg::UTCClockValue(now), position, duration) >= 0 && duration.isResolved())
                ready = now;
            if (at < start) { // a stream that plays silence until then, as the documents' would
                silence->setData(reinterpret_cast<const uint8_t*>(planes), 960, false, svg::ticks(at), 0);
                ctx.mixIn(1.0f, svg::SoundAlignNone, *silence);
            }
            ctx.playOut(svg::ticks(at), svg::ticks(20 * kMs));
        }
        player.stop();
        ctx.stopCaptureAudioOut();
        // Where a fault lies when the heard onset is off: the player's media (ready before its
        // start), this thread's play-out (how late it ran), the mix, or the output after it.
        size_t first = 0;
        while (first < mixed.samples.size() && std::fabs(mixed.samples[first]) < 0.05f)
            ++first;
        ASSERT_LT(first, mixed.samples.size()) << "nothing mixed";
        for (const auto& block : mixed.blocks)
            if (block.offset <= first)
                mixedOnset = block.start + int64_t(first - block.offset) * 1000000000 / 48000;
        std::printf("first tone ready %.1f ms before its start; play-out at most %.1f ms late; mixed %.1f ms "
                    "from the schedule\n",
                    double(start - ready) / 1e6, double(worstLate) / 1e6, double(mixedOnset - start) / 1e6);
    }
    rec.stop();
    std::printf("the monitor's time base stepped at most %.1f ms\n", double(rec.largestStep()) / 1e6);
    // Onset and the two boundaries: where the pitch changes, 10 ms windows.
    const std::vector<float>& x = rec.left;
    size_t onset = 0;
    while (onset < x.size() && std::fabs(x[onset]) < 0.05f)
        ++onset;
    ASSERT_LT(onset, x.size()) << "nothing heard";
    std::vector<int64_t> heard{rec.wallOf(onset)};
    const double tones[3] = {500, 1000, 2000};
    size_t k = 1;
    for (size_t i = onset; i + 480 < x.size() && k < 3; i += 48) {
        const double p = pitchOf(x, i, i + 480);
        if (std::fabs(p - tones[k]) < std::fabs(p - tones[k - 1]) && std::fabs(p - tones[k]) < 0.25 * tones[k]) {
            heard.push_back(rec.wallOf(i + 240));
            ++k;
        }
    }
    ASSERT_EQ(heard.size(), 3u) << "tones heard in order: " << heard.size();
    // The player puts each tone where the schedule says: it mixes the first on time, and every
    // boundary heard shares the heard onset's offset (measured: within 1 ms), both within what
    // the measure adds. The heard onset's own offset from the mix is the output's: it keeps the
    // offset it found when its stream opened while that stays inside its 60 ms on-time window.
    EXPECT_NEAR(double(mixedOnset - start) / 1e6, 0.0, kMeasureMs) << "the first tone's mix";
    const double onset0 = double(heard[0] - start) / 1e6;
    for (size_t b = 0; b < 3; ++b) {
        const double error = double(heard[b] - (start + int64_t(b) * 2000 * kMs)) / 1e6;
        std::printf("boundary %zu: %.1f ms from the schedule\n", b, error);
        EXPECT_NEAR(error, onset0, kMeasureMs) << "boundary " << b << " against the onset";
    }
    EXPECT_NEAR(double(heard[0] - mixedOnset) / 1e6, 0.0, kOnTimeMs + kMeasureMs) << "the output's offset";
    // Each tone at its pitch in the middle of its slot.
    for (size_t b = 0; b < 3; ++b) {
        size_t mid = onset + size_t(b * 96000 + 48000);
        EXPECT_NEAR(pitchOf(x, mid, mid + 4800), tones[b], 0.05 * tones[b]) << "tone " << b;
    }
}

} // namespace
