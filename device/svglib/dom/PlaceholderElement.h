// svg::PlaceholderElement: the stand-in the factory makes for every element kind whose class has
// not joined the engine yet. It keeps its kind, name, attributes and children, takes part in the
// tree, the id registry, events and the rendering-tree walks, and paints nothing. Player thread.
#pragma once

#include "device/svglib/dom/Element.h"

namespace svg {

class PlaceholderElement : public Element {
public:
    // Parses its attributes (the element base's: ids, xml:*, events, conditions).
    PlaceholderElement(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                       XMLDocument* document);
    PlaceholderElement(const PlaceholderElement& other, XMLElement* parent, XMLDocument* document);
    ~PlaceholderElement() override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

} // namespace svg
