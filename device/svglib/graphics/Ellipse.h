// svg::Ellipse: the ellipse element. Player thread only.
#pragma once

#include "device/svglib/graphics/Shape.h"

namespace svg {

class Ellipse : public Shape {
public:
    // Its own trait records first, then the graphic element base's.
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    Ellipse(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Ellipse(const Ellipse& other, XMLElement* parent, XMLDocument* document);

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;

protected:
    bool buildPath(const ClockValue& time, PathSpec& out) override;
};

} // namespace svg
