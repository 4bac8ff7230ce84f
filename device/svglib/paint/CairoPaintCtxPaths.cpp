// Paths, paints, glyph runs, surface compositing and hit tests of the Cairo raster contexts.
#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/kernels/TintOver.h"
#include "device/svglib/paint/CairoSurface.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/internal/CairoPath.h"
#include "device/svglib/paint/internal/CairoTypeface.h"
#include "device/svglib/paint/internal/CoverageShape.h"
#include "utils/qovlog.h"

#include <cairo.h>
#include <pixman.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));

// Marker of the one operator Cairo lacks: the component product of premultiplied colours.
constexpr int kModulate = -1;

float clamp01(float v)
{
    return v > 0 ? (v < 1 ? v : 1) : 0; // NaN becomes 0
}

// The 8-bit form of the sRGB mode: clamped, times 255, truncated. Parsed colours are bytes
// times a scale just below 1/255 (255 gives 0.99999994): the truncation forgives that much, so
// a byte paints as itself (white as 255, not 254) and values between bytes still truncate.
double to8(float v)
{
    return std::trunc(clamp01(v) * 255.0f + 0.001f) / 255.0;
}

uint8_t byte8(float v)
{
    return static_cast<uint8_t>(std::trunc(clamp01(v) * 255.0f + 0.001f));
}

// The rows of an A8 picture in memory.
struct AlphaRows {
    const uint8_t* data = nullptr;
    int width = 0, height = 0;
    size_t stride = 0;
};

// An A8 picture coloured by an opaque colour and laid over an ARGB32 target at an opacity, in
// one pass: the pixels Cairo makes when it colours the picture into an ARGB32 one and paints
// that over the target (the same roundings), without the coloured copy. The picture is moved by
// whole pixels: device = user + (dx, dy), picture = user + (px, py). Only inside the target's
// clip, which must be whole-pixel rectangles (`unclipped`: the caller set none). False when the case is another one
// (the target is not plain ARGB32 memory, the clip is not rectangles, a pixel would fall outside the picture): the
// caller then draws through Cairo.
bool tintOverDirect(cairo_t* cr, const AlphaRows& picture, const Region& area, int dx, int dy, int px, int py,
                    const uint8_t colour[3], uint8_t opacity, bool unclipped)
{
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
        return false;
    double ox = 0, oy = 0, sx = 1, sy = 1;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_get_device_scale(target, &sx, &sy);
    if (ox != 0 || oy != 0 || sx != 1 || sy != 1)
        return false;
    cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cr);
    if (!clips)
        return false;
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    const int pw = picture.width, ph = picture.height;
    // Device rectangles to draw: the area's within each clip rectangle and the target. Without
    // a clip Cairo lists none and says so: the target's bounds are the one rectangle.
    const bool none = clips->status == CAIRO_STATUS_CLIP_NOT_REPRESENTABLE && unclipped;
    const cairo_rectangle_t all{double(-dx), double(-dy), double(tw), double(th)};
    const int count = none ? 1 : clips->num_rectangles;
    std::vector<Region> boxes;
    bool usable = clips->status == CAIRO_STATUS_SUCCESS || none;
    for (int i = 0; usable && i < count; ++i) {
        const cairo_rectangle_t& c = none ? all : clips->rectangles[i];
        // Clip rectangles come in user space, which is the device space moved by (dx, dy).
        const double x0 = c.x + dx, y0 = c.y + dy, x1 = x0 + c.width, y1 = y0 + c.height;
        if (x0 != std::floor(x0) || y0 != std::floor(y0) || x1 != std::floor(x1) || y1 != std::floor(y1)) {
            usable = false;
            break;
        }
        Region r{std::max({int(x0), area.x0 + dx, 0}), std::max({int(y0), area.y0 + dy, 0}),
                 std::min({int(x1), area.x1 + dx, tw}), std::min({int(y1), area.y1 + dy, th})};
        if (r.x1 <= r.x0 || r.y1 <= r.y0)
            continue;
        // The picture must hold every pixel the box reads.
        if (r.x0 - dx + px < 0 || r.y0 - dy + py < 0 || r.x1 - dx + px > pw || r.y1 - dy + py > ph) {
            usable = false;
            break;
        }
        boxes.push_back(r);
    }
    cairo_rectangle_list_destroy(clips);
    if (!usable)
        return false;
    if (boxes.empty() || opacity == 0)
        return true;
    cairo_surface_flush(target);
    uint8_t* pixels = cairo_image_surface_get_data(target);
    const uint8_t* mask = picture.data;
    if (!pixels || !mask)
        return false;
    const size_t stride = size_t(cairo_image_surface_get_stride(target));
    const size_t maskStride = picture.stride;
    for (const Region& r : boxes) {
        const uint8_t* m = mask + size_t(r.y0 - dy + py) * maskStride + size_t(r.x0 - dx + px);
        auto* d = reinterpret_cast<uint32_t*>(pixels + size_t(r.y0) * stride + size_t(r.x0) * 4);
        tint_over_A8_ARGB32(size_t(r.width()), size_t(r.height()), m, maskStride, colour[0], colour[1], colour[2],
                            opacity, d, stride);
        cairo_surface_mark_dirty_rectangle(target, r.x0, r.y0, r.width(), r.height());
    }
    return true;
}

// The same with the picture a Cairo A8 image surface.
bool tintOverDirect(cairo_t* cr, cairo_surface_t* picture, const Region& area, int dx, int dy, int px, int py,
                    const uint8_t colour[3], uint8_t opacity, bool unclipped)
{
    if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(picture) != CAIRO_FORMAT_A8)
        return false;
    cairo_surface_flush(picture);
    const AlphaRows rows{cairo_image_surface_get_data(picture), cairo_image_surface_get_width(picture),
                         cairo_image_surface_get_height(picture), size_t(cairo_image_surface_get_stride(picture))};
    return rows.data && tintOverDirect(cr, rows, area, dx, dy, px, py, colour, opacity, unclipped);
}

