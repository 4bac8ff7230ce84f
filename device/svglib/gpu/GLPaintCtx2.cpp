/*
 * Renders scenes with GL into framebuffer 0 or into a texture-backed framebuffer owned by the
 * context, and provides the device's context factories. Off screen, beginScene() redirects the
 * device and remembers the old target, and endScene() puts it back, so the two have to be paired.
 * The texture is wrapped in a surface that getSurface() hands out once pending work is flushed.
 * Fences report the progress of the GPU, and readPixels() copies the result to memory. Similar
 * contexts draw in software instead, and the half-float kind copies its pixels into a GL surface
 * on request.
 */
#include "device/svglib/gpu/GLPaintCtx2.h"

#include "device/svglib/gpu/GLDevice.h"
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/internal/GLFormats.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/gpu/internal/ReadBack.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoSurface.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/style/DisplayInfo.h"

#include <cstring>
#include <memory>


namespace svg {

bool GLPaintCtx2::ms_bProfiling = false;

// Off screen, creates the texture and framebuffer and checks them once. If the framebuffer is
// incomplete, m_pSurface stays null and getSurface() falls back to the base class.
GLPaintCtx2::GLPaintCtx2(GLDevice* device, SurfaceType type, int width, int height, int x, int y, bool onScreen)
    : PaintCtxGPU(device, type, width, height, x, y, onScreen), m_pGLDevice(device), m_bOnScreen(onScreen)
{
    if (!onScreen) {
        const GLFunctions& gl = device->gl();
        const RenderingMode mode = device->getRenderingMode();
        // Rendered textures never take the 8-bit wide-gamut storage (flag 4).
        const GLTextureFormat f = glTextureFormat(mode, type, 0);
        GLuint texture = 0;
        {
            GLTextureUnitGuard unit(gl);
            gl.glGenTextures(1, &texture);
            gl.glBindTexture(GL_TEXTURE_2D, texture);
            gl.glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, width, height, 0, f.format, f.type, nullptr);
            glApplySwizzle(gl, f.swizzle);
            // The default minifying filter expects mipmaps, and only level 0 exists, so without
            // this the texture would be incomplete for sampling.
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        // The binding is put back afterwards because the device tracks its target in its own
        // members, which this direct call does not update.
        GLint previous = 0;
        gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        gl.glGenFramebuffers(1, &m_nFramebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, m_nFramebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            QOVLOG_ERROR(gs_pGLPaintLogger, "Create FBO failed: 0x%08x", status);
            // Nothing will sample the texture or draw into the framebuffer: give both back.
            gl.glDeleteFramebuffers(1, &m_nFramebuffer);
            m_nFramebuffer = 0;
            if (texture)
                gl.glDeleteTextures(1, &texture);
            device->logAndClearErrors("create fbo");
        } else {
            m_pSurface = std::make_shared<GLSurface>(device, texture, type, width, height, width, height, true, 0, 1,
                                                     0, f.primaries, f.transfer, 0, f.rangeAndDepth, 0.0f);
        }
    }
    if (ms_bProfiling) {
        // The base appends " #serial (type widthxheight)".
        setProfilingLabel(onScreen ? "GL FBO Frame buffer" : "GL RT Frame buffer");
    }
}

// Drops only this context's reference to the surface; anyone still holding the shared pointer
// keeps it alive.
GLPaintCtx2::~GLPaintCtx2()
{
    if (m_nFramebuffer)
        m_pGLDevice->gl().glDeleteFramebuffers(1, &m_nFramebuffer);
    m_pSurface.reset();
}

bool GLPaintCtx2::beginScene()
{
    if (!PaintCtxGPU::beginScene())
        return false;
    if (m_bOnScreen)
        return m_pGLDevice->setTarget(0, getWidth(), getHeight());
    // A second begin must not save again: it would record this context's own framebuffer as the
    // one to return to.
    if (m_bRestore)
        return true; // already switched by an earlier begin of this scene
    m_bRestore = m_pGLDevice->setTarget(m_nFramebuffer, getWidth(), getHeight(), &m_nSavedFramebuffer,
                                        &m_nSavedWidth, &m_nSavedHeight);
    return m_bRestore;
}

bool GLPaintCtx2::endScene()
{
    // The base class finishes the scene first, while this context's framebuffer is still the
    // target.
    const bool result = PaintCtxGPU::endScene();
    if (m_bOnScreen) {
        setGPUFrameTime(m_pGLDevice->lastGPUFrameTime());
    } else if (m_bRestore) {
        m_pGLDevice->setTarget(m_nSavedFramebuffer, m_nSavedWidth, m_nSavedHeight);
        m_bRestore = false;
        m_nSavedFramebuffer = 0;
        m_nSavedWidth = m_nSavedHeight = 0;
    }
    return result;
}

SurfacePtr GLPaintCtx2::getSurface(Backend backend)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Pending drawing is flushed before the texture is shared. The braces release m_lock
        // before the base class is called.
        flushWait();
        if (backend == getDevice()->getBackend() && m_pSurface)
            return m_pSurface;
    }
    return PaintCtxScene::getSurface(backend);
}

