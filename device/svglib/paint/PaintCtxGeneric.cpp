// The generic painting operations of every paint context: clipped rectangle and surface fills,
// similar contexts, videos, bitmaps and viewport fills, built on the back ends' slots.
#include "device/svglib/paint/PaintCtx.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/BitmapSurface.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/smil/ViewPort.h"
#include "device/svglib/style/ColorSpec.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

// The destination clipped by the clip rectangle; false when nothing is left.
bool clipDestination(const Region& clip, int& x1, int& y1, int& x2, int& y2)
{
    // x1 is raised first because x2 is then kept from falling below it. With a clip of 0 to 100, a
    // destination of 120 to 150 becomes 120 to 120, which the final test rejects as empty.
    x1 = std::max(x1, clip.x0);
    y1 = std::max(y1, clip.y0);
    y2 = std::min(y2, clip.y1);
    x2 = std::max(x1, std::min(x2, clip.x1));
    return x2 > x1 && y2 > y1;
}

// Box of a rectangle under m, floored and ceiled; values beyond int range are clamped.
Region floorCeilBox(const Matrix& m, float x0, float y0, float x1, float y1)
{
    float minX, minY, maxX, maxY;
    m.boundingBoxOfRect(x0, y0, x1, y1, &minX, &minY, &maxX, &maxY);
    auto toInt = [](double v) {
        // Only NaN differs from itself. It has to be caught before the cast, since converting NaN
        // or an out-of-range value to int is undefined.
        if (!(v == v))
            return 0;
        return static_cast<int>(std::clamp(v, -1073741824.0, 1073741824.0));
    };
    return Region{toInt(std::floor(minX)), toInt(std::floor(minY)), toInt(std::ceil(maxX)), toInt(std::ceil(maxY))};
}

// Rounds each edge to its nearest pixel, for opaque fills. An edge at 20.4 ends at 20 here but at
// 21 in floorCeilBox, where an opaque fill would claim a pixel the source barely covers.
Region nearestBox(const Matrix& m, float x0, float y0, float x1, float y1)
{
    float minX, minY, maxX, maxY;
    m.boundingBoxOfRect(x0, y0, x1, y1, &minX, &minY, &maxX, &maxY);
    return Region{PaintCtx::roundNearest(minX), PaintCtx::roundNearest(minY), PaintCtx::roundNearest(maxX),
                  PaintCtx::roundNearest(maxY)};
}

// Stands in where there is no tint: PaintCtxScene::convertRGBA turns it into zero colour
// components with the opacity as alpha.
const ColorSpec kZeroTint(0, 0, 0);

} // namespace

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0, and huge values stop at
// the clamp limits. The constant is just under a half so that 0.49999997 stays 0: the sum is
// 0.99999994, whereas adding 0.5 would round up to 1 in float.
int PaintCtx::roundNearest(float v)
{
    if (!(v == v))
        return 0;
    // In single precision, where adding 0.49999997 takes a half up to the next integer.
    const float r = v < 0 ? v - 0.49999997f : v + 0.49999997f;
    return static_cast<int>(std::clamp(static_cast<double>(std::trunc(r)), -1073741824.0, 1073741824.0));
}

// Narrows its own copies of the coordinates to the clip and passes them to the back end's slot;
// when nothing is left the back end is not called.
void PaintCtx::fillRectVirtual(int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                               const ClipList& clips, const std::string& label)
{
    if (!clipDestination(getClipRect(clips), x1, y1, x2, y2))
        return;
    fillSolidRect(x1, y1, x2, y2, server, opacity, label, Properties::SrcOver);
}

void PaintCtx::fillSurfaceVirtual(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                                  const Matrix& transform, const ColorSpec& tint, float opacity,
                                  const ClipList& clips, const std::string& label, const SurfacePtr& mask)
{
    if (!clipDestination(getClipRect(clips), x1, y1, x2, y2))
        return;
    // Only the destination was narrowed. The source area and transform go on unchanged, because
    // the transform ties source pixels to device positions and clipping must not shift or rescale
    // the picture.
    fillSurface(x1, y1, x2, y2, src, srcArea, transform, tint, opacity, label, mask, Properties::SrcOver);
}

