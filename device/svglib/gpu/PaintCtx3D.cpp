/*
 * Turns the drawing calls of a paint context into convex textured polygons and triangle meshes,
 * which the back end's draw primitives put on the GPU. A shape starts as the clip or target
 * rectangle, is cut against the source rectangle in user space, and returns to target pixels with
 * its texture coordinates. Two flags are shared by the drawing calls: whether a scene is open, and
 * whether drawing has succeeded so far. A failed draw stops later ones until flushWait reports and
 * clears it. The filter members hand over to the static filters, with this context as the model
 * for their targets.
 */
#include "device/svglib/gpu/PaintCtx3D.h"

#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/PaintCtxGPU.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/Surface3D.h"
#include "device/svglib/paint/internal/CairoPath.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/style/ColorSpec.h"

#include <algorithm>
#include <cmath>

namespace svg {

int roundToNearest(float value)
{
    return static_cast<int>(value + (value < 0 ? -0.49999997f : 0.49999997f));
}

// ---- polygons -------------------------------------------------------------------------------

namespace {

// One Sutherland–Hodgman step against the half plane where distance(p) ≥ 0.
template <typename Distance, typename OnLine>
void clipAgainst(std::list<PaintCtx3D::Point>& points, Distance distance, OnLine onLine)
{
    if (points.empty())
        return;
    std::list<PaintCtx3D::Point> out;
    for (auto it = points.begin(); it != points.end(); ++it) {
        auto next = std::next(it);
        if (next == points.end())
            next = points.begin();
        // Points outside are kept for now, as the crossing of an edge needs both its ends; they go
        // after the loop.
        out.push_back(*it);
        const float dp = distance(*it), dq = distance(*next);
        // Strict on both sides: a point right on the line stays as it is and adds no second copy
        // of itself. For dp = -2 and dq = 6 the crossing is at -2 / -8 = 0.25 of the way.
        if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0))
            out.push_back(onLine(*it, *next, dp / (dp - dq)));
    }
    out.remove_if([&](const PaintCtx3D::Point& p) { return distance(p) < 0; });
    points.swap(out);
}

float component(const ColorSpec& c, size_t i)
{
    return c[i];
}

} // namespace

// Maps the polygon back through m, so that a rectangle which m may rotate or skew becomes
// axis-aligned and four simple half-plane cuts are enough. The points stay in user space on
// return, and the callers map them forward again.
void PaintCtx3D::ConvexPolygon::intersect(float x0, float y0, float x1, float y1, const Matrix& m)
{
    if (points.empty())
        return;
    bool invertible = false;
    const Matrix inverse = m.inv(&invertible);
    // A matrix without an inverse flattens the rectangle to a line or a point, so nothing is left
    // to draw; the zero count makes callers skip it.
    if (!invertible) {
        points.clear();
        count = 0;
        return;
    }
    for (Point& p : points)
        inverse.apply(p.x, p.y, &p.x, &p.y);
    // The clipped coordinate is set to the edge itself and not interpolated, so rounding cannot
    // push the new point back over the line. Its texture coordinates are zero until a caller fills
    // them in.
    auto atX = [](float x) {
        return [x](const Point& a, const Point& b, float t) { return Point{x, a.y + (b.y - a.y) * t, 0, 0}; };
    };
    auto atY = [](float y) {
        return [y](const Point& a, const Point& b, float t) { return Point{a.x + (b.x - a.x) * t, y, 0, 0}; };
    };
    clipAgainst(points, [&](const Point& p) { return p.x - x0; }, atX(x0));
    clipAgainst(points, [&](const Point& p) { return x1 - p.x; }, atX(x1));
    clipAgainst(points, [&](const Point& p) { return p.y - y0; }, atY(y0));
    clipAgainst(points, [&](const Point& p) { return y1 - p.y; }, atY(y1));
    // May be below 3 when the shapes only touch or miss each other, which is why callers test for
    // more than 2 before drawing.
    count = points.size();
}

void PaintCtx3D::ConvexPolygon::intersectWithRect(float x0, float y0, float x1, float y1, const Matrix& m)
{
    intersect(x0, y0, x1, y1, m);
    for (Point& p : points)
        m.apply(p.x, p.y, &p.x, &p.y);
}

