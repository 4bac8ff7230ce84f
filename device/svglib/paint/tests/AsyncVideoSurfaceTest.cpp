// The threaded software decoder of the devices that paint on the player thread: what a frame
// waits for in each play mode, what a video that falls behind still decodes, and how it ends.
#include "device/svglib/paint/AsyncVideoSurface.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SoftVideoSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using svg::AsyncVideoSurface;
using svg::ListVideoDecoder;
using svg::Packet;
using svg::RasterSurface;
using svg::SoftVideoSurface;

// Fills its buffer with the packet's byte; each decode first waits for the gate (when set) and
// then takes `cost`. Records the bytes it decoded.
class SlowSurface : public SoftVideoSurface {
public:
    SlowSurface() : SoftVideoSurface(QOV_CODEC_H264, "slow.mp4") {}
    bool decode(const Packet* packet, int, unsigned char* pixels, int stride) override
    {
        while (gate && !gate->load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(cost);
        if (!packet || packet->size == 0)
            return false;
        std::memset(pixels, packet->data[0], size_t(stride) * getHeight());
        std::lock_guard<std::mutex> g(lock);
        decoded.push_back(packet->data[0]);
        ++*count;
        return true;
    }
    std::vector<unsigned char> taken()
    {
        std::lock_guard<std::mutex> g(lock);
        return decoded;
    }

    std::atomic<bool>* gate = nullptr;
    std::chrono::milliseconds cost{0};
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0); // outlives the decoder
    std::mutex lock; // guards decoded
    std::vector<unsigned char> decoded;
};

struct PlayMode {
    explicit PlayMode(bool waits) { ListVideoDecoder::ms_bRenderWaits = waits; }
    ~PlayMode() { ListVideoDecoder::ms_bRenderWaits = true; }
};

svg::VideoParams params()
{
    svg::VideoParams p;
    p.width = p.codedWidth = 8;
    p.height = p.codedHeight = 4;
    p.colorsEncoding = 5;
    p.bitDepth = 0x48;
    p.transferCharacteristics = 13;
    return p;
}

class AsyncVideoSurfaceTest : public ::testing::Test {
protected:
    // A threaded surface over a slow decoder at `fps` pictures a second.
    std::unique_ptr<AsyncVideoSurface> make(unsigned fps = 30)
    {
        auto slow = std::make_unique<SlowSurface>();
        slow->gate = &gate;
        slow->cost = cost;
        if (!slow->init(&device, params(), fps, 1, nullptr, 0, AsyncVideoSurface::kBuffers, false))
            return nullptr;
        decoder = slow.get();
        return std::make_unique<AsyncVideoSurface>(std::move(slow), fps, 1);
    }
    // Queues one picture, a key picture when `key`.
    void queue(AsyncVideoSurface& s, unsigned char value, bool key = false)
    {
        bytes.push_back(std::make_unique<unsigned char>(value));
        svg::ConstPacket p(bytes.back().get(), 1);
        p.key = key;
        s.setData(&p, 0, 0);
    }
    static unsigned char shown(AsyncVideoSurface& s)
    {
        RasterSurface* r = s.getRasterOut(0);
        unsigned char* p = nullptr;
        int stride = 0;
        return r && r->map(RasterSurface::AccessRead, p, stride) ? p[0] : 0;
    }
    // Until the thread has taken every packet queued (a bound only against a hang).
    static bool drained(AsyncVideoSurface& s)
    {
        for (int i = 0; i < 10000 && s.decoded() < s.queued(); ++i)
            std::this_thread::sleep_for(1ms);
        return s.decoded() == s.queued();
    }

    svg::testing::TestDevice device{64, 64, svg::sRGB};
    std::atomic<bool> gate{true};
    std::chrono::milliseconds cost{0};
    SlowSurface* decoder = nullptr; // owned by the surface
    std::vector<std::unique_ptr<unsigned char>> bytes;
};

// In real-time play a frame whose picture is still being decoded goes on without it: here the
// decoder cannot finish at all until the gate opens, and every frame is still drawn.
TEST_F(AsyncVideoSurfaceTest, aRealTimeFrameGoesOnWhileItsPictureIsDecoded)
{
    PlayMode realTime(false);
    auto s = make();
    ASSERT_TRUE(s);
    queue(*s, 1, true);
    ASSERT_TRUE(drained(*s));
    EXPECT_TRUE(s->hasPicture());
    EXPECT_EQ(shown(*s), 1);
    gate = false;
    for (unsigned char v = 2; v < 6; ++v) {
        queue(*s, v);
        EXPECT_EQ(shown(*s), 1) << int(v); // the last picture decoded
    }
    gate = true;
    ASSERT_TRUE(drained(*s));
    queue(*s, 9);
    ASSERT_TRUE(drained(*s));
    EXPECT_EQ(shown(*s), 9);
}

