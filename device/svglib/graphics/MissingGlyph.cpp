#include "device/svglib/graphics/MissingGlyph.h"

#include "device/svglib/dom/SVG.h"
#include "utils/XMLNamespaces.h"

namespace svg {

MissingGlyph::MissingGlyph(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Glyph(parent, XMLName(SVG::MISSING_GLYPH, XMLNamespaces::SVG), attributes, SVG_MISSING_GLYPH, document)
{
    parseAttributes();
}

MissingGlyph::MissingGlyph(const MissingGlyph& other, XMLElement* parent, XMLDocument* document)
    : Glyph(other, parent, document)
{
}

MissingGlyph::~MissingGlyph() = default;

bool MissingGlyph::parseAttribute(const XMLName& name, const char* value)
{
    if (parseOutlineAttribute(name, value))
        return true;
    return Element::parseAttribute(name, value);
}

XMLElement* MissingGlyph::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new MissingGlyph(*this, parent, document);
}

} // namespace svg
