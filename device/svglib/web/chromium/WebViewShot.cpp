// webview-shot: one page view of an HTML engine, its first frame written as PNG.
//   webview-shot [--engine 1|2] [--driver PATH] [--size WxH] [--zoom Z] [--transparent] [--wait MS] URL out.png
// Engine 2 (the default) is the browser engine; engine 1 the headless renderer, whose driver
// (`telvora-webrender`: by default the one this program was built with, else the engine's own
// choice) writes the frame file that is copied. Either way the picture is the page's once no
// new frame came for half a second (or at --wait, counted from the browser's start, or from the
// driver's start-up line).
// Exit status 0 on success, 1 when the page showed nothing in time, 2 on bad arguments.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/web/chromium/ChromiumWebView.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/web/webrender/WebKitWebRender.h"
#include "device/svglib/web/webrender/WebRenderWebView.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/AppPaths.h"
#include "utils/qovlog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <png.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool writePNG(const std::string& path, int w, int h, std::vector<unsigned char> bgra)
{
    // Back from premultiplied to straight alpha.
    for (size_t i = 0; i < bgra.size(); i += 4) {
        const unsigned a = bgra[i + 3];
        if (a != 0 && a != 255)
            for (int k = 0; k < 3; ++k)
                bgra[i + k] = static_cast<unsigned char>(std::min(255u, (bgra[i + k] * 255 + a / 2) / a));
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, path.c_str(), 0, bgra.data(), w * 4, nullptr) != 0;
}

int usage()
{
    std::fprintf(stderr, "usage: webview-shot [--engine 1|2] [--driver PATH] [--size WxH] [--zoom Z] [--transparent] "
                         "[--wait MS] URL out.png\n");
    return 2;
}

// Polls `fresh` (true: a new frame came) until no new frame came for kSettleMs after the
// first one (or, with `started`, after it turned true), or until the deadline.
constexpr int kSettleMs = 500;

template <class Fresh>
void settle(std::chrono::steady_clock::time_point deadline, Fresh fresh, const bool* started = nullptr)
{
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        if (fresh())
            last = std::chrono::steady_clock::now();
        if ((!started || *started) && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(kSettleMs))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The headless renderer: the driver's frame file of the page, once it has settled.
int shotWithDriver(const std::string& url, const std::string& out, int width, int height, float zoom,
                   bool transparent, int waitMs)
{
    int status = 1;
    // The engine talks to its driver through the resource factory's HTTP client.
    ResourceFactoryConfig config;
    config.enable = false;
    config.tempDir = qovInitialDir() + "factory/";
    ResourceFactory factory(&config, "");
    svg::WebKitWebRender engine(&factory, "127.0.0.1", 0);
    auto view = std::static_pointer_cast<svg::WebRenderWebView>(engine.createWebView(nullptr, URI(), false));
    const int rw = static_cast<int>(width * zoom + 0.5f), rh = static_cast<int>(height * zoom + 0.5f);
    view->setAlpha(transparent);
    view->setViewport(rw, rh, width, height, zoom, 0, 0, width, height);
    if (!view->setURI(URI::fromString(url), svg::ClockValue()))
        return 1;
    // The wait is the page's, as with the browser engine (whose start comes before it): it
    // starts once the driver is up, which the engine bounds itself.
    const auto up = std::chrono::steady_clock::now() + std::chrono::milliseconds(svg::WebKitWebRender::ms_nStartBoundMs);
    while (engine.announcedPort() == 0 && std::chrono::steady_clock::now() < up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool seen = false;
    settle(deadline, [&] {
        svg::TextInputMode mode;
        const int32_t s = view->pollStatus(mode);
        const bool fresh = s == svg::WebView::StatusFirstFrame || s == svg::WebView::StatusNewFrame;
        seen = seen || fresh;
        return fresh;
    }, &seen);
    if (seen) {
        std::ifstream in(view->framePath(), std::ios::binary);
        std::ofstream o(out, std::ios::binary);
        o << in.rdbuf();
        status = in && o ? 0 : 1;
        std::printf("%s\n", view->framePath().c_str());
    }
    view.reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    int width = 1280, height = 720, waitMs = 10000, kind = 2;
    std::string driver;
    float zoom = 1;
    bool transparent = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
                return usage();
        } else if (a == "--zoom" && i + 1 < argc) {
            zoom = std::strtof(argv[++i], nullptr);
        } else if (a == "--wait" && i + 1 < argc) {
            waitMs = std::atoi(argv[++i]);
        } else if (a == "--engine" && i + 1 < argc) {
            kind = std::atoi(argv[++i]);
        } else if (a == "--driver" && i + 1 < argc) {
            driver = argv[++i];
        } else if (a == "--transparent") {
            transparent = true;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 2 || !(zoom > 0) || (kind != 1 && kind != 2))
        return usage();
    char scratch[] = "/tmp/webview-shot-XXXXXX";
    if (!mkdtemp(scratch))
        return 1;
    chmod(scratch, 0755);
    qovlog::configureBasic(true, false);
    qovInitPaths("telvora", scratch);
    int status = 1;
    if (kind == 1) {
#ifdef QOV_WEBRENDER_DRIVER
        if (driver.empty() && access(QOV_WEBRENDER_DRIVER, X_OK) == 0)
            driver = QOV_WEBRENDER_DRIVER;
#endif
        svg::WebKitWebRender::ms_strDriverPath = driver;
        status = shotWithDriver(rest[0], rest[1], width, height, zoom, transparent, waitMs);
    } else {
        // A picture to keep: lossless frames, as the other engine's driver has.
        svg::WebKitChromium::ms_bLosslessFrames = true;
        svg::WebKitChromium engine(nullptr);
        auto view = std::static_pointer_cast<svg::ChromiumWebView>(engine.createWebView(nullptr, URI(), false));
        if (view) {
            const int rw = static_cast<int>(width * zoom + 0.5f), rh = static_cast<int>(height * zoom + 0.5f);
            view->setAlpha(transparent);
            view->setViewport(rw, rh, width, height, zoom, 0, 0, width, height);
            view->setOpenOptions(svg::WebView::ScrollbarShown, "", "", false, false, URI::Origin());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            if (view->setURI(URI::fromString(rest[0]), svg::ClockValue()) && view->waitShown(waitMs)) {
                // The first frame comes while the page may still paint: the picture is the one
                // that stays, as with the other engine.
                settle(deadline, [&] {
                    svg::TextInputMode mode;
                    return view->pollStatus(mode) == svg::WebView::StatusNewFrame;
                });
                int w = 0, h = 0;
                std::vector<unsigned char> pixels;
                if (view->copyFrame(w, h, pixels) && writePNG(rest[1], w, h, std::move(pixels)))
                    status = 0;
            }
            view.reset();
        }
    }
    std::string rm = std::string("rm -rf '") + scratch + "'";
    if (std::system(rm.c_str()) != 0)
        status = status ? status : 1;
    return status;
}
