/*
 * Holds the interruption rules in two sets, specified and current. Attributes write only the
 * specified set, and entering the rendering tree copies it to the current one, so a change made
 * while the element is in the tree shows in the current getters only after the next entry.
 */
#include "device/svglib/smil/PriorityClass.h"

#include "device/svglib/smil/SMIL.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

PriorityClass::PriorityClass(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SMIL::PRIORITYCLASS, XMLNamespaces::SMIL), attributes, SMIL_PRIORITY_CLASS, nullptr,
              document)
{
    // Run from this constructor's body, where the members have their defaults and virtual calls
    // reach the parseAttribute below.
    parseAttributes();
}

PriorityClass::PriorityClass(const PriorityClass& s, XMLElement* parent, XMLDocument* document)
    : Element(s, nullptr, parent, document), m_eSpecifiedPeers(s.m_eSpecifiedPeers),
      m_eSpecifiedHigher(s.m_eSpecifiedHigher), m_eSpecifiedLower(s.m_eSpecifiedLower),
      m_eSpecifiedPauseDisplay(s.m_eSpecifiedPauseDisplay)
{
}

bool PriorityClass::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns != XMLNamespaces::SMIL)
        return Element::parseAttribute(name, value);
    // A null value reads as empty text and so selects the fallback of its attribute.
    const char* v = value ? value : "";
    // Matching is exact and case-sensitive, and unknown text is accepted without an error: "Pause"
    // gives Stop here.
    if (name.name == SMIL::PEERS) {
        m_eSpecifiedPeers = strcmp(v, "pause") == 0   ? Pause
                            : strcmp(v, "defer") == 0 ? Defer
                            : strcmp(v, "never") == 0 ? Never
                                                      : Stop;
    } else if (name.name == SMIL::HIGHER) {
        // Only "stop" differs from the fallback, so "never" gives Pause; likewise "pause" for
        // lower gives Defer.
        m_eSpecifiedHigher = strcmp(v, "stop") == 0 ? Stop : Pause;
    } else if (name.name == SMIL::LOWER) {
        m_eSpecifiedLower = strcmp(v, "never") == 0 ? Never : Defer;
    } else if (name.name == SMIL::PAUSEDISPLAY) {
        m_eSpecifiedPauseDisplay = strcmp(v, "disable") == 0 ? Disable : strcmp(v, "hide") == 0 ? Hide : Show;
    } else {
        return Element::parseAttribute(name, value);
    }
    return true;
}

XMLElement* PriorityClass::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new PriorityClass(*this, parent, document);
}

void PriorityClass::enterRenderingTree(Container* container, const ClockValue& time)
{
    // The base class enters first; the current values change only once it has returned.
    Element::enterRenderingTree(container, time);
    m_ePeers = m_eSpecifiedPeers;
    m_eHigher = m_eSpecifiedHigher;
    m_eLower = m_eSpecifiedLower;
    m_ePauseDisplay = m_eSpecifiedPauseDisplay;
}

} // namespace svg
