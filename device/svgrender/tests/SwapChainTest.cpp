// Swap chains and frame buffers: the presenting loop of the soft chain on a clock the test
// moves (late frames, early frames, frames without time, a failing flip), the pool's free list
// across threads and stops, the external chain's single buffer, and raw frame buffers.
#include "device/svgrender/SwapChain.h"

#include "DisplayTestSupport.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/SwapChainExternal.h"
#include "device/svgrender/SwapChainPool.h"
#include "device/svgrender/SwapChainSoft.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace svgrendertest;
using namespace std::chrono_literals;

namespace {

// Times in these tests are in nanoseconds, so this is one millisecond. The latency test relies on
// it: 4000us of latency equals 4 * kMs on the clock.
constexpr int64_t kMs = 1000000;

// Builds a frame with no device behind it, since only its times matter here. documentTime carries
// the tag by which a test recognises the frame later, and a presentTime of 0 means the frame has
// no time.
std::unique_ptr<FrameBuffer2> frameAt(int64_t presentTime, int64_t duration, int64_t tag = 0)
{
    auto f = std::make_unique<FrameBuffer2>(nullptr);
    f->presentTime = presentTime;
    f->duration = duration;
    f->documentTime = tag;
    return f;
}

// A soft chain whose flip records the frame's tag and the clock, and answers as told.
class RecordingChain : public SwapChainSoft {
public:
    RecordingChain(FakeClock* clock, std::chrono::microseconds latency) : SwapChainSoft(3, latency), clock(clock)
    {
        // The fake clock must be in place before start(), because the presenting thread measures
        // lateness and waits on it.
        setClock(clock);
    }
    // The presenting thread calls the flip and discardBuffer overrides below, which use members of
    // this class. It has to be stopped here, while those members still exist; by the time the base
    // destructor runs they are gone.
    ~RecordingChain() override { stop(); }

    // The tests queue their own frames, so this chain has no buffers to hand out and reports none
    // free.
    std::unique_ptr<FrameBuffer2> getBuffer() override { return nullptr; }
    unsigned freeCount() const override { return 0; }
    // Only reads the frame and does not move from the pointer, so the caller still owns the frame
    // when this returns. The record is made before the answer is given, so a flip that is told to
    // fail is still counted.
    bool flip(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        std::lock_guard<std::mutex> g(lock);
        flips.push_back({buffer->documentTime, clock->now()});
        return flipResult.load();
    }
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        std::lock_guard<std::mutex> g(lock);
        discarded.push_back(buffer->documentTime);
    }
    // Returns a copy made under the lock, so a test can poll or loop over it while the presenting
    // thread goes on adding flips.
    std::vector<std::pair<int64_t, int64_t>> flipped()
    {
        std::lock_guard<std::mutex> g(lock);
        return flips;
    }
    std::vector<int64_t> dropped()
    {
        std::lock_guard<std::mutex> g(lock);
        return discarded;
    }

    // Not owned. The tests declare the clock before the chain, so it is destroyed after the chain
    // has stopped using it.
    FakeClock* clock;
    // Atomic because the test changes it while the presenting thread may be reading it in flip.
    std::atomic<bool> flipResult{true};
    std::mutex lock; // guards flips and discarded
    std::vector<std::pair<int64_t, int64_t>> flips;
    std::vector<int64_t> discarded;
};

TEST(SwapChainTest, anUnconfiguredChainRunsAtTheDefaultPeriod)
{
    FakeClock clock;
    RecordingChain chain(&clock, 0us);
    EXPECT_EQ(chain.frameDuration, FrameDuration(100, 4999));
    EXPECT_FALSE(chain.deferred);
    EXPECT_EQ(chain.nbBuffers, 3u);
    EXPECT_EQ(chain.nbPresentBuffers, 3u);
    EXPECT_EQ(chain.handleLostDevice(), nullptr);
}

struct PresentCase {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> frames; // presentTime, duration relative to now (ms); 0: none
    std::vector<int64_t> flipped;                    // tags, in order
    std::vector<int64_t> dropped;
};

class SwapChainSoftPresentTest : public ::testing::TestWithParam<PresentCase> {};

