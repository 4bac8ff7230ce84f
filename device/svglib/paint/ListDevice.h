// svg::ListDevice: the paint device the player thread paints frames through while the deferred
// swap chain runs. It wraps the real device (GPU or software raster), forwards what must be
// real (rasters, multi-screen mode) and answers video with display-list surfaces; contexts are
// made directly as svg::ListPaintCtx. The swap chain owns it and may point it at a new real
// device after a lost device; the real device is never owned.
#pragma once

#include "device/svglib/paint/PaintDevice.h"

#include <atomic>

namespace svg {

class ListDevice : public PaintDevice {
public:
    explicit ListDevice(PaintDevice* real);

    void setMultiscreenMode(bool on) override;
    // List contexts are made directly, never through the device: both answer null.
    PaintCtx* createPaintCtx(int width, int height, SurfaceType type, int x, int y) override;
    PaintCtx* createSimilar(int width, int height, SurfaceType type, int x, int y) override;
    RasterSurface* createRasterSurface(SurfaceType type, int width, int height, unsigned flags) override;
    // Still-image codecs get a svg::ListImageVideoSurface, everything else a
    // svg::ListVideoSurface whose decoder is made later on the real device; hardwareOnly gives
    // null. Nothing decodes here.
    VideoSurface* createVideoSurface(int codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                                     const unsigned char* extradata, unsigned extradataLength,
                                     const std::string& label, unsigned buffers, bool alphaOnly,
                                     bool hardwareOnly) override;
    using PaintDevice::createVideoSurface;

    // Any thread; the swap chain switches it after a lost device.
    PaintDevice* realDevice() const { return m_pReal.load(); }
    void setRealDevice(PaintDevice* real) { m_pReal.store(real); }

private:
    std::atomic<PaintDevice*> m_pReal; // not owned
};

} // namespace svg
