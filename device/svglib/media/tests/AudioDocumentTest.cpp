// An `audio` element of a document played frame by frame as the renderer does, into a mixer whose
// device never opens: the capture hook hears it, and the global mute silences it. Seeking and
// looping by ear: a file whose pitch tells the position, jumped into, begun in the past, repeated.
// Accounting lines of a playing audio element. The same of a SMIL `audio` reference. A sound
// begun by a late frame is heard from its begin.
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/SoftwareAudio.h"
#include "device/svglib/media/AudioMedia.h"
#include "device/svglib/media/tests/AudioCapture.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/tests/HeldWebServer.h"

#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using svg::ticks;
constexpr int64_t kMs = 1000000;

using svgtest::CaptureOnly;
using svgtest::Heard;
using svgtest::nowNs;
using svgtest::Scratch;

// A 1 s stereo tone of 1 kHz at half the full scale, as a WAV file.
bool makeOneSecondTone(const std::string& path)
{
    return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                        "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=1' -c:a pcm_s16le '" +
                        path + "'")
                           .c_str()) == 0;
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

// A document with nothing moving is frozen after its first frames: an audio element that begins
// later must still be started and heard.
TEST(AudioDocumentTest, anAudioElementThatBeginsAfterTheDocumentFrozeIsHeard)
{
    Scratch s;
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                           "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=2' -c:a pcm_s16le '" +
                           s.dir + "/tone.wav'")
                              .c_str()),
              0);
    std::ofstream(s.dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                         "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                                         "<rect width='64' height='64' fill='navy'/>"
                                         "<audio id='a' xlink:href='tone.wav' begin='1s' dur='1s'/></svg>";
    CaptureOnly ctx; // outlives the document's voices
    Heard heard;
    ctx.startCaptureAudioOut(&heard);
    {
        svg::testing::DocumentFrameDriver driver(64, 64);
        ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
        driver.setAudio(&ctx, nowNs() + 200 * kMs);
        uint64_t replaysBeforeBegin = 0;
        for (int64_t ms = 0; ms <= 2500; ms += 20) {
            driver.frame(ms);
            if (ms == 980)
                replaysBeforeBegin = driver.document()->root()->m_uReplays;
        }
        // The document was frozen (its frames replayed) when the audio began.
        EXPECT_GT(replaysBeforeBegin, 10u);
    }
    ctx.stopCaptureAudioOut();
    ASSERT_GT(heard.samples.size(), 2u * 48000u);
    EXPECT_LT(heard.rms(0, 40000), 0.01) << "silent before its begin";
    EXPECT_NEAR(heard.rms(58000, 86000), 0.5 / std::sqrt(2.0), 0.02) << "heard during its second";
}