TEST_P(SwapChainSoftPresentTest, showsFramesInOrderAndDropsOnlyLateOnesWithANewerWaiting)
{
    FakeClock clock;
    RecordingChain chain(&clock, 0us);
    const int64_t now = clock.now();
    int64_t tag = 1;
    // Tags count from 1 in queue order, so the expected lists name frames by their place in the
    // case. The time 0 is passed through as it is instead of being added to now, which keeps its
    // meaning of no time.
    for (auto [at, length] : GetParam().frames)
        chain.queueBuffer(frameAt(at == 0 ? 0 : now + at * kMs, length * kMs, tag++));
    // Started only after every frame is queued. A late frame is dropped only if a newer one is
    // waiting, so queueing behind a running thread would make the result depend on timing.
    chain.start();
    ASSERT_TRUE(waitUntil([&] { return chain.flipped().size() == GetParam().flipped.size(); }));
    chain.stop();
    std::vector<int64_t> tags;
    for (auto& f : chain.flipped())
        tags.push_back(f.first);
    EXPECT_EQ(tags, GetParam().flipped);
    EXPECT_EQ(chain.dropped(), GetParam().dropped);
}

// In twoLateFrames the first frame ended 80 ms ago and a newer one waits, so it is dropped; the
// second is just as late but has no successor and is shown. In the last case the third frame is
// still 50 ms ahead, yet its presence in the queue is enough to drop both late ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwapChainSoftPresentTest,
    ::testing::Values(PresentCase{"twoLateFrames", {{-100, 20}, {-80, 20}}, {2}, {1}},
                      PresentCase{"aLoneLateFrame", {{-100, 20}}, {1}, {}},
                      PresentCase{"noPresentTime", {{0, 20}}, {1}, {}},
                      PresentCase{"lateFramesBeforeAnEarlyOne", {{-100, 20}, {-80, 20}, {50, 20}}, {3}, {1, 2}}),
    [](const ::testing::TestParamInfo<PresentCase>& info) { return std::string(info.param.name); });

TEST(SwapChainSoftTest, anEarlyFrameIsFlippedItsLatencyBeforeItsTime)
{
    FakeClock clock;
    RecordingChain chain(&clock, 4000us);
    const int64_t at = clock.now() + 50 * kMs;
    chain.queueBuffer(frameAt(at, 20 * kMs, 7));
    chain.start();
    ASSERT_TRUE(waitUntil([&] { return chain.flipped().size() == 1; }));
    chain.stop();
    // With 4 ms of latency a frame due at now + 50 ms is handed over at now + 46 ms, so that it
    // reaches the screen on time.
    EXPECT_EQ(chain.flipped()[0].second, at - 4 * kMs);
}

// The lead a frame needs: from its start until the presenting thread could take it, plus the
// flip's own latency; the longest of the last 16 frames, so that one slow frame counts for a
// while and a lighter load brings the lead down again.
TEST(SwapChainSoftTest, thePresentationLatencyIsTheLongestRecentStartToScreen)
{
    FakeClock clock;
    RecordingChain chain(&clock, 4000us);
    EXPECT_EQ(chain.presentationLatency(), 0); // nothing measured yet
    // A negative age leaves startTime at 0, which the chain takes as no start known. The frames
    // have no present time, so they are flipped without waiting and the clock does not move
    // between them.
    auto started = [&](int64_t agoMs, int64_t tag) {
        std::unique_ptr<FrameBuffer2> f = frameAt(0, 20 * kMs, tag);
        f->startTime = agoMs < 0 ? 0 : clock.now() - agoMs * kMs;
        return f;
    };
    chain.queueBuffer(started(-1, 1)); // no start: not measured
    chain.start();
    ASSERT_TRUE(waitUntil([&] { return chain.flipped().size() == 1; }));
    EXPECT_EQ(chain.presentationLatency(), 0);

    int64_t tag = 2;
    // With the 4 ms latency added, these ages give leads of 34, 114 and 54 ms. The longest wins,
    // not the latest, hence 114 below.
    for (int64_t ago : {30, 110, 50}) {
        chain.queueBuffer(started(ago, tag));
        // Waiting for each flip before queueing the next keeps one frame at a time in the queue.
        // Tags run without gaps, so the tag is also the number of flips expected so far.
        ASSERT_TRUE(waitUntil([&] { return chain.flipped().size() == size_t(tag); }));
        ++tag;
    }
    EXPECT_EQ(chain.presentationLatency(), 114 * kMs);
    // Fifteen leads of 24 ms fill the window of 16 together with the 50 ms frame, whose 54 ms is
    // then the longest.
    for (int i = 0; i < 15; ++i) {
        chain.queueBuffer(started(20, tag));
        ASSERT_TRUE(waitUntil([&] { return chain.flipped().size() == size_t(tag); }));
        ++tag;
    }
    EXPECT_EQ(chain.presentationLatency(), 54 * kMs); // the 110 ms frame is 16 frames back
    // One more frame pushes the 54 ms lead out of the window, leaving 24 ms throughout.
    chain.queueBuffer(started(20, tag));
    ASSERT_TRUE(waitUntil([&] { return chain.flipped().size() == size_t(tag); }));
    EXPECT_EQ(chain.presentationLatency(), 24 * kMs);
    chain.stop();
}

