// The real driver behind the engine: a page from loopback nginx rendered by headless Chromium
// into its frame file (first frame, unchanged, new frame), painted by the view clipped and padded
// white; commands without the launch's token are refused.
#include "device/svglib/web/webrender/WebKitWebRender.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/web/webrender/WebRenderWebView.h"
#include "device/svglib/web/webrender/driver/DriverCommands.h"
#include "utils/AppPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace svg {
namespace {

// Within 2 levels per channel.
bool near(const std::vector<int>& got, const std::vector<int>& want)
{
    for (size_t i = 0; i < want.size(); ++i)
        if (std::abs(got[i] - want[i]) > 2)
            return false;
    return true;
}

class WebRenderDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/lib/chromium/chromium", X_OK) != 0)
            GTEST_SKIP() << "no Chromium installed";
        m_strDir = qovtest::makeTempDir("webrender-driver");
        chmod(m_strDir.c_str(), 0755);
        qovInitPaths("telvora", m_strDir);
        WebKitWebRender::ms_strDriverPath = QOV_WEBRENDER_DRIVER;
        m_oConfig.enable = false;
        m_oConfig.tempDir = m_strDir + "/factory/";
        m_pFactory = std::make_unique<ResourceFactory>(&m_oConfig, "");
        m_pEngine = std::make_unique<WebKitWebRender>(m_pFactory.get(), "127.0.0.1", 0);
    }
    void TearDown() override
    {
        m_pEngine.reset();
        m_pFactory.reset();
        WebKitWebRender::ms_strDriverPath.clear();
        if (!m_strDir.empty())
            qovtest::removeTree(m_strDir);
    }
    bool waitStatus(WebView& v, int32_t want, int seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        TextInputMode mode;
        while (std::chrono::steady_clock::now() < deadline) {
            if (v.pollStatus(mode) == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string m_strDir;
    ResourceFactoryConfig m_oConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    std::unique_ptr<WebKitWebRender> m_pEngine;
};

// Processes whose command line names the folder (the driver's browser has its profile there).
std::vector<std::string> processesNaming(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends while it is read gives what was read so far: it names nothing.
        std::string cmd = qovtest::fileText((e.path() / "cmdline").string());
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(folder) != std::string::npos)
            found.push_back(pid + ": " + cmd.substr(0, 120));
    }
    return found;
}

TEST_F(WebRenderDriverTest, anEndedEngineLeavesNoBrowserProcess)
{
    qovtest::Nginx web("    types { text/html html; }\n");
    qovtest::writeFile(web.www + "/page.html", "<!doctype html><html><body style='background:#0f0'></body></html>");
    auto v = std::static_pointer_cast<WebRenderWebView>(m_pEngine->createWebView(nullptr, URI(), false));
    ASSERT_TRUE(v);
    v->setViewport(100, 50, 100, 50, 1, 0, 0, 1920, 1080);
    ASSERT_TRUE(v->setURI(URI::fromString(web.url("/page.html")), ClockValue()));
    ASSERT_TRUE(waitStatus(*v, WebView::StatusFirstFrame, 60)) << "no frame file";
    ASSERT_FALSE(processesNaming(m_strDir).empty()) << "the driver's browser runs below the web folder";
    v.reset();
    m_pEngine.reset();
    // The driver was asked to end and closed its browser before it did.
    const std::vector<std::string> left = processesNaming(m_strDir);
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first: " << (left.empty() ? "" : left[0]);
}

TEST_F(WebRenderDriverTest, aPageBecomesFrameFilesThatTheViewPaintsClippedAndPadded)
{
    qovtest::Nginx web("    types { text/html html; }\n");
    qovtest::writeFile(web.www + "/page.html",
                       "<!doctype html><html><body style='margin:0;background:#00f'><script>"
                       "setTimeout(function() { document.body.style.background = '#f00'; }, 1500)</script></body></html>");
    auto v = std::static_pointer_cast<WebRenderWebView>(m_pEngine->createWebView(nullptr, URI(), false));
    ASSERT_TRUE(v);
    v->setViewport(100, 50, 100, 50, 1, 0, 0, 1920, 1080);
    ASSERT_TRUE(v->setURI(URI::fromString(web.url("/page.html")), ClockValue()));
    ASSERT_TRUE(waitStatus(*v, WebView::StatusFirstFrame, 60)) << "no frame file";
    TextInputMode mode;
    EXPECT_EQ(v->pollStatus(mode), WebView::StatusUnchanged);
    testing::DocumentFrameDriver canvas(140, 60);
    PaintCtx* ctx = canvas.context();
    std::unique_ptr<void, AlignedFree> pixels;
    int bits = 0, stride = 0;
    // Cairo's pixels: B, G, R, A in memory.
    auto at = [&](int x, int y) {
        const unsigned char* p = static_cast<const unsigned char*>(pixels.get()) + y * stride + x * 4;
        return std::vector<int>{p[2], p[1], p[0], p[3]};
    };
    // Each new frame file is painted as it comes, until the page's red one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int newFrames = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        newFrames += v->pollStatus(mode) == WebView::StatusNewFrame;
        v->render(ctx, Matrix(), 1, svg::vector<Region>(), 1);
        ctx->flushSimple();
        pixels = ctx->readPixels(false, bits, stride);
        ASSERT_TRUE(pixels);
        if (near(at(50, 20), {255, 0, 0, 255}))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(newFrames, 1) << "the page's change gave no new frame";
    ASSERT_TRUE(near(at(50, 20), {255, 0, 0, 255})) << "the page's red frame";
    // A view of another render size paints the frame file it has (the driver's next frame
    // comes later): the 100 × 50 picture in 120 × 40 is clipped below and padded right.
    v->setViewport(120, 40, 100, 50, 1, 0, 0, 1920, 1080);
    v->clearAllCache(ctx);
    testing::DocumentFrameDriver second(140, 60);
    ctx = second.context();
    v->render(ctx, Matrix(), 1, svg::vector<Region>(), 1);
    ctx->flushSimple();
    pixels = ctx->readPixels(false, bits, stride);
    ASSERT_TRUE(pixels);
    EXPECT_TRUE(near(at(50, 20), {255, 0, 0, 255})) << "the page";
    EXPECT_TRUE(near(at(99, 39), {255, 0, 0, 255})) << "the page's last pixel in the render area";
    EXPECT_TRUE(near(at(110, 20), {255, 255, 255, 255})) << "the white strip";
    EXPECT_EQ(at(50, 45)[3], 0) << "clipped: nothing below the render area";
}

