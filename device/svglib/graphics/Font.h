// svg::Font: the SVG `font` element, kept in the tree with its origin and advance; text is
// always drawn with installed fonts, so nothing reads it for rendering. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"

namespace svg {

class Font : public Element {
public:
    // Parses its attributes.
    Font(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Font(const Font& other, XMLElement* parent, XMLDocument* document);
    ~Font() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;

    float horizOriginX() const { return m_fHorizOriginX; }
    float horizAdvX() const { return m_fHorizAdvX; }

private:
    float m_fHorizOriginX = 0;
    float m_fHorizAdvX = 0;
};

// A number at the start of the text (white space before it skipped, anything after it
// ignored), or `fallback`. The font elements' number rule.
float fontElementNumber(const char* text, float fallback);

} // namespace svg
