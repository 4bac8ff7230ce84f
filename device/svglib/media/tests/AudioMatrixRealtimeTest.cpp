// The whole sound path for each kind of file a document plays: decoder, mixer (resampling and
// down-mix), the PulseAudio output and a private server's null sink at 48 kHz, heard on its
// monitor. Each case is a 500 Hz tone in one codec, container, rate and layout: it must come out
// at its pitch, at the level FFmpeg's own stereo decoding of the file gives, and whole (every
// 100 ms of it at that pitch and level: no gap, no jump). Each also through the mixer alone, so
// that a fault shows whether it is the output's.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/AudioMedia.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/media/tests/AudioCapture.h"
#include "device/svglib/media/tests/MonitorRecorder.h"
#include "device/svglib/media/tests/EngineEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using realtimetest::decodedLeft;
using realtimetest::leftOf;
using realtimetest::nowNs;
using realtimetest::Recorder;
using realtimetest::sleepUntil;
using svg::ticks;
constexpr int64_t kMs = 1000000;
constexpr double kRate = 48000;

struct Case {
    const char* name;
    const char* file;  // its name tells FFmpeg the container
    const char* codec; // FFmpeg's encoder options
    const char* type;  // the MIME type the document would give
    int rate;
    const char* layout; // FFmpeg's channel layout
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

// The tone on every channel but the LFE, 0.25 each.
std::string toneSource(const Case& c)
{
    const std::string s = "0.25*sin(2*PI*500*t)";
    std::string channels;
    if (std::string(c.layout) == "mono")
        channels = s;
    else if (std::string(c.layout) == "stereo")
        channels = s + "|" + s;
    else
        channels = s + "|" + s + "|" + s + "|0|" + s + "|" + s;
    return "aevalsrc='" + channels + ":s=" + std::to_string(c.rate) + ":d=2:c=" + c.layout + "'";
}

double rmsDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return 10 * std::log10(std::max(sum / double(std::max<size_t>(1, to - from)), 1e-30));
}

// The pitch from the first and last rising zero crossings (interpolated) in [from, to).
double pitchHz(const std::vector<float>& x, size_t from, size_t to)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < to; ++i)
        if (x[i] < 0 && x[i + 1] >= 0) {
            const double t = double(i) + double(-x[i] / (x[i + 1] - x[i]));
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) / ((last - first) / kRate) : 0;
}

// The tone's first and last loud samples.
bool loudSpan(const std::vector<float>& x, size_t& onset, size_t& end)
{
    onset = end = 0;
    bool any = false;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.05f) {
            if (!any)
                onset = i;
            any = true;
            end = i;
        }
    return any;
}

// The file of a case in `dir` and FFmpeg's decoding of it: its loud span and level.
struct Reference {
    std::string file;
    std::vector<float> left;
    size_t on = 0, end = 0;
    double db = 0;
};

void makeReference(const Case& c, const std::string& dir, Reference& r)
{
    r.file = dir + "/" + c.file;
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + toneSource(c) + " " +
                           c.codec + " '" + r.file + "'")
                              .c_str()),
              0);
    r.left = decodedLeft(r.file);
    ASSERT_TRUE(loudSpan(r.left, r.on, r.end));
    ASSERT_GT(r.end, r.on + 72000);
    r.db = rmsDb(r.left, r.on + 12000, r.end - 12000);
}

std::shared_ptr<ResAc> dataOf(const Case& c, const Reference& r)
{
    std::ifstream in(r.file, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string(c.type)), URI(), -1);
}

// The tone as long as the reference's, at its pitch and level, and whole: every 100 ms from
// 50 ms after the onset to 50 ms before the end.
void expectTheTone(const std::vector<float>& heard, const Reference& r)
{
    size_t onset = 0, end = 0;
    ASSERT_TRUE(loudSpan(heard, onset, end)) << "nothing heard";
    EXPECT_NEAR(double(end - onset) / kRate, double(r.end - r.on) / kRate, 0.04);
    ASSERT_GT(end, onset + 72000);
    const double pitch = pitchHz(heard, onset + 12000, end - 12000);
    const double level = rmsDb(heard, onset + 12000, end - 12000);
    ::testing::Test::RecordProperty("pitch_hz", std::to_string(pitch));
    ::testing::Test::RecordProperty("level_db", std::to_string(level - r.db));
    EXPECT_NEAR(pitch, 500.0, 2.0);
    EXPECT_NEAR(level, r.db, 1.0);
    int bad = 0;
    for (size_t w = onset + 2400; w + 4800 + 2400 <= end; w += 4800) {
        const double f = pitchHz(heard, w, w + 4800), l = rmsDb(heard, w, w + 4800);
        if (std::fabs(f - 500.0) > 5.0 || std::fabs(l - r.db) > 2.0) {
            ++bad;
            ADD_FAILURE() << "at " << double(w - onset) / kRate << " s: " << f << " Hz, " << l - r.db
                          << " dB from the reference";
        }
    }
    EXPECT_EQ(bad, 0);
}

class AudioMatrixRealtimeTest : public ::testing::TestWithParam<Case> {};

