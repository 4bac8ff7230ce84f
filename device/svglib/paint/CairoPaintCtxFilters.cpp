// The filter slots of the Cairo raster contexts: the software filter kernels run on the
// sources' pixel memory and write straight into fresh Cairo bitmaps, or, for the half-float
// surfaces of the wide modes, into fresh half-float surfaces through the kernels' HDR forms.
// Every failure gives null, without a message.
#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/paint/internal/WideFrame.h"
#include "device/svglib/paint/internal/WideRaster.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace svg {

namespace {

// A borrowed view of a surface's rows: the memory stays with the Cairo image, so the surface has
// to be held as long as the view is read. The default values, null data and stride 0, also serve
// filterComposition for an operand that has no surface.
struct Pixels {
    const uint8_t* data = nullptr;
    int stride = 0;
    SurfaceType type = SurfaceARGB;
};

// The readable pixels of a Cairo-class surface; false for anything else.
bool readable(const SurfacePtr& s, Pixels& out)
{
    // The cast gives null for an empty pointer as well as for another class of surface, so callers
    // may pass a source they have not tested.
    const auto* cs = dynamic_cast<const CairoSurface*>(s.get());
    if (!cs || !cs->image() || cairo_surface_status(cs->image()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(cs->image()) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    // Cairo may hold drawing back until a flush; reading the memory before it could miss the
    // latest pixels.
    cairo_surface_flush(cs->image());
    out.data = cairo_image_surface_get_data(cs->image());
    out.stride = cairo_image_surface_get_stride(cs->image());
    // Every format but A8 is reported as ARGB. Whether the alpha byte of a colour surface counts
    // is asked elsewhere, by comparing the surface's own surfaceType with SurfaceRGB.
    out.type = cairo_image_surface_get_format(cs->image()) == CAIRO_FORMAT_A8 ? SurfaceA8 : SurfaceARGB;
    return out.data != nullptr;
}

// The cast is unchecked, so this takes only surfaces that createCairoBitmap has just made. The
// flush ends Cairo's own access before the bytes are written directly; done must follow the last
// write.
uint8_t* writable(const SurfacePtr& s, int& stride)
{
    auto* cs = static_cast<CairoSurface*>(s.get());
    cairo_surface_flush(cs->image());
    stride = cairo_image_surface_get_stride(cs->image());
    return cairo_image_surface_get_data(cs->image());
}

// Tells Cairo that the memory changed without its help; otherwise later drawing from the surface
// could use what Cairo knew of it before. Called after the last direct write and before the
// surface is handed out.
void done(const SurfacePtr& s)
{
    cairo_surface_mark_dirty(static_cast<CairoSurface*>(s.get())->image());
}

// For a per-pixel colour operation on a colour source: its readable pixels and a writable output
// of the source's type covering the area; null when either cannot be had.
SurfacePtr colourOutput(RenderingMode mode, const SurfacePtr& src, const Region& area, Pixels& in, uint8_t*& dst,
                        int& stride)
{
    // Both the declared type and the real image format are tested, because the per-pixel loops
    // read four bytes a pixel and would run past the rows of an A8 image.
    if (!src || src->surfaceType == SurfaceA8 || !readable(src, in) || in.type == SurfaceA8 || area.isEmpty())
        return nullptr;
    // The output's first pixel stands for the corner of the area, not of the source, so callers
    // subtract area.x0 and area.y0 when writing and the source's origin when reading.
    SurfacePtr out = createCairoBitmap(mode, src->surfaceType, area.width(), area.height());
    if (!out)
        return nullptr;
    dst = writable(out, stride);
    return dst ? out : nullptr;
}

// Takes over the three colour components alone; how strongly a tint counts reaches the kernels as
// the separate opacity argument.
FilterColor filterColor(const ColorSpec& c)
{
    FilterColor f;
    f.r = c[0];
    f.g = c[1];
    f.b = c[2];
    return f;
}

// One operand drawn at full strength into a premultiplied ARGB32 image covering `out`: its
// surface (an A8 mask in its tint) within its area, or, without a surface, its area flooded with
// the tint, at its opacity. Null when the image cannot be made.
cairo_surface_t* operandImage(const Region& out, int x, int y, const SurfacePtr& s, const Region& area,
                              const ColorSpec& tint, float opacity)
{
    // Cairo returns an error surface rather than null on failure, and that object needs destroying
    // too. A new image starts transparent, so what the operand does not cover needs no clearing.
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, out.width(), out.height());
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        return nullptr;
    }
    // An operand that misses the result, or has no strength, is a valid transparent image and not
    // a failure. Written as a negated comparison, the test also catches a NaN opacity.
    const Region part = area.intersect(out);
    if (part.isEmpty() || !(opacity > 0))
        return img;
    cairo_t* cr = cairo_create(img);
    // From here on coordinates are those of the regions, so x, y and part go in unshifted: with
    // out.x0 = 10, a surface placed at x = 12 starts in column 2 of the image.
    cairo_translate(cr, -out.x0, -out.y0);
    cairo_rectangle(cr, part.x0, part.y0, part.width(), part.height());
    cairo_clip(cr);
    const double a = std::clamp(double(opacity), 0.0, 1.0);
    const auto* cs = s ? dynamic_cast<const CairoSurface*>(s.get()) : nullptr;
    // An A8 surface has no colour of its own, so the tint is painted through it with the opacity
    // as source alpha: a mask value of 0.5 at opacity 0.5 leaves alpha 0.25. Colour surfaces
    // ignore the tint.
    if (cs && cs->image()) {
        if (cairo_image_surface_get_format(cs->image()) == CAIRO_FORMAT_A8) {
            cairo_set_source_rgba(cr, tint[0], tint[1], tint[2], a);
            cairo_mask_surface(cr, cs->image(), x, y);
        } else {
            cairo_set_source_surface(cr, cs->image(), x, y);
            cairo_paint_with_alpha(cr, a);
        }
    } else if (!s) {
        // The flood stands for a missing operand; the clip set above keeps it inside the operand's
        // area.
        cairo_set_source_rgba(cr, tint[0], tint[1], tint[2], a);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    // The callers read these bytes directly or draw from the image, so pending drawing is finished
    // first. The caller owns the returned reference and destroys it.
    cairo_surface_flush(img);
    return img;
}

// Serves both the Cairo route and the float compositor, which takes the same operator values. An
// operation without a case here is composed as OVER.
cairo_operator_t toCairoOperator(int op)
{
    switch (op) {
    case Properties::SrcAtop: return CAIRO_OPERATOR_ATOP;
    case Properties::SrcIn: return CAIRO_OPERATOR_IN;
    case Properties::SrcOut: return CAIRO_OPERATOR_OUT;
    case Properties::DstOver: return CAIRO_OPERATOR_DEST_OVER;
    case Properties::DstAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case Properties::DstIn: return CAIRO_OPERATOR_DEST_IN;
    case Properties::DstOut: return CAIRO_OPERATOR_DEST_OUT;
    case Properties::Add: return CAIRO_OPERATOR_ADD;
    case Properties::Copy: return CAIRO_OPERATOR_SOURCE;
    case Properties::Xor: return CAIRO_OPERATOR_XOR;
    case Properties::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case Properties::Screen: return CAIRO_OPERATOR_SCREEN;
    case Properties::Darken: return CAIRO_OPERATOR_DARKEN;
    case Properties::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    default: return CAIRO_OPERATOR_OVER;
    }
}

// The bounding box of both regions. Empty ones are left out first, since their corners would still
// count: {0,0,0,0} joined with {50,50,60,60} would otherwise stretch to {0,0,60,60}.
Region uniteRegions(const Region& a, const Region& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return Region{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The premultiplied ARGB32 image as a surface of the type (A8 keeps the alpha).
SurfacePtr adoptImage(RenderingMode mode, SurfaceType type, cairo_surface_t* img, int w, int h)
{
    // Only A8 is kept as a type of its own; a request for RGB yields an ARGB bitmap with the
    // image's alpha. The image is just read here, so the caller still has to destroy it.
    SurfacePtr out = createCairoBitmap(mode, type == SurfaceA8 ? SurfaceA8 : SurfaceARGB, w, h);
    if (!out)
        return nullptr;
    auto* cs = static_cast<CairoSurface*>(out.get());
    cairo_t* cr = cairo_create(cs->image());
    // SOURCE replaces the target with the image, alpha included, instead of blending over what the
    // new bitmap holds.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(cs->image());
    return out;
}

// ---- half floats (wide contexts) -----------------------------------------------------------

const CairoSurface::Halves* halvesOf(const SurfacePtr& s)
{
    // Null for an empty pointer, another surface class or an 8-bit Cairo surface. The filters use
    // this answer to choose between their half-float and 8-bit routes.
    const auto* cs = dynamic_cast<const CairoSurface*>(s.get());
    return cs ? cs->halves() : nullptr;
}

// A zeroed half-float surface of w x h in the mode; null when refused or memory is short.
SurfacePtr newHalves(RenderingMode mode, Backend backend, SurfaceType type, int w, int h)
{
    // The size is refused before any arithmetic on it; 8 is the bytes of one pixel, four 16-bit
    // halves.
    if (w <= 0 || h <= 0 || !ImageLimits::acceptable(w, h, 8))
        return nullptr;
    CairoSurface::Halves halves;
    // The row is sized from the block width, not from w itself, so code that walks the rows has to
    // step by stride and not by w * 8.
    halves.stride = wideframe::blockWidth(w) * 8;
    halves.mode = mode;
    // Zero bits are the half float 0.0, so a pixel nobody writes is transparent. halvesOfArea
    // relies on this for the parts its source does not reach.
    void* memory = std::calloc(halves.stride, static_cast<size_t>(h));
    if (!memory)
        return nullptr;
    // The memory came from calloc, so the shared pointer needs free as its deleter; the default
    // delete would not match.
    halves.memory.reset(static_cast<uint8_t*>(memory), [](uint8_t* p) { std::free(p); });
    return std::make_shared<CairoSurface>(backend, type, w, h, std::move(halves));
}

// An operand of the half-float composition: A8 bytes, half floats, or 8-bit colour converted to
// half floats (held by `converted`).
struct HalfOperand {
    const void* data = nullptr;
    size_t stride = 0;
    int type = FilterSurfaceARGB;
    // After a conversion data points into this surface, so the operand has to stay alive until the
    // kernel has finished reading.
    SurfacePtr converted;
};

bool halfOperand(RenderingMode mode, const SurfacePtr& s, HalfOperand& out)
{
    if (!s)
        return true; // a flood
    const auto* cs = dynamic_cast<const CairoSurface*>(s.get());
    if (!cs)
        return false;
    // A first answer from the declared type; an image whose format turns out to be A8 replaces it
    // below.
    out.type = s->surfaceType == SurfaceRGB ? FilterSurfaceRGB : FilterSurfaceARGB;
    if (const CairoSurface::Halves* h = cs->halves()) {
        out.data = h->memory.get();
        out.stride = h->stride;
        return true;
    }
    Pixels px;
    if (!readable(s, px))
        return false;
    if (px.type == SurfaceA8) {
        out.type = FilterSurfaceA8;
        out.data = px.data;
        out.stride = static_cast<size_t>(px.stride);
        return true;
    }
    // The whole surface is converted, not just the area in use, so the operand's position and area
    // given to the kernel hold for the converted pixels as well.
    out.converted = newHalves(mode, s->backend, s->surfaceType, s->width, s->height);
    const CairoSurface::Halves* h = halvesOf(out.converted);
    if (!h)
        return false;
    wideframe::bytesToHalves(mode, px.data, static_cast<size_t>(px.stride), h->memory.get(), h->stride, s->width,
                             s->height, s->surfaceType == SurfaceRGB);
    out.data = h->memory.get();
    out.stride = h->stride;
    return true;
}

// A colour of the mode as the half-float kernels take it: as it is, made finite.
FilterColor wideFilterColor(const ColorSpec& c)
{
    FilterColor f;
    f.r = wideraster::sanitize(c[0]);
    f.g = wideraster::sanitize(c[1]);
    f.b = wideraster::sanitize(c[2]);
    return f;
}

// One operand at full strength over `out` as float working values (rows of out's width): its
// surface (an A8 mask in its tint) within its area, or, without a surface, its area flooded with
// the tint, at its opacity.
bool operandFloats(RenderingMode mode, const Region& out, int x, int y, const SurfacePtr& s, const Region& area,
                   const ColorSpec& tint, float opacity, std::vector<float>& rows)
{
    // Four floats a pixel with no padding between rows. Filling with zeros makes everything
    // outside the operand transparent.
    const size_t rowFloats = static_cast<size_t>(out.width()) * 4;
    rows.assign(rowFloats * static_cast<size_t>(out.height()), 0.0f);
    // A NaN opacity fails the comparison and becomes 0; values above 1 are capped at 1.
    const float a = opacity > 0 ? std::min(opacity, 1.0f) : 0.0f;
    Region part = area.intersect(out);
    // The converters below read the source memory directly, so an area larger than the surface has
    // to be cut to it, or they would read outside the rows.
    if (s)
        part = part.intersect(Region{x, y, x + s->width, y + s->height});
    // Nothing to draw is a success: the rows are already transparent, and false is kept for a
    // surface that cannot be read.
    if (part.isEmpty() || !(a > 0))
        return true;
    const FilterColor t = wideFilterColor(tint);
    const float tintRGB[3] = {t.r, t.g, t.b};
    // The first float of the covered part inside the result's rows. With out.x0 = 10 and part.x0 =
    // 12, and both starting at the same row, it lies two pixels, or 8 floats, in.
    float* first = &rows[static_cast<size_t>(part.y0 - out.y0) * rowFloats + static_cast<size_t>(part.x0 - out.x0) * 4];
    const int w = part.width(), h = part.height();
    if (!s) {
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                float* p = first + static_cast<size_t>(yy) * rowFloats + static_cast<size_t>(xx) * 4;
                // Working values are premultiplied, so the tint is scaled by the same factor that
                // becomes its alpha.
                p[0] = tintRGB[0] * a;
                p[1] = tintRGB[1] * a;
                p[2] = tintRGB[2] * a;
                p[3] = a;
            }
        return true;
    }
    // The same corner measured in the source's own pixels, as the surface is placed at (x, y).
    const size_t sx = static_cast<size_t>(part.x0 - x), sy = static_cast<size_t>(part.y0 - y);
    if (const CairoSurface::Halves* halves = halvesOf(s)) {
        wideraster::halvesToFloats(halves->memory.get() + sy * halves->stride + sx * 8, halves->stride, first,
                                   rowFloats, w, h);
        // An RGB surface counts as opaque whatever its fourth half holds. This has to happen
        // before the opacity is applied, which then lowers the alpha like the other components.
        if (s->surfaceType == SurfaceRGB)
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx)
                    first[static_cast<size_t>(yy) * rowFloats + static_cast<size_t>(xx) * 4 + 3] = 1.0f;
    } else {
        Pixels px;
        if (!readable(s, px))
            return false;
        if (px.type == SurfaceA8)
            wideraster::alphaToFloats(px.data + sy * px.stride + sx, static_cast<size_t>(px.stride), tintRGB, first,
                                      rowFloats, w, h);
        else
            wideframe::bytesToFloats(mode, px.data + sy * px.stride + sx * 4, static_cast<size_t>(px.stride),
                                     s->surfaceType == SurfaceRGB, first, rowFloats, w, h);
    }
    // All four components shrink together to keep the pixel premultiplied: an opaque pixel at
    // opacity 0.5 ends with alpha 0.5 and half its colour.
    if (a < 1)
        for (int yy = 0; yy < h; ++yy)
            for (size_t i = 0; i < static_cast<size_t>(w) * 4; ++i)
                first[static_cast<size_t>(yy) * rowFloats + i] *= a;
    return true;
}

// The part of a half-float source inside the area, copied into a fresh half-float surface of the
// area (transparent elsewhere); null when memory is short.
SurfacePtr halvesOfArea(RenderingMode mode, int ox, int oy, const SurfacePtr& src, const CairoSurface::Halves& in,
                        const Region& area)
{
    SurfacePtr out = newHalves(mode, src->backend, src->surfaceType, area.width(), area.height());
    const CairoSurface::Halves* dst = halvesOf(out);
    if (!dst)
        return nullptr;
    // Area and source share one coordinate space, with the source placed at (ox, oy). For an area
    // starting at x = 5 and ox = 2, copying begins at source column 3 and writes to column 0.
    const Region part = area.intersect(Region{ox, oy, ox + src->width, oy + src->height});
    for (int y = part.y0; y < part.y1; ++y)
        std::memcpy(dst->memory.get() + static_cast<size_t>(y - area.y0) * dst->stride +
                        static_cast<size_t>(part.x0 - area.x0) * 8,
                    in.memory.get() + static_cast<size_t>(y - oy) * in.stride + static_cast<size_t>(part.x0 - ox) * 8,
                    static_cast<size_t>(part.width()) * 8);
    return out;
}

// A colour matrix with alpha terms (luminanceToAlpha and other alpha rows) on half floats: the
// whole matrix on unpremultiplied values, alpha clamped to 0..1, colour kept beyond 0..1 (made
// finite), premultiplied again.
SurfacePtr generalMatrixHalves(RenderingMode mode, int ox, int oy, const SurfacePtr& src,
                               const CairoSurface::Halves& in, const Region& area, const float m[4][5])
{
    // Works on a copy of the area, row by row in place: halves are widened to floats, changed and
    // narrowed back over themselves. The source's pixels are left as they were.
    SurfacePtr out = halvesOfArea(mode, ox, oy, src, in, area);
    const CairoSurface::Halves* dst = halvesOf(out);
    if (!dst)
        return nullptr;
    const bool opaque = src->surfaceType == SurfaceRGB;
    const size_t n = static_cast<size_t>(area.width());
    std::vector<float> row(n * 4);
    for (int y = 0; y < area.height(); ++y) {
        auto* halves = reinterpret_cast<uint16_t*>(dst->memory.get() + static_cast<size_t>(y) * dst->stride);
        fp16_to_fp32_AVX2(halves, row.data(), row.size());
        const int sy = area.y0 + y - oy;
        for (size_t x = 0; x < n; ++x) {
            float* p = &row[x * 4];
            const int sx = area.x0 + static_cast<int>(x) - ox;
            // Separates picture from padding. An RGB source counts as alpha 1 just where it has
            // pixels; outside, all four inputs are 0 and the constant column alone decides the
            // result.
            const bool inside = sx >= 0 && sy >= 0 && sx < src->width && sy < src->height;
            const float a = !inside ? 0.0f : opaque ? 1.0f : std::clamp(wideraster::sanitize(p[3]), 0.0f, 1.0f);
            float c[4] = {0, 0, 0, a};
            // Dividing undoes the premultiplication; the test on a skips transparent pixels, where
            // the division would be by zero.
            for (int k = 0; k < 3 && a > 0; ++k)
                c[k] = wideraster::sanitize(p[k] / a);
            float o[4];
            for (int r = 0; r < 4; ++r)
                o[r] =
                    wideraster::sanitize(m[r][0] * c[0] + m[r][1] * c[1] + m[r][2] * c[2] + m[r][3] * c[3] + m[r][4]);
            // Alpha is clamped before the colours are multiplied by it. With red 0.4 at alpha 0.5,
            // an alpha row of 0.5 times red and an unchanged red row, red unpremultiplies to 0.8,
            // alpha becomes 0.4 and red is stored as 0.32.
            o[3] = std::clamp(o[3], 0.0f, 1.0f);
            for (int k = 0; k < 3; ++k)
                p[k] = wideraster::sanitize(o[k] * o[3]);
            p[3] = o[3];
        }
        fp32_to_fp16_AVX2(row.data(), halves, row.size());
    }
    return out;
}

} // namespace

SurfacePtr CairoPaintCtx::filterGaussian(int ox, int oy, const SurfacePtr& src, const Region& area, float stdDevX,
                                         float stdDevY, Region& resultArea, bool keepOpaque)
{
    // resultArea is worked out before any pixel work, so it is set even when null is returned. The
    // output has exactly its size, and its first pixel belongs at the region's corner.
    filterGaussianCalcROI(area, stdDevX, stdDevY, resultArea, keepOpaque);
    if (const CairoSurface::Halves* halves = halvesOf(src)) {
        // The ARGB64 blur of the half floats.
        SurfacePtr out = resultArea.isEmpty() ? nullptr
                                              : newHalves(renderingMode(), getBackend(), SurfaceARGB,
                                                          resultArea.width(), resultArea.height());
        const CairoSurface::Halves* dst = halvesOf(out);
        // An empty region, a refused allocation and a kernel failure meet in this one test: the
        // first two leave dst null, and then the kernel is not run. The 8 is the bytes of a pixel.
        if (!dst || !svg::filterGaussian(8, ox, oy, halves->memory.get(), halves->stride, area, stdDevX, stdDevY,
                                         resultArea, keepOpaque, dst->memory.get(), dst->stride))
            return nullptr;
        return out;
    }
    Pixels in;
    if (!readable(src, in) || resultArea.isEmpty())
        return nullptr;
    // An RGB source also gets an ARGB result, which has room for the alpha of blurred edges.
    const SurfaceType type = in.type == SurfaceA8 ? SurfaceA8 : SurfaceARGB;
    SurfacePtr out = createCairoBitmap(renderingMode(), type, resultArea.width(), resultArea.height());
    if (!out)
        return nullptr;
    int stride = 0;
    uint8_t* dst = writable(out, stride);
    if (!dst)
        return nullptr;
    // One byte a pixel for masks and four for colour, matching the format chosen for the output.
    if (!svg::filterGaussian(type == SurfaceA8 ? 1 : 4, ox, oy, in.data, static_cast<size_t>(in.stride), area,
                             stdDevX, stdDevY, resultArea, keepOpaque, dst, static_cast<size_t>(stride)))
        return nullptr; // no scratch for a pass: no result rather than a half-blurred one
    done(out);
    return out;
}

SurfacePtr CairoPaintCtx::filterGaussianRect(const Region& area, const Region& rect, float stdDevX, float stdDevY,
                                             const Region& cleared, Region& resultArea)
{
    // No source is read: the mask follows from the geometry alone. resultArea is computed afresh
    // even when a kept mask is returned, since the same pixels may belong at a new place.
    filterGaussianCalcROI(area, stdDevX, stdDevY, resultArea, false);
    if (area.isEmpty() || resultArea.isEmpty())
        return nullptr;
    // Measured from the area's corner, equal shadows at different places give equal keys: with the
    // area at (100,40), a rect of (110,50) to (130,70) becomes (10,10) to (30,30). Empty regions
    // turn into one default value, so their leftover corners cannot spoil a match.
    const auto moved = [&](const Region& r) {
        return r.isEmpty() ? Region{} : Region{r.x0 - area.x0, r.y0 - area.y0, r.x1 - area.x0, r.y1 - area.y0};
    };
    // The rectangle and the cleared region are cut to the parts that count before they enter the
    // key, so differences outside them do not force a new blur.
    RectBlur key{moved(area), moved(rect.intersect(area)), moved(cleared.intersect(resultArea)), stdDevX, stdDevY,
                 nullptr};
    const RectBlur& kept = m_oRectBlur;
    // Deviations are compared exactly, so the slightest change blurs again rather than reusing a
    // mask that is merely close.
    if (kept.mask && kept.area == key.area && kept.rect == key.rect && kept.cleared == key.cleared &&
        kept.sx == key.sx && kept.sy == key.sy)
        return kept.mask;
    SurfacePtr out = createCairoBitmap(renderingMode(), SurfaceA8, resultArea.width(), resultArea.height());
    if (!out)
        return nullptr;
    int stride = 0;
    uint8_t* dst = writable(out, stride);
    if (!dst || !svg::filterGaussianRect(area, rect, stdDevX, stdDevY, resultArea, dst, static_cast<size_t>(stride)))
        return nullptr;
    // Zero bytes let the tint pass skip the pixels whole.
    const Region hole = cleared.intersect(resultArea);
    // The clearing follows the blur, which fills the mask first. Rows and columns are counted from
    // the corner of resultArea, where the mask begins.
    for (int y = hole.y0; y < hole.y1; ++y)
        std::memset(dst + size_t(y - resultArea.y0) * size_t(stride) + (hole.x0 - resultArea.x0), 0,
                    size_t(hole.width()));
    done(out);
    // The kept mask and the returned one are the same surface. A later hit hands it out again, so
    // its pixels have to stay unchanged after this.
    key.mask = out;
    // Measured by stride, padding included: 1024 rows of 1024 bytes just fit. A larger mask also
    // drops the one kept before, so a single small entry at most is held.
    if (size_t(stride) * size_t(resultArea.height()) <= kMaxKeptRectBlurBytes)
        m_oRectBlur = std::move(key);
    else
        m_oRectBlur = RectBlur{};
    return out;
}

SurfacePtr CairoPaintCtx::filterColorMatrix(int ox, int oy, const SurfacePtr& src, const Region& area,
                                            const float matrix[4][5])
{
    // True when alpha takes part: an alpha row other than 0 0 0 1 0, or a colour row that reads
    // alpha. Constant offsets on the colour rows do not count. A luminance-to-alpha matrix has its
    // weights in the alpha row and so is general.
    const bool general = matrix[3][0] != 0 || matrix[3][1] != 0 || matrix[3][2] != 0 || matrix[3][4] != 0 ||
                         matrix[3][3] != 1 || matrix[0][3] != 0 || matrix[1][3] != 0 || matrix[2][3] != 0;
    const CairoSurface::Halves* halves = halvesOf(src);
    if (halves && !general && !area.isEmpty()) {
        SurfacePtr out = newHalves(renderingMode(), getBackend(), src->surfaceType, area.width(), area.height());
        const CairoSurface::Halves* dst = halvesOf(out);
        if (!dst)
            return nullptr;
        svg::filterColorMatrixHDR(src->surfaceType, ox, oy, halves->memory.get(), halves->stride, area, matrix,
                                  dst->memory.get(), dst->stride);
        return out;
    }
    // An empty area passes both half-float branches and ends at colourOutput, which refuses it.
    if (halves && !area.isEmpty())
        return generalMatrixHalves(renderingMode(), ox, oy, src, *halves, area, matrix);
    Pixels in;
    int stride = 0;
    uint8_t* dst = nullptr;
    SurfacePtr out = colourOutput(renderingMode(), src, area, in, dst, stride);
    if (!out)
        return nullptr;
    if (!general) {
        svg::filterColorMatrix(src->surfaceType, ox, oy, in.data, in.stride, area, matrix, dst, stride);
    } else {
        // Alpha from colour (luminanceToAlpha and other alpha rows): the whole matrix on
        // unpremultiplied channels, clamped, premultiplied again.
        for (int y = area.y0; y < area.y1; ++y) {
            for (int x = area.x0; x < area.x1; ++x) {
                // Stays zero for positions outside the source, where the matrix then yields just
                // its constant column.
                float c[4] = {0, 0, 0, 0};
                const int sx = x - ox, sy = y - oy;
                if (sx >= 0 && sy >= 0 && sx < src->width && sy < src->height) {
                    uint32_t v;
                    std::memcpy(&v, in.data + size_t(sy) * in.stride + size_t(sx) * 4, 4);
                    const float a = src->surfaceType == SurfaceRGB ? 1.0f : float(v >> 24) / 255.0f;
                    for (int ch = 0; ch < 3; ++ch) {
                        // The shifts 16, 8 and 0 pick red, green and blue from the native ARGB
                        // word, in the order of the matrix rows.
                        const float pm = float((v >> (16 - 8 * ch)) & 0xFF) / 255.0f;
                        // Rounding to 8 bits can leave a component slightly above its alpha, such
                        // as 128 over 127; the cap holds the straight colour at 1.
                        c[ch] = a > 0 ? std::min(pm / a, 1.0f) : 0.0f;
                    }
                    c[3] = a;
                }
                float o[4];
                for (int r = 0; r < 4; ++r) {
                    const float t = matrix[r][0] * c[0] + matrix[r][1] * c[1] + matrix[r][2] * c[2] +
                                    matrix[r][3] * c[3] + matrix[r][4];
                    // A NaN is unequal to itself and becomes 0 here, before lround, whose result
                    // for it would be unspecified.
                    o[r] = t == t ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
                }
                uint32_t px = uint32_t(std::lround(o[3] * 255.0f)) << 24;
                // Colour is multiplied by the unrounded alpha. As o[ch] is at most 1, the rounded
                // colour cannot exceed the rounded alpha: 0.5 at alpha 0.5 stores 64 under an
                // alpha of 128.
                for (int ch = 0; ch < 3; ++ch)
                    px |= uint32_t(std::lround(o[ch] * o[3] * 255.0f)) << (16 - 8 * ch);
                std::memcpy(dst + size_t(y - area.y0) * stride + size_t(x - area.x0) * 4, &px, 4);
            }
        }
    }
    done(out);
    return out;
}

SurfacePtr CairoPaintCtx::filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA,
                                            int yA, const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA,
                                            float opacityA, int xB, int yB, const SurfacePtr& b, const Region& areaB,
                                            const ColorSpec& tintB, float opacityB, Region& resultArea,
                                            float& resultOpacity)
{
    // These converted tints are for the 8-bit routes; the half-float routes below take tintA and
    // tintB as they were given.
    const ColorSpec drawA = forDrawing(tintA), drawB = forDrawing(tintB);
    if (op != Properties::SrcIn && op != Properties::SrcOut) {
        // The other operators through Cairo's own (its MULTIPLY to LIGHTEN are the separable
        // blend modes on premultiplied colour): B drawn first, A composed onto it, both at their
        // opacities, so the result carries opacity 1.
        Region reach = op == Properties::SrcAtop ? areaB : uniteRegions(areaA, areaB);
        // Atop shows nothing outside B, so areaB is reach enough; the other operators of this
        // branch may touch either input. With A over columns 0 to 100 and B over 50 to 150, atop
        // covers 50 to 150 and the others 0 to 150, before the clip.
        resultArea = reach.intersect(clip);
        resultOpacity = 1;
        if (resultArea.isEmpty())
            return nullptr;
        if (type != SurfaceA8 && (halvesOf(a) || halvesOf(b))) {
            // In floats: B as it is, A blended onto it over the whole result (Cairo's paint).
            const RenderingMode mode = renderingMode();
            const int w = resultArea.width(), h = resultArea.height();
            std::vector<float> fa, fb;
            SurfacePtr out = newHalves(renderingMode(), getBackend(), type, w, h);
            const CairoSurface::Halves* dst = halvesOf(out);
            if (!dst || !operandFloats(mode, resultArea, xA, yA, a, areaA, tintA, opacityA, fa) ||
                !operandFloats(mode, resultArea, xB, yB, b, areaB, tintB, opacityB, fb))
                return nullptr;
            // B is stored first because the compositor blends in the output's own memory: what
            // lies there is the backdrop.
            for (int y = 0; y < h; ++y)
                fp32_to_fp16_AVX2(&fb[static_cast<size_t>(y) * w * 4],
                                  reinterpret_cast<uint16_t*>(dst->memory.get() + static_cast<size_t>(y) * dst->stride),
                                  static_cast<size_t>(w) * 4);
            wideraster::Paint paint;
            paint.rows = fa.data();
            paint.rowFloats = static_cast<size_t>(w) * 4;
            // One row of full coverage serves the whole image, because it is passed with a row
            // step of 0.
            const std::vector<uint8_t> full(static_cast<size_t>(w), 255);
            wideraster::composite(toCairoOperator(op), paint, full.data(), 0, dst->memory.get(), dst->stride, w, h);
            return out;
        }
        // Both images cover exactly resultArea, so they line up at (0, 0) when one is painted on
        // the other.
        cairo_surface_t* ia = operandImage(resultArea, xA, yA, a, areaA, drawA, opacityA);
        cairo_surface_t* ib = operandImage(resultArea, xB, yB, b, areaB, drawB, opacityB);
        SurfacePtr out;
        if (ia && ib) {
            // B's image is the destination and A the source; swapping them would change the
            // operators that are not symmetric. The paint has no clip, so an operator like DEST_IN
            // also clears B where A is transparent.
            cairo_t* cr = cairo_create(ib);
            cairo_set_operator(cr, toCairoOperator(op));
            cairo_set_source_surface(cr, ia, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(ib);
            out = adoptImage(renderingMode(), type, ib, resultArea.width(), resultArea.height());
        }
        if (ia)
            cairo_surface_destroy(ia);
        if (ib)
            cairo_surface_destroy(ib);
        return out;
    }
    // SrcIn and SrcOut take their region and remaining opacity from this helper, so resultOpacity
    // is not fixed at 1 as on the routes above.
    filterCompositionCalcROI(clip, op, areaA, opacityA, areaB, opacityB, resultArea, resultOpacity);
    if (resultArea.isEmpty())
        return nullptr;
    if (type != SurfaceA8 && (halvesOf(a) || halvesOf(b))) {
        // The half-float form; 8-bit colour operands are converted, A8 ones read as they are.
        HalfOperand ha, hb;
        SurfacePtr out = newHalves(renderingMode(), getBackend(), type, resultArea.width(), resultArea.height());
        const CairoSurface::Halves* dst = halvesOf(out);
        const RenderingMode mode = renderingMode();
        // The operands are prepared before the kernel runs, and the first failure stops the chain.
        // ha and hb stay in scope through the call, which keeps converted pixels alive.
        if (!dst || !halfOperand(mode, a, ha) || !halfOperand(mode, b, hb) ||
            !svg::filterCompositionHDR(clip, type, op, xA, yA, ha.type, ha.data, ha.stride, areaA,
                                       wideFilterColor(tintA), opacityA, xB, yB, hb.type, hb.data, hb.stride, areaB,
                                       wideFilterColor(tintB), opacityB, resultArea, dst->memory.get(), dst->stride))
            return nullptr;
        return out;
    }
    Pixels pa, pb;
    // Only a surface that is present has to be readable. For a missing one the view keeps its null
    // data, which tells the kernel apart a flood from a picture.
    if ((a && !readable(a, pa)) || (b && !readable(b, pb)))
        return nullptr;
    SurfacePtr out = createCairoBitmap(renderingMode(), type, resultArea.width(), resultArea.height());
    if (!out)
        return nullptr;
    int stride = 0;
    uint8_t* dst = writable(out, stride);
    if (!dst)
        return nullptr;
    if (!svg::filterComposition(clip, type, op, xA, yA, pa.type, pa.data, pa.stride, areaA, filterColor(drawA),
                                opacityA, xB, yB, pb.type, pb.data, pb.stride, areaB, filterColor(drawB), opacityB,
                                resultArea, dst, stride))
        return nullptr;
    done(out);
    return out;
}

SurfacePtr CairoPaintCtx::filterArithmetic(const Region& clip, const float k[4], int xA, int yA, const SurfacePtr& a,
                                           const Region& areaA, const ColorSpec& tintA, float opacityA, int xB,
                                           int yB, const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                           float opacityB, Region& resultArea)
{
    const ColorSpec drawA = forDrawing(tintA), drawB = forDrawing(tintB);
    float kk[4];
    // Limits the coefficients and turns NaN into 0. With inputs between 0 and 1 the sum stays
    // within about 4 million either way, so the 8-bit loop below can clamp without testing for
    // NaN.
    for (int i = 0; i < 4; ++i)
        kk[i] = k[i] == k[i] ? std::clamp(k[i], -1e6f, 1e6f) : 0.0f;
    // A positive k4 lights the whole subregion; otherwise nothing reaches past the inputs.
    resultArea = (kk[3] > 0 ? clip : uniteRegions(areaA, areaB).intersect(clip));
    if (resultArea.isEmpty())
        return nullptr;
    if (halvesOf(a) || halvesOf(b)) {
        // In floats, the same clamped sums.
        const RenderingMode mode = renderingMode();
        const int w = resultArea.width(), h = resultArea.height();
        std::vector<float> fa, fb;
        SurfacePtr out = newHalves(renderingMode(), getBackend(), SurfaceARGB, w, h);
        const CairoSurface::Halves* dst = halvesOf(out);
        if (!dst || !operandFloats(mode, resultArea, xA, yA, a, areaA, tintA, opacityA, fa) ||
            !operandFloats(mode, resultArea, xB, yB, b, areaB, tintB, opacityB, fb))
            return nullptr;
        // The sums are written over B's floats, which are then narrowed into the output; A's rows
        // are just read.
        for (size_t i = 0; i < fb.size(); i += 4) {
            float c[4];
            for (int ch = 0; ch < 4; ++ch) {
                const float i1 = fa[i + ch], i2 = fb[i + ch];
                const float v = kk[0] * i1 * i2 + kk[1] * i1 + kk[2] * i2 + kk[3];
                // Unlike 8-bit inputs, half floats can hold infinities and NaN, so the sum is
                // tested before it is stored.
                c[ch] = v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
            }
            // The sum treats the channels separately and can push colour past alpha. Capping keeps
            // the pixel premultiplied: colour 0.9 with alpha 0.6 becomes 0.6.
            for (int ch = 0; ch < 3; ++ch)
                fb[i + ch] = std::min(c[ch], c[3]);
            fb[i + 3] = c[3];
        }
        for (int y = 0; y < h; ++y)
            fp32_to_fp16_AVX2(&fb[static_cast<size_t>(y) * w * 4],
                              reinterpret_cast<uint16_t*>(dst->memory.get() + static_cast<size_t>(y) * dst->stride),
                              static_cast<size_t>(w) * 4);
        return out;
    }
    cairo_surface_t* ia = operandImage(resultArea, xA, yA, a, areaA, drawA, opacityA);
    cairo_surface_t* ib = operandImage(resultArea, xB, yB, b, areaB, drawB, opacityB);
    SurfacePtr out;
    if (ia && ib) {
        const int w = resultArea.width(), h = resultArea.height();
        const int sa = cairo_image_surface_get_stride(ia), sb = cairo_image_surface_get_stride(ib);
        const uint8_t* pa = cairo_image_surface_get_data(ia);
        uint8_t* pb = cairo_image_surface_get_data(ib);
        for (int y = 0; y < h; ++y) {
            const auto* ra = reinterpret_cast<const uint32_t*>(pa + size_t(y) * sa);
            auto* rb = reinterpret_cast<uint32_t*>(pb + size_t(y) * sb);
            for (int x = 0; x < w; ++x) {
                float c[4];
                // Channels run from blue to alpha by byte position, and all use the same formula
                // on premultiplied values. With k2 = k3 = 0.5 and the others 0, bytes 200 and 100
                // give 150.
                for (int ch = 0; ch < 4; ++ch) {
                    const float i1 = float((ra[x] >> (8 * ch)) & 0xFF) / 255.0f;
                    const float i2 = float((rb[x] >> (8 * ch)) & 0xFF) / 255.0f;
                    const float v = kk[0] * i1 * i2 + kk[1] * i1 + kk[2] * i2 + kk[3];
                    c[ch] = std::clamp(v, 0.0f, 1.0f);
                }
                uint32_t px = 0;
                const uint32_t alpha = uint32_t(std::lround(c[3] * 255.0f));
                // The comparison is made on rounded bytes, so the stored colour is at most the
                // stored alpha.
                for (int ch = 0; ch < 3; ++ch)
                    px |= std::min(uint32_t(std::lround(c[ch] * 255.0f)), alpha) << (8 * ch);
                rb[x] = px | (alpha << 24);
            }
        }
        // The result was written straight into B's image, so Cairo has to be told before
        // adoptImage draws from it.
        cairo_surface_mark_dirty(ib);
        out = adoptImage(renderingMode(), SurfaceARGB, ib, w, h);
    }
    if (ia)
        cairo_surface_destroy(ia);
    if (ib)
        cairo_surface_destroy(ib);
    return out;
}

namespace {

// 8-bit sRGB <-> linear light, rounded to the nearest level.
struct ColorSpaceTables {
    uint8_t toLinear[256], toSRGB[256];
    ColorSpaceTables()
    {
        // Level 128 becomes linear 55, and 55 goes back to 128. Dark levels do not survive the
        // round trip: 0 to 6 all become linear 0, as 6 / 12.92 rounds down.
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            const double e = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            toLinear[i] = static_cast<uint8_t>(std::lround(l * 255));
            toSRGB[i] = static_cast<uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
        }
    }
};

} // namespace

