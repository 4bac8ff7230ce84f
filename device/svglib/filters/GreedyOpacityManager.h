// svg::GreedyOpacityManager: the paint pass's group opacity and filters with as few off-screen
// surfaces as it can. Elements that apply an opacity themselves are painted straight through;
// an element that cannot opens an opacity group, a filtered element a filter group. Groups gather
// deferred paint entries; an opacity group sorts them into at most six clusters with disjoint
// boxes, folds its opacity into single entries and paints only clusters of several entries
// through a context of their size (alpha only for one colour, opaque when one entry covers it);
// a filter group hands its content to the element's filter engine and delivers the output.
// A flushed group delivers into the group below it, so nested opacities multiply. One manager
// per paint pass, player thread, no locks.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/dom/internal/NonOverlappingSet.h"
#include "device/svglib/filters/FilterProgramEngine.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/ColorSpec.h"

#include <memory>
#include <vector>

namespace svg {

class Document;
class Locatable;
class PaintCtx;
class Surface;

using ClipList = vector<Region>;

class GreedyOpacityManager {
public:
    // Open groups at most (the deepest a parsed tree can be); deeper ones fold their opacity
    // into what they hold, with one warning.
    static constexpr int kMaxGroups = 256;
    // Off-screen contexts the managers made so far (clusters, filter sources, floods).
    static unsigned long ms_nSimilarContexts;

    class Group;

    // One deferred paint: an element, an off-screen context or a drawable surface.
    struct Surface {
        Locatable* element = nullptr;
        std::shared_ptr<PaintCtx> similarCtx;
        unsigned serial = 0;
        SurfaceType type = SurfaceARGB;
        int x = 0, y = 0;
        std::shared_ptr<svg::Surface> surface;
        bool singleColour = false;
        ColorSpec colour;
        float surfaceOpacity = 0; // what the context or surface was produced with
        ClipList clipRegions;
        Region area;
        bool hasMatrix = false;
        Matrix matrix;
        float opacity = 1; // still to apply
        Region bbox;
        bool opaque = false;
        bool useStatic = false;
        // Element entries: the transformation and visibility the element was painted with.
        Matrix painted;
        bool wasVisible = false;

        static Surface forElement(Locatable* element, const Region& box, bool opaque, float opacity, bool useStatic);
        static Surface forSurface(int x, int y, std::shared_ptr<svg::Surface> surface, const Region& area,
                                  bool singleColour, const ColorSpec& colour, float surfaceOpacity, const Matrix* m);
        static Surface forContext(std::shared_ptr<PaintCtx> ctx, SurfaceType type, const Region& area,
                                  bool singleColour, const ColorSpec& colour, float surfaceOpacity, const Matrix* m);
        // The element's cache context at a device box (area in cache space, mapped by m).
        static Surface forCache(Locatable* element, const Region& box, const Region& area, const Matrix* m);
        // The fields a surface or similar-context entry takes from its producer; bbox the area's
        // device box (rounded outwards under the matrix).
        void place(const Region& area, bool singleColour, const ColorSpec& colour, float surfaceOpacity,
                   const Matrix* m);

        float alpha() const;
        // Whether the entry covers its box with opaque pixels.
        bool covers(const Region& box) const;
        // Applies an extra opacity without a surface when the entry allows it: handed to the
        // parent, or painted. False: unchanged, unpainted.
        bool tryAndFold(float opacity, GreedyOpacityManager& manager, Group* parent);
        bool sameAs(const Surface& other) const;
        void paintInto(PaintCtx* ctx, GreedyOpacityManager& manager) const;
    };

    class Group {
    public:
        Group(GreedyOpacityManager& manager, int32_t depth);
        virtual ~Group() = default;
        virtual void add(bool hasBox, Surface& entry) = 0;
        virtual void add(Surface& entry) = 0;
        // Delivers the group into the parent (or the context) and ends it.
        virtual void flush(Group* parent) = 0;

