/*
 * Copies a caller's bitmap into a software raster made by the paint device, then hands out
 * surfaces that draw it. One of the three init calls fills the raster, each accepting a single
 * raster type, and getSurface then gives the raster's own surface or, for the display list, one
 * shared deferred surface. Without a device there is no raster: the init calls copy no pixels and
 * getSurface returns null.
 */
#include "device/svglib/paint/BitmapSurface.h"

#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SpeedCopy.h"

namespace svg {

BitmapSurface::BitmapSurface(PaintDevice* device, SurfaceType type, int width, int height)
{
    if (device)
        m_pRasterOwner.reset(device->createRasterSurface(type, width, height, Raster8Bit));
    m_pRaster = m_pRasterOwner.get();
}

void BitmapSurface::initA8(const ColorSpec& t, const unsigned char* data, int stride, float o)
{
    tint = t;
    opacity = o;
    unsigned char* dst = nullptr;
    int dstStride = 0;
    // The tests run left to right, so the raster is mapped only once the source and the type are
    // known to fit; a failed or null mapping ends the call without copying.
    if (!data || !m_pRaster || m_pRaster->getType() != SurfaceA8 ||
        !m_pRaster->map(RasterSurface::AccessWrite, dst, dstStride) || !dst)
        return;
    speed_copy_2d(data, stride, dst, dstStride, m_pRaster->getWidth(), m_pRaster->getHeight());
}

void BitmapSurface::initRGBA(const uint32_t* pixels, int stride, float o)
{
    opacity = o;
    unsigned char* dst = nullptr;
    int dstStride = 0;
    if (!pixels || !m_pRaster || m_pRaster->getType() != SurfaceARGB ||
        !m_pRaster->map(RasterSurface::AccessWrite, dst, dstStride) || !dst)
        return;
    // The row length is in bytes, 4 for each ARGB pixel: a raster 100 pixels wide copies 400 bytes
    // a row, whatever the source stride.
    speed_copy_2d(reinterpret_cast<const unsigned char*>(pixels), stride, dst, dstStride, m_pRaster->getWidth() * 4,
                  m_pRaster->getHeight());
}

void BitmapSurface::initPalette(const uint32_t* palette, const unsigned char* indices, int stride, float o)
{
    opacity = o;
    unsigned char* dst = nullptr;
    int dstStride = 0;
    if (!palette || !indices || !m_pRaster || m_pRaster->getType() != SurfaceARGB ||
        !m_pRaster->map(RasterSurface::AccessWrite, dst, dstStride) || !dst)
        return;
    speed_copy_2d_with_palette(m_pRaster->getWidth(), m_pRaster->getHeight(), indices, stride,
                               reinterpret_cast<uint32_t*>(dst), dstStride, palette);
}

Surface::Ptr BitmapSurface::getSurface(Backend backend)
{
    if (!m_pRaster)
        return nullptr;
    if (backend == BackendList) {
        if (!m_pListSurface)
            m_pListSurface = std::make_shared<BitmapListSurface>(this);
        return m_pListSurface;
    }
    return m_pRaster->getSurface(backend);
}

void BitmapSurface::clearAllCache(PaintCtx* ctx)
{
    if (m_pListSurface)
        m_pListSurface->clearAllCache(ctx);
    if (m_pRaster)
        m_pRaster->resize(m_pRaster->getWidth(), m_pRaster->getHeight());
}

} // namespace svg
