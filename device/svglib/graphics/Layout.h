// svg::Layout: the layout element of SMIL documents: whether it describes a SMIL basic layout,
// and the request to rebuild the regions whenever it enters or leaves the rendering tree or its
// type changes (the SMIL player's layoutChanged). Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"

#include <cstdint>

namespace svg {

class Layout : public Element {
public:
    // The one layout language the player lays regions out in.
    static constexpr const char* kBasicLayoutType = "text/smil-basic-layout";

    Layout(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Layout(const Layout& other, XMLElement* parent, XMLDocument* document);
    ~Layout() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;

    // The SMIL player of the container rebuilds its regions at its next step.
    static void noteLayoutChanged(Container* container);

    // 1 for a basic layout (the type is absent or the basic layout type), else 0.
    int32_t basicLayout = 1;
};

} // namespace svg