// For sources the caller knows to cover their destination completely: opacity is fixed at 1 and
// there is no tint or mask, so a caller that has any of these must use fillSurfaceVirtual.
void PaintCtx::fillOpaqueSurfaceVirtual(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                                        const Matrix& transform, const ClipList& clips, const std::string& label)
{
    if (!clipDestination(getClipRect(clips), x1, y1, x2, y2))
        return;
    fillSurface(x1, y1, x2, y2, src, srcArea, transform, kZeroTint, 1.0f, label, nullptr, Properties::SrcOver);
}

// Unlike the two surface fills above, this one passes the caller's composite operation on. The
// source's surface is fetched before the clip test and handed over without a null check;
// PaintCtxScene::fillSurface ignores a null one.
void PaintCtx::fillPaintCtx(int x1, int y1, int x2, int y2, PaintCtx* src, const Region& srcArea,
                            const Matrix& transform, const ColorSpec& tint, float opacity, const ClipList& clips,
                            CompositeOperation op)
{
    if (!src)
        return;
    SurfacePtr surface = src->getSurface(getBackend());
    if (!clipDestination(getClipRect(clips), x1, y1, x2, y2))
        return;
    fillSurface(x1, y1, x2, y2, surface, srcArea, transform, tint, opacity, src->getProfilingLabel(), nullptr, op);
}

// Both contexts share device coordinates, so area serves as source and destination under the
// identity.
void PaintCtx::paintSimilar(PaintCtx* src, SurfaceType type, const Region& area, const ColorSpec* tint, float opacity,
                            const ClipList& clips)
{
    if (!src)
        return;
    SurfacePtr surface = src->getSurface(getBackend());
    // The type comes from the caller, not from src. On the opaque path the tint is not used.
    if (type == SurfaceRGB && opacity >= 1)
        fillOpaqueSurfaceVirtual(area.x0, area.y0, area.x1, area.y1, surface, area, Matrix::identity, clips,
                                 src->getProfilingLabel());
    else
        fillSurfaceVirtual(area.x0, area.y0, area.x1, area.y1, surface, area, Matrix::identity,
                           tint ? *tint : kZeroTint, opacity, clips, src->getProfilingLabel(), nullptr);
}

// Here area is in the source's coordinates and the destination is its box under the transform.
void PaintCtx::paintSimilarWithTransform(PaintCtx* src, SurfaceType type, const Region& area, const Matrix& transform,
                                         const ColorSpec* tint, float opacity, const ClipList& clips)
{
    if (!src)
        return;
    SurfacePtr surface = src->getSurface(getBackend());
    const float ax0 = static_cast<float>(area.x0), ay0 = static_cast<float>(area.y0);
    const float ax1 = static_cast<float>(area.x1), ay1 = static_cast<float>(area.y1);
    // Opaque filling needs edges along the pixel grid, which a rotation or skew does not give. An
    // area of 0 to 7 scaled by 1.2 ends at 8.4: the opaque path fills up to 8, the blended one up
    // to 9.
    if (type == SurfaceRGB && isAxisAligned(transform) && opacity >= 1) {
        const Region d = nearestBox(transform, ax0, ay0, ax1, ay1);
        fillOpaqueSurfaceVirtual(d.x0, d.y0, d.x1, d.y1, surface, area, transform, clips, src->getProfilingLabel());
    } else {
        const Region d = floorCeilBox(transform, ax0, ay0, ax1, ay1);
        fillSurfaceVirtual(d.x0, d.y0, d.x1, d.y1, surface, area, transform, tint ? *tint : kZeroTint, opacity, clips,
                           src->getProfilingLabel(), nullptr);
    }
}

void PaintCtx::fillVideo(int x1, int y1, int x2, int y2, VideoSurface* video, const Region& srcArea,
                         const Matrix& transform, float opacity, const ClipList& clips, CompositeOperation op)
{
    if (!video)
        return;
    // The source area is cut to the picture, and its far edges are kept from falling below the
    // near ones. For a 640 wide video, 700 to 800 becomes the empty 700 to 700 rather than a
    // negative width.
    Region area = srcArea;
    area.x0 = std::max(area.x0, 0);
    area.y0 = std::max(area.y0, 0);
    area.x1 = std::max(area.x0, std::min(area.x1, video->getWidth()));
    area.y1 = std::max(area.y0, std::min(area.y1, video->getHeight()));
    if (!clipDestination(getClipRect(clips), x1, y1, x2, y2))
        return;
    fillSurface(x1, y1, x2, y2, video->getSurface(getBackend(), 0), area, transform, kZeroTint, opacity,
                video->getProfilingLabel(), nullptr, op);
}

