#include "device/svglib/graphics/HKern.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/Font.h"
#include "utils/XMLNamespaces.h"

namespace svg {

HKern::HKern(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::HKERN, XMLNamespaces::SVG), attributes, SVG_HKERN, nullptr, document)
{
    parseAttributes();
}

HKern::HKern(const HKern& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_oU1(other.m_oU1), m_strG1(other.m_strG1), m_oU2(other.m_oU2),
      m_strG2(other.m_strG2), m_fK(other.m_fK)
{
}

HKern::~HKern() = default;

bool HKern::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG) {
        if (name.name == SVG::U1 || name.name == SVG::U2) {
            UnicodeRange& set = name.name == SVG::U1 ? m_oU1 : m_oU2;
            if (!set.parse(value))
                set.clear();
            return true;
        }
        if (name.name == SVG::G1) {
            m_strG1 = value;
            return true;
        }
        if (name.name == SVG::G2) {
            m_strG2 = value;
            return true;
        }
        if (name.name == SVG::K) {
            m_fK = fontElementNumber(value, 0);
            return true;
        }
    }
    return Element::parseAttribute(name, value);
}

XMLElement* HKern::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new HKern(*this, parent, document);
}

} // namespace svg
