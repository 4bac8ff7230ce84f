// EGLRig: a stand-in card with N outputs (connector, CRTC, primary plane each, a current mode
// shown), the headless window system over it, the mode-setting device opened on it, and an EGL
// device to create. A small driver stands in for the EGL display output.
#pragma once

#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/testing/HeadlessGBM.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/style/DisplayInfo.h"
#include "modeset/DrmDevice.h"
#include "modeset/Logger.h"
#include "modeset/testing/FakeCard.h"

#include <GLES3/gl32.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace svg::egltest {

// Stores the text of each message and drops its level, so create() can quote the lines when it
// fails.
class QuietLogger : public flog::Logger {
public:
    void logMessageAtLevel(flog::LogLevel, const std::string& message) override { lines.push_back(message); }
    std::vector<std::string> lines;
};

// A zero clock or total picks a default: 8 pixels and 4 lines of blanking. The clock is whole kHz,
// rounded down, so tiny modes land a little under 60 Hz: 16x8 has totals 24x12, and 24 * 12 * 60 /
// 1000 gives 17 kHz, about 59 Hz. For an exact rate pass all three, as in 148500, 2200, 1125.
inline drmModeModeInfo modeOf(uint16_t width, uint16_t height, uint32_t clockKHz = 0, uint16_t htotal = 0,
                              uint16_t vtotal = 0)
{
    drmModeModeInfo m = {};
    m.hdisplay = width;
    m.vdisplay = height;
    m.htotal = htotal ? htotal : uint16_t(width + 8);
    m.vtotal = vtotal ? vtotal : uint16_t(height + 4);
    // 60 Hz unless told.
    m.clock = clockKHz ? clockKHz : uint32_t(uint64_t(m.htotal) * m.vtotal * 60 / 1000);
    m.hsync_start = uint16_t(width + 2);
    m.hsync_end = uint16_t(width + 4);
    m.vsync_start = uint16_t(height + 1);
    m.vsync_end = uint16_t(height + 2);
    m.vrefresh = 60;
    return m;
}

struct EGLRig {
    explicit EGLRig(std::vector<drmModeModeInfo> modes, bool connected = true)
    {
        // The CPU feature globals are filled once per process, by the first rig built.
        static const bool detected = [] {
            bool sse2, sse3, ssse3, sse41, sse42, avx;
            ::get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &::gs_bHasAVX2, &::gs_bHasF16C);
            return true;
        }();
        (void)detected;
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/qov-egl-XXXXXX";
        dir = mkdtemp(tmpl);
        // This is a static setting that outlives the rig, which is why the destructor puts
        // /dev/dri back.
        modeset::DrmDevice::setCardDirectory(dir);
        card = std::make_unique<modeset::testing::FakeCard>(dir, 0);
        gbm = std::make_unique<HeadlessGBM>(card.get());
        for (size_t i = 0; i < modes.size(); ++i) {
            modeset::testing::FakeCard::ConnectorSpec spec;
            spec.index = uint32_t(i + 1);
            spec.connected = connected;
            conns.push_back(card->addConnector(spec));
        }
        for (size_t i = 0; i < modes.size(); ++i)
            crtcs.push_back(card->addCrtc());
        // Bit i of the mask ties plane i to the i-th CRTC: masks 1, 2 and 4 for three outputs.
        for (size_t i = 0; i < modes.size(); ++i)
            planes.push_back(card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1u << i));
        for (size_t i = 0; i < modes.size(); ++i)
            card->showMode(crtcs[i], modes[i], conns[i]);
        // The device gets a raw pointer to log, so log is declared before drm and is destroyed
        // after it.
        drm = std::make_shared<modeset::DrmDevice>(0, &log);
        drm->open(std::chrono::seconds(0), false);
    }
    // Tears down from user to used: the EGL device before the mode-setting device, and the window
    // system before the card it points to. The directory goes last, once nothing is open on it.
    ~EGLRig()
    {
        device.reset();
        drm.reset();
        gbm.reset();
        card.reset();
        modeset::DrmDevice::setCardDirectory("/dev/dri");
        std::filesystem::remove_all(dir);
    }

    // Makes the device and creates it; the error text of a failure in `error`.
    bool create(const std::string& outputs = "", RenderingMode mode = sRGB,
                std::shared_ptr<DisplayInfo> display = nullptr, const ContentOutputMap& content = {},
                std::vector<modeset::OutputModeRequest> requests = {})
    {
        if (!display)
            display = std::make_shared<DisplayInfo>();
        this->display = display;
        // On a second call the new device is constructed while the old one still exists; the
        // assignment then destroys the old one before create() runs.
        device = std::make_unique<EGLDevice>(mode, display);
        error.clear();
        const bool ok = device->create(0, outputs, drm, requests, content, nullptr, nullptr, error);
        // The log is not cleared between calls, so the text can also hold lines from earlier ones.
        if (!ok) {
            for (const auto& l : log.lines)
                error += "\n  modeset: " + l;
        }
        return ok;
    }
    // Works because crtcs and planes share their index. An unknown CRTC gives 0, which is no valid
    // DRM object id.
    uint32_t planeOf(uint32_t crtc) const
    {
        for (size_t i = 0; i < crtcs.size(); ++i) {
            if (crtcs[i] == crtc)
                return planes[i];
        }
        return 0;
    }

    std::string dir;
    QuietLogger log;
    std::unique_ptr<modeset::testing::FakeCard> card;
    std::unique_ptr<HeadlessGBM> gbm;
    std::shared_ptr<modeset::DrmDevice> drm;
    std::shared_ptr<DisplayInfo> display;
    std::unique_ptr<EGLDevice> device;
    // Parallel lists: index i in all three belongs to modes[i].
    std::vector<uint32_t> conns, crtcs, planes;
    std::string error;
};

// The RGBA bytes of a texture, read through a framebuffer.
inline std::vector<uint8_t> readTexture(EGLDevice& d, unsigned texture, int w, int h)
{
    // Needs the device's context current, and leaves framebuffer 0 bound rather than the one bound
    // before.
    const GLFunctions& g = d.gl();
    GLuint fb = 0;
    g.glGenFramebuffers(1, &fb);
    g.glBindFramebuffer(GL_FRAMEBUFFER, fb);
    auto attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(d.getProcAddress("glFramebufferTexture2D"));
    attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Rows of 4-byte pixels meet GL's default pack alignment of 4, so there is no padding: 3x2
    // takes 24 bytes. Row 0 is GL's y = 0.
    std::vector<uint8_t> out(size_t(w) * h * 4);
    g.glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    g.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.glDeleteFramebuffers(1, &fb);
    return out;
}

} // namespace svg::egltest