void PaintCtx3D::ConvexPolygon::intersectWithRectAndSetTextureInUserSpace(float x0, float y0, float x1, float y1,
                                                                          float tx, float ty, float tw, float th,
                                                                          const Matrix& m)
{
    intersect(x0, y0, x1, y1, m);
    // The texture coordinates must be taken before the point is mapped, so that the image turns
    // and scales with m. With tx = 0, the edge x0 gets u = 0, and x0 + tw gets u = 1.
    for (Point& p : points) {
        p.u = (p.x + tx - x0) / tw;
        p.v = (p.y + ty - y0) / th;
        m.apply(p.x, p.y, &p.x, &p.y);
    }
}

void PaintCtx3D::ConvexPolygon::intersectWithRectAndSetTextureInDeviceSpace(float x0, float y0, float x1, float y1,
                                                                            float tx, float ty, float tw, float th,
                                                                            const Matrix& m)
{
    intersect(x0, y0, x1, y1, m);
    // Here the point is mapped first, so the texture is fixed to target pixels and ignores the
    // scale and rotation of m: with tx = 0 and tw = 64, pixel 96 gets u = 1.5 under any matrix.
    for (Point& p : points) {
        m.apply(p.x, p.y, &p.x, &p.y);
        p.u = (p.x + tx) / tw;
        p.v = (p.y + ty) / th;
    }
}

// ---- context --------------------------------------------------------------------------------

PaintCtx3D::PaintCtx3D(PaintDevice* device, SurfaceType type, int width, int height, int x, int y)
    : PaintCtx(device, device->getBackend(), type, width, height, x, y)
{
}

PaintCtx3D::~PaintCtx3D() = default;

// May be called again while a scene is open and then does nothing. Unlike ready(), a failure here
// does not mark the context as failed.
bool PaintCtx3D::beginScene()
{
    if (m_bSceneOpen)
        return true;
    const bool ok = openScene();
    if (ok)
        m_bSceneOpen = true;
    return ok;
}

// If closing fails the scene still counts as open, so a later call tries again.
bool PaintCtx3D::endScene()
{
    if (!m_bSceneOpen)
        return true;
    const bool ok = closeScene();
    if (ok)
        m_bSceneOpen = false;
    return ok;
}

// Gives -1 if a draw, an automatic opening or this closing failed, else 0. An open scene is closed
// even after a failed draw. Both flags are then reset whatever happened, so the next draw starts
// afresh with a new scene.
int PaintCtx3D::flushWait()
{
    int result = m_bOk ? 0 : -1;
    if (m_bSceneOpen && !closeScene())
        result = -1;
    m_bOk = true;
    m_bSceneOpen = false;
    return result;
}

// Every drawing call passes through here first, so scenes open on demand. A failed opening is
// remembered, and later draws give up at once until flushWait.
bool PaintCtx3D::ready()
{
    if (!m_bOk)
        return false;
    if (!m_bSceneOpen) {
        if (!openScene()) {
            m_bOk = false;
            return false;
        }
        m_bSceneOpen = true;
    }
    return true;
}

// Moves the result of m from device coordinates to this context's own pixels: with the context at
// x = 100, e = 130 becomes 30. The linear part is untouched, as the shift comes after m.
Matrix PaintCtx3D::getTransform(const Matrix& m) const
{
    Matrix t = m;
    t.e -= static_cast<float>(getX());
    t.f -= static_cast<float>(getY());
    return t;
}

PaintCtx3D::ConvexPolygon PaintCtx3D::getClipPolygon(const ClipList& clips) const
{
    // The clip is reduced to one bounding region before it is moved to the context's origin.
    const Region clip = getClipRect(clips);
    const float ox = static_cast<float>(getX()), oy = static_cast<float>(getY());
    const float l = static_cast<float>(clip.x0) - ox, t = static_cast<float>(clip.y0) - oy;
    const float r = static_cast<float>(clip.x1) - ox, b = static_cast<float>(clip.y1) - oy;
    return ConvexPolygon{{l, t, 0, 0}, {r, t, 0, 0}, {r, b, 0, 0}, {l, b, 0, 0}};
}

