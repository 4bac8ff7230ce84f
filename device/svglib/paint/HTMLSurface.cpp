/*
 * Keeps the newest browser frame and hands it to drawing code as a Surface, along two paths. In
 * software, updateRect copies the pixels into the device's raster at once and getSurface returns
 * the raster's surface. On the GPU, updateRect only makes an image and marks it stale, and the
 * next getSurface for a GL back end wraps it. On both paths the display-list back end gets one
 * frame surface, made on first request, kept, and unlinked when its owner is destroyed.
 */
#include "device/svglib/paint/HTMLSurface.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "utils/qovlog.h"

namespace svg {

HTMLSurface::HTMLSurface(PaintDevice* device, SurfaceType type, int width, int height)
    : HTMLSurfaceBase(type, width, height)
{
    // Without a device there is no raster: updateRect then does nothing and getSurface has only
    // the display-list surface to offer.
    if (device)
        m_pRaster.reset(device->createRasterSurface(type, width, height, RasterStreamed | Raster8Bit));
}

HTMLSurface::~HTMLSurface()
{
    // Outside m_lock: the frame surface's getOut holds its own lock while it asks this one.
    if (m_pListSurface)
        m_pListSurface->unlink();
}

Surface::Ptr HTMLSurface::getSurface(Backend backend)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (backend == BackendList) {
        if (!m_pListSurface)
            m_pListSurface = std::make_shared<HTMLFrameSurface>(this);
        return m_pListSurface;
    }
    return m_pRaster ? m_pRaster->getSurface(backend) : nullptr;
}

void HTMLSurface::clearAllCache(PaintCtx*)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pListSurface)
        m_pListSurface->update();
}

void HTMLSurface::resize(int width, int height)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pRaster)
        m_pRaster->resize(width, height);
    m_nWidth = width;
    m_nHeight = height;
}

void HTMLSurface::updateRect(const unsigned char* pixels, int stride)
{
    std::lock_guard<std::mutex> lock(m_lock);
    unsigned char* dst = nullptr;
    int dstStride = 0;
    if (!pixels || !m_pRaster || !m_pRaster->map(RasterSurface::AccessWrite, dst, dstStride) || !dst)
        return;
    // The raster's own size: a frame of another size is cut, never overrun.
    const int w = m_pRaster->getWidth(), h = m_pRaster->getHeight();
    // Row length is in bytes, one a pixel for A8 and four otherwise, so a 100-pixel colour row
    // copies 400.
    speed_copy_2d(pixels, stride, dst, dstStride, w * (m_eType == SurfaceA8 ? 1 : 4), h);
    if (m_pListSurface)
        m_pListSurface->update();
}

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

GLFrameDevice* frameDeviceOf(PaintCtx* ctx)
{
    PaintDevice* device = ctx ? ctx->getDevice() : nullptr;
    if (!device || device->getBackend() != BackendGL)
        return nullptr;
    // GLFrameDevice sits beside PaintDevice, not under it, so only a dynamic cast can reach it
    // from here.
    return dynamic_cast<GLFrameDevice*>(device);
}

} // namespace

HTMLSurface3D* HTMLSurface3D::create(PaintCtx* ctx, int width, int height)
{
    return new HTMLSurfaceGL(ctx, width, height);
}

void HTMLSurface3D::resize(int width, int height)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nWidth = width;
    m_nHeight = height;
}

HTMLSurfaceGL::HTMLSurfaceGL(PaintCtx* ctx, int width, int height)
    : HTMLSurface3D(width, height), m_pDevice(frameDeviceOf(ctx))
{
}

HTMLSurfaceGL::~HTMLSurfaceGL()
{
    if (m_pListSurface)
        m_pListSurface->unlink();
    releaseHandle();
}

Surface::Ptr HTMLSurfaceGL::getSurface(Backend backend)
{
    if (backend == BackendList) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pListSurface)
            m_pListSurface = std::make_shared<HTMLFrameSurface3D>(this);
        return m_pListSurface;
    }
    if (backend != BackendGL && backend != BackendScene) {
        QOVLOG_ERROR(s_log, "incompatible surface get");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Several frames may arrive between two calls; only the last image is wrapped. The new surface
    // is made before the old one is recycled, so wrapImage cannot be handed the surface it is
    // replacing.
    if (m_bStale && m_pDevice && m_pImage) {
        Surface::Ptr fresh = m_pDevice->wrapImage(m_pImage, m_nWidth, m_nHeight, m_nImageWidth, m_nImageHeight, m_bFlag);
        if (m_pGPUSurface)
            m_pDevice->recycle(m_pGPUSurface);
        m_pGPUSurface = std::move(fresh);
        m_bStale = false;
    }
    return m_pGPUSurface;
}

void HTMLSurfaceGL::updateRect(void* handle, unsigned format, int width, int height, int stride, bool flag)
{
    if (!m_pDevice)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pImage)
        m_pDevice->destroyImage(m_pImage);
    // If this gives null, getSurface goes on returning the surface of an earlier frame, if there
    // is one.
    m_pImage = m_pDevice->createImage(handle, format, width, height, stride);
    m_nImageWidth = width;
    m_nImageHeight = height;
    m_bFlag = flag;
    m_bStale = true;
}

// The caller holds m_lock. Without a device there is nothing to give back, as both objects come
// from it.
void HTMLSurfaceGL::releaseLocked()
{
    if (!m_pDevice)
        return;
    if (m_pGPUSurface)
        m_pDevice->recycle(m_pGPUSurface);
    m_pGPUSurface.reset();
    if (m_pImage)
        m_pDevice->destroyImage(m_pImage);
    m_pImage = nullptr;
}

// Afterwards getSurface gives null for the GL back ends until updateRect brings another frame.
void HTMLSurfaceGL::releaseHandle()
{
    std::lock_guard<std::mutex> lock(m_lock);
    releaseLocked();
}

void HTMLSurfaceGL::clearAllCache(PaintCtx* ctx)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Must come before the device changes, since image and surface go back to the device that made
    // them. A context without a GL device leaves the old one in place.
    releaseLocked();
    if (GLFrameDevice* device = frameDeviceOf(ctx))
        m_pDevice = device;
    m_pImage = nullptr;
    m_nImageWidth = m_nImageHeight = 0;
    m_bStale = false;
}

} // namespace svg
