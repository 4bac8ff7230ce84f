// The EGL output device's benches' rig: a stand-in card with 1 to n connectors (16 × 8 at 60 Hz
// each, side by side), the headless window system over it, and an EGL device created on them.
#pragma once

#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/gpu/testing/HeadlessGBM.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/style/DisplayInfo.h"
#include "modeset/DrmDevice.h"
#include "modeset/Logger.h"
#include "modeset/testing/FakeCard.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace eglbench {

// Drops every message, so the device code can log without adding output to a measured run.
class SilentLogger : public flog::Logger {
public:
    void logMessageAtLevel(flog::LogLevel, const std::string&) override {}
};

// Only the visible size and sync positions follow the arguments. The totals and clock are fixed,
// and they alone set the rate: 148500 kHz / (2200 * 1125) = 60 Hz.
inline drmModeModeInfo mode60(uint16_t width, uint16_t height)
{
    drmModeModeInfo m = {};
    m.hdisplay = width;
    m.vdisplay = height;
    m.hsync_start = uint16_t(width + 2);
    m.hsync_end = uint16_t(width + 4);
    m.vsync_start = uint16_t(height + 1);
    m.vsync_end = uint16_t(height + 2);
    m.htotal = 2200;
    m.vtotal = 1125;
    m.clock = 148500;
    m.vrefresh = 60;
    return m;
}

struct Rig {
    explicit Rig(unsigned outputs)
    {
        // The static initialiser runs the detection once per process, however many rigs are made.
        // Only the two globals are kept; the six local flags just satisfy the signature.
        static const bool detected = [] {
            bool sse2, sse3, ssse3, sse41, sse42, avx;
            ::get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &::gs_bHasAVX2, &::gs_bHasF16C);
            return true;
        }();
        (void)detected;
        // mkdtemp replaces the X's in this array, so it has to be writable, and each rig gets a
        // folder of its own.
        char tmpl[] = "/tmp/qov-egl-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        modeset::DrmDevice::setCardDirectory(dir);
        card = std::make_unique<modeset::testing::FakeCard>(dir, 0);
        gbm = std::make_unique<svg::HeadlessGBM>(card.get());
        std::vector<uint32_t> conns;
        for (unsigned i = 0; i < outputs; ++i) {
            modeset::testing::FakeCard::ConnectorSpec spec;
            spec.index = i + 1;
            conns.push_back(card->addConnector(spec));
        }
        for (unsigned i = 0; i < outputs; ++i)
            crtcs.push_back(card->addCrtc());
        // Each plane gets a mask with a single bit, 1, 2, 4 and so on, matching the index of its
        // output.
        for (unsigned i = 0; i < outputs; ++i)
            planes.push_back(card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1u << i));
        for (unsigned i = 0; i < outputs; ++i)
            card->showMode(crtcs[i], mode60(16, 8), conns[i]);
        drm = std::make_shared<modeset::DrmDevice>(0, &log);
        drm->open(std::chrono::seconds(0), false);
        std::string text;
        // Two outputs give "card0-HDMI-A-1:0,card0-HDMI-A-2:16"; the step of 16 is the mode's
        // width, which puts them side by side.
        for (unsigned i = 0; i < outputs; ++i)
            text += (i ? "," : "") + std::string("card0-HDMI-A-") + std::to_string(i + 1) + ":" + std::to_string(16 * i);
        device = std::make_unique<svg::EGLDevice>(svg::sRGB, std::make_shared<svg::DisplayInfo>());
        std::string error;
        // The error text is dropped, so a bench learns of a failure only from ok and must test it
        // before using device.
        ok = device->create(0, text, drm, {}, {}, nullptr, nullptr, error);
    }
    ~Rig()
    {
        // Users go before what they use: the device before the DRM device, the window system
        // before the card whose raw pointer it was given. The folder is removed last, once the
        // card directory setting no longer names it.
        device.reset();
        drm.reset();
        gbm.reset();
        card.reset();
        modeset::DrmDevice::setCardDirectory("/dev/dri");
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    // The DRM device holds a pointer to this logger, so it is declared ahead of drm and destroyed
    // after it.
    SilentLogger log;
    std::unique_ptr<modeset::testing::FakeCard> card;
    std::unique_ptr<svg::HeadlessGBM> gbm;
    std::shared_ptr<modeset::DrmDevice> drm;
    std::unique_ptr<svg::EGLDevice> device;
    std::vector<uint32_t> crtcs, planes;
    bool ok = false;
};

} // namespace eglbench
