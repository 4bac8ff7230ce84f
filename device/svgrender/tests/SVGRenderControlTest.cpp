// The renderer's controls (pause, clocks, render log, network faces of the shared variables),
// the progress-file thread of long operations, and screenshot requests.
#include "RenderTestSupport.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/SVGRect.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/paint/ScreenshotEncoder.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/internal/WatchUpdater.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace svgrendertest;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kS = 1000000000;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// ---- pause and clocks ----

TEST(SVGRenderControlTest, pausingTwiceWritesTheProcessFlagOnceAndResumingKeepsTheDocumentTime)
{
    RenderRig rig(3, FrameDuration(1, 50), 64, 48, [](SVGRenderConfig& c) { c.hurryUp = false; });
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    rig.render->setPauseMode(true);
    EXPECT_TRUE(svg::gs_bPaused.load());
    svg::gs_bPaused = false; // a second pause does not write the flag again
    rig.render->setPauseMode(true);
    EXPECT_FALSE(svg::gs_bPaused.load());
    svg::gs_bPaused = true;
    rig.render->setClocks(1, 1, 12 * kS, 10 * kS);
    rig.clock.t += 7 * kMs; // between two frame boundaries
    rig.render->setPauseMode(false);
    EXPECT_FALSE(svg::gs_bPaused.load());
    SVGRender::Clocks k = rig.render->clocks();
    EXPECT_EQ(k.frameTime, rig.clock.now() - 7 * kMs + 20 * kMs); // the next boundary
    EXPECT_EQ(k.nextFrameTime, k.frameTime);
    EXPECT_EQ(k.documentTime, 12 * kS);
    EXPECT_EQ(k.loopStart, 10 * kS);
}

TEST(SVGRenderControlTest, resumingWithHurryUpTakesTheBoundaryBeforeNowPlusTheDelay)
{
    RenderRig rig(3, FrameDuration(1, 50), 64, 48, [](SVGRenderConfig& c) { c.hurryUp = true; });
    rig.render->m_tMaxRenderingDelay = 55 * kMs;
    rig.render->setPauseMode(true);
    const int64_t now = rig.clock.now();
    rig.render->setPauseMode(false);
    EXPECT_EQ(rig.render->clocks().frameTime, now + 40 * kMs);
}

TEST(SVGRenderControlTest, wallClockMoveToAndRefresh)
{
    RenderRig rig;
    const int64_t now = rig.clock.now();
    rig.render->setClocks(now, now + 20 * kMs, 3 * kS, 60 * kS);
    rig.render->setWallClock(svg::UTCClockValue(0));
    SVGRender::Clocks k = rig.render->clocks();
    EXPECT_EQ(k.wallClockOffset, 0);
    EXPECT_TRUE(k.restartPending);
    EXPECT_EQ(k.documentTime, 3 * kS + 1);
    EXPECT_EQ(k.nextFrameTime, now + 1);
    rig.render->setWallClock(svg::UTCClockValue(now + 3600 * kS));
    EXPECT_EQ(rig.render->clocks().wallClockOffset, 3600 * kS);
    EXPECT_EQ(rig.render->clocks().wallClock, now + 3600 * kS);
    rig.render->moveTo(std::chrono::seconds(5));
    EXPECT_EQ(rig.render->clocks().documentTime, 65 * kS);
    EXPECT_EQ(rig.render->clocks().nextFrameTime, now);
    rig.render->setClocks(now, now + 20 * kMs, 3 * kS, 0);
    rig.render->refresh();
    EXPECT_EQ(rig.render->clocks().nextFrameTime, now);
}

TEST(SVGRenderControlTest, theRenderLogIsHandedOverOnce)
{
    RenderRig rig;
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white",
                                      "xmlns:xlink='http://www.w3.org/1999/xlink'",
                                      "<image width='10' height='10' xlink:href='missing.png'/>")),
              0);
    ASSERT_TRUE(rig.frames(3));
    std::vector<svg::RenderLogEntry> first, second;
    rig.render->readRenderLog(first);
    rig.render->readRenderLog(second);
    EXPECT_TRUE(second.empty());
}

// ---- network faces of the shared variables ----

namespace {

// The renderer on a server the test made, listening on ports the system picks.
struct NetRig {
    NetRig()
    {
        SharedVar::Server::Config c;
        c.coapDtlsEnabled = c.coapTlsEnabled = false;
        c.tcpPort = c.coapPort = c.coapsPort = 0;
        c.systemPorts = true;
        server.start(c);
        s_server = &server;
        rig = std::make_unique<RenderRig>(3, FrameDuration(1, 50), 64, 48,
                                          [](SVGRenderConfig& cfg) { cfg.sharedVarServer = s_server; });
    }
    ~NetRig()
    {
        rig.reset();
        server.stop();
    }
    static inline SharedVar::Server* s_server = nullptr;
    SharedVar::Server server;
    std::unique_ptr<RenderRig> rig;
};

} // namespace

