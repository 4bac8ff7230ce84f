// The wide modes' colour contexts: Cairo covers each shape on an A8 canvas, the paint is made in
// floats and blended into the half-float working pixels (internal/WideRaster.h).
#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/paint/CairoSurface.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/internal/CoverageShape.h"
#include "device/svglib/paint/internal/WideFrame.h"
#include "device/svglib/paint/internal/WideRaster.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace svg {

namespace {

float clamp01(float v)
{
    return v > 0 ? (v < 1 ? v : 1) : 0; // NaN becomes 0
}

// Opacities in the 1/255 steps the sRGB mode draws them in (its truncation included).
float opacitySteps(float v)
{
    // Truncation gives 0.5 as 127/255, about 0.498, since 127.501 drops to 127. The 0.001 keeps a
    // value that is already k/255 but lands just under k in float arithmetic from falling to the
    // step below.
    return std::trunc(clamp01(v) * 255.0f + 0.001f) / 255.0f;
}

// Cairo's image surfaces stop at this side.
constexpr int kMaxCairoSide = 32767;

// The device map of a Cairo matrix followed by a user-space map: device point -> target.
bool deviceTo(cairo_t* cr, const cairo_matrix_t& userToTarget, double out[6])
{
    // A singular matrix, such as one that scales an axis to zero, has no inverse, so the function
    // reports false and the callers draw nothing.
    cairo_matrix_t inverse;
    cairo_get_matrix(cr, &inverse);
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_matrix_t m;
    // Cairo applies the first factor first: device to user space by the inverse, then user space
    // to the target.
    cairo_matrix_multiply(&m, &inverse, &userToTarget);
    // The order is x-scale, y-skew, x-skew, y-scale, then the translation, so callers find the
    // shift in out[4] and out[5].
    const double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(v[i]))
            return false;
        out[i] = v[i];
    }
    return true;
}

// The picture's pixels as float working values, rows of width x 4 floats: half floats as they
// are, 8-bit sRGB converted into the mode; A8 in the tint.
bool pictureFloats(const CairoSurface& image, RenderingMode mode, const ColorSpec& tint, int x0, int y0, int w, int h,
                   std::vector<float>& out)
{
    // The box x0, y0, w, h must lie inside the picture, because the reads below are not
    // bounds-checked.
    out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f);
    const size_t rowFloats = static_cast<size_t>(w) * 4;
    const bool opaque = image.surfaceType == SurfaceRGB;
    // Half-float pictures are read from their own memory, 8 bytes a pixel, which avoids the 8-bit
    // copy that image() would build and the precision lost with it.
    if (const CairoSurface::Halves* halves = image.halves()) {
        wideraster::halvesToFloats(halves->memory.get() + static_cast<size_t>(y0) * halves->stride +
                                       static_cast<size_t>(x0) * 8,
                                   halves->stride, out.data(), rowFloats, w, h);
        if (opaque)
            for (size_t i = 3; i < out.size(); i += 4)
                out[i] = 1.0f;
        return true;
    }
    cairo_surface_t* img = image.image();
    if (!img || cairo_surface_status(img) != CAIRO_STATUS_SUCCESS)
        return false;
    // Cairo may hold pending drawing, so the surface is flushed before its bytes are read
    // directly.
    cairo_surface_flush(img);
    const uint8_t* data = cairo_image_surface_get_data(img);
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(img));
    if (!data)
        return false;
    const cairo_format_t format = cairo_image_surface_get_format(img);
    // An A8 picture has one byte a pixel and no colour of its own, so the offset is x0 and not x0
    // * 4, and the tint supplies the colour.
    if (format == CAIRO_FORMAT_A8) {
        const float t[3] = {wideraster::sanitize(tint[0]), wideraster::sanitize(tint[1]),
                            wideraster::sanitize(tint[2])};
        wideraster::alphaToFloats(data + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0), stride, t,
                                  out.data(), rowFloats, w, h);
        return true;
    }
    wideframe::bytesToFloats(mode, data + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0) * 4, stride,
                             opaque || format == CAIRO_FORMAT_RGB24, out.data(), rowFloats, w, h);
    return true;
}

} // namespace

