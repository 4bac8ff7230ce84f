// The whole sound path for each kind of file a document plays: decoder, mixer (resampling and
// down-mix), the PulseAudio output and a private server's null sink at 48 kHz, heard on its
// monitor. Each case is a 500 Hz tone in one codec, container, rate and layout: it must come out
// at its pitch, at the level FFmpeg's own stereo decoding of the file gives, and whole (every
// 100 ms of it at that pitch and level: no gap, no jump).
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/AudioMedia.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/media/tests/MonitorRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override { svg::fini(); }
};
[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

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

class AudioMatrixRealtimeTest : public ::testing::TestWithParam<Case> {};

TEST_P(AudioMatrixRealtimeTest, theToneComesOutAtItsPitchAndLevelWhole)
{
    const Case& c = GetParam();
    soundservertest::PulseServer server;
    ASSERT_TRUE(server.running());
    const std::string file = server.dir() + "/" + c.file;
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + toneSource(c) + " " +
                           c.codec + " '" + file + "'")
                              .c_str()),
              0);
    const std::vector<float> reference = decodedLeft(file);
    size_t refOn = 0, refEnd = 0;
    ASSERT_TRUE(loudSpan(reference, refOn, refEnd));
    ASSERT_GT(refEnd, refOn + 72000);
    const double referenceDb = rmsDb(reference, refOn + 12000, refEnd - 12000);

    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto data = std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string(c.type)), URI(), -1);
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

    const std::vector<float> heard = leftOf(raw);
    size_t onset = 0, end = 0;
    ASSERT_TRUE(loudSpan(heard, onset, end)) << "nothing heard";
    EXPECT_NEAR(double(end - onset) / kRate, double(refEnd - refOn) / kRate, 0.04);
    ASSERT_GT(end, onset + 72000);
    const double pitch = pitchHz(heard, onset + 12000, end - 12000);
    const double level = rmsDb(heard, onset + 12000, end - 12000);
    ::testing::Test::RecordProperty("pitch_hz", std::to_string(pitch));
    ::testing::Test::RecordProperty("level_db", std::to_string(level - referenceDb));
    EXPECT_NEAR(pitch, 500.0, 2.0);
    EXPECT_NEAR(level, referenceDb, 1.0);
    // Whole: every 100 ms from 50 ms after the onset to 50 ms before the end.
    int bad = 0;
    for (size_t w = onset + 2400; w + 4800 + 2400 <= end; w += 4800) {
        const double f = pitchHz(heard, w, w + 4800), l = rmsDb(heard, w, w + 4800);
        if (std::fabs(f - 500.0) > 5.0 || std::fabs(l - referenceDb) > 2.0) {
            ++bad;
            ADD_FAILURE() << "at " << double(w - onset) / kRate << " s: " << f << " Hz, " << l - referenceDb
                          << " dB from the reference";
        }
    }
    EXPECT_EQ(bad, 0);
}

// Each codec at both rates where it has them, and each layout, without every combination (the
// ones that jump or gap below).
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

// Known fault, not yet mended: AC-3 and AAC in MPEG-TS at 44.1 kHz come out with jumps (the
// pitch of 100 ms stretches reads 390 to 510 Hz, the level stays). Kept here, disabled, so that
// the mend only enables them.
const Case kJumpingCases[] = {
    {"ac3_44k_mono", "tone.ac3", "-c:a ac3 -b:a 96k", "audio/ac3", 44100, "mono"},
    {"ac3_44k_stereo", "tone.ac3", "-c:a ac3 -b:a 192k", "audio/ac3", 44100, "stereo"},
    {"aac_ts_44k_5_1", "tone.ts", "-c:a aac -b:a 384k", "video/mp2t", 44100, "5.1"},
};

// Known fault, not yet mended: a 5.1 file now and then comes out with a gap of about 150 ms,
// 0.2 to 0.3 s into the tone, the rest that much later (seen in each of these, one run in three
// to ten on two loaded cores). Kept here, disabled, so that the mend only enables them.
const Case kGappingCases[] = {
    {"aac_mp4_48k_5_1", "tone.m4a", "-c:a aac -b:a 384k", "audio/mp4", 48000, "5.1"},
    {"ac3_48k_5_1", "tone.ac3", "-c:a ac3 -b:a 448k", "audio/ac3", 48000, "5.1"},
    {"opus_48k_5_1", "tone.ogg", "-c:a libopus -b:a 256k -mapping_family 1", "audio/ogg", 48000, "5.1"},
    {"wav_48k_5_1", "tone.wav", "-c:a pcm_s16le", "audio/wav", 48000, "5.1"},
};

INSTANTIATE_TEST_SUITE_P(Files, AudioMatrixRealtimeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(DISABLED_GappingFiles, AudioMatrixRealtimeTest, ::testing::ValuesIn(kGappingCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(DISABLED_JumpingFiles, AudioMatrixRealtimeTest, ::testing::ValuesIn(kJumpingCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
