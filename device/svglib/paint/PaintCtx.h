// svg::PaintCtx: the abstract drawing context every element paints through, with the state all
// back ends share (clip stack, serial, label, frame values) and the generic operations built on
// its slots. One thread at a time draws into a context; getSurface runs under its mutex.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/Properties.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

struct FT_LibraryRec_;

namespace svg {

class AudioContext;
class BitmapSurface;
class ClockValue;
class ColorSpec;
class PaintDevice;
class PaintServer;
class PathSpec;
class PixbufFactory;
class RasterSurface;
class ScaledPDFPage;
class Surface;
class VideoSurface;
class ViewPort;

using SurfacePtr = std::shared_ptr<Surface>;

// Deleter of the 32-byte aligned pixel buffers that contexts read back.
struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using ClipList = vector<Region>;

class PaintCtx {
public:
    enum Usage : int32_t {
        UsageScene = 0,  // transient layer of the current frame
        UsageRaster = 1, // drawn in software and kept across frames
    };

    // Object bounding box for the gradient and pattern units of the next paints; back ends use
    // the painted path's bounds while the flag is clear.
    struct GradientBox {
        bool set = false;
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    };

    struct Glyph {
        uint32_t index = 0; // in the current font; back ends keep 16 bits
        float x = 0, y = 0; // origin, user units before the matrix
    };

    class Fence {
    public:
        virtual ~Fence() = default;
        // The drawing submitted before the fence was made has completed.
        virtual bool reached() = 0;
    };

    using CompositeOperation = Properties::CompositeOperation;

    PaintCtx(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x, int y);
    virtual ~PaintCtx();
    PaintCtx(const PaintCtx&) = delete;
    PaintCtx& operator=(const PaintCtx&) = delete;