// The output writes its sound ahead of the frames, and the frame that begins an audio element
// may come late (frames skipped): the element's medium is opened ahead of its begin, so that its
// first sample is heard on the begin however late that frame is. A sound whose element stops
// being shown before its begin is never heard.
TEST(AudioDocumentTest, anAudioElementIsHeardFromItsBeginWhenTheFrameThatBeginsItComesLate)
{
    Scratch s;
    ASSERT_TRUE(makeOneSecondTone(s.dir + "/tone.wav"));
    struct Case {
        const char* name;
        int64_t lateFrameMs; // the first frame after 980 ms (1000: on time)
        const char* hide;    // what the document does to the element before its begin
        bool heard;
    };
    const Case cases[] = {
        {"on time", 1000, "", true},
        {"three frames skipped", 1060, "", true},
        {"ten frames skipped", 1200, "", true},
        {"hidden before its begin", 1060, "<set xlink:href='#a' attributeName='display' to='none' begin='0.8s'/>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(s.dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                             "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                                             "<rect width='64' height='64' fill='navy'/>"
                                             "<audio id='a' xlink:href='tone.wav' begin='1s'/>"
                                          << c.hide << "</svg>";
        // An output that, like the sound server's, has its voices decode ahead of the frames.
        struct WritesAhead : CaptureOnly {
            ticks feedAhead() const override { return ticks(400 * kMs); }
        } ctx; // outlives the document's voices
        Heard heard;
        ctx.startCaptureAudioOut(&heard);
        const int64_t wall = nowNs() + 200 * kMs;
        {
            svg::testing::DocumentFrameDriver driver(64, 64);
            ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
            driver.setAudio(&ctx, wall);
            for (int64_t ms = 0; ms <= 980; ms += 20)
                driver.frame(ms);
            // The output goes on writing while the late frame is made.
            if (c.lateFrameMs > 1000)
                ctx.playOut(ticks(wall + 1000 * kMs), ticks((c.lateFrameMs - 1000) * kMs));
            for (int64_t ms = c.lateFrameMs; ms <= 1600; ms += 20)
                driver.frame(ms);
        }
        ctx.stopCaptureAudioOut();
        const size_t begin = heard.indexAt(wall + 1000 * kMs);
        ASSERT_GT(heard.samples.size(), begin + 24000);
        EXPECT_LT(heard.rms(begin - 4800, begin), 1e-6) << "silent before its begin";
        if (!c.heard) {
            EXPECT_LT(heard.rms(begin, begin + 24000), 1e-6);
            continue;
        }
        // The file's first sample is 0 and its second 0.5 sin(2 pi 1000 / 48000).
        EXPECT_NEAR(heard.samples[begin + 1], 0.5 * std::sin(2 * M_PI * 1000 / 48000), 1e-3) << "starts on its begin";
        EXPECT_NEAR(heard.rms(begin, begin + 2880), 0.5 / std::sqrt(2.0), 0.01) << "its first 60 ms heard";
        EXPECT_NEAR(heard.pitch(begin, begin + 24000), 1000, 1);
    }
}

// A player that draws slowly (on the CPU, under a sanitizer) makes its frames far apart while the
// output mixes on its own clock in between: the sound is fed far enough ahead to fill the gap.
TEST(AudioDocumentTest, anAudioElementIsHeardWholeWhenTheFramesComeFurtherApartThanTheOutputFeedsAhead)
{
    Scratch s;
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                           "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=3' -c:a pcm_s16le '" +
                           s.dir + "/tone.wav'")
                              .c_str()),
              0);
    std::ofstream(s.dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                         "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                                         "<audio xlink:href='tone.wav' begin='0s'/></svg>";
    struct WritesAhead : CaptureOnly {
        ticks feedAhead() const override { return ticks(400 * kMs); }
    } ctx; // outlives the document's voices
    Heard heard;
    ctx.startCaptureAudioOut(&heard);
    const int64_t wall = nowNs() + 200 * kMs;
    constexpr int64_t kGapMs = 600; // the frames' spacing, in document time and on the wall
    {
        svg::testing::DocumentFrameDriver driver(64, 64);
        ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
        driver.setAudio(&ctx, wall);
        for (int64_t ms = 0; ms <= 2400; ms += kGapMs) {
            if (ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
            driver.frame(ms);
            // The output mixes on until the next frame.
            ctx.playOut(ticks(wall + (ms + 20) * kMs), ticks((kGapMs - 20) * kMs));
        }
    }
    ctx.stopCaptureAudioOut();
    // From the second frame on the gap is known: every 50 ms of the tone is whole.
    for (int64_t ms = kGapMs; ms + 50 <= 2400 + kGapMs; ms += 50) {
        const size_t from = heard.indexAt(wall + ms * kMs);
        ASSERT_NEAR(heard.rms(from, from + 2400), 0.5 / std::sqrt(2.0), 0.01) << "at " << ms << " ms";
    }
}

// 500 Hz for 5 s, 1 kHz for 5 s, 2 kHz for 5 s: the pitch tells the position in the file.
class ByEar : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_scratch = new Scratch;
        ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=f=500:d=5 -f lavfi -i "
                               "sine=f=1000:d=5 -f lavfi -i sine=f=2000:d=5 -filter_complex concat=n=3:v=0:a=1 "
                               "-ar 48000 -c:a pcm_s16le '" +
                               s_scratch->dir + "/tones.wav' && ffmpeg -nostdin -hide_banner -loglevel error -y -f "
                               "lavfi -i sine=f=300:d=20 -ar 48000 -c:a pcm_s16le '" +
                               s_scratch->dir + "/low.wav'")
                                  .c_str()),
                  0);
    }
    static void TearDownTestSuite()
    {
        delete s_scratch;
        s_scratch = nullptr;
    }
    // Plays the document `audio` (the attributes of one audio element) over frames of 20 ms:
    // `jumps` maps a frame's document time to the document time it jumps to, the wall clock
    // running on.
    // `afterFrame` runs after each frame (document time, document).
    // With `smil` set the element is a SMIL `audio` reference in a `par` of a presentation.
    void play(const std::string& audio, int64_t untilMs, std::vector<std::pair<int64_t, int64_t>> jumps = {},
              const std::string& href = "tones.wav",
              const std::function<void(int64_t, svg::Document*)>& afterFrame = nullptr)
    {
        if (smil)
            std::ofstream(s_scratch->dir + "/doc.smil") << "<smil xmlns='http://www.w3.org/ns/SMIL'><body><par><audio src='"
                                                        << href << "' " << audio << "/></par></body></smil>";
        else
            std::ofstream(s_scratch->dir + "/doc.svg")
                << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='16' "
                   "height='16'><"
                << element << " xlink:href='" << href << "' " << audio << "/></svg>";
        ctx.startCaptureAudioOut(&heard);
        {
            svg::testing::DocumentFrameDriver driver(16, 16);
            ASSERT_TRUE(smil ? driver.openPresentation(s_scratch->dir + "/doc.smil")
                             : driver.open(s_scratch->dir + "/doc.svg"));
            wall0 = nowNs() + 200 * kMs;
            driver.setAudio(&ctx, wall0);
            for (int64_t ms = 0; ms <= untilMs; ms += 20) {
                for (auto [from, to] : jumps)
                    if (ms == from) {
                        driver.shiftWall((from - to) * kMs);
                        ms = to;
                    }
                driver.frame(ms);
                if (afterFrame)
                    afterFrame(ms, driver.document());
            }
        }
        ctx.stopCaptureAudioOut();
    }
    // Pitch heard over [fromMs, toMs) of wall time since the first frame.
    double pitch(int64_t fromMs, int64_t toMs) const
    {
        return heard.pitchAt(wall0 + fromMs * kMs, wall0 + toMs * kMs);
    }
    // Wall time (ms since the first frame) of the first period shorter than `periodMs` after
    // `fromMs`: where a rise in pitch is heard.
    double riseAfter(int64_t fromMs, double periodMs) const
    {
        const size_t from = heard.indexAt(wall0 + fromMs * kMs);
        double last = -1;
        for (size_t i = from; i + 1 < heard.samples.size(); ++i)
            if (heard.samples[i] < 0 && heard.samples[i + 1] >= 0) {
                const double t = double(i) + double(-heard.samples[i] / (heard.samples[i + 1] - heard.samples[i]));
                if (last >= 0 && (t - last) * 1000.0 / 48000.0 < periodMs) {
                    // index back to wall time through the block that holds it
                    for (size_t b = heard.blocks.size(); b-- > 0;)
                        if (heard.blocks[b].offset <= size_t(last))
                            return double(heard.blocks[b].start - wall0) / 1e6 +
                                   (last - double(heard.blocks[b].offset)) * 1000.0 / 48000.0;
                }
                last = t;
            }
        return -1;
    }

    static Scratch* s_scratch;
    std::string element = "audio"; // the element play() writes (not with smil)
    CaptureOnly ctx; // outlives the document's voices
    Heard heard;
    int64_t wall0 = 0;
    bool smil = false;
};
Scratch* ByEar::s_scratch = nullptr;

