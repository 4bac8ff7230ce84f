// svg::HeadlessGLDevice: a GLDevice for tests and tools on EGL's surfaceless platform: an
// OpenGL ES 3.2 context with a pbuffer as framebuffer 0, no display needed (Mesa's software
// rasteriser serves it on machines without a GPU). Entry points can be replaced by name
// before init (call counts, fake answers, injected errors). One thread holds it at a time.
#pragma once

#include "device/svglib/gpu/GLDevice.h"

#include <functional>
#include <memory>

namespace svg {

class HeadlessGLDevice : public GLDevice {
public:
    // name, the real entry point (may be null) -> the pointer to hand out.
    using ProcHook = std::function<void*(const char* name, void* real)>;

    // Null when EGL cannot give a surfaceless ES 3.2 context; not yet initialised.
    static std::unique_ptr<HeadlessGLDevice> create(int width, int height, RenderingMode mode = sRGB,
                                                    const std::shared_ptr<DisplayInfo>& display = nullptr,
                                                    ProcHook hook = nullptr);
    ~HeadlessGLDevice() override;

    bool makeCurrent(bool current) override;
    bool swapBuffers() override;
    void* getProcAddress(const char* name) override;

    int width() const { return m_nWidth; }
    int height() const { return m_nHeight; }

private:
    struct EGLState;
    HeadlessGLDevice(RenderingMode mode, const std::shared_ptr<DisplayInfo>& display, ProcHook hook);

    std::unique_ptr<EGLState> m_pEGL;
    ProcHook m_hook;
    int m_nWidth = 0, m_nHeight = 0;
};

} // namespace svg
