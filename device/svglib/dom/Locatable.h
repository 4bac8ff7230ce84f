// svg::Locatable: base of every element drawn or laid out in device space: the transform
// attribute, the motion matrix, the four matrix variants, the per-frame render state, boxes,
// hit tests and the fill and stroke helpers shapes paint through. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Focusable.h"
#include "device/svglib/dom/ReffedMatrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/style/PropertyBase.h"

#include <memory>
#include <string>

namespace svg {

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
    // Records what was painted, for the next frame's change detection.
    void cacheTransform(const ClockValue& time);
    void clearCache();

    // Frame state.
    bool geometryChanged = false;
    bool filterChanged = false;
    bool paintChanged = false;
    bool wasVisible = false;
    bool wasPainted = false;
    Locatable* m_pCacheRoot = nullptr;
    vector<Locatable*> m_vCacheMembers;
    Region m_oCacheRegion{0, 0, 0, 0};
    Region m_oCacheFullRegion{0, 0, 0, 0};
    std::shared_ptr<PaintCtx> m_pCacheCtx;
    Matrix m_oCacheMatrix;
    bool singleColour = false;
    ColorSpec singleColourSpec;
    float singleColourAlpha = 1;
    int32_t m_eCacheSurfaceType = 0;
    float opacity = 1;
    bool m_bCacheOwnOpacity = false;
    Locatable* m_pNextFrozen = nullptr;
    int32_t m_iPaintDepth = 0;
    int32_t m_iReplayDx = 0, m_iReplayDy = 0;
    Locatable* m_pNextRefresh = nullptr;
    void* filterEngine = nullptr; // the filter engine joins later; never set yet
    vector<Region> clipRegions;
    Transform transformProperty;
    Motion motionProperty;
    bool visible = false;
    bool painted = false;
    bool filterHidden = false;
    Matrix ctmCache;
    Matrix staticCtmCache;
    ReffedMatrix prevTransform;
    Matrix prevMotion;
    Matrix prevCtm;
    float prevOpacity = 1;
    Properties::PaintParams paintParams;
    Properties::PaintParams prevPaintParams;
    std::string clipRef;
    std::string prevClipRef;
    float clipRect[4] = {0, 0, 0, 0};
    std::string filterRef;
    std::string prevFilterRef;
    bool prevSingleColour = false;

    // The viewport transform of a document for ref(svg, x, y); filled by the document runtime.
    static bool (*ms_pfnViewportTransform)(XMLDocument* document, Matrix& out);
    // The user-space box of a text or textArea element for getBBox, filled by the text
    // elements; null: such an element has no self box.
    static bool (*ms_pfnTextBBox)(Locatable* element, float& x0, float& y0, float& x1, float& y1,
                                  Document* document, const ClockValue& time);

private:
    template <bool Fast, bool Static> Matrix matrixOf(const ClockValue& time);
};

// The nearest graphic element at or above the node; null when there is none.
Locatable* graphicOf(XMLElement* element);

} // namespace svg
