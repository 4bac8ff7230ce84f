// The headless output (pacing on a test clock, its buffer count, its deferred chain, captured
// frames that outlive it), and the size handling of the pool and external outputs.
#include "device/svgrender/SVGDisplayHeadless.h"

#include "DisplayTestSupport.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/SVGDisplayExternal.h"
#include "device/svgrender/SVGDisplayPool.h"
#include "device/svgrender/SwapChainDeferred.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace svgrendertest;

namespace {

constexpr int64_t kMs = 1000000;

// Returns configure()'s own verdict on whether something changed, which is not the same for each
// kind of output: a new size counts for the pool but not for the headless and external ones.
bool configureSDR(SVGDisplay& d, unsigned w, unsigned h, uint64_t layout = 3)
{
    bool changed = false;
    d.configure(w, h, false, layout, 1.0, svg::sRGB, *svg::DisplayInfo::makeSDR(), changed);
    return changed;
}

// Queues a frame that ends `aheadNs` after the clock's present time; the sleeps it caused.
std::vector<int64_t> queueEndingAhead(SVGDisplayHeadless& d, FakeClock& clock, int64_t aheadNs)
{
    // Earlier sleeps are dropped so that the result holds those of this frame alone.
    clock.sleeps.clear();
    std::unique_ptr<FrameBuffer2> b = d.getBuffer();
    b->duration = 33 * kMs;
    // Works back from the wanted end: for 250 ms ahead and a duration of 33 ms the frame is
    // presented 217 ms from now.
    b->presentTime = clock.now() + aheadNs - b->duration;
    EXPECT_TRUE(d.queueBuffer(std::move(b)));
    return clock.recordedSleeps();
}

} // namespace

TEST(SVGDisplayHeadlessTest, pacingSleepsOnlyWhileTheFrameEndsMoreThanTheLeadAhead)
{
    FakeClock clock;
    SVGDisplayHeadless d(1280, 720, 30, 3, 0);
    d.setClock(&clock);
    EXPECT_EQ(d.lead, 100 * kMs);
    EXPECT_EQ(d.frameDuration, FrameDuration(1, 30));
    EXPECT_EQ(d.nbBuffers, 3u);
    EXPECT_EQ(d.nbPresentBuffers, 3u);
    EXPECT_EQ(d.region, (svg::Region{0, 0, 1280, 720}));
    EXPECT_EQ(d.capturePixelFormat(), 28);
    ASSERT_TRUE(d.startDisplay());

    const int64_t start = clock.now();
    // The end is 250 ms away and the lead is 100 ms, so the output sleeps for the 150 ms between
    // them.
    EXPECT_EQ(queueEndingAhead(d, clock, 250 * kMs), (std::vector<int64_t>{150 * kMs}));
    EXPECT_EQ(clock.now(), start + 150 * kMs); // woke at the deadline less the lead
    EXPECT_EQ(d.bufferQueue(), 100000);        // µs to the last frame's end
    // Half a millisecond beyond the lead causes no sleep, while the 2 ms of the next check do.
    // Each distance is measured from the fake clock's present time, which the first sleep has
    // moved on.
    EXPECT_TRUE(queueEndingAhead(d, clock, 100 * kMs + kMs / 2).empty());
    EXPECT_EQ(queueEndingAhead(d, clock, 102 * kMs), (std::vector<int64_t>{2 * kMs}));

    // A frame without a time never waits and leaves no queue.
    clock.sleeps.clear();
    std::unique_ptr<FrameBuffer2> b = d.getBuffer();
    b->presentTime = 0;
    EXPECT_TRUE(d.queueBuffer(std::move(b)));
    EXPECT_TRUE(clock.recordedSleeps().empty());
    EXPECT_EQ(d.bufferQueue(), 0);
    d.releaseDisplay();
}

TEST(SVGDisplayHeadlessTest, theBufferIsFreeOnlyBetweenFramesOfAStartedOutput)
{
    FakeClock clock;
    SVGDisplayHeadless d(64, 32, 30, 3, 0);
    d.setClock(&clock);
    EXPECT_EQ(d.freeCount(), 0u);
    ASSERT_TRUE(d.startDisplay());
    EXPECT_EQ(d.freeCount(), 1u);
    ASSERT_NE(d.audioContext, nullptr);
    EXPECT_NE(dynamic_cast<NullAudioContext*>(d.audioContext.get()), nullptr);
    std::unique_ptr<FrameBuffer2> b = d.getBuffer();
    EXPECT_EQ(d.freeCount(), 0u);
    auto* raw = dynamic_cast<FrameBufferRaw*>(b.get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->width, 64u);
    EXPECT_EQ(raw->height, 32u);
    ASSERT_NE(raw->paintCtx, nullptr);
    // Queueing and discarding are the two ways to give the buffer back, and both must bring the
    // count to 1 again. A path that lost it would leave the next getBuffer() with nothing to hand
    // out.
    d.queueBuffer(std::move(b));
    EXPECT_EQ(d.freeCount(), 1u);
    d.discardBuffer(d.getBuffer());
    EXPECT_EQ(d.freeCount(), 1u);
    d.releaseDisplay();
    EXPECT_EQ(d.freeCount(), 0u);
    EXPECT_EQ(d.audioContext, nullptr);
}