TEST_P(AudioMatrixRealtimeTest, theToneComesOutAtItsPitchAndLevelWhole)
{
    const Case& c = GetParam();
    soundservertest::PulseServer server;
    ASSERT_TRUE(server.running());
    Reference reference;
    ASSERT_NO_FATAL_FAILURE(makeReference(c, server.dir(), reference));
    auto data = dataOf(c, reference);
    ASSERT_TRUE(svg::openFFMPEGModule());
    const std::string raw = server.dir() + "/heard.raw";
    Recorder rec(raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    svg::PulseAudioContext ctx(3, "svg", "", 1.0);
    svg::AudioMedia media(nullptr);
    ASSERT_TRUE(media.open(data, ContentType(c.type), false, ticks(0), 0, 0, 0, -1, -1, "", ""));
    realtimetest::waitUntilSettled(ctx, svg::PulseAudioContext::kMaxLead + 50 * kMs);
    const int64_t t0 = nowNs() + 300 * kMs;
    for (int i = 0; i < 120; ++i) {
        const int64_t frame = t0 + i * 20 * kMs;
        sleepUntil(frame - 200 * kMs);
        media.renderAt(svg::ClockValue(ticks(i * 20 * kMs)), &ctx, ticks(frame), ticks(20 * kMs),
                       svg::UTCClockValue(frame), 1.0f, svg::SoundAlignNone);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rec.stop();
    expectTheTone(leftOf(raw), reference);
}

// The same through the mixer alone (its device never opens, its capture hook hears it, on a
// stepped clock): what fails here is the decoders' or the mixer's, what fails only above is the
// output's.
TEST_P(AudioMatrixRealtimeTest, theMixerAloneGivesTheToneWhole)
{
    const Case& c = GetParam();
    svgtest::Scratch scratch;
    Reference reference;
    ASSERT_NO_FATAL_FAILURE(makeReference(c, scratch.dir, reference));
    ASSERT_TRUE(svg::openFFMPEGModule());
    svgtest::CaptureOnly ctx;
    svgtest::Heard heard;
    ctx.startCaptureAudioOut(&heard);
    {
        svg::AudioMedia media(nullptr);
        ASSERT_TRUE(media.open(dataOf(c, reference), ContentType(c.type), false, ticks(0), 0, 0, 0, -1, -1, "", ""));
        const int64_t t0 = nowNs() + 300 * kMs;
        for (int i = 0; i < 150; ++i) {
            const int64_t frame = t0 + i * 20 * kMs;
            media.renderAt(svg::ClockValue(ticks(i * 20 * kMs)), &ctx, ticks(frame), ticks(20 * kMs),
                           svg::UTCClockValue(frame), 1.0f, svg::SoundAlignNone);
            ctx.playOut(ticks(frame), ticks(20 * kMs));
        }
    }
    ctx.stopCaptureAudioOut();
    expectTheTone(heard.samples, reference);
}

// Each codec at both rates where it has them, and each layout, without every combination.
const Case kCases[] = {
    {"mp3_44k_stereo", "tone.mp3", "-c:a libmp3lame -b:a 192k", "audio/mpeg", 44100, "stereo"},
    {"mp3_48k_mono", "tone.mp3", "-c:a libmp3lame -b:a 128k", "audio/mpeg", 48000, "mono"},
    {"aac_mp4_44k_mono", "tone.m4a", "-c:a aac -b:a 128k", "audio/mp4", 44100, "mono"},
    {"aac_mp4_48k_stereo", "tone.m4a", "-c:a aac -b:a 192k", "audio/mp4", 48000, "stereo"},
    {"aac_ts_48k_stereo", "tone.ts", "-c:a aac -b:a 192k", "video/mp2t", 48000, "stereo"},
    {"opus_48k_mono", "tone.ogg", "-c:a libopus -b:a 96k", "audio/ogg", 48000, "mono"},
    {"opus_48k_stereo", "tone.ogg", "-c:a libopus -b:a 128k", "audio/ogg", 48000, "stereo"},
    {"wav_44k_stereo", "tone.wav", "-c:a pcm_s16le", "audio/wav", 44100, "stereo"},
    {"wav_44k_mono", "tone.wav", "-c:a pcm_s16le", "audio/wav", 44100, "mono"},
};

// AC-3 and AAC in MPEG-TS at 44.1 kHz: their containers round the packet times (a frame lasts
// 3134.69 or 2089.8 ticks of 90 kHz), a little off the samples' own time line.
const Case kRoundedTimeCases[] = {
    {"ac3_44k_mono", "tone.ac3", "-c:a ac3 -b:a 96k", "audio/ac3", 44100, "mono"},
    {"ac3_44k_stereo", "tone.ac3", "-c:a ac3 -b:a 192k", "audio/ac3", 44100, "stereo"},
    {"aac_ts_44k_5_1", "tone.ts", "-c:a aac -b:a 384k", "video/mp2t", 44100, "5.1"},
};

// 5.1, down-mixed to the stereo mix.
const Case kSurroundCases[] = {
    {"aac_mp4_48k_5_1", "tone.m4a", "-c:a aac -b:a 384k", "audio/mp4", 48000, "5.1"},
    {"ac3_48k_5_1", "tone.ac3", "-c:a ac3 -b:a 448k", "audio/ac3", 48000, "5.1"},
    {"opus_48k_5_1", "tone.ogg", "-c:a libopus -b:a 256k -mapping_family 1", "audio/ogg", 48000, "5.1"},
    {"wav_48k_5_1", "tone.wav", "-c:a pcm_s16le", "audio/wav", 48000, "5.1"},
};

INSTANTIATE_TEST_SUITE_P(Files, AudioMatrixRealtimeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(SurroundFiles, AudioMatrixRealtimeTest, ::testing::ValuesIn(kSurroundCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(RoundedTimeFiles, AudioMatrixRealtimeTest, ::testing::ValuesIn(kRoundedTimeCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
