// svg::TSpan and svg::TextHostFrame: the tspan element, a run of text with its own presentation
// properties and text-decoration inside a text or textArea element, and the frame state of that
// element its hooks report into. The span draws nothing; it opens bidi embeddings in the
// layout. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/style/PropertyValues.h"

namespace svg {

class ClockValue;
class TextLayout;

// What the span and break hooks read and write of their enclosing text or textArea element.
struct TextHostFrame {
    bool snapshotValid = false; // a layout exists that was made while the element was displayed
    bool textArea = false;
    bool changed = false; // or-ed into by the hooks: the element must be laid out again
};

class TSpan : public Element, public Properties {
public:
    TSpan(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    TSpan(const TSpan& other, XMLElement* parent, XMLDocument* document);
    ~TSpan() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    // False when display is "none"; otherwise whether the element's conditions hold.
    bool descend(const ClockValue& time) override;

    using Element::applyAnimationAfter;
    // The full animation pass of the enclosing element: raises host.changed when what the
    // last layout saw of the span (shown, direction, unicode-bidi) no longer holds.
    void applyAnimationAfter(TextHostFrame& host, const ClockValue& time);
    // Records what the layout sees of the span and, for unicode-bidi embed or bidi-override,
    // appends the opening control character; true when the caller must close it (U+202C).
    bool addToLayout(TextLayout& layout, const ClockValue& time);

    Choice textDecoration;
    bool layoutDisplayed = false;
    int layoutDirection = 0;
    int layoutBidi = 0;
};

} // namespace svg
