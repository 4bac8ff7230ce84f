// svg::CharacterData: a text node (node type 1) holding its text. Owned like any node; player
// thread only.
#pragma once

#include "device/svglib/dom/XMLNode.h"

#include <string>

namespace svg {

class CharacterData : public XMLNode {
public:
    CharacterData(XMLElement* parent, std::string text, XMLDocument* document);
    CharacterData(const CharacterData& source, XMLElement* parent, XMLDocument* document);

    XMLNode* clone(XMLElement* parent, bool deep, XMLDocument* document, TopLevel* root) const override;

    const std::string& text() const { return m_strText; }
    // Replaces the text and raises the content revision of the ancestors.
    void setText(std::string text);
    // The parser appends adjacent text and CDATA sections to one node.
    void appendText(const char* text) { m_strText += text; }
    // The line at which the text starts (kept for script error messages); 0 when not recorded.
    int32_t line() const { return m_iLine; }
    void setLine(int32_t line) { m_iLine = line; }

protected:
    std::string pathStep() const override;

private:
    std::string m_strText;
    int32_t m_iLine = 0;
};

} // namespace svg
