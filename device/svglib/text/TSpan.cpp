/*
 * Feeds a span's direction settings into the layout of the enclosing element and detects when they
 * stop matching it. addToLayout records whether the span is shown, its direction and its bidi
 * value; the animation pass compares fresh values with that record and reports through the host
 * frame. The object serves as its own property set, built on the parent's, while text decoration
 * is a separate member with its own parsing and target lookup.
 */
#include "device/svglib/text/TSpan.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/text/TextLayout.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

constexpr int kDisplayNone = 16;

Properties* parentSet(XMLElement* parent)
{
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    return static_cast<Element*>(parent)->properties();
}

} // namespace

TSpan::TSpan(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::TSPAN, XMLNamespaces::SVG), attributes, SVG_TSPAN, nullptr, document),
      Properties(parentSet(parent)), textDecoration(&Properties::ms_mapStringToTextDecoration)
{
    m_pProperties = this;
    textDecoration.m_eName = PROPERTY_COUNT;
    // Run from this body, where virtual calls reach the span's own parseAttribute and
    // textDecoration is already constructed.
    parseAttributes();
}

TSpan::TSpan(const TSpan& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentSet(parent)),
      textDecoration(other.textDecoration, nullptr)
{
    // The copy has to name itself as its property set, not the source.
    m_pProperties = this;
    // The copy takes the base value as base and presentation value, with its inherit flags.
    textDecoration.m_oAnimated = other.textDecoration.m_oSpecified;
}

TSpan::~TSpan() = default;

bool TSpan::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::TEXT_DECORATION) {
        if (!textDecoration.setSpecifiedValue(value)) {
            // An unknown keyword: the decoration of the enclosing element applies.
            textDecoration.setDefault(0);
        }
        return true;
    }
    if (Properties::parseAttribute(name, value, document()))
        return true;
    return Element::parseAttribute(name, value);
}

XMLElement* TSpan::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new TSpan(*this, parent, document);
}

AnimationTarget* TSpan::findTarget(const char* attributeName)
{
    if (std::string_view(attributeName) == "text-decoration")
        return &textDecoration;
    return Properties::findTarget(attributeName);
}

bool TSpan::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return Properties::lookupTrait(name, info) || Element::lookupTrait(name, info);
}

bool TSpan::descend(const ClockValue& time)
{
    // Display is checked first, so the conditions are not asked for a span that is not shown.
    if (Properties::getChoice(this, PROP_DISPLAY, time) == kDisplayNone)
        return false;
    return ok(nullptr);
}

void TSpan::applyAnimationAfter(TextHostFrame& host, const ClockValue& time)
{
    if (!host.snapshotValid)
        return;
    // One difference is enough, so each later comparison runs only while none has been found.
    bool changed = descend(time) != layoutDisplayed;
    if (!changed)
        changed = Properties::getChoice(this, PROP_DIRECTION, time) != layoutDirection;
    if (!changed)
        changed = Properties::getChoice(this, PROP_UNICODE_BIDI, time) != layoutBidi;
    // Or-ed in, so that a change already raised in the host frame is kept.
    host.changed = host.changed || changed;
}

bool TSpan::addToLayout(TextLayout& layout, const ClockValue& time)
{
    // What descend answers, conditions included: recording the display value alone would make
    // a span whose conditions fail look changed at every pass, and be shaped every frame.
    layoutDisplayed = descend(time);
    layoutDirection = Properties::getChoice(this, PROP_DIRECTION, time);
    layoutBidi = Properties::getChoice(this, PROP_UNICODE_BIDI, time);
    // A bidi value of 0 opens no embedding, so the caller has nothing to close. The record above
    // is complete by then, which the next animation pass depends on.
    if (layoutBidi == 0)
        return false;
    float increment = Properties::getNumber(this, PROP_LINE_INCREMENT, time);
    Properties::PaintParams paint(this, document(), time);
    Properties::FontParams font(this, time);
    bool rtl = layoutDirection == 1;
    // Bidi 2 selects an override and other non-zero values an embedding; direction 1 selects the
    // right-to-left form. Bidi 1 with direction 0 thus gives U+202A.
    const char* control = layoutBidi == 2 ? (rtl ? "\xE2\x80\xAE" : "\xE2\x80\xAD") // U+202E / U+202D
                                          : (rtl ? "\xE2\x80\xAB" : "\xE2\x80\xAA"); // U+202B / U+202A
    layout.addText(control, font, paint, increment, Properties::TextDecorationNone, Properties::PaintParams());
    return true;
}

} // namespace svg