TEST(SwapChainSoftTest, aFrameWithoutTimeNeverWaits)
{
    FakeClock clock;
    RecordingChain chain(&clock, 4000us);
    chain.queueBuffer(frameAt(0, 20 * kMs, 1));
    chain.start();
    ASSERT_TRUE(waitUntil([&] { return chain.flipped().size() == 1; }));
    chain.stop();
    // The 4 ms latency must not cause a wait either when there is no time to count back from.
    EXPECT_TRUE(clock.recordedSleeps().empty());
}

TEST(SwapChainSoftTest, aFailedFlipEndsThePresentingThread)
{
    FakeClock clock;
    RecordingChain chain(&clock, 0us);
    EXPECT_FALSE(chain.isAlive()); // not started
    chain.start();
    EXPECT_TRUE(chain.isAlive());
    // Set before any frame is queued, so the very first flip fails.
    chain.flipResult = false;
    chain.queueBuffer(frameAt(0, 0, 1));
    chain.queueBuffer(frameAt(0, 0, 2));
    ASSERT_TRUE(waitUntil([&] { return !chain.isAlive(); }));
    // The failed flip was recorded, and the thread ended before it took the second frame.
    EXPECT_EQ(chain.flipped().size(), 1u);
    EXPECT_EQ(chain.bufferQueue(), 0); // the second stays queued, without times
    chain.stop();
    EXPECT_FALSE(chain.isAlive());
}

TEST(SwapChainSoftTest, theBufferQueueReachesFromTheFirstFrameToTheEndOfTheLast)
{
    FakeClock clock;
    RecordingChain chain(&clock, 5000us);
    EXPECT_EQ(chain.bufferQueue(), 0); // empty, whatever the latency
    const int64_t t = clock.now();
    chain.queueBuffer(frameAt(t, 20 * kMs));
    // The result is in microseconds although frame times are in nanoseconds: 5000 of latency plus
    // the 20 ms frame. The chain is never started, so the frames stay queued while they are
    // measured.
    EXPECT_EQ(chain.bufferQueue(), 5000 + 20000);
    chain.queueBuffer(frameAt(t + 20 * kMs, 20 * kMs));
    // From t to the end of the second frame at t + 40 ms, plus the latency.
    EXPECT_EQ(chain.bufferQueue(), 5000 + 40000);
    chain.queueBuffer(frameAt(0, 20 * kMs)); // a last frame without time: latency alone
    EXPECT_EQ(chain.bufferQueue(), 5000);
}

// A pool whose flip hands every frame straight back to the free list.
class LoopPool : public SwapChainPool {
public:
    explicit LoopPool(unsigned n) : SwapChainPool(n)
    {
        for (unsigned i = 0; i < n; ++i)
            addBuffer(new FrameBuffer2(nullptr));
    }
    ~LoopPool() override { stop(); }
    // The count goes up before the buffer is back on the free list, so a thread that sees the last
    // flip may still find that buffer missing.
    bool flip(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        ++flips;
        discardBuffer(std::move(buffer));
        return true;
    }
    void end() { endWaits(); }
    std::atomic<int> flips{0};
};

