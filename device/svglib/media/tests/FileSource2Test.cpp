// The file-source base over a scripted subclass: seeking, skip levels, pacing, the end, captions.
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/FileSource2.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using svg::FileSource2;
using svg::MMSource2;
using svg::ticks;
using namespace std::chrono_literals;

constexpr int64_t kMs = 1000000;

struct Step {
    int32_t stream;
    int64_t pts;
    int64_t duration;
    bool key;
    int32_t frameType = 0;
    std::shared_ptr<svg::DTVCC> captions = {};
    int32_t picStruct = svg::PIC_STRUCT_FRAME;
};

// Hands out the script in order; seeks (when allowed) restart at the first packet at or after
// the target.
class ScriptedSource : public FileSource2 {
public:
    explicit ScriptedSource(bool seekable = true) : m_bSeekable(seekable), m_oPacket(kBytes, sizeof kBytes) {}

    void addStream(std::shared_ptr<svg::StreamInfo> info)
    {
        streams.push_back(std::make_unique<StreamState>(std::move(info), std::string(), nullptr));
    }
    bool isOpen() const override { return true; }
    URI uri() const override { return URI::fromString("http://user:secret@example.org/clip.mp4"); }
    bool seek(ticks target) override
    {
        seeks.push_back(target);
        if (!m_bSeekable)
            return false;
        m_nNext = 0;
        if (indexed) {
            m_nNext = landing(target);
            return true;
        }
        while (m_nNext < script.size() && ticks(script[m_nNext].pts) < target)
            ++m_nNext;
        return true;
    }
    // With `indexed`, as a container with an index of its key pictures: seeks land on the last
    // key picture at or before the target, and say so beforehand.
    ticks seekLanding(ticks target) override
    {
        if (!indexed || script.empty())
            return ticks::min();
        return ticks(script[landing(target)].pts);
    }
    StreamStatus getNextPacket(svg::Packet** packet) override
    {
        if (m_nNext >= script.size())
            return endStatus;
        const Step& s = script[m_nNext++];
        m_oPacket = svg::ConstPacket(kBytes, sizeof kBytes);
        m_oPacket.streamIndex = s.stream;
        m_oPacket.pts = ticks(s.pts);
        m_oPacket.duration = ticks(s.duration);
        m_oPacket.key = s.key;
        m_oPacket.frameType = s.frameType;
        m_oPacket.captions = s.captions;
        m_oPacket.picStruct = s.picStruct;
        m_oPacket.poc = svg::kPocNone;
        *packet = &m_oPacket;
        return 0;
    }
    using FileSource2::afterOpen;

    std::vector<Step> script;
    std::vector<ticks> seeks;
    bool indexed = false;
    StreamStatus endStatus = 2;

private:
    size_t landing(ticks target) const
    {
        size_t at = 0;
        for (size_t i = 0; i < script.size() && ticks(script[i].pts) <= target; ++i)
            if (script[i].key)
                at = i;
        return at;
    }
    static constexpr unsigned char kBytes[16] = {};
    bool m_bSeekable;
    size_t m_nNext = 0;
    svg::ConstPacket m_oPacket;
};

// 25 pictures a second, none reordered.
std::shared_ptr<svg::VideoStreamInfo> video25(QOVCodecType codec)
{
    auto v = std::make_shared<svg::VideoStreamInfo>(codec);
    v->rateNum = 25;
    v->rateDen = 1;
    v->frameDuration = 40ms;
    v->reorderDepth = 0;
    return v;
}

std::shared_ptr<svg::VideoStreamInfo> mjpeg()
{
    return video25(QOV_CODEC_MJPEG);
}

std::shared_ptr<svg::AudioStreamInfo> aac()
{
    auto a = std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC);
    a->rateNum = 50;
    a->rateDen = 1;
    a->frameDuration = 20ms;
    return a;
}

void addVideo(ScriptedSource& s, int frames, int keyEvery = 1)
{
    for (int i = 0; i < frames; ++i)
        s.script.push_back({0, i * 40 * kMs, 40 * kMs, i % keyEvery == 0});
}

