// svg::Document: the container that plays one SVG document: opening with root finding and the
// simple-document scan, the per-frame model step (animateAt: timeline, viewport, size events,
// content readiness, the animation walk and the frame freezer), the per-frame paint (renderAt,
// through the root paint pass), conditional re-evaluation, discard, input dispatch and focus.
// Player thread only: open and close under the model side of the render lock, the frame steps
// under its render side.
#pragma once

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Focusable.h"
#include "device/svglib/smil/SMILLayout.h"
#include "device/svglib/smil/ViewBoxSpec.h"
#include "device/svglib/style/PaintSpec.h"

#include <set>
#include <string>

namespace svg {

class FilterEngine;

class Discard;
class FocusHighlight;
class SVG;

class Document : public Container {
public:
    Document(TopLevel* root, Container* parent, Element* owner);
    ~Document() override;

    bool open(std::shared_ptr<ResAc> resource, const ContentType& type) override;
    void close() override;
    void notifyConditionalChange() override;
    void animateAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                   Container* parent, float audioLevel, SoundAlign align) override;
    void renderAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                  float opacity, const vector<Region>& dirty, Container* parent, float audioLevel,
                  SoundAlign align) override;
    bool setViewport(float width, float height, const std::string& fit, const std::string& second) override;
    void getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight,
                                  bool viewBoxOnly) override;
    ClockValue getSnapshotTime() override;
    bool hasRootElement() override { return m_pRoot != nullptr; }
    void clearAllCache(PaintCtx* ctx) override;
    void dispatchPointerEvent(PaintCtx* ctx, MouseEvent* event) override;
    void dispatchTouchFrameEvent(PaintCtx* ctx, TouchFrameEvent* event) override;
    void dispatchVirtualKeyboardRequest(UIEvent* event) override;
    SMILTiming* topTimeContainer() override;
    Element* getRootElement() override;
    bool startAtRandomTime() override;
    bool playbackOrderAll() override;
    std::string getContentScriptType() override;
    bool switchSVGFocus(Element* element, const ClockValue& time, bool keepNested) override;
    // Answers a DOM exception code through the bool slot's int form: see navigateSVGFocusCode.
    bool navigateSVGFocus(int32_t navigation, const ClockValue& time, bool strict) override;
    void doRestart(const ClockValue& time) override;

    // 0, or the DOM exception code 11 (INVALID_STATE_ERR) or 15 (INVALID_ACCESS_ERR).
    int32_t navigateSVGFocusCode(Focusable::Navigation navigation, const ClockValue& time, bool strict);
    void moveSVGFocusForward(const ClockValue& time);
    void moveSVGFocusBackward(const ClockValue& time);
    bool setViewportAndFill(float x, float y, float width, float height, const std::string& fit,
                            const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX, float regY,
                            Fit fitMode);
    ClockValue getNativeFrameDur();
    ViewBoxSpec getSnapshotViewbox();
    // Removes the discard's target (its parent without a reference) and the discard itself.
    void applyDiscard(Discard* discard, const ClockValue& time);
    bool checkFont(const std::string&) { return true; }

    SVG* root() const { return m_pRoot; }
    const Matrix& viewportTransform() const { return m_oViewportTransform; }
    bool contentReady() const { return m_bContentReady; }
    FocusHighlight* focusHighlight() const { return m_pFocusHighlight; }
    void setFocusHighlight(FocusHighlight* h) { m_pFocusHighlight = h; }
    std::set<Element*>& refreshSet() { return m_setRefresh; }
    // The alignment override of a nested document (align 0: none).
    AlignPoint alignOverride() const { return m_eAlign; }
    float alignX() const { return m_fAlignX; }
    float alignY() const { return m_fAlignY; }
    Fit alignFit() const { return m_eAlignFit; }
    // The root's timing as the begin of a document played as media by an embedding element:
    // whether open found one, and its value.
    bool mediaBeginSet() const { return m_bMediaBeginSet; }
    const ClockValue& mediaBegin() const { return m_oMediaBegin; }
    // The sound alignment the embedder gave with the last model step.
    SoundAlign soundAlign() const { return m_eSoundAlign; }
    // The device regions elements restrict their subtree's painting to.
    const Region& deviceRegion() const { return m_oRegion; }
    const Region& clipRegion() const { return m_oClipRegion; }
    // The rectangle elements of the animation walk are culled against: the device region while
    // the root's freezer records (what it records must cover the whole region), else the clip.
    Region cullingRect() const;
    // For a filtered element whose output is painted: both regions are saved at the walk's
    // current depth (restored after the element's subtree) and become what its filter reads.
    void pushFilterRegions(FilterEngine* engine);
    // The walk is inside the subtree of a filtered element.
    bool insideFilteredSubtree() const { return !m_vClipStack.empty(); }
    // The animation walk's region state, saved and restored around a walk of its own (the
    // instance of a filter image): both regions, their stacks and the depth.
    struct WalkState {
        Region region, clip;
        vector<std::pair<int32_t, Region>> regions, clips;
        int32_t depth = 0;
    };
    WalkState walkState() const;
    void restoreWalkState(const WalkState& state);
    // A walk of its own over the two regions: stacks empty, depth 0.
    void beginWalk(const Region& region, const Region& clip);
    // Before an element at the depth: regions pushed at that depth or deeper come back.
    void walkTo(int32_t depth);
    bool conditionalChangeMark() const { return m_bConditionalChange; }
    // Whether what the document shows can change with its time alone: it is not frozen, or an
    // animation runs, a timed item or a job is still to come, or its record holds moving media.
    // An embedder that freezes its own frame keeps stepping such a document.
    bool changesByItself() const;

private:
    // Step 5 of the model step: the device regions and the viewport transform.
    void computeRegions(const Matrix& frame, const Matrix& parentMatrix, Container* parent, bool& fromMultiScreen);
    void checkContentReady();
    void animateTree();
    void animateFrozen();
    // Step 9 of open: the root's begin as media begin.
    void takeRootBeginAsMediaBegin(SVG* root);

    bool m_bContentPendingOpen = false;
    bool m_bMediaBeginSet = false;
    ClockValue m_oMediaBegin{ClockValue::Unresolved, ticks(0)};
    SVG* m_pRoot = nullptr;
    std::set<Element*> m_setRefresh;
    Matrix m_oViewportTransform;
    SoundAlign m_eSoundAlign;
    bool m_bContentReady = false;
    FocusHighlight* m_pFocusHighlight = nullptr;
    // The last viewport request.
    bool m_bRequestSize = false;
    bool m_bRequestFill = false;
    float m_fReqX = 0, m_fReqY = 0, m_fReqWidth = 0, m_fReqHeight = 0;
    std::string m_strReqFit;
    std::string m_strReqSecond;
    PaintSpec m_oReqFill;
    float m_fReqFillOpacity = 1;
    AlignPoint m_eAlign = static_cast<AlignPoint>(0);
    float m_fAlignX = 0, m_fAlignY = 0;
    Fit m_eAlignFit = static_cast<Fit>(0);
    float m_fLastWidth = -1, m_fLastHeight = -1;
    std::string m_strLastFit;
    bool m_bConditionalChange = false;
    // The tree's revisions at the last model step: an edit between frames thaws the record.
    uint32_t m_uSeenStructure = 0;
    uint32_t m_uSeenContent = 0;
    Region m_oRegion;
    Region m_oClipRegion;
    vector<std::pair<int32_t, Region>> m_vRegionStack;
    vector<std::pair<int32_t, Region>> m_vClipStack;
    int32_t m_iWalkDepth = 0; // depth of the element the animation walk is at
};

} // namespace svg
