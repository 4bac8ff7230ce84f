// The EGL display output on the stand-in card and Mesa's software GL: construction (card, boot
// images, hot-plug switches), start (region, canvas, frame duration, context owner), the
// presenting chain's in-use bound, flips and capture, and the library's log levels.
#include "device/svgrender/SVGDisplayEGL.h"

#include "device/soundserver/tests/FakeCards.h"
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/gpu/testing/FakeVA.h"
#include "device/svglib/gpu/tests/EGLTestSupport.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/SwapChainDeferred.h"
#include "device/svgrender/tests/DisplayTestSupport.h"
#include "modeset/ModeFile.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace std::chrono_literals;
using svg::egltest::modeOf;

namespace {

// The logger that the captures listen on. A captured line is the level, a space and the message,
// which is why the expected texts begin with words such as INFO or ERROR.
const char* const kLogger = "qov.display.opengl";

// A card with one connected output per mode, the headless window system over it, and the
// output's settings (boot-image folder, mode file) in a folder of the test's own.
struct OutputRig {
    // The default mode runs at 60 Hz: 148500 kHz / (2200 × 1125) = 60. The directories and
    // switches are process-wide and are set before a display is made, since its constructor
    // already opens the card and reads the boot files.
    explicit OutputRig(std::vector<drmModeModeInfo> modes = {modeOf(32, 16, 148500, 2200, 1125)})
    {
        char tmpl[] = "/tmp/qov-eglout-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        dir = mkdtemp(tmpl);
        runDir = dir + "/run";
        std::filesystem::create_directory(runDir);
        modeset::DrmDevice::setCardDirectory(dir);
        SVGDisplayEGL::setBootImageDirectory(runDir);
        SVGDisplayEGL::setModeFilePath(dir + "/config.json");
        SVGDisplayEGL::enableHotPlug(false);
        card = std::make_unique<modeset::testing::FakeCard>(dir, 0);
        gbm = std::make_unique<svg::HeadlessGBM>(card.get());
        for (size_t i = 0; i < modes.size(); ++i) {
            modeset::testing::FakeCard::ConnectorSpec spec;
            spec.index = uint32_t(i + 1);
            conns.push_back(card->addConnector(spec));
        }
        for (size_t i = 0; i < modes.size(); ++i)
            crtcs.push_back(card->addCrtc());
        // Connector, CRTC and plane i belong together; the mask 1u << i has one bit for each
        // output (1, 2, 4 and so on). Tests can therefore read output 0 from planes[0].
        for (size_t i = 0; i < modes.size(); ++i)
            planes.push_back(card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1u << i));
        for (size_t i = 0; i < modes.size(); ++i)
            card->showMode(crtcs[i], modes[i], conns[i]);
    }
    // Tears down in the reverse order of use: the display first, while the window system and card
    // it works on still exist, then the window system, which holds a pointer to the card. The
    // process-wide settings are then put back for the next test, and the folder goes last.
    ~OutputRig()
    {
        display.reset();
        gbm.reset();
        card.reset();
        modeset::DrmDevice::setCardDirectory("/dev/dri");
        SVGDisplayEGL::setBootImageDirectory("/var/run/panelwright");
        SVGDisplayEGL::setModeFilePath(modeset::MODE_SETTINGS_PATH);
        SVGDisplayEGL::enableHotPlug(true);
        std::filesystem::remove_all(dir);
    }