bool finite(const Matrix& m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

bool needsScratch(int op)
{
    return op == kModulate || op == CAIRO_OPERATOR_IN || op == CAIRO_OPERATOR_OUT || op == CAIRO_OPERATOR_DEST_IN ||
           op == CAIRO_OPERATOR_DEST_ATOP;
}

// How far, in device pixels, a cubic's control points may lie off its chord for the stroke
// to draw it as the chord: half a pixel, past which a curve shows as one.
constexpr double kInLinePixels = 0.5;

// A dash gap of length 0 is drawn as a gap of kSeamPixels device pixels, and of at least
// kSeamFloor user units: Cairo strokes a pattern whose gaps add up to less than half of its
// 1/256 resolution as a solid line. Past kSeamMostPixels (a scale above 16) the gap would
// show, and Cairo's joins are kept.
constexpr double kSeamPixels = 1.0 / 64;
constexpr double kSeamFloor = 1.0 / 256;
constexpr double kSeamMostPixels = 1.0 / 16;

struct StrokeStyle {
    double width = 0;
    cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
    cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
    double miter = 4;
    std::vector<double> dashes;
    double offset = 0;
};

// scale: device pixels per user unit of the matrix the stroke is drawn with.
StrokeStyle strokeStyleOf(const Properties::PaintParams& p, double scale = 1)
{
    StrokeStyle s;
    s.width = std::isfinite(p.strokeWidth) && p.strokeWidth > 0 ? p.strokeWidth : 0;
    s.cap = p.lineCap == 1 ? CAIRO_LINE_CAP_ROUND : p.lineCap == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
    s.join = p.lineJoin == 1 ? CAIRO_LINE_JOIN_ROUND : p.lineJoin == 2 ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER;
    s.miter = std::isfinite(p.miterLimit) ? std::max(1.0f, p.miterLimit) : 4.0;
    const uint64_t n = p.dashArray.count();
    if (n > 0) {
        // An odd count is repeated once more; intervals Cairo would refuse (negative, not
        // finite, a zero total) draw a solid stroke rather than fail the context.
        double total = 0;
        bool ok = std::isfinite(p.dashOffset);
        for (uint64_t r = 0; r < (n % 2 ? 2u : 1u); ++r)
            for (uint64_t i = 0; i < n; ++i) {
                const float v = p.dashArray[i];
                if (!std::isfinite(v) || v < 0)
                    ok = false;
                total += v;
                s.dashes.push_back(v);
            }
        if (!ok || !(total > 0)) {
            s.dashes.clear();
        } else {
            s.offset = p.dashOffset;
            // A gap of length 0 still ends one dash and starts the next, so no join is drawn
            // where it falls on a corner; Cairo strokes such a pattern solid, joins included.
            // A gap below the raster's resolution, centred on the dashes' common end and taken
            // from both, parts them without a visible seam; centred, so that rounding along a
            // side cannot carry the end past it. The pattern keeps its length, and the offset
            // moves by what the first dash gave at its start.
            const double gap = std::max(kSeamPixels / scale, kSeamFloor);
            if (std::isfinite(gap) && gap * scale <= kSeamMostPixels) {
                const double seam = gap / 2;
                const size_t count = s.dashes.size();
                std::vector<double> parted = s.dashes;
                bool firstGave = false;
                for (size_t i = 1; i < count; i += 2) {
                    const size_t next = (i + 1) % count;
                    if (s.dashes[i] != 0 || !(s.dashes[i - 1] > 2 * gap) || !(s.dashes[next] > 2 * gap))
                        continue;
                    parted[i - 1] -= seam;
                    parted[next] -= seam;
                    parted[i] = gap;
                    firstGave = firstGave || next == 0;
                }
                s.dashes = std::move(parted);
                if (firstGave) {
                    s.offset = std::fmod(s.offset - seam, total);
                    if (s.offset < 0)
                        s.offset += total;
                }
            }
            // Dashes of length 0 with butt caps draw nothing; Cairo would put a join on one at
            // a corner.
            bool anyDash = false;
            for (size_t i = 0; i < s.dashes.size(); i += 2)
                anyDash = anyDash || s.dashes[i] > 0;
            if (!anyDash && s.cap == CAIRO_LINE_CAP_BUTT)
                s.width = 0;
        }
    }
    return s;
}

void applyStroke(cairo_t* cr, const StrokeStyle& s)
{
    cairo_set_line_width(cr, s.width);
    cairo_set_line_cap(cr, s.cap);
    cairo_set_line_join(cr, s.join);
    cairo_set_miter_limit(cr, s.miter);
    cairo_set_dash(cr, s.dashes.empty() ? nullptr : s.dashes.data(), static_cast<int>(s.dashes.size()), s.offset);
}

// One scratch context per thread for hit tests, which need no pixels.
cairo_t* scratchCairo()
{
    struct Holder {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairo_create(surface);
        ~Holder()
        {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    };
    thread_local Holder holder;
    if (cairo_status(holder.cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(holder.cr);
        holder.cr = cairo_create(holder.surface);
    }
    return holder.cr;
}

pixman_format_code_t pixmanFormat(cairo_format_t f)
{
    switch (f) {
    case CAIRO_FORMAT_A8:
        return PIXMAN_a8;
    case CAIRO_FORMAT_RGB24:
        return PIXMAN_x8r8g8b8;
    default:
        return PIXMAN_a8r8g8b8;
    }
}

pixman_image_t* pixmanOf(cairo_surface_t* s)
{
    cairo_surface_flush(s);
    return pixman_image_create_bits(pixmanFormat(cairo_image_surface_get_format(s)), cairo_image_surface_get_width(s),
                                    cairo_image_surface_get_height(s),
                                    reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s)),
                                    cairo_image_surface_get_stride(s));
}

} // namespace

int CairoPaintCtx::cairoOperator(CompositeOperation op)
{
    switch (static_cast<int>(op)) {
    case Properties::SrcAtop:
        return CAIRO_OPERATOR_ATOP;
    case Properties::SrcIn:
        return CAIRO_OPERATOR_IN;
    case Properties::SrcOut:
        return CAIRO_OPERATOR_OUT;
    case Properties::DstOver:
        return CAIRO_OPERATOR_DEST_OVER;
    case Properties::DstAtop:
        return CAIRO_OPERATOR_DEST_ATOP;
    case Properties::DstIn:
        return CAIRO_OPERATOR_DEST_IN;
    case Properties::DstOut:
        return CAIRO_OPERATOR_DEST_OUT;
    case Properties::Add:
        return CAIRO_OPERATOR_ADD;
    case Properties::Copy:
        return CAIRO_OPERATOR_SOURCE;
    case Properties::Xor:
        return CAIRO_OPERATOR_XOR;
    case Properties::Multiply:
        return kModulate;
    case Properties::Screen:
        return CAIRO_OPERATOR_SCREEN;
    case Properties::Darken:
        return CAIRO_OPERATOR_DARKEN;
    case Properties::Lighten:
        return CAIRO_OPERATOR_LIGHTEN;
    case 15:
        return CAIRO_OPERATOR_CLEAR;
    default:
        return CAIRO_OPERATOR_OVER;
    }
}

std::unique_ptr<CairoPath> CairoPaintCtx::getPath(const PathSpec& path, Matrix& ctm)
{
    return std::make_unique<CairoPath>(CairoPath::build(path, ctm));
}

// ---- paint sources ------------------------------------------------------------------------

void cairocov::deviceBox(cairo_t* cr, double ux0, double uy0, double ux1, double uy1, double& bx0, double& by0,
                         double& bx1, double& by1)
{
    bx0 = by0 = 1e300;
    bx1 = by1 = -1e300;
    const double xs[2] = {ux0, ux1}, ys[2] = {uy0, uy1};
    for (double px : xs)
        for (double py : ys) {
            double dx = px, dy = py;
            cairo_user_to_device(cr, &dx, &dy);
            bx0 = std::min(bx0, dx);
            by0 = std::min(by0, dy);
            bx1 = std::max(bx1, dx);
            by1 = std::max(by1, dy);
        }
}

bool cairocov::zeroRadius(const PaintServer& server)
{
    // A gradient of no extent: its area takes the last stop, as the clamped ends would.
    return server.type == PaintServer::RADIAL && server.r == 0 && !server.stops.empty();
}

int cairocov::gradientSpace(const PaintServer& server, const PaintCtx::GradientBox& box, cairo_matrix_t& pm)
{
    const Matrix& g = server.gradientTransform;
    Matrix local = g;
    if (server.units == 0) {
        const float w = box.x2 - box.x1, h = box.y2 - box.y1;
        if (!box.set || !(w > 0) || !(h > 0))
            return server.hasFallbackColor ? 0 : -1;
        // The gradient transform acts in the box's unit square, before the box is mapped.
        local = Matrix(w, 0, 0, h, box.x1, box.y1) * g;
    }
    // No stops paints nothing, as SVG says; so does a transform without inverse.
    if (server.stops.empty() || !finite(local))
        return -1;
    cairo_matrix_init(&pm, local.a, local.b, local.c, local.d, local.e, local.f);
    return cairo_matrix_invert(&pm) == CAIRO_STATUS_SUCCESS ? 1 : -1;
}

