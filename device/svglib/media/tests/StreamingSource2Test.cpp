// The live-source base with a test source whose queues a feeder thread fills from ffmpeg-made
// clips (stamped on the player's time line as a live source would), with stalls, lost data and
// ends injected: the sync stream, the 30 s stall alert, tuneDelay, SD completion and the rate
// override, the end drain, discontinuities, the caption stream and the start-up averaging.
#include "device/svglib/media/StreamingSource2.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/DMCVTData.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using svg::StreamingSource2;
using svg::ticks;
constexpr int64_t kMs = 1000000;

std::string clip(const std::string& name)
{
    return std::string(QOV_MEDIA_CLIPS) + "/" + name;
}

// Queues per stream behind a lock, filled from any thread.
class FedSource : public StreamingSource2 {
public:
    FedSource() : StreamingSource2(nullptr, std::string()) {}
    ~FedSource() override = default;

    int32_t addStream(svg::StreamInfoPtr info)
    {
        streams.push_back(makeState(std::move(info), "test"));
        std::lock_guard<std::mutex> g(m_lock);
        m_queues.emplace_back();
        return static_cast<int32_t>(streams.size() - 1);
    }
    void push(int32_t index, std::unique_ptr<svg::Packet> p, bool lost = false)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queues[size_t(index)].items.push_back({std::move(p), lost});
    }
    void finish(int32_t index)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queues[size_t(index)].ended = true;
    }
    int getNextPacket(int32_t index, const svg::Packet*& packet, bool& discontinuity) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (state() > 1)
            return 4;
        if (size_t(index) >= m_queues.size())
            return 1; // the added caption stream: fed by the video's packets only
        Queue& q = m_queues[size_t(index)];
        if (q.items.empty())
            return q.ended ? 2 : 1;
        q.current = std::move(q.items.front().packet);
        discontinuity = q.items.front().lost;
        q.items.pop_front();
        packet = q.current.get();
        return 0;
    }
    void afterBuffering() override { ++buffered; }
    int buffered = 0;

private:
    struct Item {
        std::unique_ptr<svg::Packet> packet;
        bool lost = false;
    };
    struct Queue {
        std::deque<Item> items;
        std::unique_ptr<svg::Packet> current;
        bool ended = false;
    };
    std::mutex m_lock;
    std::vector<Queue> m_queues;
};

// The clip's video packets stamped from `start` at its frame rate (as a live source maps them).
mediatest::VideoPackets stamped(const std::string& name, int64_t start)
{
    mediatest::VideoPackets v = mediatest::readVideoPackets(clip(name));
    if (!v.info)
        return v;
    const int64_t frame = v.info->frameDuration.count();
    const int64_t first = v.packets.empty() ? 0 : v.packets.front()->pts.count();
    for (auto& p : v.packets) {
        p->pts = ticks(start + (p->pts.count() - first));
        p->duration = ticks(frame);
    }
    return v;
}

std::shared_ptr<svg::VideoStreamInfo> videoInfo(uint32_t w, uint32_t h, int32_t sarNum, int32_t sarDen,
                                                uint32_t rateNum, uint32_t rateDen)
{
    auto v = std::make_shared<svg::VideoStreamInfo>(QOV_CODEC_H264);
    v->width = w;
    v->height = h;
    v->sarNum = sarNum;
    v->sarDen = sarDen;
    v->rateNum = rateNum;
    v->rateDen = rateDen;
    return v;
}

TEST(StreamingSource2Test, theSyncStreamIsTheFirstVideoElseTheFirstAudioElseNoneAndAskedAgain)
{
    FedSource both;
    both.addStream(std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC));
    both.addStream(videoInfo(640, 360, 1, 1, 25, 1));
    EXPECT_TRUE(both.isSyncStream(1));
    EXPECT_FALSE(both.isSyncStream(0));
    FedSource audioOnly;
    audioOnly.addStream(std::make_shared<svg::SubtitleStreamInfo>(QOV_CODEC_SUB_SRT, "eng", false));
    audioOnly.addStream(std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC));
    EXPECT_TRUE(audioOnly.isSyncStream(1));
    FedSource none;
    EXPECT_FALSE(none.isSyncStream(0));
    none.addStream(std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC));
    EXPECT_TRUE(none.isSyncStream(0)); // chosen again once there is a stream
}

