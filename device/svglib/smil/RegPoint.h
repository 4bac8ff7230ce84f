// svg::RegPoint: the SMIL `regPoint` element: a named registration point (offsets from the edges
// of a box and an alignment) that media objects refer to by id. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/style/PropertyValues.h"

namespace svg {

class RegPoint : public Element {
public:
    // Name "regPoint" in the SMIL namespace, kind regPoint; the attributes are parsed here.
    RegPoint(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    RegPoint(const RegPoint& other, XMLElement* parent, XMLDocument* document);
    ~RegPoint() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    Length left;
    Length top;
    Length right;
    Length bottom;
    Choice regAlign;
};

} // namespace svg
