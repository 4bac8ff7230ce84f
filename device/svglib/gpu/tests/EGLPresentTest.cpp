// The EGL device's frames on the stand-in card: locked buffers, page flips in passes with the
// 10 ms window, flip events, the vsync loop's measurements, power save and the fixed faults.
#include "device/svglib/gpu/tests/EGLTestSupport.h"

#include "device/svglib/gpu/internal/WindowSystem.h"
#include "utils/tests/LogCapture.h"

#include <GLES3/gl32.h>
#include <drm.h>

#include <condition_variable>
#include <deque>
#include <atomic>
#include <set>
#include <thread>

using namespace svg;
using namespace svg::egltest;

namespace {

// Times in these tests are plain nanosecond counts. at(0) lies before whatever the card's clock
// shows, so it serves where the due time does not matter.
UTCClockValue at(int64_t ns)
{
    return UTCClockValue(ns);
}

// Only clears, without swapping, so a caller can build one picture from several scissored clears.
// The GL functions are looked up through the device, and its context must be current on the
// calling thread.
void clearTo(EGLDevice& d, float r, float g, float b)
{
    auto clearColor = reinterpret_cast<PFNGLCLEARCOLORPROC>(d.getProcAddress("glClearColor"));
    auto clear = reinterpret_cast<PFNGLCLEARPROC>(d.getProcAddress("glClear"));
    clearColor(r, g, b, 1);
    clear(GL_COLOR_BUFFER_BIT);
}

// The order is fixed: the surface's front buffer can be locked only after a swap has produced one.
// The buffer stays locked for as long as someone holds a reference to the returned pointer.
std::shared_ptr<EGLDevice::Buffer> frame(EGLDevice& d, float shade = 0.5f)
{
    clearTo(d, shade, 0, 0);
    d.swapBuffers();
    return d.lockBuffer();
}

// The framebuffer id is stored as user data on the buffer object. It is read without a check, so
// the object must already carry one, as buffers from lockBuffer() do here.
uint32_t fbOf(const std::shared_ptr<EGLDevice::Buffer>& b)
{
    return *static_cast<const uint32_t*>(gpu::windowSystem().userData(b->bo));
}

// Kernel flip events carry their time in seconds and microseconds, so an expected measurement has
// to lose its nanoseconds too: 16666666.7 becomes 16666666 and then 16666000.
int64_t truncatedToMicros(double ns)
{
    return int64_t(ns) / 1000 * 1000;
}

} // namespace

// With a single output pageFlip() waits for the flip event itself, so the test calls no event
// handler between the flip and the checks.
TEST(EGLPresentTest, oneOutputWaitsForItsEventAndTimesOutAfterASecond)
{
    EGLRig rig({modeOf(32, 16)});
    ASSERT_TRUE(rig.create()) << rig.error;
    EGLDevice& d = *rig.device;
    auto first = frame(d);
    ASSERT_TRUE(first);
    EXPECT_TRUE(d.pageFlip(first, at(0), at(0)));
    const auto& o = *d.outputs().begin()->second;
    EXPECT_EQ(o.displayed, first);
    EXPECT_FALSE(o.pending);
    EXPECT_EQ(rig.card->flipsCompleted, 1u);
    // From here the card keeps completions back, so the wait inside pageFlip() can only end by its
    // time limit.
    rig.card->holdFlips = true;
    auto second = frame(d);
    const int64_t before = rig.card->now();
    try {
        d.pageFlip(second, at(0), at(0));
        ADD_FAILURE() << "no timeout";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "poll timed out");
    }
    // The wait is measured on the card's own clock, which is why an exact second can be expected.
    EXPECT_EQ(rig.card->now() - before, 1000000000);
    rig.card->holdFlips = false;
}