std::shared_ptr<PaintCtxGPU::GPUFence> GLPaintCtx2::makeFence()
{
    return std::make_shared<GLFence>();
}

// With a device of another kind m_pDevice stays null and reached() keeps answering false. If just
// the sync object cannot be created, reached() answers true, so nobody waits for a signal that
// will not come.
void GLPaintCtx2::GLFence::insert(PaintDeviceGPU* device)
{
    m_pDevice = dynamic_cast<GLDevice*>(device);
    if (!m_pDevice)
        return;
    m_pSync = m_pDevice->gl().glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!m_pSync)
        m_pDevice->logAndClearErrors("create fence");
}

bool GLPaintCtx2::GLFence::reached()
{
    if (!m_pDevice)
        return false;
    if (!m_pSync)
        return true;
    // The timeout of 0 makes this a poll that returns at once.
    switch (m_pDevice->gl().glClientWaitSync(static_cast<GLsync>(m_pSync), 0, 0)) {
    case GL_ALREADY_SIGNALED:
    case GL_CONDITION_SATISFIED: return true;
    case GL_TIMEOUT_EXPIRED: return false;
    default: m_pDevice->logAndClearErrors("wait for fence"); return true; // a broken fence never blocks
    }
}

GLPaintCtx2::GLFence::~GLFence()
{
    if (m_pDevice && m_pSync)
        m_pDevice->gl().glDeleteSync(static_cast<GLsync>(m_pSync));
}

// Fills in bitsPerComponent and stride from the plan before anything can fail, so a null result,
// from a failed allocation or read, may come with both already set.
std::unique_ptr<void, AlignedFree> GLPaintCtx2::readPixels(bool eightBits, int& bitsPerComponent, int& stride)
{
    const GLFunctions& gl = m_pGLDevice->gl();
    static const DisplayInfo sdr;
    const DisplayInfo& display = m_pGLDevice->getDisplayInfo() ? *m_pGLDevice->getDisplayInfo() : sdr;
    const RenderingMode mode = m_pGLDevice->getRenderingMode();
    const bool a8 = getType() == SurfaceA8;
    const int width = getWidth(), height = getHeight();
    const ReadBackPlan plan = planReadBack(a8, mode, display, eightBits, width, height);
    bitsPerComponent = plan.bitsPerComponent;
    stride = plan.stride;
    auto pixels = allocateReadBack(plan.stride, height);
    if (!pixels)
        return nullptr;
    // An off-screen context reads its own framebuffer; an on-screen one what is bound.
    GLint readBinding = 0;
    if (m_nFramebuffer) {
        gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_nFramebuffer);
    }
    GLint rowLength = 0;
    gl.glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    // GL counts the row length in pixels, not bytes: a stride of 1024 at 4 bytes per pixel gives
    // 256, even if the width is 250. The stride therefore has to be a multiple of the pixel size.
    const GLint wanted = plan.stride / plan.bytesPerPixel;
    if (wanted != rowLength)
        gl.glPixelStorei(GL_PACK_ROW_LENGTH, wanted);
    gl.glReadPixels(0, 0, width, height, plan.format, plan.type, pixels.get());
    const bool ok = m_pGLDevice->logAndClearErrors("read pixels");
    if (wanted != rowLength)
        gl.glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    if (m_nFramebuffer)
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
    // Tested only after the row length and read binding are restored, so a failed read does not
    // leave altered GL state behind.
    if (!ok)
        return nullptr;
    return convertReadBack(std::move(pixels), stride, width, height, a8, mode, display, eightBits);
}