    // Slots, in order. The base bodies draw nothing and answer null, false or empty.
    virtual void fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                               float opacity, const ClipList& clips, bool unclipped);
    virtual void fill(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                      const ClipList& clips);
    virtual void stroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                        const ClipList& clips);
    virtual bool isPointIn(InTest test, const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                           float x, float y, const ClipList& clips, bool deviceCoordinates);
    // fontFlags: 1 synthetic bold, 2 synthetic oblique.
    virtual void setFont(float size, FT_LibraryRec_* library, const std::string& fontFile, int faceIndex, int loadFlags,
                         int fontFlags);
    virtual void fillAndStrokeGlyphs(const Matrix& ctm, const Properties::PaintParams& params, const Glyph* glyphs,
                                     int count, float spacing, float opacity, const ClipList& clips);
    virtual void drawPixFrame(int x1, int y1, int x2, int y2, float phase, float scale, PixbufFactory* factory,
                              int stockPixbuf);
    virtual void paintPDFPage(const std::shared_ptr<ScaledPDFPage>& page, const Matrix& ctm, float opacity,
                              const ClipList& clips);
    // A new context of the same family that the caller owns; null on failure.
    virtual PaintCtx* createSimilar(Usage usage, int width, int height, SurfaceType type, int x, int y);
    virtual void clearAllCache(PaintCtx* ctx);
    virtual SurfacePtr getSurface(Backend backend);
    virtual RasterSurface* getRasterOut();
    virtual void prepareForReuse();
    virtual void fillSolidRect(int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                               const std::string& label, CompositeOperation op);
    virtual void fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                             const Matrix& transform, const ColorSpec& tint, float opacity, const std::string& label,
                             const SurfacePtr& mask, CompositeOperation op);
    virtual SurfacePtr filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX,
                                      float stdDevY, Region& resultArea, bool keepOpaque);
    // The filterGaussian result (keepOpaque false) for an A8 source over srcArea that is opaque
    // inside `rect` and transparent elsewhere, made without drawing that source, its pixels
    // inside `cleared` left transparent (for a caller that covers them opaquely after). Base: no
    // surface; callers then draw the source and blur it.
    virtual SurfacePtr filterGaussianRect(const Region& srcArea, const Region& rect, float stdDevX, float stdDevY,
                                          const Region& cleared, Region& resultArea);
    virtual SurfacePtr filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                                         const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA,
                                         float opacityA, int xB, int yB, const SurfacePtr& b, const Region& areaB,
                                         const ColorSpec& tintB, float opacityB, Region& resultArea,
                                         float& resultOpacity);
    virtual SurfacePtr filterColorMatrix(int x, int y, const SurfacePtr& src, const Region& area,
                                         const float matrix[4][5]);
    // k1 i1 i2 + k2 i1 + k3 i2 + k4 on premultiplied channels of A (i1) and B (i2), clamped,
    // colour at most alpha, over the clip; inputs as in filterComposition. Base: no surface.
    virtual SurfacePtr filterArithmetic(const Region& clip, const float k[4], int xA, int yA, const SurfacePtr& a,
                                        const Region& areaA, const ColorSpec& tintA, float opacityA, int xB, int yB,
                                        const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                        float opacityB, Region& resultArea);
    // The source's pixels over the area with their colour moved between sRGB and linear light
    // (toLinear) on unpremultiplied channels, alpha kept: the space filter primitives work in.
    // Base: no surface.
    virtual SurfacePtr filterColorSpace(int x, int y, const SurfacePtr& src, const Region& area, bool toLinear);
    virtual void flushStart();
    // Negative when rendering failed.
    virtual int flushWait() = 0;
    virtual explicit operator bool() const;
    virtual std::shared_ptr<Fence> getSyncFence();
    virtual void setPerfCounter(int index);
    // A 32-byte aligned copy of the pixels; empty in the base, outputs untouched.
    virtual std::unique_ptr<void, AlignedFree> readPixels(bool flag, int& bitsPerComponent, int& stride);

    // Generic painting operations, the same on every back end: each clips its destination
    // rectangle (device pixels, right and bottom exclusive) against getClipRect of the list and
    // picks the cheapest slot that gives the right pixels. Nothing is drawn for an empty result.
    void fillRectVirtual(int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                         const ClipList& clips, const std::string& label);
    void fillSurfaceVirtual(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                            const Matrix& transform, const ColorSpec& tint, float opacity, const ClipList& clips,
                            const std::string& label, const SurfacePtr& mask);
    // An opaque copy: zero tint, opacity 1, no mask.
    void fillOpaqueSurfaceVirtual(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                                  const Matrix& transform, const ClipList& clips, const std::string& label);
    // Draws another context's pixels (its surface for this back end).
    void fillPaintCtx(int x1, int y1, int x2, int y2, PaintCtx* src, const Region& srcArea, const Matrix& transform,
                      const ColorSpec& tint, float opacity, const ClipList& clips, CompositeOperation op);
    // A similar context's area at the same place; RGB at full opacity goes the opaque route.
    void paintSimilar(PaintCtx* src, SurfaceType type, const Region& area, const ColorSpec* tint, float opacity,
                      const ClipList& clips);
    // The same under a matrix; the destination is the area's box under it.
    void paintSimilarWithTransform(PaintCtx* src, SurfaceType type, const Region& area, const Matrix& transform,
                                   const ColorSpec* tint, float opacity, const ClipList& clips);
    // A video's current picture: the source area limited to the frame, the destination
    // clipped, drawn through the surface slot with the video's label.
    void fillVideo(int x1, int y1, int x2, int y2, VideoSurface* video, const Region& srcArea, const Matrix& transform,
                   float opacity, const ClipList& clips, CompositeOperation op);
    // A video's current picture (0, 0, width, height) under ctm, masked by another video's
    // picture when one is given. Opaque pictures at full opacity under an axis-aligned matrix
    // without a mask are copied to the nearest pixels; everything else is composited.
    void paintVideo(VideoSurface* video, const Matrix& ctm, float opacity, const ClipList& clips, VideoSurface* mask);
    // A subtitle bitmap whose raster lies at (x, y) in the space ctm maps.
    void paintBitmap(BitmapSurface* bitmap, int x, int y, const Matrix& ctm, const ClipList& clips);
    // Fills a viewport rectangle (user units under ctm) with a paint server; none draws nothing.
    void fillViewPort(float x, float y, float width, float height, const Matrix& ctm, const PaintServer& server,
                      float opacity, const ClipList& clips, const std::string& label);
    // The same with a viewport's x, y, width and height brought up to time; nothing while the
    // width or the height is not a positive number of user units.
    void fillViewPort(ViewPort& viewport, const ClockValue& time, const Matrix& ctm, const PaintServer& server,
                      float opacity, const ClipList& clips, const std::string& label);

    // b = c = 0 or a = d = 0: scales, flips and quarter turns.
    static bool isAxisAligned(const Matrix& m) { return (m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0); }
    // Nearest integer, halves away from zero.
    static int roundNearest(float v);

    // The top of the clip stack intersected with the list from the clip list offset on; an
    // empty result keeps right >= left and bottom >= top.
    Region getClipRect(const ClipList& clips) const;
    void pushAndClipToViewbox(const Region& box, const ClipList& clips);
    void pop();
    void resetClip();

    void flushSimple();
    int flushBlocking();

    void setFrameTime(std::chrono::nanoseconds frameTime, std::chrono::nanoseconds frameOffset);
    void setMaxRenderingDelay(std::chrono::nanoseconds delay) { m_maxRenderingDelay = delay; }
    void setAudioContext(AudioContext* audio) { m_pAudioContext = audio; }
    void setGradientBoundingBox(float x1, float y1, float x2, float y2);
    void cancelGradientBoundingBox() { m_oGradientBox.set = false; }
    void setProfilingLabel(const std::string& name);
    // No context of this system keeps performance counters: always -1.
    int addPerfCounter(const std::string& name);
    void addToProfilingReport() {}
    void setClipListOffset(int offset) { m_nClipListOffset = offset; }
    // Alpha-only contexts draw without the fill and stroke opacity (coverage only); back ends
    // set it on A8 contexts. Cleared, the opacities reach the alpha.
    void setAlphaOnly(bool on) { m_bAlphaOnly = on; }

    static const char* operatorName(CompositeOperation op);

    PaintDevice* getDevice() const { return m_pDevice; }
    Backend getBackend() const { return m_eBackend; }
    SurfaceType getType() const { return m_eType; }
    int getWidth() const { return m_nWidth; }
    int getHeight() const { return m_nHeight; }
    int getX() const { return m_nX; }
    int getY() const { return m_nY; }
    bool isAlphaOnly() const { return m_bAlphaOnly; }
    unsigned getSerial() const { return m_nSerial; }
    PaintCtx* getRoot() const { return m_pRoot; }
    const GradientBox& getGradientBox() const { return m_oGradientBox; }
    AudioContext* getAudioContext() const { return m_pAudioContext; }
    int64_t getGPUFrameTime() const { return m_nGPUFrameTimeUs; }
    int getClipListOffset() const { return m_nClipListOffset; }
    const std::string& getProfilingLabel() const { return m_strLabel; }
    std::chrono::nanoseconds getMaxRenderingDelay() const { return m_maxRenderingDelay; }
    std::chrono::nanoseconds getFrameTime() const { return m_frameTime; }
    std::chrono::nanoseconds getFrameOffset() const { return m_frameOffset; }
    uint64_t clipDepth() const { return m_aClipStack.count(); }

    // SVG endpoint arc to centre form, in double precision, angles in degrees. False (nothing
    // written) for a zero radius or coinciding end points. Negative radii come back positive,
    // radii too small to reach the end point come back scaled up; cosAngle and sinAngle, when
    // given, receive the rotation's cosine and sine.
    static bool ellipticalArcDecode(double x1, double y1, double& rx, double& ry, double angle, float largeArc,
                                    float sweep, double x2, double y2, double& cx, double& cy, double& startAngle,
                                    double& sweepAngle, float* cosAngle, float* sinAngle);

    // Canvas arcTo from the current point (x0, y0) by the corner (x1, y1) towards (x2, y2).
    // False: draw a straight line to the tangent point. True: a line to the tangent point, then
    // the arc of `radius` round (cx, cy) from startAngle to endAngle (radians, both in
    // [0, 2π)), anticlockwise when the flag says so.
    static bool arcTangentDecode(float x0, float y0, float x1, float y1, float x2, float y2, float radius, float& cx,
                                 float& cy, float& startAngle, float& endAngle, bool& anticlockwise, float& tangentX,
                                 float& tangentY);

    // Encodes read-back pixels as PNG (codec 64) or JPEG (codec 8) in memory, with an ICC
    // profile for wide-gamut and HDR frames; transfer and primaries are ITU-T H.273 codes. On
    // failure out is empty, outLength 0 and error names the reason. Any thread.
    static bool compressScreenshot(int codec, int quality, SurfaceType type, int width, int height,
                                   int bitsPerComponent, int transfer, int primaries,
                                   std::unique_ptr<void, AlignedFree>&& pixels, unsigned long rowBytes,
                                   std::unique_ptr<unsigned char[]>& out, unsigned long& outLength, std::string& error);