TEST(EGLPresentTest, twoOutputsTakeAFrameInOneCommitAndSkipFramesTheyAlreadyShow)
{
    EGLRig rig({modeOf(32, 16), modeOf(32, 16)});
    ASSERT_TRUE(rig.create("card0-HDMI-A-1:0:0,card0-HDMI-A-2:32:0")) << rig.error;
    EGLDevice& d = *rig.device;
    auto buffer = frame(d);
    // One nanosecond past the present is enough to count as later than what the outputs show.
    const int64_t s = rig.card->now() + 1;
    const size_t commits = rig.card->commits.size();
    const int64_t before = rig.card->now();
    EXPECT_TRUE(d.pageFlip(buffer, at(s), at(s + d.framePeriod())));
    ASSERT_EQ(rig.card->commits.size(), commits + 1);
    const auto& commit = rig.card->commits.back();
    // Equality rather than a bit test: the commit asks for the event and must carry neither the
    // non-blocking nor the allow-modeset flag.
    EXPECT_EQ(commit.flags, uint32_t(DRM_MODE_PAGE_FLIP_EVENT));
    // The kernel hands this pointer back in the flip event, so it ties the event to the device.
    EXPECT_EQ(commit.userData, &d);
    for (uint32_t plane : rig.planes)
        EXPECT_EQ(commit.value(plane, "FB_ID"), fbOf(buffer));
    // The window after the outputs' last flips: 10 ms at most.
    EXPECT_LE(rig.card->now() - before, 10000000);
    // A frame that is not later than what the outputs show goes nowhere.
    auto same = frame(d, 0.25f);
    // Both the equal and the earlier due time return true although nothing is committed. A true
    // result therefore does not mean that the frame reached the screen.
    EXPECT_TRUE(d.pageFlip(same, at(s), at(s)));
    EXPECT_TRUE(d.pageFlip(same, at(0), at(0)));
    EXPECT_EQ(rig.card->commits.size(), commits + 1);
    for (uint32_t plane : rig.planes)
        EXPECT_EQ(rig.card->get(plane, "FB_ID"), fbOf(buffer));
    // A later frame goes to both again.
    EXPECT_TRUE(d.pageFlip(same, at(s + 1), at(s + 2)));
    for (uint32_t plane : rig.planes)
        EXPECT_EQ(rig.card->get(plane, "FB_ID"), fbOf(same));
}

TEST(EGLPresentTest, lateFlipsSkipOneFrameAndMeasurementsUseTheMonotonicOffset)
{
    // 2200 × 1125 is 2475000 pixels per frame; at 148500 kHz that makes 60 frames a second, or
    // 16666666 ns each once the fraction is dropped.
    EGLRig rig({modeOf(32, 16, 148500, 2200, 1125)});
    ASSERT_TRUE(rig.create()) << rig.error;
    EGLDevice& d = *rig.device;
    ASSERT_EQ(d.framePeriod(), 16666666);
    d.setVsyncTuning(true);
    d.setMultiscreenMode(true);
    const uint32_t crtc = d.outputs().begin()->first;
    auto buffer = frame(d);
    ASSERT_TRUE(d.pageFlip(buffer, at(0), at(0))); // applies multiscreen, starts the vblank clock
    // The limit for skipping: 8333333 + 1000000 = 9333333 ns. A frame late by exactly this much is
    // still accepted, and one nanosecond more asks for a skip.
    const int64_t late = d.framePeriod() / 2 + 1000000;
    const struct {
        const char* what;
        int64_t offset; // monotonic offset of the card and of the player
        int64_t diff;   // measured − due
        bool skip;
    } cases[] = {
        {"late by half a frame and 1 ms", 0, late, false},
        {"later by 1 ns", 0, late + 1, true},
        {"early, on the monotonic clock", int64_t(1799990000) * 1000000000, -250000, false},
    };
    // The offset is a global of the whole process, so it is put back after the loop for the tests
    // that run later.
    const int64_t savedOffset = g_qwMonotonicToRealTimeOffsetNs.load();
    for (const auto& c : cases) {
        // Card and player get the same offset, so event times taken on the monotonic clock convert
        // back to the time line of the due times. If only one were changed, the difference would
        // be off by the whole offset.
        rig.card->monotonicOffset = c.offset;
        g_qwMonotonicToRealTimeOffsetNs = c.offset;
        const int64_t measured = truncatedToMicros(rig.card->nextVblank(crtc));
        const size_t commits = rig.card->commits.size();
        // The due time is worked out backwards from the coming vblank: due = measured − diff, so a
        // positive diff is a late frame. In the first case the frame is due 9333333 ns before the
        // vblank.
        EXPECT_TRUE(d.pageFlip(buffer, at(measured - c.diff), at(measured - c.diff + d.framePeriod()))) << c.what;
        bool locked = false;
        std::chrono::nanoseconds diff{};
        double ppm = 0;
        d.getVSyncInfo(locked, diff, ppm);
        EXPECT_TRUE(locked);
        EXPECT_EQ(diff.count(), c.diff) << c.what;
        EXPECT_EQ(d.skipOneFrame(), c.skip) << c.what;
        if (c.skip) {
            LogCapture log("qov.svglib.paint.gl");
            // This due time is later than the one just shown, so the rule about frames already on
            // screen cannot be what holds it back. The commit count stays at the one flip made
            // above, and the request is used up by that single frame.
            EXPECT_TRUE(d.pageFlip(buffer, at(measured + 1), at(0)));
            EXPECT_EQ(rig.card->commits.size(), commits + 1); // nothing shown
            EXPECT_FALSE(d.skipOneFrame());
        }
    }
    g_qwMonotonicToRealTimeOffsetNs = savedOffset;
}