TEST_F(ByEar, aJumpFrom2sTo11sIsHeardAt2kHzOnceTheAudioAlreadyQueuedIsPlayed)
{
    play("begin='0s'", 12000, {{2000, 11000}});
    EXPECT_NEAR(pitch(1800, 1980), 500, 5);
    // The source keeps 40 ms of decoded audio ahead of the frame (its audio horizon and one
    // frame) and sends whole packets (21.3 ms here): that much of the old position is on the
    // voice when the jump comes, and plays first.
    const double rise = riseAfter(1900, 0.75);
    EXPECT_GE(rise, 2000.0);
    EXPECT_LE(rise, 2000.0 + 40 + 21.4);
    EXPECT_NEAR(pitch(2080, 2300), 2000, 10);
}

TEST_F(ByEar, aBeginInThePastStartsInsideTheFileAndTheNextToneComesAt3s)
{
    play("begin='-7s'", 4000);
    EXPECT_NEAR(pitch(1000, 2800), 1000, 5);
    EXPECT_NEAR(pitch(3100, 3900), 2000, 10);
    EXPECT_NEAR(riseAfter(2500, 0.75), 3000, 20);
}

TEST_F(ByEar, aSecondRepeatIsBackAt500HzAt15s)
{
    play("begin='0s' repeatCount='2'", 16000);
    EXPECT_NEAR(pitch(14700, 14980), 2000, 10);
    EXPECT_NEAR(pitch(15040, 15900), 500, 5);
}