bool CairoPaintCtx::setSource(cairo_t* cr, const PaintServer& server, float opacity) const
{
    const GradientBox& box = getGradientBox();
    switch (server.type) {
    case PaintServer::NONE:
        return true;
    case PaintServer::SOLID: {
        const ColorSpec c = forDrawing(server.color);
        cairo_set_source_rgba(cr, to8(c[0]), to8(c[1]), to8(c[2]), to8(opacity));
        return true;
    }
    case PaintServer::LINEAR:
    case PaintServer::RADIAL:
        break;
    default:
        // Surface paints, and kinds this back end does not know, draw nothing.
        return false;
    }
    const float alpha = clamp01(opacity);
    cairo_matrix_t pm;
    const int geometry = cairocov::gradientSpace(server, box, pm);
    if (geometry == 0) {
        const ColorSpec c = forDrawing(server.color);
        cairo_set_source_rgba(cr, to8(c[0]), to8(c[1]), to8(c[2]), to8(opacity));
        return true;
    }
    if (geometry < 0)
        return false;
    // The paint's alpha multiplies every stop: trunc(alpha x 255) / 255 in the sRGB mode.
    const double paintAlpha = to8(alpha);
    if (cairocov::zeroRadius(server)) {
        const PaintServer::Stop& last = server.stops.back();
        const ColorSpec c = forDrawing(last.color);
        cairo_set_source_rgba(cr, to8(c[0]), to8(c[1]), to8(c[2]), to8(last.opacity) * paintAlpha);
        return true;
    }
    const double key[6] = {pm.xx, pm.yx, pm.xy, pm.yy, pm.x0, pm.y0};
    for (auto it = m_vGradientPatterns.begin(); it != m_vGradientPatterns.end(); ++it) {
        if (it->alpha != paintAlpha || !std::equal(key, key + 6, it->matrix) || !it->server.sameAs(server))
            continue;
        std::rotate(m_vGradientPatterns.begin(), it, it + 1);
        cairo_set_source(cr, m_vGradientPatterns.front().pattern.get());
        return true;
    }
    cairo_pattern_t* pattern;
    if (server.type == PaintServer::LINEAR) {
        if (!std::isfinite(server.x1) || !std::isfinite(server.y1) || !std::isfinite(server.x2) ||
            !std::isfinite(server.y2))
            return false;
        pattern = cairo_pattern_create_linear(server.x1, server.y1, server.x2, server.y2);
    } else {
        const float vals[6] = {server.fx, server.fy, server.fr, server.cx, server.cy, server.r};
        for (float v : vals)
            if (!std::isfinite(v))
                return false;
        if (server.fx == server.cx && server.fy == server.cy && server.fr == 0)
            pattern = cairo_pattern_create_radial(server.cx, server.cy, 0, server.cx, server.cy, server.r);
        else
            pattern = cairo_pattern_create_radial(server.fx, server.fy, server.fr, server.cx, server.cy, server.r);
    }
    float previous = 0;
    for (const PaintServer::Stop& stop : server.stops) {
        float pos = std::isfinite(stop.offset) ? stop.offset : previous;
        pos = std::min(1.0f, std::max(previous, pos));
        previous = pos;
        const ColorSpec c = forDrawing(stop.color);
        cairo_pattern_add_color_stop_rgba(pattern, pos, to8(c[0]), to8(c[1]), to8(c[2]), to8(stop.opacity) * paintAlpha);
    }
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_matrix(pattern, &pm);
    ++m_nGradientPatternsBuilt;
    if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        return false;
    }
    cairo_set_source(cr, pattern);
    if (m_vGradientPatterns.size() >= kKeptGradientPatterns)
        m_vGradientPatterns.pop_back();
    GradientPattern kept;
    kept.server = server;
    kept.alpha = paintAlpha;
    std::copy(key, key + 6, kept.matrix);
    kept.pattern.reset(pattern, cairo_pattern_destroy);
    m_vGradientPatterns.insert(m_vGradientPatterns.begin(), std::move(kept));
    return true;
}

// ---- drawing with operators Cairo has no bounded form of ----------------------------------

template <typename Shape, typename Source>
void CairoPaintCtx::drawWithOperator(CompositeOperation compositeOp, Shape shape, Source source)
{
    cairo_t* cr = m_pCairo;
    const int op = cairoOperator(compositeOp);
    shape(cr, false, 1.0f); // the path is current
    if (!needsScratch(op)) {
        const float alpha = source(cr);
        if (alpha < 0) {
            cairo_new_path(cr);
            return;
        }
        cairo_set_operator(cr, static_cast<cairo_operator_t>(op));
        shape(cr, true, alpha);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        return;
    }
    // Device box of the covered pixels within the clip.
    double ux0, uy0, ux1, uy1;
    shape.extents(cr, ux0, uy0, ux1, uy1);
    double bx0, by0, bx1, by1;
    cairocov::deviceBox(cr, ux0, uy0, ux1, uy1, bx0, by0, bx1, by1);
    const Region clip = m_oClip;
    const int rx0 = std::max(static_cast<double>(clip.x0 - getX()), std::floor(bx0));
    const int ry0 = std::max(static_cast<double>(clip.y0 - getY()), std::floor(by0));
    const int rx1 = std::min(static_cast<double>(clip.x1 - getX()), std::ceil(bx1));
    const int ry1 = std::min(static_cast<double>(clip.y1 - getY()), std::ceil(by1));
    if (!(rx1 > rx0 && ry1 > ry0)) {
        cairo_new_path(cr);
        return;
    }
    const int w = rx1 - rx0, h = ry1 - ry0;
    const cairo_format_t format =
        cairo_image_surface_get_format(m_pTarget) == CAIRO_FORMAT_A8 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
    cairo_matrix_t user;
    cairo_get_matrix(cr, &user);

    // The destination's pixels under the box.
    cairo_surface_t* blend = cairo_image_surface_create(format, w, h);
    cairo_t* bc = cairo_create(blend);
    cairo_set_source_surface(bc, m_pTarget, -rx0, -ry0);
    cairo_set_operator(bc, CAIRO_OPERATOR_SOURCE);
    cairo_paint(bc);
    bool drawn = false;
    cairo_translate(bc, -rx0, -ry0);
    cairo_transform(bc, &user);
    if (op == kModulate) {
        // The source at full coverage, then destination x source component by component: pixman's
        // SRC with the source as a component-alpha mask.
        cairo_surface_t* src = cairo_image_surface_create(format, w, h);
        cairo_t* sc = cairo_create(src);
        cairo_translate(sc, -rx0, -ry0);
        cairo_transform(sc, &user);
        const float alpha = source(sc);
        if (alpha >= 0) {
            cairo_set_operator(sc, CAIRO_OPERATOR_SOURCE);
            cairo_paint_with_alpha(sc, alpha);
            cairo_destroy(sc);
            sc = nullptr;
            cairo_surface_t* product = cairo_image_surface_create(format, w, h);
            pixman_image_t* pd = pixmanOf(blend);
            pixman_image_t* ps = pixmanOf(src);
            pixman_image_t* pp = pixmanOf(product);
            pixman_image_set_component_alpha(ps, format != CAIRO_FORMAT_A8);
            pixman_image_composite32(PIXMAN_OP_SRC, pd, ps, pp, 0, 0, 0, 0, 0, 0, w, h);
            pixman_image_unref(pd);
            pixman_image_unref(ps);
            pixman_image_unref(pp);
            cairo_surface_mark_dirty(product);
            cairo_destroy(bc);
            cairo_surface_destroy(blend);
            blend = product;
            bc = nullptr;
            drawn = true;
        }
        if (sc)
            cairo_destroy(sc);
        cairo_surface_destroy(src);
    } else {
        const float alpha = source(bc);
        if (alpha >= 0) {
            cairo_set_operator(bc, static_cast<cairo_operator_t>(op));
            cairo_paint_with_alpha(bc, alpha);
            drawn = true;
        }
    }
    if (bc)
        cairo_destroy(bc);
    if (drawn) {
        // The blend replaces the destination through the shape's coverage.
        cairo_surface_flush(blend);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(blend);
        cairo_matrix_t pm = user;
        cairo_matrix_t shift;
        cairo_matrix_init_translate(&shift, -rx0, -ry0);
        cairo_matrix_multiply(&pm, &pm, &shift);
        cairo_pattern_set_matrix(pattern, &pm);
        cairo_set_source(cr, pattern);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        shape(cr, true, 1.0f);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_pattern_destroy(pattern);
    } else {
        cairo_new_path(cr);
    }
    cairo_surface_destroy(blend);
}

