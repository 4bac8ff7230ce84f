// svg::SVG: the root `svg` element and holder of the engine's 251 SVG name quarks
// (svg::SVG::HREF, svg::SVG::NAV_UP_RIGHT, ...). The quarks are null until svg::init, then
// read-only from any thread; the element lives on the player thread. Until the root element's
// own behaviour joins, it keeps its attributes and children and paints nothing.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/NameLists.h"

namespace svg {

class SVG : public Element {
public:
#define QOV_DECLARE_QUARK(id, text) static Quark id;
    QOV_SVG_NAMES(QOV_DECLARE_QUARK)
#undef QOV_DECLARE_QUARK
    static constexpr int kNameCount = 251;
    // Interns the names in list order; only svg::init calls it.
    static void init();

    // The root element: name (SVG, "svg"), kind 56; the attributes are parsed here.
    SVG(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document, int32_t line);
    SVG(const SVG& other, XMLElement* parent, XMLDocument* document);
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

} // namespace svg
