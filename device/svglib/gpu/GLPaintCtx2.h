// svg::GLPaintCtx2: the scene context of a GLDevice that renders into GL framebuffer 0
// (on-screen) or into a framebuffer object over its own texture (off-screen, handed on as a
// GLSurface), with GL sync fences and read-back into memory. GL thread only; getSurface takes
// the context mutex around finishing the scene.
#pragma once

#include "device/svglib/paint/PaintCtxGPU.h"

#include <cstdint>
#include <memory>

namespace svg {

class GLDevice;
class GLSurface;

class GLPaintCtx2 : public PaintCtxGPU {
public:
    class GLFence : public PaintCtxGPU::GPUFence {
    public:
        ~GLFence() override;
        // Never waits: false before insert and while the GPU has not got there.
        bool reached() override;
        void insert(PaintDeviceGPU* device) override;

    private:
        GLDevice* m_pDevice = nullptr;
        void* m_pSync = nullptr; // GLsync
    };

    // Profiling labels for every context made from now on.
    static bool ms_bProfiling;

    GLPaintCtx2(GLDevice* device, SurfaceType type, int width, int height, int x, int y, bool onScreen);
    ~GLPaintCtx2() override;

    SurfacePtr getSurface(Backend backend) override;
    // The context's pixels, top row first: A8 rows, 8-bit ARGB words, 10-bit words or half
    // floats by the frame-buffer format and eightBits; null on a GL error or when the size
    // cannot be held.
    std::unique_ptr<void, AlignedFree> readPixels(bool eightBits, int& bitsPerComponent, int& stride) override;
    bool beginScene() override;
    bool endScene() override;
    std::shared_ptr<GPUFence> makeFence() override;

    unsigned framebuffer() const { return m_nFramebuffer; }
    const std::shared_ptr<GLSurface>& ownSurface() const { return m_pSurface; }
    bool onScreen() const { return m_bOnScreen; }

private:
    GLDevice* m_pGLDevice;
    bool m_bOnScreen;
    unsigned m_nFramebuffer = 0;
    std::shared_ptr<GLSurface> m_pSurface;
    bool m_bRestore = false;
    unsigned m_nSavedFramebuffer = 0;
    int m_nSavedWidth = 0, m_nSavedHeight = 0;
};

} // namespace svg
