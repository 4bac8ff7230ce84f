// The filter slots of the Cairo raster contexts: the software filter kernels run on the
// sources' pixel memory and write straight into fresh Cairo bitmaps. Every failure gives null,
// without a message.
#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/paint/SoftwareFilters.h"

#include <cairo.h>

namespace svg {

namespace {

struct Pixels {
    const uint8_t* data = nullptr;
    int stride = 0;
    SurfaceType type = SurfaceARGB;
};

// The readable pixels of a Cairo-class surface; false for anything else.
bool readable(const SurfacePtr& s, Pixels& out)
{
    const auto* cs = dynamic_cast<const CairoSurface*>(s.get());
    if (!cs || !cs->image() || cairo_surface_status(cs->image()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(cs->image()) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    cairo_surface_flush(cs->image());
    out.data = cairo_image_surface_get_data(cs->image());
    out.stride = cairo_image_surface_get_stride(cs->image());
    out.type = cairo_image_surface_get_format(cs->image()) == CAIRO_FORMAT_A8 ? SurfaceA8 : SurfaceARGB;
    return out.data != nullptr;
}

uint8_t* writable(const SurfacePtr& s, int& stride)
{
    auto* cs = static_cast<CairoSurface*>(s.get());
    cairo_surface_flush(cs->image());
    stride = cairo_image_surface_get_stride(cs->image());
    return cairo_image_surface_get_data(cs->image());
}

void done(const SurfacePtr& s)
{
    cairo_surface_mark_dirty(static_cast<CairoSurface*>(s.get())->image());
}

FilterColor filterColor(const ColorSpec& c)
{
    FilterColor f;
    f.r = c[0];
    f.g = c[1];
    f.b = c[2];
    return f;
}

} // namespace

SurfacePtr CairoPaintCtx::filterGaussian(int ox, int oy, const SurfacePtr& src, const Region& area, float stdDevX,
                                         float stdDevY, Region& resultArea, bool keepOpaque)
{
    filterGaussianCalcROI(area, stdDevX, stdDevY, resultArea, keepOpaque);
    Pixels in;
    if (!readable(src, in) || resultArea.isEmpty())
        return nullptr;
    const SurfaceType type = in.type == SurfaceA8 ? SurfaceA8 : SurfaceARGB;
    SurfacePtr out = createCairoBitmap(renderingMode(), type, resultArea.width(), resultArea.height());
    if (!out)
        return nullptr;
    int stride = 0;
    uint8_t* dst = writable(out, stride);
    if (!dst)
        return nullptr;
    if (!svg::filterGaussian(type == SurfaceA8 ? 1 : 4, ox, oy, in.data, static_cast<size_t>(in.stride), area,
                             stdDevX, stdDevY, resultArea, keepOpaque, dst, static_cast<size_t>(stride)))
        return nullptr; // no scratch for a pass: no result rather than a half-blurred one
    done(out);
    return out;
}

SurfacePtr CairoPaintCtx::filterColorMatrix(int ox, int oy, const SurfacePtr& src, const Region& area,
                                            const float matrix[4][5])
{
    Pixels in;
    if (!src || src->surfaceType == SurfaceA8 || !readable(src, in) || in.type == SurfaceA8 || area.isEmpty())
        return nullptr;
    SurfacePtr out = createCairoBitmap(renderingMode(), src->surfaceType, area.width(), area.height());
    if (!out)
        return nullptr;
    int stride = 0;
    uint8_t* dst = writable(out, stride);
    if (!dst)
        return nullptr;
    svg::filterColorMatrix(src->surfaceType, ox, oy, in.data, in.stride, area, matrix, dst, stride);
    done(out);
    return out;
}

SurfacePtr CairoPaintCtx::filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA,
                                            int yA, const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA,
                                            float opacityA, int xB, int yB, const SurfacePtr& b, const Region& areaB,
                                            const ColorSpec& tintB, float opacityB, Region& resultArea,
                                            float& resultOpacity)
{
    if (op != Properties::SrcIn && op != Properties::SrcOut)
        return nullptr;
    filterCompositionCalcROI(clip, op, areaA, opacityA, areaB, opacityB, resultArea, resultOpacity);
    if (resultArea.isEmpty())
        return nullptr;
    Pixels pa, pb;
    if ((a && !readable(a, pa)) || (b && !readable(b, pb)))
        return nullptr;
    SurfacePtr out = createCairoBitmap(renderingMode(), type, resultArea.width(), resultArea.height());
    if (!out)
        return nullptr;
    int stride = 0;
    uint8_t* dst = writable(out, stride);
    if (!dst)
        return nullptr;
    if (!svg::filterComposition(clip, type, op, xA, yA, pa.type, pa.data, pa.stride, areaA, filterColor(tintA),
                                opacityA, xB, yB, pb.type, pb.data, pb.stride, areaB, filterColor(tintB), opacityB,
                                resultArea, dst, stride))
        return nullptr;
    done(out);
    return out;
}

} // namespace svg