void PaintCtx3D::fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                             const Matrix& transform, const ColorSpec& tint, float opacity, const std::string&,
                             const SurfacePtr& mask, CompositeOperation)
{
    auto* surface = dynamic_cast<Surface3D*>(src.get());
    // A surface of another back end is skipped without counting as a failure, and before ready()
    // could open a scene for nothing.
    if (!m_bOk || !surface || surface->backend != getBackend())
        return;
    auto* maskSurface = dynamic_cast<Surface3D*>(mask.get());
    // A mask that cannot be used cancels the draw, since drawing without it would show what it
    // should hide.
    if (mask && (!maskSurface || maskSurface->backend != getBackend()))
        return;
    if (!ready())
        return;
    const float ox = static_cast<float>(getX()), oy = static_cast<float>(getY());
    const float l = static_cast<float>(x1) - ox, t = static_cast<float>(y1) - oy;
    const float r = static_cast<float>(x2) - ox, b = static_cast<float>(y2) - oy;
    ConvexPolygon polygon{{l, t, 0, 0}, {r, t, 0, 0}, {r, b, 0, 0}, {l, b, 0, 0}};
    Matrix m = transform;
    // A near-identity scale counts as a pure shift, and the shift is rounded to whole pixels so
    // that texels meet pixels and the picture stays sharp. An e of 20.6 in a context at x = 5
    // becomes 21 - 5 = 16.
    const bool translation = transform.a > 0.9999f && transform.a < 1.0001f && transform.b == 0 &&
                             transform.c == 0 && transform.d > 0.9999f && transform.d < 1.0001f;
    if (translation)
        m = Matrix(1, 0, 0, 1, static_cast<float>(roundToNearest(transform.e)) - ox,
                   static_cast<float>(roundToNearest(transform.f)) - oy);
    else
        m = getTransform(transform);
    polygon.intersectWithRectAndSetTextureInUserSpace(
        static_cast<float>(srcArea.x0), static_cast<float>(srcArea.y0), static_cast<float>(srcArea.x1),
        static_cast<float>(srcArea.y1), 0, 0, static_cast<float>(surface->textureWidth),
        static_cast<float>(surface->textureHeight), m);
    // Plain assignment loses no earlier failure, because ready() has just made sure that m_bOk is
    // true.
    if (polygon.count > 2)
        m_bOk = drawPolygon(polygon, surface, 0, maskSurface, component(tint, 0), component(tint, 1),
                            component(tint, 2), opacity);
}

void PaintCtx3D::fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                               float opacity, const ClipList& clips, bool unclipped)
{
    float x = 0, y = 0, w = 0, h = 0;
    // Only paths that are plain rectangles are filled here; for any other path the call returns
    // with no scene opened and no failure noted.
    if (!m_bOk || !path.isRect(x, y, w, h))
        return;
    if (!ready())
        return;
    // Without clipping the whole context is the starting polygon, already in its own pixels.
    ConvexPolygon polygon = unclipped ? ConvexPolygon{{0, 0, 0, 0},
                                                      {static_cast<float>(getWidth()), 0, 0, 0},
                                                      {static_cast<float>(getWidth()), static_cast<float>(getHeight()), 0, 0},
                                                      {0, static_cast<float>(getHeight()), 0, 0}}
                                      : getClipPolygon(clips);
    // Both opacities multiply, as 0.5 and 0.5 give 0.25, and the clamp keeps out-of-range input
    // from reaching the draw.
    const float effective = std::clamp(opacity * params.fillOpacity, 0.0f, 1.0f);
    const Matrix m = getTransform(ctm);
    if (params.fill.type == PaintServer::STOCK_IMAGE) {
        // s must live until after the draw, since surface is only a plain pointer into it.
        const SurfacePtr s = params.fill.getSurface(this);
        auto* surface = dynamic_cast<Surface3D*>(s.get());
        if (!surface || surface->backend != getBackend() || surface->textureWidth <= 0 || surface->textureHeight <= 0)
            return;
        // The image is laid out in target pixels from the context's corner, so it keeps its size
        // whatever the transform, and coordinates pass 1 where the rectangle extends beyond the
        // texture.
        polygon.intersectWithRectAndSetTextureInDeviceSpace(x, y, x + w, y + h, 0, 0,
                                                            static_cast<float>(surface->textureWidth),
                                                            static_cast<float>(surface->textureHeight), m);
        if (polygon.count > 2)
            m_bOk = drawPolygon(polygon, surface, 1, nullptr, 0, 0, 0, effective);
        return;
    }
    polygon.intersectWithRect(x, y, x + w, y + h, m);
    if (polygon.count > 2)
        m_bOk = drawPolygon(polygon, nullptr, 0, nullptr, component(params.fill.color, 0),
                            component(params.fill.color, 1), component(params.fill.color, 2), effective);
}

