// The GPU filters of the 3D paint context (blur, composition, colour matrix, resampling) and the
// GL device's forwarders to them.
#include "device/svglib/gpu/GLDevice.h"
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/PaintCtx3D.h"
#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/paint/GaussianTaps.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/paint/Surface3D.h"
#include "device/svglib/style/ColorSpec.h"

#include <algorithm>
#include <memory>

namespace svg {

namespace {

using Point = PaintCtx3D::Point;

// A fresh intermediate context; null (logged) when the device's or the context's maker does not
// give a 3D context, whose primitives every pass needs.
std::unique_ptr<PaintCtx3D> intermediate(PaintDevice* device, PaintCtx3D* ctx, int width, int height,
                                         SurfaceType type, int x, int y)
{
    // An empty region, or a resize to zero, gives null before any context is made, and the filter
    // that asked then gives null too.
    if (width <= 0 || height <= 0)
        return nullptr;
    // The context's own filter methods pass themselves in and get a similar context; the GLDevice
    // forwarders pass null and go through the device. Either way x and y become the position of
    // the new context.
    std::unique_ptr<PaintCtx> made(ctx ? ctx->createSimilar(PaintCtx::UsageScene, width, height, type, x, y)
                                       : device->createPaintCtx(width, height, type, x, y));
    if (!made)
        return nullptr;
    auto* three = dynamic_cast<PaintCtx3D*>(made.get());
    if (!three) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "GPU filter: the intermediate %dx%d context is no 3D paint context", width,
                     height);
        return nullptr;
    }
    // Ownership moves only once the cast has succeeded. A context of the wrong kind still belongs
    // to made and is deleted by the early return above, and no context ever has two owners.
    made.release();
    return std::unique_ptr<PaintCtx3D>(three);
}

// One pass: a context, its scene opened, one primitive, its surface; the context is deleted.
template <typename Draw>
std::shared_ptr<Surface3D> pass(PaintDevice* device, PaintCtx3D* ctx, int width, int height, SurfaceType type, int x,
                                int y, Draw draw)
{
    auto target = intermediate(device, ctx, width, height, type, x, y);
    // The tests run left to right, so nothing is drawn without an open scene, and a failed draw
    // gives null in place of a half-made surface.
    if (!target || !target->beginScene() || !draw(*target))
        return nullptr;
    // The surface is shared and so outlives the context, which is deleted on return. A surface
    // that is no Surface3D becomes null here, which the filters treat like a failed draw.
    return std::dynamic_pointer_cast<Surface3D>(target->getSurface(device->getBackend()));
}

// Corners run top left, top right, bottom right, bottom left with y pointing down, and each takes
// the matching corner of the texture rectangle (u0, v0) to (u1, v1).
std::list<Point> quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1)
{
    return {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x1, y1, u1, v1}, {x0, y1, u0, v1}};
}

// Disjoint regions give an empty one, never one of negative size: 0..10 against 20..30 first gives
// x0 = 20 and x1 = 10, and x1 is then raised to 20.
Region intersectClamped(const Region& a, const Region& b)
{
    Region r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    r.x1 = std::max(r.x1, r.x0);
    r.y1 = std::max(r.y1, r.y0);
    return r;
}

} // namespace