void PaintCtx::paintVideo(VideoSurface* video, const Matrix& ctm, float opacity, const ClipList& clips,
                          VideoSurface* mask)
{
    if (!video)
        return;
    SurfacePtr surface = video->getSurface(getBackend(), 0);
    SurfacePtr maskSurface = mask ? mask->getSurface(getBackend(), 0) : nullptr;
    const Region area{0, 0, video->getWidth(), video->getHeight()};
    const float w = static_cast<float>(area.x1), h = static_cast<float>(area.y1);
    // Encodings 6 and 8 are treated as carrying alpha, which rules out the opaque path.
    const uint8_t layout = video->getVideoParams().colorsEncoding;
    const bool alpha = layout == 6 || layout == 8;
    // One reason is enough to blend. A mask has to come this way in any case, since
    // fillOpaqueSurfaceVirtual has no way to pass it on.
    if (alpha || opacity < 1 || !isAxisAligned(ctm) || mask) {
        const Region d = floorCeilBox(ctm, 0, 0, w, h);
        fillSurfaceVirtual(d.x0, d.y0, d.x1, d.y1, surface, area, ctm, kZeroTint, opacity, clips,
                           video->getProfilingLabel(), maskSurface);
    } else {
        const Region d = nearestBox(ctm, 0, 0, w, h);
        fillOpaqueSurfaceVirtual(d.x0, d.y0, d.x1, d.y1, surface, area, ctm, clips, video->getProfilingLabel());
    }
}

void PaintCtx::paintBitmap(BitmapSurface* bitmap, int x, int y, const Matrix& ctm, const ClipList& clips)
{
    if (!bitmap || !bitmap->raster())
        return;
    SurfacePtr surface = bitmap->getSurface(getBackend());
    // The offset places the raster before ctm applies. A 100 by 50 raster at (10, 20) has the area
    // 10, 20, 110, 70, and under a scale of 2 it lands on 20, 40, 220, 140.
    const Region area{x, y, x + bitmap->raster()->getWidth(), y + bitmap->raster()->getHeight()};
    const Region d = floorCeilBox(ctm, static_cast<float>(area.x0), static_cast<float>(area.y0),
                                  static_cast<float>(area.x1), static_cast<float>(area.y1));
    fillSurfaceVirtual(d.x0, d.y0, d.x1, d.y1, surface, area, ctm, bitmap->tint, bitmap->opacity, clips, "subtitle",
                       nullptr);
}

void PaintCtx::paintPDFPage(const std::shared_ptr<ScaledPDFPage>& page, const Matrix& ctm, float opacity,
                            const ClipList& clips)
{
    // placePDFSurface divides by both scales, so a zero one has to stop here.
    if (!page || page->scaleX() == 0 || page->scaleY() == 0)
        return;
    // Rendering comes first because the surface and raster read below are its output. The raster
    // supplies the size and type that the surface is placed with.
    page->render(m_pDevice);
    SurfacePtr surface = page->getSurfaceOut(getBackend());
    RasterSurface* raster = page->getRasterOut();
    if (!surface || !raster)
        return;
    placePDFSurface(surface, raster->getWidth(), raster->getHeight(), raster->getType() == SurfaceRGB, page->scaleX(),
                    page->scaleY(), ctm, opacity, clips);
}