// Answered on the CPU from a cairo path, so it needs no scene and works whatever the state of the
// drawing flags.
bool PaintCtx3D::isPointIn(InTest test, const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                           float x, float y, const ClipList&, bool deviceCoordinates)
{
    Matrix m = ctm;
    const auto cairoPath = CairoPaintCtx::getPath(path, m);
    if (!cairoPath)
        return false;
    // The path is tested in its own space, so a device point is first taken back through the
    // inverse; without an inverse no point counts as inside.
    if (deviceCoordinates) {
        bool invertible = false;
        const Matrix inverse = m.inv(&invertible);
        if (!invertible)
            return false;
        inverse.apply(x, y, &x, &y);
    }
    return CairoPaintCtx::isInPath(test, *cairoPath, params, x, y, getGradientBox(), isAlphaOnly());
}

void PaintCtx3D::drawPixFrame(int x1, int y1, int x2, int y2, float phase, float scale, PixbufFactory* factory,
                              int stockPixbuf)
{
    // The range is checked before the number is cast to the enumeration and used for the lookup.
    if (!factory || stockPixbuf < 0 || stockPixbuf >= PixbufFactory::StockPixbufCount)
        return;
    Pixbuf* picture = factory->getStockPixbuf(this, PixbufFactory::StockPixbuf(stockPixbuf), true);
    VideoSurface* video = picture ? picture->getSurface() : nullptr;
    // Each step may give null, and the frame is then left out without marking the context as
    // failed.
    const auto surface = video ? std::dynamic_pointer_cast<Surface3D>(video->getSurface(getBackend(), 0)) : nullptr;
    if (!surface || !ready())
        return;
    // The frame is moved to the context's origin here, so the mesh comes out in target pixels and
    // needs no matrix.
    PaintCtxGPU::PixFrame frame{x1 - getX(), y1 - getY(), x2 - getX(), y2 - getY(), phase, scale, surface};
    PaintDeviceGPU::Point mesh[PaintCtxGPU::kPixFramePoints];
    PaintCtxGPU::pixFrameMesh(frame, surface->width, surface->height, mesh);
    Point points[PaintCtxGPU::kPixFramePoints];
    // The mesh builder fills the point type of another class, so the fields are copied one by one
    // into this context's own.
    for (unsigned i = 0; i < PaintCtxGPU::kPixFramePoints; ++i)
        points[i] = Point{mesh[i].x, mesh[i].y, mesh[i].u, mesh[i].v};
    m_bOk = drawTriangles(points, PaintCtxGPU::kPixFramePoints, PaintCtxGPU::kPixFrameIndices,
                          PaintCtxGPU::kPixFrameTriangles, surface.get());
}

SurfacePtr PaintCtx3D::filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX,
                                      float stdDevY, Region& resultArea, bool keepOpaque)
{
    // The cast gives null for a surface that is not 3D; the static filter then returns null but
    // still sets resultArea.
    return filterGaussian(getDevice(), this, x, y, std::dynamic_pointer_cast<Surface3D>(src), srcArea, stdDevX,
                          stdDevY, resultArea, keepOpaque);
}

SurfacePtr PaintCtx3D::filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                                         const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA,
                                         float opacityA, int xB, int yB, const SurfacePtr& b, const Region& areaB,
                                         const ColorSpec& tintB, float opacityB, Region& resultArea,
                                         float& resultOpacity)
{
    return filterComposition(getDevice(), this, clip, type, op, xA, yA, std::dynamic_pointer_cast<Surface3D>(a),
                             areaA, tintA, opacityA, xB, yB, std::dynamic_pointer_cast<Surface3D>(b), areaB, tintB,
                             opacityB, resultArea, resultOpacity);
}

SurfacePtr PaintCtx3D::filterColorMatrix(int x, int y, const SurfacePtr& src, const Region& area,
                                         const float matrix[4][5])
{
    // Passing this makes the target by createSimilar. A null or foreign surface arrives as null
    // and gives null back.
    return filterColorMatrix(getDevice(), this, x, y, std::dynamic_pointer_cast<Surface3D>(src), area, matrix);
}

SurfacePtr PaintCtx3D::resize(const SurfacePtr& src, int width, int height, SurfaceType type)
{
    return resize(getDevice(), this, std::dynamic_pointer_cast<Surface3D>(src), width, height, type);
}

} // namespace svg
