// svg::FocusHighlight: the graphic element that outlines the focused element with a dotted
// 1-pixel rectangle in device space; the document inserts it right after the focused element and
// removes it on the next focus move. Player thread only.
#pragma once

#include "device/svglib/dom/Locatable.h"

namespace svg {

class Document;

class FocusHighlight : public Locatable {
public:
    explicit FocusHighlight(Document* document);
    ~FocusHighlight() override;

    // The highlight is never cloned.
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    XMLNode* clone(XMLElement* parent, bool deep, XMLDocument* document, TopLevel* root) const override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool getDeviceBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                              const ClockValue& time) override;
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
    bool continuousChange() const override { return false; }

    Region m_oHighlightBox{-1, -1, -1, -1};
    Region m_oPrevHighlightBox{-1, -1, -1, -1};
};

} // namespace svg