// A video's sound goes back to the file's start with its picture at a repeat (the file is
// rewound, its decoders kept): 2 kHz at the end of the first play, 500 Hz from the second's start.
TEST_F(ByEar, aRepeatedVideosSoundIsBackAtItsStart)
{
    const std::string clip = s_scratch->dir + "/tones-video.mkv";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                           "testsrc2=size=64x48:rate=25:duration=2 -f lavfi -i sine=f=500:d=1 -f lavfi -i "
                           "sine=f=2000:d=1 -filter_complex '[1:a][2:a]concat=n=2:v=0:a=1[a]' -map 0:v -map '[a]' "
                           "-ar 48000 -c:v libx264 -preset ultrafast -c:a pcm_s16le '" +
                           clip + "'")
                              .c_str()),
              0);
    element = "video";
    play("width='16' height='16' begin='0s' repeatCount='2'", 3600, {}, "tones-video.mkv");
    EXPECT_NEAR(pitch(1300, 1950), 2000, 10);
    EXPECT_NEAR(pitch(2100, 2900), 500, 5);
}

// A SMIL `audio` reference follows media time as the audio element does: begun in the past, seeked
// and repeated.
TEST_F(ByEar, aSMILAudioReferenceBegunInThePastJumpedAndRepeatedPlaysWhereItsMediaTimeIs)
{
    smil = true;
    play("begin='-7s'", 4000);
    EXPECT_NEAR(pitch(1000, 2800), 1000, 5);
    EXPECT_NEAR(riseAfter(2500, 0.75), 3000, 20);
    heard = Heard();

    play("begin='0s'", 11400, {{2000, 11000}});
    EXPECT_NEAR(pitch(1800, 1980), 500, 5);
    const double rise = riseAfter(1900, 0.75);
    EXPECT_GE(rise, 2000.0);
    EXPECT_LE(rise, 2000.0 + 40 + 21.4); // the audio already queued, as above
    EXPECT_NEAR(pitch(2080, 2300), 2000, 10);
    heard = Heard();

    play("begin='0s' repeatCount='2'", 16000);
    EXPECT_NEAR(pitch(14700, 14980), 2000, 10);
    EXPECT_NEAR(pitch(15040, 15900), 500, 5);
}

