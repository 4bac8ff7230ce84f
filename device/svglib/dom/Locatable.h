// svg::Locatable: base of every element drawn or laid out in device space: the transform
// attribute, the motion matrix, the four matrix variants, the per-frame render state, boxes,
// hit tests and the fill and stroke helpers shapes paint through. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/FilterEngine.h"
#include "device/svglib/dom/Focusable.h"
#include "device/svglib/dom/RareString.h"
#include "device/svglib/dom/ReffedMatrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/style/PropertyBase.h"

#include <memory>
#include <string>

namespace svg {

class FilterSpec;
class PaintCtx;
class PathSpec;

// The transform attribute: specified and animated value with the ref flag.
class Transform : public PropertyBase {
public:
    Transform() { m_eName = PROPERTY_COUNT; }
    void resetToBaseValue(const ClockValue& time) override;
    void setAnimatedValue(bool additive, const char* text) override;
    bool setSpecifiedValue(const char* text) override;
    void copyAnimatedValueFrom(const PropertyBase* other) override;
    void adoptBaseValueFrom(const PropertyBase& other) override;

    ReffedMatrix m_oSpecified;
    ReffedMatrix m_oAnimated;
};

// The supplementary matrix animateMotion writes; no attribute syntax.
class Motion : public PropertyBase {
public:
    Motion() { m_eName = PROPERTY_COUNT; }
    void resetToBaseValue(const ClockValue& time) override;
    void setAnimatedValue(bool additive, const char* text) override;
    bool setSpecifiedValue(const char* text) override;
    void copyAnimatedValueFrom(const PropertyBase* other) override;
    void adoptBaseValueFrom(const PropertyBase& other) override;

