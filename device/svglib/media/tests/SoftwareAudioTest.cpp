// The software mixer through its public faces: voices fed with planar blocks, play-out per frame on
// the real wall clock (frames scheduled ahead of it), a recording device and a capture hook.
#include "device/svglib/media/SoftwareAudio.h"

#include "utils/qovlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using svg::ticks;
constexpr int64_t kMs = 1000000;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Written {
    uint32_t samples = 0;
    uint32_t skip = 0;
    bool silence = false; // the block had no timestamp (a preroll)
    std::vector<float> left;
};

// A device whose delay puts the heard time of each frame where the test wants it: `lead` is how
// far the device plays behind the frame time (0: exactly on time).
class RecordingContext : public svg::SoftwareAudioContext {
public:
    explicit RecordingContext(uint64_t mask = 3) : svg::SoftwareAudioContext(mask, qovlog::getLogger("test.audio")) {}
    ~RecordingContext() override = default;

    bool openDevice() override
    {
        ++opens;
        return openResult;
    }
    void closeDevice() override { ++closes; }
    ticks getRealTimeDelay() override
    {
        if (brokenDelay)
            return ticks(-1);
        return ticks(frame - nowNs() + lead);
    }
    bool write(svg::RawAudioBufferPtr block, uint32_t skip) override
    {
        Written w;
        w.skip = skip;
        if (block) {
            w.samples = block->nbSamples;
            w.silence = block->timestamp == svg::kNoAudioTime;
            if (block->planes[0])
                w.left.assign(block->planes[0], block->planes[0] + block->nbSamples);
        }
        writes.push_back(std::move(w));
        if (failWrites > 0) {
            --failWrites;
            return false;
        }
        return true;
    }
    void play(int64_t start, int64_t duration = 20 * kMs)
    {
        frame = start;
        playOut(ticks(start), ticks(duration));
    }
    int64_t frame = 0;
    int64_t lead = 0;
    bool openResult = true;
    bool brokenDelay = false;
    int failWrites = 0;
    int opens = 0;
    int closes = 0;
    std::vector<Written> writes;
};

struct Pushed {
    uint32_t count;
    int64_t start, end;
    std::vector<float> left, right;
};

class Capture : public svg::CaptureAudioOut {
public:
    void push(const svg::AudioFormat& format, const float* const* planes, uint32_t count, ticks start,
              ticks end) override
    {
        Pushed p{count, start.count(), end.count(), {}, {}};
        p.left.assign(planes[0], planes[0] + count);
        if (format.channels > 1)
            p.right.assign(planes[1], planes[1] + count);
        blocks.push_back(std::move(p));
    }
    std::vector<float> left() const
    {
        std::vector<float> all;
        for (auto& b : blocks)
            all.insert(all.end(), b.left.begin(), b.left.end());
        return all;
    }
    std::vector<Pushed> blocks;
};

// Feeds `count` stereo samples from `gen(k)` (k counted from `first`) at `pts`.
template <class Gen>
void feed(svg::AudioVoice& voice, uint32_t count, int64_t pts, Gen gen, uint32_t first = 0, bool disc = false)
{
    std::vector<float> l(count), r(count);
    for (uint32_t k = 0; k < count; ++k) {
        l[k] = gen(first + k);
        r[k] = -l[k];
    }
    const float* planes[2] = {l.data(), r.data()};
    voice.setData(reinterpret_cast<const uint8_t*>(planes), count, disc, ticks(pts), 0);
}

svg::AudioFormat stereo(uint32_t rate)
{
    return svg::AudioFormat{rate, 2, 3};
}

TEST(SoftwareAudioTest, withoutVoicesOrHookNothingHappensAndTheDeviceStaysClosed)
{
    RecordingContext ctx;
    const int64_t t0 = nowNs() + 200 * kMs;
    for (int i = 0; i < 5; ++i)
        ctx.play(t0 + i * 20 * kMs);
    EXPECT_EQ(ctx.opens, 0);
    EXPECT_TRUE(ctx.writes.empty());
}

