// svg::CairoSurface: pixels of the Cairo class of back ends (a Cairo image surface) as they
// travel between contexts, and svg::createCairoBitmap, its makers. Read-only once handed out;
// any thread may hold one.
#pragma once

#include "device/svglib/paint/Surface.h"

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

    cairo_surface_t* image() const { return m_pImage; }

private:
    cairo_surface_t* m_pImage; // one reference held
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
