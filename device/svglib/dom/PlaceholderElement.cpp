/*
 * A plain tree element that adds nothing to Element beyond parsing its attributes on construction
 * and duplicating as its own type.
 */
#include "device/svglib/dom/PlaceholderElement.h"

namespace svg {

PlaceholderElement::PlaceholderElement(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes,
                                       SVGElement kind, XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document)
{
    parseAttributes();
}

// parseAttributes is not called for a copy; the Element copy constructor is given the source
// instead.
PlaceholderElement::PlaceholderElement(const PlaceholderElement& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document)
{
}

PlaceholderElement::~PlaceholderElement() = default;

XMLElement* PlaceholderElement::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new PlaceholderElement(*this, parent, document);
}

} // namespace svg
