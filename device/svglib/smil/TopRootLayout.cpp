/*
 * Implements the two SMIL window elements, which share their size, background colour and opacity
 * handling in one base and differ only in name and kind. Attributes in the SMIL namespace fill
 * animatable properties, which findTarget hands out by attribute name. Entering or leaving the
 * rendering tree marks the player's layout as changed, and leaving also drops the player's pointer
 * to the element. New elements parse their attributes in the final constructor, while clones copy
 * the parsed properties.
 */
#include "device/svglib/smil/TopRootLayout.h"

#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

namespace {

// Sets the animated value to the source's specified one, so a clone does not inherit the state of
// an animation running on the source.
template <class P> void copySpecified(P& to, const P& from)
{
    to.m_oSpecified = to.m_oAnimated = from.m_oSpecified;
    to.m_bSpecifiedInherit = to.m_bAnimatedInherit = from.m_bSpecifiedInherit;
    to.markStale();
}

} // namespace

TopRootLayout::TopRootLayout(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes,
                             SVGElement kind, XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document)
{
    // Has to be set before the derived constructor parses the attributes, or it would overwrite an
    // opacity given there.
    backgroundOpacity.m_oSpecified = backgroundOpacity.m_oAnimated = 1.0f;
}

TopRootLayout::TopRootLayout(const TopRootLayout& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document)
{
    copySpecified(width, other.width);
    copySpecified(height, other.height);
    copySpecified(backgroundColor, other.backgroundColor);
    copySpecified(backgroundOpacity, other.backgroundOpacity);
}

bool TopRootLayout::parseAttribute(const XMLName& name, const char* value)
{
    // A bad value still returns true: the attribute is known here and must not go on to Element. A
    // size that fails to parse falls back to a default AutoNumberSpec, an opacity to 1.
    if (name.ns == XMLNamespaces::SMIL) {
        const char* v = value ? value : "";
        if (name.name == SMIL::WIDTH || name.name == SMIL::HEIGHT) {
            AutoNumber& size = name.name == SMIL::WIDTH ? width : height;
            if (!size.setSpecifiedValue(v))
                size.m_oSpecified = AutoNumberSpec{};
            return true;
        }
        if (name.name == SMIL::BACKGROUNDCOLOR || name.name == SMIL::BACKGROUND_COLOR) {
            backgroundColor.setSpecifiedValue(v);
            return true;
        }
        if (name.name == SMIL::BACKGROUNDOPACITY) {
            if (!backgroundOpacity.setSpecifiedValue(v))
                backgroundOpacity.setDefault(1.0f);
            return true;
        }
    }
    return Element::parseAttribute(name, value);
}

AnimationTarget* TopRootLayout::findTarget(const char* attributeName)
{
    const char* n = attributeName ? attributeName : "";
    if (std::strcmp(n, "width") == 0)
        return &width;
    if (std::strcmp(n, "height") == 0)
        return &height;
    // Both spellings lead to the same property, as in parseAttribute. The pointers returned point
    // into this element and are valid only as long as it lives.
    if (std::strcmp(n, "backgroundColor") == 0 || std::strcmp(n, "background-color") == 0)
        return &backgroundColor;
    if (std::strcmp(n, "backgroundOpacity") == 0)
        return &backgroundOpacity;
    return Element::findTarget(attributeName);
}

// The element base's entry and exit (conditions, back links, load state) do not apply here. The
// rendering-tree flag is kept all the same: the tree walks call leaveRenderingTree only on
// elements that carry it, and a player still holding a removed window element would read freed
// memory.
void TopRootLayout::enterRenderingTree(Container* container, const ClockValue&)
{
    m_bInRenderingTree = true;
    // There may be no player for the container; then only the flag changes.
    if (SMILPlayer* player = SMILPlayer::of(container))
        player->layoutChanged = true;
}

void TopRootLayout::leaveRenderingTree(Container* container, const ClockValue&)
{
    m_bInRenderingTree = false;
    if (SMILPlayer* player = SMILPlayer::of(container)) {
        player->layoutChanged = true;
        // Compared first, because another window element may be the player's root layout and must
        // stay so.
        if (player->rootLayout == this)
            player->rootLayout = nullptr;
    }
}

RootLayout::RootLayout(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : TopRootLayout(parent, XMLName(SMIL::ROOT_LAYOUT, XMLNamespaces::SMIL), attributes, SMIL_ROOT_LAYOUT, document)
{
    // Called here and not in the base, whose constructor must first have set up the properties and
    // the default opacity. The cloning constructor leaves it out, since its values are copied.
    parseAttributes();
}

RootLayout::RootLayout(const RootLayout& other, XMLElement* parent, XMLDocument* document)
    : TopRootLayout(other, parent, document)
{
}

RootLayout::~RootLayout() = default;

XMLElement* RootLayout::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new RootLayout(*this, parent, document);
}

TopLayout::TopLayout(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : TopRootLayout(parent, XMLName(SMIL::TOPLAYOUT, XMLNamespaces::SMIL), attributes, SMIL_TOP_LAYOUT, document)
{
    parseAttributes();
}

TopLayout::TopLayout(const TopLayout& other, XMLElement* parent, XMLDocument* document)
    : TopRootLayout(other, parent, document)
{
}

TopLayout::~TopLayout() = default;

XMLElement* TopLayout::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new TopLayout(*this, parent, document);
}

} // namespace svg