namespace {

// A path shape: appends the path, then fills or strokes it.
struct PathShape {
    const CairoPath& path;
    bool stroke;
    cairo_fill_rule_t rule;
    const StrokeStyle* style;
    const Matrix* strokeMatrix; // applied before stroking (non-scaling strokes); null: none
    CairoPaintCtx* ctx;

    // Path colours carry their alpha; the argument is always 1 here.
    void operator()(cairo_t* cr, bool draw, float) const
    {
        if (!draw) {
            path.appendTo(cr);
            cairo_set_fill_rule(cr, rule);
            if (stroke) {
                if (strokeMatrix)
                    ctx->applyCTM(*strokeMatrix);
                applyStroke(cr, *style);
            }
            return;
        }
        if (stroke)
            cairo_stroke(cr);
        else
            cairo_fill(cr);
    }
    void extents(cairo_t* cr, double& x0, double& y0, double& x1, double& y1) const
    {
        if (stroke)
            cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
        else
            cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    }
};

} // namespace

void CairoPaintCtx::drawFill(const CairoPath& path, const Properties::PaintParams& params, float opacity)
{
    if (params.fill.type == PaintServer::NONE)
        return;
    const float alpha = isAlphaOnly() ? opacity : opacity * params.fillOpacity;
    PathShape shape{path, false, params.fillRule == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING, nullptr,
                    nullptr, this};
    if (wide()) {
        cairocov::ShapeOf<PathShape> cover(shape, 1.0f);
        WideSource source;
        source.server = &params.fill;
        source.alpha = alpha;
        drawWide(params.compositeOperation, cover, source);
        return;
    }
    drawWithOperator(params.compositeOperation, shape,
                     [&](cairo_t* c) { return setSource(c, params.fill, alpha) ? 1.0f : -1.0f; });
}

void CairoPaintCtx::drawStroke(const CairoPath& path, const Properties::PaintParams& params, float opacity,
                               const Matrix& drawMatrix)
{
    const Matrix& dashMatrix = params.nonScalingStroke ? params.hostTransform : drawMatrix;
    const StrokeStyle style =
        strokeStyleOf(params, std::sqrt(std::fabs(dashMatrix.a * dashMatrix.d - dashMatrix.b * dashMatrix.c)));
    if (params.stroke.type == PaintServer::NONE || !(style.width > 0))
        return;
    if (params.nonScalingStroke && !finite(params.hostTransform))
        return;
    const float alpha = isAlphaOnly() ? opacity : opacity * params.strokeOpacity;
    // A zero-length subpath has no direction, and Cairo gives its square caps none; SVG gives
    // it a square along x. A step of 1/64 device pixel makes it one without a visible length.
    CairoPath squared;
    const CairoPath* stroked = &path;
    if (style.cap == CAIRO_LINE_CAP_SQUARE && path.hasZeroLengthSubpath()) {
        const double scale = std::sqrt(std::fabs(drawMatrix.a * drawMatrix.d - drawMatrix.b * drawMatrix.c));
        if (scale > 0 && std::isfinite(scale)) {
            squared = path.withZeroLengthAlongX(1.0 / (64.0 * scale));
            stroked = &squared;
        }
    }
    // A curve along its chord strokes as the line: Cairo would take its ends' directions from
    // control points a fraction of a pixel off the line (caps and joins turned across it).
    CairoPath straight;
    if (stroked->withCurvesInLineStraight(drawMatrix, kInLinePixels, straight))
        stroked = &straight;
    PathShape shape{*stroked,
                    true,
                    params.fillRule == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING,
                    &style,
                    params.nonScalingStroke ? &params.hostTransform : nullptr,
                    this};
    if (wide()) {
        cairocov::ShapeOf<PathShape> cover(shape, 1.0f);
        WideSource source;
        source.server = &params.stroke;
        source.alpha = alpha;
        drawWide(params.compositeOperation, cover, source);
    } else {
        drawWithOperator(params.compositeOperation, shape,
                         [&](cairo_t* c) { return setSource(c, params.stroke, alpha) ? 1.0f : -1.0f; });
    }
    if (params.nonScalingStroke)
        applyCTM(drawMatrix); // the fill that may follow keeps the shape's matrix
}

// ---- drawing slots ------------------------------------------------------------------------

void CairoPaintCtx::fill(const Matrix& ctm, const PathSpec& spec, const Properties::PaintParams& params, float opacity,
                         const ClipList& clips)
{
    if (params.fill.type == PaintServer::NONE || !m_pCairo)
        return;
    Matrix m = ctm;
    const CairoPath path = CairoPath::build(spec, m);
    if (path.isEmpty() || !path.isFinite() || !prepare(m, &clips))
        return;
    drawFill(path, params, opacity);
}

void CairoPaintCtx::stroke(const Matrix& ctm, const PathSpec& spec, const Properties::PaintParams& params,
                           float opacity, const ClipList& clips)
{
    if (params.stroke.type == PaintServer::NONE || !(params.strokeWidth > 0) || !m_pCairo)
        return;
    Matrix m = ctm;
    const CairoPath path = CairoPath::build(spec, m);
    if (path.isEmpty() || !path.isFinite() || !prepare(m, &clips))
        return;
    drawStroke(path, params, opacity, m);
}

void CairoPaintCtx::fillAndStroke(const Matrix& ctm, const PathSpec& spec, const Properties::PaintParams& params,
                                  float opacity, const ClipList& clips, bool unclipped)
{
    if (!m_pCairo)
        return;
    Matrix m = ctm;
    const CairoPath path = CairoPath::build(spec, m);
    if (path.isEmpty() || !path.isFinite() || !prepare(m, unclipped ? nullptr : &clips))
        return;
    drawFill(path, params, opacity);
    drawStroke(path, params, opacity, m);
}

