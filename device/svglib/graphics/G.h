// svg::G: the g element, a graphic element that groups its children under one transform and one
// property set; it draws nothing itself and answers for its children's boxes. Player thread only.
#pragma once

#include "device/svglib/dom/Locatable.h"

namespace svg {

class G : public Locatable {
public:
    G(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    G(const G& other, XMLElement* parent, XMLDocument* document);
    ~G() override;

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    // Children are walked only while the group is visible at the time.
    bool descend(const ClockValue& time) override;
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    // Only records the snapshot the change tracking compares against; the children paint
    // themselves in the paint pass.
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
};

} // namespace svg