TEST_F(ByEar, anIndependentElementStartsANewReferenceFromItsBeginning)
{
    // Begun at 7 s: its simple time is 5 s when the reference changes at 12 s (the href trait, as a
    // script sets it, takes the document's time).
    play("id='a' begin='7s' dur='20s' syncBehavior='independent'", 17500, {}, "low.wav",
         [](int64_t ms, svg::Document* doc) {
             if (ms == 12000) {
                 EXPECT_EQ(dynamic_cast<svg::MultiMedia*>(doc->getElementById("a"))
                               ->setStringTrait(svg::MultiMedia::TraitHref, "tones.wav", nullptr),
                           0);
             }
         });
    EXPECT_NEAR(pitch(11000, 11900), 300, 5);
    EXPECT_NEAR(pitch(12100, 16900), 500, 5); // from the new file's beginning, not from 5 s in
    EXPECT_NEAR(riseAfter(16500, 1.5), 17000, 20); // 1 s into it at 13 s, so its second tone at 17 s
}

// Accounting lines of a playing `audio` element, read from the accounting logger under the
// Zurich time zone, with the runtime root's wall clock set per frame.
class AudioAccounting : public ::testing::Test {
protected:
    // 2026-07-01 10:00:00 UTC, 12:00:00 in Zurich (summer time).
    static constexpr int64_t kWall = 1782900000LL * 1000000000;

    static void SetUpTestSuite()
    {
        s_scratch = new Scratch;
        ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=f=440:d=3 -ar 48000 "
                               "-c:a pcm_s16le '" +
                               s_scratch->dir + "/tone.wav' && ffmpeg -nostdin -hide_banner -loglevel error -y -f "
                               "lavfi -i sine=f=440:d=1 -ar 8000 -ac 1 -c:a pcm_s16le '" +
                               s_scratch->dir + "/short.wav' && base64 -w0 '" + s_scratch->dir + "/short.wav' > '" +
                               s_scratch->dir + "/short.b64'")
                                  .c_str()),
                  0);
        std::ifstream in(s_scratch->dir + "/short.b64");
        std::getline(in, s_dataUri);
        s_dataUri = "data:audio/wav;base64," + s_dataUri;
    }
    static void TearDownTestSuite()
    {
        delete s_scratch;
        s_scratch = nullptr;
    }
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        m_hadTZ = tz != nullptr;
        if (tz)
            m_oldTZ = tz;
        setenv("TZ", "Europe/Zurich", 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_hadTZ)
            setenv("TZ", m_oldTZ.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Plays frames 0..untilMs of one audio element with `attributes`; the wall clock of frame
    // `ms` is wallOf(ms); the display is off for frames in [offFrom, offTo). The lines written.
    // With `smil` set the element is a SMIL `audio` reference (its `src` the `xlink:href` of the
    // attributes) in the body of a presentation.
    std::vector<std::string> play(std::string attributes, int64_t untilMs,
                                  const std::function<int64_t(int64_t)>& wallOf, int64_t offFrom = -1,
                                  int64_t offTo = -1)
    {
        if (smil) {
            attributes.replace(attributes.find("xlink:href="), 11, "src=");
            std::ofstream(s_scratch->dir + "/doc.smil")
                << "<smil xmlns='http://www.w3.org/ns/SMIL' xmlns:qov='http://www.morvanel.com/ns/qov'><body><audio "
                << attributes << " qov:accounting-tag='tag-a'/></body></smil>";
        } else {
            std::ofstream(s_scratch->dir + "/doc.svg")
                << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                   "xmlns:qov='http://www.morvanel.com/ns/qov' width='16' height='16'><audio "
                << attributes << " qov:accounting-tag='tag-a'/></svg>";
        }
        LogCapture log(svg::loggerName(svg::ACCOUNTING));
        CaptureOnly ctx;
        Heard heard;
        ctx.startCaptureAudioOut(&heard);
        {
            svg::testing::DocumentFrameDriver driver(16, 16);
            EXPECT_TRUE(smil ? driver.openPresentation(s_scratch->dir + "/doc.smil")
                             : driver.open(s_scratch->dir + "/doc.svg"));
            driver.setAudio(&ctx, nowNs() + 200 * kMs);
            for (int64_t ms = 0; ms <= untilMs; ms += 20) {
                const svg::UTCClockValue wall(wallOf(ms));
                driver.root().setWallClock(wall, wall);
                driver.root().exchangeDisplayOn(!(ms >= offFrom && ms < offTo));
                driver.frame(ms);
            }
        }
        ctx.stopCaptureAudioOut();
        heardRms = heard.rms(0, heard.samples.size());
        return log.lines();
    }
    static std::vector<std::string> fields(const std::string& line)
    {
        std::vector<std::string> out;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                return out;
            start = tab + 1;
        }
    }
    static int64_t steady(int64_t ms) { return kWall + ms * kMs; }

    static Scratch* s_scratch;
    static std::string s_dataUri;
    double heardRms = 0; // of the last play
    bool smil = false;
    bool m_hadTZ = false;
    std::string m_oldTZ;
};
Scratch* AudioAccounting::s_scratch = nullptr;
std::string AudioAccounting::s_dataUri;

