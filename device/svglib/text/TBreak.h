// svg::TBreak: the tbreak element, a forced line break inside a textArea, laid out with the font
// and line increment of its parent. It has no properties of its own. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/style/Properties.h"

namespace svg {

class ClockValue;
class TextLayout;
struct TextHostFrame;

class TBreak : public Element {
public:
    TBreak(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    TBreak(const TBreak& other, XMLElement* parent, XMLDocument* document);
    ~TBreak() override;

    void reparent(XMLElement* parent) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;

    using Element::applyAnimationAfter;
    // The full animation pass of the enclosing element: raises host.changed when the parent's
    // font (or, in a textArea, its line increment) differs from the last layout's.
    void applyAnimationAfter(TextHostFrame& host, const ClockValue& time);
    // Appends the break with the parent's font and line increment.
    void addToLayout(TextLayout& layout, const ClockValue& time);

    Properties* parentProperties = nullptr; // not owned; null without a parent set
    Properties::FontParams currentFont;
    Properties::FontParams layoutFont;
    float currentLineIncrement = -1.0f;
    float layoutLineIncrement = -1.0f;
};

} // namespace svg
