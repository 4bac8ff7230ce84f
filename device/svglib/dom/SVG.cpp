#include "device/svglib/dom/SVG.h"

#include "utils/XMLNamespaces.h"

namespace svg {

#define QOV_DEFINE_QUARK(id, text) Quark SVG::id;
QOV_SVG_NAMES(QOV_DEFINE_QUARK)
#undef QOV_DEFINE_QUARK

void SVG::init()
{
#define QOV_INIT_QUARK(id, text) id.init(text);
    QOV_SVG_NAMES(QOV_INIT_QUARK)
#undef QOV_INIT_QUARK
}

SVG::SVG(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document, int32_t line)
    : Element(parent, XMLName(_SVG, XMLNamespaces::SVG), attributes, SVG_SVG, nullptr, document)
{
    m_iLine = line;
    parseAttributes();
}

SVG::SVG(const SVG& other, XMLElement* parent, XMLDocument* document) : Element(other, nullptr, parent, document) {}

XMLElement* SVG::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new SVG(*this, parent, document);
}

} // namespace svg