TEST(SVGDisplayHeadlessTest, theDeferredChainStandsInFrontUntilTheOutputStops)
{
    FakeClock clock;
    SVGDisplayHeadless d(64, 32, 60, 3, 45);
    d.setClock(&clock);
    ASSERT_TRUE(d.startDisplay());
    SwapChain* chain = d.getSwapChain();
    // The display is itself a swap chain. The cast picks that base, so the comparison tells
    // whether frames go straight to the display or through a chain in front of it.
    ASSERT_NE(chain, static_cast<SwapChain*>(&d));
    ASSERT_NE(dynamic_cast<SwapChainDeferred*>(chain), nullptr);
    EXPECT_TRUE(chain->deferred);
    EXPECT_EQ(chain->nbBuffers, 49u);
    EXPECT_EQ(chain->nbPresentBuffers, 3u);
    EXPECT_EQ(chain->frameDuration, FrameDuration(1, 60));
    EXPECT_TRUE(chain->isAlive());
    EXPECT_TRUE(d.stopDisplay());
    EXPECT_EQ(d.getSwapChain(), static_cast<SwapChain*>(&d));
    // A restart builds a new one.
    ASSERT_TRUE(d.startDisplay());
    EXPECT_NE(dynamic_cast<SwapChainDeferred*>(d.getSwapChain()), nullptr);
    d.stopDisplay();
    d.releaseDisplay();
}

TEST(SVGDisplayHeadlessTest, capturedFramesKeepTheirPixelsAfterTheOutputIsGone)
{
    // Clock and sink are declared outside the block, so they outlive the display that holds
    // pointers to them.
    FakeClock clock;
    KeepingSink sink;
    {
        SVGDisplayHeadless d(8, 4, 30, 3, 0);
        d.setClock(&clock);
        ASSERT_TRUE(d.startDisplay());
        d.startCaptureVideoOut(&sink);
        // Both frames are painted into the output's one buffer. If the sink shared its memory, the
        // first frame would read 0x22 at the end instead of 0x11.
        for (unsigned char v : {0x11, 0x22}) {
            std::unique_ptr<FrameBuffer2> b = d.getBuffer();
            auto* raw = dynamic_cast<FrameBufferRaw*>(b.get());
            ASSERT_NE(raw, nullptr);
            std::memset(raw->pixels.get(), v, size_t(raw->stride) * raw->height);
            // 0x11 and 0x22 also serve as times, 17 and 34 ms from now. The frames end at 27 and
            // 44 ms, within the 100 ms lead, so pacing adds no sleep.
            b->presentTime = clock.now() + v * kMs;
            b->duration = 10 * kMs;
            d.queueBuffer(std::move(b));
        }
        d.stopCaptureVideoOut();
        d.queueBuffer(d.getBuffer()); // not captured
        d.stopDisplay();
        d.releaseDisplay();
    }
    ASSERT_EQ(sink.count(), 2u);
    unsigned char expected = 0x11;
    for (auto& f : sink.frames) {
        auto* mem = dynamic_cast<svg::RawFrameMemory*>(f.get());
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(mem->width, 8u);
        EXPECT_EQ(mem->height, 4u);
        EXPECT_EQ(mem->endTime - mem->startTime, 10 * kMs);
        // Rows may be padded, so the loop steps by the stride and checks only the 32 bytes that
        // hold pixels.
        ASSERT_GE(mem->stride, 8u * 4);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8 * 4; ++x)
                ASSERT_EQ(mem->data[y * mem->stride + x], expected);
        expected = 0x22;
    }
    sink.frames.clear(); // the last owner of the raster device goes here
}

TEST(SVGDisplayHeadlessTest, aFrameRateOfZeroIsRefused)
{
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::Display));
    // Deferred frames are asked for as well, yet no chain may be built for an output that can't
    // start: getSwapChain() must still return the display itself.
    SVGDisplayHeadless d(64, 32, 0, 3, 45);
    EXPECT_FALSE(d.available);
    EXPECT_FALSE(d.startDisplay());
    EXPECT_EQ(d.getSwapChain(), static_cast<SwapChain*>(&d));
    EXPECT_NE(log.text().find("Headless display with a frame rate of 0, display not available"), std::string::npos)
        << log.text();
}

