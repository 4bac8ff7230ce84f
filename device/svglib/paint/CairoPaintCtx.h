// svg::CairoPaintCtx and svg::CairoSimilarPaintCtx: the software raster paint contexts, drawing
// with Cairo into memory of their own, caller memory, or a device's software raster surface;
// svg::createCairoRasterCtx, their makers. One thread draws at a time; getSurface takes the
// context's mutex. The sRGB mode and A8 contexts draw with Cairo on 8-bit pixels. Colour contexts
// of the half-float modes (DisplayP3, Rec2020, scRGB) draw on half-float working pixels: Cairo
// gives each shape's A8 coverage and the paint is blended in floats (internal/WideRaster.h); a
// frame over caller memory is written as half floats (linear light in the mode's gamut) when it
// is flushed, and read-backs convert the same way (internal/WideFrame.h). Without AVX2 and F16C,
// or without the memory, a half-float mode gives an unusable context.
#pragma once

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoSurface.h"
#include "device/svglib/paint/PaintCtx.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace svg {

class CairoFontSelection;
class CairoPath;
class CairoRasterDevice;
namespace cairocov {
struct Shape;
}
namespace wideraster {
struct Paint;
}

// Makes software rasters hand out Cairo bitmaps; called by every maker of this back end.
void installCairoBitmapMaker();

class CairoPaintCtx : public PaintCtx {
    friend class CairoRasterDevice;

public:
    // Over memory of its own, rows padded to 16 pixels.
    CairoPaintCtx(PaintDevice* device, SurfaceType type, int width, int height, int x, int y);
    // Over caller memory in the format of the device's rendering mode; never freed here.
    CairoPaintCtx(PaintDevice* device, SurfaceType type, int width, int height, void* pixels, int rowBytes, int x,
                  int y);
    ~CairoPaintCtx() override;