TEST(SoftwareAudioTest, withoutVoicesTheHookGetsEveryBlockAsSilenceAndTheDeviceStaysClosed)
{
    RecordingContext ctx;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    const int64_t t0 = nowNs() + 200 * kMs;
    for (int i = 0; i < 5; ++i)
        ctx.play(t0 + i * 20 * kMs);
    ctx.stopCaptureAudioOut();
    ctx.play(t0 + 100 * kMs);
    ASSERT_EQ(cap.blocks.size(), 5u);
    for (size_t i = 0; i < cap.blocks.size(); ++i) {
        EXPECT_EQ(cap.blocks[i].count, 960u);
        EXPECT_EQ(cap.blocks[i].start, t0 + int64_t(i) * 20 * kMs);
        EXPECT_EQ(cap.blocks[i].end, cap.blocks[i].start + 20 * kMs);
        for (float x : cap.blocks[i].left)
            ASSERT_EQ(x, 0.0f);
    }
    EXPECT_EQ(ctx.opens, 0);
}

TEST(SoftwareAudioTest, aVoiceOpensTheDeviceOnceAndGets960SamplesPer20msAt48kHz)
{
    RecordingContext ctx;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    auto voice = ctx.createAudioPlanar(stereo(48000));
    ASSERT_TRUE(voice);
    const int64_t t0 = nowNs() + 300 * kMs;
    feed(*voice, 48000, t0, [](uint32_t k) { return float(k % 1000) / 1000.0f; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
    for (int i = 0; i < 10; ++i)
        ctx.play(t0 + i * 20 * kMs);
    EXPECT_EQ(ctx.opens, 1);
    ASSERT_EQ(ctx.writes.size(), 10u);
    for (auto& w : ctx.writes) {
        EXPECT_EQ(w.samples, 960u);
        EXPECT_EQ(w.skip, 0u);
    }
    // Same rate, no correction: the samples come through unchanged, block after block.
    const auto all = cap.left();
    ASSERT_EQ(all.size(), 9600u);
    for (uint32_t k = 0; k < all.size(); ++k)
        ASSERT_FLOAT_EQ(all[k], float(k % 1000) / 1000.0f) << k;
    for (size_t i = 1; i < cap.blocks.size(); ++i)
        EXPECT_EQ(cap.blocks[i].start, cap.blocks[i - 1].end);
    voice.reset();
}

TEST(SoftwareAudioTest, theNextOutputTimeIsKeptWithinOneMillisecondOfTheFrame)
{
    struct Case {
        int64_t offset;   // of the second frame from where the first ended
        int64_t expected; // start of the second block, from t0
    } cases[] = {{500000, 20 * kMs}, {-900000, 20 * kMs}, {2 * kMs, 22 * kMs}, {-3 * kMs, 17 * kMs}};
    for (const Case& c : cases) {
        RecordingContext ctx;
        Capture cap;
        ctx.startCaptureAudioOut(&cap);
        const int64_t t0 = nowNs() + 300 * kMs;
        ctx.play(t0);
        ctx.play(t0 + 20 * kMs + c.offset);
        ASSERT_EQ(cap.blocks.size(), 2u);
        EXPECT_EQ(cap.blocks[1].start, t0 + c.expected) << c.offset;
        // Whole samples up to the frame's end.
        EXPECT_NEAR(double(cap.blocks[1].end), double(t0 + 40 * kMs + c.offset), 1e9 / 48000) << c.offset;
    }
}

TEST(SoftwareAudioTest, gainZeroDropsTheBlocksAndContributesNothing)
{
    RecordingContext ctx;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    auto voice = ctx.createAudioPlanar(stereo(48000));
    const int64_t t0 = nowNs() + 300 * kMs;
    feed(*voice, 4800, t0, [](uint32_t) { return 0.5f; });
    ctx.mixIn(0.0f, svg::SoundAlignNone, *voice);
    ctx.play(t0);
    ASSERT_EQ(cap.blocks.size(), 1u);
    for (float x : cap.blocks[0].left)
        ASSERT_EQ(x, 0.0f);
    // Nothing is left for a later mix-in at full gain.
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
    ctx.play(t0 + 20 * kMs);
    for (float x : cap.blocks[1].left)
        ASSERT_EQ(x, 0.0f);
}

TEST(SoftwareAudioTest, aBlockStartingInsideTheOutputLeadsInAtItsFirstValueAndEndsWithARampToZero)
{
    RecordingContext ctx;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    auto voice = ctx.createAudioPlanar(stereo(48000));
    const int64_t t0 = nowNs() + 300 * kMs;
    // 480 samples from the middle of the first block to the middle of the second.
    feed(*voice, 960, t0 + 10 * kMs, [](uint32_t) { return 0.5f; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
    ctx.play(t0);
    ctx.play(t0 + 20 * kMs);
    const auto all = cap.left();
    ASSERT_EQ(all.size(), 1920u);
    // Lead-in at the first value, then the block up to its last sample, where the fade begins.
    for (uint32_t k = 0; k < 480 + 959; ++k)
        ASSERT_FLOAT_EQ(all[k], 0.5f) << k;
    // Then a straight ramp towards zero over the rest.
    for (uint32_t k = 1439; k < 1920; ++k) {
        ASSERT_LT(all[k], all[k - 1]) << k;
        ASSERT_GT(all[k], 0.0f) << k;
    }
    EXPECT_LT(all[1919], 0.01f);
}

TEST(SoftwareAudioTest, twoBlocksThatFollowEachOtherAreBridgedSeamlesslyAndAGapFadesOut)
{
    for (bool gap : {false, true}) {
        RecordingContext ctx;
        Capture cap;
        ctx.startCaptureAudioOut(&cap);
        auto voice = ctx.createAudioPlanar(stereo(44100));
        const int64_t t0 = nowNs() + 300 * kMs;
        auto ramp = [](uint32_t k) { return float(k) / 4410.0f; };
        feed(*voice, 441, t0, ramp);                                           // 10 ms
        feed(*voice, 441, t0 + (gap ? 40 : 10) * kMs, ramp, 441, gap);          // follows, or after a gap
        ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
        ctx.play(t0);
        const auto all = cap.left();
        ASSERT_EQ(all.size(), 960u);
        if (!gap) {
            // A straight line through the seam: every step the same (to rounding).
            const float d = all[1] - all[0];
            for (uint32_t k = 1; k < 880; ++k)
                ASSERT_NEAR(all[k] - all[k - 1], d, 1e-5f) << k;
        } else {
            // Up to the end of the first block, then down to zero.
            EXPECT_NEAR(all[475], 0.1f, 0.002f);
            for (uint32_t k = 482; k < 960; ++k)
                ASSERT_LT(all[k], all[k - 1]) << k;
            EXPECT_LT(all[959], 0.001f);
        }
    }
}

TEST(SoftwareAudioTest, aDeletedVoicePlaysOutWhatItQueuedThenItsQueueGoes)
{
    RecordingContext ctx;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    auto voice = ctx.createAudioPlanar(stereo(48000));
    const int64_t t0 = nowNs() + 300 * kMs;
    feed(*voice, 1440, t0, [](uint32_t) { return 0.25f; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
    voice.reset();
    ctx.play(t0);
    ctx.play(t0 + 20 * kMs);
    ASSERT_EQ(ctx.writes.size(), 2u);
    const auto all = cap.left();
    for (uint32_t k = 0; k < 1439; ++k)
        ASSERT_FLOAT_EQ(all[k], 0.25f) << k;
    EXPECT_LT(all[1919], 0.01f);
    // The next frame drops the played block and with the end marker at its front the queue
    // goes: from then on the device is no longer written to.
    ctx.play(t0 + 40 * kMs);
    const size_t written = ctx.writes.size();
    ctx.play(t0 + 60 * kMs);
    EXPECT_EQ(ctx.writes.size(), written);
    EXPECT_EQ(cap.blocks.size(), 4u);
}

TEST(SoftwareAudioTest, oneVoiceIsWrittenAsItIsAndSeveralAreSummedWithoutClipping)
{
    RecordingContext ctx;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    const int64_t t0 = nowNs() + 300 * kMs;
    std::vector<std::unique_ptr<svg::AudioVoice>> voices;
    for (int v = 0; v < 3; ++v)
        voices.push_back(ctx.createAudioPlanar(stereo(48000)));
    feed(*voices[0], 960, t0, [](uint32_t) { return 0.75f; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voices[0]);
    ctx.play(t0);
    const float levels[3] = {0.75f, 0.75f, 0.25f};
    for (int v = 0; v < 3; ++v)
        feed(*voices[v], 960, t0 + 20 * kMs, [&](uint32_t) { return levels[v]; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voices[0]);
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voices[1]);
    ctx.mixIn(2.0f, svg::SoundAlignNone, *voices[2]);
    ctx.play(t0 + 20 * kMs);
    ASSERT_EQ(cap.blocks.size(), 2u);
    for (uint32_t k = 0; k < 959; ++k) {
        ASSERT_EQ(cap.blocks[0].left[k], 0.75f);
        ASSERT_EQ(cap.blocks[0].right[k], -0.75f);
        ASSERT_FLOAT_EQ(cap.blocks[1].left[k], 2.0f) << k;
        ASSERT_FLOAT_EQ(cap.blocks[1].right[k], -2.0f) << k;
    }
    voices.clear();
}

TEST(SoftwareAudioTest, theDeviceGetsAPrerollWhenEarlyTheBlockWithoutItsLateSamplesWhenLateAndTheLoopWithin60ms)
{
    struct Case {
        int64_t lead;       // device heard time minus frame time
        bool preroll;       // a silence block comes first
        uint32_t skipAbout; // samples left out of the block
    } cases[] = {{-100 * kMs, true, 0}, {100 * kMs, false, 4800}, {-30 * kMs, false, 0}, {30 * kMs, false, 0}};
    for (const Case& c : cases) {
        RecordingContext ctx;
        auto voice = ctx.createAudioPlanar(stereo(48000));
        const int64_t t0 = nowNs() + 400 * kMs;
        feed(*voice, 9600, t0, [](uint32_t) { return 0.5f; });
        ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
        ctx.lead = 1 * kMs; // on time for the first frame: the open's preroll is empty
        ctx.play(t0);
        ASSERT_EQ(ctx.writes.size(), 1u);
        ctx.lead = c.lead;
        ctx.play(t0 + 20 * kMs);
        const size_t expectWrites = c.preroll ? 3 : 2;
        ASSERT_EQ(ctx.writes.size(), expectWrites) << c.lead;
        if (c.preroll) {
            EXPECT_TRUE(ctx.writes[1].silence);
            EXPECT_NEAR(double(ctx.writes[1].samples), 4800.0, 240.0);
        }
        EXPECT_NEAR(double(ctx.writes.back().skip), double(c.skipAbout), 240.0) << c.lead;
        EXPECT_EQ(ctx.writes.back().samples, 960u);
        voice.reset();
    }
}

TEST(SoftwareAudioTest, aFailedWriteIsRecoveredOnceAndASecondFailureMarksTheDeviceFailedUntilNoVoiceIsLeft)
{
    RecordingContext ctx;
    auto voice = ctx.createAudioPlanar(stereo(48000));
    const int64_t t0 = nowNs() + 400 * kMs;
    feed(*voice, 2880, t0, [](uint32_t) { return 0.5f; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
    ctx.lead = 1 * kMs;
    ctx.failWrites = 1;
    ctx.play(t0);
    EXPECT_EQ(ctx.opens, 2); // opened, then recovered
    EXPECT_EQ(ctx.closes, 1);
    ASSERT_EQ(ctx.writes.size(), 2u);
    EXPECT_EQ(ctx.writes[1].samples, 960u); // the same block mixed again

    // Both recoveries of the call are tried (the second one only reopens), then it gives up.
    ctx.failWrites = 2;
    ctx.play(t0 + 20 * kMs);
    EXPECT_EQ(ctx.opens, 4);
    const size_t written = ctx.writes.size();
    const int closes = ctx.closes;
    // Failed: it still mixes but only closes the device.
    ctx.play(t0 + 40 * kMs);
    EXPECT_EQ(ctx.writes.size(), written);
    EXPECT_EQ(ctx.closes, closes + 1);
    EXPECT_EQ(ctx.opens, 4);
    // Once no voice is left the failure is forgotten and the next voice opens the device again.
    voice.reset();
    ctx.play(t0 + 60 * kMs);
    ctx.play(t0 + 80 * kMs);
    auto next = ctx.createAudioPlanar(stereo(48000));
    feed(*next, 960, t0 + 100 * kMs, [](uint32_t) { return 0.5f; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *next);
    ctx.play(t0 + 100 * kMs);
    EXPECT_EQ(ctx.opens, 5);
    EXPECT_EQ(ctx.writes.size(), written + 1);
}

TEST(SoftwareAudioTest, aDeviceThatCannotOpenStillFeedsTheHook)
{
    RecordingContext ctx;
    ctx.openResult = false;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    auto voice = ctx.createAudioPlanar(stereo(48000));
    const int64_t t0 = nowNs() + 300 * kMs;
    feed(*voice, 1920, t0, [](uint32_t) { return 0.5f; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
    ctx.play(t0);
    ctx.play(t0 + 20 * kMs);
    EXPECT_TRUE(ctx.writes.empty());
    EXPECT_EQ(ctx.opens, 1);
    ASSERT_EQ(cap.blocks.size(), 2u);
    EXPECT_FLOAT_EQ(cap.blocks[1].left[100], 0.5f);
}

TEST(SoftwareAudioTest, blocksOfAnotherLayoutAreDroppedSilently)
{
    RecordingContext ctx(0x3F);
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    EXPECT_EQ(ctx.mixFormat().channels, 6u);
    // A planar stereo voice converts to 5.1; a voice told the mix is stereo does not.
    auto voice = ctx.createAudioPlanar(stereo(48000));
    ASSERT_TRUE(voice);
    voice->setMixChannels(3);
    const int64_t t0 = nowNs() + 300 * kMs;
    feed(*voice, 960, t0, [](uint32_t) { return 0.5f; });
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
    ctx.play(t0);
    ASSERT_EQ(cap.blocks.size(), 1u);
    for (float x : cap.blocks[0].left)
        ASSERT_EQ(x, 0.0f);
}

// 1 kHz from 44.1 kHz to 48 kHz: the residual after the best-fitting 1 kHz sine stays below -50 dB.
TEST(SoftwareAudioTest, resamplingA1kHzToneFrom44100To48000KeepsTHDPlusNoiseBelowMinus50dB)
{
    RecordingContext ctx;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    auto voice = ctx.createAudioPlanar(stereo(44100));
    const int64_t t0 = nowNs() + 300 * kMs;
    constexpr double kPi = 3.14159265358979323846;
    for (int b = 0; b < 25; ++b) // 25 packets of 20 ms
        feed(*voice, 882, t0 + b * 20 * kMs,
             [](uint32_t k) { return float(0.5 * std::sin(2 * kPi * 1000.0 * k / 44100.0)); }, uint32_t(b) * 882);
    ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
    for (int i = 0; i < 24; ++i)
        ctx.play(t0 + i * 20 * kMs);
    const auto all = cap.left();
    ASSERT_EQ(all.size(), 24u * 960u);
    // Least squares of a*sin + b*cos at 1 kHz over the middle (lead-in and end excluded).
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    const size_t from = 960, to = all.size() - 960;
    for (size_t k = from; k < to; ++k) {
        const double s = std::sin(2 * kPi * 1000.0 * double(k) / 48000.0), c = std::cos(2 * kPi * 1000.0 * double(k) / 48000.0);
        ss += s * s, cc += c * c, sc += s * c, ys += all[k] * s, yc += all[k] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double sig = 0, res = 0;
    for (size_t k = from; k < to; ++k) {
        const double fit = a * std::sin(2 * kPi * 1000.0 * double(k) / 48000.0) + b * std::cos(2 * kPi * 1000.0 * double(k) / 48000.0);
        sig += fit * fit;
        res += (all[k] - fit) * (all[k] - fit);
    }
    const double db = 10 * std::log10(res / sig);
    EXPECT_LT(db, -50.0);
    EXPECT_NEAR(std::sqrt(a * a + b * b), 0.5, 0.01);
    RecordProperty("thdn_db", std::to_string(db));
}

// Voices made, fed, mixed in and deleted on one thread while another plays out (run under the
// thread sanitizer too).
TEST(SoftwareAudioTest, voicesComeAndGoWhilePlayOutRunsOnAnotherThread)
{
    RecordingContext ctx;
    Capture cap;
    ctx.startCaptureAudioOut(&cap);
    const int64_t t0 = nowNs() + 300 * kMs;
    std::atomic<bool> done{false};
    std::atomic<int64_t> frameIndex{0};
    std::thread producer([&] {
        for (int round = 0; round < 200; ++round) {
            auto voice = ctx.createAudioPlanar(stereo(round % 2 ? 44100 : 48000));
            const int64_t at = t0 + frameIndex.load() * 20 * kMs;
            feed(*voice, 441, at, [](uint32_t k) { return float(k % 7) / 7.0f; });
            ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
            if (round % 3 == 0)
                voice->restart();
            voice.reset();
        }
        done = true;
    });
    int64_t i = 0;
    while (!done || i < 5) {
        ctx.frame = t0 + i * 20 * kMs;
        ctx.playOut(ticks(ctx.frame), ticks(20 * kMs));
        frameIndex = ++i;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    producer.join();
    for (int k = 0; k < 20; ++k, ++i) // everything queued plays out and the queues go
        ctx.play(t0 + i * 20 * kMs);
    const size_t written = ctx.writes.size();
    ctx.play(t0 + i * 20 * kMs);
    EXPECT_EQ(ctx.writes.size(), written);
    ctx.stopCaptureAudioOut();
}

} // namespace

// An output that mixes on its own clock and can still change what it wrote from some time on.
class RewritingContext : public RecordingContext {
public:
    void fed(int64_t start, int64_t duration, int64_t rewriteFrom)
    {
        frame = start;
        m_tRewriteFrom = rewriteFrom ? ticks(rewriteFrom) : svg::kNoAudioTime;
        playOutFed(ticks(start), ticks(duration), ticks(4 * kMs), ticks(2 * kMs));
        m_tRewriteFrom = svg::kNoAudioTime;
    }
    std::vector<svg::RawAudioBufferPtr>& lateStarts() { return m_vLateStarts; }
};

TEST(SoftwareAudioTest, aVoiceThatStartsInAudioAlreadyWrittenIsMixedFromItsStartForTheOutputToAdd)
{
    for (const int64_t rewriteBack : {int64_t(0), 20 * kMs, 60 * kMs}) {
        SCOPED_TRACE(rewriteBack);
        RewritingContext ctx;
        auto voice = ctx.createAudioPlanar(stereo(48000));
        const int64_t t0 = nowNs() + 300 * kMs;
        ctx.fed(t0 - 40 * kMs, 40 * kMs, 0); // silence written up to t0 (the stream goes on)
        // The voice arrives late: its audio began 30 ms before the mixed time line's end.
        feed(*voice, 4800, t0 - 30 * kMs, [](uint32_t k) { return float(k) / 8192.0f; });
        ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
        ctx.fed(t0, 20 * kMs, rewriteBack ? t0 - rewriteBack : 0);
        auto& late = ctx.lateStarts();
        if (rewriteBack == 0) {
            EXPECT_TRUE(late.empty()) << "an output that cannot rewrite gets nothing";
        } else {
            // From its own start, or from the earliest time that can still change, up to t0.
            const uint32_t from = rewriteBack >= 30 * kMs ? 0 : 480;
            ASSERT_EQ(late.size(), 1u);
            ASSERT_EQ(late[0]->nbSamples, 1440u - from);
            EXPECT_EQ(late[0]->timestamp.count(), t0 - 30 * kMs + int64_t(from) * kMs / 48);
            for (uint32_t k = 0; k < late[0]->nbSamples; ++k)
                ASSERT_NEAR(late[0]->planes[0][k], float(from + k) / 8192.0f, 1e-6) << k;
        }
        // The block written at t0 goes on from there.
        ASSERT_FALSE(ctx.writes.empty());
        EXPECT_NEAR(ctx.writes.back().left.at(0), 1440.0f / 8192.0f, 1e-6);
        late.clear();
    }
}

// A stream as a sound server keeps it: the next sample written plays at `next`, which moves on
// with every sample written (and with nothing else: the stream is not drained here); `glitch`
// is added to the delay it reports, once.
class StreamContext : public RewritingContext {
public:
    ticks getRealTimeDelay() override
    {
        const int64_t g = glitch;
        glitch = 0;
        return ticks(next - nowNs() + g);
    }
    bool write(svg::RawAudioBufferPtr block, uint32_t skip) override
    {
        if (block && skip < block->nbSamples) {
            if (block->timestamp != svg::kNoAudioTime)
                offsets.push_back(double(next - block->timestamp.count()) * 48e-6 - double(skip));
            next += int64_t(block->nbSamples - skip) * kMs / 48;
        }
        return RecordingContext::write(std::move(block), skip);
    }
    // One round of the output's own clock: mixes on from where the time line ended.
    void feedOn(int64_t duration)
    {
        const int64_t start = m_tNextOutputTime == svg::kNoAudioTime ? frame : m_tNextOutputTime.count();
        fed(start, duration, 0);
    }
    int64_t next = 0;
    int64_t glitch = 0;
    std::vector<double> offsets; // per block written: samples between where it plays and its time
};

TEST(SoftwareAudioTest, anOutputOnItsOwnClockThatStaysLateIsSetRightToTheSampleSoonerInSilenceThanInASound)
{
    // 33 ms late, mixed 10 ms at a time: three whole blocks are too late to be heard.
    for (const bool sounding : {false, true}) {
        SCOPED_TRACE(sounding);
        StreamContext ctx;
        auto voice = ctx.createAudioPlanar(stereo(48000));
        const int64_t t0 = nowNs() + 400 * kMs;
        feed(*voice, 48000, t0 - 100 * kMs, [sounding](uint32_t) { return sounding ? 0.25f : 0.0f; });
        if (sounding)
            ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
        ctx.frame = t0;
        ctx.next = t0 + 1 * kMs / 48; // on time for the open's preroll (under a sample: none)
        ctx.feedOn(10 * kMs);
        const size_t before = ctx.offsets.size();
        ctx.next += 33 * kMs;
        for (int i = 0; i < 40; ++i)
            ctx.feedOn(10 * kMs);
        ASSERT_GT(ctx.offsets.size(), before + 20);
        // The stream stays as it is for a while (a report that far off may be a one-off), in a
        // sound longer than in silence, and is then set right.
        const size_t held = size_t(
            (sounding ? svg::SoftwareAudioContext::kSettle : svg::SoftwareAudioContext::kQuietSettle) / (10 * kMs));
        for (size_t i = before; i < before + held; ++i)
            EXPECT_NEAR(ctx.offsets[i], 33 * 48.0, 1.0) << i;
        for (size_t i = before + held + 2; i < ctx.offsets.size(); ++i)
            EXPECT_NEAR(ctx.offsets[i], 0.0, 1.0) << i;
        voice.reset();
    }
}

TEST(SoftwareAudioTest, aOneOffInTheDelayReportedIsNotCorrectedInASoundOrInSilence)
{
    for (const bool sounding : {false, true})
        for (const int64_t glitch : {-6 * kMs, 6 * kMs, 140 * kMs}) {
            SCOPED_TRACE(glitch);
            SCOPED_TRACE(sounding);
            StreamContext ctx;
            auto voice = ctx.createAudioPlanar(stereo(48000));
            const int64_t t0 = nowNs() + 400 * kMs;
            feed(*voice, 48000, t0 - 100 * kMs, [](uint32_t) { return 0.25f; });
            if (sounding)
                ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
            ctx.frame = t0;
            ctx.next = t0 + 1 * kMs / 48;
            ctx.feedOn(10 * kMs);
            for (int i = 0; i < 30; ++i) {
                if (i == 10)
                    ctx.glitch = glitch;
                ctx.feedOn(10 * kMs);
            }
            for (size_t i = 1; i < ctx.writes.size(); ++i) {
                EXPECT_FALSE(ctx.writes[i].silence) << i;
                EXPECT_EQ(ctx.writes[i].skip, 0u) << i;
            }
            for (const double o : ctx.offsets)
                EXPECT_NEAR(o, 0.0, 1.0);
            voice.reset();
        }
}

TEST(SoftwareAudioTest, aVoiceDestroyedOrDumpedIsNotHeardBeyondItsLastFrame)
{
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "dumped");
        RecordingContext ctx;
        Capture cap;
        ctx.startCaptureAudioOut(&cap);
        auto voice = ctx.createAudioPlanar(stereo(48000));
        const int64_t t0 = nowNs() + 300 * kMs;
        // 200 ms decoded ahead in blocks of 20 ms; the medium's last frame ends at t0 + 40 ms.
        for (int i = 0; i < 10; ++i)
            feed(*voice, 960, t0 + i * 20 * kMs, [](uint32_t) { return 0.5f; });
        ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
        voice->frameEnd = ticks(t0 + 40 * kMs);
        if (destroy)
            voice.reset();
        else
            voice->dump();
        for (int i = 0; i < 6; ++i)
            ctx.play(t0 + i * 20 * kMs);
        const auto all = cap.left();
        ASSERT_EQ(all.size(), 6u * 960u);
        for (uint32_t k = 0; k < 1919; ++k)
            ASSERT_FLOAT_EQ(all[k], 0.5f) << k;
        for (uint32_t k = 2 * 960; k < all.size(); ++k)
            ASSERT_LT(std::fabs(all[k]), 0.5f) << k;
        for (uint32_t k = 3 * 960; k < all.size(); ++k)
            ASSERT_EQ(all[k], 0.0f) << k;
    }
}
