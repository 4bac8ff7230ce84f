// svg::BitmapSurface: a subtitle bitmap (A8 coverage with a tint, or ARGB colour) in a software
// raster of the device, with its opacity. Filled and drawn on the render thread.
#pragma once

#include "device/svglib/paint/Surface.h"
#include "device/svglib/style/ColorSpec.h"

#include <cstdint>
#include <memory>

namespace svg {

class BitmapListSurface;
class PaintCtx;
class PaintDevice;
class RasterSurface;

class BitmapSurface {
public:
    // The raster is the device's (type, size, Raster8Bit); none without a device.
    BitmapSurface(PaintDevice* device, SurfaceType type, int width, int height);
    BitmapSurface(const BitmapSurface&) = delete;
    BitmapSurface& operator=(const BitmapSurface&) = delete;

    // Copies height rows of width bytes (A8 rasters only); the tint and opacity in any case.
    void initA8(const ColorSpec& tint, const unsigned char* data, int stride, float opacity);
    // Copies height rows of width pixels (ARGB rasters only); the opacity in any case. Strides
    // in bytes.
    void initRGBA(const uint32_t* pixels, int stride, float opacity);
    // Expands index bytes through the palette (ARGB rasters only).
    void initPalette(const uint32_t* palette, const unsigned char* indices, int stride, float opacity);

    // The raster's surface for that back end; the display-list back end (12) gets the one
    // deferred bitmap surface that draws the raster at replay.
    Surface::Ptr getSurface(Backend backend);
    // A device change: the raster is resized to its own size (GPU-backed rasters re-create).
    void clearAllCache(PaintCtx* ctx);

    RasterSurface* raster() const { return m_pRaster; }
    // The ownership of the raster, shared with deferred surfaces that draw it later.
    const std::shared_ptr<RasterSurface>& rasterOwner() const { return m_pRasterOwner; }

    float opacity = 1.0f;
    ColorSpec tint; // the colour of A8 bitmaps

private:
    RasterSurface* m_pRaster = nullptr;     // owned through m_pRasterOwner
    std::shared_ptr<RasterSurface> m_pRasterOwner;
    std::shared_ptr<BitmapListSurface> m_pListSurface; // made on the first display-list request
};

} // namespace svg
