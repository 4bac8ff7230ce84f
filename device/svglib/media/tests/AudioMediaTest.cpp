// The audio media over files made by the ffmpeg program: stream selection, playing into a mixer
// whose device never opens (the capture hook hears it), gain 0 and mute, the learnt duration and
// its bound, and bad files that end the medium without a hang.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/media/AudioMedia.h"
#include "device/svglib/media/SoftwareAudio.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/paint/ListVideoDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using svg::ticks;
// Ticks are nanoseconds here: a 20 ms frame is 20 * kMs, and the one-second tone is expected to
// last about 1e9 ticks.
constexpr int64_t kMs = 1000000;

// Wall-clock time since the epoch, not a monotonic clock, because the same number is handed to
// renderAt both as the frame's time and as its UTCClockValue.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A temporary directory that lives as long as the object and is deleted with all it holds. Test
// files must be read before their Folder goes out of scope.
class Folder {
public:
    Folder()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string of its own. If the directory can't be made, `dir` stays empty and the destructor
        // removes nothing.
        std::string pattern = (std::filesystem::temp_directory_path() / "audiomedia-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir = pattern;
    }
    ~Folder()
    {
        // The error_code overload keeps remove_all from throwing on a file system error; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    // Gives the path of the file made, or an empty string when the command exits with anything but
    // 0, which the tests assert on. `args` reaches the shell as it is, so any quoting it needs
    // must already be inside it.
    std::string ffmpeg(const std::string& name, const std::string& args)
    {
        const std::string path = dir + "/" + name;
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + path + "'";
        return std::system(cmd.c_str()) == 0 ? path : std::string();
    }
    std::string dir;
};

// Reads the whole file into memory and wraps it as a data URI, so the medium never touches the
// path itself. The type is the one given, whatever the bytes are, which lets a test pass off text
// as audio/mpeg.
std::shared_ptr<ResAc> dataOf(const std::string& path, const std::string& mime)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string(mime)), URI(), -1);
}

// No sound leaves the mixer on its own: a test drives it by calling playOut for each interval, and
// reports no device delay, so captured samples follow the stepped frame times alone.
class CaptureOnly : public svg::SoftwareAudioContext {
public:
    CaptureOnly() : svg::SoftwareAudioContext(3, qovlog::getLogger("test.audio")) {}
    bool openDevice() override { return false; }
    void closeDevice() override {}
    ticks getRealTimeDelay() override { return ticks(0); }
    bool write(svg::RawAudioBufferPtr, uint32_t) override { return true; }
};

// Keeps the first channel only, which is enough because kTone carries the same signal on both.
// Samples are appended push after push, so an index into them is a time: at 48 kHz, 4800 is 100 ms
// after capture began.
class Level : public svg::CaptureAudioOut {
public:
    void push(const svg::AudioFormat&, const float* const* planes, uint32_t count, ticks, ticks) override
    {
        for (uint32_t k = 0; k < count; ++k) {
            sum += double(planes[0][k]) * planes[0][k];
            samples.push_back(planes[0][k]);
        }
        n += count;
    }
    // Divides by the length asked for, even if fewer samples were captured, so a sound that stops
    // early reads too low instead of passing. With 21600 samples of the 0.354 tone, rms(4800,
    // 38400) sums 16800 of them over 33600 and gives 0.25.
    double rms(size_t from, size_t to) const
    {
        double s = 0;
        for (size_t k = from; k < to && k < samples.size(); ++k)
            s += double(samples[k]) * samples[k];
        return to > from ? std::sqrt(s / double(to - from)) : 0;
    }
    // A sum of squares can't cancel out, so exactly 0 means that every captured sample was 0.
    double sum = 0;
    uint64_t n = 0;
    std::vector<float> samples;
};

// Plays the medium for `frames` frames of 20 ms from media time 0, mixing each frame.
void play(svg::AudioMedia& media, CaptureOnly& ctx, int frames, float gain = 1.0f)
{
    // The loop never sleeps: frame times start 200 ms ahead of the wall clock and then step by 20
    // ms however fast the loop runs. Each renderAt comes before the playOut of the same interval,
    // so that the medium has offered its sound before the interval is mixed.
    const int64_t t0 = nowNs() + 200 * kMs;
    for (int i = 0; i < frames; ++i) {
        const int64_t frame = t0 + i * 20 * kMs;
        media.renderAt(svg::ClockValue(ticks(i * 20 * kMs)), &ctx, ticks(frame), ticks(20 * kMs),
                       svg::UTCClockValue(frame), gain, svg::SoundAlignNone);
        ctx.playOut(ticks(frame), ticks(20 * kMs));
    }
}