// Works in up to three passes: an optional reduction, then a horizontal and a vertical
// convolution, since a two-dimensional Gaussian splits into two one-dimensional ones. Two values
// go from step to step: current, the latest surface, and rect, the part of it to read, in texels.
// x and y are where the source texture's first texel lies, in the coordinates of area.
std::shared_ptr<Surface3D> PaintCtx3D::filterGaussian(PaintDevice* device, PaintCtx3D* ctx, int x, int y,
                                                      const std::shared_ptr<Surface3D>& src, const Region& area,
                                                      float stdDevX, float stdDevY, Region& resultArea,
                                                      bool keepOpaque)
{
    std::shared_ptr<Surface3D> current = src;
    Region R;
    filterGaussianCalcROI(area, stdDevX, stdDevY, R, keepOpaque);
    // Set before the test for a source, so a caller can learn the region of the result even when
    // it passes no surface.
    resultArea = R;
    if (!current)
        return nullptr;
    const int W = R.x1 - R.x0, H = R.y1 - R.y0;
    // The region as seen from the source texture: with x = 10 and R.x0 = 74 reading starts at
    // texel 64. Edges may be negative or lie past the texture where the blur reaches beyond it.
    float rect[4] = {static_cast<float>(R.x0 - x), static_cast<float>(R.y0 - y), static_cast<float>(R.x1 - x),
                     static_cast<float>(R.y1 - y)};
    float sx = stdDevX, sy = stdDevY;
    const bool downscale = stdDevX > kDownscaleThreshold || stdDevY > kDownscaleThreshold;
    if (downscale) {
        // These edges place the unblurred area inside the region, so the margin that the blur
        // spreads into stays around it. With R.x0 = 100 and area.x0 = 110, l is 10, and 5 once k
        // halves it.
        float l = static_cast<float>(area.x0 - R.x0), t = static_cast<float>(area.y0 - R.y0);
        float r = static_cast<float>(area.x1 - R.x0), b = static_cast<float>(area.y1 - R.y0);
        int w = W, h = H;
        if (stdDevX > kDownscaleThreshold) {
            // Shrinks the axis until its deviation is about the threshold, which a fixed number of
            // taps can still cover. For a deviation of twice the threshold, W = 200 gives w = 100,
            // k = 0.5 and sx equal to the threshold. The lower bound of 1 keeps the intermediate
            // from being refused as empty.
            w = std::max(1, roundToNearest(static_cast<float>(W) * kDownscaleThreshold / stdDevX));
            // Taken from the rounded width, so that deviation and edges follow the real ratio of
            // pixels: W = 100 at a third gives w = 33 and k = 0.33, not 0.3333.
            const float k = static_cast<float>(w) / static_cast<float>(W);
            sx = stdDevX * k, l *= k, r *= k;
        }
        if (stdDevY > kDownscaleThreshold) {
            h = std::max(1, roundToNearest(static_cast<float>(H) * kDownscaleThreshold / stdDevY));
            const float k = static_cast<float>(h) / static_cast<float>(H);
            sy = stdDevY * k, t *= k, b *= k;
        }
        const float tw = static_cast<float>(std::max(current->textureWidth, 1));
        const float th = static_cast<float>(std::max(current->textureHeight, 1));
        // Only area is read from the source, in texture coordinates: a texture 256 wide at x = 10
        // with area.x0 = 74 starts at u = 64 / 256 = 0.25.
        const auto q = quad(l, t, r, b, static_cast<float>(area.x0 - x) / tw, static_cast<float>(area.y0 - y) / th,
                            static_cast<float>(area.x1 - x) / tw, static_cast<float>(area.y1 - y) / th);
        const auto source = current;
        current = pass(device, ctx, w, h, source->surfaceType, 0, 0, [&](PaintCtx3D& c) {
            ConvexPolygon polygon;
            polygon.points = q;
            polygon.count = q.size();
            return c.drawPolygon(polygon, source.get(), 0, nullptr, 0, 0, 0, 1);
        });
        if (!current)
            return nullptr;
        // The reduced surface holds just the region, so from here on it is read from its own
        // corner and no longer from the offset of the source.
        rect[0] = rect[1] = 0;
        rect[2] = static_cast<float>(w);
        rect[3] = static_cast<float>(h);
    }
    // Axis 0 blurs along x, axis 1 along y, reading what axis 0 left in current. An axis below the
    // threshold is skipped and leaves current and rect as they were, so the other one still finds
    // a matching pair.
    for (int axis = 0; axis < 2; ++axis) {
        // The thresholds compare the deviations as given, not as reduced.
        if ((axis == 0 ? stdDevX : stdDevY) < kPassThreshold)
            continue;
        const int w = static_cast<int>(rect[2] - rect[0]), h = static_cast<int>(rect[3] - rect[1]);
        SurfaceType type = current->surfaceType;
        // A blur fades out across the edge of its input, which needs an alpha channel; keepOpaque
        // holds on to the opaque type instead.
        if (type == SurfaceRGB && !keepOpaque)
            type = SurfaceARGB;
        const float tw = static_cast<float>(std::max(current->textureWidth, 1));
        const float th = static_cast<float>(std::max(current->textureHeight, 1));
        const auto q = quad(0, 0, static_cast<float>(w), static_cast<float>(h), rect[0] / tw, rect[1] / th,
                            rect[2] / tw, rect[3] / th);
        float offsets[5] = {}, weights[5] = {};
        // The deviation is the reduced one, in pixels of current, and goes with the texture size
        // along the same axis.
        computeGaussianFiltersTaps(axis == 0 ? sx : sy, kTaps, offsets, weights, axis == 0 ? tw : th, 1.0f);
        // The other axis keeps offsets of zero, which makes the convolution one-dimensional.
        // offsets[0] is not handed on, while all five weights are: xs[0] holds offsets[1] and so
        // goes with weights[1].
        float xs[4] = {}, ys[4] = {};
        for (int k = 0; k < 4; ++k)
            (axis == 0 ? xs : ys)[k] = offsets[k + 1];
        const auto source = current;
        current = pass(device, ctx, w, h, type, 0, 0, [&](PaintCtx3D& c) {
            return c.drawConvolution(q, source.get(), xs, ys, weights, 0, 0, 0);
        });
        if (!current)
            return nullptr;
        rect[0] = rect[1] = 0;
        rect[2] = static_cast<float>(w);
        rect[3] = static_cast<float>(h);
    }
    // The texture keeps its w by h texels and only the recorded size changes. A user who divides
    // by textureWidth then gets 0..1 across the region: with W = 200 over 100 texels, pixel 50
    // gives u = 0.25, which is texel 25. At least the reducing pass has run, so current is never
    // the caller's src here.
    if (downscale) {
        // Drawn stretched back over the whole region by bilinear sampling.
        current->width = current->textureWidth = W;
        current->height = current->textureHeight = H;
    }
    return current;
}

