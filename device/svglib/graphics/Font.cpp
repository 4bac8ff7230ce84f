/*
 * Keeps the font element's two numbers, parsed on construction and copied on duplication, and
 * leaves other attributes to Element.
 */
#include "device/svglib/graphics/Font.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/style/AttributeParsers.h"
#include "utils/XMLNamespaces.h"

namespace svg {

float fontElementNumber(const char* text, float fallback)
{
    float v = fallback;
    const char* p = text;
    // Returns the fallback itself on failure, so the result does not depend on what parseFloat
    // left in v.
    if (!parseFloat(p, v))
        return fallback;
    return v;
}

Font::Font(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::FONT, XMLNamespaces::SVG), attributes, SVG_FONT, nullptr, document)
{
    parseAttributes();
}

// The numbers are copied already parsed, so the attribute text is not read again.
Font::Font(const Font& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_fHorizOriginX(other.m_fHorizOriginX),
      m_fHorizAdvX(other.m_fHorizAdvX)
{
}

Font::~Font() = default;

bool Font::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG) {
        if (name.name == SVG::HORIZ_ORIGIN_X) {
            // Text that is no number stores 0, and the attribute still counts as handled, so
            // Element does not see it.
            m_fHorizOriginX = fontElementNumber(value, 0);
            return true;
        }
        if (name.name == SVG::HORIZ_ADV_X) {
            m_fHorizAdvX = fontElementNumber(value, 0);
            return true;
        }
    }
    return Element::parseAttribute(name, value);
}

XMLElement* Font::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Font(*this, parent, document);
}

} // namespace svg