MMSource2::DemuxStatus at(ScriptedSource& s, ticks now, ticks audioLead = 0ms)
{
    return s.demuxToTime(now, audioLead, svg::UTCClockValue(), 0ms, nullptr);
}

TEST(FileSource2Test, seeksOnlyOnJumpsWithAPrimaryStream)
{
    {
        ScriptedSource s;
        s.addStream(mjpeg());
        addVideo(s, 500);
        mediatest::RecordingSink sink(*s.streams[0]->info);
        s.setSink(0, &sink);
        EXPECT_EQ(s.primaryStreamIdx, 0);
        at(s, 500ms);
        EXPECT_TRUE(s.seeks.empty());
    }
    ScriptedSource s;
    s.addStream(mjpeg());
    addVideo(s, 500);
    mediatest::RecordingSink sink(*s.streams[0]->info);
    s.setSink(0, &sink);
    at(s, 700ms);
    ASSERT_EQ(s.seeks.size(), 1u);
    EXPECT_EQ(s.seeks[0], 700ms);
    at(s, 9000ms);
    EXPECT_EQ(s.seeks.size(), 2u);
    at(s, 9500ms);
    at(s, 10000ms);
    EXPECT_EQ(s.seeks.size(), 2u); // 0.5 s steps are played through
    at(s, 9000ms);
    ASSERT_EQ(s.seeks.size(), 3u); // back in time
    EXPECT_EQ(s.seeks[2], 9000ms);
    ASSERT_FALSE(sink.sent.empty());
    EXPECT_TRUE(sink.sent.back().flags & MMSource2::kSendDiscontinuity || sink.sent.back().pts >= 9000ms);
}

TEST(FileSource2Test, goingBackOnASourceThatCannotSeekFails)
{
    ScriptedSource s(false);
    s.addStream(mjpeg());
    addVideo(s, 100);
    mediatest::RecordingSink sink(*s.streams[0]->info);
    s.setSink(0, &sink);
    EXPECT_EQ(at(s, 1000ms), MMSource2::DEMUX_CONTINUE);
    const size_t sent = sink.sent.size();
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(at(s, 500ms), MMSource2::DEMUX_FAILED);
    EXPECT_EQ(sink.sent.size(), sent);
}

TEST(FileSource2Test, skipLevelsFollowTheLateness)
{
    auto info = mjpeg();
    mediatest::RecordingSink sink(*info);
    FileSource2::StreamState st(info, std::string(), nullptr);
    st.sink = &sink;
    EXPECT_EQ(st.discardLevel, MMSource2::kSkipNonKey);
    st.updateFlags(true, 0ms);
    EXPECT_EQ(st.discardLevel, 0);
    st.updateFlags(false, 600ms);
    EXPECT_EQ(st.discardLevel, MMSource2::kSkipNonKey);
    st.updateFlags(false, 0ms);
    EXPECT_EQ(st.discardLevel, MMSource2::kSkipNonKey);
    st.updateFlags(true, 30ms);
    EXPECT_EQ(st.discardLevel, 0);
    st.updateFlags(false, 40ms);
    EXPECT_EQ(st.discardLevel, MMSource2::kSkipBidirectional);
    st.updateFlags(false, 6000ms);
    EXPECT_EQ(st.discardLevel, MMSource2::kSkipAll);
    st.updateFlags(false, 0ms);
    EXPECT_EQ(st.discardLevel, MMSource2::kSkipAll);
    st.updateFlags(true, -10ms);
    EXPECT_EQ(st.discardLevel, 0);

    // Audio leaves level 48 at its first key packet and never goes back.
    auto audio = aac();
    FileSource2::StreamState a(audio, std::string(), nullptr);
    a.updateFlags(true, 10000ms);
    EXPECT_EQ(a.discardLevel, 0);
    a.updateFlags(false, 10000ms);
    EXPECT_EQ(a.discardLevel, 0);
}

