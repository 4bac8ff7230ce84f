// svg::CacheGroups: the tree walk of the root paint pass with its cache groups: runs of
// consecutive static graphic elements whose union box is small enough are painted once into a
// similar context and re-composited on later frames (shifted by whole pixels, or through the
// delta matrix up to scale 4; an oversize element through a window of its box around what is in
// view); everything else is painted directly through the opacity groups.
// While recording, the walk also builds the frame freezer's replay and refresh lists.
// Folder-private; player thread, one pass.
#pragma once

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/smil/ClockValue.h"

#include <cstdint>
#include <vector>

namespace svg {

class Document;
class Locatable;
class PaintCtx;
class OpacityManagers;
class SVG;

class CacheGroups {
public:
    // Union waste accepted when a member joins a group, in square pixels.
    static constexpr uint64_t kMergeWaste = 20000;
    // Groups smaller than this (square pixels) are painted directly on software contexts.
    static constexpr int64_t kMinSoftwareArea = 128;
    // A cached surface is reused through a delta matrix only up to this scale.
    static constexpr float kMaxReuseScale = 4;
    // Deepest barrier stack; deeper pushes are dropped.
    static constexpr int kBarrierDepth = 64;
    // Surface size limit of devices that report none.
    static constexpr int kMaxSurfaceSize = 16384;

    CacheGroups(PaintCtx* ctx, Document* document, const ClockValue& time, OpacityManagers& manager,
                bool recording);

    void walk(SVG* root);
    Locatable* frozenHead() const { return m_pFrozenHead; }
    Locatable* refreshHead() const { return m_pRefreshHead; }
    // The audio elements the walk met, in document order (the caller plays them after the walk).
    const std::vector<Locatable*>& audioElements() const { return m_vAudio; }
    // The video elements the recording walk painted, in document order.
    const std::vector<Locatable*>& mediaElements() const { return m_vMedia; }

    // The merge rule: a member of box `member` joins a group of box `group` when their union
    // wastes at most 20,000 square pixels or a quarter of their combined area.
    static bool accepts(const Region& group, const Region& member);
    static Region unite(const Region& a, const Region& b);
    // Outline of a composited cache rectangle: blue, green or red by surface type.
    static void debugOutline(PaintCtx* ctx, const Region& r, int32_t surfaceType);

private:
    bool barrierAbove(int32_t depth) const { return m_aBarriers[m_nBarriers - 1] < depth; }
    // Pops the barriers at or below the depth; a pop is owed to the replay (m_iOwedPop) until
    // an element at its depth or above is recorded, so that the replay closes the same groups.
    bool popBarriers(int32_t depth);
    void pushBarrier(int32_t depth);
    void record(Locatable* element, int32_t depth, int32_t dx, int32_t dy);
    void recordRefresh(Locatable* element);
    bool cacheable(Locatable* element) const;
    void paintDirect(Locatable* element, int32_t depth, bool popped);
    // The cache-group step at the walk position; leaves the iterator on the last element it
    // consumed and answers the descend flag to advance with.
    bool cacheStep(DOMIteratorShadow& it, Locatable* element);
    bool reuse(DOMIteratorShadow& it, Locatable* root);
    // Beyond the group limits of one surface.
    bool tooLarge(const Region& r) const;
    // The part of an oversize box that is cached: the context's aspect ratio at the largest
    // surface area, centred on what of the box is in view and kept inside it. Empty when
    // nothing of the box is in view.
    Region window(const Region& box, const Region& clip) const;
    // Whether the root's current transform brings into view a part of its full box that the
    // window of its surface does not hold.
    bool reveals(Locatable* root) const;
    bool form(DOMIteratorShadow& it, Locatable* first);
    bool composite(Locatable* root, int32_t depth, bool& translated, int32_t& dx, int32_t& dy);

    PaintCtx* m_pCtx;
    Document* m_pDocument;
    ClockValue m_oTime;
    OpacityManagers& m_oManager;
    bool m_bRecording;
    bool m_bSoftware;
    int m_nMaxWidth, m_nMaxHeight;
    int64_t m_nMaxArea;
    int32_t m_aBarriers[kBarrierDepth];
    int m_nBarriers = 1;
    // The shallowest depth whose barrier the walk popped with nothing recorded there since (an
    // element without a picture, audio or an unpainted element consumed the pop).
    int32_t m_iOwedPop = INT32_MAX;
    Locatable* m_pFrozenHead = nullptr;
    Locatable* m_pFrozenTail = nullptr;
    Locatable* m_pRefreshHead = nullptr;
    Locatable* m_pRefreshTail = nullptr;
    std::vector<Locatable*> m_vAudio;
    std::vector<Locatable*> m_vMedia;
};

} // namespace svg
