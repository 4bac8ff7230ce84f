// svg::Defs: the defs element: no graphic element, only a property set, so that what it holds
// (paint servers, clip paths, fonts) inherits presentation properties through it without being
// walked for painting. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/style/Properties.h"

namespace svg {

class Defs : public Element, public Properties {
public:
    Defs(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Defs(const Defs& other, XMLElement* parent, XMLDocument* document);
    ~Defs() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    // Presentation properties only.
    AnimationTarget* findTarget(const char* attributeName) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
};

} // namespace svg
