/*
 * Brings up and tears down the EGL and GBM stack on a DRM card and switches its outputs between
 * rendering, power save and the default framebuffer. Creation runs from DRM through the GBM
 * device, EGL display, config, surface and context, storing most handles in members as it goes, so
 * the destructor can release a half-built device. Teardown runs in roughly the reverse order,
 * after the outputs have been handed back to the default images. Mode changes first drain pending
 * page flips through a shared wait loop. The vsync figures are read and set under the flip mutex.
 */
#include "device/svglib/gpu/EGLDevice.h"

#include "device/svglib/gpu/i915_common.h"
#include "device/svglib/gpu/internal/EGLModule.h"
#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/gpu/internal/WindowSystem.h"
#include "device/svglib/style/DisplayInfo.h"
#include "modeset/DrmApi.h"
#include "modeset/DrmDumbFB.h"
#include "modeset/StaticHDRParams.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <drm_fourcc.h>
#include <gbm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace svg {

using namespace std::chrono_literals;

namespace {

// EGL keeps a display for the life of the process: eglTerminate only uninitialises it and no call
// frees it. Its one reference is in the vendor library, which the dispatch library unloads at exit
// before the leak check runs; the handles listed here (a never-freed list in the program itself)
// keep it reachable for as long as EGL keeps it.
void keepDisplay(EGLDisplay display)
{
    static std::mutex lock;
    static auto* kept = new std::vector<EGLDisplay>;
    std::lock_guard<std::mutex> hold(lock);
    // A display that is already listed is not added again, so creating devices repeatedly on one
    // display does not grow the list.
    if (std::find(kept->begin(), kept->end(), display) == kept->end())
        kept->push_back(display);
}

const gpu::WindowSystem& ws()
{
    return gpu::windowSystem();
}

// Reading the EGL error also resets it, so call this once, directly after the failing call and
// before any cleanup that makes further EGL calls.
std::string eglCode(const char* text)
{
    return strfmt("%s: 0x%08x", text, unsigned(gpu::windowSystem().getError()));
}

int64_t wallNow()
{
    return modeset::drmApi().realTimeNs();
}

} // namespace

// The rectangle starts empty, with right equal to left and bottom equal to top; the size has to be
// filled in afterwards. The three times share one clock reading.
EGLDevice::Output::Output(const std::string& outputName, const modeset::DrmDevice::DisplayPipe* displayPipe,
                          const modeset::OutputModeDesc* modeDesc, int32_t x, int32_t y)
    : name(outputName), left(x), top(y), right(x), bottom(y), pipe(displayPipe), mode(modeDesc)
{
    frameStart = frameEnd = lastFlip = wallNow();
}

EGLDevice::EGLDevice(RenderingMode mode, const std::shared_ptr<DisplayInfo>& displayInfo)
    : GLDevice(mode, displayInfo), m_oVsyncLoop("VSYNC", 5s, 100.0, 60s, 10s, 100.0, 1ms, true)
{
}