void PaintCtx::placePDFSurface(const SurfacePtr& surface, int w, int h, bool opaqueType, float scaleX, float scaleY,
                               const Matrix& ctm, float opacity, const ClipList& clips)
{
    const bool opaque = opaqueType && opacity >= 1;
    // The raster holds the page at its scale: undo that scale before placing it.
    Matrix m = ctm;
    // A page rendered at scale 2 and shown under a ctm that scales by 2 leaves a scale of 1 here,
    // and the raster can be copied without resampling.
    m.scale(1 / scaleX, 1 / scaleY);
    if (m.isTranslation()) {
        // Whole-pixel offsets keep raster pixels on device pixels. With m.e 10.4, m.f 20.6 and a
        // 200 by 100 raster, the area is 10, 21, 210, 121.
        const int tx = roundNearest(m.e), ty = roundNearest(m.f);
        // The source area at the destination places the whole raster there under the identity.
        const Region area{tx, ty, tx + w, ty + h};
        if (opaque)
            fillOpaqueSurfaceVirtual(tx, ty, tx + w, ty + h, surface, area, Matrix::identity, clips,
                                     getProfilingLabel());
        else
            fillSurfaceVirtual(tx, ty, tx + w, ty + h, surface, area, Matrix::identity, kZeroTint, opacity, clips,
                               getProfilingLabel(), nullptr);
        return;
    }
    const Region area{0, 0, w, h};
    // With a scale left over the raster is resampled through m, so the source area starts at 0, 0
    // and m does the placing.
    if (opaque && isAxisAligned(m)) {
        const Region d = nearestBox(m, 0, 0, static_cast<float>(w), static_cast<float>(h));
        fillOpaqueSurfaceVirtual(d.x0, d.y0, d.x1, d.y1, surface, area, m, clips, getProfilingLabel());
    } else {
        const Region d = floorCeilBox(m, 0, 0, static_cast<float>(w), static_cast<float>(h));
        fillSurfaceVirtual(d.x0, d.y0, d.x1, d.y1, surface, area, m, kZeroTint, opacity, clips, getProfilingLabel(),
                           nullptr);
    }
}

// Paints a rectangle given in user units, rounded outward to whole pixels when ctm keeps it
// axis-aligned and as a path under ctm when not.
void PaintCtx::fillViewPort(float x, float y, float width, float height, const Matrix& ctm, const PaintServer& server,
                            float opacity, const ClipList& clips, const std::string& label)
{
    if (server.type == PaintServer::NONE)
        return;
    Properties::PaintParams params;
    params.fill = server;
    // The opacity travels in the paint parameters while the separate opacity argument stays 1.0.
    // PaintCtxScene::fillAndStroke multiplies the two, so giving 0.5 in both places would paint at
    // 0.25.
    params.fillOpacity = opacity;
    if (!isAxisAligned(ctm)) {
        fillAndStroke(ctm, PathSpec::Rect(x, y, width, height), params, 1.0f, clips, false);
        return;
    }
    float ax, ay, bx, by;
    ctm.apply(x, y, &ax, &ay);
    ctm.apply(x + width, y + height, &bx, &by);
    // A ctm that flips an axis swaps the mapped corners, and taking the box puts them back in
    // order. Mirroring x for a rectangle from 10 to 30 maps its edges to -10 and -30, which become
    // the box -30 to -10.
    const Region d = floorCeilBox(Matrix::identity, ax, ay, bx, by);
    if (server.type == PaintServer::SOLID && (opacity >= 1 || isAlphaOnly())) {
        fillRectVirtual(d.x0, d.y0, d.x1, d.y1, PaintServer(server.color), 1.0f, clips,
                        SVG::profiling() ? "Viewport fill for " + label : label);
        return;
    }
    // The box is already in device pixels, hence the identity: applying ctm again would transform
    // it twice.
    fillAndStroke(Matrix::identity,
                  PathSpec::Rect(static_cast<float>(d.x0), static_cast<float>(d.y0), static_cast<float>(d.width()),
                                 static_cast<float>(d.height())),
                  params, 1.0f, clips, false);
}

void PaintCtx::fillViewPort(ViewPort& viewport, const ClockValue& time, const Matrix& ctm, const PaintServer& server,
                            float opacity, const ClipList& clips, const std::string& label)
{
    if (server.type == PaintServer::NONE)
        return;
    // The animated values read below are valid for this time only after each length has been
    // brought up to date.
    viewport.m_x.bringUpToDate(time);
    viewport.m_y.bringUpToDate(time);
    viewport.m_width.bringUpToDate(time);
    viewport.m_height.bringUpToDate(time);
    const LengthSpec& w = viewport.m_width.m_oAnimated;
    const LengthSpec& h = viewport.m_height.m_oAnimated;
    // Sizes in other units are not resolved here, so such a viewport paints nothing. Written as
    // !(value > 0), the test turns away NaN along with zero and negative sizes.
    if (w.unit != LengthSpec::UnitUser || h.unit != LengthSpec::UnitUser || !(w.value > 0) || !(h.value > 0))
        return;
    fillViewPort(viewport.m_x.m_oAnimated, viewport.m_y.m_oAnimated, w.value, h.value, ctm, server, opacity, clips, label);
}

} // namespace svg
