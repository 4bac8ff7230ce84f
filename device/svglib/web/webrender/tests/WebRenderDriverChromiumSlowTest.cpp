// The headless renderer's picture of a page beside a second Chromium's own screenshot of it at the
// same size (`--screenshot --window-size=W,H`, as the same unprivileged user): ImageMagick's
// absolute-error count between the driver's frame file and the screenshot is 0.
#include "device/svglib/web/webrender/WebKitWebRender.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/web/webrender/WebRenderWebView.h"
#include "utils/AppPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

namespace svg {
namespace {

std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(WebRenderDriverChromiumSlowTest, theDriversFrameEqualsChromiumsOwnScreenshot)
{
    if (access("/usr/lib/chromium/chromium", X_OK) != 0 || access("/usr/bin/compare", X_OK) != 0)
        GTEST_SKIP() << "needs Chromium and ImageMagick";
    const std::string dir = qovtest::makeTempDir("webrender-pixels");
    chmod(dir.c_str(), 0777);
    qovInitPaths("telvora", dir);
    WebKitWebRender::ms_strDriverPath = QOV_WEBRENDER_DRIVER;
    qovtest::Nginx web("    types { text/html html; }\n");
    qovtest::writeFile(web.www + "/page.html",
                       "<!doctype html><html><body style='margin:0;background:#fff'>"
                       "<div style='position:absolute;left:40px;top:30px;width:300px;height:200px;background:#3a7'></div>"
                       "<div style='position:absolute;left:400px;top:300px;width:200px;height:100px;"
                       "border-radius:30px;background:linear-gradient(45deg,#2040ff,#20ff80)'></div>"
                       "<p style='position:absolute;left:40px;top:450px;font:24px sans-serif'>Signage <b>bold</b></p>"
                       "</body></html>");
    std::string frame;
    {
        ResourceFactoryConfig config;
        config.enable = false;
        config.tempDir = dir + "/factory/";
        ResourceFactory factory(&config, "");
        WebKitWebRender engine(&factory, "127.0.0.1", 0);
        auto v = std::static_pointer_cast<WebRenderWebView>(engine.createWebView(nullptr, URI(), false));
        v->setViewport(800, 600, 800, 600, 1, 0, 0, 800, 600);
        ASSERT_TRUE(v->setURI(URI::fromString(web.url("/page.html")), ClockValue()));
        // Settled: a frame, then none new for a second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto last = std::chrono::steady_clock::now();
        bool seen = false;
        TextInputMode mode;
        while (std::chrono::steady_clock::now() < deadline) {
            const int32_t s = v->pollStatus(mode);
            if (s == WebView::StatusFirstFrame || s == WebView::StatusNewFrame) {
                seen = true;
                last = std::chrono::steady_clock::now();
            }
            if (seen && std::chrono::steady_clock::now() - last > std::chrono::seconds(1))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(seen) << "no frame file";
        frame = dir + "/ours.png";
        ASSERT_EQ(std::system(("cp '" + v->framePath() + "' '" + frame + "'").c_str()), 0);
    }
    const std::string shot = dir + "/shot";
    mkdir(shot.c_str(), 0700);
    chmod(shot.c_str(), 0777); // the screenshot is written by the unprivileged user
    const std::string chromium = std::string(geteuid() == 0 ? "runuser -u nobody -- " : "") +
                                 "/usr/lib/chromium/chromium --headless --disable-gpu --no-first-run "
                                 "--disable-background-networking --disable-component-update --disable-sync "
                                 "--hide-scrollbars --user-data-dir=" + shot + "/profile --screenshot=" + shot +
                                 "/ref.png --window-size=800,600 " + web.url("/page.html") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(chromium.c_str()), 0) << chromium;
    const std::string ae = run("compare -metric AE '" + frame + "' '" + shot + "/ref.png' '" + dir + "/diff.png' 2>&1");
    EXPECT_EQ(ae, "0") << "differing pixels";
    WebKitWebRender::ms_strDriverPath.clear();
    qovtest::removeTree(dir);
}

} // namespace
} // namespace svg