    Matrix m_oSpecified;
    Matrix m_oAnimated;
};

class Locatable : public Element, public Properties, public Focusable {
public:
    Locatable(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
              XMLDocument* document);
    Locatable(const Locatable& other, XMLElement* parent, XMLDocument* document);
    ~Locatable() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    Matrix ctm(const ClockValue& time) override;
    Matrix ctm_fast(const ClockValue& time) override;
    Matrix static_ctm(const ClockValue& time) override;
    Matrix static_ctm_fast(const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    virtual bool getDeviceBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                                      const ClockValue& time);
    virtual bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                           const ClockValue& time, PaintCtx* ctx, Region* staticBox);
    virtual bool getClientCTM(Matrix& out, const ClockValue& time);
    virtual bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                                Document* document, const ClockValue& time) = 0;
    virtual bool drawsFast(const ClockValue& time);
    virtual void applyAnimationAfterLight(const ClockValue& time, Document* document);
    virtual void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) = 0;
    virtual bool continuousChange() const;
    // The element shows a picture that changes by itself from frame to frame (a playing video,
    // also through an `image`): a frozen frame still steps its time in media. False here.
    virtual bool changesByItself() const;
    // The element waits for the resource it will show (a picture still on its way from a
    // server): a frozen frame keeps stepping its time in media, and thaws when the picture
    // arrives. False here.
    virtual bool waitsForMedia() const;
    // The element's last media update opened its resource again (a new picture of it): a frozen
    // frame thaws to show it. False here.
    virtual bool reopenedMedia() const;
    virtual bool isPointIn(PaintCtx* ctx, InTest test, float x, float y, Document* document,
                           const ClockValue& time);

    // The transform trait (id 0); other ids answer 9.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out);
    int32_t getMatrixTrait(int32_t id, bool animated, const ClockValue& time, Matrix& out);
    int32_t setStringTrait(int32_t id, const char* text, XMLDocument* document);
    int32_t setMatrixTrait(int32_t id, const Matrix& m, XMLDocument* document);

    bool getSelfBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document, const ClockValue& time);
    bool getClientBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                              const ClockValue& time);
    void boundingBoxOfPolygon(const Matrix& m, const ClockValue& time, bool withStroke, const float* points,
                              int count, float* x0, float* y0, float* x1, float* y1);
    void boundingBoxOfRegion(const Matrix& m, const ClockValue& time, bool withStroke, float rx0, float ry0,
                             float rx1, float ry1, float* x0, float* y0, float* x1, float* y1);
    void fillAndStroke(PaintCtx* ctx, const PathSpec& path, float opacity, Document* document,
                       const ClockValue& time);
    void stroke(PaintCtx* ctx, const PathSpec& path, float opacity, Document* document, const ClockValue& time);
    bool isPointerEventsTarget(PaintCtx* ctx, float x, float y, Document* document, const ClockValue& time);
    bool isTouchEventsTarget(PaintCtx* ctx, float x, float y, Document* document, const ClockValue& time);

    // The visibility test of the per-frame update, with the cached or the computed matrix.
    bool visible_fast(Document* document, const ClockValue& time);
    bool isVisible(Document* document, const ClockValue& time);
    // Seam: whether a text or text area is being edited (it shows its caret even when empty);
    // null: never.
    static bool (*ms_pfnBeingEdited)(const Locatable* element);

    // Records what was painted, for the next frame's change detection.
    void cacheTransform(const ClockValue& time);
    // Stamps what the update pass found changed this frame (applyAnimationAfter's flags) on the
    // element and the tree stamp of every ancestor.
    void noteChanges();
    void clearCache();

    // What an element keeps from one drawn frame to the next: the per-frame state (changes,
    // visibility, matrices, opacity, clip), its cache group, filter engine and the values the
    // change detection compares against. Most elements of a large document are never drawn (or
    // are copies in a parse cache), so the record is made by the first update or paint and
    // never copied; until then it reads as the initial state.
    struct FrameRecord {
        Properties::PaintParams paintParams;
        Properties::PaintParams prevPaintParams;
        ColorSpec singleColourSpec;
        Matrix m_oCacheMatrix;
        // The root's transform without running animation when its surface was painted: while
        // that pose stands, the surface follows the animation through the delta matrix.
        Matrix m_oCacheStaticMatrix;
        ReffedMatrix prevTransform;
        Matrix prevMotion;
        Matrix prevCtm;
        Matrix ctmCache;
        Matrix staticCtmCache;
        std::string clipRef;
        std::string prevClipRef;
        std::string prevFilterRef;
        vector<Region> clipRegions;
        float clipRect[4] = {0, 0, 0, 0};
        float opacity = 1;
        float prevOpacity = 1;
        float singleColourAlpha = 1;
        bool geometryChanged = false;
        // What the element draws changed (its shape, single colour, opacity or clip), not only
        // where: a change that a cached picture of it, however composited, cannot show.
        bool drawingChanged = false;
        bool filterChanged = false;
        bool paintChanged = false;
        bool visible = false;
        bool painted = false;
        bool wasVisible = false;
        bool wasPainted = false;
        bool filterHidden = false;
        bool singleColour = false;
        bool prevSingleColour = false;
        std::unique_ptr<FilterEngine> filterEngine; // only while the filter names a filter element
        const FilterSpec* filterSpec = nullptr;     // owned by the filter element

        // When it last changed, on the counter of XMLNode::changeStamp (noteChanges, each frame):
        // what it draws itself (`own`; `passed`, the part its children see: all but its
        // opacity), its own pose (transform, motion, a use's place), and the latest change of it
        // or below it (`tree`: its own drawing, the drawing and pose of what it holds). A kept
        // picture stamped later than every stamp it depends on shows what it showed.
        uint64_t ownStamp = 0;
        uint64_t passedStamp = 0;
        uint64_t poseStamp = 0;
        uint64_t treeStamp = 0;

        // The cache group: its root, the members a root holds, its regions and surface, and the
        // frozen-frame and refresh lists the group walk threads through its members.
        Locatable* m_pCacheRoot = nullptr;
        vector<Locatable*> m_vCacheMembers;
        Region m_oCacheRegion{0, 0, 0, 0};
        Region m_oCacheFullRegion{0, 0, 0, 0};
        // The change counter when the surface was painted.
        uint64_t m_uCacheStamp = 0;
        std::shared_ptr<PaintCtx> m_pCacheCtx;
        int32_t m_eCacheSurfaceType = 0;
        bool m_bCacheOwnOpacity = false;
        int32_t m_iPaintDepth = 0;
        int32_t m_iReplayDx = 0, m_iReplayDy = 0;
        Locatable* m_pNextFrozen = nullptr;
        Locatable* m_pNextRefresh = nullptr;
    };
    // The record, made on first use: for the update and paint passes that write it.
    FrameRecord& frame() { return m_pFrame ? *m_pFrame : makeFrame(); }
    const FrameRecord& frame() const { return m_pFrame ? *m_pFrame : initialFrame(); }
    // Reads the record without making it (the initial state while there is none).
    const FrameRecord& readFrame() const { return m_pFrame ? *m_pFrame : initialFrame(); }
    // The record only if one was made: for resets that leave an untouched element alone.
    FrameRecord* frameIfAny() const { return m_pFrame.get(); }
    Properties::PaintParams& paintParams() { return frame().paintParams; }
    const Properties::PaintParams& paintParams() const { return frame().paintParams; }
    const std::string& clipRef() const { return frame().clipRef; }

    Transform transformProperty;
    // The matrix animateMotion writes, made when an animation first targets it (nearly no
    // element has one); until then the identity that never changes.
    Motion& motionProperty()
    {
        if (!m_pMotion)
            m_pMotion = std::make_unique<Motion>();
        return *m_pMotion;
    }
    void bringMotionUpToDate(const ClockValue& time)
    {
        if (m_pMotion)
            m_pMotion->bringUpToDate(time);
    }
    const Matrix& motionMatrix() const { return m_pMotion ? m_pMotion->m_oAnimated : Matrix::identity; }
    bool motionContinuous() const { return m_pMotion && m_pMotion->m_bContinuous; }
    // The matrix of the static frame: the specified one while the motion changes continuously.
    const Matrix& staticMotionMatrix() const { return motionContinuous() ? m_pMotion->m_oSpecified : motionMatrix(); }
    RareString filterRef;

    // What the media timing rule of `animation` and `video` reads of the element's media
    // timing: the current interval (begin as limited by the parent time container, active
    // end), the timing state (3 active, 5 post-active), whether the effective fill is freeze,
    // whether the effect was removed, and whether the media shows before its begin
    // (initialVisibility "always").
    struct MediaTiming {
        ClockValue begin{ClockValue::Unresolved, ticks(0)};
        ClockValue activeEnd{ClockValue::Unresolved, ticks(0)};
        int32_t state = 0;
        bool freeze = false;
        bool removed = true;
        bool shownBeforeBegin = false;
    };
    // Whether a media element with that timing is visible at `time`.
    static bool mediaTimingVisible(const MediaTiming& timing, const ClockValue& time);

    // Seams to parts that join later; each null-safe.
    // The document's frame regions (the document runtime): the culling rectangle of the frame
    // (false: nothing is culled); whether the document's second region stack holds an entry
    // (the element lies inside a filtered subtree: visible without testing); pushing both
    // regions for a filtered element whose result is painted, widened by its engine.
    static bool (*ms_pfnCullingRect)(Document* document, Region& out);
    static bool (*ms_pfnInsideFilteredSubtree)(Document* document);
    static void (*ms_pfnPushFilterRegions)(Document* document, FilterEngine* engine);
    // The media timing of an `animation` or `video` element (its media owner); false, and the
    // rule adds nothing, while unknown.
    static bool (*ms_pfnMediaTiming)(Locatable* element, MediaTiming& out);
    // Tells an `animation`, `audio`, `image`, `video`, `foreignObject` or `iframe` element
    // below a group that became invisible that it is no longer shown (their owners).
    static void (*ms_pfnNotifyInvisible)(Element* element, Document* document);

    // The viewport transform of a document for ref(svg, x, y); filled by the document runtime.
    static bool (*ms_pfnViewportTransform)(XMLDocument* document, Matrix& out);
    // The user-space box of a text or textArea element for getBBox, filled by the text
    // elements; null: such an element has no self box.
    static bool (*ms_pfnTextBBox)(Locatable* element, float& x0, float& y0, float& x1, float& y1,
                                  Document* document, const ClockValue& time);

private:
    static const FrameRecord& initialFrame();
    FrameRecord& makeFrame(); // out of line: keeps frame() small enough to inline everywhere
    std::unique_ptr<FrameRecord> m_pFrame;
    std::unique_ptr<Motion> m_pMotion;

    template <bool Fast, bool Static> Matrix matrixOf(const ClockValue& time);
    // The visibility test with the cached matrix (fast) or the computed one.
    bool visibilityTest(Document* document, const ClockValue& time, bool fast);
    // Tells the media and web content below this group that they are no longer shown.
    void notifyInvisibleBelow(Document* document);
};

// The nearest graphic element at or above the node; null when there is none.
Locatable* graphicOf(XMLElement* element);

} // namespace svg
