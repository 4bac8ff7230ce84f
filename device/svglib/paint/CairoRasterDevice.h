// svg::CairoRasterDevice: the paint device of the software outputs (file, headless, offline
// preview); its contexts draw with Cairo into memory of their own or of the caller. The
// device outlives every context it made.
#pragma once

#include "device/svglib/paint/PaintDevice.h"

namespace svg {

class CairoRasterDevice : public PaintDevice {
public:
    CairoRasterDevice(RenderingMode mode, int width, int height, const std::shared_ptr<DisplayInfo>& displayInfo);

    // A context over memory of its own; unusable (operator bool false) in the half-float
    // rendering modes and when memory is short. The caller owns it.
    PaintCtx* createPaintCtx(int width, int height, SurfaceType type, int x, int y) override;
    // The same, alpha-only for A8.
    PaintCtx* createSimilar(int width, int height, SurfaceType type, int x, int y) override;
};

} // namespace svg