std::shared_ptr<Surface3D> PaintCtx3D::filterComposition(PaintDevice* device, PaintCtx3D* ctx, const Region& clip,
                                                         SurfaceType type, CompositeOperation op, int x1, int y1,
                                                         const std::shared_ptr<Surface3D>& in1, const Region& area1,
                                                         const ColorSpec& colour1, float opacity1, int x2, int y2,
                                                         const std::shared_ptr<Surface3D>& in2, const Region& area2,
                                                         const ColorSpec& colour2, float opacity2,
                                                         Region& resultArea, float& resultOpacity)
{
    // This return comes before resultArea and resultOpacity are written, so both keep the caller's
    // values.
    if (op != Properties::SrcIn && op != Properties::SrcOut)
        return nullptr; // the caller composes the others another way
    resultOpacity = 1;
    // SrcIn can only show where both inputs are, while SrcOut may show anywhere in the first, so
    // area2 does not limit it.
    const Region R =
        op == Properties::SrcIn ? intersectClamped(intersectClamped(area1, area2), clip) : intersectClamped(area1, clip);
    resultArea = R;
    if (R.x1 <= R.x0 || R.y1 <= R.y0)
        return nullptr;
    // Taken without the clip, so that (s, t) runs from 0 to 1 over the same pixels however much of
    // them the clip leaves.
    const Region O = intersectClamped(area1, area2);
    // Without overlap (src_out of disjoint inputs) (s, t) cannot be formed: no result.
    if (O.x1 <= O.x0 || O.y1 <= O.y0) {
        resultArea = Region{R.x0, R.y0, R.x0, R.y0};
        return nullptr;
    }
    // Either input may be null. The divisor of 1 then avoids a division by zero, and
    // drawComposition gets the null together with that input's colour and opacity.
    const float w1 = static_cast<float>(in1 && in1->textureWidth > 0 ? in1->textureWidth : 1);
    const float h1 = static_cast<float>(in1 && in1->textureHeight > 0 ? in1->textureHeight : 1);
    const float w2 = static_cast<float>(in2 && in2->textureWidth > 0 ? in2->textureWidth : 1);
    const float h2 = static_cast<float>(in2 && in2->textureHeight > 0 ? in2->textureHeight : 1);
    const float ow = static_cast<float>(O.x1 - O.x0), oh = static_cast<float>(O.y1 - O.y0);
    // Gives one corner in four systems: the target, each texture, and the overlap. For SrcOut with
    // area1 at 0..100 and area2 at 50..150, O is 50..100, so s runs from (0 - 50) / 50 = -1 to 1;
    // values outside 0..1 mark pixels that the second input does not cover.
    auto corner = [&](int X, int Y) {
        return CompositionPoint{static_cast<float>(X - R.x0),
                                static_cast<float>(Y - R.y0),
                                static_cast<float>(X - x1) / w1,
                                static_cast<float>(Y - y1) / h1,
                                static_cast<float>(X - x2) / w2,
                                static_cast<float>(Y - y2) / h2,
                                static_cast<float>(X - O.x0) / ow,
                                static_cast<float>(Y - O.y0) / oh};
    };
    const std::list<CompositionPoint> q = {corner(R.x0, R.y0), corner(R.x1, R.y0), corner(R.x1, R.y1),
                                           corner(R.x0, R.y1)};
    // Unlike the other filters, the target is placed at the corner of R, but the vertices stay
    // relative to that corner.
    return pass(device, ctx, R.x1 - R.x0, R.y1 - R.y0, type, R.x0, R.y0, [&](PaintCtx3D& c) {
        return c.drawComposition(q, in1.get(), in2.get(), op, colour1[0], colour1[1], colour1[2], opacity1,
                                 colour2[0], colour2[1], colour2[2], opacity2);
    });
}