// The quotes keep the shell from acting on the bars, stars and brackets, and the trailing space
// matters because codec options are appended directly.
const char* kTone = "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=1' ";

TEST(AudioMediaTest, aWaveFilePlaysIntoTheMixAndEndsWithItsDuration)
{
    Folder f;
    const std::string path = f.ffmpeg("tone.wav", std::string(kTone) + "-c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    CaptureOnly ctx; // outlives the medium's voice
    svg::AudioMedia media(nullptr);
    ASSERT_TRUE(media.open(dataOf(path, "audio/wav"), ContentType("audio/wav"), false, ticks(0), 0, 0, 0, -1, -1, "",
                           ""));
    EXPECT_EQ(media.sourceType, 1);
    Level level;
    ctx.startCaptureAudioOut(&level);
    bool ended = false;
    const int64_t t0 = nowNs() + 200 * kMs;
    // 70 frames are 1.4 s of media time, 0.4 s more than the tone lasts; a medium that never ends
    // leaves the loop with `ended` still false.
    for (int i = 0; i < 70 && !ended; ++i) {
        const int64_t frame = t0 + i * 20 * kMs;
        media.renderAt(svg::ClockValue(ticks(i * 20 * kMs)), &ctx, ticks(frame), ticks(20 * kMs),
                       svg::UTCClockValue(frame), 1.0f, svg::SoundAlignNone);
        ctx.playOut(ticks(frame), ticks(20 * kMs));
        ended = media.ended;
    }
    EXPECT_TRUE(ended);
    ASSERT_TRUE(media.naturalDuration.isResolved());
    EXPECT_NEAR(double(media.naturalDuration.ticks.count()), 1e9, 25e6);
    // The tone at -6 dBFS (RMS 0.354) once the source runs.
    EXPECT_NEAR(level.rms(4800, 38400), 0.5 / std::sqrt(2.0), 0.02);
    // The context holds a pointer to `level`, which is declared later and so destroyed first; the
    // hook is taken off before that happens.
    ctx.stopCaptureAudioOut();
}

TEST(AudioMediaTest, gainZeroAndTheGlobalMuteDemultiplexButMixNothing)
{
    Folder f;
    const std::string path = f.ffmpeg("tone.wav", std::string(kTone) + "-c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    for (bool mute : {false, true}) {
        CaptureOnly ctx;
        svg::AudioMedia media(nullptr);
        ASSERT_TRUE(media.open(dataOf(path, "audio/wav"), ContentType("audio/wav"), false, ticks(0), 0, 0, 0, -1, -1,
                               "", ""));
        Level level;
        ctx.startCaptureAudioOut(&level);
        // The mute flag is static and acts on every player, so it is set for this one play only
        // and cleared before the expectations.
        svg::MediaPlayer::ms_bAudioMute = mute;
        // The muted pass plays at gain 1, so its silence can come only from the mute; the other
        // pass tests gain 0 with the mute off.
        play(media, ctx, 20, mute ? 1.0f : 0.0f);
        svg::MediaPlayer::ms_bAudioMute = false;
        // Shows that the mixer did deliver samples; without it, a zero sum could mean merely that
        // nothing was pushed.
        EXPECT_GT(level.n, 0u);
        EXPECT_EQ(level.sum, 0.0) << mute;
        ctx.stopCaptureAudioOut();
    }
}

TEST(AudioMediaTest, theAudioSelectorPicksTheNthStreamOrTheLanguageElseTheFirst)
{
    Folder f;
    const std::string path = f.ffmpeg(
        "three.mkv", "-f lavfi -i sine=f=500:d=0.5 -f lavfi -i sine=f=1000:d=0.5 -f lavfi -i sine=f=2000:d=0.5 "
                     "-map 0:a -map 1:a -map 2:a -c:a pcm_s16le -metadata:s:a:0 language=eng "
                     "-metadata:s:a:1 language=fra -metadata:s:a:2 language=ger");
    ASSERT_FALSE(path.empty());
    // "#n" counts from 1 while the index counts from 0, so "#2" gives 1. A number past the last
    // stream, no number, or one too large for 32 bits falls back to 0, as does an unknown
    // language. "GER" finds the stream tagged "ger", so case doesn't matter.
    struct Case {
        const char* selector;
        int index;
    } cases[] = {{"", 0}, {"#2", 1}, {"#3", 2}, {"#9", 0}, {"#x", 0}, {"#", 0}, {"#99999999999", 0},
                 {"fra", 1}, {"GER", 2}, {"xyz", 0}};
    for (const Case& c : cases) {
        svg::AudioMedia media(nullptr);
        ASSERT_TRUE(media.open(dataOf(path, "video/x-matroska"), ContentType("video/x-matroska"), false, ticks(0), 0,
                               0, 0, -1, -1, c.selector, ""));
        EXPECT_EQ(media.getTopAudioStreamIdx(), c.index) << c.selector;
    }
}

TEST(AudioMediaTest, badFilesEndTheMediumWithoutAHang)
{
    Folder f;
    const std::string good = f.ffmpeg("tone.m4a", std::string(kTone) + "-c:a aac");
    ASSERT_FALSE(good.empty());
    std::ifstream in(good, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string truncated = f.dir + "/truncated.m4a", empty = f.dir + "/empty.wav",
                      misnamed = f.dir + "/text.mp3";
    // FFmpeg writes an MP4's index after the sound data by default, so the first third of the file
    // lacks it. Each temporary stream closes at the end of its statement, so the files are
    // complete before they are read.
    std::ofstream(truncated, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 3));
    std::ofstream(empty, std::ios::binary).flush();
    std::ofstream(misnamed) << "this is no sound at all\n";
    struct Case {
        std::string path;
        const char* mime;
    } cases[] = {{empty, "audio/wav"}, {truncated, "audio/mp4"}, {misnamed, "audio/mpeg"}};
    for (const Case& c : cases) {
        CaptureOnly ctx;
        svg::AudioMedia media(nullptr);
        if (!media.open(dataOf(c.path, c.mime), ContentType(c.mime), false, ticks(0), 0, 0, 0, -1, -1, "", ""))
            continue; // refused at once
        bool done = false;
        const int64_t t0 = nowNs() + 200 * kMs;
        // The bound of 200 frames, 4 s of media time, turns a medium that never finishes into a
        // failed expectation instead of an endless loop.
        for (int i = 0; i < 200 && !done; ++i) {
            const int64_t frame = t0 + i * 20 * kMs;
            media.renderAt(svg::ClockValue(ticks(i * 20 * kMs)), &ctx, ticks(frame), ticks(20 * kMs),
                           svg::UTCClockValue(frame), 1.0f, svg::SoundAlignNone);
            ctx.playOut(ticks(frame), ticks(20 * kMs));
            // A medium may finish in two ways: by playing to its end, or by having its duration
            // settled with no source, as happens when a pending open fails.
            done = media.ended || (media.naturalDuration.isResolved() && !media.source());
        }
        EXPECT_TRUE(done) << c.path;
    }
}

// The document clock on the wall clock: an open waits for no byte that is not there.
struct RealTime {
    RealTime() { svg::ListVideoDecoder::ms_bRenderWaits = false; }
    // Runs even when a failed ASSERT leaves the test early, so later tests get the waiting
    // behaviour back. It sets true rather than the earlier value, so instances should not be
    // nested.
    ~RealTime() { svg::ListVideoDecoder::ms_bRenderWaits = true; }
};

// Like dataOf, but the bytes are held back until the test sets `open`; reads tried before that are
// counted in `readsWhileStalled`.
std::shared_ptr<mediatest::StalledData> stalledOf(const std::string& path, const std::string& mime)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto r = std::make_shared<mediatest::StalledData>(nullptr, URI::fromData(std::move(bytes), std::string(mime)),
                                                      URI(), -1);
    r->get(ResAc::GET_DEFAULT);
    return r;
}