bool CairoPaintCtx::makeWide(int width, int height)
{
    // Sizes are checked before any arithmetic or allocation. The 8 is the byte size of a working
    // pixel, four half floats.
    if (!wideframe::available() || width <= 0 || height <= 0 || width > kMaxCairoSide || height > kMaxCairoSide ||
        !ImageLimits::acceptable(width, height, 8))
        return false;
    const size_t stride = wideframe::blockWidth(width) * 8;
    // calloc: zeroed pages without touching them first.
    void* memory = std::calloc(stride, static_cast<size_t>(height));
    if (!memory)
        return false;
    std::shared_ptr<uint8_t> work(static_cast<uint8_t*>(memory), [](uint8_t* p) { std::free(p); });
    const int coverageStride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    void* coverage =
        coverageStride > 0 ? std::calloc(static_cast<size_t>(coverageStride), static_cast<size_t>(height)) : nullptr;
    if (!coverage)
        return false;
    // Cairo tells user data apart by the address of its key, so the key must be static; its
    // contents are never used.
    static const cairo_user_data_key_t s_coverageKey = {};
    cairo_surface_t* canvas = cairo_image_surface_create_for_data(static_cast<unsigned char*>(coverage),
                                                                  CAIRO_FORMAT_A8, width, height, coverageStride);
    // Once the user data is set, the surface frees the coverage buffer with its last reference.
    // Until then the buffer still belongs to this function, so the failure path destroys the
    // surface first and then frees the memory by hand.
    if (cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(canvas, &s_coverageKey, coverage, std::free) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(canvas);
        std::free(coverage);
        return false;
    }
    // The context is given the canvas, then the local reference is dropped. A null m_pTarget
    // afterwards means that the attach failed.
    attach(canvas);
    cairo_surface_destroy(canvas);
    if (!m_pTarget)
        return false;
    // The working pixels are stored last, so a failed call leaves m_pWork and m_nWorkStride as
    // they were. drawWide needs both this buffer and the A8 canvas, which share one pixel grid.
    m_pWork = std::move(work);
    m_nWorkStride = stride;
    return true;
}