TEST(SVGRenderControlTest, enableNetworkAPITable)
{
    NetRig net;
    const int port = qovtest::freePort();
    struct Case {
        bool enable;
        int port;
        const char* psk;
        bool tcp, secure;
    } cases[] = {
        {true, 0, "", false, false},       {true, port, "", true, false}, {true, 0, "00112233", false, true},
        {true, port, "00112233", true, true}, {false, port, "00112233", false, false},
    };
    for (const Case& c : cases) {
        net.rig->render->enableNetworkAPI(c.enable, c.port, c.psk, "", true);
        SharedVar::Server::Config k = net.server.config();
        EXPECT_EQ(k.tcpEnabled, c.tcp) << c.port << c.psk;
        EXPECT_EQ(k.coapDtlsEnabled, c.secure) << c.port << c.psk;
        EXPECT_EQ(k.coapTlsEnabled, c.secure) << c.port << c.psk;
        EXPECT_FALSE(k.coapUdpEnabled);
        EXPECT_FALSE(k.coapTcpEnabled);
        if (c.tcp) {
            EXPECT_EQ(k.tcpPort, port);
        }
        EXPECT_EQ(net.rig->render->config().remoteClientsEnabled, c.tcp || c.secure);
    }
}

// A new key reaches the running secure faces (the key is compared too, not only the switches).
TEST(SVGRenderControlTest, aNewPreSharedKeyRestartsTheSecureFaces)
{
    NetRig net;
    net.rig->render->enableNetworkAPI(true, 0, "00112233", "", false);
    EXPECT_EQ(net.server.config().pskKey, "00112233");
    net.rig->render->enableNetworkAPI(true, 0, "44556677", "", false);
    EXPECT_EQ(net.server.config().pskKey, "44556677");
    EXPECT_EQ(net.rig->render->config().sharedVarPSK, "44556677");
    // The same settings again change nothing; another default server does.
    net.rig->render->enableNetworkAPI(true, 0, "44556677", "", false);
    net.rig->render->enableNetworkAPI(true, 0, "44556677", "host:1", false);
    EXPECT_EQ(net.server.config().defaultServer, "host:1");
}

TEST(SVGRenderControlTest, aSuppliedServerIsUsedAndOutlivesTheRenderer)
{
    NetRig net;
    EXPECT_EQ(net.rig->render->sharedVarServer(), &net.server);
    net.rig.reset();
    EXPECT_FALSE(net.server.config().tcpEnabled); // still there, untouched by the constructor
    RenderRig own;
    EXPECT_NE(own.render->sharedVarServer(), nullptr);
    EXPECT_EQ(own.render->webStorageServer(), nullptr);
}

// ---- the progress-file thread ----

TEST(WatchUpdaterTest, stoppedEarlyItWroteItsWordOnce)
{
    Scratch dir;
    const std::string path = dir.file("progress");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    LogCapture log("qov.test.watch");
    {
        WatchUpdater w(fd, 1800, "font-reload", log.logger());
        w.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(fileText(path), std::string("font-reload", 12));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    EXPECT_EQ(lines[0], "TRACE background progress update [font-reload] started");
    EXPECT_EQ(lines[1], "TRACE background progress update [font-reload] signaled to stop, terminating");
    // A shorter word later leaves the tail after its NUL.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(write(fd, "alive", 6), 6);
    const std::string text = fileText(path);
    EXPECT_EQ(std::string(text.c_str()), "alive");
    close(fd);
}

TEST(WatchUpdaterTest, aLimitedThreadWritesThatManyTimesThenGivesUp)
{
    Scratch dir;
    const std::string path = dir.file("progress");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    LogCapture log("qov.test.watch.limit");
    WatchUpdater w(fd, 3, "font-reload", log.logger(), std::chrono::milliseconds(20));
    w.start();
    ASSERT_TRUE(waitUntil([&] { return log.text().find("exceeded max time") != std::string::npos; }));
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR background progress update [font-reload] exceeded max time, terminating"),
              std::string::npos)
        << text;
    close(fd);
}

TEST(WatchUpdaterTest, withoutAFileItEndsAtOnceAndSaysNothing)
{
    LogCapture log("qov.test.watch.none");
    {
        WatchUpdater w(-1, 0, "font-reload", log.logger());
        w.start();
    }
    EXPECT_TRUE(log.lines().empty());
}

