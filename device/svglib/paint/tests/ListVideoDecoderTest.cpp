/*
 * Drives the recording device's video decoder against a fake device that notes which packets it
 * was fed and which picture was published. Packets are queued with setData and numbered from 1,
 * and create makes the real decoder. Decoding then happens on the caller's thread through decode,
 * or on a Worker that runs ahead while waitFor holds a reader. Calls to waitFor run through
 * returnsWithin, so a hang shows up as a failure. A device has to outlive the decoders and workers
 * that still use it.
 */
#include "device/svglib/paint/ListVideoDecoder.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/ListDevice.h"
#include "device/svglib/paint/ListPaintCtx.h"
#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/ListVideoSurface.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/paint/testing/FakeVideoDevice.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace svg;
using namespace std::chrono_literals;

using FakeDecoder = svg::testing::FakeVideoDecoder;
using FakeDevice = svg::testing::FakeVideoDevice;

// A progressive 1080p stream unless told otherwise. The coded height is 1088 because H.264 codes
// whole blocks of 16 lines: 1080 / 16 is 67.5, so 68 blocks are needed. Callers with another
// picture size pass the coded size too, or it stays at 1920 x 1088.
VideoParams hd(uint32_t w = 1920, uint32_t h = 1080, uint32_t cw = 1920, uint32_t ch = 1088, bool interlaced = false)
{
    VideoParams p;
    p.width = w;
    p.height = h;
    p.codedWidth = cw;
    p.codedHeight = ch;
    p.interlaced = interlaced ? 1 : 0;
    p.colorsEncoding = 5;
    return p;
}

// Each setData adds one position, so on a fresh decoder the packets are 1 to n. The bytes are
// static and stay in place after the return, when a worker may still be busy.
void queuePackets(ListVideoDecoder& decoder, int n)
{
    static const unsigned char bytes[4] = {0, 0, 1, 0x65};
    ConstPacket packet(bytes, sizeof bytes);
    for (int i = 0; i < n; ++i)
        decoder.setData(&packet, 0);
}