bool CairoPaintCtx::isInPath(InTest test, const CairoPath& path, const Properties::PaintParams& params, float x,
                             float y, const GradientBox&, bool)
{
    if (!path.isFinite() || !std::isfinite(x) || !std::isfinite(y))
        return false;
    if (test == InTestBoundingBox) {
        double x0, y0, x1, y1;
        return path.bounds(x0, y0, x1, y1) && x0 <= x && x < x1 && y0 <= y && y < y1;
    }
    cairo_t* cr = scratchCairo();
    cairo_identity_matrix(cr);
    path.appendTo(cr);
    auto inFill = [&] {
        cairo_set_fill_rule(cr, params.fillRule == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        return cairo_in_fill(cr, x, y) != 0;
    };
    const StrokeStyle style = strokeStyleOf(params);
    auto inStroke = [&] {
        if (!(style.width > 0))
            return false;
        // As drawn (drawStroke); here in user units, at Cairo's 1/256 resolution of them.
        const CairoPath* shape = &path;
        CairoPath squared, straight;
        if (style.cap == CAIRO_LINE_CAP_SQUARE && path.hasZeroLengthSubpath()) {
            squared = path.withZeroLengthAlongX(1.0 / 64);
            shape = &squared;
        }
        if (shape->withCurvesInLineStraight(Matrix::identity, kInLinePixels, straight))
            shape = &straight;
        if (shape != &path)
            shape->appendTo(cr);
        applyStroke(cr, style);
        return cairo_in_stroke(cr, x, y) != 0;
    };
    bool hit = false;
    switch (test) {
    case InTestFill:
        hit = inFill();
        break;
    case InTestStroke:
        hit = inStroke();
        break;
    case InTestFillOrStroke:
        hit = inFill() || inStroke();
        break;
    case InTestPainted:
        hit = (params.fill.type != PaintServer::NONE && inFill()) ||
              (params.stroke.type != PaintServer::NONE && inStroke());
        break;
    default:
        break;
    }
    cairo_new_path(cr);
    return hit;
}

bool CairoPaintCtx::isPointIn(InTest test, const Matrix& ctm, const PathSpec& spec,
                              const Properties::PaintParams& params, float x, float y, const ClipList&,
                              bool deviceCoordinates)
{
    Matrix m = ctm;
    const CairoPath path = CairoPath::build(spec, m);
    if (deviceCoordinates) {
        bool invertible = false;
        const Matrix inverse = m.inv(&invertible);
        if (!invertible)
            return false;
        float ux, uy;
        inverse.apply(x, y, &ux, &uy);
        x = ux;
        y = uy;
    }
    return isInPath(test, path, params, x, y, getGradientBox(), isAlphaOnly());
}

// ---- surface compositing ------------------------------------------------------------------

void CairoPaintCtx::fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                                const Matrix& transform, const ColorSpec& tint, float opacity, const std::string&,
                                const SurfacePtr& mask, CompositeOperation op)
{
    if (!m_pCairo || !src || !inBackendClass(src->backend, kBackendCairoClass))
        return;
    if (mask && !inBackendClass(mask->backend, kBackendCairoClass))
        return;
    const auto* image = dynamic_cast<const CairoSurface*>(src.get());
    // Half-float pictures are drawn by the wide contexts only (others take their 8-bit copy).
    if (!image || (!(image->halves() && wide()) &&
                   (!image->image() || cairo_surface_status(image->image()) != CAIRO_STATUS_SUCCESS)))
        return;
    Matrix m = transform;
    if (m.a > 0.9999f && m.a < 1.0001f && m.b == 0 && m.c == 0 && m.d > 0.9999f && m.d < 1.0001f)
        m = Matrix(1, 0, 0, 1, std::round(m.e), std::round(m.f));
    unshare(); // src may be this context's own snapshot: it keeps the pixels it has
    if (!m_pCairo)
        return;
    recover();
    applyCTM(m);
    if (!matrixUsable())
        return;
    setClipRect(Region{x1, y1, x2, y2});
    if (srcArea.isEmpty())
        return;
    // Source rectangle: the whole image when it is the area's size, else the area within it.
    const bool whole = src->width == srcArea.width() && src->height == srcArea.height();
    const double a8 = to8(opacity); // opacities in 1/255 steps, as the sRGB mode draws them
    cairo_matrix_t pm;
    cairo_matrix_init_translate(&pm, whole ? -srcArea.x0 : 0, whole ? -srcArea.y0 : 0);

    struct RectShape {
        Region area;
        void operator()(cairo_t* cr, bool draw, float alpha) const
        {
            if (!draw) {
                cairo_new_path(cr);
                cairo_rectangle(cr, area.x0, area.y0, area.width(), area.height());
                return;
            }
            if (alpha >= 1) {
                cairo_fill(cr);
                return;
            }
            cairo_save(cr);
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, alpha);
            cairo_restore(cr);
        }
        void extents(cairo_t* cr, double& x0, double& y0, double& x1, double& y1) const
        {
            cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
        }
    };
    if (wide()) {
        const RectShape rect{srcArea};
        cairocov::ShapeOf<RectShape> cover(rect, static_cast<float>(a8));
        WideSource source;
        source.image = image;
        source.imageMatrix[4] = pm.x0;
        source.imageMatrix[5] = pm.y0;
        source.tint = tint;
        drawWide(op, cover, source);
        return;
    }
    const bool alphaImage = cairo_image_surface_get_format(image->image()) == CAIRO_FORMAT_A8;
    // A shadow's or a mask's coverage in a colour, moved by whole pixels over the target: one pass.
    if (alphaImage && cairoOperator(op) == CAIRO_OPERATOR_OVER && m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 &&
        m.e == std::floor(m.e) && m.f == std::floor(m.f) && std::fabs(m.e) < 1e9f && std::fabs(m.f) < 1e9f) {
        const ColorSpec t = forDrawing(tint);
        const uint8_t colour[3] = {byte8(t[0]), byte8(t[1]), byte8(t[2])};
        const auto opacity8 = static_cast<uint8_t>(std::lround(a8 * 255.0));
        if (tintOverDirect(m_pCairo, image->image(), srcArea, int(m.e) - getX(), int(m.f) - getY(),
                           whole ? -srcArea.x0 : 0, whole ? -srcArea.y0 : 0, colour, opacity8, savedStates() == 0)) {
            return;
        }
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image->image());
    cairo_pattern_set_matrix(pattern, &pm);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    if (alphaImage) {
        // The tint coloured through the picture's coverage: made into a colour picture first.
        cairo_surface_t* tinted = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(image->image()),
                                                             cairo_image_surface_get_height(image->image()));
        cairo_t* tc = cairo_create(tinted);
        const ColorSpec t = forDrawing(tint);
        cairo_set_source_rgba(tc, to8(t[0]), to8(t[1]), to8(t[2]), 1);
        cairo_mask_surface(tc, image->image(), 0, 0);
        cairo_destroy(tc);
        cairo_pattern_t* colour = cairo_pattern_create_for_surface(tinted);
        cairo_pattern_set_matrix(colour, &pm);
        cairo_pattern_set_filter(colour, CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(colour, CAIRO_EXTEND_PAD);
        cairo_pattern_destroy(pattern);
        cairo_surface_destroy(tinted);
        pattern = colour;
    }
    drawWithOperator(op, RectShape{srcArea}, [&](cairo_t* c) {
        cairo_set_source(c, pattern);
        return static_cast<float>(a8);
    });
    cairo_pattern_destroy(pattern);
}

// ---- glyph runs ---------------------------------------------------------------------------

void CairoPaintCtx::setFont(float size, FT_LibraryRec_* library, const std::string& fontFile, int faceIndex,
                            int loadFlags, int fontFlags)
{
    m_pFont->setFont(size, library, fontFile, faceIndex, loadFlags, fontFlags);
}