struct SDCase {
    uint32_t w, h;
    int32_t sarNum, sarDen;
    uint32_t rateNum, rateDen;
    uint32_t overrideNum, overrideDen;
    int32_t wantSarNum, wantSarDen;
    uint32_t wantNum, wantDen;
    int64_t wantFrameTenthsMs;
};

class StreamingSource2SDTest : public ::testing::TestWithParam<SDCase> {};

TEST_P(StreamingSource2SDTest, videoDescriptionsAreCompleted)
{
    const SDCase& c = GetParam();
    FedSource s;
    s.open(URI::fromString("udp://239.0.0.1:1234"), "video/mp2t", "", ticks(0), ticks(0), 0, 0, c.overrideNum,
           c.overrideDen, -1, -1, -1, -1, "", "");
    auto v = videoInfo(c.w, c.h, c.sarNum, c.sarDen, c.rateNum, c.rateDen);
    s.fixVideoStreamInfo(*v);
    EXPECT_EQ(v->sarNum, c.wantSarNum);
    EXPECT_EQ(v->sarDen, c.wantSarDen);
    EXPECT_EQ(v->rateNum, c.wantNum);
    EXPECT_EQ(v->rateDen, c.wantDen);
    EXPECT_EQ(v->frameDuration.count() / 100000, c.wantFrameTenthsMs);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamingSource2SDTest,
                         ::testing::Values(SDCase{720, 576, 1, 1, 0, 0, 0, 0, 16, 15, 25, 1, 400},
                                           SDCase{720, 576, 4, 3, 0, 0, 0, 0, 4, 3, 25, 1, 400},
                                           SDCase{704, 480, 1, 1, 0, 0, 0, 0, 10, 11, 30000, 1001, 333},
                                           SDCase{720, 480, 1, 1, 30000, 1001, 0, 0, 8, 9, 30000, 1001, 333},
                                           SDCase{1280, 720, 2, 2, 50, 2, 0, 0, 1, 1, 25, 1, 400},
                                           SDCase{1280, 720, 1, 1, 60, 1, 50, 2, 1, 1, 25, 1, 400},
                                           SDCase{1920, 1080, 1, 1, 0, 0, 0, 0, 1, 1, 30, 1, 333}));

TEST(StreamingSource2Test, anUnknownRateFallsBackTo30WithAWarning)
{
    LogCapture log(svg::loggerName(svg::MEDIA));
    FedSource s;
    auto v = videoInfo(1920, 1080, 1, 1, 0, 0);
    s.fixVideoStreamInfo(*v);
    EXPECT_NE(log.text().find("Video framerate unknown assuming 30fps."), std::string::npos);
}

TEST(StreamingSource2Test, tuneDelayTakesTheLongestPipeOfTheSinks)
{
    FedSource s;
    auto progressive = videoInfo(640, 360, 1, 1, 25, 1);
    progressive->frameDuration = ticks(40 * kMs);
    auto interlaced = videoInfo(720, 576, 16, 15, 25, 1);
    interlaced->interlaced = 1;
    auto audio = std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC);
    audio->frameDuration = ticks(21 * kMs); // no rate: depth × frame duration
    s.addStream(progressive);
    s.addStream(interlaced);
    s.addStream(audio);
    mediatest::RecordingSink a(*progressive, false, 2), b(*interlaced, false, 2), c(*audio, false, 5);
    s.setSink(1, &b);
    s.tuneDelay(ticks(7 * kMs));
    EXPECT_EQ(s.requestedDelay, ticks(7 * kMs));
    const ticks interlacedDelay = ticks(int64_t(b.getPipeDepth()) * 20 * kMs); // the field rate
    EXPECT_EQ(s.maxPipeDelay, interlacedDelay);
    s.setSink(0, &a);
    s.setSink(2, &c);
    s.tuneDelay(ticks(0));
    const ticks longest = std::max({ticks(int64_t(a.getPipeDepth()) * 40 * kMs), interlacedDelay,
                                    ticks(int64_t(c.getPipeDepth()) * 21 * kMs)});
    EXPECT_EQ(s.maxPipeDelay, longest);
}