// Runs f on a thread of its own; false when it has not returned after `limit` (the thread is
// then left behind, so that a hang fails the test instead of stopping the run). What f holds is
// dropped before the thread says it is done: a decoder it shares must end on the test's thread,
// before the device it uses, not on this one during the exit.
template <typename F> bool returnsWithin(F f, std::chrono::seconds limit)
{
    // Shared because the thread may outlive this call: after a timeout the function has returned
    // and the thread still has a promise to set.
    auto done = std::make_shared<std::promise<void>>();
    // A future taken from a promise does not block when it is destroyed, unlike one from
    // std::async, so a timeout really does return.
    std::future<void> finished = done->get_future();
    // The callable sits behind a pointer so that it can be destroyed before the promise is set. As
    // a plain capture it would live until the thread's lambda is torn down, when the waiting side
    // may already have gone on.
    std::thread([held = std::make_unique<F>(std::move(f)), done]() mutable {
        (*held)();
        held.reset();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// ---- sizes ------------------------------------------------------------------------------------

struct BufferCase {
    unsigned num, den;
    bool interlaced;
    unsigned buffers;
};

class ListVideoBufferTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ListVideoBufferTest, aQuarterSecondOfFramesAtLeastThree)
{
    const auto& c = GetParam();
    EXPECT_EQ(ListVideoDecoder::bufferCount(c.num, c.den, c.interlaced), c.buffers);
    // The same count goes to the real decoder's creation.
    FakeDevice device;
    ListVideoDecoder decoder(QOV_CODEC_H264, hd(1920, 1080, 1920, 1088, c.interlaced), c.num, c.den, nullptr, 0,
                             "clip", false);
    // The fake notes the buffer count when a decoder is made, so creation has to succeed before
    // the count is read.
    ASSERT_TRUE(decoder.create(&device, false));
    EXPECT_EQ(device.lastBuffers, c.buffers);
}

// A quarter second is rounded up, raised to at least 3, then doubled for interlaced streams. 25 a
// second gives 6.25, so 7, or 14 interlaced; 60000/1001 is about 59.94, whose quarter 14.98 gives
// 15. 10 a second gives 2.5, so 3. A rate with a zero denominator falls back to the minimum: 3, or
// 6 interlaced.
INSTANTIATE_TEST_SUITE_P(Rates, ListVideoBufferTest,
                         ::testing::Values(BufferCase{25, 1, false, 7}, BufferCase{60000, 1001, false, 15},
                                           BufferCase{30, 0, false, 3}, BufferCase{25, 1, true, 14},
                                           BufferCase{10, 1, false, 3}, BufferCase{30000, 1001, false, 8},
                                           BufferCase{0, 0, true, 6}));

struct DepthCase {
    // Becomes the end of the test's name, so it has to be unique and hold only letters, digits and
    // underscores.
    const char* name;
    QOVCodecType codec;
    VideoParams params;
    unsigned threads;
    int depth;
};

class ListVideoPipeDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ListVideoPipeDepthTest, followsCodecSizeAndThreads)
{
    const auto& c = GetParam();
    EXPECT_EQ(ListVideoSurface::additionalPipeDepth(c.codec, c.params, c.threads), c.depth);
}

// Rows differ from a neighbour in one property where possible, to show its effect. Interlacing
// takes H.264 at 1080 lines from 1 to 4 and at 720 from 0 to 2. Going from 4 to 16 threads takes
// HEVC at 2160 lines from 3 to 7, and a single thread takes H.264 1080p down to 0.
INSTANTIATE_TEST_SUITE_P(
    Streams, ListVideoPipeDepthTest,
    ::testing::Values(DepthCase{"h264_1080p_4threads", QOV_CODEC_H264, hd(), 4, 1},
                      DepthCase{"h264_1080i_4threads", QOV_CODEC_H264, hd(1920, 1080, 1920, 1088, true), 4, 4},
                      DepthCase{"hevc_1080p_4threads", QOV_CODEC_HEVC, hd(), 4, 3},
                      DepthCase{"hevc_2160p_4threads", QOV_CODEC_HEVC, hd(3840, 2160, 3840, 2160), 4, 3},
                      DepthCase{"hevc_2160p_16threads", QOV_CODEC_HEVC, hd(3840, 2160, 3840, 2160), 16, 7},
                      DepthCase{"h264_2160p_16threads", QOV_CODEC_H264, hd(3840, 2160, 3840, 2160), 16, 3},
                      DepthCase{"h264_720p", QOV_CODEC_H264, hd(1280, 720, 1280, 720), 4, 0},
                      DepthCase{"h264_720i", QOV_CODEC_H264, hd(1280, 720, 1280, 720, true), 4, 2},
                      DepthCase{"h264_1080p_1thread", QOV_CODEC_H264, hd(), 1, 0},
                      DepthCase{"mpeg2_1080p", QOV_CODEC_MPEG2, hd(), 4, 0}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

class AnsweringFactory : public VideoSurfaceFactory {
public:
    VideoSurface* create(QOVCodecType, const VideoParams&, unsigned, unsigned, const unsigned char*, unsigned, unsigned,
                         bool) override
    {
        return nullptr;
    }
    bool canCreate(QOVCodecType, const VideoParams&, unsigned, unsigned, const unsigned char*, unsigned, bool,
                   unsigned& buffers) override
    {
        // 5 is not a depth in the table above, so a surface that reports it can only have taken it
        // from here.
        buffers = 5;
        return true;
    }
};

TEST(ListVideoSurfaceTest, aFactoryAnswerGivesThePipeDepth)
{
    AnsweringFactory factory;
    ListVideoSurface video(&factory, QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", 4, false);
    // The factory's buffer count takes the place of the depth worked out from codec, size and
    // threads, which the table puts at 1 for 1080p H.264 with 4 threads.
    EXPECT_EQ(video.getAdditionalPipeDepth(), 5);
}

// ---- surfaces ---------------------------------------------------------------------------------

struct KindCase {
    QOVCodecType codec;
    bool hardwareOnly;
    int kind; // 0 none, 1 still image, 2 moving video
};

class ListDeviceVideoTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ListDeviceVideoTest, stillImagesAndVideoGetTheirOwnSurfaces)
{
    FakeDevice real;
    ListDevice list(&real);
    std::unique_ptr<VideoSurface> s(
        list.createVideoSurface(GetParam().codec, hd(), 25, 1, nullptr, 0, "x", 4, false, GetParam().hardwareOnly));
    // -1 stands for a surface of some other class. No case expects it, so such a surface fails the
    // test.
    const int kind = !s ? 0 : dynamic_cast<ListImageVideoSurface*>(s.get()) ? 1
                           : dynamic_cast<ListVideoSurface*>(s.get())     ? 2
                                                                          : -1;
    EXPECT_EQ(kind, GetParam().kind);
    EXPECT_EQ(real.last, nullptr); // nothing decodes yet
}

// A request for hardware only gets no surface, for video and still picture alike. Without it PNG,
// JPEG and JPEG XL count as still images, while PDF takes the same path as moving video.
INSTANTIATE_TEST_SUITE_P(Codecs, ListDeviceVideoTest,
                         ::testing::Values(KindCase{QOV_CODEC_H264, true, 0}, KindCase{QOV_CODEC_PNG, true, 0},
                                           KindCase{QOV_CODEC_PNG, false, 1}, KindCase{QOV_CODEC_JPEG, false, 1},
                                           KindCase{QOV_CODEC_JPEGXL, false, 1}, KindCase{QOV_CODEC_PDF, false, 2},
                                           KindCase{QOV_CODEC_H264, false, 2}, KindCase{QOV_CODEC_RAW, false, 2}));

TEST(ListVideoSurfaceTest, framesNameTheQueuedPositionAndHoldTheirPredecessor)
{
    ListVideoSurface video(nullptr, QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", 4, false);
    auto a = std::dynamic_pointer_cast<VideoFrameSurface>(video.getSurface(BackendList, 0));
    auto b = std::dynamic_pointer_cast<VideoFrameSurface>(video.getSurface(BackendList, 0));
    ASSERT_TRUE(a && b);
    // Nothing is queued yet, so both frames name position 0. They are still separate surfaces, the
    // second linked to the first.
    EXPECT_EQ(a->frame(), 0u);
    EXPECT_EQ(b->frame(), 0u);
    EXPECT_EQ(b->previous(), a);
    EXPECT_EQ(a->surfaceType, SurfaceRGB);
    EXPECT_EQ(a->width, 1920);
    queuePackets(*video.decoder(), 2);
    // The position is read when the frame is asked for: two packets are queued by now, so this one
    // names 2.
    auto c = std::dynamic_pointer_cast<VideoFrameSurface>(video.getSurface(BackendList, 0));
    EXPECT_EQ(c->frame(), 2u);
    c->dropPrevious();
    EXPECT_EQ(c->previous(), nullptr);

    LogCapture log(loggerName(PAINT));
    // A Cairo request is refused with null and a line in the log; pixels are reached through the
    // list frames.
    EXPECT_EQ(video.getSurface(BackendCairo, 0), nullptr);
    EXPECT_NE(log.text().find("ERROR incompatible get surface"), std::string::npos);
}

// ---- decoding ---------------------------------------------------------------------------------

TEST(ListVideoDecoderTest, decodesOnTheCallersThreadUpToTheFrame)
{
    FakeDevice device;
    ListVideoDecoder decoder(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", false);
    queuePackets(decoder, 3);
    EXPECT_FALSE(decoder.decode(&device, 1)); // no real decoder yet
    ASSERT_TRUE(decoder.create(&device, false));
    EXPECT_FALSE(decoder.isHardware());
    EXPECT_FALSE(decoder.decode(&device, 4)); // not queued
    EXPECT_TRUE(decoder.decode(&device, 2));
    // Reaching 2 feeds the packets before it as well and in order, since a picture may depend on
    // earlier ones. Packet 3 stays queued.
    EXPECT_EQ(device.last->positions(), (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(decoder.decode(&device, 2)); // already taken
    EXPECT_TRUE(decoder.decode(&device, 3));
    EXPECT_EQ(decoder.decoded(), 3u);
    EXPECT_NE(decoder.getSurface(3, BackendCairo), nullptr);
}

// ---- a video behind its time (real-time play) ---------------------------------------------------

namespace {

// Switches the static flag for the length of one test. The destructor matters because a failed
// ASSERT leaves the test early, and later tests would then run in real-time mode. It sets true and
// not the value it found, so these objects must not be nested.
struct RealTimePlay {
    RealTimePlay() { ListVideoDecoder::ms_bRenderWaits = false; }
    ~RealTimePlay() { ListVideoDecoder::ms_bRenderWaits = true; }
};

// One packet a letter: 'k' a key picture, 'p' another, 'r' a key picture that restarts the
// stream (flag 1).
void queuePictures(ListVideoDecoder& decoder, const std::string& pictures)
{
    static const unsigned char bytes[4] = {0, 0, 1, 0x65};
    // A letter's place in all the strings queued so far is its position: in "kpkpp" the second key
    // picture is 3.
    for (char c : pictures) {
        ConstPacket packet(bytes, sizeof bytes);
        packet.key = c != 'p';
        decoder.setData(&packet, c == 'r' ? 1 : 0);
    }
}

struct BehindStep {
    bool late;              // the frame before did not find its picture ready
    std::string pictures;   // queued, then decoded up to the last
    // Positions run on over the steps, and dropped pictures are missing from the list.
    std::vector<uint64_t> fed; // all the decoder was given so far
    // Keeps its value when a step decodes nothing.
    uint64_t published;     // the picture the frame shows
};

struct BehindCase {
    const char* name;
    std::vector<BehindStep> steps;
};

class ListVideoDecoderBehindTest : public ::testing::TestWithParam<BehindCase> {};

} // namespace

// Up to the frame's packet every picture is decoded while on time, only the frame's published;
// behind (a late frame, more than half a second of pictures waiting: 3 at 4 a second), only the
// last key picture up to the frame; on time again, every picture from the next key picture on.
TEST_P(ListVideoDecoderBehindTest, decodesWhatTheFrameShows)
{
    RealTimePlay realTime;
    FakeDevice device;
    // At 4 pictures a second each lasts 250 ms, and the frame's own picture does not count as
    // waiting. A late "kpp" leaves two, exactly half a second, and is not behind; a late "kppp"
    // leaves three, 750 ms, and is.
    ListVideoDecoder decoder(QOV_CODEC_H264, hd(), 4, 1, nullptr, 0, "clip", false);
    ASSERT_TRUE(decoder.create(&device, false));
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const BehindStep& step = GetParam().steps[i];
        // Has to come before decode, which needs to know about the late frame to choose what to
        // leave out.
        decoder.fellBehind(step.late);
        queuePictures(decoder, step.pictures);
        ASSERT_TRUE(decoder.decode(&device, decoder.queued())) << "step " << i;
        EXPECT_EQ(device.last->positions(), step.fed) << "step " << i;
        EXPECT_EQ(device.last->published, step.published) << "step " << i;
        // Dropped pictures count as dealt with. If they did not, they would be waiting again at
        // the next frame and the video could never catch up.
        EXPECT_EQ(decoder.decoded(), decoder.queued()) << "step " << i;
    }
}

// In stillBehindUntilAKeyAfterAnOnTimeFrame, 1 to 4 come late and only key 1 is decoded. Picture 5
// is on time but follows dropped ones, so 1 stays on show until key 6 lets 6 and 7 through. In
// lateAgainMidwayDropsToTheNextKey, 3 to 6 come late and only key 5 is decoded and shown, although
// the frame asked for 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListVideoDecoderBehindTest,
    ::testing::Values(
        BehindCase{"onTime", {{false, "kppp", {1, 2, 3, 4}, 4}}},
        BehindCase{"aLateFrameWithHalfASecondWaitingDecodesEveryPicture", {{true, "kpp", {1, 2, 3}, 3}}},
        BehindCase{"behindLastKeyOnly", {{true, "kpkpp", {3}, 3}}},
        BehindCase{"behindWithoutKeyKeepsTheLastPicture", {{false, "kp", {1, 2}, 2}, {true, "pppp", {1, 2}, 2}}},
        BehindCase{"aRestartIsNeverLeftOut", {{true, "pprpp", {3}, 3}}},
        BehindCase{"stillBehindUntilAKeyAfterAnOnTimeFrame",
                   {{true, "kppp", {1}, 1}, {false, "p", {1}, 1}, {false, "kp", {1, 6, 7}, 7}}},
        BehindCase{"lateAgainMidwayDropsToTheNextKey",
                   {{false, "kp", {1, 2}, 2}, {true, "ppkp", {1, 2, 5}, 5}}}),
    [](const ::testing::TestParamInfo<BehindCase>& info) { return std::string(info.param.name); });

TEST(ListVideoDecoderTest, fallingBehindIsSaidOnceWithTheStream)
{
    RealTimePlay realTime;
    LogCapture log(loggerName(MEDIA));
    FakeDevice device;
    ListVideoDecoder decoder(QOV_CODEC_H264, hd(), 4, 1, nullptr, 0, "clip.mp4", false);
    ASSERT_TRUE(decoder.create(&device, false));
    decoder.fellBehind(true);
    queuePictures(decoder, "kpp"); // a late frame, not yet behind
    ASSERT_TRUE(decoder.decode(&device, decoder.queued()));
    EXPECT_EQ(log.text(), "");
    // Behind, on time again at the key picture, behind again: said the first time only.
    for (auto [late, pictures] : {std::pair{true, "ppppp"}, std::pair{false, "k"}, std::pair{true, "pppppp"}}) {
        // The first round queues five pictures: four besides the frame's own, at 250 ms each, make
        // the 1000ms of the message. The key picture then ends the gap, and six late pictures open
        // a second one that adds no line.
        decoder.fellBehind(late);
        queuePictures(decoder, pictures);
        ASSERT_TRUE(decoder.decode(&device, decoder.queued()));
    }
    // Shows that the second fall did happen, so its absence from the log comes from the rule of
    // saying it once.
    EXPECT_TRUE(decoder.isBehind());
    EXPECT_EQ(log.text(), "INFO video of 'clip.mp4' fell 1000ms behind its time: dropping pictures\n");
}

TEST(ListVideoDecoderTest, creationFailuresAreLoggedWithTheStream)
{
    LogCapture log(loggerName(MEDIA));
    FakeDevice device;
    // The fake has no hardware decoder unless a test turns it on, so with software off as well
    // both create calls fail.
    device.software = false;
    ListVideoDecoder decoder(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip.mp4", false);
    EXPECT_FALSE(decoder.create(&device, true));
    EXPECT_FALSE(decoder.create(&device, false));
    // The log is read after both calls, so the test fixes that the two lines appear, not which
    // call writes which.
    EXPECT_NE(log.text().find("INFO Using software H.264 decoder (1920x1080 @ 25 fps) for clip.mp4"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("WARN Failed to create H.264 decoder (1920x1080 @ 25 fps) for clip.mp4"),
              std::string::npos)
        << log.text();
}

// Without a real decoder nothing can ever be decoded: every read answers at once.
TEST(ListVideoDecoderTest, readsNeverWaitWithoutARealDecoder)
{
    for (QOVCodecType codec : {QOV_CODEC_H264, QOV_CODEC_RAW}) {
        FakeDevice device;
        device.software = false;
        auto decoder = std::make_shared<ListVideoDecoder>(codec, hd(), 25, 1, nullptr, 0, "clip", false);
        queuePackets(*decoder, 3);
        decoder->create(&device, false);
        // Names position 3, which is queued but cannot be decoded, and has no frame before it.
        VideoFrameSurface frame(SurfaceRGB, 1920, 1080, decoder, 3, nullptr);
        // The 20 seconds only bound a hang; a correct run returns at once. The lambda takes its
        // own share in the decoder, so a thread left behind still has one.
        EXPECT_TRUE(returnsWithin(
            [decoder, &frame] {
                EXPECT_FALSE(decoder->waitFor(2));
                EXPECT_EQ(decoder->getSurface(3, BackendCairo), nullptr);
                EXPECT_EQ(decoder->getRasterOut(3), nullptr);
                EXPECT_EQ(frame.getRasterOut(), nullptr);
                decoder->swapBuffers();
            },
            20s))
            << "codec " << codec;
    }
}

TEST(ListVideoDecoderTest, aSoftwareDecoderWithoutWorkerDoesNotWaitForDecodingNobodyDoes)
{
    FakeDevice device;
    auto decoder = std::make_shared<ListVideoDecoder>(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", false);
    queuePackets(*decoder, 3);
    ASSERT_TRUE(decoder->create(&device, false));
    // The packets are queued and a decoder exists, but only a call to decode would use them. With
    // no worker to do that, waiting would last for good, so waitFor has to answer false.
    EXPECT_TRUE(returnsWithin([decoder] { EXPECT_FALSE(decoder->waitFor(3)); }, 20s));
}

TEST(ListVideoDecoderTest, theWorkerDecodesAheadAndWakesTheReader)
{
    FakeDevice device;
    device.hardware = true;
    auto decoder = std::make_shared<ListVideoDecoder>(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", false);
    ASSERT_TRUE(decoder->create(&device, true));
    EXPECT_TRUE(decoder->isHardware());
    auto worker = std::make_unique<ListVideoDecoder::Worker>(decoder.get(), &device);
    worker->start();
    decoder->setWorkerThread(std::move(worker));
    // Queued after the worker has started, so it may already be asleep and has to be woken. A lost
    // wake-up would show as a timeout below.
    queuePackets(*decoder, 5);
    EXPECT_TRUE(returnsWithin([decoder] { EXPECT_TRUE(decoder->waitFor(5)); }, 20s));
    // Only the test's own pointer is left: returnsWithin dropped the lambda's copy before it
    // reported, and the worker was made from a plain pointer and holds no share.
    EXPECT_EQ(decoder.use_count(), 1) << "the decoder and its worker end here, before the device";
    EXPECT_EQ(device.last->positions(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

// A decoder whose buffers are all taken and cannot drop one: the reader is let go.
TEST(ListVideoDecoderTest, aWorkerThatCannotFreeABufferDoesNotHoldTheReader)
{
    for (bool canDrop : {true, false}) {
        FakeDevice device;
        device.hardware = true;
        // One free buffer for four pictures, so the worker soon has to drop a decoded one to go
        // on. Where the fake refuses, position 4 is out of reach and waitFor must return false
        // instead of waiting for it.
        device.freeBuffers = 1;
        device.canDrop = canDrop;
        auto decoder = std::make_shared<ListVideoDecoder>(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", false);
        ASSERT_TRUE(decoder->create(&device, true));
        queuePackets(*decoder, 4);
        auto worker = std::make_unique<ListVideoDecoder::Worker>(decoder.get(), &device);
        worker->start();
        decoder->setWorkerThread(std::move(worker));
        bool reached = false;
        EXPECT_TRUE(returnsWithin([decoder, &reached] { reached = decoder->waitFor(4); }, 20s));
        EXPECT_EQ(reached, canDrop) << "drop " << canDrop;
        // Ends the worker while the decoder and the device it uses both still exist.
        decoder->setWorkerThread(nullptr);
    }
}

// Wake-ups from the player thread while the worker is replaced and destroyed again and again.
TEST(ListVideoDecoderTest, replacingTheWorkerNeverRacesAWakeUp)
{
    FakeDevice device;
    device.hardware = true;
    auto decoder = std::make_shared<ListVideoDecoder>(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "clip", false);
    ASSERT_TRUE(decoder->create(&device, true));
    std::atomic<bool> stop{false};
    // This thread takes no lock of its own, so the decoder has to guard its worker against being
    // replaced during setData or wakeup. The lambda refers to locals of the test, hence the join
    // before they go.
    std::thread player([&] {
        while (!stop.load()) {
            queuePackets(*decoder, 1);
            decoder->wakeup();
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto worker = std::make_unique<ListVideoDecoder::Worker>(decoder.get(), &device);
        worker->start();
        // Every third round (i = 2, 5, 8 and so on) detaches the current worker and leaves the new
        // one, already started, to be destroyed at the end of the loop body. The other rounds hand
        // the new one over in place of the one before.
        decoder->setWorkerThread(i % 3 == 2 ? nullptr : std::move(worker));
    }
    stop.store(true);
    player.join();
    decoder->setWorkerThread(nullptr);
    EXPECT_EQ(decoder->workerThread(), nullptr);
    EXPECT_GT(decoder->queued(), 0u);
}

TEST(ListVideoDecoderTest, aLostDeviceDropsSoftwareDecodersAndRemakesHardwareOnes)
{
    FakeDevice device;
    ListVideoDecoder software(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "a", false);
    ASSERT_TRUE(software.create(&device, false));
    // A software decoder is let go and not made again here; the stream has none until it is
    // created anew.
    software.clearAllCache(&device);
    EXPECT_FALSE(software.hasDecoder());

    device.hardware = true;
    ListVideoDecoder hardware(QOV_CODEC_H264, hd(), 25, 1, nullptr, 0, "b", false);
    ASSERT_TRUE(hardware.create(&device, true));
    auto worker = std::make_unique<ListVideoDecoder::Worker>(&hardware, &device);
    worker->start();
    hardware.setWorkerThread(std::move(worker));
    FakeDevice fresh;
    fresh.hardware = true;
    // The test does not call create again: clearing with a device that has hardware makes the
    // decoder there and puts a worker back to run it.
    hardware.clearAllCache(&fresh);
    EXPECT_TRUE(hardware.isHardware());
    EXPECT_NE(hardware.workerThread(), nullptr);
    queuePackets(hardware, 2);
    // Captured by reference because this decoder lives on the stack and has no shared owner.
    EXPECT_TRUE(returnsWithin([&hardware] { EXPECT_TRUE(hardware.waitFor(2)); }, 20s));
    EXPECT_EQ(fresh.last->positions(), (std::vector<uint64_t>{1, 2}));

    FakeDevice none;
    none.hardware = false;
    // This device has no hardware, and although a default fake can make a software decoder, as the
    // first part shows, clearing does not fall back to one. Both later devices are destroyed
    // before the decoder, which by then must hold nothing made on them.
    hardware.clearAllCache(&none);
    EXPECT_FALSE(hardware.isHardware());
    EXPECT_FALSE(hardware.hasDecoder());
    EXPECT_EQ(hardware.workerThread(), nullptr);
}

} // namespace
