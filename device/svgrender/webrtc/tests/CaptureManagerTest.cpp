// The capture manager's choices (scaling and divider, audio format, bit rates, key-frame
// distance), its queue of five frames, the log limiter, gap filling, a frame of the wrong size,
// and the hardware manager's failure without a render node.
#include "StreamingTestSupport.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svgrender/webrtc/CapturePipeline.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"
#include "device/svgrender/webrtc/VACaptureManager.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace streamtest;
using webrtc::CaptureManager;

namespace {

// Checks the capture manager from two sides. Its static selection rules are compared with worked
// tables, while the threaded behaviour runs on a TestManager over a FakeDisplay: start() comes
// first, then frames go in through push() or pipelines are created, and the counters show the
// result. Frames are consumed on the capture thread, so a test waits with iterateUntil before it
// reads what a pushed frame caused. Where log lines matter, LogCapture is made before the manager.
class TestManager : public webrtc::SoftwareCaptureManager {
public:
    using SoftwareCaptureManager::SoftwareCaptureManager;
    // The thread ends before this class's part of the object goes.
    ~TestManager() override { stop(); }
    using CaptureManager::preProcessorMutex;
};

size_t count(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

} // namespace

TEST(CaptureManagerTest, preProcessingTable)
{
    // A size or fps of 0 sets no limit. The scaling is the asked size over the longest side, and
    // 1/1 when that would not shrink the picture. The divider is rounded up so that the result
    // stays within the asked rate: 50 / 24 gives 3 (about 16.7 fps), and 30 / 29 gives 2.
    struct Case {
        uint32_t w, h, num, den, size, fps;
        uint32_t sNum, sDen, divider;
    } cases[] = {
        {1920, 1080, 60000, 1001, 1280, 30, 1280, 1920, 2}, // integer rate 59
        {1920, 1080, 60, 1, 0, 0, 1, 1, 1},                 // nothing asked
        {1920, 1080, 60, 1, 1920, 60, 1, 1, 1},             // not smaller: unchanged
        {1920, 1080, 60, 1, 4000, 120, 1, 1, 1},
        {1080, 1920, 50, 1, 960, 24, 960, 1920, 3},         // portrait: the longest side is the height
        {1280, 720, 30, 1, 640, 29, 640, 1280, 2},
    };
    for (const Case& c : cases) {
        auto [s, d] = CaptureManager::selectPreProcessing(c.w, c.h, c.num, c.den, c.size, c.fps);
        EXPECT_EQ(s.num, c.sNum) << c.w << "x" << c.h << " " << c.size;
        EXPECT_EQ(s.den, c.sDen) << c.w << "x" << c.h << " " << c.size;
        EXPECT_EQ(d, c.divider) << c.fps;
    }
    // The source rate of divider 2 on 60000/1001: 60000/2002; output 1280 × 720.
    CaptureManager::Scaling s{1280, 1920};
    // The product comes before the division: 1080 × 1280 / 1920 = 720, while 1280 / 1920 taken
    // first would truncate to 0.
    EXPECT_EQ(1080u * s.num / s.den, 720u);
}

TEST(CaptureManagerTest, equalFractionsAreOneScaling)
{
    CaptureManager::Scaling half{1, 2}, twoQuarters{2, 4}, third{1, 3};
    EXPECT_FALSE(half < twoQuarters);
    EXPECT_FALSE(twoQuarters < half);
    EXPECT_TRUE(third < half);
    // A map takes two keys as one when neither is less than the other, so the value for 2/4
    // overwrites the one stored under 1/2.
    std::map<CaptureManager::Scaling, int> m;
    m[half] = 1;
    m[twoQuarters] = 2;
    EXPECT_EQ(m.size(), 1u);
}

TEST(CaptureManagerTest, audioFormatTable)
{
    // The rate is the lower of the mix's own and the band's cap: 48000 falls to 16000 in the wide
    // band, while 22050 stays below the super-wide cap of 24000. Surround never adds channels: a
    // stereo mix stays at two, and eight channels are cut to six.
    struct Case {
        svg::AudioFormat mix;
        AudioBand band;
        DownMix down;
        uint32_t rate;
        uint64_t mask;
        uint32_t channels;
    } cases[] = {
        {{48000, 6, 63}, AudioBandWide, DownMixStereo, 16000, 3, 2},
        {{44100, 2, 3}, AudioBandFull, DownMixMono, 44100, 4, 1},
        {{48000, 8, 0x63f}, AudioBandFull, DownMixSurround, 48000, 63, 6}, // 7.1
        {{48000, 6, 63}, AudioBandSuperWide, DownMixSurround, 24000, 63, 6},
        {{22050, 2, 3}, AudioBandSuperWide, DownMixSurround, 22050, 3, 2}, // below the cap
    };
    for (const Case& c : cases) {
        svg::AudioFormat f = CaptureManager::selectAudioFormat(c.mix, c.band, c.down);
        EXPECT_EQ(f.sampleRate, c.rate);
        EXPECT_EQ(f.channelsMask, c.mask);
        EXPECT_EQ(f.channels, c.channels);
    }
    EXPECT_EQ(CaptureManager::defaultAudioBitrate({16000, 2, 3}), 42666u);
}

TEST(CaptureManagerTest, bitRateAndKeyFrameRules)
{
    // w × h × ln(rate), halved for VP9 and HEVC.
    uint32_t h264 = CaptureManager::defaultVideoBitrate(1280, 720, 30, 1, VideoCodecH264);
    // About 921,600 × 3.4012 = 3.13 million bits per second; the cast drops the fraction, so the
    // rule must truncate too.
    EXPECT_EQ(h264, static_cast<uint32_t>(1280.0 * 720.0 * std::log(30.0)));
    EXPECT_EQ(CaptureManager::defaultVideoBitrate(1280, 720, 30, 1, VideoCodecVP9), h264 / 2);
    EXPECT_EQ(CaptureManager::defaultVideoBitrate(1280, 720, 30, 1, VideoCodecHEVC), h264 / 2);
    EXPECT_EQ(CaptureManager::defaultVideoBitrate(1280, 720, 30, 1, VideoCodecVP8), h264);
    // Interval × rate, rounded half away from zero, minus one when positive.
    EXPECT_EQ(CaptureManager::keyFrameDistance(0.5, 30, 1), 14);
    EXPECT_EQ(CaptureManager::keyFrameDistance(0.5, 25, 1), 12); // 12.5 → 13 − 1
    // 2 s × 59.94 = 119.88, rounded to 120, minus one.
    EXPECT_EQ(CaptureManager::keyFrameDistance(2.0, 60000, 1001), 119);
    // Zero stays zero; subtracting one here would give a negative distance.
    EXPECT_EQ(CaptureManager::keyFrameDistance(0.0, 30, 1), 0);
}

TEST(CaptureManagerTest, theLimiterWritesSixteenLinesAndOneSuppressionLine)
{
    LogCapture log("qov.display.webrtc");
    webrtc::LogLimiter limiter;
    // Calls 1 to 16 write the text and the 17th writes the suppression line in its place, so 17
    // calls still give 17 lines.
    for (int i = 0; i < 17; ++i)
        limiter.log(qovlog::Level::Warn, "same warning");
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(count(lines, "same warning"), 16u);
    EXPECT_EQ(lines[16], "WARN Last message repeated too many times, reporting suppressed.");
    limiter.log(qovlog::Level::Warn, "other", "key");
    limiter.resetLogRepeatCounters();
    limiter.log(qovlog::Level::Warn, "same warning");
    // The 16 lines from before plus one after the reset; without the reset the last call would add
    // nothing.
    EXPECT_EQ(count(log.lines(), "same warning"), 17u);
}

TEST(CaptureManagerTest, theSixthWaitingFrameIsRefused)
{
    LogCapture log("qov.display.webrtc");
    FakeDisplay display(64, 48);
    TestManager m(&display);
    m.start();
    {
        // The capture thread takes a frame, then waits for the pre-processors.
        std::lock_guard<std::mutex> hold(m.preProcessorMutex);
        std::unique_ptr<svg::RawFrame> first = std::make_unique<TestFrame>(64, 48, 0, 0, 0);
        m.push(first);
        // An empty queue shows that the capture thread already holds the first frame. Without this
        // wait that frame could still occupy one of the five places, and the fifth push below
        // would be refused.
        ASSERT_TRUE(iterateUntil([&] { return m.queuedFrames() == 0; }));
        for (uint32_t i = 1; i <= 5; ++i) {
            std::unique_ptr<svg::RawFrame> f = std::make_unique<TestFrame>(64, 48, 0, 0, i);
            m.push(f);
            // push takes the frame out of the pointer when it accepts it, so null means queued.
            EXPECT_FALSE(f) << i;
        }
        std::unique_ptr<svg::RawFrame> sixth = std::make_unique<TestFrame>(64, 48, 0, 0, 6);
        m.push(sixth);
        EXPECT_TRUE(sixth); // left to the caller
        EXPECT_EQ(m.queuedFrames(), 5u);
    }
    EXPECT_EQ(count(log.lines(), "Preprocessor queue full"), 1u);
    // Called only after the lock's scope has ended: the capture thread may be blocked on that
    // mutex, and it could not finish while this thread held it.
    m.stop();
    EXPECT_EQ(m.queuedFrames(), 0u);
}

TEST(CaptureManagerTest, aGapBeforeTheFirstAudioBufferIsFilledWithinLimits)
{
    initGst();
    FakeDisplay display(64, 48);
    TestManager m(&display);
    m.start();
    auto p = std::make_shared<webrtc::SoftwareCapturePipeline>("gap", false, false);
    CaptureManager::AudioSource src({48000, 2, 3}, p, 350);
    // Samples are the gap times 48,000 per second: 200 ms gives 9600. A gap of exactly 300 ms is
    // still filled, 300.1 ms is not. At the short end 0.25 ms gives 12 samples, while 0.2 ms (9.6
    // samples) gives no buffer.
    struct Case {
        uint64_t gapNs;
        uint64_t samples; // 0: no buffer
    } cases[] = {{200000000, 9600}, {300000000, 14400}, {300100000, 0}, {200000, 0}, {250000, 12}};
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a refused gap must actively write 0.
        uint64_t size = 99;
        GstBuffer* b = src.fillGap(c.gapNs, size);
        EXPECT_EQ(size, c.samples) << c.gapNs;
        EXPECT_EQ(b != nullptr, c.samples != 0) << c.gapNs;
        if (b) {
            // Two channels of four-byte floats: 9600 samples take 76,800 bytes.
            EXPECT_EQ(gst_buffer_get_size(b), c.samples * 2 * 4);
            GstMapInfo map;
            ASSERT_TRUE(gst_buffer_map(b, &map, GST_MAP_READ));
            // A float whose bytes are all zero is 0.0, so this checks for silence.
            EXPECT_TRUE(std::all_of(map.data, map.data + map.size, [](uint8_t v) { return v == 0; }));
            gst_buffer_unmap(b, &map);
            // The buffer returned by fillGap belongs to the caller; it is unmapped before the
            // reference is dropped.
            gst_buffer_unref(b);
        }
    }
}