// The value is ppm × 65536, rounded to nearest: 1.23456 gives 80908.1 and so 80908. The last case
// comes to exactly 0.5 and must give 1, which truncation would turn into 0. The negative cases
// show that the sign is kept and that the result is not rounded down, which would give −80909.
TEST(EGLPresentTest, correctionsAreProgrammedAsSixteenSixteenValues)
{
    const struct {
        double ppm;
        int32_t fixed;
    } cases[] = {{1.23456, 80908}, {-1.23456, -80908}, {2.5, 163840}, {0, 0}, {-100, -6553600}, {0.5 / 65536, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ppmToFixed(c.ppm), c.fixed) << c.ppm;
}

// A report is due when the time since the second base reaches a period that grows with the time
// since the first. With 65 and 55 the gap is 10 s and a line is logged; with 65 and 56 it is 9 s
// and none is. Likewise 300 − 240 = 60 and 601 − 301 = 300 just reach the longer periods.
TEST(EGLPresentTest, vsyncReportsThinOutWithTime)
{
    EGLRig rig({modeOf(32, 16, 148500, 2200, 1125)});
    ASSERT_TRUE(rig.create()) << rig.error;
    EGLDevice& d = *rig.device;
    d.setVsyncTuning(true);
    d.setMultiscreenMode(true);
    const uint32_t crtc = d.outputs().begin()->first;
    auto buffer = frame(d);
    ASSERT_TRUE(d.pageFlip(buffer, at(0), at(0)));
    const int64_t s = 1000000000;
    const struct {
        int64_t since; // due − report base, seconds
        int64_t next;  // next report base − report base, seconds
        bool logged;
    } cases[] = {
        {65, 55, true},   {65, 56, false}, // every 10 s
        {120, 110, true}, {120, 111, false},
        {300, 240, true}, {300, 241, false}, // every 60 s
        {601, 301, true}, {601, 302, false}, // every 300 s
    };
    for (const auto& c : cases) {
        // Due 100000 ns before the vblank, which is the +0.10ms looked for in the log. The vblank
        // is cut to microseconds first so that the difference comes out exact.
        const int64_t due = truncatedToMicros(rig.card->nextVblank(crtc)) - 100000;
        // Moving the two bases into the past sets up each case without letting minutes go by on
        // the card's clock.
        d.setReportBase(due - c.since * s, due - c.since * s + c.next * s);
        LogCapture log("qov.svglib.paint.gl");
        EXPECT_TRUE(d.pageFlip(buffer, at(due), at(due + d.framePeriod())));
        EXPECT_EQ(log.text().find("INFO Vsync diff: +0.10ms, ppm: ") != std::string::npos, c.logged)
            << c.since << " " << c.next << log.text();
    }
}

// Runs once without and once with multiscreen mode. The CRTC is switched off and on in both, but
// the two log messages belong to multiscreen mode alone.
TEST(EGLPresentTest, powerSaveDeactivatesTheCRTCsAndShowsNothing)
{
    for (bool multiscreen : {false, true}) {
        EGLRig rig({modeOf(32, 16)});
        ASSERT_TRUE(rig.create()) << rig.error;
        EGLDevice& d = *rig.device;
        d.setVsyncTuning(true);
        d.setMultiscreenMode(multiscreen);
        const uint32_t crtc = d.outputs().begin()->first;
        auto buffer = frame(d);
        ASSERT_TRUE(d.pageFlip(buffer, at(0), at(0)));
        // True means power save. The switch is acted on by the flips that follow, so the state of
        // the port is checked after them.
        d.setDPMState(true);
        LogCapture log("qov.svglib.paint.gl");
        EXPECT_FALSE(d.pageFlip(buffer, at(0), at(0)));
        // The second flip meets outputs that are already off and must refuse the frame in the same
        // way.
        EXPECT_FALSE(d.pageFlip(buffer, at(0), at(0)));
        EXPECT_FALSE(d.isPortOn());
        EXPECT_EQ(rig.card->get(crtc, "ACTIVE"), 0u);
        EXPECT_EQ(log.text().find("Entering power save mode, vsync paused") != std::string::npos, multiscreen);
        // Starts as true so that the false expected below has to come from the call.
        bool locked = true;
        std::chrono::nanoseconds diff{};
        double ppm = 0;
        d.getVSyncInfo(locked, diff, ppm);
        EXPECT_FALSE(locked);
        d.setDPMState(false);
        EXPECT_TRUE(d.pageFlip(buffer, at(0), at(0)));
        EXPECT_TRUE(d.isPortOn());
        EXPECT_EQ(rig.card->get(crtc, "ACTIVE"), 1u);
        // The capture began before the first flip in power save, so the same text holds both the
        // entering and the exiting message.
        EXPECT_EQ(log.text().find("Exiting power save mode, vsync resumed") != std::string::npos, multiscreen);
    }
}

TEST(EGLPresentTest, aFailedCommitFreesTheSlotsItServed)
{
    EGLRig rig({modeOf(32, 16)});
    ASSERT_TRUE(rig.create()) << rig.error;
    EGLDevice& d = *rig.device;
    auto buffer = frame(d);
    // The injected error is used up by one commit; the second flip below goes through without
    // resetting anything.
    rig.card->failCall("atomicCommit", EINVAL);
    try {
        d.pageFlip(buffer, at(0), at(0));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Page flip failed: Invalid argument");
    }
    // The output was already marked as waiting for this buffer when the commit failed. If the mark
    // stayed, the next flip would wait for an event that cannot come.
    EXPECT_FALSE(d.bufferPending());
    // The next frame is shown; it does not wait a second for a flip that was never asked for.
    EXPECT_TRUE(d.pageFlip(buffer, at(0), at(0)));
    EXPECT_TRUE(d.bufferUsed());
    try {
        // A null buffer is refused with an exception rather than treated as a blank frame.
        d.pageFlip(nullptr, at(0), at(0));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No buffer to display");
    }
}

// Each event names its own length, and the walk advances by it. The walk must therefore stop when
// a length is smaller than the header or larger than the bytes left, or it would loop on the spot
// or read past the end.
TEST(EGLPresentTest, theEventWalkStopsAtALengthThatDoesNotFit)
{
    // Writes the given length into the header whatever the real size is, so lengths that lie can
    // be built. Lengths below the header or beyond the full event keep all 32 bytes.
    auto event = [](uint32_t type, uint32_t length, uint32_t crtc) {
        drm_event_vblank e = {};
        e.base.type = type;
        e.base.length = length;
        e.crtc_id = crtc;
        e.sequence = 7;
        std::vector<uint8_t> b(sizeof e);
        memcpy(b.data(), &e, sizeof e);
        if (length >= sizeof(drm_event) && length < sizeof e)
            b.resize(length); // a short event is just that long
        return b;
    };
    // The cut takes bytes off the end of the joined events, like a read that stopped in the middle
    // of one.
    auto join = [](std::vector<std::vector<uint8_t>> parts, size_t cut = 0) {
        std::vector<uint8_t> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        out.resize(out.size() - cut);
        return out;
    };
    const uint32_t n = sizeof(drm_event_vblank);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> crtcs;
        // Bytes consumed, as returned by the walk. In the cut case 61 bytes are left of 64: the
        // first event takes 32, and the second claims 32 with only 29 there, so the result is 32.
        // The short flip of 8 bytes has no room for a CRTC; it is stepped over without a callback,
        // giving 8 + 32 = 40.
        size_t walked;
    } cases[] = {
        {"two flips", join({event(2, n, 5), event(2, n, 6)}), {5, 6}, 2 * n},
        {"a vblank then a flip", join({event(1, n, 5), event(2, n, 6)}), {6}, 2 * n},
        {"a zero length", join({event(2, 0, 5), event(2, n, 6)}), {}, 0},
        {"a length below the header", join({event(2, 4, 5)}), {}, 0},
        {"a length past the bytes", join({event(2, n, 5), event(2, 4096, 6)}), {5}, n},
        {"a cut event", join({event(2, n, 5), event(2, n, 6)}, 3), {5}, n},
        {"a short flip event", join({event(2, 8, 5), event(2, n, 6)}), {6}, 8 + n},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> got;
        const size_t walked = walkDrmEvents(c.bytes.data(), c.bytes.size(),
                                            [&](uint32_t seq, uint32_t, uint32_t, uint32_t crtc) {
                                                EXPECT_EQ(seq, 7u);
                                                got.push_back(crtc);
                                            });
        EXPECT_EQ(got, c.crtcs) << c.what;
        EXPECT_EQ(walked, c.walked) << c.what;
    }
}