// ---- screenshots ----

namespace {

struct Encoded {
    int codec, quality, type, width, height, bpc, transfer, primaries;
    bool pixels;
};

// Records what reaches the encoder and answers every request with its codec number.
void recordingEncoder(SVGRender& r, std::vector<Encoded>& out)
{
    r.setScreenshotEncoder([&out](GTask* task, int codec, int quality, int type, int width, int height, int bpc,
                                  int transfer, int primaries, std::unique_ptr<void, svg::AlignedFree>&& pixels,
                                  uint64_t, const RenderControl::ScreenshotCallback& cb) {
        out.push_back(Encoded{codec, quality, type, width, height, bpc, transfer, primaries, pixels != nullptr});
        if (task)
            g_object_unref(task);
        cb(nullptr, 0, codec, width, height, "");
    });
}

} // namespace

TEST(SVGRenderScreenshotTest, withoutASwapChainTheRequestIsAnsweredAtOnce)
{
    RenderRig rig;
    rig.render->setSwapChain(nullptr);
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::Render));
    std::string error;
    int calls = 0, width = -1, codec = -1;
    rig.render->requestScreenshot(
        [&](std::unique_ptr<unsigned char[]>&& bytes, unsigned long size, int c, int w, int, const std::string& e) {
            ++calls;
            error = e;
            width = w;
            codec = c;
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(size, 0u);
        },
        GLibPtr<GTask>(), svg::ScreenshotFormat::CodecPNG, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, "No active swap chain for screenshot");
    EXPECT_EQ(width, 0);
    EXPECT_EQ(codec, 0);
    EXPECT_NE(log.text().find("WARN No active swap chain for screenshot"), std::string::npos) << log.text();
    EXPECT_EQ(rig.render->pendingScreenshots(), 0u);
}

TEST(SVGRenderScreenshotTest, requestsAreServedOnePerFrameOldestFirstWithTheirTags)
{
    RenderRig rig;
    std::vector<Encoded> encoded;
    recordingEncoder(*rig.render, encoded);
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    std::vector<int> answered;
    auto cb = [&](std::unique_ptr<unsigned char[]>&&, unsigned long, int codec, int, int, const std::string&) {
        answered.push_back(codec);
    };
    const int other = svg::ScreenshotFormat::CodecJPEG;
    rig.render->requestScreenshot(cb, GLibPtr<GTask>(), svg::ScreenshotFormat::CodecPNG, 7);
    rig.render->requestScreenshot(cb, GLibPtr<GTask>(g_task_new(nullptr, nullptr, nullptr, nullptr)), other, 9);
    EXPECT_EQ(rig.render->pendingScreenshots(), 2u);
    ASSERT_TRUE(rig.frames(1));
    EXPECT_EQ(answered, (std::vector<int>{svg::ScreenshotFormat::CodecPNG}));
    ASSERT_TRUE(rig.frames(1));
    EXPECT_EQ(answered, (std::vector<int>{svg::ScreenshotFormat::CodecPNG, other}));
    ASSERT_TRUE(rig.frames(1));
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded[0].quality, 7);
    EXPECT_EQ(encoded[0].type, int(svg::SurfaceRGB));
    EXPECT_EQ(encoded[0].width, 64);
    EXPECT_EQ(encoded[0].height, 48);
    EXPECT_EQ(encoded[0].transfer, 13); // sRGB rendering: sRGB transfer, BT.709 primaries
    EXPECT_EQ(encoded[0].primaries, 1);
    EXPECT_TRUE(encoded[0].pixels);
    EXPECT_EQ(encoded[1].bpc, 8);
    EXPECT_EQ(encoded[1].transfer, 13);
}

TEST(SVGRenderScreenshotTest, aDeferredChainTakesTheRequestItself)
{
    SVGDisplayHeadless display(64, 48, 60, 3, 4);
    bool changed = false;
    display.configure(64, 48, false, 3, 1.0, svg::sRGB, *svg::DisplayInfo::makeSDR(), changed);
    ASSERT_TRUE(display.startDisplay());
    // The chain answers the request when it stops (after this block): the count outlives both.
    int calls = 0;
    {
        RenderRig rig;
        rig.render->setSwapChain(display.getSwapChain());
        ASSERT_TRUE(display.getSwapChain()->deferred);
        rig.render->requestScreenshot(
            [&](std::unique_ptr<unsigned char[]>&&, unsigned long, int, int, int, const std::string&) { ++calls; },
            GLibPtr<GTask>(), svg::ScreenshotFormat::CodecPNG, 0);
        EXPECT_EQ(rig.render->pendingScreenshots(), 0u);
        EXPECT_EQ(calls, 0);
        rig.render->setSwapChain(nullptr);
    }
    display.stopDisplay();
    EXPECT_EQ(calls, 1);
    display.releaseDisplay();
}