TEST_F(WebRenderDriverTest, commandsWithoutTheLaunchTokenAreRefused)
{
    m_pEngine->queueClose(99);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!m_pEngine->announcedPort() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const unsigned port = m_pEngine->announcedPort();
    ASSERT_NE(port, 0u);
    const std::string base = "curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(port) +
                             "/close?id=1'";
    for (const std::string& extra : {std::string(), std::string(" -H 'Authorization: Bearer 0123456789abcdef0123456789abcdef'")}) {
        FILE* p = popen((base + extra).c_str(), "r");
        ASSERT_TRUE(p);
        char code[8] = {};
        const size_t n = fread(code, 1, 3, p);
        pclose(p);
        EXPECT_EQ(std::string(code, n), "403") << extra;
    }
}

TEST(WebRenderDriverCommandsTest, commandsAreCheckedIntoPlainValues)
{
    const struct {
        const char* method;
        const char* path;
        const char* query;
        const char* body;
        const char* type;
        int status;
    } cases[] = {
        {"GET", "/close", "id=3", "", "", 200},
        {"GET", "/close", "id=0", "", "", 400},
        {"GET", "/close", "id=x", "", "", 400},
        {"GET", "/nothing", "id=1", "", "", 404},
        {"GET", "/click", "id=1&x=5&y=6&button=2", "", "", 200},
        {"GET", "/click", "id=1&x=5&y=6&button=3", "", "", 400},
        {"GET", "/keyDown", "code=Escape&flags=100663296&id=2", "", "", 200},
        {"GET", "/keyPress", "id=2&text=a%20b", "", "", 200},
        {"POST", "/open",
         "alpha=false&deviceHeight=1080&deviceWidth=1920&id=1&renderHeight=600&renderWidth=800&scrollX=0&scrollY=0&"
         "uri=http%3A%2F%2F127.0.0.1%2Fp.html&windowHeight=600&windowWidth=800&zoom=1",
         "pass=wonder%26land&user=alice", "application/x-www-form-urlencoded", 200},
        // Only web pages; no frame beyond 8192 a side.
        {"GET", "/open",
         "alpha=false&deviceHeight=1080&deviceWidth=1920&id=1&renderHeight=600&renderWidth=800&scrollX=0&scrollY=0&"
         "uri=file%3A%2F%2F%2Fetc%2Fpasswd&windowHeight=600&windowWidth=800&zoom=1",
         "", "", 400},
        {"GET", "/resize",
         "deviceHeight=1080&deviceWidth=1920&id=1&renderHeight=600&renderWidth=9000&scrollX=0&scrollY=0&"
         "windowHeight=600&windowWidth=800&zoom=1.5",
         "", "", 400},
        {"POST", "/open",
         "alpha=true&base=http%3A%2F%2F127.0.0.1%2F&deviceHeight=1080&deviceWidth=1920&id=4&renderHeight=600&"
         "renderWidth=800&scrollX=0&scrollY=0&windowHeight=600&windowWidth=800&zoom=0.75",
         "<p>x</p>", "text/html", 200},
    };
    for (const auto& c : cases) {
        webrender::Command out;
        int status = 0;
        const bool ok = webrender::parseCommand(c.method, c.path, c.query, c.body, c.type, out, status);
        EXPECT_EQ(status, c.status) << c.path << "?" << c.query;
        EXPECT_EQ(ok, c.status == 200) << c.path << "?" << c.query;
    }
    webrender::Command open;
    int status = 0;
    ASSERT_TRUE(webrender::parseCommand("POST", "/open", cases[8].query, cases[8].body, cases[8].type, open, status));
    EXPECT_EQ(open.user, "alice");
    EXPECT_EQ(open.pass, "wonder&land");
    EXPECT_EQ(open.uri, "http://127.0.0.1/p.html");
    EXPECT_EQ(open.renderWidth, 800);
    webrender::LaunchSecrets s;
    EXPECT_TRUE(webrender::parseLaunchPipe("token 0123456789abcdef0123456789abcdef\nproxy-auth u:p\n", s));
    EXPECT_EQ(s.proxyAuth, "u:p");
    EXPECT_FALSE(webrender::parseLaunchPipe("token short\n", s));
}

} // namespace
} // namespace svg
