/*
 * Holds a registration point as four side lengths and an alignment keyword. Attributes in the SMIL
 * namespace set the specified values, and findTarget hands out the same members by name for
 * animation. A duplicate starts from the specified values alone. Names not handled here go on to
 * Element.
 */
#include "device/svglib/smil/RegPoint.h"

#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

namespace {

// An animated value in force on the source is not carried over: with 10 specified and 50 animated,
// the copy starts with 10 for both.
template <class P> void copySpecified(P& to, const P& from)
{
    to.m_oSpecified = to.m_oAnimated = from.m_oSpecified;
    to.m_bSpecifiedInherit = to.m_bAnimatedInherit = from.m_bSpecifiedInherit;
    to.markStale();
}

} // namespace

RegPoint::RegPoint(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SMIL::REGPOINT, XMLNamespaces::SMIL), attributes, SMIL_REG_POINT, nullptr, document),
      regAlign(&SMILPlayer::ms_mapStringToAlignPoint)
{
    // Must come before parseAttributes, or it would overwrite the parsed sides; a side not written
    // stays auto.
    for (Length* l : {&left, &top, &right, &bottom})
        l->m_oSpecified = l->m_oAnimated = LengthSpec::Auto;
    // Called from this body because a virtual call during Element's construction would not reach
    // this class's parseAttribute.
    parseAttributes();
}

RegPoint::RegPoint(const RegPoint& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), regAlign(&SMILPlayer::ms_mapStringToAlignPoint)
{
    copySpecified(left, other.left);
    copySpecified(top, other.top);
    copySpecified(right, other.right);
    copySpecified(bottom, other.bottom);
    copySpecified(regAlign, other.regAlign);
}

RegPoint::~RegPoint() = default;

XMLElement* RegPoint::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new RegPoint(*this, parent, document);
}

bool RegPoint::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SMIL) {
        const char* v = value ? value : "";
        Length* length = name.name == SMIL::LEFT     ? &left
                         : name.name == SMIL::TOP    ? &top
                         : name.name == SMIL::RIGHT  ? &right
                         : name.name == SMIL::BOTTOM ? &bottom
                                                     : nullptr;
        if (length) {
            // Refused text makes the side auto rather than keeping its earlier value, and the
            // attribute still counts as consumed.
            if (!length->setSpecifiedValue(v))
                length->m_oSpecified = LengthSpec::Auto;
            return true;
        }
        if (name.name == SMIL::REGALIGN) {
            regAlign.setSpecifiedValue(v); // a text that is no keyword changes nothing
            return true;
        }
    }
    return Element::parseAttribute(name, value);
}

AnimationTarget* RegPoint::findTarget(const char* attributeName)
{
    // Matching is case-sensitive; the result points into this element, so it must not outlive it.
    const char* n = attributeName ? attributeName : "";
    if (std::strcmp(n, "left") == 0)
        return &left;
    if (std::strcmp(n, "top") == 0)
        return &top;
    if (std::strcmp(n, "right") == 0)
        return &right;
    if (std::strcmp(n, "bottom") == 0)
        return &bottom;
    if (std::strcmp(n, "regAlign") == 0)
        return &regAlign;
    return Element::findTarget(attributeName);
}

} // namespace svg