TEST(CaptureManagerTest, aFrameOfAnotherSizeDropsThePreProcessorAndStopsCapture)
{
    initGst();
    LogCapture log("qov.display.webrtc");
    FakeDisplay display(64, 48);
    TestManager m(&display);
    m.start();
    StreamingConfig::StreamParams params;
    params.videoCodec = VideoCodecVP8;
    auto p = m.createCapturePipeline("mismatch", false, false, params);
    ASSERT_TRUE(p->videoOut);
    // Creating a pipeline with video is what attaches the manager to the display as its sink.
    EXPECT_EQ(display.sink(), &m);
    EXPECT_EQ(m.preProcessorCount(), 1u);
    // Only the width differs from the display's 64 × 48, which is enough for a mismatch.
    std::unique_ptr<svg::RawFrame> f = std::make_unique<TestFrame>(32, 48, 0, 0, 0);
    m.push(f);
    // The mismatch is found on the capture thread, after push has returned.
    ASSERT_TRUE(iterateUntil([&] { return m.preProcessorCount() == 0; }));
    EXPECT_EQ(display.sink(), nullptr);
    EXPECT_EQ(count(log.lines(), "Cannot push preprocessed image: Source video size mismatch"), 1u);
}

TEST(CaptureManagerTest, pipelinesOfOneSizeShareAPreProcessor)
{
    initGst();
    FakeDisplay display(640, 480);
    TestManager m(&display);
    m.start();
    StreamingConfig::StreamParams a, b, c;
    a.videoCodec = b.videoCodec = c.videoCodec = VideoCodecVP8;
    a.videoSize = b.videoSize = 320;
    // The rate does not separate pre-processors: b asks for 10 fps and a for no limit, yet both
    // scale 640 to 320 and share one. The 160 of c is another scaling and needs a second.
    b.videoFPS = 10;
    c.videoSize = 160;
    auto pa = m.createCapturePipeline("a", false, false, a);
    auto pb = m.createCapturePipeline("b", false, false, b);
    EXPECT_EQ(m.preProcessorCount(), 1u);
    auto pc = m.createCapturePipeline("c", false, false, c);
    EXPECT_EQ(m.preProcessorCount(), 2u);
}

