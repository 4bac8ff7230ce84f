// telvora-standin-card: the player program over a stand-in DRM card and the headless window
// system, for tests and for looking at what the EGL output shows on a machine without a GPU. The
// card has one connected HDMI output with a 1920 × 1080 60 Hz EDID, showing that mode. Its own
// option `-scanout DIR` (taken out before the player sees the command line) writes what the
// card's plane shows once a second as DIR/scanout-NNNN.png, and `-flips FILE X Y W H` writes one
// line per flip commit, "NS R G B": the system-clock time a card would show that picture from (the
// vblank after the commit, one frame period on) and the mean colour of that region of it, so
// that a test can see when a picture reached the screen; everything else is telvora's. At the
// end it prints how many flip commits the card took and how many of their flips completed.
#include "device/svglib/gpu/testing/HeadlessGBM.h"
#include "device/svgrender/SVGDisplayEGL.h"
#include "device/telvora/TelvoraMain.h"
#include "modeset/DrmDevice.h"
#include "modeset/testing/FakeCard.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

drmModeModeInfo mode1080p60()
{
    drmModeModeInfo m = {};
    m.clock = 148500;
    m.hdisplay = 1920;
    m.hsync_start = 2008;
    m.hsync_end = 2052;
    m.htotal = 2200;
    m.vdisplay = 1080;
    m.vsync_start = 1084;
    m.vsync_end = 1089;
    m.vtotal = 1125;
    m.vrefresh = 60;
    m.flags = DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_PVSYNC;
    m.type = DRM_MODE_TYPE_PREFERRED | DRM_MODE_TYPE_DRIVER;
    std::strcpy(m.name, "1920x1080");
    return m;
}

// The plane's picture as a PNG; false while the plane shows nothing.
bool writeScanout(const modeset::testing::FakeCard& card, uint32_t plane, const std::string& path)
{
    std::vector<uint32_t> pixels;
    modeset::testing::FakeCard::Scanout s;
    try {
        s = card.scanout(plane);
        pixels = card.shown(plane);
    } catch (const std::exception&) {
        return false;
    }
    const int w = int(s.crtcW), h = int(s.crtcH);
    if (w <= 0 || h <= 0 || pixels.size() != size_t(w) * size_t(h))
        return false;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_RGB24, w, h,
                                            w * 4);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// The mean colour of a region of a framebuffer, from a grid of at most 16 × 16 of its pixels.
bool regionMean(const modeset::testing::FakeCard& card, uint32_t fb, const uint32_t region[4], double rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    const uint32_t sx = std::max(1u, region[2] / 16), sy = std::max(1u, region[3] / 16);
    unsigned n = 0;
    try {
        for (uint32_t y = region[1]; y < region[1] + region[3]; y += sy)
            for (uint32_t x = region[0]; x < region[0] + region[2]; x += sx) {
                const uint32_t v = card.pixel(fb, x, y);
                rgb[0] += (v >> 16) & 0xff;
                rgb[1] += (v >> 8) & 0xff;
                rgb[2] += v & 0xff;
                ++n;
            }
    } catch (const std::exception&) {
        return false;
    }
    for (int c = 0; c < 3; ++c)
        rgb[c] = n ? rgb[c] / n : 0;
    return n > 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string scanoutDir, flipsFile;
    uint32_t flipsRegion[4] = {};
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-scanout") == 0 && i + 1 < argc) {
            scanoutDir = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "-flips") == 0 && i + 5 < argc) {
            flipsFile = argv[++i];
            for (uint32_t& v : flipsRegion)
                v = uint32_t(std::strtoul(argv[++i], nullptr, 10));
            continue;
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);

    char tmpl[] = "/tmp/qov-standin-card-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    modeset::DrmDevice::setCardDirectory(dir);
    SVGDisplayEGL::setBootImageDirectory(dir);
    SVGDisplayEGL::setModeFilePath(dir + "/config.json");
    int rc;
    {
        modeset::testing::FakeCard card(dir, 0);
        modeset::testing::FakeCard::ConnectorSpec spec;
        std::ifstream edid(QOV_STANDIN_EDID, std::ios::binary);
        spec.edid.assign(std::istreambuf_iterator<char>(edid), std::istreambuf_iterator<char>());
        const uint32_t connector = card.addConnector(spec);
        const uint32_t crtc = card.addCrtc();
        const uint32_t plane = card.addPlane(DRM_PLANE_TYPE_PRIMARY, 1);
        card.showMode(crtc, mode1080p60(), connector);
        svg::HeadlessGBM gbm(&card);
        // Every frame the output may have in flight holds a buffer object (16 at most).
        gbm.bufferObjects = 17;

        // Flip commits as they come (on the output's presenting thread): kept, written at the end.
        std::mutex flipsLock; // guards flips
        std::vector<std::string> flips;
        if (!flipsFile.empty()) {
            const int64_t period = int64_t(1000000000) / 60; // a frame of the 60 Hz mode
            card.refuse = [&](const modeset::testing::FakeCard::Commit& c) {
                if (c.testOnly() || !(c.flags & DRM_MODE_PAGE_FLIP_EVENT) || !c.has(plane, "FB_ID"))
                    return 0;
                const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count() +
                                   period;
                double rgb[3];
                if (regionMean(card, uint32_t(c.value(plane, "FB_ID")), flipsRegion, rgb)) {
                    char line[96];
                    std::snprintf(line, sizeof line, "%lld %.1f %.1f %.1f\n", static_cast<long long>(at), rgb[0],
                                  rgb[1], rgb[2]);
                    std::lock_guard<std::mutex> g(flipsLock);
                    flips.push_back(line);
                }
                return 0;
            };
        }

        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        std::thread scanout;
        if (!scanoutDir.empty()) {
            std::filesystem::create_directories(scanoutDir);
            scanout = std::thread([&] {
                unsigned n = 0;
                std::unique_lock<std::mutex> g(lock);
                while (!cv.wait_for(g, std::chrono::seconds(1), [&] { return done; })) {
                    char name[32];
                    std::snprintf(name, sizeof name, "/scanout-%04u.png", n);
                    if (writeScanout(card, plane, scanoutDir + name))
                        ++n;
                }
            });
        }
        rc = telvora_main(int(args.size()) - 1, args.data());
        if (!flipsFile.empty()) {
            card.refuse = nullptr;
            std::ofstream out(flipsFile);
            for (const std::string& f : flips)
                out << f;
        }
        // Every shown frame is one commit asking for a flip event, and each event came.
        unsigned flipCommits = 0;
        for (const auto& c : card.commits)
            flipCommits += !c.testOnly() && (c.flags & DRM_MODE_PAGE_FLIP_EVENT) && c.result == 0;
        std::printf("flip commits: %u, flips completed: %u\n", flipCommits, card.flipsCompleted);
        {
            std::lock_guard<std::mutex> g(lock);
            done = true;
        }
        cv.notify_all();
        if (scanout.joinable())
            scanout.join();
    }
    std::filesystem::remove_all(dir);
    return rc;
}
