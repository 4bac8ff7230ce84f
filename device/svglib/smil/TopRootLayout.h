// svg::TopRootLayout and its two element classes svg::RootLayout (`root-layout`) and
// svg::TopLayout (`topLayout`): the size and background of a SMIL presentation window. They only
// tell the player that its layout changed when they enter or leave the rendering tree (a player
// that sizes itself by one that leaves lets go of it at once). Player
// thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/RegionValues.h"
#include "device/svglib/style/PropertyValues.h"

namespace svg {

class TopRootLayout : public Element {
public:
    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    // Both set the player's layout-changed flag and the element's rendering-tree flag; the element
    // base's entry and exit do not run.
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;

    AutoNumber width;
    AutoNumber height;
    TransparentColor backgroundColor;
    Number backgroundOpacity;

protected:
    // Defaults only; the concrete class parses once its own part exists.
    TopRootLayout(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                  XMLDocument* document);
    TopRootLayout(const TopRootLayout& other, XMLElement* parent, XMLDocument* document);
};

class RootLayout : public TopRootLayout {
public:
    RootLayout(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    RootLayout(const RootLayout& other, XMLElement* parent, XMLDocument* document);
    ~RootLayout() override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

class TopLayout : public TopRootLayout {
public:
    TopLayout(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    TopLayout(const TopLayout& other, XMLElement* parent, XMLDocument* document);
    ~TopLayout() override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

} // namespace svg
