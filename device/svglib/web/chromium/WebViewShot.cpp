// webview-shot: one page view of the browser engine, its first frame written as PNG.
//   webview-shot [--size WxH] [--zoom Z] [--transparent] [--wait MS] URL out.png
// Exit status 0 on success, 1 when the page showed nothing in time, 2 on bad arguments.
#include "device/svglib/web/chromium/ChromiumWebView.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/AppPaths.h"
#include "utils/qovlog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    std::fprintf(stderr, "usage: webview-shot [--size WxH] [--zoom Z] [--transparent] [--wait MS] URL out.png\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int width = 1280, height = 720, waitMs = 10000;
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
        } else if (a == "--transparent") {
            transparent = true;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 2 || !(zoom > 0))
        return usage();
    char scratch[] = "/tmp/webview-shot-XXXXXX";
    if (!mkdtemp(scratch))
        return 1;
    chmod(scratch, 0755);
    qovlog::configureBasic(true, false);
    qovInitPaths("telvora", scratch);
    int status = 1;
    {
        svg::WebKitChromium engine(nullptr);
        auto view = std::static_pointer_cast<svg::ChromiumWebView>(engine.createWebView(nullptr, URI(), false));
        if (view) {
            const int rw = static_cast<int>(width * zoom + 0.5f), rh = static_cast<int>(height * zoom + 0.5f);
            view->setAlpha(transparent);
            view->setViewport(rw, rh, width, height, zoom, 0, 0, width, height);
            view->setOpenOptions(svg::WebView::ScrollbarShown, "", "", false, false, URI::Origin());
            if (view->setURI(URI::fromString(rest[0]), svg::ClockValue()) && view->waitShown(waitMs)) {
                // The first frame comes while the page may still paint: give it a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