bool CairoPaintCtx::widePaint(const WideSource& source, int x0, int y0, int w, int h, std::vector<float>& rows,
                              wideraster::Paint& paint) const
{
    // The paint comes back in one of three forms: a constant in paint.solid, w x h float pixels in
    // rows, or a pointer into the picture's half floats in paint. False means that there is
    // nothing to draw.
    float* solid = paint.solid;
    const RenderingMode mode = renderingMode();
    if (source.image) {
        const CairoSurface& image = *source.image;
        cairo_matrix_t userToImage;
        cairo_matrix_init(&userToImage, source.imageMatrix[0], source.imageMatrix[1], source.imageMatrix[2],
                          source.imageMatrix[3], source.imageMatrix[4], source.imageMatrix[5]);
        double m[6];
        if (!deviceTo(m_pCairo, userToImage, m))
            return false;
        // A whole-pixel shift that keeps the box inside the picture reads its pixels directly.
        const double sx = m[4], sy = m[5];
        // The linear part must be exactly the identity and the shift integral. For example, a
        // shift of -10 with x0 = 12 and w = 5 reads picture columns 2 to 6, which needs a width of
        // at least 7. A box that leaves the picture takes the resampling path below.
        if (m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && sx == std::floor(sx) && sy == std::floor(sy) &&
            x0 + sx >= 0 && y0 + sy >= 0 && x0 + sx + w <= image.width && y0 + sy + h <= image.height) {
            if (const CairoSurface::Halves* halves = image.halves()) {
                // Blended straight from the layer's halves, a row at a time.
                paint.halves = halves->memory.get() + static_cast<size_t>(y0 + sy) * halves->stride +
                               static_cast<size_t>(x0 + sx) * 8;
                // The pointer is borrowed from the source image, which must stay alive until the
                // compositing is done.
                paint.halfStride = halves->stride;
                paint.opaque = image.surfaceType == SurfaceRGB;
                return true;
            }
            return pictureFloats(image, mode, source.tint, x0 + static_cast<int>(sx), y0 + static_cast<int>(sy), w, h,
                                 rows);
        }
        // With scaling, rotation, a fractional shift or a box over the edge, the whole picture is
        // converted first and then sampled through the device-to-image map. The cost therefore
        // grows with the picture as well as with the box.
        std::vector<float> whole;
        return pictureFloats(image, mode, source.tint, 0, 0, image.width, image.height, whole) &&
               wideraster::transformFloats(whole.data(), static_cast<size_t>(image.width) * 4, image.width,
                                           image.height, m, x0, y0, w, h, rows);
    }
    if (!source.server)
        return false;
    const PaintServer& server = *source.server;
    // Solid and gradient paints take the source's opacity here; the picture branch above returns
    // without using it.
    const float alpha = opacitySteps(source.alpha);
    auto solidColour = [&](const ColorSpec& c) {
        // Colours are stored premultiplied: red 0.8 at an alpha of 0.2 becomes 0.16. The product
        // is sanitized again after the input is. The lambda returns true so that callers can
        // return its result directly.
        solid[0] = wideraster::sanitize(wideraster::sanitize(c[0]) * alpha);
        solid[1] = wideraster::sanitize(wideraster::sanitize(c[1]) * alpha);
        solid[2] = wideraster::sanitize(wideraster::sanitize(c[2]) * alpha);
        solid[3] = alpha;
        return true;
    };
    switch (server.type) {
    case PaintServer::SOLID:
        return solidColour(server.color);
    case PaintServer::LINEAR:
    case PaintServer::RADIAL:
        break;
    default:
        return false;
    }
    cairo_matrix_t pm;
    const int geometry = cairocov::gradientSpace(server, getGradientBox(), pm);
    // Zero from gradientSpace means that the server's plain colour stands in for the gradient;
    // negative values are rejected further down.
    if (geometry == 0)
        return solidColour(server.color);
    const float vals[10] = {server.x1, server.y1, server.x2, server.y2, server.fx,
                            server.fy, server.fr, server.cx, server.cy, server.r};
    double m[6];
    // A radial gradient without extent is painted entirely in its last stop's colour. This is
    // decided before the map is inverted, so it works without a usable matrix.
    if (geometry > 0 && cairocov::zeroRadius(server)) {
        const PaintServer::Stop& last = server.stops.back();
        // The self-comparison is false just for NaN, which makes a NaN opacity 0; other values are
        // clamped to 0..1.
        const float o = last.opacity == last.opacity ? std::min(1.0f, std::max(0.0f, last.opacity)) : 0.0f;
        const float a = alpha * o;
        for (int i = 0; i < 3; ++i)
            solid[i] = wideraster::sanitize(wideraster::sanitize(last.color[i]) * a);
        solid[3] = a;
        return true;
    }
    if (geometry < 0 || !std::all_of(vals, vals + 10, [](float v) { return std::isfinite(v); }) ||
        !deviceTo(m_pCairo, pm, m))
        return false;
    return wideraster::gradientRows(server, wideraster::stopsOf(server, alpha), m, x0, y0, w, h, rows);
}