TEST(SVGDisplayHeadlessTest, configureReportsAChangeOfLayoutModeOrColoursButNotOfSize)
{
    SVGDisplayHeadless d(64, 32, 30, 3, 0);
    // The first call already reports no change, because these values equal the ones the output was
    // constructed with.
    EXPECT_FALSE(configureSDR(d, 64, 32));
    EXPECT_FALSE(configureSDR(d, 1920, 1080));
    EXPECT_EQ(d.region, (svg::Region{0, 0, 1920, 1080}));
    EXPECT_TRUE(configureSDR(d, 1920, 1080, 63));
    svg::DisplayInfo hdr;
    hdr.setDefaultHDRParams();
    bool changed = false;
    // Only the display description differs from the call before, so the reported change can come
    // from nothing else.
    d.configure(1920, 1080, false, 63, 1.0, svg::sRGB, hdr, changed);
    EXPECT_TRUE(changed);
}

namespace {

// The smallest pool that can run: a flipped buffer goes straight back to the free ones, as if it
// had been shown at once.
class HostPool : public SVGDisplayPool {
public:
    HostPool() : SVGDisplayPool(1, 2) {}
    // Stops the thread while the object is still a HostPool. After this destructor, a virtual call
    // would no longer reach the flip() below.
    ~HostPool() override { QOVThread::stop(); }
    bool flip(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        discardBuffer(std::move(buffer));
        return true;
    }
};

class HostExternal : public SVGDisplayExternal {
public:
    HostExternal() : SVGDisplayExternal(1, 1) {}
    int64_t bufferQueue() const override { return 0; }
    bool swapBuffer(FrameBuffer2*) override { return true; }
};

} // namespace

TEST(SVGDisplayPoolTest, aNewSizeIsAChangeAndTheBuffersGoAtTheStop)
{
    HostPool d;
    EXPECT_TRUE(configureSDR(d, 640, 360));
    EXPECT_FALSE(configureSDR(d, 640, 360));
    unsigned w = 0, h = 0;
    d.getSize(w, h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 360u);
    EXPECT_TRUE(configureSDR(d, 320, 180));
    // The pool starts with no buffers of its own; the host adds them before the start.
    d.addBuffer(new FrameBuffer2(nullptr));
    d.addBuffer(new FrameBuffer2(nullptr));
    ASSERT_TRUE(d.startDisplay());
    EXPECT_EQ(d.getSwapChain(), static_cast<SwapChain*>(&d));
    std::unique_ptr<FrameBuffer2> b = d.getBuffer();
    ASSERT_NE(b, nullptr);
    d.queueBuffer(std::move(b));
    // The buffer comes back from another thread, so the count is polled rather than read once
    // after queueBuffer().
    ASSERT_TRUE(waitUntil([&] { return d.freeCount() == 2; }));
    EXPECT_TRUE(d.stopDisplay());
    EXPECT_EQ(d.freeCount(), 0u);
    EXPECT_EQ(d.getBuffer(), nullptr); // stopped: no waiting for a buffer that never comes
    // Filled again, it starts again.
    d.addBuffer(new FrameBuffer2(nullptr));
    ASSERT_TRUE(d.startDisplay());
    EXPECT_NE(d.getBuffer(), nullptr);
    d.stopDisplay();
}

TEST(SVGDisplayExternalTest, aNewSizeRaisesTheResizedFlagOnceAndIsNoChange)
{
    HostExternal d;
    EXPECT_FALSE(configureSDR(d, 640, 360)); // the default description: only the size is new
    unsigned w = 0, h = 0;
    // Reading the size also clears the flag: the first call after a resize returns true, and the
    // next returns false with the size unchanged.
    EXPECT_TRUE(d.getSize(w, h));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 360u);
    EXPECT_FALSE(d.getSize(w, h));
    EXPECT_FALSE(configureSDR(d, 800, 600));
    EXPECT_TRUE(d.getSize(w, h));
    EXPECT_EQ(w, 800u);
    // Configuring the same 800 × 600 again must not raise the flag, or a host would rebuild its
    // buffers for nothing.
    EXPECT_FALSE(configureSDR(d, 800, 600));
    EXPECT_FALSE(d.getSize(w, h));
    EXPECT_EQ(d.getSwapChain(), static_cast<SwapChain*>(&d));
}
