// The PulseAudio output on a private server (null sinks at 48 kHz) on the real clock: an AAC tone
// played through the audio media and heard on the sink's monitor (frequency, level, length, no
// gap), the stream's names and format, the delay once timed, a document's audio heard when the
// mixer scheduled it, and a server restart.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/media/tests/MonitorRecorder.h"
#include "device/svglib/media/tests/TimedRecorder.h"
#include "device/svglib/media/AudioMedia.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "utils/tests/LogCapture.h"
#include "device/svglib/media/tests/EngineEnvironment.h"

#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using svg::ticks;
constexpr int64_t kMs = 1000000;

using realtimetest::leftOf;
using realtimetest::nowNs;
using realtimetest::Recorder;
using realtimetest::sleepUntil;
using realtimetest::TimedRecorder;

TEST(PulseAudioRealtimeTest, anAACToneIsHeardAtItsPitchLevelAndLengthWithoutGaps)
{
    soundservertest::PulseServer server;
    ASSERT_TRUE(server.running());
    const std::string aac = server.dir() + "/tone.m4a";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                           "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=3' -c:a aac -b:a 192k '" +
                           aac + "'")
                              .c_str()),
              0);
    std::ifstream in(aac, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto data = std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string("audio/mp4")), URI(), -1);

    LogCapture log(svg::loggerName(svg::PAINT_PULSE));
    const std::string raw = server.dir() + "/heard.raw";
    Recorder rec(raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    svg::PulseAudioContext ctx(3, "svg", "", 1.0);
    svg::AudioMedia media(nullptr);
    ASSERT_TRUE(media.open(data, ContentType("audio/mp4"), false, ticks(0), 0, 0, 0, -1, -1, "", ""));
    // The null sink starts with a latency of about a second that settles once a stream plays:
    // two seconds of silence first, on the same frame line.
    const int64_t t0 = nowNs() + 400 * kMs;
    constexpr int kWarm = 100;
    {
        auto silence = ctx.createAudioPlanar(svg::AudioFormat{48000, 2, 3});
        std::vector<float> zeros(960, 0.0f);
        const float* planes[2] = {zeros.data(), zeros.data()};
        for (int i = 0; i < kWarm; ++i) {
            const int64_t frame = t0 + i * 20 * kMs;
            sleepUntil(frame - 300 * kMs);
            silence->setData(reinterpret_cast<const uint8_t*>(planes), 960, false, ticks(frame), 0);
            ctx.mixIn(1.0f, svg::SoundAlignNone, *silence);
            ctx.playOut(ticks(frame), ticks(20 * kMs));
        }
    }
    std::string inputs;
    ticks timedDelay(0);
    for (int i = 0; i < 200; ++i) {
        const int64_t frame = t0 + (kWarm + i) * 20 * kMs;
        sleepUntil(frame - 300 * kMs);
        media.renderAt(svg::ClockValue(ticks(i * 20 * kMs)), &ctx, ticks(frame), ticks(20 * kMs),
                       svg::UTCClockValue(frame), 1.0f, svg::SoundAlignNone);
        ctx.playOut(ticks(frame), ticks(20 * kMs));
        if (i == 100) {
            inputs = server.pactlOutput("list sink-inputs");
            timedDelay = ctx.getRealTimeDelay();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    rec.stop();
    if (getenv("QOV_AUDIO_DEBUG"))
        for (auto& line : log.lines())
            if (line.find("PREROLL") != std::string::npos || line.find("DELAY") != std::string::npos)
                fprintf(stderr, "%s\n", line.c_str());
    EXPECT_NE(inputs.find("application.name = \"svg\""), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("media.name = \"audio\""), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("float32le 2ch 48000Hz"), std::string::npos) << inputs;
    EXPECT_GE(timedDelay, ticks(10 * kMs));

    const std::vector<float> x = leftOf(raw);
    size_t onset = 0, end = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.1f) {
            if (!onset)
                onset = i;
            end = i;
        }
    ASSERT_GT(onset, 0u) << "nothing heard";
    EXPECT_NEAR(double(end - onset) / 48000.0, 3.0, 0.04);
    // Pitch from the first and last rising zero crossings of the middle two seconds.
    const size_t from = onset + 24000, to = onset + 120000;
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < to && i + 1 < x.size(); ++i)
        if (x[i] < 0 && x[i + 1] >= 0) {
            const double t = double(i) + double(-x[i] / (x[i + 1] - x[i]));
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    ASSERT_GT(crossings, 100);
    EXPECT_NEAR((crossings - 1) / ((last - first) / 48000.0), 1000.0, 1.0);
    double sum = 0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    const double peakDb = 20 * std::log10(std::sqrt(2 * sum / double(to - from)));
    EXPECT_NEAR(peakDb, -6.0, 0.5);
    // No gap: never more than 5 ms near zero inside the tone.
    size_t quiet = 0, longest = 0;
    for (size_t i = onset; i <= end; ++i) {
        quiet = std::fabs(x[i]) < 0.02f ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    EXPECT_LE(longest, 240u);
}

TEST(PulseAudioRealtimeTest, aDocumentsAudioIsHeardWhenTheMixerScheduledIt)
{
    soundservertest::PulseServer server;
    ASSERT_TRUE(server.running());
    const std::string wav = server.dir() + "/tone.wav";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                           "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=1' -c:a pcm_s16le '" +
                           wav + "'")
                              .c_str()),
              0);
    std::ofstream(server.dir() + "/doc.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='16' "
           "height='16'><audio xlink:href='tone.wav' begin='0.5s'/></svg>";
    // As play mode does at start-up: mapping FFmpeg's libraries when the first medium opens takes
    // longer than the mixer's lead on a loaded machine.
    ASSERT_TRUE(svg::openFFMPEGModule());
    TimedRecorder rec;
    ASSERT_TRUE(rec.ok());
    svg::PulseAudioContext ctx(3, "svg", "", 1.0);
    // Two seconds of silence first: the null sink's latency settles once a stream plays.
    const int64_t t0 = nowNs() + 400 * kMs;
    constexpr int kWarm = 100;
    {
        auto silence = ctx.createAudioPlanar(svg::AudioFormat{48000, 2, 3});
        std::vector<float> zeros(960, 0.0f);
        const float* planes[2] = {zeros.data(), zeros.data()};
        for (int i = 0; i < kWarm; ++i) {
            const int64_t frame = t0 + i * 20 * kMs;
            sleepUntil(frame - 300 * kMs);
            silence->setData(reinterpret_cast<const uint8_t*>(planes), 960, false, ticks(frame), 0);
            ctx.mixIn(1.0f, svg::SoundAlignNone, *silence);
            ctx.playOut(ticks(frame), ticks(20 * kMs));
        }
    }
    // The document on the same frame line: its time 0 is wall w0, so its audio is scheduled at
    // w0 + 500 ms.
    const int64_t w0 = t0 + kWarm * 20 * kMs;
    {
        svg::testing::DocumentFrameDriver driver(16, 16);
        ASSERT_TRUE(driver.open(server.dir() + "/doc.svg"));
        driver.setAudio(&ctx, w0);
        for (int64_t ms = 0; ms <= 1800; ms += 20) {
            sleepUntil(w0 + ms * kMs - 300 * kMs);
            driver.frame(ms);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rec.stop();
    size_t onset = 0;
    for (size_t i = 0; i < rec.left.size() && !onset; ++i)
        if (std::fabs(rec.left[i]) > 0.1f)
            onset = i;
    ASSERT_GT(onset, 0u) << "nothing heard";
    const double lateMs = double(rec.wallOf(onset) - (w0 + 500 * kMs)) / 1e6;
    EXPECT_NEAR(lateMs, 0.0, 20.0);
    if (getenv("QOV_AUDIO_DEBUG"))
        fprintf(stderr, "heard %.2f ms after the schedule\n", lateMs);
}

TEST(PulseAudioRealtimeTest, aRestartedServerIsReconnectedWithin10sAndSoundResumes)
{
    soundservertest::PulseServer server;
    ASSERT_TRUE(server.running());
    svg::PulseAudioContext ctx(3, "svg", "", 1.0);
    auto voice = ctx.createAudioPlanar(svg::AudioFormat{48000, 2, 3});
    ASSERT_TRUE(voice);
    std::vector<float> l(960), r(960);
    const int64_t t0 = nowNs() + 400 * kMs;
    auto frameAt = [&](int i) {
        const int64_t frame = t0 + i * 20 * kMs;
        sleepUntil(frame - 300 * kMs);
        for (int k = 0; k < 960; ++k)
            l[k] = r[k] = float(0.25 * std::sin(2 * 3.14159265358979 * 500.0 * (i * 960 + k) / 48000.0));
        const float* planes[2] = {l.data(), r.data()};
        voice->setData(reinterpret_cast<const uint8_t*>(planes), 960, false, ticks(frame), 0);
        ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
        ctx.playOut(ticks(frame), ticks(20 * kMs));
    };
    int i = 0;
    for (; i < 50; ++i)
        frameAt(i);
    EXPECT_NE(server.pactlOutput("list sink-inputs").find("media.name = \"audio\""), std::string::npos);
    server.stop();
    for (int k = 0; k < 50; ++k, ++i)
        frameAt(i);
    ASSERT_TRUE(server.start());
    bool back = false;
    for (int k = 0; k < 600 && !back; ++k, ++i) { // at most 12 s
        frameAt(i);
        if (k % 25 == 0)
            back = server.pactlOutput("list sink-inputs").find("media.name = \"audio\"") != std::string::npos;
    }
    EXPECT_TRUE(back);
    // And the sound resumes: the new stream is heard on the sink's monitor.
    {
        TimedRecorder rec;
        ASSERT_TRUE(rec.ok());
        for (int k = 0; k < 100; ++k, ++i)
            frameAt(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        rec.stop();
        double sum = 0;
        for (float x : rec.left)
            sum += double(x) * x;
        ASSERT_GT(rec.left.size(), 48000u);
        EXPECT_GT(std::sqrt(sum / double(rec.left.size())), 0.1); // a 0.25 sine is 0.18 RMS
    }
    voice.reset();
}

} // namespace

namespace {

using realtimetest::decodedLeft;

// How far the heard signal is from the source after alignment: the heard signal read at a lag
// (linear interpolation between its samples), signal to difference in dB over `length` samples
// from `offset` into the source. The lag is the one of least difference among the peaks of the
// correlation, each refined to a fraction of a sample by a parabola: the two tones of the test
// signal come back within 0.01 of a cycle every 546 samples, so that peak can top the true one
// when the true lag falls near half a sample.
double alignedSnrDb(const std::vector<float>& heard, const std::vector<float>& source, size_t offset, size_t length,
                    double& lag)
{
    if (source.size() < offset + length)
        return -1000;
    auto corr = [&](long l) {
        double c = 0;
        for (size_t i = 0; i < length; ++i) {
            const long h = long(offset + i) + l;
            if (h >= 0 && size_t(h) < heard.size())
                c += double(heard[size_t(h)]) * source[offset + i];
        }
        return c;
    };
    auto snrAt = [&](double at) {
        double sig = 0, diff = 0;
        for (size_t i = 0; i < length; ++i) {
            // heard[offset + i + at] against source[offset + i]: the heard signal read at the lag.
            const double pos = double(offset + i) + at;
            if (pos < 0)
                return -1000.0;
            const auto k = size_t(pos);
            const double f = pos - double(k);
            if (k + 1 >= heard.size())
                return -1000.0;
            const double h = heard[k] * (1 - f) + heard[k + 1] * f;
            sig += double(source[offset + i]) * source[offset + i];
            diff += (h - source[offset + i]) * (h - source[offset + i]);
        }
        return 10 * std::log10(sig / std::max(diff, 1e-30));
    };
    // Within 100 ms of the lag of the first sound in each (both start with the file; the heard
    // start may be late).
    auto onsetOf = [](const std::vector<float>& x) {
        size_t i = 0;
        while (i < x.size() && std::fabs(x[i]) < 0.05f)
            ++i;
        return long(i);
    };
    const long guess = onsetOf(heard) - onsetOf(source);
    const long first = std::max(0L, guess - 4800);
    std::vector<double> c;
    for (long l = first; l <= guess + 4800 && size_t(l + long(offset + length)) < heard.size(); ++l)
        c.push_back(corr(l));
    if (c.size() < 3)
        return -1000;
    const double top = *std::max_element(c.begin(), c.end());
    double best = -1000;
    lag = 0;
    for (size_t j = 1; j + 1 < c.size(); ++j) {
        if (c[j] < c[j - 1] || c[j] < c[j + 1] || c[j] < 0.99 * top)
            continue;
        const double a = c[j - 1], b = c[j], d = c[j + 1];
        const double frac = (a - 2 * b + d) != 0 ? 0.5 * (a - d) / (a - 2 * b + d) : 0;
        const double at = double(first + long(j)) + frac;
        const double snr = snrAt(at);
        if (snr > best) {
            best = snr;
            lag = at;
        }
    }
    return best;
}

} // namespace

// Decoder, mixer, output stream and sound server together: a PCM WAV file played through the
// audio media is heard sample for sample as FFmpeg decodes it (after alignment), at 48 kHz as it
// is and at 44.1 kHz resampled by the mixer.
static void heardAsDecoded(const int rate)
{
    {
        SCOPED_TRACE(rate);
        soundservertest::PulseServer server;
        ASSERT_TRUE(server.running());
        const std::string wav = server.dir() + "/tones.wav";
        ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                               "'aevalsrc=0.3*sin(2*PI*440*t)+0.3*sin(2*PI*1230*t)|0.3*sin(2*PI*440*t):s=" +
                               std::to_string(rate) + ":d=2' -c:a pcm_s16le '" + wav + "'")
                                  .c_str()),
                  0);
        const std::vector<float> source = decodedLeft(wav);
        ASSERT_GT(source.size(), 90000u);
        std::ifstream in(wav, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto data =
            std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string("audio/wav")), URI(), -1);
        ASSERT_TRUE(svg::openFFMPEGModule());
        const std::string raw = server.dir() + "/heard.raw";
        Recorder rec(raw);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        svg::PulseAudioContext ctx(3, "svg", "", 1.0);
        svg::AudioMedia media(nullptr);
        ASSERT_TRUE(media.open(data, ContentType("audio/wav"), false, ticks(0), 0, 0, 0, -1, -1, "", ""));
        realtimetest::waitUntilSettled(ctx, svg::PulseAudioContext::kMaxLead + 50 * kMs);
        const int64_t t0 = nowNs() + 300 * kMs;
        for (int i = 0; i < 120; ++i) {
            const int64_t frame = t0 + i * 20 * kMs;
            sleepUntil(frame - 200 * kMs);
            media.renderAt(svg::ClockValue(ticks(i * 20 * kMs)), &ctx, ticks(frame), ticks(20 * kMs),
                           svg::UTCClockValue(frame), 1.0f, svg::SoundAlignNone);
            ctx.playOut(ticks(frame), ticks(20 * kMs));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rec.stop();
        const std::vector<float> heard = leftOf(raw);
        double lag = 0;
        // The middle second of the file, 0.5 s in: a lossless path is far above 40 dB.
        const double snr = alignedSnrDb(heard, source, 24000, 48000, lag);
        ::testing::Test::RecordProperty("snr_db_" + std::to_string(rate), std::to_string(snr));
        fprintf(stderr, "%d Hz: heard %.2f samples after the source's start, %.1f dB signal to difference\n", rate, lag,
                snr);
        EXPECT_GE(snr, 40.0);
    }
}

TEST(PulseAudioRealtimeTest, aWAVFileIsHeardAsItDecodesSampleForSample)
{
    heardAsDecoded(48000);
}

TEST(PulseAudioRealtimeTest, aWAVFileAt44100HzIsHeardAsItDecodesSampleForSample)
{
    heardAsDecoded(44100);
}
