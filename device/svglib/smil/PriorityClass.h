// svg::PriorityClass: the SMIL `priorityClass` element grouping children of an `excl`, with the
// interruption rules (peers, higher, lower) and pauseDisplay that the exclusive semantics read.
// Not timed itself. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"

#include <cstdint>

namespace svg {

class PriorityClass : public Element {
public:
    enum Interrupt : int32_t { Stop = 0, Pause = 1, Defer = 2, Never = 3 };
    enum PauseDisplay : int32_t { Disable = 0, Hide = 1, Show = 2 };

    // Every value at its default, then the attributes (which set only the specified values).
    PriorityClass(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // The specified values of the source; the current ones at their defaults until entry.
    PriorityClass(const PriorityClass& source, XMLElement* parent, XMLDocument* document);

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    // The current values become the specified ones.
    void enterRenderingTree(Container* container, const ClockValue& time) override;

    // Current values (what the excl reads).
    Interrupt peers() const { return m_ePeers; }
    Interrupt higher() const { return m_eHigher; }
    Interrupt lower() const { return m_eLower; }
    PauseDisplay pauseDisplay() const { return m_ePauseDisplay; }
    // Specified values (from the attributes).
    Interrupt specifiedPeers() const { return m_eSpecifiedPeers; }
    Interrupt specifiedHigher() const { return m_eSpecifiedHigher; }
    Interrupt specifiedLower() const { return m_eSpecifiedLower; }
    PauseDisplay specifiedPauseDisplay() const { return m_eSpecifiedPauseDisplay; }

private:
    Interrupt m_eSpecifiedPeers = Stop;
    Interrupt m_ePeers = Stop;
    Interrupt m_eSpecifiedHigher = Pause;
    Interrupt m_eHigher = Pause;
    Interrupt m_eSpecifiedLower = Defer;
    Interrupt m_eLower = Defer;
    PauseDisplay m_eSpecifiedPauseDisplay = Show;
    PauseDisplay m_ePauseDisplay = Show;
};

} // namespace svg