namespace {

// A glyph run's outline, filled or stroked. Fills that the glyph masks below cannot draw go
// through the outline too, not through Cairo's glyph cache: the cache puts every glyph on a
// whole pixel, the outline keeps the fractional positions of the layout.
struct GlyphShape {
    const std::vector<cairo_glyph_t>& run;
    bool stroke;
    const StrokeStyle* style;
    const Matrix* strokeMatrix;
    CairoPaintCtx* ctx;
    double rotate = 0; // radians, each glyph about its own origin (a text's rotate list)

    void operator()(cairo_t* cr, bool draw, float) const
    {
        if (!draw) {
            cairo_new_path(cr);
            if (rotate == 0) {
                cairo_glyph_path(cr, run.data(), static_cast<int>(run.size()));
            } else {
                // The path is kept in device space: each glyph is added under its own turn.
                for (cairo_glyph_t g : run) {
                    cairo_save(cr);
                    cairo_translate(cr, g.x, g.y);
                    cairo_rotate(cr, rotate);
                    g.x = g.y = 0;
                    cairo_glyph_path(cr, &g, 1);
                    cairo_restore(cr);
                }
            }
            if (stroke) {
                if (strokeMatrix)
                    ctx->applyCTM(*strokeMatrix);
                applyStroke(cr, *style);
            }
            return;
        }
        if (stroke)
            cairo_stroke(cr);
        else
            cairo_fill(cr);
    }
    void extents(cairo_t* cr, double& x0, double& y0, double& x1, double& y1) const
    {
        if (stroke)
            cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
        else
            cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    }
};

// Masks of filled glyphs, each rasterised once from its outline at the 1/256-pixel phase the
// rasteriser sees (its 24.8 fixed point): a glyph put back at a whole-pixel offset of that phase
// has the coverage the outline fill gives it. The phase is part of the key, so nothing is moved
// to a whole pixel, as Cairo's own glyph cache would. Shared by every context (all draw the
// same fonts), bounded in bytes.
class GlyphMasks {
public:
    struct Mask {
        int x = 0, y = 0, width = 0, height = 0; // ink box, relative to the glyph's whole pixel
        int stride = 0;                          // width rounded up to 16, padded with 0
        std::vector<uint8_t> coverage;
    };
    using MaskPtr = std::shared_ptr<const Mask>;

    struct Key {
        cairo_scaled_font_t* font;
        uint32_t index;
        uint16_t phaseX, phaseY;
        int antialias, fillRule;
        double tolerance;
        bool operator==(const Key&) const = default;
    };

    static GlyphMasks& shared()
    {
        static GlyphMasks* s_masks = new GlyphMasks; // outlives the contexts of static objects
        return *s_masks;
    }

    MaskPtr get(const Key& key, const cairo_matrix_t& linear)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_masks.find(key);
            if (it != m_masks.end())
                return it->second;
        }
        MaskPtr made = render(key, linear);
        if (!made)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bytes + made->coverage.size() > kMaxBytes)
            clearLocked();
        auto [it, added] = m_masks.emplace(key, made);
        if (added) {
            m_bytes += made->coverage.size() + sizeof(Mask);
            if (m_fonts.insert(key.font).second)
                cairo_scaled_font_reference(key.font); // keeps the pointer of the key unique
        }
        return it->second;
    }

    // A run's summed coverage, laid at a whole-pixel offset of the run's first glyph: runs whose
    // glyphs sit at the same 1/256-pixel offsets from it sum to the same bytes.
    struct RunKey {
        cairo_scaled_font_t* font;
        int antialias, fillRule;
        double tolerance;
        std::vector<int64_t> glyphs; // index, x and y in 1/256 pixel from the first glyph's whole pixel
        bool operator==(const RunKey&) const = default;
    };
    struct RunMask {
        bool overlap = false;   // two inks share a pixel: the run is filled as its outline
        int64_t x = 0, y = 0;   // the sum's top left, from the first glyph's whole pixel
        int width = 0, height = 0, stride = 0;
        std::vector<uint8_t> coverage; // empty when no glyph has ink
    };
    using RunPtr = std::shared_ptr<const RunMask>;

    RunPtr findRun(const RunKey& key)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_runs.find(key);
        return it == m_runs.end() ? nullptr : it->second;
    }

    void keepRun(RunKey key, RunPtr run)
    {
        const size_t bytes = run->coverage.size() + key.glyphs.size() * sizeof(int64_t) + sizeof(RunMask);
        if (bytes > kMaxRunBytes / 16)
            return; // a run that large is drawn rarely: it would push out many
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_runBytes + bytes > kMaxRunBytes) {
            m_runs.clear();
            m_runBytes = 0;
        }
        cairo_scaled_font_t* font = key.font;
        if (m_runs.emplace(std::move(key), std::move(run)).second) {
            m_runBytes += bytes;
            if (m_fonts.insert(font).second)
                cairo_scaled_font_reference(font);
        }
    }

private:
    static constexpr size_t kMaxBytes = 16u << 20;
    static constexpr size_t kMaxRunBytes = 4u << 20;

    struct RunKeyHash {
        size_t operator()(const RunKey& k) const
        {
            size_t h = std::hash<const void*>()(k.font) ^ (size_t(k.antialias) << 8) ^ size_t(k.fillRule);
            for (int64_t v : k.glyphs)
                h = (h ^ std::hash<int64_t>()(v)) * 0x100000001b3ull;
            return h;
        }
    };

    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            size_t h = std::hash<const void*>()(k.font);
            auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
            mix(k.index);
            mix((uint64_t(k.phaseX) << 16) | k.phaseY);
            mix((uint64_t(k.antialias) << 8) | uint64_t(k.fillRule));
            return h;
        }
    };

    void clearLocked()
    {
        m_masks.clear();
        m_runs.clear();
        m_runBytes = 0;
        for (cairo_scaled_font_t* f : m_fonts)
            cairo_scaled_font_destroy(f);
        m_fonts.clear();
        m_bytes = 0;
    }

    // The glyph's outline filled as the run's fill would: same scaled font, antialiasing, fill
    // rule and tolerance, origin at the phase.
    static bool outline(cairo_t* cr, const Key& key, const cairo_matrix_t& linear, double dx, double dy)
    {
        cairo_matrix_t m = linear;
        m.x0 = key.phaseX / 256.0 + dx;
        m.y0 = key.phaseY / 256.0 + dy;
        cairo_set_matrix(cr, &m);
        cairo_set_scaled_font(cr, key.font);
        cairo_set_antialias(cr, static_cast<cairo_antialias_t>(key.antialias));
        cairo_set_fill_rule(cr, static_cast<cairo_fill_rule_t>(key.fillRule));
        cairo_set_tolerance(cr, key.tolerance);
        cairo_glyph_t g{key.index, 0, 0};
        cairo_new_path(cr);
        cairo_glyph_path(cr, &g, 1);
        cairo_identity_matrix(cr);
        return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }

    static MaskPtr render(const Key& key, const cairo_matrix_t& linear)
    {
        auto mask = std::make_shared<Mask>();
        cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* pc = cairo_create(probe);
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        const bool ok = outline(pc, key, linear, 0, 0);
        if (ok)
            cairo_path_extents(pc, &x0, &y0, &x1, &y1);
        cairo_destroy(pc);
        cairo_surface_destroy(probe);
        if (!ok || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
            x1 - x0 > 4096 || y1 - y0 > 4096)
            return nullptr;
        if (x1 <= x0 || y1 <= y0)
            return mask; // no ink (a space)
        mask->x = static_cast<int>(std::floor(x0)) - 1;
        mask->y = static_cast<int>(std::floor(y0)) - 1;
        mask->width = static_cast<int>(std::ceil(x1)) + 1 - mask->x;
        mask->height = static_cast<int>(std::ceil(y1)) + 1 - mask->y;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, mask->width, mask->height);
        cairo_t* cr = cairo_create(s);
        bool drawn = outline(cr, key, linear, -mask->x, -mask->y);
        if (drawn) {
            cairo_fill(cr);
            cairo_surface_flush(s);
            drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        }
        if (drawn) {
            const unsigned char* data = cairo_image_surface_get_data(s);
            const int stride = cairo_image_surface_get_stride(s);
            mask->stride = (mask->width + 15) & ~15;
            mask->coverage.assign(static_cast<size_t>(mask->stride) * mask->height, 0);
            for (int r = 0; r < mask->height; ++r)
                std::memcpy(mask->coverage.data() + static_cast<size_t>(r) * mask->stride, data + r * stride,
                            static_cast<size_t>(mask->width));
        }
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return drawn ? mask : nullptr;
    }

    std::mutex m_lock;
    std::unordered_map<Key, MaskPtr, KeyHash> m_masks;
    std::unordered_map<RunKey, RunPtr, RunKeyHash> m_runs;
    std::unordered_set<cairo_scaled_font_t*> m_fonts;
    size_t m_bytes = 0, m_runBytes = 0;
};