        int32_t depth;
        Region clip, staticClip;
        bool changed = false;
        GreedyOpacityManager* manager;
    };

    class OpacityGroup : public Group {
    public:
        OpacityGroup(GreedyOpacityManager& manager, float opacity, int32_t depth);
        void add(bool hasBox, Surface& entry) override;
        void add(Surface& entry) override;
        void flush(Group* parent) override;

        using Set = NonOverlappingSet<Surface, 6>;
        bool hasLocatable(const Set::Cluster& cluster, PaintCtx* ctx) const;

        float opacity;
        Set entries;
    };

    class FilterGroup : public Group, public FilterProgramEngine::GraphicsSource {
    public:
        FilterGroup(GreedyOpacityManager& manager, FilterProgramEngine* engine, int32_t depth, bool useStatic);
        void add(bool hasBox, Surface& entry) override;
        void add(Surface& entry) override;
        void flush(Group* parent) override;

        const Region& bbox() override { return box; }
        SurfaceType contentType(ColorSpec& colour) override;
        std::shared_ptr<svg::Surface> renderToSurface(bool alphaOnly, ColorSpec& colour, float& opacity, int& x,
                                                      int& y) override;
        void renderTo(PaintCtx* ctx) override;
        bool isDifferentFrom(const GraphicsSource& other) const override;
        bool hasLocatable(PaintCtx* ctx) const override;

        FilterProgramEngine* engine;
        std::vector<Surface> entries;
        Region box;
        SurfaceType sourceType = SurfaceARGB;
        ColorSpec colour;
        bool useStatic;
        // Set when the run is over: the group stays only as the next frame's comparison.
        bool detached = false;
    };

    GreedyOpacityManager(PaintCtx* ctx, const Region& region, const Region& staticRegion, Document* document,
                         const ClockValue& time);
    // Open groups are dropped unpainted: flush with flushToDepth(0) first.
    ~GreedyOpacityManager();
    GreedyOpacityManager(const GreedyOpacityManager&) = delete;
    GreedyOpacityManager& operator=(const GreedyOpacityManager&) = delete;

    void setGlobalOpacity(float opacity);
    void flushToDepth(int32_t depth);
    void paint(Locatable* element, int32_t depth, bool useStatic);
    // An element whose content is cached in its similar context, at the rectangle (mapped by
    // the matrix when given).
    void paintSimilar(Locatable* element, int32_t depth, const Region& rect, const Matrix* matrix);
    void paintLocatable(PaintCtx* ctx, Locatable* element, float opacity, bool useStatic);

    static void paintSurface(PaintCtx* ctx, int x, int y, const std::shared_ptr<svg::Surface>& surface,
                             const ColorSpec& colour, float surfaceOpacity, const Region& area, const Matrix* matrix,
                             const ClipList& clips, float opacity);
    static void paintCacheSurface(PaintCtx* ctx, PaintCtx* similar, SurfaceType type, const ColorSpec& colour,
                                  float surfaceOpacity, const Region& area, const Matrix* matrix, const ClipList& clips,
                                  float opacity);
    bool isFrozenLiveMedia(Locatable* element) const;
    // The element paints right when simply painted with its opacity.
    static bool takesOpacityDirectly(Locatable* element, const ClockValue& time);
    static bool isMediaKind(Locatable* element);

    PaintCtx* context() const { return m_pCtx; }
    Document* document() const { return m_pDocument; }
    const ClockValue& time() const { return m_oTime; }
    // The innermost open group's clip, or the manager's.
    const Region& clipRect() const;
    int openGroups() const { return static_cast<int>(m_vGroups.size()); }

private:
    void push(Group* group);
    // Paints the element into the top group (or the context) at the opacity.
    void deposit(Locatable* element, float opacity, bool useStatic);

    PaintCtx* m_pCtx;
    Region m_oClip, m_oStaticClip;
    Document* m_pDocument;
    ClockValue m_oTime;
    std::vector<std::unique_ptr<Group>> m_vGroups;
    bool m_bWarned = false;
};

} // namespace svg