// ---- device factories -----------------------------------------------------------------------

PaintCtx* GLDevice::createPaintCtx(int width, int height, SurfaceType type, int x, int y)
{
    return new GLPaintCtx2(this, type, width, height, x, y, false);
}

namespace {

// The software similar context of a half-float mode: it draws on the raster's half-float working
// pixels (linear light of the mode's gamut, unclipped), as the software device's contexts do, and
// hands the GL device a half-float texture of them. (An 8-bit raster held sRGB codes: the shapes
// drawn there blended and interpolated gradients on codes and lost the colours outside sRGB.)
class GLWideSimilarPaintCtx final : public CairoPaintCtx {
public:
    GLWideSimilarPaintCtx(GLDevice* device, SurfaceType type, int width, int height, int x, int y)
        : CairoPaintCtx(device, BackendGLCairo, type, width, height, x, y), m_pGLDevice(device)
    {
    }

    // For the GL backend, fetches the Cairo surface, takes its half-float pixels and copies them
    // into a raster surface created on first use and kept for later calls. Each call copies the
    // full image again. Null is returned if there are no half-float pixels or the upload surface
    // cannot be mapped.
    SurfacePtr getSurface(Backend backend) override
    {
        if (backend != BackendGL)
            return CairoPaintCtx::getSurface(backend);
        const SurfacePtr own = CairoPaintCtx::getSurface(BackendGLCairo);
        const auto* cairo = dynamic_cast<const CairoSurface*>(own.get());
        const CairoSurface::Halves* halves = cairo ? cairo->halves() : nullptr;
        if (!halves)
            return nullptr;
        if (!m_pUpload)
            m_pUpload.reset(m_pGLDevice->createRasterSurface(getType(), getWidth(), getHeight(), 0));
        unsigned char* pixels = nullptr;
        int stride = 0;
        // The rows are copied without conversion, so the target must also use 8 bytes per pixel.
        if (!m_pUpload || m_pUpload->bytesPerPixel() != 8 ||
            !m_pUpload->map(RasterSurface::AccessWrite, pixels, stride) || !pixels)
            return nullptr;
        const size_t row = static_cast<size_t>(getWidth()) * 8;
        // The two strides may differ, so each row is copied on its own and only its visible part:
        // 800 bytes for a width of 100.
        for (int y = 0; y < getHeight(); ++y)
            std::memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        halves->memory.get() + static_cast<size_t>(y) * halves->stride, row);
        return m_pUpload->getSurface(BackendGL);
    }

private:
    GLDevice* m_pGLDevice;
    std::unique_ptr<RasterSurface> m_pUpload;
};

} // namespace

// Alpha-only contexts carry no colour to preserve, so they use the ordinary Cairo context even in
// a wide-gamut mode.
PaintCtx* GLDevice::createSimilar(int width, int height, SurfaceType type, int x, int y)
{
    if (getRenderingMode() != sRGB && type != SurfaceA8)
        return new GLWideSimilarPaintCtx(this, type, width, height, x, y);
    return new CairoSimilarPaintCtx(this, BackendGLCairo, type, width, height, x, y);
}

} // namespace svg
