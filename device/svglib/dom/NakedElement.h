// svg::NakedElement (`desc`, `metadata`, `title`) and svg::Head (SMIL `head`): element classes
// that add nothing to svg::Element. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"

namespace svg {

class NakedElement : public Element {
public:
    // Parses its attributes.
    NakedElement(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                 XMLDocument* document);
    NakedElement(const NakedElement& other, XMLElement* parent, XMLDocument* document);
    ~NakedElement() override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

class Head : public Element {
public:
    // Name (SMIL, "head"), kind 66; the factory parses the attributes.
    Head(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Head(const Head& other, XMLElement* parent, XMLDocument* document);
    ~Head() override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

} // namespace svg