    // Makes the display and configures it with hardware video off, audio layout 3 and full volume,
    // but does not start it. The new display is constructed before the assignment destroys an
    // earlier one, so a test that calls this twice on one rig resets display first.
    SVGDisplayEGL& make(uint32_t adapter = 0, const std::string& output = "", const std::string& canvas = "",
                        uint32_t buffers = 3, uint32_t deferred = 0, bool hotplug = false)
    {
        display = std::make_unique<SVGDisplayEGL>(adapter, output, "", canvas, buffers, deferred, hotplug);
        bool changed = false;
        display->configure(0, 0, false, 3, 1.0, svg::sRGB, svg::DisplayInfo(), changed);
        return *display;
    }
    void writeBootFile(const std::string& name, const std::string& text, mode_t mode = 0644)
    {
        const std::string path = runDir + "/" + name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the mode changes. The chmod is needed because the umask can take bits such as group
        // write from a newly created file.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }

    std::string dir, runDir;
    std::unique_ptr<modeset::testing::FakeCard> card;
    std::unique_ptr<svg::HeadlessGBM> gbm;
    std::vector<uint32_t> conns, crtcs, planes;
    std::unique_ptr<SVGDisplayEGL> display;
};

// A frame drawn in one colour and queued, shown at once.
void queueFrame(SVGDisplayEGL& d, std::unique_ptr<FrameBuffer2> frame, uint32_t rgb)
{
    // A failed ASSERT leaves only this helper, not the calling test, which goes on without a
    // queued frame.
    ASSERT_TRUE(frame && frame->paintCtx);
    const svg::Region r = d.region;
    // Splits 0xRRGGBB into channels from 0 to 1: 0x102030 gives 16/255, 32/255 and 48/255.
    frame->paintCtx->fillSolidRect(0, 0, r.width(), r.height(),
                                   svg::PaintServer(svg::ColorSpec(((rgb >> 16) & 0xFF) / 255.0f,
                                                                   ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f)),
                                   1, "", svg::Properties::SrcOver);
    frame->paintCtx->flushWait();
    frame->presentTime = 0;
    d.queueBuffer(std::move(frame));
}

// Polls about every millisecond for at least 20 s, then tests once more so that a change during
// the last sleep still counts. The condition runs many times on the calling thread, so it has to
// be repeatable and take whatever locks it needs.
template <typename F>
bool waitFor(F condition)
{
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

} // namespace

TEST(SVGDisplayEGLTest, aCardThatDoesNotOpenIsLoggedOnceAndNeverStarts)
{
    OutputRig rig;
    // Capturing starts before make() because the failure is logged by the constructor; the two
    // failed starts must add no second line.
    LogCapture log(kLogger);
    SVGDisplayEGL& d = rig.make(12);
    EXPECT_EQ(d.cardName(), "card12");
    EXPECT_FALSE(d.hasDrmDevice());
    EXPECT_TRUE(d.available);
    EXPECT_FALSE(d.startDisplay());
    EXPECT_FALSE(d.startDisplay());
    EXPECT_EQ(rig.gbm->devices, 0u); // no GPU device was made
    const std::string text = log.text();
    const size_t first = text.find("ERROR Failed to open DRM as master: ");
    ASSERT_NE(first, std::string::npos) << text;
    // "ERROR " has six characters, so first + 7 lies just behind the F of the first match and the
    // search can only find another one.
    EXPECT_EQ(text.find("Failed to open DRM as master", first + 7), std::string::npos) << text;
}

TEST(SVGDisplayEGLTest, aRefusedMasterLeavesNoDrmDevice)
{
    OutputRig rig;
    // Has to be set before make(), where the card is opened and master is asked for.
    rig.card->failCall("setMaster", EACCES);
    LogCapture log(kLogger);
    SVGDisplayEGL& d = rig.make();
    EXPECT_FALSE(d.hasDrmDevice());
    EXPECT_FALSE(d.startDisplay());
    EXPECT_NE(log.text().find("ERROR Failed to open DRM as master: "), std::string::npos) << log.text();
}

TEST(SVGDisplayEGLTest, hotPlugIsWatchedOnlyWithTheSwitchAndTheFlagOn)
{
    // The three combinations in which at least one of the two switches is off; each must leave the
    // monitor unmade.
    const struct {
        bool processSwitch, flag;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        OutputRig rig;
        // Comes after the rig, whose constructor turns the switch off, and before make(), whose
        // constructor reads it. The rig's destructor turns it on again.
        SVGDisplayEGL::enableHotPlug(c.processSwitch);
        LogCapture log(kLogger);
        SVGDisplayEGL& d = rig.make(0, "", "", 3, 0, c.flag);
        EXPECT_FALSE(d.watchingHotPlug()) << c.processSwitch << c.flag;
        EXPECT_EQ(log.text().find("setting up DRM monitor"), std::string::npos) << c.processSwitch << c.flag;
    }
}

TEST(SVGDisplayEGLTest, bootImagesAreTakenOnlyFromFilesNobodyElseCanChange)
{
    const struct {
        const char* what;
        int arrange; // 0 none, 1 regular 0644, 2 group-writable, 3 a link to a good file, 4 not a number
        bool taken;
    } cases[] = {
        {"no file", 0, false}, {"0644", 1, true}, {"group-writable", 2, false}, {"link", 3, false}, {"text", 4, false},
    };
    for (const auto& c : cases) {
        OutputRig rig;
        // The framebuffer exists on the card in every case, so a refusal can only come from the
        // state of the file. Its 32 × 16 size also differs from the 640 × 480 of the empty image
        // used instead.
        const uint32_t fb = rig.card->addForeignFB(32, 16, true);
        const std::string id = std::to_string(fb);
        switch (c.arrange) {
        case 1: rig.writeBootFile("fbid_active", id); break;
        case 2: rig.writeBootFile("fbid_active", id, 0664); break;
        case 3:
            rig.writeBootFile("real", id);
            // The target would be accepted under the right name, as the 0644 case shows; here only
            // the link stands in the way.
            ASSERT_EQ(symlink((rig.runDir + "/real").c_str(), (rig.runDir + "/fbid_active").c_str()), 0);
            break;
        case 4: rig.writeBootFile("fbid_active", "splash"); break;
        default: break;
        }
        // The file is arranged before this call because the images are already there after
        // construction, before any start.
        SVGDisplayEGL& d = rig.make();
        ASSERT_TRUE(d.activeBootImage()) << c.what;
        ASSERT_TRUE(d.inactiveBootImage()) << c.what;
        if (c.taken) {
            EXPECT_EQ(d.activeBootImage()->handle(), id) << c.what;
        } else {
            EXPECT_NE(d.activeBootImage()->handle(), id) << c.what;
            EXPECT_EQ(d.activeBootImage()->width, 640u) << c.what;
            EXPECT_EQ(d.activeBootImage()->height, 480u) << c.what;
        }
        // No inactive file in any case: the empty image.
        EXPECT_EQ(d.inactiveBootImage()->width, 640u) << c.what;
        // A refused boot image costs only the picture: the output must start all the same.
        EXPECT_TRUE(d.startDisplay()) << c.what;
        d.stopDisplay();
    }
}

TEST(SVGDisplayEGLTest, startTakesRegionFrameDurationAndLatencyFromTheDevice)
{
    // The latency is one frame cut to whole microseconds, while the log line rounds: 1/60 s is
    // 16666.67 µs, giving 16666 here and 0.016667 s in the text. In the second row, 100100 /
    // 6000000 s is 16683.3 µs, giving 16683.
    const struct {
        drmModeModeInfo mode;
        uint32_t num, den;
        int64_t latencyUs;
        const char* line;
    } cases[] = {
        {modeOf(32, 16, 148500, 2200, 1125), 1, 60, 16666, "INFO Frame duration: 0.016667 s (num: 1, den: 60)"},
        // 1001 × 100 pixels at 6 MHz: 1001 / 60000 s.
        {modeOf(32, 16, 6000, 1001, 100), 1001, 60000, 16683, "INFO Frame duration: 0.016683 s (num: 1001, den: 60000)"},
    };
    for (const auto& c : cases) {
        OutputRig rig({c.mode});
        LogCapture log(kLogger);
        SVGDisplayEGL& d = rig.make(0, "", "", 5, 0);
        ASSERT_TRUE(d.startDisplay()) << log.text();
        EXPECT_EQ(d.frameDuration.num, c.num);
        EXPECT_EQ(d.frameDuration.den, c.den);
        EXPECT_EQ(d.presentingLatency().count(), c.latencyUs);
        const std::string text = log.text();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("INFO Using EGL renderer on display 0 with 5 buffers and 0 deferred buffers"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("INFO Region: (0, 0), (32, 16)"), std::string::npos) << text;
        EXPECT_NE(text.find("INFO Frame size: 32x16"), std::string::npos) << text;
        EXPECT_NE(text.find("INFO Multi-output mode: "), std::string::npos) << text;
        EXPECT_NE(text.find("INFO Port is on"), std::string::npos) << text;
        EXPECT_EQ(d.getOutputDevices().size(), 1u);
        // Without deferred buffers the display is its own swap chain. The casts go through
        // SwapChainSoft to name the base whose address is expected.
        EXPECT_EQ(d.getSwapChain(), static_cast<SwapChain*>(static_cast<SwapChainSoft*>(&d)));
        d.stopDisplay();
    }
}

TEST(SVGDisplayEGLTest, theCanvasTextSetsTheDisplaySizeOnlyWhenItIsTwoNumbers)
{
    // Only two numbers with exactly one space between them count, and each must fit in 32 bits:
    // 4294967295 is taken, 4294967296 is not. Anything else gives the default of 3840 × 8, since
    // the output starts at x 1920 and is 1920 wide.
    const struct {
        const char* canvas;
        uint32_t width, height;
    } cases[] = {
        {"1280 720", 1280, 720},      {"1280x720", 3840, 8},         {" 1280 720", 3840, 8},
        {"1280 720 ", 3840, 8},       {"99999999999 720", 3840, 8},  {"4294967295 1", 4294967295u, 1},
        {"4294967296 1", 3840, 8},    {"", 3840, 8},                 {"1280  720", 3840, 8},
    };
    // One output placed at x 1920: the default size is the region's right and bottom edges.
    OutputRig rig({modeOf(1920, 8)});
    for (const auto& c : cases) {
        LogCapture log(kLogger);
        // Drops the old display before make() constructs the next, so that two displays never hold
        // the one card at the same time.
        rig.display.reset();
        SVGDisplayEGL& d = rig.make(0, "card0-HDMI-A-1:1920:0", c.canvas);
        ASSERT_TRUE(d.startDisplay()) << c.canvas;
        EXPECT_EQ(d.region.x0, 1920) << c.canvas;
        EXPECT_EQ(d.width, c.width) << c.canvas;
        EXPECT_EQ(d.height, c.height) << c.canvas;
        EXPECT_NE(log.text().find("INFO Canvas: " + std::to_string(c.width) + "x" + std::to_string(c.height)),
                  std::string::npos)
            << c.canvas;
        d.stopDisplay();
    }
}

TEST(SVGDisplayEGLTest, configureKeepsTheDevicesSizeAndTheHardwareVideoFlag)
{
    OutputRig rig;
    SVGDisplayEGL& d = rig.make();
    bool changed = false;
    // The asked size is ignored: changed stays false and the region stays empty until
    // startDisplay() takes it from the device. The audio layout and the volume are kept as given.
    EXPECT_TRUE(d.configure(1920, 1080, false, 7, 0.5, svg::sRGB, svg::DisplayInfo(), changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(d.hwVideoDecode);
    EXPECT_EQ(d.audioLayout, 7u);
    EXPECT_EQ(d.volume, 0.5);
    EXPECT_EQ(d.region.x1, 0); // not the asked size
    ASSERT_TRUE(d.startDisplay());
    EXPECT_EQ(d.region.x1, 32);
    // Works on a running display too: the flag changes and the region keeps the device's 32
    // pixels.
    EXPECT_TRUE(d.configure(1920, 1080, true, 3, 1.0, svg::sRGB, svg::DisplayInfo(), changed));
    EXPECT_TRUE(d.hwVideoDecode);
    EXPECT_EQ(d.region.x1, 32);
    d.stopDisplay();
}

TEST(SVGDisplayEGLTest, releaseMakesTheNextStartReinitialiseAndAFailedReinitIsTriedAgain)
{
    OutputRig rig;
    SVGDisplayEGL& d = rig.make();
    ASSERT_TRUE(d.startDisplay());
    d.stopDisplay();
    d.releaseDisplay();
    EXPECT_FALSE(d.gpuDevice());
    EXPECT_FALSE(d.audioContext);
    // Fails the first query of the re-initialisation that releaseDisplay() left due. The failure
    // is used up by one start, so the next one can succeed.
    rig.card->failCall("getResources", EIO);
    {
        LogCapture log(kLogger);
        EXPECT_FALSE(d.startDisplay());
        EXPECT_NE(log.text().find("ERROR Failed to reinit DRM: "), std::string::npos) << log.text();
        EXPECT_FALSE(d.gpuDevice());
    }
    // Read after the failed start, so that any growth belongs to the successful one.
    const unsigned probes = rig.card->probes;
    ASSERT_TRUE(d.startDisplay()); // re-initialised this time, probing the connectors
    EXPECT_GT(rig.card->probes, probes);
    d.stopDisplay();
    ASSERT_TRUE(d.startDisplay()); // no release in between: no re-initialisation
    d.stopDisplay();
}

TEST(SVGDisplayEGLTest, aFailedCreateIsLoggedAndLeavesNoDevice)
{
    OutputRig rig;
    // The card itself opens here; the failure comes later, when the GPU device is created inside
    // startDisplay(). That start must leave nothing half-made: no device, no outputs and a chain
    // that is not alive.
    rig.gbm->failWindow = true;
    SVGDisplayEGL& d = rig.make();
    LogCapture log(kLogger);
    EXPECT_FALSE(d.startDisplay());
    EXPECT_FALSE(d.gpuDevice());
    EXPECT_TRUE(d.getOutputDevices().empty());
    EXPECT_NE(log.text().find("ERROR OpenGL not available: The EGL window surface for the default rendering context "
                              "cannot be created"),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(d.isAlive());
}

TEST(SVGDisplayEGLTest, theContextMovesToTheDeferredRenderThreadAndBack)
{
    OutputRig rig;
    // A deferred count above 0 selects the chain with its own render thread, which needs the GL
    // context for itself.
    SVGDisplayEGL& d = rig.make(0, "", "", 3, 3);
    ASSERT_TRUE(d.startDisplay());
    ASSERT_TRUE(d.gpuDevice());
    EXPECT_FALSE(d.gpuDevice()->isGLThread()); // released before the chain started
    // With deferred buffers getSwapChain() hands out this separate chain instead of the display.
    auto* chain = dynamic_cast<SwapChainDeferred*>(d.getSwapChain());
    ASSERT_TRUE(chain);
    // A frame recorded here is replayed on the render thread and reaches the card.
    std::unique_ptr<FrameBuffer2> frame = chain->getBuffer();
    ASSERT_TRUE(frame && frame->paintCtx);
    frame->paintCtx->fillSolidRect(0, 0, 32, 16, svg::PaintServer(svg::ColorSpec(0, 1, 0)), 1, "",
                                   svg::Properties::SrcOver);
    frame->presentTime = 0;
    ASSERT_TRUE(chain->queueBuffer(std::move(frame)));
    // The render thread flips while this polls, so the plane may have no framebuffer yet or one
    // that is already gone; both are ruled out before the pixels are read. The mask drops the top
    // byte and leaves RRGGBB.
    ASSERT_TRUE(waitFor([&] {
        if (rig.card->scanout(rig.planes[0]).fb == 0 || !rig.card->fbExists(rig.card->scanout(rig.planes[0]).fb))
            return false;
        const auto shown = rig.card->shown(rig.planes[0]);
        return !shown.empty() && (shown[0] & 0xFFFFFF) == 0x00FF00;
    }));
    EXPECT_FALSE(d.gpuDevice()->isGLThread());
    d.stopDisplay();
    EXPECT_TRUE(d.gpuDevice()->isGLThread()); // taken back after the render thread ended
    EXPECT_EQ(d.getSwapChain(), static_cast<SwapChain*>(static_cast<SwapChainSoft*>(&d)));
}

TEST(SVGDisplayEGLTest, framesInFlightAreBoundedUntilALaterFlipAndEveryCaptureCopyReleaseThem)
{
    OutputRig rig;
    SVGDisplayEGL& d = rig.make(0, "", "", 3, 0);
    ASSERT_TRUE(d.startDisplay());
    // The sink keeps the frames it receives, and each kept frame holds on to its buffer's slot.
    // That lets the test decide when a slot comes back.
    svgrendertest::KeepingSink sink(true);
    d.startCaptureVideoOut(&sink);
    for (uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(d.freeCount(), 3 - n);
        // The three colours are 0x102030, 0x204060 and 0x306090; no channel carries over into the
        // next, so the picture on the screen tells which frame it is.
        queueFrame(d, d.getBuffer(), 0x102030u * (n + 1));
    }
    EXPECT_EQ(d.freeCount(), 0u); // never below 0
    ASSERT_TRUE(waitFor([&] { return sink.count() == 3; }));
    std::atomic<bool> got{false};
    std::unique_ptr<FrameBuffer2> fourth;
    // With all three slots taken, getBuffer() blocks, so it is called on a thread of its own.
    std::thread taker([&] {
        fourth = d.getBuffer();
        got = true;
    });
    // Every capture copy holds its buffer: nothing comes back until the sink lets go.
    EXPECT_EQ(d.inUseCount(), 3u);
    EXPECT_FALSE(got.load());
    {
        std::lock_guard<std::mutex> g(sink.lock);
        // A slot is free only when a later flip has replaced the frame and its capture copy is
        // gone. The first frame was already replaced, so dropping its copy lets the taker go on.
        sink.frames.erase(sink.frames.begin()); // the first frame, replaced on the screen
    }
    taker.join();
    EXPECT_TRUE(got.load());
    ASSERT_TRUE(fourth);
    // The last frame stays on the screen; the second is held by its capture copy only.
    EXPECT_EQ(d.inUseCount(), 3u);
    fourth.reset(); // never queued: gives its slot back itself
    EXPECT_EQ(d.inUseCount(), 2u);
    // The display holds a pointer to the local sink, which is destroyed before the rig, so
    // capturing is ended first.
    d.stopCaptureVideoOut();
    {
        std::lock_guard<std::mutex> g(sink.lock);
        sink.frames.clear();
    }
    EXPECT_EQ(d.inUseCount(), 1u); // the frame on the screen
    // The card shows the third frame's colour.
    const auto shown = rig.card->shown(rig.planes[0]);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0x306090u);
    d.stopDisplay();
}

TEST(SVGDisplayEGLTest, aRefusedFlipStillReachesTheSinkEndsThePresentingThreadAndWakesTheWaiter)
{
    OutputRig rig;
    SVGDisplayEGL& d = rig.make(0, "", "", 2, 0);
    ASSERT_TRUE(d.startDisplay());
    svgrendertest::KeepingSink sink(true); // keeps the refused frame's buffer: no slot comes back
    d.startCaptureVideoOut(&sink);
    // Takes both slots. a stays with the test to the end, so the waiter can get nothing from it.
    std::unique_ptr<FrameBuffer2> a = d.getBuffer(), b = d.getBuffer();
    ASSERT_TRUE(a && b);
    std::atomic<bool> returned{false};
    std::unique_ptr<FrameBuffer2> third;
    std::thread waiter([&] {
        third = d.getBuffer(); // both slots are taken until the presenting thread ends
        returned = true;
    });
    // Lets test-only commits through and refuses real ones, so the error strikes at the flip
    // itself. It is set after startDisplay() so that the start is not refused.
    rig.card->refuse = [](const modeset::testing::FakeCard::Commit& c) { return c.testOnly() ? 0 : EINVAL; };
    LogCapture log(kLogger);
    queueFrame(d, std::move(b), 0xFF0000);
    waiter.join(); // woken by the end of the presenting thread
    EXPECT_TRUE(returned.load());
    // The waiter comes back empty-handed: it was woken because the chain ended, not because a slot
    // came free.
    EXPECT_FALSE(third);
    EXPECT_FALSE(d.isAlive());
    EXPECT_EQ(sink.count(), 1u);
    EXPECT_NE(log.text().find("ERROR "), std::string::npos) << log.text();
    EXPECT_FALSE(d.getBuffer()); // at once
    // One slot is held by a, the other by the sink's copy of the refused frame. Both must still be
    // counted back to 0 after the presenting thread has ended.
    EXPECT_EQ(d.inUseCount(), 2u);
    a.reset();
    d.stopCaptureVideoOut();
    {
        std::lock_guard<std::mutex> g(sink.lock);
        sink.frames.clear();
    }
    EXPECT_EQ(d.inUseCount(), 0u);
    // Commits are accepted again before the display is stopped.
    rig.card->refuse = nullptr;
    d.stopDisplay();
}

TEST(SVGDisplayEGLTest, aFrameWithoutALockedBufferGivesItsSlotBack)
{
    OutputRig rig;
    SVGDisplayEGL& d = rig.make(0, "", "", 3, 0);
    ASSERT_TRUE(d.startDisplay());
    // Five rounds on three slots: if a dropped frame kept its slot, the fourth getBuffer() would
    // block.
    for (int n = 0; n < 5; ++n) {
        std::unique_ptr<FrameBuffer2> frame = d.getBuffer(); // dropped before it was queued
        ASSERT_TRUE(frame) << n;
    }
    EXPECT_EQ(d.inUseCount(), 0u);
    EXPECT_EQ(d.freeCount(), 3u);
    d.stopDisplay();
}

TEST(SVGDisplayEGLTest, theLibrarysLevelsMapOntoTheDisplayLogger)
{
    OutputRig rig;
    SVGDisplayEGL& d = rig.make();
    // Levels 0 to 4 have names of their own; values outside that range, such as 7 and -1, are
    // logged as INFO.
    const struct {
        int level;
        const char* prefix;
    } cases[] = {{0, "DEBUG"}, {1, "INFO"}, {2, "WARN"}, {3, "ERROR"}, {4, "FATAL"}, {7, "INFO"}, {-1, "INFO"}};
    for (const auto& c : cases) {
        LogCapture log(kLogger);
        // The percent signs must come out unchanged, which shows that the message is logged as
        // text and not used as a format string.
        d.logMessageAtLevel(flog::LogLevel(c.level), "message %s 100%");
        EXPECT_EQ(log.text(), std::string(c.prefix) + " message %s 100%\n") << c.level;
    }
}

TEST(SVGDisplayEGLTest, theVideoFactoryServesTheDeviceOnlyWithHardwareVideoOn)
{
    // Declared outside the loop so that it outlives the displays that use it.
    svg::testing::FakeVA va;
    for (bool hw : {false, true}) {
        OutputRig rig;
        SVGDisplayEGL& d = rig.make();
        d.videoFactory().setRenderNode("/dev/null");
        bool changed = false;
        // Repeats the configuration made by make(), now with the flag under test. It has to come
        // before startDisplay(), which hands the factory to the GPU device or leaves it out.
        d.configure(0, 0, hw, 3, 1.0, svg::sRGB, svg::DisplayInfo(), changed);
        ASSERT_TRUE(d.startDisplay()) << hw;
        EXPECT_EQ(d.gpuDevice()->getVideoSurfaceFactory(), hw ? &d.videoFactory() : nullptr) << hw;
        EXPECT_EQ(d.videoFactory().initialized(), hw) << hw;
        d.stopDisplay();
        // The factory belongs to the display and outlives the GPU device, so it must let go of the
        // device here; the next start then gives it the new one.
        d.releaseDisplay();
        EXPECT_FALSE(d.videoFactory().initialized()) << hw;
        EXPECT_EQ(d.videoFactory().device(), nullptr) << hw;
        // A second start serves the new device.
        ASSERT_TRUE(d.startDisplay()) << hw;
        EXPECT_EQ(d.videoFactory().device(), hw ? d.gpuDevice() : nullptr) << hw;
        d.stopDisplay();
    }
}

// The output's audio context is a stream named "svg" on the sound server, in the configured
// layout (the volume goes to a chosen card's sink, which the default output has not).
TEST(SVGDisplayEGLTest, theAudioContextIsTheSvgStreamInTheConfiguredLayout)
{
    soundservertest::PulseServer server;
    if (!server.running())
        GTEST_SKIP() << "no PulseAudio server could be started";
    OutputRig rig;
    SVGDisplayEGL& d = rig.make();
    bool changed = false;
    d.configure(0, 0, false, 3, 0.5, svg::sRGB, svg::DisplayInfo(), changed);
    ASSERT_TRUE(d.startDisplay());
    ASSERT_TRUE(d.audioContext);
    std::string inputs;
    // The stream appears on the server some time after the start, so the list is read up to 300
    // times, 100 ms apart. The last reading is printed if the checks fail.
    for (int i = 0; i < 300; ++i) {
        inputs = server.pactlOutput("list sink-inputs");
        if (inputs.find("\"svg\"") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(inputs.find("application.name = \"svg\""), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("2ch"), std::string::npos) << inputs;
    d.stopDisplay();
}

// With an audio output chosen, the "svg" stream plays on that card's sink at the configured
// volume: the volume goes to the sink (the stream itself stays at full scale), so what the card
// plays is the stream at 50 % (the card is scripted over a real six-channel null sink).
TEST(SVGDisplayEGLTest, theAudioContextPlaysOnTheChosenCardsSinkAtTheConfiguredVolume)
{
    soundservertest::PulseServer server;
    if (!server.running())
        GTEST_SKIP() << "no PulseAudio server could be started";
    // pactl prints the index of the loaded module; it is kept, without its newline, to unload the
    // module at the end.
    std::string module = server.pactlOutput("load-module module-null-sink sink_name=six rate=48000 channels=6 "
                                            "channel_map=front-left,front-right,front-center,lfe,side-left,side-right");
    while (!module.empty() && module.back() == '\n')
        module.pop_back();
    ASSERT_FALSE(module.empty());
    soundservertest::FakeCards::Script script;
    soundserver::CardInfo hdmi;
    hdmi.index = 3;
    hdmi.name = "hdmi";
    hdmi.profiles = {{"surround", "Surround 5.1", 1, 0, 10}};
    hdmi.ports = {{"hdmi-out", 10, true, soundserver::Availability::Yes, {"surround"}}};
    script.cards = {hdmi};
    // Ties the real null sink to the scripted card by its index, 3. This is how choosing the card
    // leads to the sink "six".
    script.sinkCard = {{"six", 3}};
    auto shared = std::make_shared<soundservertest::FakeCards::Shared>(script);
    // A process-wide hook, set before startDisplay() creates the audio context that uses it. The
    // lambda shares ownership of the script's state, so the test can read the volumes afterwards.
    svg::PulseAudioContext::ms_pfnSoundServer = [shared](pa_context* c, pa_mainloop_api* api) {
        return std::make_unique<soundservertest::FakeCards>(c, api, shared);
    };
    // Puts the usual sound server back even when an ASSERT leaves the test early. It is declared
    // before the rig, so the display is destroyed first.
    struct Restore {
        ~Restore()
        {
            svg::PulseAudioContext::ms_pfnSoundServer = [](pa_context* c, pa_mainloop_api*) {
                return soundserver::make_pulse_server(c);
            };
        }
    } restore;

    OutputRig rig;
    // Built by hand because make() passes no audio output. The text names card, profile and port,
    // in that order.
    rig.display = std::make_unique<SVGDisplayEGL>(0, "", "hdmi/surround/hdmi-out", "", 3, 0, false);
    SVGDisplayEGL& d = *rig.display;
    bool changed = false;
    d.configure(0, 0, false, 3, 0.5, svg::sRGB, svg::DisplayInfo(), changed);
    ASSERT_TRUE(d.startDisplay());
    ASSERT_TRUE(d.audioContext);
    EXPECT_TRUE(waitFor([&] { return server.streamSink() == "six"; })) << server.pactlOutput("list sink-inputs");
    const std::string inputs = server.pactlOutput("list sink-inputs");
    EXPECT_NE(inputs.find("application.name = \"svg\""), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("front-left: 65536 / 100%"), std::string::npos) << inputs;
    // Full scale is 65536, so a volume of 0.5 sets 32768 on the sink, while the stream above stays
    // at 65536.
    EXPECT_EQ(shared->volumes(), (std::map<std::string, uint32_t>{{"six", 32768}}));
    const std::string volume = server.pactlOutput("get-sink-volume six");
    EXPECT_NE(volume.find("front-left: 32768 /  50%"), std::string::npos) << volume;
    EXPECT_NE(volume.find("side-right: 32768 /  50%"), std::string::npos) << volume;
    d.stopDisplay();
    // Ends the display and its stream before the sink under it is unloaded.
    rig.display.reset();
    server.pactl("unload-module " + module);
}

// Destroying a started output gives the screens back to the display manager's splash: the GPU
// device's teardown shows the boot framebuffer, which is still there when it does.
TEST(SVGDisplayEGLTest, destructionShowsTheSplashFramebufferAgain)
{
    OutputRig rig;
    const uint32_t splash = rig.card->addForeignFB(32, 16, true);
    // Written before make(), whose constructor reads it; this is the framebuffer that teardown
    // goes back to.
    rig.writeBootFile("fbid_active", std::to_string(splash));
    SVGDisplayEGL& d = rig.make();
    ASSERT_TRUE(d.startDisplay());
    queueFrame(d, d.getBuffer(), 0x00FF00);
    // Waits until the green frame has really replaced the splash; otherwise the check after the
    // reset would hold without anything having been given back.
    ASSERT_TRUE(waitFor([&] { return rig.card->scanout(rig.planes[0]).fb != splash && d.inUseCount() <= 1; }));
    rig.display.reset(); // started, never stopped
    EXPECT_EQ(rig.card->scanout(rig.planes[0]).fb, splash);
    EXPECT_TRUE(rig.card->fbExists(splash));
}
