// svg::PaintCtx3D: an abstract paint context for back ends that draw one primitive at a time:
// rectangle and surface fills, pixel frames, hit tests and the GPU filters, over seven
// primitives a back end provides; with ConvexPolygon, the clipping those fills use. No class of
// the product derives from it yet; the GL device's filter forwarders call its statics. One
// thread at a time; nothing is locked.
#pragma once

#include "device/svglib/paint/PaintCtx.h"

#include <cstdint>
#include <list>
#include <memory>

namespace svg {

class Surface3D;

class PaintCtx3D : public PaintCtx {
public:
    struct Point {
        float x = 0, y = 0, u = 0, v = 0;
    };

    // A composition vertex: position, the texture coordinates of both inputs, and (s, t) within
    // the inputs' overlap.
    struct CompositionPoint {
        float x = 0, y = 0, u1 = 0, v1 = 0, u2 = 0, v2 = 0, s = 0, t = 0;
    };

    class ConvexPolygon {
    public:
        ConvexPolygon() = default;
        ConvexPolygon(std::initializer_list<Point> points) : points(points), count(points.size()) {}

        // Clips this device-space polygon to the rectangle in the user space of m (corners
        // x0, y0, x1, y1); the vertices stay in user space. Emptied when m is singular.
        void intersect(float x0, float y0, float x1, float y1, const Matrix& m);
        // intersect, then back to device space.
        void intersectWithRect(float x0, float y0, float x1, float y1, const Matrix& m);
        void intersectWithRectAndSetTextureInUserSpace(float x0, float y0, float x1, float y1, float tx, float ty,
                                                       float tw, float th, const Matrix& m);
        void intersectWithRectAndSetTextureInDeviceSpace(float x0, float y0, float x1, float y1, float tx, float ty,
                                                         float tw, float th, const Matrix& m);

        std::list<Point> points;
        size_t count = 0;
    };

    PaintCtx3D(PaintDevice* device, SurfaceType type, int width, int height, int x, int y);
    ~PaintCtx3D() override;

    // Only rectangles, only filled.
    void fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                       const ClipList& clips, bool unclipped) override;
    bool isPointIn(InTest test, const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float x,
                   float y, const ClipList& clips, bool deviceCoordinates) override;
    void drawPixFrame(int x1, int y1, int x2, int y2, float phase, float scale, PixbufFactory* factory,
                      int stockPixbuf) override;
    void fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                     const Matrix& transform, const ColorSpec& tint, float opacity, const std::string& label,
                     const SurfacePtr& mask, CompositeOperation op) override;
    SurfacePtr filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX, float stdDevY,
                              Region& resultArea, bool keepOpaque) override;
    SurfacePtr filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                                 const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA, float opacityA,
                                 int xB, int yB, const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                 float opacityB, Region& resultArea, float& resultOpacity) override;
    SurfacePtr filterColorMatrix(int x, int y, const SurfacePtr& src, const Region& area,
                                 const float matrix[4][5]) override;
    // 0 when everything since the last call drew, else -1; the next frame draws again.
    int flushWait() override;

    // The seven primitives of a back end.
    virtual bool openScene() = 0;
    virtual bool drawPolygon(const ConvexPolygon& polygon, Surface3D* texture, int textureMode, Surface3D* mask,
                             float r, float g, float b, float opacity) = 0;
    virtual bool drawTriangles(const Point* points, unsigned pointCount, const int16_t* indices,
                               unsigned triangleCount, Surface3D* texture) = 0;
    virtual bool drawColorMatrix(const std::list<Point>& quad, Surface3D* source, const float matrix[12]) = 0;
    virtual bool drawComposition(const std::list<CompositionPoint>& quad, Surface3D* in1, Surface3D* in2,
                                 CompositeOperation op, float r1, float g1, float b1, float opacity1, float r2,
                                 float g2, float b2, float opacity2) = 0;
    virtual bool drawConvolution(const std::list<Point>& quad, Surface3D* source, const float xOffsets[4],
                                 const float yOffsets[4], const float weights[5], float p0, float p1, float p2) = 0;
    virtual bool closeScene() = 0;

    bool beginScene();
    bool endScene();
    // m with its translation moved by minus the context's origin.
    Matrix getTransform(const Matrix& m) const;
    ConvexPolygon getClipPolygon(const ClipList& clips) const;
    SurfacePtr resize(const SurfacePtr& src, int width, int height, SurfaceType type);

    bool ok() const { return m_bOk; }
    bool sceneOpen() const { return m_bSceneOpen; }

    // The GPU filters (each returns a new surface, or the input for a blur without a pass, or
    // null; inputs are never modified). ctx null: intermediate contexts come from the device.
    static constexpr float kDownscaleThreshold = 3.2f;
    static constexpr float kPassThreshold = 0.4f;
    static constexpr unsigned kTaps = 17;
    static std::shared_ptr<Surface3D> filterGaussian(PaintDevice* device, PaintCtx3D* ctx, int x, int y,
                                                     const std::shared_ptr<Surface3D>& src, const Region& area,
                                                     float stdDevX, float stdDevY, Region& resultArea,
                                                     bool keepOpaque);
    static std::shared_ptr<Surface3D> filterComposition(PaintDevice* device, PaintCtx3D* ctx, const Region& clip,
                                                        SurfaceType type, CompositeOperation op, int x1, int y1,
                                                        const std::shared_ptr<Surface3D>& in1, const Region& area1,
                                                        const ColorSpec& colour1, float opacity1, int x2, int y2,
                                                        const std::shared_ptr<Surface3D>& in2, const Region& area2,
                                                        const ColorSpec& colour2, float opacity2, Region& resultArea,
                                                        float& resultOpacity);
    static std::shared_ptr<Surface3D> filterColorMatrix(PaintDevice* device, PaintCtx3D* ctx, int x, int y,
                                                        const std::shared_ptr<Surface3D>& src, const Region& area,
                                                        const float matrix[4][5]);
    static std::shared_ptr<Surface3D> resize(PaintDevice* device, PaintCtx3D* ctx,
                                             const std::shared_ptr<Surface3D>& src, int width, int height,
                                             SurfaceType type);

protected:
    // Opens the scene on demand: false (and the ok flag cleared) when that fails or the flag is
    // already clear.
    bool ready();

private:
    bool m_bOk = true;
    bool m_bSceneOpen = false;
};

// Rounds to the nearest integer: adds 0.49999997 with the value's sign and truncates.
int roundToNearest(float value);

} // namespace svg