// Where the document clock does not run on the wall clock, each frame shows its own picture,
// however long the decoder takes.
TEST_F(AsyncVideoSurfaceTest, withoutRealTimeEachFrameShowsItsOwnPicture)
{
    PlayMode waits(true);
    cost = 5ms;
    auto s = make();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->hasPicture());
    for (unsigned char v = 1; v < 12; ++v) {
        queue(*s, v, v == 1);
        if (v % 3 == 0)
            continue; // a frame of two or three packets
        gate = false;
        std::thread opener([this] {
            std::this_thread::sleep_for(20ms);
            gate = true;
        });
        EXPECT_TRUE(s->hasPicture());
        EXPECT_EQ(shown(*s), v);
        opener.join();
    }
    EXPECT_EQ(decoder->taken().size(), 11u);
}

// Behind by more than half a second of pictures, a video decodes only its last key picture up
// to the frame and says so once; on time again, it decodes every picture.
TEST_F(AsyncVideoSurfaceTest, aVideoBehindDecodesOnlyItsLastKeyPictureAndSaysSo)
{
    PlayMode realTime(false);
    LogCapture log(svg::loggerName(svg::MEDIA));
    auto s = make(30);
    ASSERT_TRUE(s);
    gate = false;
    // Packet 1 holds the decoder; 60 more (2 s) come, a key picture every 30, each frame late.
    for (unsigned char v = 1; v <= 61; ++v) {
        queue(*s, v, v % 30 == 1);
        s->hasPicture();
    }
    gate = true;
    ASSERT_TRUE(drained(*s));
    EXPECT_EQ(decoder->taken(), (std::vector<unsigned char>{1, 61}));
    EXPECT_EQ(shown(*s), 61);
    // On time: from the next key picture on, every picture.
    for (unsigned char v = 62; v <= 95; ++v) {
        queue(*s, v, v % 30 == 1);
        ASSERT_TRUE(drained(*s));
        s->hasPicture();
    }
    const std::vector<unsigned char> taken = decoder->taken();
    ASSERT_GE(taken.size(), 3u);
    EXPECT_EQ(taken.back(), 95);
    EXPECT_EQ(taken.end() - std::find(taken.begin(), taken.end(), 91), 5);
    EXPECT_EQ(log.text(), "INFO video of 'slow.mp4' fell 1966ms behind its time: dropping pictures\n");
}

// A slow output brings many pictures a frame (here 25, most of a second): a decoder that
// finishes them before the next frame is not behind, whatever a frame found, and drops nothing.
TEST_F(AsyncVideoSurfaceTest, aSlowOutputsManyPicturesAFrameAreNotFallingBehind)
{
    PlayMode realTime(false);
    LogCapture log(svg::loggerName(svg::MEDIA));
    cost = 2ms;
    auto s = make(30);
    ASSERT_TRUE(s);
    unsigned char v = 1;
    for (int frame = 0; frame < 4; ++frame) {
        for (int i = 0; i < 25; ++i, ++v)
            queue(*s, v, v == 1);
        s->hasPicture();
        ASSERT_TRUE(drained(*s));
    }
    EXPECT_EQ(decoder->taken().size(), 100u);
    EXPECT_EQ(shown(*s), 100);
    EXPECT_EQ(log.text(), "");
}

// A real-time frame waits as a 50 Hz output can afford, a slower output up to a quarter of its
// step, within a bound.
TEST(AsyncVideoSurfaceWaitTest, aSlowerOutputWaitsLongerWithinABound)
{
    const struct {
        std::chrono::milliseconds step, wait;
    } cases[] = {{0ms, 10ms}, {20ms, 10ms}, {40ms, 10ms}, {200ms, 50ms}, {400ms, 100ms}, {5000ms, 100ms}};
    for (const auto& c : cases)
        EXPECT_EQ(AsyncVideoSurface::pictureWait(c.step), c.wait) << c.step.count();
}

// The surface ends before the decoder's next packet, with a long queue still waiting.
TEST_F(AsyncVideoSurfaceTest, endsBeforeTheNextPacketOfALongQueue)
{
    PlayMode waits(true);
    cost = 20ms;
    auto s = make();
    ASSERT_TRUE(s);
    auto count = decoder->count;
    for (unsigned char v = 1; v <= 200; ++v)
        queue(*s, v, true);
    s.reset();
    const int decodedThen = count->load();
    std::this_thread::sleep_for(50ms);
    EXPECT_LT(decodedThen, 200);
    EXPECT_EQ(count->load(), decodedThen); // nothing decodes once it has gone
}

// Buffers made again for a new device keep the queue and the decoding going.
TEST_F(AsyncVideoSurfaceTest, buffersMadeAgainKeepDecoding)
{
    PlayMode waits(true);
    auto s = make();
    ASSERT_TRUE(s);
    queue(*s, 3, true);
    EXPECT_EQ(shown(*s), 3);
    svg::testing::TestDevice other{64, 64, svg::sRGB};
    std::unique_ptr<svg::PaintCtx> ctx(other.createPaintCtx(8, 4, svg::SurfaceRGB, 0, 0));
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(s->clearAllCache(ctx.get()));
    queue(*s, 4);
    EXPECT_EQ(shown(*s), 4);
}

} // namespace
