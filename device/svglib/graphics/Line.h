// svg::Line: the line element, which strokes and never fills. Player thread only.
#pragma once

#include "device/svglib/graphics/Shape.h"

namespace svg {

class Line : public Shape {
public:
    // Its own trait records first, then the graphic element base's.
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    Line(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Line(const Line& other, XMLElement* parent, XMLDocument* document);

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;

protected:
    bool buildPath(const ClockValue& time, PathSpec& out) override;
};

} // namespace svg