bool EGLDevice::create(uint32_t card, const std::string& outputs, const std::shared_ptr<modeset::DrmDevice>& drm,
                       const std::vector<modeset::OutputModeRequest>& requests, const ContentOutputMap& contentOutputs,
                       const modeset::FrameBuffer* activeImage, const modeset::FrameBuffer* inactiveImage,
                       std::string& error)
{
    m_bCreated = true;
    auto fail = [&](const std::string& text) {
        error = text;
        QOVLOG_ERROR(gs_pGLPaintLogger, "%s", text.c_str());
        return false;
    };
    // 1-2
    m_pDrm = drm;
    // Has to come first: the descriptor, the surface box and the outputs' orientations are all
    // used further down.
    if (!initDRM(card, outputs, requests, contentOutputs, activeImage, inactiveImage))
        return fail(strfmt("DRM cannot be initialized for card %u", card));
    // 3
    m_bVsyncTuning = i915_vsync_lib_init() != 0;
    m_nLastVsyncDiff = 0;
    m_nLastFreqCorrection = 0;
    m_bSkipOneFrame = false;
    QOVLOG_INFO(gs_pGLPaintLogger, "VSync mode %s on EGL device %u.", m_bVsyncTuning ? "enabled" : "disabled", card);
    // 4-6
    m_pGbmDevice = ws().createDevice(m_pDrm->m_iFd);
    if (!m_pGbmDevice)
        return fail("The GBM device cannot be created");
    m_pDisplay = ws().getDisplay(m_pGbmDevice);
    if (!m_pDisplay)
        return fail("The EGL display connection cannot be retrieved");
    keepDisplay(m_pDisplay);
    EGLint major = 0, minor = 0;
    if (ws().initialize(m_pDisplay, &major, &minor) != EGL_TRUE)
        return fail(eglCode("The EGL display connection cannot be initialized"));
    QOVLOG_DEBUG(gs_pGLPaintLogger, "EGL version: %d.%d", major, minor);
    if (const char* extensions = gpu::eglModule().eglQueryString(m_pDisplay, EGL_EXTENSIONS))
        QOVLOG_DEBUG(gs_pGLPaintLogger, "EGL extensions: %s", extensions);
    // 7
    const RenderingMode mode = getRenderingMode();
    const DisplayInfo::FrameBufferFormat format =
        getDisplayInfo() ? getDisplayInfo()->frameBufferFormat : DisplayInfo::sRGB8;
    std::vector<EGLint> attributes;
    uint32_t fourcc;
    // sRGB mode wins over the display's format, so sRGB with FP16 still gets 8 bits per channel.
    // The config sizes and the fourcc are picked together because the window surface needs a
    // config that fits the GBM buffers' format.
    if (mode == sRGB || format == DisplayInfo::sRGB8) {
        attributes = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8};
        fourcc = DRM_FORMAT_XRGB8888;
    } else if (format == DisplayInfo::FP16) {
        attributes = {EGL_RED_SIZE,
                      16,
                      EGL_GREEN_SIZE,
                      16,
                      EGL_BLUE_SIZE,
                      16,
                      EGL_ALPHA_SIZE,
                      16,
                      EGL_COLOR_COMPONENT_TYPE_EXT,
                      EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT};
        fourcc = DRM_FORMAT_XBGR16161616F;
    } else {
        attributes = {EGL_RED_SIZE, 10, EGL_GREEN_SIZE, 10, EGL_BLUE_SIZE, 10, EGL_ALPHA_SIZE, 2};
        fourcc = DRM_FORMAT_XRGB2101010;
    }
    // EGL_NONE ends the list, so anything added must go before it.
    attributes.insert(attributes.end(), {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE});
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed with no match, hence the separate test of count.
    if (ws().chooseConfig(m_pDisplay, attributes.data(), &config, 1, &count) != EGL_TRUE || count != 1)
        return fail(eglCode("The EGL frame buffer configuration cannot be retrieved"));
    // 8
    if (ws().bindAPI(EGL_OPENGL_ES_API) != EGL_TRUE)
        return fail(eglCode("The current rendering API for EGL cannot be set"));
    // 9-10 (the format was chosen with the attributes)
    const uint32_t width = uint32_t(m_oSurfaceBox.right - m_oSurfaceBox.left);
    const uint32_t height = uint32_t(m_oSurfaceBox.bottom - m_oSurfaceBox.top);
    const uint32_t usage = GBM_BO_USE_SCANOUT | GBM_BO_USE_RENDERING;
    bool turned = false;
    // A single turned output switches the whole surface to Y tiling, because the outputs scan out
    // of the same buffers.
    for (const auto& [crtc, output] : m_oOutputs)
        turned = turned || output->orientation != OrientationHorizontal;
    gbm_surface* surface;
    if (turned) {
        const uint64_t modifier = I915_FORMAT_MOD_Y_TILED;
        QOVLOG_DEBUG(gs_pGLPaintLogger, "GBM modifier: 0x%lx", static_cast<unsigned long>(modifier));
        surface = ws().createSurfaceWithModifiers2(m_pGbmDevice, width, height, fourcc, &modifier, 1, usage);
    } else {
        surface = ws().createSurface(m_pGbmDevice, width, height, fourcc, usage);
    }
    if (!surface)
        return fail("The GBM surface for the default rendering context cannot be created");
    // 11
    void* window = ws().createWindowSurface(m_pDisplay, config, surface, nullptr);
    if (!window) {
        // The message is built before the cleanup so that it keeps this failure's code. The
        // surface is still a local here, so the destructor would not free it.
        const std::string text = eglCode("The EGL window surface for the default rendering context cannot be created");
        ws().destroySurface(surface);
        return fail(text);
    }
    // 12
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    m_pContext = ws().createContext(m_pDisplay, config, EGL_NO_CONTEXT, contextAttributes);
    if (!m_pContext) {
        const std::string text = eglCode("The default EGL rendering context cannot be created");
        gpu::eglModule().eglDestroySurface(m_pDisplay, window);
        ws().destroySurface(surface);
        return fail(text);
    }
    // 13
    m_pGbmSurface = surface;
    m_pSurface = window;
    m_pfnCreateImage = getProcAddress("eglCreateImageKHR");
    m_pfnDestroyImage = getProcAddress("eglDestroyImageKHR");
    m_pfnImageTargetTexture2D = getProcAddress("glEGLImageTargetTexture2DOES");
    // 14
    return init();
}