TEST_F(AudioAccounting, theAccountingAttributeChoosesTheLinesAndDataUrisWriteNone)
{
    struct Case {
        std::string attributes;
        std::vector<const char*> kinds; // "Open", "Close" (plain, 6 fields) or "Close+" (extended, 9)
    } cases[] = {
        {"xlink:href='tone.wav' begin='0s' dur='1s' qov:accounting='open;extended'", {"Open"}},
        {"xlink:href='tone.wav' begin='0s' dur='1s' qov:accounting='close,extended'", {"Close+"}},
        {"xlink:href='tone.wav' begin='0s' dur='1s' qov:accounting='open close'", {"Open", "Close"}},
        {"xlink:href='tone.wav' begin='0s' dur='1s' qov:accounting='none'", {}},
        {"xlink:href='" + s_dataUri + "' begin='0s' dur='1s' qov:accounting='open close'", {}},
    };
    for (bool asSmil : {false, true})
    for (const Case& c : cases) {
        smil = asSmil;
        SCOPED_TRACE((asSmil ? "SMIL reference: " : "audio element: ") + c.attributes.substr(0, 60));
        const std::vector<std::string> lines = play(c.attributes, 1500, steady);
        EXPECT_GT(heardRms, 0.05); // it played
        ASSERT_EQ(lines.size(), c.kinds.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // "INFO " then the line
            const std::vector<std::string> f = fields(lines[i].substr(5));
            const std::string kind = c.kinds[i];
            ASSERT_EQ(f.size(), kind == "Close+" ? 9u : 6u) << lines[i];
            EXPECT_EQ(f[1], kind == "Open" ? "Open" : "Close");
            EXPECT_NE(f[2].find("tone.wav"), std::string::npos) << f[2];
            EXPECT_EQ(f[5], "tag-a");
            if (kind == "Open") {
                EXPECT_EQ(f[0], "2026/07/01 12:00:00"); // Zurich time of the open
                EXPECT_EQ(f[3].rfind("audio/", 0), 0u) << f[3];
                EXPECT_EQ(f[4], "");
            } else {
                EXPECT_EQ(f[0], "2026/07/01 12:00:01"); // closed when the 1 s interval ends
                EXPECT_EQ(f[4], "1.0");
            }
            if (kind == "Close+") {
                EXPECT_EQ(f[3].rfind("audio/", 0), 0u) << f[3];
                EXPECT_EQ(f[8], "on");
            }
        }
    }
}