TEST(FileSource2Test, aStreamWithoutKeyPicturesInReachCatchesUpFromFurtherThanFiveSeconds)
{
    // A frame held 7 s (a browser starting beside the clip on a loaded machine): a clip with one
    // key picture decoded nothing more in its pass, one picture standing. Up to kMaxCatchUp
    // behind it decodes on; further, it waits for a key picture as every stream does.
    struct Case {
        ticks jump;
        bool catchesUp;
    };
    for (const Case& c : {Case{7000ms, true}, Case{ticks(FileSource2::kMaxCatchUp) + 1000ms, false}}) {
        SCOPED_TRACE(c.jump.count() / kMs);
        ScriptedSource s(false);
        s.addStream(video25(QOV_CODEC_AV1));
        addVideo(s, 500, 1000);
        mediatest::RecordingSink sink(*s.streams[0]->info);
        s.setSink(0, &sink);
        for (ticks t = 0ms; t <= 1000ms; t += 40ms)
            at(s, t);
        const size_t onTime = sink.sent.size();
        const ticks later = 1000ms + c.jump;
        at(s, later);
        if (c.catchesUp) {
            ASSERT_GT(sink.sent.size(), onTime);
            EXPECT_LE(sink.sent.back().pts, later);
            EXPECT_GT(sink.sent.back().pts + sink.sent.back().duration, later);
        } else {
            EXPECT_EQ(sink.sent.size(), onTime);
        }
    }
}

TEST(FileSource2Test, aFrameLateLeavesOutBidirectionalPicturesOnlyWhereNoneIsAReference)
{
    // H.264 and HEVC code pyramids of bidirectional pictures that others refer to: left out, the
    // pictures after them came out in broken blocks (a clip on an output of 1.5 frames a second,
    // each frame catching up about 0.4 s).
    struct Case {
        QOVCodecType codec;
        int32_t behind; // the level a frame late
    };
    for (const Case& c : {Case{QOV_CODEC_MPEG2, MMSource2::kSkipBidirectional},
                          Case{QOV_CODEC_MPEG4, MMSource2::kSkipBidirectional}, Case{QOV_CODEC_H264, 0},
                          Case{QOV_CODEC_HEVC, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.codec));
        auto info = video25(c.codec);
        FileSource2::StreamState st(info, std::string(), nullptr);
        mediatest::RecordingSink sink(*info);
        st.sink = &sink;
        st.updateFlags(true, 0ms);
        ASSERT_EQ(st.discardLevel, 0);
        st.updateFlags(false, 400ms);
        EXPECT_EQ(st.discardLevel, c.behind);
        st.updateFlags(false, 40ms);
        EXPECT_EQ(st.discardLevel, c.behind);
        st.updateFlags(false, 0ms);
        EXPECT_EQ(st.discardLevel, 0);
    }
}

// A preview decodes from a key picture up to the one it shows, every picture "late": none is
// left out, not even a bidirectional one (a reference of the pictures after it), and the levels
// of key pictures only never come back.
TEST(FileSource2Test, previewModeNeverReturnsToKeyOnlyLevelsNorLeavesOutBidirectionalPictures)
{
    auto info = mjpeg();
    mediatest::RecordingSink sink(*info);
    FileSource2::StreamState st(info, std::string(), nullptr);
    st.sink = &sink;
    st.previewMode = true;
    EXPECT_EQ(st.discardLevel, MMSource2::kSkipNonKey);
    st.updateFlags(false, 600ms);
    EXPECT_EQ(st.discardLevel, MMSource2::kSkipNonKey); // until the first key picture
    st.updateFlags(true, 0ms);
    EXPECT_EQ(st.discardLevel, 0);
    st.updateFlags(false, 40ms);
    EXPECT_EQ(st.discardLevel, 0);
    st.updateFlags(false, 600ms);
    EXPECT_EQ(st.discardLevel, 0);
    st.updateFlags(false, 6000ms);
    EXPECT_EQ(st.discardLevel, 0);
    st.updateFlags(false, 0ms);
    EXPECT_EQ(st.discardLevel, 0);
}

