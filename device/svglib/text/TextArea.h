// svg::TextArea: the textArea element: its character data, tspans and tbreaks wrapped into lines
// inside the rectangle x, y, width, height (each dimension may be automatic), laid out at the
// origin and placed at (x, y); kept laid out across frames like svg::Text, and answering boxes
// and the bounding-box hit test from its declared rectangle when both dimensions are given.
// Player thread only; no locks.
#pragma once

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/text/TextEditable.h"
#include "device/svglib/text/internal/TextElementSupport.h"

#include <cstdint>
#include <string>

namespace svg {

class TextArea : public Locatable, public TextEditable {
public:
    TextArea(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    TextArea(const TextArea& other, XMLElement* parent, XMLDocument* document);
    ~TextArea() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    void applyAnimationAfterLight(const ClockValue& time, Document* document) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
    bool isPointIn(PaintCtx* ctx, InTest test, float x, float y, Document* document,
                   const ClockValue& time) override;

    // Traits 0 x, 1 y (numbers), 2 width, 3 height (numbers and "auto"): 9 another id or string
    // access to x or y, 15 a string other than "auto", 17 a number asked of an automatic size.
    int32_t getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value);
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);

    // Wraps the text for the matrix with the area's origin at (0, 0); the ink box is then moved
    // to (x, y), the logical box stays in area coordinates.
    void doLayout(Container* container, const Matrix& m, const ClockValue& time);
    bool getTextBBox(float& x0, float& y0, float& x1, float& y1, Document* document, const ClockValue& time);
    // The character under a user-space point.
    bool getAtCursor(float x, float y, int& index) const;
    // The character at area x on the line that starts at character `lineStart`.
    bool getAtX(int lineStart, float x, int& index) const;
    // The area x of the caret before character `index`.
    bool getAtPos(int index, float& x) const;

    Number x, y, width, height; // a negative width or height is automatic
    float layoutX = 0, layoutY = 0, layoutWidth = -1.0f, layoutHeight = -1.0f;
    int layoutAlign = 0, layoutDisplayAlign = 0;
    Choice textDecoration;
    bool opacityFoldable = false;
    internal::RevisionPair layoutRevision;
    int64_t caretTime = 0;
    bool caretPhase = false;
    bool paintedCaretPhase = false;
    int layoutDirection = 0;
    int layoutBidi = 0;

    static inline auto& ms_aTextAreaTraits = TraitTables::ms_aTextAreaTraits;
    static inline auto& ms_mapTextAreaTraits = TraitTables::ms_mapTextAreaTraits;

    // The inputs of the last layout against the current ones (the four numbers, text-align,
    // display-align, direction, unicode-bidi).
    bool inputsDiffer(const ClockValue& time);
    // Read by the pass it shares with text; an area never lays out ahead of it, so it stays false.
    bool laidOutAhead = false;

private:
    Number* number(int32_t id);
    void upToDate(const ClockValue& time);
    bool needsLayout(const Matrix& m) const { return boxes.empty() || layoutNotApplicable(m); }
    // "auto" as the stored -1.
    static void makeAutomatic(Number& n);
};

} // namespace svg
