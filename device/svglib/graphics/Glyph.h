// svg::Glyph: the SVG `glyph` element with its characters, names, outline, Arabic form,
// languages and advance as written; never used for rendering. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/style/StringToChoiceMap.h"

#include <string>

namespace svg {

class Glyph : public Element {
public:
    enum ArabicForm : int32_t { Isolated = 0, Initial = 1, Medial = 2, Terminal = 3 };

    // Parses its attributes.
    Glyph(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Glyph(const Glyph& other, XMLElement* parent, XMLDocument* document);
    ~Glyph() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;

    const std::string& unicode() const { return m_strUnicode; }
    const std::string& glyphName() const { return m_strGlyphName; }
    const PathSpec& outline() const { return m_oPath; }
    ArabicForm arabicForm() const { return m_eArabicForm; }
    const std::string& lang() const { return m_strLang; }
    float horizAdvX() const { return m_fHorizAdvX; } // -1 when not given

    static const StringToChoiceMap::Entry ms_aStringToArabicForm[4];
    static const StringToChoiceMap ms_mapStringToArabicForm;
    static const StringToChoiceMap* const ms_parseArabicForm;

protected:
    // For derived kinds: the glyph defaults, attributes not parsed.
    Glyph(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
          XMLDocument* document);
    // The outline and advance rules, shared with missing-glyph.
    bool parseOutlineAttribute(const XMLName& name, const char* value);

    std::string m_strUnicode;
    std::string m_strGlyphName;
    PathSpec m_oPath;
    ArabicForm m_eArabicForm = Isolated;
    std::string m_strLang;
    float m_fHorizAdvX = -1;
};

} // namespace svg