// The source's colour in bytes when it is one solid colour of whole bytes at full opacity.
bool opaqueColour(cairo_t* cr, uint8_t colour[3])
{
    cairo_pattern_t* source = cairo_get_source(cr);
    double c[4];
    if (cairo_pattern_get_type(source) != CAIRO_PATTERN_TYPE_SOLID ||
        cairo_pattern_get_rgba(source, &c[0], &c[1], &c[2], &c[3]) != CAIRO_STATUS_SUCCESS || c[3] != 1)
        return false;
    for (int i = 0; i < 3; ++i) {
        const double b = std::nearbyint(c[i] * 255);
        if (!(b >= 0 && b <= 255) || b / 255.0 != c[i])
            return false;
        colour[i] = static_cast<uint8_t>(b);
    }
    return true;
}

// Adds a row of coverage into another; true when a sum passed 255 (the row then holds it
// wrapped).
bool addCoverage(unsigned char* to, const uint8_t* from, int n)
{
    int c = 0;
    bool overflow = false;
#ifdef __SSE2__
    __m128i differ = _mm_setzero_si128();
    for (; c + 16 <= n; c += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + c));
        const __m128i wrapped = _mm_add_epi8(a, b);
        differ = _mm_or_si128(differ, _mm_xor_si128(wrapped, _mm_adds_epu8(a, b)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + c), wrapped);
    }
    overflow = _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF;
#endif
    for (; c < n; ++c) {
        const unsigned v = to[c] + unsigned(from[c]);
        overflow |= v > 255;
        to[c] = static_cast<unsigned char>(v);
    }
    return overflow;
}

// The run's masks added into one, at the positions of the key (from the first glyph's whole
// pixel). False when a glyph has no mask or the sum would be too large.
bool sumMasks(GlyphMasks& masks, const GlyphMasks::RunKey& run, const cairo_matrix_t& linear, GlyphMasks::RunMask& out)
{
    GlyphMasks::Key key{run.font, 0, 0, 0, run.antialias, run.fillRule, run.tolerance};
    struct Placed {
        GlyphMasks::MaskPtr mask;
        int64_t x, y; // the mask's pixel
    };
    std::vector<Placed> placed;
    placed.reserve(run.glyphs.size() / 3);
    int64_t rx0 = INT64_MAX, ry0 = INT64_MAX, rx1 = INT64_MIN, ry1 = INT64_MIN;
    for (size_t i = 0; i + 2 < run.glyphs.size(); i += 3) {
        const int64_t fx = run.glyphs[i + 1], fy = run.glyphs[i + 2];
        key.index = static_cast<uint32_t>(run.glyphs[i]);
        key.phaseX = static_cast<uint16_t>(fx & 255);
        key.phaseY = static_cast<uint16_t>(fy & 255);
        GlyphMasks::MaskPtr mask = masks.get(key, linear);
        if (!mask)
            return false;
        if (mask->coverage.empty())
            continue;
        Placed p{mask, (fx >> 8) + mask->x, (fy >> 8) + mask->y};
        rx0 = std::min(rx0, p.x);
        ry0 = std::min(ry0, p.y);
        rx1 = std::max(rx1, p.x + mask->width);
        ry1 = std::max(ry1, p.y + mask->height);
        placed.push_back(std::move(p));
    }
    if (placed.empty())
        return true;
    if ((rx1 - rx0) * (ry1 - ry0) > (int64_t(1) << 24))
        return false;
    // Rows with room on the right for the padding of the last masks' rows.
    const int width = static_cast<int>(rx1 - rx0), height = static_cast<int>(ry1 - ry0);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width + 16);
    try {
        out.coverage.assign(static_cast<size_t>(stride) * height, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    bool overflow = false;
    for (const Placed& p : placed) {
        const GlyphMasks::Mask& m = *p.mask;
        for (int r = 0; r < m.height; ++r)
            overflow |= addCoverage(out.coverage.data() + (p.y - ry0 + r) * stride + (p.x - rx0),
                                    m.coverage.data() + static_cast<size_t>(r) * m.stride, m.stride);
    }
    if (overflow) {
        out.overlap = true;
        out.coverage.clear();
        out.coverage.shrink_to_fit();
        return true;
    }
    out.x = rx0;
    out.y = ry0;
    out.width = width;
    out.height = height;
    out.stride = stride;
    return true;
}

// Fills a glyph run from the glyph masks, the source already set: the masks are added (the
// run's glyphs are one fill, so coverage adds where two glyphs share a pixel) and the sum is
// the mask of one composite. False, with nothing drawn, where the run's device positions are
// not the ones Cairo would compute (a device offset, a translated font matrix), a glyph has no
// mask or two inks overlap: the caller fills the outline then. A glyph alone gets the pixels of
// its outline fill; in a run, a pixel two glyphs share can be 1 off (each mask is rounded on
// its own), and the rasteriser's choice of sampling for a pixel row, which the run's other
// glyphs sway, can move a pixel by a few levels.
bool fillFromMasks(cairo_t* cr, const std::vector<cairo_glyph_t>& run, const cairo_matrix_t& fontMatrix,
                   bool unclipped)
{
    if (fontMatrix.x0 != 0 || fontMatrix.y0 != 0)
        return false;
    cairo_surface_t* target = cairo_get_group_target(cr);
    double ox = 0, oy = 0, sx = 1, sy = 1;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_get_device_scale(target, &sx, &sy);
    if (ox != 0 || oy != 0 || sx != 1 || sy != 1)
        return false;
    cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
    if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    cairo_matrix_t linear = ctm;
    linear.x0 = linear.y0 = 0;
    const int antialias = cairo_get_antialias(cr), fillRule = cairo_get_fill_rule(cr);
    const double tolerance = cairo_get_tolerance(cr);
    // The device positions as Cairo computes them, rounded to its 24.8 fixed point.
    GlyphMasks::RunKey runKey{font, antialias, fillRule, tolerance, {}};
    runKey.glyphs.reserve(run.size() * 3);
    int64_t baseX = 0, baseY = 0; // the first glyph's whole pixel, in 1/256 pixel
    for (const cairo_glyph_t& g : run) {
        const double dx = (ctm.xx * g.x + ctm.xy * g.y) + ctm.x0;
        const double dy = (ctm.yx * g.x + ctm.yy * g.y) + ctm.y0;
        if (!(std::fabs(dx) < 4e6) || !(std::fabs(dy) < 4e6))
            return false;
        const int64_t fx = static_cast<int64_t>(std::nearbyint(dx * 256)),
                      fy = static_cast<int64_t>(std::nearbyint(dy * 256));
        if (runKey.glyphs.empty()) {
            baseX = fx & ~int64_t(255);
            baseY = fy & ~int64_t(255);
        }
        runKey.glyphs.insert(runKey.glyphs.end(), {int64_t(g.index), fx - baseX, fy - baseY});
    }
    GlyphMasks& masks = GlyphMasks::shared();
    GlyphMasks::RunPtr sum = masks.findRun(runKey);
    if (!sum) {
        auto made = std::make_shared<GlyphMasks::RunMask>();
        if (!sumMasks(masks, runKey, linear, *made))
            return false;
        sum = made;
        masks.keepRun(std::move(runKey), sum);
    }
    if (sum->overlap) {
        // Inks that overlap (stacked marks, joining letters): the sum would darken them where
        // the outline fill takes the union.
        return false;
    }
    if (sum->coverage.empty())
        return true;
    const int64_t rx0 = (baseX >> 8) + sum->x, ry0 = (baseY >> 8) + sum->y, rx1 = rx0 + sum->width,
                  ry1 = ry0 + sum->height;
    if (rx0 < INT32_MIN / 2 || ry0 < INT32_MIN / 2 || rx1 > INT32_MAX / 2 || ry1 > INT32_MAX / 2)
        return false;
    cairo_identity_matrix(cr);
    // An opaque colour is laid over in one pass of our own: the bits of Cairo's solid-over-mask
    // composite (a colour of whole bytes at full opacity rounds the same both ways).
    uint8_t colour[3];
    const AlphaRows rows{sum->coverage.data(), sum->width, sum->height, size_t(sum->stride)};
    const bool direct = cairo_get_target(cr) == target && opaqueColour(cr, colour) &&
                        tintOverDirect(cr, rows, Region{int32_t(rx0), int32_t(ry0), int32_t(rx1), int32_t(ry1)}, 0,
                                       0, int(-rx0), int(-ry0), colour, 255, unclipped);
    if (!direct) {
        // Cairo only reads the rows of a mask.
        cairo_surface_t* picture = cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(sum->coverage.data()), CAIRO_FORMAT_A8, sum->width, sum->height, sum->stride);
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(picture);
            cairo_set_matrix(cr, &ctm);
            return false;
        }
        cairo_mask_surface(cr, picture, static_cast<double>(rx0), static_cast<double>(ry0));
        cairo_surface_finish(picture); // the rows are the cache's: nothing may hold them past here
        cairo_surface_destroy(picture);
    }
    cairo_set_matrix(cr, &ctm);
    return true;
}

} // namespace

