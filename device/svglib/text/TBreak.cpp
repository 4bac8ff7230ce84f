/*
 * Puts a forced line break into a text layout with the parent's font and line increment, and
 * detects when those have changed since. addToLayout records the values it lays out with; the
 * animation pass resolves them again and compares the two. Both read a pointer to the parent's
 * property set, so that pointer has to follow a change of parent.
 */
#include "device/svglib/text/TBreak.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/text/TSpan.h"
#include "device/svglib/text/TextLayout.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

Properties* parentSet(XMLElement* parent)
{
    // The cast below is made only for a parent whose kind is not SVG_NONE.
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    return static_cast<Element*>(parent)->properties();
}

float lineIncrementOf(Properties* set, const ClockValue& time)
{
    return set ? Properties::getNumber(set, PROP_LINE_INCREMENT, time) : Properties::ms_fInitialLineIncrement;
}

} // namespace

TBreak::TBreak(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::TBREAK, XMLNamespaces::SVG), attributes, SVG_TBREAK, nullptr, document),
      parentProperties(parentSet(parent))
{
    parseAttributes();
}

// The property set comes from the new parent, not from the source.
TBreak::TBreak(const TBreak& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), parentProperties(parentSet(parent))
{
}

TBreak::~TBreak() = default;

void TBreak::reparent(XMLElement* parent)
{
    Element::reparent(parent);
    parentProperties = parentSet(parent);
}

XMLElement* TBreak::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new TBreak(*this, parent, document);
}

void TBreak::applyAnimationAfter(TextHostFrame& host, const ClockValue& time)
{
    currentFont.set(parentProperties, time);
    if (host.textArea)
        currentLineIncrement = lineIncrementOf(parentProperties, time);
    // Without a valid snapshot there is nothing to compare with, so only the current values are
    // refreshed.
    if (!host.snapshotValid)
        return;
    bool changed = layoutFont.checkChanges(currentFont);
    if (host.textArea)
        changed = changed || !(currentLineIncrement == layoutLineIncrement);
    host.changed = host.changed || changed;
}

void TBreak::addToLayout(TextLayout& layout, const ClockValue& time)
{
    layoutFont.set(parentProperties, time);
    layoutLineIncrement = lineIncrementOf(parentProperties, time);
    layout.addBreak(layoutFont, layoutLineIncrement);
}

} // namespace svg
