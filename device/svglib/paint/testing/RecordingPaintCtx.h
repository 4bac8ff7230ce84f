// svg::RecordingPaintCtx: a paint context for tests that records every call it receives (with
// its matrix, the clip it would draw under and the paint it was given) and answers isPointIn
// geometrically. With setRecordsSimilar, createSimilar answers a recording child (counted on the
// root, with the children's own children; otherwise the base answer through the device). The
// filter slots are recorded, each answering no surface as the base does. Test code only; compiled into the test
// binaries that include it.
#pragma once

#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/PaintCtx.h"

#include <memory>
#include <string>
#include <vector>

namespace svg {

class RecordingPaintCtx : public PaintCtx {
public:
    struct Call {
        std::string op; // slot name: "fill", "fillSolidRect", "fillSurface", ...
        Matrix ctm;     // identity for device-rectangle operations
        Region clip;    // getClipRect of the call's clip list (the context's clip when it has none)
        Region rect;    // device rectangle of rectangle and surface operations
        PathSpec path;  // path operations
        Properties::PaintParams params;
        const PaintServer* server = nullptr; // fillSolidRect; valid during the call only
        int serverType = -1;                 // fillSolidRect: the server's PaintServer::Type, kept past the call
        float opacity = 1;
        std::string label;
        CompositeOperation op2 = Properties::SrcOver;
        SurfacePtr surface;
    };

    explicit RecordingPaintCtx(int width = 100, int height = 100, SurfaceType type = SurfaceARGB, int x = 0, int y = 0,
                               PaintDevice* device = nullptr);

    const std::vector<Call>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    // Makes operator bool answer false, as a context whose pixels could not be made.
    void setUsable(bool usable) { m_bUsable = usable; }
    int flushCount() const { return m_nFlushes; }
    // createSimilar then answers recording children that inherit the setting.
    void setRecordsSimilar(bool on) { m_bRecordsSimilar = on; }
    // Recording children made from this context's family (the root and every descendant).
    int similarCount() const { return *m_pSimilar; }

    PaintCtx* createSimilar(Usage usage, int width, int height, SurfaceType type, int x, int y) override;
    // Recorded with op "filterGaussian", "filterComposition", ...: rect the source's area (the
    // clip for compositions and arithmetic), surface the (first) source, opacity its opacity,
    // op2 the operator.
    SurfacePtr filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX, float stdDevY,
                              Region& resultArea, bool keepOpaque) override;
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

    void fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                       const ClipList& clips, bool unclipped) override;
    void fill(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
              const ClipList& clips) override;
    void stroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                const ClipList& clips) override;
    bool isPointIn(InTest test, const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float x,
                   float y, const ClipList& clips, bool deviceCoordinates) override;
    void fillSolidRect(int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                       const std::string& label, CompositeOperation op) override;
    void fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                     const Matrix& transform, const ColorSpec& tint, float opacity, const std::string& label,
                     const SurfacePtr& mask, CompositeOperation op) override;
    void flushStart() override;
    int flushWait() override;
    explicit operator bool() const override { return m_bUsable; }

    // The path's outline as closed polygons in device space (curves and arcs flattened).
    static std::vector<std::vector<std::pair<float, float>>> flatten(const PathSpec& path, const Matrix& ctm);

private:
    void record(Call&& call) { m_calls.push_back(std::move(call)); }

    std::vector<Call> m_calls;
    bool m_bUsable = true;
    int m_nFlushes = 0;
    bool m_bRecordsSimilar = false;
    std::shared_ptr<int> m_pSimilar = std::make_shared<int>(0);
};

} // namespace svg