TEST(StreamingSource2Test, aSourceSilentFor30sRaisesTheAlertOnceAndFails)
{
    LogCapture log(svg::loggerName(svg::MEDIA));
    FedSource s;
    s.open(URI::fromString("rtsp://alice:secret@cam.example/live"), "", "", ticks(0), ticks(0), 0, 0, 0, 0, -1, -1,
           -1, -1, "", "");
    auto v = videoInfo(640, 360, 1, 1, 25, 1);
    s.addStream(v);
    mediatest::RecordingSink sink(*v, false);
    s.setSink(0, &sink);
    const int64_t t0 = 1800000000LL * 1000000000LL;
    EXPECT_EQ(s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0), ticks(t0), nullptr), svg::MMSource2::DEMUX_CONTINUE);
    EXPECT_EQ(s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0 + 30000 * kMs), ticks(t0), nullptr),
              svg::MMSource2::DEMUX_CONTINUE);
    EXPECT_EQ(log.text().find("Streaming time out"), std::string::npos);
    EXPECT_EQ(s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0 + 30001 * kMs), ticks(t0), nullptr),
              svg::MMSource2::DEMUX_FAILED);
    EXPECT_EQ(s.state(), 3);
    s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0 + 90000 * kMs), ticks(t0), nullptr);
    const std::string text = log.text();
    const size_t first = text.find("Streaming time out: no packet received in the last 30s for 'rtsp://alice:***@");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Streaming time out", first + 1), std::string::npos) << "one alert only";
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // A wall clock of 0 touches nothing.
    EXPECT_EQ(s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(int64_t(0)), ticks(t0), nullptr),
              svg::MMSource2::DEMUX_FAILED);
}

// Packets fed on another thread reach the sink up to the player's time; the end of the stream
// drains the frames the timing model holds, one flush packet each, until it reports the end.
TEST(StreamingSource2Test, packetsGoOutUpToTheTimeAndTheEndDrainsTheModel)
{
    const int64_t t0 = 1800000000LL * 1000000000LL;
    mediatest::VideoPackets v = stamped("clip.mp4", t0);
    ASSERT_TRUE(v.info);
    ASSERT_GE(v.packets.size(), 50u);
    FedSource s;
    s.addStream(v.info);
    mediatest::RecordingSink sink(*v.info);
    s.setSink(0, &sink);
    const size_t n = v.packets.size();
    std::thread feeder([&] {
        for (auto& p : v.packets)
            s.push(0, std::move(p));
        s.finish(0);
    });
    feeder.join();
    // One second of play: about 25 frames out, the rest still queued.
    EXPECT_EQ(s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0), ticks(t0 + 1000 * kMs), nullptr),
              svg::MMSource2::DEMUX_CONTINUE);
    EXPECT_GE(sink.packets, 25u);
    EXPECT_LT(sink.packets, 35u);
    EXPECT_EQ(sink.modelFlushes, 0u);
    for (const auto& p : sink.sent)
        EXPECT_LE(p.delay.count(), t0 + 1200 * kMs); // sent with the frame's own time
    EXPECT_EQ(sink.sent.front().flags & svg::MMSource2::kSendDiscontinuity, svg::MMSource2::kSendDiscontinuity);
    EXPECT_EQ(sink.sent[1].flags & svg::MMSource2::kSendDiscontinuity, 0);
    // Far ahead: everything, then the drain.
    EXPECT_EQ(s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0), ticks(t0 + 100000 * kMs), nullptr),
              svg::MMSource2::DEMUX_END);
    EXPECT_EQ(sink.packets, n);
    EXPECT_GE(sink.modelFlushes, 1u);
    EXPECT_TRUE(sink.stopped);
}

