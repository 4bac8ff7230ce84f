/*
 * Keeps what a glyph element states about one character shape. An attribute is offered first to
 * the outline and advance rules, then to the glyph's own text attributes, and last to the base
 * element. The first step is a method of its own so that a derived kind can use it without the
 * rest.
 */
#include "device/svglib/graphics/Glyph.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/Font.h"
#include "utils/XMLNamespaces.h"

namespace svg {

const StringToChoiceMap::Entry Glyph::ms_aStringToArabicForm[4] = {
    {Quark("isolated"), Isolated}, {Quark("initial"), Initial}, {Quark("medial"), Medial}, {Quark("terminal"), Terminal}};
// Built over the array above and pointed to by the line below; statics of one source file are
// initialised from top to bottom, so this order has to stay.
const StringToChoiceMap Glyph::ms_mapStringToArabicForm(ms_aStringToArabicForm, 4);
const StringToChoiceMap* const Glyph::ms_parseArabicForm = &Glyph::ms_mapStringToArabicForm;

Glyph::Glyph(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::GLYPH, XMLNamespaces::SVG), attributes, SVG_GLYPH, nullptr, document)
{
    parseAttributes();
}

// Leaves parsing to the derived constructor, because a virtual parseAttribute called from here
// would still be Glyph's.
Glyph::Glyph(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
             XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document)
{
}

Glyph::Glyph(const Glyph& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_strUnicode(other.m_strUnicode),
      m_strGlyphName(other.m_strGlyphName), m_oPath(other.m_oPath), m_eArabicForm(other.m_eArabicForm),
      m_strLang(other.m_strLang), m_fHorizAdvX(other.m_fHorizAdvX)
{
}

Glyph::~Glyph() = default;

bool Glyph::parseOutlineAttribute(const XMLName& name, const char* value)
{
    if (name.ns != XMLNamespaces::SVG)
        return false;
    if (name.name == SVG::D) {
        // A path that does not parse ends up empty, without the part read before the error; the
        // attribute still counts as handled.
        if (!m_oPath.parse(value))
            m_oPath.clear();
        return true;
    }
    if (name.name == SVG::HORIZ_ADV_X) {
        // The second argument equals the field's start value, which stands for no advance given.
        m_fHorizAdvX = fontElementNumber(value, -1.0f);
        return true;
    }
    return false;
}

bool Glyph::parseAttribute(const XMLName& name, const char* value)
{
    if (parseOutlineAttribute(name, value))
        return true;
    if (name.ns == XMLNamespaces::SVG) {
        if (name.name == SVG::UNICODE) {
            m_strUnicode = value;
            return true;
        }
        if (name.name == SVG::GLYPH_NAME) {
            m_strGlyphName = value;
            return true;
        }
        if (name.name == SVG::ARABIC_FORM) {
            int32_t form = Isolated;
            // A text that is no keyword gives Isolated, even when an earlier value was valid.
            m_eArabicForm = ms_parseArabicForm->lookup(value, form) ? static_cast<ArabicForm>(form) : Isolated;
            return true;
        }
        if (name.name == SVG::LANG) {
            m_strLang = value;
            return true;
        }
    }
    return Element::parseAttribute(name, value);
}

XMLElement* Glyph::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Glyph(*this, parent, document);
}

} // namespace svg