// In real-time play a sound file whose bytes do not come is opened off the frame loop: 50 frames
// go by without a read that would wait and without a source; once the bytes come, a later frame
// connects it and its tone is heard. A file that turns out not to be sound ends as unplayable.
TEST(AudioMediaTest, inRealTimeASoundWhoseBytesDoNotComeLeavesTheFramesGoingOn)
{
    Folder f;
    const std::string path = f.ffmpeg("tone.wav", std::string(kTone) + "-c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    const std::string text = f.dir + "/text.mp3";
    std::ofstream(text) << std::string(4096, 'x');
    RealTime realTime;
    struct Case {
        std::string path;
        const char* mime;
        bool plays;
    } cases[] = {{path, "audio/wav", true}, {text, "audio/mpeg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        CaptureOnly ctx;
        Level level;
        ctx.startCaptureAudioOut(&level);
        auto resource = stalledOf(c.path, c.mime);
        svg::AudioMedia media(nullptr);
        ASSERT_TRUE(media.open(resource, ContentType(c.mime), false, ticks(0), 0, 0, 0, -1, -1, "", ""));
        EXPECT_TRUE(media.openPending);
        const int64_t t0 = nowNs() + 200 * kMs;
        int i = 0;
        // Frame time and media time are separate: `i` advances on every call, while the caller
        // chooses the media time. It stays at 0 during the stall, so the tone can later be played
        // from its beginning.
        auto frame = [&](int64_t mediaMs) {
            const int64_t at = t0 + i++ * 20 * kMs;
            media.renderAt(svg::ClockValue(ticks(mediaMs * kMs)), &ctx, ticks(at), ticks(20 * kMs),
                           svg::UTCClockValue(at), 1.0f, svg::SoundAlignNone);
            ctx.playOut(ticks(at), ticks(20 * kMs));
        };
        for (int k = 0; k < 50; ++k) {
            frame(0);
            ASSERT_FALSE(media.source()) << "frame " << k;
        }
        // Checked before the bytes are released, since only reads made during the stall would have
        // held up the frames.
        EXPECT_EQ(resource->readsWhileStalled.load(), 0);
        EXPECT_FALSE(media.durationKnown);
        EXPECT_TRUE(media.openFailure.empty());
        resource->open = true;
        // Frames until the open ended (a safeguard bounds them; no time is measured).
        for (int k = 0; k < 20000 && media.openPending; ++k) {
            // Stepped directly rather than through frame(), so neither the frame counter nor the
            // media time moves while the open finishes.
            media.openStep();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(media.openPending);
        if (!c.plays) {
            // An unplayable file still gets a known duration, of zero, along with a failure text,
            // so that nothing goes on waiting for its length.
            EXPECT_FALSE(media.source());
            EXPECT_FALSE(media.openFailure.empty());
            EXPECT_TRUE(media.durationKnown);
            ASSERT_TRUE(media.naturalDuration.isResolved());
            EXPECT_EQ(media.naturalDuration.ticks.count(), 0);
            ctx.stopCaptureAudioOut();
            continue;
        }
        ASSERT_TRUE(media.source());
        EXPECT_TRUE(media.openFailure.empty());
        ASSERT_TRUE(media.naturalDuration.isResolved());
        EXPECT_NEAR(double(media.naturalDuration.ticks.count()), 1e9, 25e6);
        // Marks where the silence of the 50 stalled frames ends. The 30 frames that follow give
        // about 28800 samples at 48 kHz; the level is taken after skipping the first 4800, well
        // inside the one-second tone.
        const size_t before = level.samples.size();
        for (int64_t ms = 0; ms < 600; ms += 20)
            frame(ms);
        EXPECT_GT(level.samples.size(), before + 4800);
        // The tone at -6 dBFS (RMS 0.354) once the source runs.
        EXPECT_NEAR(level.rms(before + 4800, level.samples.size()), 0.5 / std::sqrt(2.0), 0.02);
        ctx.stopCaptureAudioOut();
    }
}

TEST(AudioMediaTest, learntDurationsAreBoundedLeastRecentlyUsedFirst)
{
    // The table is static, so entries left by other tests would shift which key is dropped; it is
    // emptied here and again at the end.
    svg::AudioMedia::forgetLearntDurations();
    for (size_t i = 0; i < svg::AudioMedia::kMaxLearntDurations + 10; ++i) {
        svg::AudioMedia::rememberDuration("http://example.com/a.mp3?t=" + std::to_string(i), ticks(int64_t(i)));
        // Looking an entry up also renews it. With a limit of 1024, keys run from 0 to 1033 and
        // ten must go: key 0, renewed at 1000 before the table is full, survives, and keys 1 to 10
        // are dropped instead.
        if (i == 1000) {
            ticks d;
            ASSERT_TRUE(svg::AudioMedia::learntDuration("http://example.com/a.mp3?t=0", d)); // used again
        }
    }
    ticks d;
    EXPECT_TRUE(svg::AudioMedia::learntDuration("http://example.com/a.mp3?t=0", d));
    EXPECT_EQ(d.count(), 0);
    EXPECT_FALSE(svg::AudioMedia::learntDuration("http://example.com/a.mp3?t=1", d));
    EXPECT_TRUE(svg::AudioMedia::learntDuration("http://example.com/a.mp3?t=1033", d));
    svg::AudioMedia::forgetLearntDurations();
}

} // namespace