// A stand-in for the EGL display output: the render thread draws, swaps and locks; a presenting
// thread flips; every released buffer is counted.
TEST(EGLPresentTest, aFrameOnTwoOutputsOneTurnedLeftReadsBackTurnedFromTheCard)
{
    // The second panel is turned, so its 8 × 4 mode covers 4 × 8 of the content at (8, 0).
    // Together with the first panel this makes a surface 12 wide and 8 high.
    EGLRig rig({modeOf(8, 4), modeOf(8, 4)});
    ASSERT_TRUE(rig.create("card0-HDMI-A-1:0:0,card0-HDMI-A-2:8:0:rotateLeft")) << rig.error;
    EGLDevice& d = *rig.device;
    ASSERT_EQ(d.surfaceBox(), (EGLDevice::Box{0, 0, 12, 8}));
    auto scissor = reinterpret_cast<PFNGLSCISSORPROC>(d.getProcAddress("glScissor"));
    auto enable = reinterpret_cast<PFNGLENABLEPROC>(d.getProcAddress("glEnable"));
    auto disable = reinterpret_cast<PFNGLDISABLEPROC>(d.getProcAddress("glDisable"));
    // Every pixel of the 12 × 8 surface its own colour, (x, y) from the top.
    auto colour = [](int x, int y, int n) { return 0xFF000000u | uint32_t(x * 20) << 16 | uint32_t(y * 30) << 8 | uint32_t(n); };
    // Guards the queue, the counters, the done flag and the failure text. The one condition
    // variable serves both directions: new work for the presenter and a shown frame for the render
    // thread, hence notify_all.
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::pair<std::shared_ptr<EGLDevice::Buffer>, int64_t>> queue;
    unsigned released = 0, locked = 0, shown = 0;
    std::set<gbm_bo*> objects;
    bool done = false;
    std::string failure;
    std::thread presenter([&] {
        for (;;) {
            std::pair<std::shared_ptr<EGLDevice::Buffer>, int64_t> item;
            {
                std::unique_lock<std::mutex> g(lock);
                cv.wait(g, [&] { return done || !queue.empty(); });
                // The wait ends with an empty queue only when done is set, so frames still queued
                // are presented before the thread leaves.
                if (queue.empty())
                    return;
                item = std::move(queue.front());
                queue.pop_front();
            }
            try {
                // Called without the lock: a flip can let go of an earlier buffer, whose release
                // callback takes the same mutex.
                d.pageFlip(item.first, at(item.second), at(item.second + d.framePeriod()));
                // With two outputs the flip may return before both events are in. Draining them
                // here means that shown is raised only once neither output is waiting.
                while (d.bufferPending())
                    d.handlePageFlipEvent(std::chrono::seconds(1));
            } catch (const std::exception& e) {
                // An exception leaving the thread would end the process, so its text is handed
                // over instead. The counter below is still raised, otherwise the render thread
                // would wait for this frame forever.
                std::lock_guard<std::mutex> g(lock);
                failure = e.what();
            }
            // The reference has to go before the lock is taken. If it is the last one, the release
            // callback locks this mutex, which is not recursive.
            item.first.reset();
            std::lock_guard<std::mutex> g(lock);
            ++shown;
            cv.notify_all();
        }
    });
    const int frames = 5;
    for (int n = 0; n < frames; ++n) {
        enable(GL_SCISSOR_TEST);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 12; ++x) {
                const uint32_t c = colour(x, y, n);
                // GL counts window rows from the bottom, so row 0 from the top is row 7 here.
                scissor(x, 7 - y, 1, 1);
                clearTo(d, ((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f);
            }
        }
        disable(GL_SCISSOR_TEST);
        d.swapBuffers();
        std::shared_ptr<EGLDevice::Buffer> buffer;
        // Three buffer objects: wait until the presenter gave one back.
        for (int tries = 0; !buffer && tries < 1000; ++tries) {
            buffer = d.lockBuffer();
            if (!buffer)
                std::this_thread::yield();
        }
        ASSERT_TRUE(buffer) << "frame " << n;
        objects.insert(buffer->bo);
        buffer->releaseCallback = [&](EGLDevice::Buffer*) {
            std::lock_guard<std::mutex> g(lock);
            ++released;
        };
        std::unique_lock<std::mutex> g(lock);
        ++locked;
        // Each frame must be due later than the one before, or the outputs would take it as
        // already shown. The buffer is moved, so the render thread keeps no reference that would
        // hold it back from reuse.
        queue.emplace_back(std::move(buffer), rig.card->now() + 1 + n);
        cv.notify_all();
        // Wait until it has been shown before reading the card back.
        cv.wait(g, [&] { return shown > unsigned(n); });
        ASSERT_TRUE(failure.empty()) << failure;
        g.unlock();
        // Reads what each panel scans out, 8 × 4 = 32 pixels, after the plane's rotation.
        const auto left = rig.card->shown(rig.planes[0]);
        const auto right = rig.card->shown(rig.planes[1]);
        ASSERT_EQ(left.size(), 32u);
        ASSERT_EQ(right.size(), 32u);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 8; ++x) {
                EXPECT_EQ(left[size_t(y) * 8 + x], colour(x, y, n)) << "left " << x << "," << y;
                // The panel turned left shows the content's column from the bottom up as its row:
                // its pixel (x, y) is the content's (y, 7 − x) of the 4 × 8 rectangle at (8, 0).
                EXPECT_EQ(right[size_t(y) * 8 + x], colour(8 + y, 7 - x, n)) << "right " << x << "," << y;
            }
        }
    }
    {
        // Set under the lock so that the presenter cannot miss the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> g(lock);
        done = true;
    }
    cv.notify_all();
    presenter.join();
    EXPECT_EQ(rig.card->addFB2s.size(), objects.size()); // one per buffer object
    // The buffer on screen stays locked while the next frame is drawn, so a single object cannot
    // serve two frames in a row.
    EXPECT_GE(objects.size(), 2u);
    for (const auto& call : rig.card->addFB2s)
        EXPECT_EQ(call.flags, uint32_t(DRM_MODE_FB_MODIFIERS));
    EXPECT_EQ(rig.card->addFB2s[0].modifiers[0], 0x0100000000000002ull);
    // The device still holds the frame on display; destroying it releases the last buffer before
    // the counts are compared. It also has to happen while the counter and mutex used by the
    // callbacks exist. The reference d must not be used after this.
    rig.device.reset();
    EXPECT_EQ(released, locked);
    EXPECT_EQ(rig.gbm->lockedBuffers(), 0u);
}