    void fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                       const ClipList& clips, bool unclipped) override;
    void fill(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
              const ClipList& clips) override;
    void stroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                const ClipList& clips) override;
    bool isPointIn(InTest test, const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float x,
                   float y, const ClipList& clips, bool deviceCoordinates) override;
    void setFont(float size, FT_LibraryRec_* library, const std::string& fontFile, int faceIndex, int loadFlags,
                 int fontFlags) override;
    void fillAndStrokeGlyphs(const Matrix& ctm, const Properties::PaintParams& params, const Glyph* glyphs, int count,
                             float spacing, float opacity, const ClipList& clips) override;
    void drawPixFrame(int, int, int, int, float, float, PixbufFactory*, int) override {}
    void clearAllCache(PaintCtx*) override {}
    SurfacePtr getSurface(Backend backend) override;
    void prepareForReuse() override {}
    void fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                     const Matrix& transform, const ColorSpec& tint, float opacity, const std::string& label,
                     const SurfacePtr& mask, CompositeOperation op) override;
    SurfacePtr filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX,
                              float stdDevY, Region& resultArea, bool keepOpaque) override;
    SurfacePtr filterGaussianRect(const Region& srcArea, const Region& rect, float stdDevX, float stdDevY,
                                  const Region& cleared, Region& resultArea) override;
    SurfacePtr filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                                 const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA, float opacityA,
                                 int xB, int yB, const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                 float opacityB, Region& resultArea, float& resultOpacity) override;
    SurfacePtr filterColorMatrix(int x, int y, const SurfacePtr& src, const Region& area,
                                 const float matrix[4][5]) override;
    SurfacePtr filterArithmetic(const Region& clip, const float k[4], int xA, int yA, const SurfacePtr& a,
                                const Region& areaA, const ColorSpec& tintA, float opacityA, int xB, int yB,
                                const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB, float opacityB,
                                Region& resultArea) override;
    SurfacePtr filterColorSpace(int x, int y, const SurfacePtr& src, const Region& area, bool toLinear) override;
    // In the half-float modes, writes the frame into the caller's half-float memory.
    void flushStart() override;
    int flushWait() override { return 0; }
    explicit operator bool() const override;
    // A 32-byte aligned copy of the drawn pixels; empty without pixels. sRGB mode and A8: native
    // ARGB words (A8 bytes), 8 bits. Half-float modes: eightBits gives 0xFFRRGGBB words (sRGB
    // curve over the mode's primaries, 8 bits); otherwise by the display's HDR mode packed 10-bit
    // PQ or HLG words (10 bits) or the half floats themselves (R, G, B, A halves, linear, 16 bits).
    std::unique_ptr<void, AlignedFree> readPixels(bool eightBits, int& bitsPerComponent, int& stride) override;

    // Sets the drawing matrix; true when Cairo's matrix changed. The first call on a context
    // always sets it. Singular matrices are nudged to invertible ones; a matrix with a NaN or
    // infinite value is refused (false) and the following draw is skipped.
    bool applyCTM(const Matrix& m);
    void setClipRect(const Region& r);
    void applyClip(const ClipList& clips) { setClipRect(getClipRect(clips)); }
    void removeClip();

    // The matrix last applied and whether draws may use it.
    const Matrix& currentMatrix() const { return m_oMatrix; }
    bool matrixUsable() const { return m_bHasMatrix && m_bMatrixUsable; }
    const Region& currentClip() const { return m_oClip; }
    // How many canvas states are saved for the clip (0 or 1).
    int savedStates() const { return m_nSaved; }
    // How many gradient patterns this context has built; a gradient painted again unchanged, at
    // the same place and opacity, reuses the pattern it built before.
    size_t gradientPatternsBuilt() const { return m_nGradientPatternsBuilt; }
    // Row bytes of the pixels drawn into; 0 without pixels.
    int rowBytes() const;
    // The pixels drawn into (flushed), for tests and read-back; null without pixels.
    unsigned char* pixels();
    RenderingMode renderingMode() const;

    // The Cairo operator of a composite operation; "multiply" (the component product of the
    // premultiplied colours) has none and answers CAIRO_OPERATOR_MULTIPLY's value as a marker.
    static int cairoOperator(CompositeOperation op);

    // Builds the path of a path specification (transform records replace ctm) and tests it
    // as the other back ends do.
    static std::unique_ptr<CairoPath> getPath(const PathSpec& path, Matrix& ctm);
    static bool isInPath(InTest test, const CairoPath& path, const Properties::PaintParams& params, float x, float y,
                         const GradientBox& box, bool alphaOnly);

protected:
    // Over memory of its own, for a device's similar context that names its own backend.
    CairoPaintCtx(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x, int y);
    // Without pixels: for the similar context, which stages its raster's memory.
    CairoPaintCtx(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x, int y,
                  bool noPixels);
    // Draws into the given Cairo image surface (one reference taken); null leaves the context
    // without pixels.
    void attach(cairo_surface_t* target);
    void detach();
    cairo_t* cairo() const { return m_pCairo; }
    void resetFont();