// Requests nobody will serve any more are answered with an error when the renderer goes.
TEST(SVGRenderScreenshotTest, requestsLeftAtTheEndAreAnsweredWithAnError)
{
    std::vector<std::string> errors;
    {
        RenderRig rig;
        for (int i = 0; i < 2; ++i)
            rig.render->requestScreenshot(
                [&](std::unique_ptr<unsigned char[]>&&, unsigned long, int, int, int, const std::string& e) {
                    errors.push_back(e);
                },
                GLibPtr<GTask>(), svg::ScreenshotFormat::CodecPNG, 0);
    }
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Screenshot request dropped: the renderer stopped");
}

// ---- start: COM ports ----

// A port whose protocol cannot be fetched is skipped (never driven with half a machine); the
// others are opened; rendering goes on.
TEST(SVGRenderControlTest, comPortsThatCannotStartAreLoggedAndTheRendererGoesOn)
{
    static std::string s_missing;
    Scratch dir;
    s_missing = dir.file("missing-protocol.xml");
    RenderRig rig(3, FrameDuration(1, 50), 64, 48, [](SVGRenderConfig& c) {
        SVGRenderConfig::ComFsmConfig one;
        one.dev = "/nonexistent/ttyQOV1";
        c.serialPorts[1] = one;
        SVGRenderConfig::ComFsmConfig two;
        two.dev = "/nonexistent/ttyQOV2";
        two.href = URI::fromFileName(s_missing);
        c.serialPorts[2] = two;
    });
    LogCapture log(SVGDisplay::loggerName(SVGDisplay::ComPortFsm));
    EXPECT_EQ(rig.render->startRendering(false), 0);
    ASSERT_NE(rig.render->automaton(), nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("INFO Checking COM ports: 2 ready to start"), std::string::npos) << text;
    // The device-control automaton keeps a port whose device is absent until it appears, or
    // refuses it; either way the renderer says which.
    EXPECT_TRUE(text.find("WARN Cannot start COM1 automaton: ") != std::string::npos ||
                text.find("INFO COM1 automaton started (target=\"\")") != std::string::npos)
        << text;
    EXPECT_NE(text.find("WARN Cannot get COM2 configuration file '"), std::string::npos) << text;
    EXPECT_EQ(text.find("COM2 automaton"), std::string::npos) << text;
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    EXPECT_TRUE(rig.frames(2));
    // Safe mode afterwards: the automaton is shut down and none is left.
    EXPECT_EQ(rig.render->startRendering(true), 0);
    EXPECT_EQ(rig.render->automaton(), nullptr);
}

// ---- geometry ----

// A generated wrapper follows a new output size in place: its viewBox changes, nothing is
// opened again. A document of its own keeps its viewBox.
TEST(SVGRenderControlTest, aNewOutputSizeResizesAWrapperInPlace)
{
    RenderRig rig;
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
        0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9,
        0xfe, 0x92, 0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const std::string picture =
        rig.scratch.write("one.png", std::string(reinterpret_cast<const char*>(png), sizeof png));
    ASSERT_EQ(rig.render->openURI(URI::fromFileName(picture), nullptr), 0);
    ASSERT_TRUE(rig.frames(1));
    auto viewBox = [&] {
        svg::Container* root = rig.render->topLevel()->topContainer();
        auto* e = static_cast<svg::SVG*>(root->getRootElement());
        svg::SVGRect r;
        e->getRectTrait(5, false, svg::ClockValue(svg::ticks(0)), r);
        return std::pair{r.width, r.height};
    };
    EXPECT_EQ(viewBox(), (std::pair{64.0f, 48.0f}));
    const svg::Container* before = rig.render->topLevel()->topContainer();
    rig.render->setDim(800, 600, 0, 0, AspectOther, 0, "", 0, 0);
    EXPECT_EQ(viewBox(), (std::pair{800.0f, 600.0f}));
    EXPECT_EQ(rig.render->topLevel()->topContainer(), before);
    EXPECT_TRUE(rig.render->isWrapper());
    EXPECT_TRUE(rig.render->mustReopen(640, 480));
    EXPECT_FALSE(rig.render->mustReopen(800, 600));
    ASSERT_EQ(rig.open(filledDocument(64, 48, "white")), 0);
    rig.render->setDim(1024, 768, 0, 0, AspectOther, 0, "", 0, 0);
    EXPECT_EQ(viewBox(), (std::pair{64.0f, 48.0f}));
}
