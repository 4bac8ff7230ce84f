// A text or textArea element for the element tests: an engine element with presentation
// properties, standing in for the text elements' own classes.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/style/Properties.h"
#include "utils/XMLNamespaces.h"

#include <initializer_list>
#include <utility>

namespace svg::texttest {

inline XMLAttributeMap attributeMap(std::initializer_list<std::pair<const char*, const char*>> attrs)
{
    XMLAttributeMap map;
    for (const auto& [n, v] : attrs)
        map.set(XMLName(Quark(n), XMLNamespaces::SVG), v);
    return map;
}

// The text or textArea element the spans and breaks sit in: an element with properties.
class Host : public Element, public Properties {
public:
    Host(SVGElement kind, std::initializer_list<std::pair<const char*, const char*>> attrs, XMLDocument* doc)
        : Element(nullptr, XMLName(Quark(kind == SVG_TEXT ? "text" : "textArea"), XMLNamespaces::SVG),
                  attributeMap(attrs), kind, nullptr, doc),
          Properties(nullptr)
    {
        m_pProperties = this;
        parseAttributes();
    }
    bool parseAttribute(const XMLName& name, const char* value) override
    {
        return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
    }
    XMLElement* duplicate(XMLElement*, XMLDocument*) const override { return nullptr; }
};

} // namespace svg::texttest
