#include "device/svglib/graphics/Layout.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

Layout::Layout(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SMIL::LAYOUT, XMLNamespaces::SMIL), attributes, SMIL_LAYOUT, nullptr, document)
{
    parseAttributes();
}

Layout::Layout(const Layout& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), basicLayout(other.basicLayout)
{
}

Layout::~Layout() = default;

bool Layout::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns != XMLNamespaces::SMIL || name.name != SMIL::TYPE)
        return Element::parseAttribute(name, value);
    basicLayout = value && std::strcmp(value, kBasicLayoutType) == 0 ? 1 : 0;
    noteLayoutChanged(m_pDocument ? m_pDocument->asContainer() : nullptr);
    return true;
}

void Layout::noteLayoutChanged(Container* container)
{
    // Only a SMIL player lays regions out; other containers have nothing to rebuild.
    if (SMILPlayer* player = SMILPlayer::of(container))
        player->layoutChanged = true;
}

XMLElement* Layout::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Layout(*this, parent, document);
}

// Entering and leaving both change the set of layouts the player chooses from. The base keeps
// the rendering-tree mark, without which the recursive leave would pass the element over and the
// player would never learn that its layout went away.
void Layout::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    noteLayoutChanged(container);
}

void Layout::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    noteLayoutChanged(container);
}

} // namespace svg
