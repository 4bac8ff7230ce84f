// svg::HKern: the SVG `hkern` element with its two character sets, glyph names and kerning as
// written; never used for rendering. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/style/UnicodeRange.h"

#include <string>

namespace svg {

class HKern : public Element {
public:
    // Parses its attributes.
    HKern(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    HKern(const HKern& other, XMLElement* parent, XMLDocument* document);
    ~HKern() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;

    const UnicodeRange& u1() const { return m_oU1; }
    const std::string& g1() const { return m_strG1; }
    const UnicodeRange& u2() const { return m_oU2; }
    const std::string& g2() const { return m_strG2; }
    float k() const { return m_fK; }

private:
    UnicodeRange m_oU1;
    std::string m_strG1;
    UnicodeRange m_oU2;
    std::string m_strG2;
    float m_fK = 0;
};

} // namespace svg
