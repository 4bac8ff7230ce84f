/*
 * Gives the defs element a property set chained to its parent's, so that children can inherit
 * through it. Attributes and traits are offered to Properties first and to Element only when it
 * declines them.
 */
#include "device/svglib/graphics/Defs.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/style/PropertyBase.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

// A parent the factory does not know (kind 0) has no property set to inherit from.
Properties* parentSet(XMLElement* parent)
{
    // The kind check also guards the cast below, which is valid only for a parent that is an
    // Element.
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    return static_cast<Element*>(parent)->properties();
}

} // namespace

Defs::Defs(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::DEFS, XMLNamespaces::SVG), attributes, SVG_DEFS, nullptr, document),
      Properties(parentSet(parent))
{
    m_pProperties = this;
    // Called here because the Properties base is built by now and the virtual call reaches
    // Defs::parseAttribute.
    parseAttributes();
}

Defs::Defs(const Defs& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentSet(parent))
{
    // The copy must publish its own set, not the one of the element it was copied from.
    m_pProperties = this;
}

Defs::~Defs() = default;

bool Defs::parseAttribute(const XMLName& name, const char* value)
{
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

XMLElement* Defs::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Defs(*this, parent, document);
}

AnimationTarget* Defs::findTarget(const char* attributeName)
{
    return Properties::findTarget(attributeName);
}

bool Defs::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return Properties::lookupTrait(name, info) || Element::lookupTrait(name, info);
}

} // namespace svg