// The switches and the vsync report are used from other threads while the presenting thread
// flips: each switch takes effect at a following flip and the last one set is the one applied.
TEST(EGLPresentTest, switchesAndReportsFromAnotherThreadMeetThePresentingThread)
{
    EGLRig rig({modeOf(16, 8, 148500, 2200, 1125), modeOf(16, 8, 148500, 2200, 1125)});
    ASSERT_TRUE(rig.create("card0-HDMI-A-1:0:0,card0-HDMI-A-2:16:0")) << rig.error;
    EGLDevice& d = *rig.device;
    d.setVsyncTuning(true);
    unsigned released = 0;
    auto buffer = frame(d);
    ASSERT_TRUE(buffer);
    // The count needs no lock: it is read after the presenter has been joined.
    buffer->releaseCallback = [&](EGLDevice::Buffer*) { ++released; };
    std::atomic<unsigned> flips{0};
    std::atomic<bool> stop{false};
    std::string failure;
    // The buffer is moved into the thread, so this function keeps no reference of its own. The
    // lambda is mutable so that it can drop its reference at the end.
    std::thread presenter([&, buffer = std::move(buffer)]() mutable {
        try {
            int64_t due = int64_t(rig.card->nextVblank(rig.crtcs[0])) + 2000000;
            while (!stop.load()) {
                d.pageFlip(buffer, at(due), at(due + d.framePeriod()));
                // One buffer is flipped again and again; it is the advancing due time that makes
                // each flip a new frame for the outputs.
                due += d.framePeriod();
                ++flips;
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        buffer.reset();
    });
    auto afterFlips = [&](unsigned n) {
        const unsigned until = flips.load() + n;
        while (flips.load() < until && failure.empty() && !stop.load())
            std::this_thread::yield();
    };
    bool locked = false;
    std::chrono::nanoseconds diff{};
    double ppm = 0;
    for (int round = 0; round < 20; ++round) {
        d.setMultiscreenMode(round % 2 == 0);
        // Power save is on in rounds 4, 9, 14 and 19, and multiscreen mode in the even rounds, so
        // power save is met both with it and without it.
        d.setDPMState(round % 5 == 4);
        d.getVSyncInfo(locked, diff, ppm);
        (void)d.isPortOn();
        (void)d.skipOneFrame();
        (void)d.lastFrequencyCorrection();
        // Two flips, because the one under way may have looked at the switches before they
        // changed; the second surely starts after the change.
        afterFlips(2);
    }
    // The last round leaves multiscreen mode off and power save on, so both have to be set back
    // for the final checks.
    d.setMultiscreenMode(true);
    d.setDPMState(false);
    afterFlips(3);
    d.getVSyncInfo(locked, diff, ppm);
    stop = true;
    presenter.join();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(locked);
    EXPECT_TRUE(d.isPortOn());
    for (uint32_t crtc : rig.crtcs)
        EXPECT_EQ(rig.card->get(crtc, "ACTIVE"), 1u);
    // The presenter may have stopped with flips still outstanding. It has been joined, so this
    // thread can take the events itself.
    while (d.bufferPending())
        d.handlePageFlipEvent(std::chrono::seconds(1));
    // With nothing pending, the outputs hold the last references. Both show the same buffer, yet
    // it must be released exactly once.
    for (auto& [crtc, output] : d.outputs())
        output->displayed.reset();
    EXPECT_EQ(released, 1u);
    EXPECT_EQ(rig.gbm->lockedBuffers(), 0u);
}