void CairoPaintCtx::drawWide(CompositeOperation compositeOp, cairocov::Shape& shape, const WideSource& source)
{
    cairo_t* cr = m_pCairo;
    // The operator is applied by wideraster::composite on the working pixels. Cairo itself draws
    // the coverage with OVER.
    const int op = cairoOperator(compositeOp);
    shape.begin(cr);
    // Device box of the covered pixels within the clip.
    double ux0, uy0, ux1, uy1;
    shape.extents(cr, ux0, uy0, ux1, uy1);
    double bx0, by0, bx1, by1;
    cairocov::deviceBox(cr, ux0, uy0, ux1, uy1, bx0, by0, bx1, by1);
    const Region clip = m_oClip;
    // The clip is moved into canvas coordinates by subtracting the context's origin, then limited
    // to the canvas. With a clip.x0 of 100 and getX() of 30 the left edge is 70.
    const double cx0 = std::max(0, clip.x0 - getX()), cy0 = std::max(0, clip.y0 - getY());
    const double cx1 = std::min(getWidth(), clip.x1 - getX()), cy1 = std::min(getHeight(), clip.y1 - getY());
    // NaN edges must be caught before the casts below, since converting NaN to int is undefined.
    if (!(bx0 == bx0) || !(by0 == by0) || !(bx1 == bx1) || !(by1 == by1)) {
        cairo_new_path(cr);
        return;
    }
    // Edges are rounded outwards so that partly covered pixels are kept: 10.3 to 20.6 becomes 10
    // to 21, a width of 11.
    const int rx0 = static_cast<int>(std::max(cx0, std::floor(bx0)));
    const int ry0 = static_cast<int>(std::max(cy0, std::floor(by0)));
    const int rx1 = static_cast<int>(std::min(cx1, std::ceil(bx1)));
    const int ry1 = static_cast<int>(std::min(cy1, std::ceil(by1)));
    if (!(rx1 > rx0 && ry1 > ry0)) {
        cairo_new_path(cr);
        return;
    }
    const int w = rx1 - rx0, h = ry1 - ry0;
    std::vector<float> rows;
    wideraster::Paint paint;
    // The paint is made before the coverage, so a paint that fails leaves the canvas clear and
    // just the path needs dropping.
    if (!widePaint(source, rx0, ry0, w, h, rows, paint)) {
        cairo_new_path(cr);
        return;
    }
    // rows stays empty for solid colours and borrowed halves. The pointer is taken only now
    // because filling the vector can move its storage.
    if (!rows.empty()) {
        paint.rows = rows.data();
        paint.rowFloats = static_cast<size_t>(w) * 4;
    }
    // The coverage, on a canvas that is clear outside the draw.
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    shape.draw(cr, rx0, ry0, w, h);
    cairo_new_path(cr);
    // Cairo has to finish its drawing before the coverage bytes are read and cleared directly.
    cairo_surface_flush(m_pTarget);
    uint8_t* coverage = cairo_image_surface_get_data(m_pTarget);
    const size_t coverageStride = static_cast<size_t>(cairo_image_surface_get_stride(m_pTarget));
    uint8_t* covered = coverage + static_cast<size_t>(ry0) * coverageStride + static_cast<size_t>(rx0);
    // Both pointers start at the same pixel: the canvas has 1 byte a pixel and the working buffer
    // 8, each with its own stride.
    wideraster::composite(op, paint, covered, coverageStride,
                          m_pWork.get() + static_cast<size_t>(ry0) * m_nWorkStride + static_cast<size_t>(rx0) * 8,
                          m_nWorkStride, w, h);
    // The box is cleared again so that the next draw starts from an empty canvas; leftover
    // coverage would bleed into it. Just w bytes of each row are touched, because the rest of the
    // stride lies outside the box.
    for (int y = 0; y < h; ++y)
        std::memset(covered + static_cast<size_t>(y) * coverageStride, 0, static_cast<size_t>(w));
    // Cairo is told that these pixels changed behind its back, as its documented rule for direct
    // writes requires.
    cairo_surface_mark_dirty_rectangle(m_pTarget, rx0, ry0, w, h);
}

} // namespace svg