TEST(SwapChainPoolTest, getBufferWaitsForABufferAnotherThreadGivesBack)
{
    LoopPool pool(1);
    EXPECT_EQ(pool.freeCount(), 1u);
    std::unique_ptr<FrameBuffer2> first = pool.getBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.freeCount(), 0u);
    FrameBuffer2* raw = first.get();
    // launch::async forces a real second thread. A deferred call would run only when the result is
    // asked for, and the wait below would not show that getBuffer blocks.
    auto second = std::async(std::launch::async, [&] { return pool.getBuffer(); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    pool.discardBuffer(std::move(first));
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    // The same buffer comes round again; the pool does not make a new one when it runs dry.
    EXPECT_EQ(second.get().get(), raw);
}

TEST(SwapChainPoolTest, aStopWakesTheWaitersWithoutABuffer)
{
    LoopPool pool(1);
    pool.start();
    std::unique_ptr<FrameBuffer2> held = pool.getBuffer();
    ASSERT_NE(held, nullptr);
    auto waiter = std::async(std::launch::async, [&] { return pool.getBuffer(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    // The one buffer is still held here, so only the stop can end the wait, and the waiter gets
    // null. Callers of getBuffer must therefore check for null.
    pool.stop();
    ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), nullptr);
    EXPECT_FALSE(pool.isAlive());
}

TEST(SwapChainPoolTest, framesGoRoundThroughThePresentingThread)
{
    LoopPool pool(2);
    pool.start();
    // Twenty rounds on two buffers work only because flip gives each one back; otherwise the third
    // getBuffer would wait for good.
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<FrameBuffer2> b = pool.getBuffer();
        ASSERT_NE(b, nullptr);
        pool.queueBuffer(std::move(b));
    }
    ASSERT_TRUE(waitUntil([&] { return pool.flips.load() == 20; }));
    // A separate wait is needed because flip counts before it returns the buffer.
    ASSERT_TRUE(waitUntil([&] { return pool.freeCount() == 2; }));
}

class RecordingExternal : public SwapChainExternal {
public:
    RecordingExternal() : SwapChainExternal(1, std::make_unique<FrameBuffer2>(nullptr)) {}
    int64_t bufferQueue() const override { return 0; }
    // Gets a plain pointer, as the chain keeps the buffer and takes it back after the swap
    // whatever the answer.
    bool swapBuffer(FrameBuffer2* frame) override
    {
        shown.push_back(frame->documentTime);
        return answer;
    }
    std::vector<int64_t> shown;
    bool answer = true;
};

TEST(SwapChainExternalTest, oneBufferGoesOutAtATimeAndComesBackWhateverTheSwapSays)
{
    RecordingExternal chain;
    EXPECT_TRUE(chain.isAlive());
    EXPECT_EQ(chain.freeCount(), 1u);
    std::unique_ptr<FrameBuffer2> b = chain.getBuffer();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(chain.freeCount(), 0u);
    // Unlike the pool, this chain does not wait for the buffer but returns null at once.
    EXPECT_EQ(chain.getBuffer(), nullptr); // out already
    b->documentTime = 5;
    EXPECT_TRUE(chain.queueBuffer(std::move(b)));
    EXPECT_EQ(chain.freeCount(), 1u);
    chain.answer = false;
    b = chain.getBuffer();
    b->documentTime = 6;
    // The swap's answer is passed on to the caller, but the buffer is free again after a refusal
    // too, so one failed frame does not block the next.
    EXPECT_FALSE(chain.queueBuffer(std::move(b)));
    EXPECT_EQ(chain.freeCount(), 1u);
    EXPECT_EQ(chain.shown, (std::vector<int64_t>{5, 6}));
}

TEST(FrameBufferRawTest, drawsIntoItsOwnBlueGreenRedAlphaPixels)
{
    svg::CairoRasterDevice device(svg::sRGB, 64, 64, svg::DisplayInfo::makeSDR());
    FrameBufferRaw frame(&device, 3, 2, nullptr);
    // Three pixels of four bytes each, with no padding at the end of a row.
    EXPECT_EQ(frame.stride, 12u);
    ASSERT_NE(frame.paintCtx, nullptr);
    auto* cairo = dynamic_cast<svg::CairoPaintCtx*>(frame.paintCtx.get());
    ASSERT_NE(cairo, nullptr);
    // The context draws straight into the frame's own memory, so no copy is needed after painting.
    EXPECT_EQ(cairo->pixels(), frame.pixels.get());
    EXPECT_EQ(cairo->rowBytes(), 12);
    EXPECT_EQ(frame.presentTime, 0);
    EXPECT_EQ(frame.documentTime, 0);
    EXPECT_EQ(frame.duration, 0);
}

TEST(FrameBufferRawTest, anEmptyOrHugeSizeOrAForeignDeviceGivesNoContext)
{
    svg::CairoRasterDevice device(svg::sRGB, 64, 64, svg::DisplayInfo::makeSDR());
    EXPECT_EQ(FrameBufferRaw(&device, 0, 10, nullptr).paintCtx, nullptr);
    // 70000 * 70000 is 4.9 billion pixels, more than 32 bits can count even before the four bytes
    // per pixel. The size has to be refused, not wrapped round to a small allocation.
    EXPECT_EQ(FrameBufferRaw(&device, 70000, 70000, nullptr).pixels, nullptr);
    EXPECT_EQ(FrameBufferRaw(nullptr, 4, 4, nullptr).paintCtx, nullptr);
}

} // namespace
