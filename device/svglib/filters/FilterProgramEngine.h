// svg::FilterProgramEngine: the filter engine that runs a compiled filter program for one
// filtered element. prerun maps the filter region and every primitive's subregion to device
// pixels; the forward and backward passes tell how far the output reaches and which source
// pixels it needs; run executes the primitives through the paint context's filter slots, keeps
// their results and, on the next frame, re-executes only from the first primitive that changed.
// Single colours and floods stay symbolic (no pixels) until a slot needs pixels. Player thread.
#pragma once

#include "device/svglib/dom/FilterEngine.h"
#include "device/svglib/dom/InstanceUser.h"
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/ColorSpec.h"

#include <memory>
#include <string>
#include <vector>

namespace svg {

class PaintCtx;
class Surface;

class FilterProgramEngine : public FilterEngine {
public:
    // One input or output of a primitive: a surface placed in device pixels, or a solid
    // rectangle without pixels (no surface: `roi` covered with `color` at `opacity`).
    struct Result {
        SurfaceType type = SurfaceARGB;
        std::shared_ptr<Surface> surface;
        int x = 0, y = 0;
        Region roi;
        ColorSpec color;
        float opacity = 0;
        // Colour (pixels and `color`) in linear light rather than sRGB.
        bool linear = false;

        Result() = default;
        // The source materialised as pixels of the type (a solid painted into a similar context).
        Result(const Result& source, PaintCtx* ctx, SurfaceType type);
        void clear();
        // With a surface, the rectangle it covers; otherwise empty.
        Region region() const;
        std::string toString() const;
        bool singleColored() const { return !surface || type == SurfaceA8; }
    };

    // The content the filter is applied to, as the paint pass collected it.
    class GraphicsSource {
    public:
        virtual ~GraphicsSource() = default;
        // Device box of the content.
        virtual const Region& bbox() = 0;
        // 0 RGBA, 1 RGB (opaque), 2 A8 (one colour, written into colour).
        virtual SurfaceType contentType(ColorSpec& color) = 0;
        // The content as a surface placed at (x, y); null when there is nothing to render.
        virtual std::shared_ptr<Surface> renderToSurface(bool alphaOnly, ColorSpec& color, float& opacity, int& x,
                                                         int& y) = 0;
        // Paints the content straight into the context at its device position.
        virtual void renderTo(PaintCtx* ctx) = 0;
        // Whether the other source's content differs from this one's.
        virtual bool isDifferentFrom(const GraphicsSource& other) const = 0;
        virtual bool hasLocatable(PaintCtx* ctx) const = 0;
    };

    // The element an feImage shows: an instance of a fragment of the document, shadow-parented
    // under the filtered element, animated with the document, measured, painted on demand.
    class ImageSource : public InstanceUser {
    public:
        ImageSource() = default;
        virtual ~ImageSource() = default;
        // Binds the source to the reference and the subregion (user space); a changed
        // subregion or aspect text rebuilds the instance.
        void instanciate(Element* owner, Container* container, const ClockValue& time, const std::string& href,
                         const std::string& aspect, float x, float y, float width, float height);
        // Animates the instance under the element's transformations moved to the subregion,
        // and measures it.
        void animate(Locatable* element, const Matrix& current, const Matrix& staticMatrix, Document* document,
                     const ClockValue& time, bool boundingBoxUnits);
        // Paints the instance into the context (its own opacity manager).
        void render(PaintCtx* ctx, Document* document, const ClockValue& time);

        float x = 0, y = 0, width = 0, height = 0;
        Region clip, staticClip;
        bool singleColor = false;
        ColorSpec color;
        Region box, staticBox;
        std::string aspect;
        bool dirty = true;
        // Whether animate has measured the instance since it was bound.
        bool measured = false;
    };

    // One decoded primitive of a program.
    struct Decoded {
        int32_t kind = 0, flags = 0;
        float sub[4] = {0, 0, 0, 0}; // x, y, width, height (present ones only count)
        int32_t mode = 0;            // blend mode, matrix type, composite operator
        int32_t in = -1, in2 = -1;
        float values[20] = {};
        int count = 0; // values used
        int32_t flag = 0;
        std::string href, aspect;
        std::vector<int32_t> inputs; // merge
        bool sameAs(const Decoded& other) const;
        bool readsSource() const;
    };

    struct Primitive {
        Decoded op;
        float userRegion[4] = {0, 0, 0, 0};
        Region region, staticRegion;
        bool contributiveEmpty = true;
        Region contributiveRegion, activeRegion;
    };

    explicit FilterProgramEngine(Locatable* element);
    ~FilterProgramEngine() override;

    void prerun(Document* document, const ClockValue& time) override;
    bool animateImages(Document* document, const ClockValue& time, bool painted) override;
    void backPropagateClipToViewport(const Region& clip, Region& out) override;
    void getPixelBoundingBox(bool isStatic, const Region& in, Region& out) const override;
    void release(Container* container, const ClockValue& time) override;