EGLDevice::~EGLDevice()
{
    // GL resources go while the context still exists. The context is then detached, since EGL puts
    // off destroying one that is still current.
    if (m_pContext) {
        collectGarbage();
        if (initialised())
            uninit();
        makeCurrent(false);
    }
    if (m_bVsyncTuning) {
        i915_reset_vsync();
        i915_vsync_lib_uninit();
    }
    // Must run before the framebuffer restore, which clears the pipe pointers that deactivateCRTCs
    // needs to find the ACTIVE property.
    if (m_bPowerSaveApplied) {
        // Teardown goes on to the restore step whatever happens here.
        try {
            deactivateCRTCs(false);
            m_bPowerSaveApplied = false;
        } catch (const std::exception& e) {
            QOVLOG_WARN(gs_pGLPaintLogger, "Reactivating the CRTCs failed, splash screens may not display: %s",
                        e.what());
        }
    }
    if (m_pDrm) {
        try {
            restoreDefaultFramebuffer();
        } catch (const std::exception& e) {
            QOVLOG_WARN(gs_pGLPaintLogger, "Restore output modes failed, splash screens may not display properly: %s",
                        e.what());
        }
    }
    if (m_pContext)
        gpu::eglModule().eglDestroyContext(m_pDisplay, m_pContext);
    if (m_pSurface)
        gpu::eglModule().eglDestroySurface(m_pDisplay, m_pSurface);
    // The outputs' buffers go back to the surface before it is destroyed.
    m_oOutputs.clear();
    if (m_pGbmSurface)
        ws().destroySurface(m_pGbmSurface);
    // The display was obtained from the GBM device, so it is terminated first. m_pDrm is a member
    // and is released only after this body, which keeps its reference to the card until the GBM
    // device is gone.
    if (m_pDisplay)
        gpu::eglModule().eglTerminate(m_pDisplay);
    if (m_pGbmDevice)
        ws().destroyDevice(m_pGbmDevice);
}

void EGLDevice::setDPMState(bool off)
{
    // Only records the request; isPortOn reports the applied flag, so its answer does not change
    // through this call alone.
    m_bPowerSaveRequest = off;
}

void EGLDevice::setMultiscreenMode(bool on)
{
    m_bMultiscreenRequest = on;
}

bool EGLDevice::isPortOn() const
{
    return !m_bPowerSaveApplied;
}

// The bound API is per-thread state in EGL, so the binding made in create does not cover other
// threads and is repeated here.
bool EGLDevice::makeCurrent(bool current)
{
    if (ws().bindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "The current rendering API for EGL cannot be set: 0x%08x",
                     unsigned(ws().getError()));
        return false;
    }
    if (current) {
        if (gpu::eglModule().eglMakeCurrent(m_pDisplay, m_pSurface, m_pSurface, m_pContext) == EGL_TRUE) {
            setCurrent(true);
            return true;
        }
        QOVLOG_ERROR(gs_pGLPaintLogger, "The EGL rendering context cannot be attached: 0x%08x",
                     unsigned(gpu::eglModule().eglGetError()));
        return false;
    }
    const bool released =
        gpu::eglModule().eglMakeCurrent(m_pDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
    if (!released)
        QOVLOG_ERROR(gs_pGLPaintLogger, "The EGL rendering context cannot be released: 0x%08x",
                     unsigned(gpu::eglModule().eglGetError()));
    // Recorded even when the release failed, so the device counts as not current while the caller
    // still gets false.
    setCurrent(false);
    return released;
}

bool EGLDevice::swapBuffers()
{
    if (gpu::eglModule().eglSwapBuffers(m_pDisplay, m_pSurface) == EGL_TRUE)
        return true;
    QOVLOG_ERROR(gs_pGLPaintLogger, "The EGL surface buffers cannot be swapped: 0x%08x",
                 unsigned(gpu::eglModule().eglGetError()));
    return false;
}

void* EGLDevice::getProcAddress(const char* name)
{
    return ws().getProcAddress(name);
}

