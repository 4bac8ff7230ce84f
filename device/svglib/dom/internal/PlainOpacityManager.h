// svg::PlainOpacityManager: the root paint pass's group-opacity compositing in its plain form:
// every container whose opacity lies strictly between 0 and 1 (and every element that both fills
// and strokes at such an opacity) is painted into a similar context over the part of the paint
// rectangle it paints, and composited with its opacity when the walk leaves it. Folder-private;
// player thread, one pass.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/smil/ClockValue.h"

#include <memory>
#include <vector>

namespace svg {

class Document;
class FilterProgramEngine;
class Locatable;
class PaintCtx;
class Surface;

class PlainOpacityManager {
public:
    // Groups nest at most this deep (the deepest a parsed tree can be); deeper ones paint at
    // the folded opacity straight into the innermost, with one warning.
    static constexpr int kMaxGroups = 256;
    // Opacity groups gather their content and sort it into clusters with disjoint boxes: a
    // cluster of one element that applies an opacity itself (or of one surface) takes the group's
    // opacity without an off-screen surface. Off: every group is composited through a surface of
    // its own (the reference path of the tests).
    static bool ms_bClusters;
    // Off-screen contexts the managers made so far (groups, clusters, filter sources).
    static unsigned long ms_nSimilarContexts;

    PlainOpacityManager(PaintCtx* ctx, const Region& paintRect, const Region& clipRect, Document* document,
                        const ClockValue& time);
    ~PlainOpacityManager();
    PlainOpacityManager(const PlainOpacityManager&) = delete;
    PlainOpacityManager& operator=(const PlainOpacityManager&) = delete;

    void setGlobalOpacity(float opacity);
    // Closes the groups at or below the depth, then paints the element (opening its group).
    void paint(Locatable* element, int32_t depth, bool staticPose);
    // Closes deeper groups, then composites the element's cache surface over the rectangle,
    // mapped by the matrix when given.
    void paintSimilar(Locatable* element, int32_t depth, const Region& rect, const Matrix* matrix);
    void flushToDepth(int32_t depth);

    PaintCtx* target() const;
    const Region& paintRect() const { return m_oPaintRect; }
    // The innermost open group's clip rectangle, or the base one.
    const Region& clipRect() const;
    int openGroups() const { return static_cast<int>(m_vGroups.size()); }

    // One paint a filter group gathered: an element under its matrix, or a cache surface.
    struct GatheredEntry {
        const void* what = nullptr;
        Matrix matrix;
        Region rect;
        unsigned serial = 0;
        float opacity = 1;
        bool changed = false;
        bool shown = true; // an element entry: the element is visible (a hidden one draws nothing)
        bool operator==(const GatheredEntry& o) const
        {
            return what == o.what && matrix == o.matrix && rect == o.rect && serial == o.serial &&
                   opacity == o.opacity && shown == o.shown;
        }
    };

    // One paint an opacity group keeps until it closes.
    struct Entry {
        enum Kind { ElementEntry, CacheEntry, CtxEntry, SurfaceEntry, SolidEntry };
        Kind kind = ElementEntry;
        Locatable* element = nullptr; // element and cache entries
        float opacity = 1;            // still to apply
        bool direct = false;          // an element entry that applies an opacity itself
        Region bbox;
        Region rect; // cache: where; ctx: its area
        bool hasMatrix = false;
        Matrix matrix;
        std::shared_ptr<PaintCtx> ctx;
        std::shared_ptr<Surface> surface; // surface: the pixels over `area`; solid: none
        Region area;
        ColorSpec tint;
        vector<Region> clips;
    };

private:
    void gather(const GatheredEntry& entry, const FilterProgramEngine* own = nullptr, bool ownChanged = false);

    struct Group {
        Group(int32_t d, float o, Region r) : depth(d), opacity(o), rect(r) {}
        int32_t depth;
        float opacity;
        std::unique_ptr<PaintCtx> ctx; // null when the similar context could not be made
        Region rect;
        // A filter group: the filtered element's content gathers in entries (clipped to the
        // source pixels its filter needs), painted when a primitive reads it; the filter's
        // output is painted when the group closes.
        FilterProgramEngine* engine = nullptr;
        Locatable* element = nullptr;
        Region outputClip;
        float folded = 1; // opacity of groups that could not be opened, applied here
        // What the filter group gathered, in painting order, for the next frame's comparison.
        std::vector<GatheredEntry> gathered;
        // An opacity group that gathers entries instead of painting (ms_bClusters).
        bool deferred = false;
        std::vector<Entry> entries;
    };
    // The innermost group when it gathers entries.
    Group* sink();
    void addEntry(Entry e);

public:
    // Paints an entry at an extra opacity into a context.
    void paintEntry(PaintCtx* ctx, const Entry& e, float extra);

private:
    // Hands an entry on at an extra opacity: to the group below when it gathers, else painted.
    void deliver(Entry e, float extra);
    void closeDeferred(Group& g);
    // Paints an element at an opacity, or gathers it into the innermost gathering group.
    void emit(Locatable* element, float opacity);
    // element: the container (or the filled and stroked element) whose paint the group gathers;
    // its painted box bounds the group's surface. Null for the global opacity's group.
    void open(int32_t depth, float opacity, Locatable* element);
    void openFilter(int32_t depth, Locatable* element, FilterProgramEngine* engine);
    void close();
    void closeFilter(Group& g);
    // Opacity of groups past the nesting limit, multiplied into what is painted.
    float folded() const;
    // The innermost group is a filter group that gathers nothing: its content is not painted.
    bool swallowed() const;

    PaintCtx* m_pCtx;
    Region m_oPaintRect;
    Region m_oClipRect;
    Document* m_pDocument;
    ClockValue m_oTime;
    std::vector<Group> m_vGroups;
};

} // namespace svg
