#include "device/svglib/dom/CharacterData.h"

namespace svg {

CharacterData::CharacterData(XMLElement* parent, std::string text, XMLDocument* document)
    : XMLNode(CHARACTER_DATA, parent, document), m_strText(std::move(text))
{
}

CharacterData::CharacterData(const CharacterData& source, XMLElement* parent, XMLDocument* document)
    : XMLNode(source, parent, document), m_strText(source.m_strText), m_iLine(source.m_iLine)
{
}

XMLNode* CharacterData::clone(XMLElement* parent, bool, XMLDocument* document, TopLevel*) const
{
    return new CharacterData(*this, parent, document ? document : m_pDocument);
}

void CharacterData::setText(std::string text)
{
    m_strText = std::move(text);
    updateRevision(false);
}

std::string CharacterData::pathStep() const
{
    std::string shown = m_strText.size() > 10 ? m_strText.substr(0, 7) + "..." : m_strText;
    return "[" + std::to_string(indexInParent()) + "]\"" + shown + "\"";
}

} // namespace svg