namespace {

// The largest glyph drawn, in device pixels (FreeType's limit is 65,535).
constexpr double kMaxGlyphPixels = 32768;

} // namespace

void CairoPaintCtx::fillAndStrokeGlyphs(const Matrix& ctm, const Properties::PaintParams& params, const Glyph* glyphs,
                                        int count, float rotation, float opacity, const ClipList& clips)
{
    if (count <= 0 || !glyphs || !m_pCairo)
        return;
    std::vector<cairo_glyph_t> run;
    try {
        run.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        QOVLOG_ERROR(s_log, "failed allocating run for %d glyphs", count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(glyphs[i].x) || !std::isfinite(glyphs[i].y))
            return; // Cairo would fail the context
        run[static_cast<size_t>(i)].index = glyphs[i].index & 0xFFFF;
        run[static_cast<size_t>(i)].x = glyphs[i].x;
        run[static_cast<size_t>(i)].y = glyphs[i].y;
    }
    if (!prepare(ctm, &clips))
        return;
    cairo_t* cr = m_pCairo;
    cairo_matrix_t fm;
    m_pFont->fontMatrix(&fm);
    cairo_matrix_t probe = fm;
    if (cairo_matrix_invert(&probe) != CAIRO_STATUS_SUCCESS)
        return; // a zero or unusable size draws nothing
    {
        // FreeType refuses glyphs past 65,535 pixels, and its error fails Cairo's context, which
        // then drops the rest of the frame's text: a run that large on the device draws nothing.
        cairo_matrix_t device, full;
        cairo_get_matrix(cr, &device);
        cairo_matrix_multiply(&full, &fm, &device);
        const double pixels = std::sqrt(std::fabs(full.xx * full.yy - full.xy * full.yx));
        if (!(pixels <= kMaxGlyphPixels))
            return;
    }
    cairo_font_face_t* face = m_pFont->cairoFace();
    if (face)
        cairo_set_font_face(cr, face);
    else
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_matrix(cr, &fm);
    cairo_font_options_t* options = cairo_font_options_create();
    m_pFont->fontOptions(options);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);

    // Degrees, clockwise in user space; an angle that is not a number turns nothing.
    const double turn = std::isfinite(rotation) ? std::fmod(static_cast<double>(rotation), 360.0) * (M_PI / 180) : 0;
    if (params.fill.type != PaintServer::NONE) {
        const float alpha = isAlphaOnly() ? opacity : opacity * params.fillOpacity;
        const GlyphShape shape{run, false, nullptr, nullptr, this, turn};
        if (wide()) {
            WideSource source;
            source.server = &params.fill;
            source.alpha = alpha;
            cairocov::ShapeOf<GlyphShape> cover(shape, 1.0f);
            drawWide(params.compositeOperation, cover, source);
        } else if (params.compositeOperation == Properties::SrcOver) {
            // The masks are of upright glyphs.
            if (setSource(cr, params.fill, alpha) && (turn != 0 || !fillFromMasks(cr, run, fm, savedStates() == 0))) {
                shape(cr, false, 1.0f);
                cairo_fill(cr);
            }
        } else {
            drawWithOperator(params.compositeOperation, shape,
                             [&](cairo_t* c) { return setSource(c, params.fill, alpha) ? 1.0f : -1.0f; });
        }
    }
    const StrokeStyle style = strokeStyleOf(params);
    if (params.stroke.type != PaintServer::NONE && style.width > 0 &&
        (!params.nonScalingStroke || finite(params.hostTransform))) {
        const float alpha = isAlphaOnly() ? opacity : opacity * params.strokeOpacity;
        const GlyphShape shape{run,  true, &style, params.nonScalingStroke ? &params.hostTransform : nullptr,
                               this, turn};
        if (wide()) {
            cairocov::ShapeOf<GlyphShape> cover(shape, 1.0f);
            WideSource source;
            source.server = &params.stroke;
            source.alpha = alpha;
            drawWide(params.compositeOperation, cover, source);
        } else {
            drawWithOperator(params.compositeOperation, shape,
                             [&](cairo_t* c) { return setSource(c, params.stroke, alpha) ? 1.0f : -1.0f; });
        }
        if (params.nonScalingStroke)
            applyCTM(ctm);
    }
}

} // namespace svg