TEST(FileSource2Test, latePicturesAreSkippedUntilAKeyPictureIsCloseEnough)
{
    ScriptedSource s(false);
    s.addStream(mjpeg());
    addVideo(s, 17, 17); // key at 0, then non-key pictures up to 640 ms
    s.script.push_back({0, 680 * kMs, 40 * kMs, true});
    s.script.push_back({0, 720 * kMs, 40 * kMs, false});
    mediatest::RecordingSink sink(*s.streams[0]->info);
    s.setSink(0, &sink);
    at(s, 0ms);
    ASSERT_EQ(sink.sent.size(), 1u);
    at(s, 700ms);
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(sink.sent[1].pts, 680ms);
    EXPECT_TRUE(sink.sent[1].key);
    EXPECT_EQ(s.streams.size(), 1u);
}

// A picture stream played on time for a second, then held up 2 s (the player's thread waited
// for something): with key pictures far apart it decodes on from where it was, the late pictures
// not shown, and is on time again at once; with key pictures known to come every 0.4 s it waits
// for the next one. Either way the medium says so at most once.
TEST(FileSource2Test, aStreamHeldUpCatchesUpWithoutWaitingForAKeyPictureFarAway)
{
    struct Case {
        const char* what;
        int keyEvery; // pictures
        bool decodesOn;
    };
    for (const Case& c : {Case{"one key picture", 1000, true}, Case{"a key picture every 0.4 s", 10, false}}) {
        SCOPED_TRACE(c.what);
        LogCapture log(svg::loggerName(svg::MEDIA));
        ScriptedSource s(false);
        s.addStream(video25(QOV_CODEC_AV1)); // predicted pictures, each out at once
        addVideo(s, 200, c.keyEvery);
        mediatest::RecordingSink sink(*s.streams[0]->info);
        s.setSink(0, &sink);
        for (ticks t = 0ms; t <= 1000ms; t += 40ms)
            at(s, t);
        const size_t onTime = sink.sent.size();
        EXPECT_GE(onTime, 25u);
        at(s, 3000ms);
        size_t late = 0, nonKey = 0;
        for (size_t i = onTime; i < sink.sent.size(); ++i) {
            const auto& p = sink.sent[i];
            if (p.pts + p.duration <= 3000ms) {
                ++late;
                EXPECT_TRUE(p.flags & MMSource2::kSendLate) << p.pts.count();
            }
            // No bidirectional picture left out on the way: it may be a reference of the rest.
            if (c.decodesOn)
                EXPECT_FALSE(p.flags & MMSource2::kSkipBidirectional) << p.pts.count();
            nonKey += !p.key && p.pts + p.duration < 2500ms; // more than 0.5 s late
        }
        if (c.decodesOn) {
            EXPECT_EQ(late, 2000u / 40u - 1); // every picture from 1.04 s to 2.96 s
            EXPECT_EQ(static_cast<FileSource2::StreamState&>(*s.streams[0]).discardLevel, 0);
        } else {
            EXPECT_EQ(nonKey, 0u); // of those only the key pictures, 1.2 s to 2.4 s, not shown
        }
        at(s, 3040ms);
        ASSERT_FALSE(sink.sent.empty());
        EXPECT_EQ(sink.sent.back().pts, 3040ms);
        EXPECT_FALSE(sink.sent.back().flags & MMSource2::kSendLate);
        const std::string text = log.text();
        const size_t said = text.find("fell ");
        EXPECT_EQ(said != std::string::npos, c.decodesOn) << text;
        if (said != std::string::npos)
            EXPECT_EQ(text.find("fell ", said + 1), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

TEST(FileSource2Test, aJumpForwardReadsOnWhereASeekWouldLandNoFurther)
{
    // An output slower than the seek threshold (1.5 frames a second) over an 8 s clip: with one
    // key picture each jump's seek went back to it and decoded every picture again, until the
    // pictures were 5 s late and the rest of the pass was left out. Reading on from where it
    // stands, every picture is sent once and each frame reaches its time. Where the key picture
    // before the time lies beyond what was read, the jump is still sought.
    struct Case {
        const char* what;
        int keyEvery; // pictures
        ticks step;   // between two frames after the first second
        size_t seeks;
    };
    for (const Case& c : {Case{"one key picture, 0.67 s frames", 1000, 670ms, 0},
                          Case{"a key picture a second, a 3 s jump", 25, 3000ms, 2}}) {
        SCOPED_TRACE(c.what);
        ScriptedSource s;
        s.indexed = true;
        s.addStream(video25(QOV_CODEC_AV1));
        addVideo(s, 200, c.keyEvery);
        mediatest::RecordingSink sink(*s.streams[0]->info);
        s.setSink(0, &sink);
        for (ticks t = 0ms; t <= 1000ms; t += 40ms)
            at(s, t);
        std::map<int64_t, int> times;
        for (ticks t = 1000ms + c.step; t < 7960ms; t += c.step) {
            SCOPED_TRACE(t.count() / kMs);
            at(s, t);
            ASSERT_FALSE(sink.sent.empty());
            EXPECT_LE(sink.sent.back().pts, t);
            EXPECT_GT(sink.sent.back().pts + sink.sent.back().duration, t);
        }
        for (const auto& p : sink.sent)
            ++times[p.pts.count()];
        EXPECT_EQ(s.seeks.size(), c.seeks);
        if (c.seeks == 0)
            for (const auto& [pts, count] : times)
                EXPECT_EQ(count, 1) << "picture at " << pts / kMs << " ms sent " << count << " times";
    }
}

TEST(FileSource2Test, audioIsFedAheadByTheLeadPlusTwentyMilliseconds)
{
    ScriptedSource s;
    s.addStream(aac());
    for (int i = 0; i < 100; ++i)
        s.script.push_back({0, i * 20 * kMs, 20 * kMs, true});
    mediatest::RecordingSink sink(*s.streams[0]->info);
    s.setSink(0, &sink);
    at(s, 0ms, 100ms);
    ASSERT_FALSE(sink.sent.empty());
    // The last frame sent ends after 0 + 20 ms + 100 ms; the one before does not.
    EXPECT_EQ(sink.sent.back().pts, 120ms);
    EXPECT_EQ(sink.sent.size(), 7u);
}

// Audio fed ahead for an output on its own clock reads the other streams ahead with it, but
// only while their read-ahead holds less than half the demux buffer: a buffer too small for the
// whole feed-ahead keeps every stream, instead of dropping those that starve.
TEST(FileSource2Test, audioIsFedFurtherAheadOnlyWhileTheOtherStreamsReadAheadAllows)
{
    struct Case {
        const char* what;
        uint32_t bufferBytes;
        int64_t lastAudioMs; // pts of the last audio frame sent (it lasts 20 ms)
    };
    // Packets are 16 bytes; a picture every 40 ms, an audio frame every 20 ms.
    const Case cases[] = {
        {"room for all of it", 8000000, 2020},
        // Half of 320 bytes is 10 pictures queued, the last at 400 ms: the audio up to there.
        {"room for 400 ms", 320, 380},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSource s;
        s.addStream(mjpeg());
        s.addStream(aac());
        for (int i = 0; i < 100; ++i) {
            s.script.push_back({0, i * 40 * kMs, 40 * kMs, true});
            s.script.push_back({1, 2 * i * 20 * kMs, 20 * kMs, true});
            s.script.push_back({1, (2 * i + 1) * 20 * kMs, 20 * kMs, true});
        }
        mediatest::RecordingSink video(*s.streams[0]->info), audio(*s.streams[1]->info);
        s.setSink(0, &video);
        s.setSink(1, &audio);
        s.setMaxDemuxingBufferSize(c.bufferBytes);
        s.audioFeedAhead = 2000ms;
        EXPECT_EQ(at(s, 0ms), MMSource2::DEMUX_CONTINUE);
        ASSERT_FALSE(audio.sent.empty());
        EXPECT_EQ(audio.sent.back().pts, ticks(c.lastAudioMs * kMs));
        EXPECT_EQ(s.streams[0]->sink, &video) << "the pictures were dropped";
        EXPECT_EQ(s.streams[1]->sink, &audio) << "the sound was dropped";
    }
}

// Which picture a display frame at `now` shows: the last one sent. Each picture starts at the
// display frame nearest its time (ties go to the later frame); pictures shorter than the display
// period give each frame the picture nearest to it; without a display period a picture waits for
// the first frame at or after its time.
struct ShownCase {
    const char* what;
    int rate;         // pictures per second
    int64_t firstMs;  // time of the first picture
    int64_t nowMs;    // the display frame
    int64_t periodNs; // display period (the demultiplexer's lead)
    int64_t shownNs;  // time of the picture it shows
};

class FileSource2ShownTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(FileSource2ShownTest, aDisplayFrameShowsThePictureNearestItsTime)
{
    const ShownCase& c = GetParam();
    ScriptedSource s;
    auto v = std::make_shared<svg::VideoStreamInfo>(QOV_CODEC_MJPEG);
    v->rateNum = c.rate;
    v->rateDen = 1;
    v->frameDuration = ticks(1000000000 / c.rate);
    v->reorderDepth = 0;
    s.addStream(v);
    for (int i = 0; i < 200; ++i)
        s.script.push_back({0, c.firstMs * kMs + i * 1000000000LL / c.rate, 1000000000LL / c.rate, true});
    mediatest::RecordingSink sink(*v);
    s.setSink(0, &sink);
    // From the start, one display frame after the other, as a playing document does.
    const int64_t step = c.periodNs > 0 ? c.periodNs : 20 * kMs;
    for (int64_t t = 0; t < c.nowMs * kMs; t += step)
        at(s, ticks(t), ticks(c.periodNs));
    at(s, ticks(c.nowMs * kMs), ticks(c.periodNs));
    ASSERT_FALSE(sink.sent.empty());
    EXPECT_EQ(sink.sent.back().pts, ticks(c.shownNs)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FileSource2ShownTest,
    ::testing::Values(ShownCase{"50 fps 7 ms past 50 Hz: 7 ms early", 50, 7, 1000, 20 * kMs, 1007 * kMs},
                      ShownCase{"50 fps 13 ms past 50 Hz: 7 ms late", 50, 13, 1000, 20 * kMs, 993 * kMs},
                      ShownCase{"half-way: the later frame", 50, 10, 1000, 20 * kMs, 990 * kMs},
                      ShownCase{"on the frame", 50, 0, 1000, 20 * kMs, 1000 * kMs},
                      ShownCase{"no display period: at or after", 50, 7, 1000, 0, 987 * kMs},
                      ShownCase{"60 fps on 50 Hz: the nearest picture", 60, 0, 40, 20 * kMs, 33333333},
                      ShownCase{"25 fps mid-picture at 25 Hz", 25, 0, 1020, 40 * kMs, 1000 * kMs},
                      ShownCase{"25 fps mid-picture at 50 Hz", 25, 0, 1020, 20 * kMs, 1000 * kMs}),
    [](const ::testing::TestParamInfo<ShownCase>& i) { return "case" + std::to_string(i.index); });

// A picture shown three times is repeated by push packets a frame period apart: the period
// comes from the rate, else from the frame duration; with neither there is no push (the
// period once divided by a rate of 0).
TEST(FileSource2Test, repeatPushesTakeTheRateElseTheFrameDurationElseNone)
{
    struct Case {
        uint32_t rateNum, rateDen;
        ticks frameDuration;
        std::vector<ticks> pushes;
    };
    const Case cases[] = {
        {25, 1, 40ms, {40ms, 40ms}},
        {0, 1, 30ms, {30ms, 30ms}},
        {0, 0, 0ms, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rateNum << "/" << c.rateDen << ", " << c.frameDuration.count());
        ScriptedSource s;
        auto v = mjpeg();
        v->rateNum = c.rateNum;
        v->rateDen = c.rateDen;
        v->frameDuration = c.frameDuration;
        s.addStream(v);
        s.script.push_back({0, 0, 40 * kMs, true, 0, {}, svg::PIC_STRUCT_FRAME_TRIPLING});
        for (int i = 1; i < 4; ++i)
            s.script.push_back({0, (i + 2) * 40 * kMs, 40 * kMs, true});
        auto sinks = mediatest::attachRecordingSinks(s);
        EXPECT_EQ(mediatest::playThrough(s, 40ms, 100), MMSource2::DEMUX_END);
        EXPECT_EQ(sinks[0]->pushDurations, c.pushes);
        EXPECT_EQ(sinks[0]->packets, 4u);
    }
}

TEST(FileSource2Test, theEndFlushesEveryStreamUntilItsModelStops)
{
    ScriptedSource s;
    s.addStream(mjpeg());
    s.addStream(aac());
    addVideo(s, 3);
    for (int i = 0; i < 6; ++i)
        s.script.push_back({1, i * 20 * kMs, 20 * kMs, true});
    auto sinks = mediatest::attachRecordingSinks(s);
    EXPECT_EQ(at(s, 0ms), MMSource2::DEMUX_CONTINUE);
    MMSource2::DemuxStatus status = mediatest::playThrough(s, 40ms, 100, 40ms);
    EXPECT_EQ(status, MMSource2::DEMUX_END);
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(sinks[0]->packets, 3u);
    EXPECT_EQ(sinks[1]->packets, 6u);
    EXPECT_TRUE(sinks[0]->stopped);
    EXPECT_TRUE(sinks[1]->stopped);
    EXPECT_GE(sinks[0]->modelFlushes, 1u);
    EXPECT_GE(sinks[1]->modelFlushes, 1u);
}

TEST(FileSource2Test, aReadFailureDrainsAndReportsTheFailure)
{
    ScriptedSource s;
    s.addStream(mjpeg());
    addVideo(s, 3);
    s.endStatus = 3;
    auto sinks = mediatest::attachRecordingSinks(s);
    EXPECT_EQ(mediatest::playThrough(s, 40ms, 100), MMSource2::DEMUX_FAILED);
    EXPECT_EQ(sinks[0]->packets, 3u);
    EXPECT_FALSE(s.ended);
}

TEST(FileSource2Test, theWantedCaptionServiceAddsACaptionStream)
{
    ScriptedSource s;
    auto mpeg2 = std::make_shared<svg::VideoStreamInfo>(QOV_CODEC_MPEG2);
    mpeg2->rateNum = 25;
    mpeg2->rateDen = 1;
    mpeg2->frameDuration = 40ms;
    s.addStream(mpeg2);
    s.afterOpen(std::string(), "CC1", nullptr);
    ASSERT_EQ(s.streams.size(), 2u);
    ASSERT_EQ(s.captionStreamIdx, 1);
    const auto* cc = dynamic_cast<const svg::SubtitleStreamInfo*>(s.streams[1]->info.get());
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->codec, QOV_CODEC_SUB_EIA608);
    EXPECT_EQ(cc->getDescription(), "subtitle EIA608, lang UND (hearing impaired) UND (hearing impaired)");

    auto captions = std::make_shared<svg::DTVCC>();
    captions->streamIndex = 1;
    captions->data = {0xfc, 0x94, 0x20};
    s.script.push_back({0, 0, 40 * kMs, true, svg::FRAME_TYPE_I, captions});
    s.script.push_back({0, 80 * kMs, 40 * kMs, false, svg::FRAME_TYPE_P});
    s.script.push_back({0, 40 * kMs, 40 * kMs, false, svg::FRAME_TYPE_B});
    auto sinks = mediatest::attachRecordingSinks(s);
    EXPECT_EQ(mediatest::playThrough(s, 40ms, 100), MMSource2::DEMUX_END);
    ASSERT_EQ(sinks[1]->sent.size(), 1u);
    EXPECT_EQ(sinks[1]->sent[0].pts, 0ms);
    EXPECT_EQ(sinks[1]->sent[0].size, 3u);

    // Without a carrier codec, or without a wanted service, nothing is added.
    ScriptedSource plain;
    plain.addStream(mjpeg());
    plain.afterOpen(std::string(), "CC1", nullptr);
    EXPECT_EQ(plain.captionStreamIdx, -1);
    ScriptedSource none;
    none.addStream(mpeg2);
    none.afterOpen(std::string(), std::string(), nullptr);
    EXPECT_EQ(none.captionStreamIdx, -1);
}

} // namespace