SurfacePtr CairoPaintCtx::filterColorSpace(int ox, int oy, const SurfacePtr& src, const Region& area, bool toLinear)
{
    if (const CairoSurface::Halves* halves = halvesOf(src)) {
        // Half floats: the curve in floats, unclipped (wider colours and values above 1 kept).
        if (area.isEmpty() || src->surfaceType == SurfaceA8)
            return nullptr;
        SurfacePtr out = halvesOfArea(renderingMode(), ox, oy, src, *halves, area);
        const CairoSurface::Halves* dst = halvesOf(out);
        if (!dst)
            return nullptr;
        // The fresh copy is both input and output, so the curve is applied in place and the source
        // keeps its values.
        wideframe::transferHalves(toLinear, dst->memory.get(), dst->stride, dst->memory.get(), dst->stride,
                                  area.width(), area.height(), src->surfaceType == SurfaceRGB);
        return out;
    }
    Pixels in;
    int stride = 0;
    uint8_t* dst = nullptr;
    SurfacePtr out = colourOutput(renderingMode(), src, area, in, dst, stride);
    if (!out)
        return nullptr;
    // Built once, on the first 8-bit conversion; the language makes that first initialisation
    // exclusive if several threads arrive together.
    static const ColorSpaceTables s_tables;
    const uint8_t* table = toLinear ? s_tables.toLinear : s_tables.toSRGB;
    for (int y = area.y0; y < area.y1; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y - area.y0) * size_t(stride));
        const int sy = y - oy;
        for (int x = area.x0; x < area.x1; ++x) {
            const int sx = x - ox;
            uint32_t v = 0;
            // Positions outside the source keep the zero word, since the area may reach beyond the
            // picture.
            if (sx >= 0 && sy >= 0 && sx < src->width && sy < src->height)
                std::memcpy(&v, in.data + size_t(sy) * size_t(in.stride) + size_t(sx) * 4, 4);
            const uint32_t a = src->surfaceType == SurfaceRGB ? 255 : v >> 24;
            uint32_t px = (src->surfaceType == SurfaceRGB ? 0xFFu : a) << 24;
            if (a > 0) {
                for (int shift = 0; shift < 24; shift += 8) {
                    const uint32_t pm = (v >> shift) & 0xFF;
                    // The curve is not linear, so it has to see the straight colour. At alpha 128
                    // a stored 64 unpremultiplies to 128, the linear table gives 55, and
                    // premultiplying again stores 28. The cap keeps the index inside the table
                    // when a component exceeds its alpha.
                    const uint32_t c = std::min<uint32_t>(255, (pm * 255 + a / 2) / a);
                    px |= ((uint32_t(table[c]) * a + 127) / 255) << shift;
                }
            }
            row[x - area.x0] = px;
        }
    }
    done(out);
    return out;
}

} // namespace svg
