// svg::MissingGlyph: the SVG `missing-glyph` element, a glyph that keeps only its outline and
// advance; its other attributes go to the element base. Player thread only.
#pragma once

#include "device/svglib/graphics/Glyph.h"

namespace svg {

class MissingGlyph : public Glyph {
public:
    // Parses its attributes.
    MissingGlyph(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    MissingGlyph(const MissingGlyph& other, XMLElement* parent, XMLDocument* document);
    ~MissingGlyph() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

} // namespace svg