std::shared_ptr<Surface3D> PaintCtx3D::filterColorMatrix(PaintDevice* device, PaintCtx3D* ctx, int x, int y,
                                                         const std::shared_ptr<Surface3D>& src, const Region& area,
                                                         const float matrix[4][5])
{
    // Other surface types, such as alpha-only ones, are refused, since the pass works on the
    // colour channels of a texture.
    if (!src || (src->surfaceType != SurfaceARGB && src->surfaceType != SurfaceRGB))
        return nullptr;
    const float tw = static_cast<float>(std::max(src->textureWidth, 1));
    const float th = static_cast<float>(std::max(src->textureHeight, 1));
    const int w = area.x1 - area.x0, h = area.y1 - area.y0;
    const auto q = quad(0, 0, static_cast<float>(w), static_cast<float>(h), static_cast<float>(area.x0 - x) / tw,
                        static_cast<float>(area.y0 - y) / th, static_cast<float>(area.x1 - x) / tw,
                        static_cast<float>(area.y1 - y) / th);
    // Packs the three colour rows into 3 by 4, taking columns 0 to 2 and the constant in column 4:
    // matrix[1][4] lands in m[7]. The alpha row and the alpha column are not handed on.
    float m[12];
    for (int row = 0; row < 3; ++row) {
        m[4 * row] = matrix[row][0];
        m[4 * row + 1] = matrix[row][1];
        m[4 * row + 2] = matrix[row][2];
        m[4 * row + 3] = matrix[row][4];
    }
    return pass(device, ctx, w, h, src->surfaceType, 0, 0,
                [&](PaintCtx3D& c) { return c.drawColorMatrix(q, src.get(), m); });
}

std::shared_ptr<Surface3D> PaintCtx3D::resize(PaintDevice* device, PaintCtx3D* ctx,
                                              const std::shared_ptr<Surface3D>& src, int width, int height,
                                              SurfaceType type)
{
    if (!src)
        return nullptr;
    // A texture may be larger than the picture in it, so only the used part is stretched: 100
    // pixels in a texture 128 wide end at u = 0.78125.
    const float u = static_cast<float>(src->width) / static_cast<float>(std::max(src->textureWidth, 1));
    const float v = static_cast<float>(src->height) / static_cast<float>(std::max(src->textureHeight, 1));
    const auto q = quad(0, 0, static_cast<float>(width), static_cast<float>(height), 0, 0, u, v);
    return pass(device, ctx, width, height, type, 0, 0, [&](PaintCtx3D& c) {
        ConvexPolygon polygon;
        polygon.points = q;
        polygon.count = q.size();
        return c.drawPolygon(polygon, src.get(), 0, nullptr, 0, 0, 0, 1);
    });
}

// ---- GL device forwarders -------------------------------------------------------------------

std::shared_ptr<GLSurface> GLDevice::filterGaussian(int x, int y, const std::shared_ptr<GLSurface>& src,
                                                    const Region& area, float stdDevX, float stdDevY,
                                                    Region& resultArea, bool keepOpaque)
{
    // The null context makes the passes create their targets from this device. The cast gives null
    // both for a failed filter and for a surface that is no GLSurface; resultArea is filled in
    // either way.
    return std::dynamic_pointer_cast<GLSurface>(
        PaintCtx3D::filterGaussian(this, nullptr, x, y, src, area, stdDevX, stdDevY, resultArea, keepOpaque));
}

std::shared_ptr<GLSurface> GLDevice::filterComposition(const Region& clip, SurfaceType type,
                                                       PaintCtx::CompositeOperation op, int x1, int y1,
                                                       const std::shared_ptr<GLSurface>& in1, const Region& area1,
                                                       const ColorSpec& colour1, float opacity1, int x2, int y2,
                                                       const std::shared_ptr<GLSurface>& in2, const Region& area2,
                                                       const ColorSpec& colour2, float opacity2, Region& resultArea,
                                                       float& resultOpacity)
{
    // The inputs convert to Surface3D pointers on the way in, and a null one stays null, which the
    // filter accepts as a plain colour.
    return std::dynamic_pointer_cast<GLSurface>(PaintCtx3D::filterComposition(
        this, nullptr, clip, type, op, x1, y1, in1, area1, colour1, opacity1, x2, y2, in2, area2, colour2, opacity2,
        resultArea, resultOpacity));
}

std::shared_ptr<GLSurface> GLDevice::filterColorMatrix(int x, int y, const std::shared_ptr<GLSurface>& src,
                                                       const Region& area, const float matrix[4][5])
{
    return std::dynamic_pointer_cast<GLSurface>(PaintCtx3D::filterColorMatrix(this, nullptr, x, y, src, area, matrix));
}

std::shared_ptr<GLSurface> GLDevice::resize(const std::shared_ptr<GLSurface>& src, int width, int height,
                                            SurfaceType type)
{
    // Always draws into a new surface, even when the size stays the same.
    return std::dynamic_pointer_cast<GLSurface>(PaintCtx3D::resize(this, nullptr, src, width, height, type));
}

} // namespace svg
