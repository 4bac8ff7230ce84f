/*
 * Brings up an EGL display, an ES context and a pbuffer in one factory call and hands out a device
 * only when all three exist. The handles start at EGL's null values, and the destructor reads them
 * to undo just as much as was reached. Creation leaves no context current: the caller makes it
 * current on the thread that will use the device. Lookups of entry points then pass through the
 * hook, if there is one.
 */
#include "device/svglib/gpu/testing/HeadlessGLDevice.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

namespace svg {

struct HeadlessGLDevice::EGLState {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

HeadlessGLDevice::HeadlessGLDevice(RenderingMode mode, const std::shared_ptr<DisplayInfo>& display, ProcHook hook)
    : GLDevice(mode, display), m_pEGL(std::make_unique<EGLState>()), m_hook(std::move(hook))
{
}

std::unique_ptr<HeadlessGLDevice> HeadlessGLDevice::create(int width, int height, RenderingMode mode,
                                                           const std::shared_ptr<DisplayInfo>& display, ProcHook hook)
{
    // Two rasteriser threads and no on-disk shader cache: the build machines are shared.
    setenv("LP_NUM_THREADS", "2", 0);
    // With overwrite 0 a value already in the environment wins. Both are set ahead of the EGL
    // calls because Mesa reads them while it starts up.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    std::unique_ptr<HeadlessGLDevice> device(new HeadlessGLDevice(mode, display, std::move(hook)));
    EGLState& egl = *device->m_pEGL;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return nullptr;
    egl.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (egl.display == EGL_NO_DISPLAY || !eglInitialize(egl.display, nullptr, nullptr))
        return nullptr;
    // eglCreateContext uses the API bound on this thread, so a desktop GL binding left by other
    // code would otherwise decide the kind of context.
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return nullptr;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches and then reports a count of 0, so both
    // are checked.
    if (!eglChooseConfig(egl.display, configAttributes, &config, 1, &count) || count < 1)
        return nullptr;
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    egl.context = eglCreateContext(egl.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (egl.context == EGL_NO_CONTEXT)
        return nullptr;
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    egl.surface = eglCreatePbufferSurface(egl.display, config, surfaceAttributes);
    if (egl.surface == EGL_NO_SURFACE)
        return nullptr;
    device->m_nWidth = width;
    device->m_nHeight = height;
    return device;
}

HeadlessGLDevice::~HeadlessGLDevice()
{
    EGLState& egl = *m_pEGL;
    // GL objects can only be freed with their context current, so this runs before the context
    // goes. A device that create gave up on has no surface yet and skips it.
    if (egl.context != EGL_NO_CONTEXT && egl.surface != EGL_NO_SURFACE) {
        makeCurrent(true);
        collectGarbage();
        uninit();
    }
    if (egl.display != EGL_NO_DISPLAY) {
        // EGL puts off destroying a context or surface that is still current, so both are released
        // first.
        eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        setCurrent(false);
        if (egl.surface != EGL_NO_SURFACE)
            eglDestroySurface(egl.display, egl.surface);
        if (egl.context != EGL_NO_CONTEXT)
            eglDestroyContext(egl.display, egl.context);
        // The display stays initialised: EGL displays are per process and shared by devices.
    }
}

bool HeadlessGLDevice::makeCurrent(bool current)
{
    EGLState& egl = *m_pEGL;
    const bool ok = current ? eglMakeCurrent(egl.display, egl.surface, egl.surface, egl.context)
                            : eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // The base class's flag follows only a successful switch; after a failure it keeps its former
    // value.
    if (ok)
        setCurrent(current);
    return ok;
}

bool HeadlessGLDevice::swapBuffers()
{
    // On a pbuffer EGL's swap has no effect, so the drawn pixels stay readable afterwards.
    return eglSwapBuffers(m_pEGL->display, m_pEGL->surface);
}

void* HeadlessGLDevice::getProcAddress(const char* name)
{
    void* real = reinterpret_cast<void*>(eglGetProcAddress(name));
    // The hook's answer is final, even null, which lets a test hide an entry point that exists.
    return m_hook ? m_hook(name, real) : real;
}

} // namespace svg