void EGLDevice::waitForPending()
{
    waitWhileAny([](const Output& o) { return bool(o.pending); });
}

// The scan restarts after every event, as handling one may free a slot on a different output. It
// ends after a full pass that finds nothing busy: with two pending outputs freed one at a time,
// that is the third pass. With no outputs it returns at once.
void EGLDevice::waitWhileAny(const std::function<bool(const Output&)>& busy)
{
    for (bool again = true; again;) {
        again = false;
        for (const auto& [crtc, output] : m_oOutputs) {
            if (busy(*output)) {
                handlePageFlipEvent(1s);
                again = true;
                break;
            }
        }
    }
}

void EGLDevice::restoreDefaultFramebuffer()
{
    QOVLOG_DEBUG(gs_pGLPaintLogger, "Restoring default framebuffer(s)");
    waitForPending();
    m_bRender = false;
    // The cast gives null for a null image or one that is not a DrmDumbFB.
    m_oRequest.activeImage = const_cast<modeset::DrmDumbFB*>(dynamic_cast<const modeset::DrmDumbFB*>(m_pActiveImage));
    m_oRequest.inactiveImage =
        const_cast<modeset::DrmDumbFB*>(dynamic_cast<const modeset::DrmDumbFB*>(m_pInactiveImage));
    // Puts the requests back to plain sRGB, so the default images are not shown with the colour
    // settings or HDR metadata of the rendered content.
    for (auto& request : m_oRequest.modes) {
        request.colorManaged = false;
        request.gamut = modeset::Gamut::sRGB;
        request.hdr.reset();
    }
    for (auto& [crtc, output] : m_oOutputs)
        output->pipe = nullptr;
    m_pDrm->setOutputModesAtomic(m_oRequest, false, this);
    // Waits until no output holds a displayed buffer, so the scan-out surface is no longer in use
    // when the caller goes on to destroy it.
    waitWhileAny([](const Output& o) { return bool(o.displayed); });
}

// All outputs go into one atomic request, so they change state together or, if the commit fails,
// not at all. Failures are thrown; m_bPowerSaveApplied is left for the caller to update.
void EGLDevice::deactivateCRTCs(bool deactivate)
{
    QOVLOG_INFO(gs_pGLPaintLogger, "%s CRTCs", deactivate ? "Deactivating" : "Activating");
    waitForPending();
    const modeset::DrmApi& drm = modeset::drmApi();
    drmModeAtomicReqPtr req = drm.atomicAlloc();
    if (!req)
        throw std::bad_alloc();
    // Frees the request on every way out, including the throws below.
    struct Free {
        drmModeAtomicReqPtr r;
        ~Free() { modeset::drmApi().atomicFree(r); }
    } guard{req};
    for (const auto& [crtc, output] : m_oOutputs) {
        const DrmCrtc* object = output->pipe ? output->pipe->crtc : nullptr;
        // An output without a pipe or CRTC object yields 0, which is not a valid DRM property id.
        const uint32_t property = object ? object->prop_ids[ACTIVE] : 0;
        if (drm.atomicAddProperty(req, crtc, property, deactivate ? 0 : 1) < 0) {
            const int err = errno;
            throw std::runtime_error(
                strfmt("Failed to add %s property of CRTC %u: %s (%d)", drmPropName(ACTIVE), crtc, strerror(err), err));
        }
    }
    // Changing ACTIVE needs a full modeset, which the kernel refuses without this flag. Neither
    // the non-blocking nor the event flag is set, so the call blocks and leaves no flip event to
    // consume.
    if (drm.atomicCommit(m_pDrm->m_iFd, req, DRM_MODE_ATOMIC_ALLOW_MODESET, nullptr) < 0) {
        const int err = errno;
        throw std::runtime_error(strfmt("Failed to (de)activate CRTCs: %s (%d)", strerror(err), err));
    }
}

int32_t EGLDevice::lastFrequencyCorrection() const
{
    std::lock_guard<std::mutex> lock(m_flipLock);
    return m_nLastFreqCorrection;
}

double EGLDevice::loopCorrection() const
{
    std::lock_guard<std::mutex> lock(m_flipLock);
    return m_oVsyncLoop.ppm;
}

// Both values change under one lock, so a reader holding the flip mutex cannot see a new base with
// an old next base.
void EGLDevice::setReportBase(int64_t base, int64_t next)
{
    std::lock_guard<std::mutex> lock(m_flipLock);
    m_nReportBase = base;
    m_nNextReportBase = next;
}

} // namespace svg