protected:
    // A display-list snapshot gives the similar context it replays into its own alpha-only flag.
    friend class SimilarSurface;

    // Places a rendered page's surface (w × h pixels at the page's scale) under ctm, as
    // paintPDFPage does; opaque types at full opacity take the opaque-copy routes.
    void placePDFSurface(const SurfacePtr& surface, int w, int h, bool opaqueType, float scaleX, float scaleY,
                         const Matrix& ctm, float opacity, const ClipList& clips);
    void setGPUFrameTime(int64_t us) { m_nGPUFrameTimeUs = us; }
    void setRoot(PaintCtx* root) { m_pRoot = root; }

    std::mutex m_lock; // guards making and handing out this context's surface (getSurface)

private:
    PaintDevice* m_pDevice; // not owned
    Backend m_eBackend;
    SurfaceType m_eType;
    int m_nWidth, m_nHeight;
    int m_nX, m_nY;
    bool m_bAlphaOnly = false;
    unsigned m_nSerial;
    PaintCtx* m_pRoot;
    vector<Region> m_aClipStack; // never empty; the bottom entry is the context's area
    GradientBox m_oGradientBox;
    AudioContext* m_pAudioContext = nullptr; // not owned
    int64_t m_nGPUFrameTimeUs = 0;
    int m_nClipListOffset = 0;
    std::string m_strLabel;
    std::chrono::nanoseconds m_maxRenderingDelay{0};
    std::chrono::nanoseconds m_frameTime{0};
    std::chrono::nanoseconds m_frameOffset{0};
};

// The fence of contexts that draw synchronously: always reached.
class YesFence : public PaintCtx::Fence {
public:
    bool reached() override { return true; }
};

} // namespace svg