TEST(StreamingSource2Test, lostDataMarksTheNextPacketAsADiscontinuity)
{
    const int64_t t0 = 1800000000LL * 1000000000LL;
    mediatest::VideoPackets v = stamped("clip.mp4", t0);
    ASSERT_TRUE(v.info);
    FedSource s;
    s.addStream(v.info);
    mediatest::RecordingSink sink(*v.info);
    s.setSink(0, &sink);
    for (size_t i = 0; i < 20; ++i)
        s.push(0, std::move(v.packets[i]), i == 10);
    s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0), ticks(t0 + 100000 * kMs), nullptr);
    ASSERT_EQ(sink.sent.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ((sink.sent[i].flags & svg::MMSource2::kSendDiscontinuity) != 0, i == 0 || i == 10) << i;
}

// A stream that restarts a minute later on the time line: the lost data reset its timing, so the
// new run's packets go on at once, whatever their time, until its first picture leaves the timing
// model (stamped with its own time; the video sink shows a picture as it decodes it, so that one
// is shown ahead of its time); the packets after it wait for theirs.
TEST(StreamingSource2Test, afterADiscontinuityTheFirstPictureGoesOutAtOnceAndTheRestWaitForTheirTime)
{
    const int64_t t0 = 1800000000LL * 1000000000LL;
    const int64_t restart = t0 + 60000 * kMs;
    mediatest::VideoPackets v = stamped("clip.mp4", t0);
    mediatest::VideoPackets later = stamped("clip.mp4", restart);
    ASSERT_TRUE(v.info && later.info);
    ASSERT_GE(later.packets.size(), 20u);
    FedSource s;
    s.addStream(v.info);
    mediatest::RecordingSink sink(*v.info);
    s.setSink(0, &sink);
    for (size_t i = 0; i < 10; ++i)
        s.push(0, std::move(v.packets[i]));
    for (size_t i = 0; i < 20; ++i)
        s.push(0, std::move(later.packets[i]), i == 0);
    const int64_t frame = v.info->frameDuration.count();
    EXPECT_EQ(s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0), ticks(t0 + 12 * frame), nullptr),
              svg::MMSource2::DEMUX_CONTINUE);
    ASSERT_GT(sink.sent.size(), 10u);
    const size_t first = 10;
    EXPECT_NE(sink.sent[first].flags & svg::MMSource2::kSendDiscontinuity, 0);
    // The packets the model holds go without a time, the first picture with its own.
    size_t timed = 0;
    for (size_t i = first; i < sink.sent.size(); ++i) {
        SCOPED_TRACE(i);
        if (sink.sent[i].delay == ticks::min())
            continue;
        ++timed;
        EXPECT_EQ(sink.sent[i].delay.count(), restart);
    }
    EXPECT_EQ(timed, 1u); // then the new run waits for its time
    EXPECT_LT(sink.sent.size(), 30u);
    // Its time comes: the rest of the new run goes out.
    s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0), ticks(restart + 30 * frame), nullptr);
    EXPECT_EQ(sink.sent.size(), 30u);
}

