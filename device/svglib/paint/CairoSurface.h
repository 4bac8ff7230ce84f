// svg::CairoSurface: pixels of the Cairo class of back ends (a Cairo image surface) as they
// travel between contexts, and svg::createCairoBitmap, its makers. Read-only once handed out;
// any thread may hold one.
#pragma once

#include "device/svglib/paint/Surface.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstddef>
#include <memory>
#include <mutex>

typedef struct _cairo_surface cairo_surface_t;

namespace svg {

enum RenderingMode : int32_t;

class CairoSurface : public Surface {
public:
    // Adds a reference to image.
    CairoSurface(Backend backend, SurfaceType type, int width, int height, cairo_surface_t* image);
    struct Adopt {};
    // Takes over the caller's reference.
    CairoSurface(Backend backend, SurfaceType type, int width, int height, cairo_surface_t* image, Adopt);
    ~CairoSurface() override;
    CairoSurface(const CairoSurface&) = delete;
    CairoSurface& operator=(const CairoSurface&) = delete;

    // Half floats of the wide modes' working pixels (R, G, B, A halves a pixel, premultiplied,
    // linear light in the gamut of `mode`, unclipped: internal/WideRaster.h). Rows hold whole
    // 4-pixel blocks; the memory is shared with whoever else holds it. The surface describes
    // itself as linear light (transfer 8) in the mode's primaries.
    struct Halves {
        std::shared_ptr<uint8_t> memory;
        size_t stride = 0;
        RenderingMode mode = scRGB;
    };
    CairoSurface(Backend backend, SurfaceType type, int width, int height, Halves halves);

    // The Cairo image; for half floats an 8-bit sRGB copy (clipped to the sRGB gamut), made on the
    // first call, for consumers that draw bytes.
    cairo_surface_t* image() const;
    // Null for 8-bit surfaces.
    const Halves* halves() const { return m_oHalves.memory ? &m_oHalves : nullptr; }

private:
    mutable cairo_surface_t* m_pImage; // one reference held
    Halves m_oHalves;
    mutable std::once_flag m_oBytesOnce;
};

// Fresh, uninitialised pixels: rows padded to 32 pixels, 32-byte aligned. Null when memory is
// short. Every mode gets the 8-bit formats the contexts draw in (the half-float modes too).
Surface::Ptr createCairoBitmap(RenderingMode mode, SurfaceType type, int width, int height);
// Borrows the caller's pixels without copying; they must outlive the surface. colourA8 asks
// for colour pixels (ARGB32) in an A8 surface. Null for a stride Cairo cannot use and for
// half-float colour pixels (the half-float modes without Raster8Bit), which Cairo cannot draw.
Surface::Ptr createCairoBitmap(RenderingMode mode, SurfaceType type, int width, int height, void* pixels,
                               int rowBytes, bool colourA8);

} // namespace svg
