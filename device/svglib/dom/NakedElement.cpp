#include "device/svglib/dom/NakedElement.h"

#include "utils/XMLNamespaces.h"

namespace svg {

NakedElement::NakedElement(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                           XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document)
{
    parseAttributes();
}

NakedElement::NakedElement(const NakedElement& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document)
{
}

NakedElement::~NakedElement() = default;

XMLElement* NakedElement::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new NakedElement(*this, parent, document);
}

Head::Head(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(Quark("head"), XMLNamespaces::SMIL), attributes, SMIL_HEAD, nullptr, document)
{
}

Head::Head(const Head& other, XMLElement* parent, XMLDocument* document) : Element(other, nullptr, parent, document) {}

Head::~Head() = default;

XMLElement* Head::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Head(*this, parent, document);
}

} // namespace svg