    // Runs the filter on the source (owned from here on); the last result, or null.
    const Result* run(PaintCtx* ctx, GraphicsSource* source, Document* document, const ClockValue& time);
    // Drops everything the program made; with the document, the image sources too.
    void clear(Container* container = nullptr);
    // The image source of the primitive at the index (the n-th feImage the n-th source), or null.
    ImageSource* imageSourceOf(size_t primitive) const;

    // The element is painted without its filter: the program exceeds the limits.
    bool paintUnfiltered() const { return m_bUnfiltered; }
    bool hasPrimitives() const { return !m_vPrimitives.empty(); }
    const std::vector<Primitive>& primitives() const { return m_vPrimitives; }
    const Region& filterRegion() const { return m_oFilterRegion; }
    // Primitives executed by the last run (the others were reused).
    int executedLastRun() const { return m_nExecuted; }
    // The last run's results, one per primitive, and the SourceGraphic input.
    const std::vector<Result>& results() const { return m_vResults; }
    const Result& sourceGraphic() const { return m_oSourceGraphic; }
    // Runs so far (one per paint pass that reached the filter).
    int runs() const { return m_nRuns; }

    // Installs the maker of this engine as FilterEngine::ms_pfnMake (idempotent).
    static void install();

    // The primitive operations.
    static void filterFlood(const Region& region, float r, float g, float b, float opacity, Result& out);
    static void filterColorMatrix(const Region& region, PaintCtx* ctx, const float m[4][5], const Result& in,
                                  Result& out);
    static void filterOffset(const Region& region, float dx, float dy, const Result& in, Result& out);
    static void filterOperator(const Region& region, PaintCtx* ctx, int op, const Result& in, const Result& in2,
                               Result& out);
    static void filterGaussianBlur(const Region& region, PaintCtx* ctx, float sx, float sy, bool flag,
                                   const Result& in, Result& out);
    static void filterArithmetic(const Region& region, PaintCtx* ctx, const float k[4], const Result& in,
                                 const Result& in2, Result& out);
    void filterImage(const Region& region, PaintCtx* ctx, ImageSource* source, Document* document,
                     const ClockValue& time, Result& out);
    const std::vector<std::unique_ptr<ImageSource>>& imageSources() const { return m_vImageSources; }
    // Rounds half away from zero (the largest float below one half added with the sign).
    static int roundOffset(float v);
    // The result with its colour in linear light or in sRGB: single colours converted, pixels
    // through the context's colour-space slot (left as they are when it gives none).
    static Result inSpace(const Result& r, bool linear, PaintCtx* ctx);

private:
    // The culling box of an element painted without its filter: its own.
    void unfilteredBox(Document* document, const ClockValue& time);
    Result* source(int index, bool regionOnly);
    void createSourceGraphic(bool regionOnly);
    void createSourceAlpha();
    void filterMerge(const Region& region, PaintCtx* ctx, const std::vector<Result*>& inputs, Result& out);
    Region resolveForward(int index, const Region& src, bool isStatic) const;
    void addContributiveRegion(int index, const Region& r);
    void deviceVector(float px, float py, const Matrix& m, float& dx, float& dy) const;

    FilterSpec m_oRun; // the program of the last run
    // The pixel region of each primitive at the last run: a result of the same primitive over
    // another region (the filter region or the element's box moved) is not reused.
    std::vector<Region> m_vRunRegions;
    bool m_bHasRun = false;
    // The space the context draws in (sources, floods, pictures, the output): linear light in the
    // wide modes, sRGB-encoded in the sRGB mode.
    bool m_bDrawnLinear = false;
    Region m_oFilterRegion, m_oStaticFilterRegion;
    Matrix m_oRunMatrix;
    // The filter region the standard inputs were cut to (they hold nothing outside it).
    Region m_oSourceFilterRegion;
    Result m_oSourceGraphic, m_oSourceAlpha, m_oFillPaint, m_oStrokePaint;
    std::vector<Result> m_vResults;
    std::vector<Primitive> m_vPrimitives;
    bool m_bContributiveEmpty = true;
    Region m_oContributive;
    std::unique_ptr<GraphicsSource> m_pSource;
    std::vector<std::unique_ptr<ImageSource>> m_vImageSources; // one per feImage, in order
    float m_fBoxWidth = 0, m_fBoxHeight = 0;
    float m_aUserFilterRegion[4] = {0, 0, 0, 0};
    int32_t m_iUnits[2] = {-1, -1};
    int32_t m_nCount = -1;
    bool m_bUnfiltered = false;
    bool m_bLoggedLimit = false;
    int m_nExecuted = 0;
    // The last result in sRGB when the last primitive works in linear light.
    Result m_oOutput;
    bool m_bOutputValid = false;
    int m_nRuns = 0;
};

} // namespace svg
