// svg::ListPaintCtx: a paint context that records every drawing call as an operation instead of
// drawing it; the recording is replayed later, operation by operation, into a real context
// (Op::run). Off-screen results (snapshots, filters, PDF pages) are deferred surfaces. The
// player thread records; recorded operations are immutable and read by the render thread and
// the swap chain's pool.
#pragma once

#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/ColorSpec.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace svg {

class ListDevice;
class ListSurface;
class SimilarSurface;

class ListPaintCtx : public PaintCtx {
public:
    struct FontInfo {
        std::string file;
        int32_t faceIndex = 0;
        int32_t fontFlags = 0;
        int32_t loadFlags = 0;
        float size = 12.0f;
        float skew = 0.0f;
    };

    // One recorded call. Immutable once recorded; owned by exactly one operation list.
    class Op {
    public:
        enum Action : int32_t {
            ActionFill = 1,
            ActionStroke = 2,
            ActionFillAndStroke = 3,
            ActionGlyphs = 4,
            ActionPixFrame = 5,
            ActionFillSolidRect = 6,
            ActionFillSurface = 7,
        };
        Op(Action a, std::string text) : action(a), label(std::move(text)) {}
        virtual ~Op() = default;
        Op(const Op&) = delete;
        Op& operator=(const Op&) = delete;
        // Replays the call into a real context.
        virtual void run(PaintCtx* target) const = 0;

        const Action action;
        const std::string label; // profiling label of the recording context
    };
    using OpList = std::vector<std::unique_ptr<Op>>;

    // A surface composite; its surfaces are deferred surfaces, resolved with getOut at replay.
    class FillSurfaceOp : public Op {
    public:
        FillSurfaceOp(int x1, int y1, int x2, int y2, std::shared_ptr<ListSurface> source,
                      std::shared_ptr<ListSurface> mask, const Region& sourceArea, const Matrix& transform,
                      const ColorSpec& tint, float opacity, CompositeOperation op);
        void run(PaintCtx* target) const override;
        // As run, with the source already resolved for this target (null draws nothing).
        void runWith(PaintCtx* target, const SurfacePtr& resolved) const;
        // Where this composite may leave the target opaque whatever was under it: its rectangle
        // and source area at scale 1, moved by whole pixels, at full opacity, with no tint or
        // mask, drawn over or in place of the target. Empty for every other composite; whether
        // it does is known only from its resolved picture (hides).
        Region mayHide() const;
        // The part of the target this composite, its source resolved to `resolved` for a target
        // of back end `backend`, leaves opaque: mayHide() where the picture is opaque, of a
        // class that back end draws and wholly over the source area. Empty otherwise.
        Region hides(const Surface* resolved, Backend backend) const;

        const int x1, y1, x2, y2;
        const std::shared_ptr<ListSurface> source;
        const std::shared_ptr<ListSurface> mask; // may be null
        const Region sourceArea;
        const Matrix transform;
        const ColorSpec tint;
        const float opacity;
        const CompositeOperation compositeOperation;
    };

    // For each operation, the index of the nearest later composite whose mayHide() holds the
    // whole of it, when it is a solid fill drawn over or in place of the target (its pixels
    // then do not show once that composite draws); -1 otherwise.
    static std::vector<int32_t> fillsUnder(const OpList& ops);
    // Replays `ops` into `target` in order, as Op::run one by one would, except that a solid
    // fill a later composite hides wholly (fillsUnder, then hides on the resolved picture) is
    // not drawn. `prepare` is called once for each composite before its source is resolved
    // (the swap chain waits for the source's jobs there), for a hiding one before the fill it
    // hides; false from it ends the replay with false. Each source is resolved once.
    static bool replay(PaintCtx* target, const OpList& ops, const std::function<bool(const FillSurfaceOp&)>& prepare);

    ListPaintCtx(ListDevice* device, Usage usage, SurfaceType type, int width, int height, int x, int y);
    ~ListPaintCtx() override;

    void fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                       const ClipList& clips, bool unclipped) override;
    void fill(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
              const ClipList& clips) override;
    void stroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                const ClipList& clips) override;
    // Answered at once with the raster back end's path test; nothing is recorded.
    bool isPointIn(InTest test, const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float x,
                   float y, const ClipList& clips, bool deviceCoordinates) override;
    void setFont(float size, FT_LibraryRec_* library, const std::string& fontFile, int faceIndex, int loadFlags,
                 int fontFlags) override;
    void fillAndStrokeGlyphs(const Matrix& ctm, const Properties::PaintParams& params, const Glyph* glyphs, int count,
                             float spacing, float opacity, const ClipList& clips) override;
    void drawPixFrame(int x1, int y1, int x2, int y2, float phase, float scale, PixbufFactory* factory,
                      int stockPixbuf) override;
    // Places a deferred page surface; the page is rendered only when the frame is replayed.
    void paintPDFPage(const std::shared_ptr<ScaledPDFPage>& page, const Matrix& ctm, float opacity,
                      const ClipList& clips) override;
    // A new list context on the same device; never fails.
    PaintCtx* createSimilar(Usage usage, int width, int height, SurfaceType type, int x, int y) override;
    // A snapshot (svg::SimilarSurface) of what was drawn; the same one again while nothing new
    // was drawn. Drawing after a snapshot continues on top of it: the next recording starts by
    // drawing the previous snapshot.
    SurfacePtr getSurface(Backend backend) override;
    // Records any operator; replay hands it to the real context.
    void fillSolidRect(int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                       const std::string& label, CompositeOperation op) override;
    // Records only deferred sources and masks; others cannot be replayed on another thread.
    void fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                     const Matrix& transform, const ColorSpec& tint, float opacity, const std::string& label,
                     const SurfacePtr& mask, CompositeOperation op) override;
    SurfacePtr filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX,
                              float stdDevY, Region& resultArea, bool keepOpaque) override;
    SurfacePtr filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                                 const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA, float opacityA,
                                 int xB, int yB, const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                 float opacityB, Region& resultArea, float& resultOpacity) override;
    SurfacePtr filterArithmetic(const Region& clip, const float k[4], int xA, int yA, const SurfacePtr& a,
                                const Region& areaA, const ColorSpec& tintA, float opacityA, int xB, int yB,
                                const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB, float opacityB,
                                Region& resultArea) override;
    SurfacePtr filterColorMatrix(int x, int y, const SurfacePtr& src, const Region& area,
                                 const float matrix[4][5]) override;
    // Recorded; converted at replay by the target's own slot.
    SurfacePtr filterColorSpace(int x, int y, const SurfacePtr& src, const Region& area, bool toLinear) override;
    int flushWait() override { return 0; }
    explicit operator bool() const override { return true; }

    Usage getUsage() const { return m_eUsage; }
    const FontInfo& fontInfo() const { return m_oFont; }
    // The operations recorded since the last snapshot (the frame context's are replayed
    // directly). Player thread.
    const OpList& operations() const { return m_aOps; }
    // Moves the recording out, leaving the context empty (the swap chain takes a frame's
    // operations this way).
    OpList takeOperations();

private:
    void record(std::unique_ptr<Op> op);
    void recordPath(Op::Action action, const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params,
                    float opacity, const Region& clip);

    Usage m_eUsage;
    OpList m_aOps;
    std::shared_ptr<SimilarSurface> m_pSnapshot; // the last getSurface; guarded by m_lock there
    FontInfo m_oFont;
    FT_LibraryRec_* m_pFontLibrary = nullptr; // not owned
};

} // namespace svg