TEST(CaptureManagerTest, noAudioSourceWhileMediaAudioIsMuted)
{
    initGst();
    FakeDisplay display(64, 48);
    TestManager m(&display);
    m.start();
    StreamingConfig::StreamParams params;
    params.audioCodec = AudioCodecOpus;
    svg::MediaPlayer::ms_bAudioMute = true;
    auto muted = m.createCapturePipeline("muted", false, false, params);
    // The mute flag is static, so it is put back before any check can leave the test; otherwise
    // later tests would also run muted. The first pipeline keeps no audio, as the flag was read
    // when it was created.
    svg::MediaPlayer::ms_bAudioMute = false;
    EXPECT_FALSE(muted->audioOut);
    EXPECT_EQ(m.audioHandlerCount(), 0u);
    auto heard = m.createCapturePipeline("heard", false, false, params);
    EXPECT_TRUE(heard->audioOut);
    EXPECT_EQ(m.audioHandlerCount(), 1u);
}

TEST(CaptureManagerTest, formatsThatCannotBeConvertedPushNothing)
{
    initGst();
    // A mask libavutil has no layout for: no converter, and no buffer that would read channels
    // the mix does not have.
    CaptureManager::AudioFormatHandler h({48000, 1, 0}, {48000, 2, 3});
    EXPECT_FALSE(h.converter);
    std::vector<float> mono(480, 0.5f);
    // convert takes planar floats, one pointer per channel; its output is interleaved.
    const float* planes[1] = {mono.data()};
    EXPECT_EQ(h.convert(planes, 480), nullptr);
    // Equal formats need no converter and interleave.
    CaptureManager::AudioFormatHandler same({48000, 2, 3}, {48000, 2, 3});
    EXPECT_FALSE(same.converter);
    std::vector<float> l(4, 1.0f), r(4, -1.0f);
    const float* stereo[2] = {l.data(), r.data()};
    GstBuffer* b = same.convert(stereo, 4);
    ASSERT_NE(b, nullptr);
    // Four samples × two channels × four bytes = 32 bytes.
    EXPECT_EQ(gst_buffer_get_size(b), 4u * 2 * 4);
    gst_buffer_unref(b);
    // A resampled block: 48 kHz stereo to 16 kHz mono.
    CaptureManager::AudioFormatHandler down({48000, 2, 3}, {16000, 1, 4});
    EXPECT_TRUE(down.converter);
}

TEST(CaptureManagerTest, theHardwareManagerNeedsItsRenderNode)
{
    FakeDisplay display(64, 48, 1, 30, -1);
    try {
        webrtc::VACaptureManager m(&display, "/nonexistent/renderD128");
        FAIL() << "made without a render node";
    } catch (const std::runtime_error& e) {
        // The constructor itself throws, so no manager exists afterwards. The message holds the
        // path and the system's text for the failed open.
        EXPECT_STREQ(e.what(), "open(/nonexistent/renderD128) failed: No such file or directory");
    }
}
