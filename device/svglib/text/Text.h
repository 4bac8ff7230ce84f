// svg::Text: the text element: one unwrapped line of its character data and tspans, placed by x,
// y and rotate lists, kept laid out across frames until an input changes, painted, boxed and
// hit-tested through its svg::TextLayout, and editable through svg::TextEditable. Player thread
// only; no locks.
#pragma once

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/text/TextEditable.h"
#include "device/svglib/text/internal/TextElementSupport.h"

#include <cstdint>
#include <string>

namespace svg {

class Text : public Locatable, public TextEditable {
public:
    Text(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // Base values of the four attributes as base and presentation values, no animations, no
    // layout.
    Text(const Text& other, XMLElement* parent, XMLDocument* document);
    ~Text() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    // Decides whether the last layout still matches the inputs; discards it when not.
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    void applyAnimationAfterLight(const ClockValue& time, Document* document) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
    // Text is hit by its ink box; the painted test needs a fill or a stroke.
    bool isPointIn(PaintCtx* ctx, InTest test, float x, float y, Document* document,
                   const ClockValue& time) override;

    // Traits 0 x, 1 y, 2 rotate: 0 success, 9 another id, 15 text that is no list, 17 a number
    // asked of a longer list.
    int32_t getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value);
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);

    // Lays the text out for the matrix (the device transform), recording the inputs.
    void doLayout(Document* document, const Matrix& m, const ClockValue& time);
    // The user-space logical box for getBBox; leaves the layout marked stale for rendering.
    bool getTextBBox(float& x0, float& y0, float& x1, float& y1, Document* document, const ClockValue& time);
    // The character under a user-space point; false without a layout or a line there.
    bool getAtCursor(float x, float y, int& index) const;

    svg::CoordList x;
    svg::CoordList y;
    svg::CoordList rotate;
    svg::vector<float> layoutX, layoutY, layoutRotate;
    int layoutAnchor = 0;
    Choice textDecoration;
    bool opacityFoldable = false;
    internal::RevisionPair layoutRevision;
    int64_t caretTime = 0;
    bool caretPhase = false;
    bool paintedCaretPhase = false;
    int layoutDirection = 0;
    int layoutBidi = 0;

    static inline auto& ms_aTextTraits = TraitTables::ms_aTextTraits;
    static inline auto& ms_mapTextTraits = TraitTables::ms_mapTextTraits;

    // The inputs of the last layout against the current ones (lists, anchor, direction, bidi).
    bool inputsDiffer(const ClockValue& time);
    // Set when a box query or the paint laid the text out again for inputs that changed after
    // the last animation pass (a script, or an ancestor's filter asking before the pass reached
    // the text); the next pass reports the change as its own and clears it.
    bool laidOutAhead = false;

private:
    svg::CoordList* list(int32_t id);
    bool needsLayout(const Matrix& m) const { return boxes.empty() || layoutNotApplicable(m); }
    // Lays the text out unless its layout holds for the matrix and the current inputs: every
    // box, hit test and paint answers for where the text is now, not where it was laid out.
    void layOutCurrent(Document* document, const Matrix& m, const ClockValue& time, bool revisionToo);
};

} // namespace svg