private:
    struct DrawState;
    bool prepare(const Matrix& ctm, const ClipList* clips);
    void recover();
    void drawFill(const CairoPath& path, const Properties::PaintParams& params, float opacity);
    void drawStroke(const CairoPath& path, const Properties::PaintParams& params, float opacity,
                    const Matrix& drawMatrix);
    bool setSource(cairo_t* cr, const PaintServer& server, float opacity) const;
    // Paints with an operator Cairo has no bounded form of: the blend is made in a scratch copy
    // of the covered pixels and copied back through the shape's coverage.
    template <typename Shape, typename Source> void drawWithOperator(CompositeOperation op, Shape shape, Source source);

    void unshare();

    // What a wide context blends through a shape's coverage: a paint server at an opacity, or a
    // picture (user space to picture pixels by imageMatrix, A8 pictures in the tint).
    struct WideSource {
        const PaintServer* server = nullptr;
        float alpha = 1;
        const CairoSurface* image = nullptr;
        double imageMatrix[6] = {1, 0, 0, 1, 0, 0};
        ColorSpec tint;
    };
    bool wide() const { return m_pWork != nullptr; }
    // Makes the working pixels and the coverage canvas of a wide colour context; false, and no
    // pixels, when the size is refused or memory is short.
    bool makeWide(int width, int height);
    void drawWide(CompositeOperation op, cairocov::Shape& shape, const WideSource& source);
    bool widePaint(const WideSource& source, int x0, int y0, int w, int h, std::vector<float>& rows,
                   wideraster::Paint& paint) const;
    // A colour of the device's mode as the working pixels draw it (internal/WideFrame.h).
    ColorSpec forDrawing(const ColorSpec& c) const;
    std::unique_ptr<void, AlignedFree> readWidePixels(bool eightBits, int& bitsPerComponent, int& stride);

    // Wide colour contexts: the working halves (rows of whole 4-pixel blocks); m_pTarget is then
    // the A8 coverage canvas, kept clear between draws.
    std::shared_ptr<uint8_t> m_pWork;
    size_t m_nWorkStride = 0;
    // Half-float modes, over caller memory: the caller's half-float frame, written on flush.
    unsigned char* m_pWideFrame = nullptr;
    size_t m_nWideStride = 0;

    cairo_surface_t* m_pTarget = nullptr; // one reference; null without pixels
    cairo_t* m_pCairo = nullptr;
    bool m_bOwnPixels = false; // the target's pixels are this context's own (its surface releases them)
    // The snapshot that shares the own pixels (getSurface), and whether one was lent since the
    // last drawing: set under m_lock, read first without it by the drawing thread.
    std::weak_ptr<Surface> m_pLent;
    std::atomic<bool> m_bLent{false};
    std::unique_ptr<CairoFontSelection> m_pFont;
    Matrix m_oMatrix;
    bool m_bHasMatrix = false; // no matrix applied yet: the first applyCTM always sets one
    bool m_bMatrixUsable = true;
    Region m_oClip;
    int m_nSaved = 0;
    bool m_bLoggedError = false;

    // A gradient pattern built for a paint server at a paint opacity and pattern matrix.
    struct GradientPattern {
        PaintServer server;
        double alpha = 0;
        double matrix[6] = {};
        std::shared_ptr<cairo_pattern_t> pattern;
    };
    // How many built gradient patterns a context keeps, most recently used first.
    static constexpr size_t kKeptGradientPatterns = 8;
    mutable std::vector<GradientPattern> m_vGradientPatterns;
    mutable size_t m_nGradientPatternsBuilt = 0;

    // The last rectangle's blurred mask (filterGaussianRect) with what made it, the regions
    // moved to the source area's corner: a run of shadows of one size and blur blurs once. A
    // mask of more than kMaxKeptRectBlurBytes is not kept.
    struct RectBlur {
        Region area, rect, cleared;
        float sx = 0, sy = 0;
        SurfacePtr mask;
    };
    static constexpr size_t kMaxKeptRectBlurBytes = size_t(1) << 20;
    RectBlur m_oRectBlur;
};

class CairoSimilarPaintCtx : public CairoPaintCtx {
public:
    // The pixels live in a software raster the device makes (type, size, flags 0).
    CairoSimilarPaintCtx(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x, int y);
    ~CairoSimilarPaintCtx() override;

    SurfacePtr getSurface(Backend backend) override;
    RasterSurface* getRasterOut() override { return m_pRaster.get(); }
    void prepareForReuse() override;
    explicit operator bool() const override { return m_pRaster != nullptr; }

    // Maps the raster for writing and draws into it; false, nothing changed, when it cannot be
    // mapped. unstage hands the pixels to their consumer: no drawing until staged again.
    bool stage();
    void unstage();
    bool isStaged() const { return m_bStaged; }

private:
    std::shared_ptr<RasterSurface> m_pRaster;
    bool m_bStaged = false;
};

// A context over memory of its own; the caller owns it.
CairoPaintCtx* createCairoRasterCtx(CairoRasterDevice* device, SurfaceType type, int width, int height, int x, int y);
// A context over the caller's memory, which must outlive it.
CairoPaintCtx* createCairoRasterCtx(CairoRasterDevice* device, SurfaceType type, int width, int height, void* pixels,
                                    int rowBytes, int x, int y);

} // namespace svg