TEST_F(AudioAccounting, threeRepeatsWriteOneOpenAndOneClose)
{
    for (bool asSmil : {false, true}) {
        smil = asSmil;
        SCOPED_TRACE(asSmil ? "SMIL reference" : "audio element");
        const std::vector<std::string> lines = play(
            "xlink:href='tone.wav' begin='0s' dur='0.5s' repeatCount='3' qov:accounting='open close'", 2000, steady);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(fields(lines[0].substr(5))[1], "Open");
        EXPECT_EQ(fields(lines[1].substr(5))[1], "Close");
        EXPECT_EQ(fields(lines[1].substr(5))[4], "1.5");
    }
}

TEST_F(AudioAccounting, aClockSteppedBackGivesNoDurationAndADisplayOffIsNoted)
{
    const std::string extended = "xlink:href='tone.wav' begin='0s' dur='1s' qov:accounting='close extended'";
    for (bool asSmil : {false, true}) {
        smil = asSmil;
        SCOPED_TRACE(asSmil ? "SMIL reference" : "audio element");
        // The wall clock steps back 10 s half-way.
        std::vector<std::string> lines =
            play(extended, 1500, [](int64_t ms) { return kWall + ms * kMs - (ms >= 500 ? 10000 * kMs : 0); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(fields(lines[0].substr(5))[4], "0.0");
        EXPECT_EQ(fields(lines[0].substr(5))[8], "on");
        // The display off for a while in the middle: the Close line says so.
        lines = play(extended, 1500, steady, 300, 600);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(fields(lines[0].substr(5))[4], "1.0");
        EXPECT_EQ(fields(lines[0].substr(5))[8], "off");
    }
}

// A sound that loops by itself over a plain network accessor (no cache) whose server answers two
// passes "503 Service Unavailable": each pass is asked for once, the failed ones silent, and once
// the server answers again the sound opens and is heard at each pass. Before, the first failed
// pass left the sound closed and never asked for again.
TEST(AudioDocumentTest, aLoopingSoundWhosePassesFailIsAskedForAgainAtEachPassAndHeardOnceItHeals)
{
    Scratch s;
    ASSERT_TRUE(makeOneSecondTone(s.dir + "/tone.wav"));
    mediatest::HeldWebServer server(s.dir + "/tone.wav");
    server.plan({"ok", "503", "503"});
    std::ofstream(s.dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                         "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                                         "<audio id='a' xlink:href='" +
                                             server.peer->url("/tone.wav") + "' repeatCount='indefinite'/></svg>";
    const mediatest::RealTimeRender realTime; // opens on their workers, as on a screen
    CaptureOnly ctx; // outlives the document's voices
    Heard heard;
    ctx.startCaptureAudioOut(&heard);
    size_t heardBeforeLast = 0;
    {
        svg::testing::DocumentFrameDriver driver(64, 64);
        ASSERT_TRUE(driver.open(s.dir + "/doc.svg"));
        driver.setAudio(&ctx, nowNs() + 200 * kMs);
        auto medium = [&]() -> svg::MediaPlayer::Media* {
            auto* a = dynamic_cast<svg::MultiMedia*>(driver.document()->getElementById("a"));
            return a ? a->media() : nullptr;
        };
        // While an open runs, frames go on at one document time until it ended (a safeguard
        // bounds them; no time is measured), so that every pass gets its answer.
        for (int64_t ms = 0; ms <= 5500; ms += 20) {
            if (ms == 5000)
                heardBeforeLast = heard.samples.size();
            driver.frame(ms);
            for (int k = 0; k < 20000 && medium() && medium()->openPending; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                driver.frame(ms);
            }
        }
        auto* sound = dynamic_cast<svg::AudioMedia*>(medium());
        ASSERT_TRUE(sound);
        EXPECT_TRUE(sound->source()) << "not open at the end";
    }
    ctx.stopCaptureAudioOut();
    EXPECT_GE(server.requests(), 6u) << "a pass was not asked for";
    ASSERT_GT(heard.samples.size(), heardBeforeLast + 4800);
    EXPECT_GT(heard.rms(heardBeforeLast, heard.samples.size()), 0.1) << "silent after the server healed";
}

} // namespace