// Subtitles wanted, H.264 without EIA-608: one tentative caption stream after the others, fed
// the caption bytes of the video frames at their time.
TEST(StreamingSource2Test, aCaptionStreamIsAddedAndGetsTheVideosCaptionBytes)
{
    const int64_t t0 = 1800000000LL * 1000000000LL;
    mediatest::VideoPackets v = stamped("clip.mp4", t0);
    ASSERT_TRUE(v.info);
    LogCapture log(svg::loggerName(svg::MEDIA));
    FedSource s;
    s.open(URI::fromString("udp://239.0.0.1:1234"), "video/mp2t", "", ticks(0), ticks(0), 0, 0, 0, 0, -1, -1, -1, -1,
           "", "und");
    s.addStream(v.info);
    s.afterTuned();
    ASSERT_EQ(s.streams.size(), 2u);
    EXPECT_EQ(s.captionStream, 1);
    EXPECT_EQ(s.streams[1]->info->codec, QOV_CODEC_SUB_EIA608);
    EXPECT_NE(log.text().find("Added tentative media stream: "), std::string::npos);
    s.afterTuned(); // already there: no second one
    EXPECT_EQ(s.streams.size(), 2u);
    mediatest::RecordingSink video(*v.info), captions(*s.streams[1]->info);
    s.setSink(0, &video);
    s.setSink(1, &captions);
    for (size_t i = 0; i < 10; ++i) {
        auto cc = std::make_shared<svg::DTVCC>();
        cc->data = {0xfc, 0x94, uint8_t(0x20 + i)};
        v.packets[i]->captions = cc;
        s.push(0, std::move(v.packets[i]));
    }
    s.demuxToTime(ticks(0), ticks(0), svg::UTCClockValue(t0), ticks(t0 + 100000 * kMs), nullptr);
    ASSERT_GE(captions.sent.size(), 5u);
    for (const auto& c : captions.sent) {
        EXPECT_EQ(c.stream, 1);
        EXPECT_EQ(c.size, 3u);
        EXPECT_EQ(c.delay, c.pts); // at the frame's time
    }
    FedSource noSubtitles;
    noSubtitles.addStream(v.info);
    noSubtitles.afterTuned();
    EXPECT_EQ(noSubtitles.streams.size(), 1u);
}

TEST(StreamingSource2Test, theStartUpAveragesTheOffsetUntilItsDeadlineThenLocksOnce)
{
    FedSource s;
    s.addStream(videoInfo(640, 360, 1, 1, 25, 1));
    s.addStream(std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC));
    const int64_t local0 = 5000 * kMs;
    // The audio stream is not the sync stream: ignored.
    s.updatePTS(1, true, ticks(0), ticks(local0));
    EXPECT_EQ(s.startupDeadline, ticks::min());
    s.updatePTS(0, true, ticks(100 * kMs), ticks(local0));
    EXPECT_EQ(s.startupDeadline, ticks(800 * kMs)); // 700 ms for video
    for (int64_t pts = 140 * kMs; pts < 800 * kMs; pts += 40 * kMs)
        s.updatePTS(0, true, ticks(pts), ticks(local0 + pts + 10 * kMs));
    EXPECT_TRUE(s.startupPending);
    EXPECT_EQ(s.buffered, 0);
    EXPECT_EQ(s.startupOffset, ticks(local0 + 10 * kMs));
    s.updatePTS(0, true, ticks(800 * kMs), ticks(local0 + 810 * kMs));
    EXPECT_FALSE(s.startupPending);
    EXPECT_EQ(s.buffered, 1);
    s.updatePTS(0, true, ticks(840 * kMs), ticks(local0 + 850 * kMs));
    EXPECT_EQ(s.buffered, 1);
}

} // namespace

// The syncing stream's thread ends the start-up while the player thread and another stream's
// thread look at it: the flag is read while it is written (a data race before it was atomic).
TEST(StreamingSource2Test, theStartUpEndIsSeenByTheOtherThreads)
{
    FedSource s;
    s.addStream(videoInfo(640, 360, 1, 1, 25, 1));
    s.addStream(std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC));
    std::atomic<bool> started{false};
    auto watch = [&] {
        started = true;
        while (s.startupPending.load()) {
        }
    };
    std::thread player(watch), audio(watch);
    while (!started.load()) {
    }
    for (int64_t pts = 0; pts <= 800 * kMs; pts += 40 * kMs)
        s.updatePTS(0, true, ticks(pts), ticks(5000 * kMs + pts));
    player.join();
    audio.join();
    EXPECT_FALSE(s.startupPending);
    EXPECT_EQ(s.buffered, 1);
}
