// svg::Listener: the XML Events `listener` element: attaches a `handler` element to an observer
// element for one event type (one listener arc on the observer while the element is in the
// rendering tree), with target, phase, propagate and defaultAction. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"

#include <cstdint>
#include <string>

namespace svg {

class Listener : public Element {
public:
    enum Phase : int32_t { PHASE_DEFAULT = 0, PHASE_CAPTURE = 1 };
    enum Propagate : int32_t { PROPAGATE_CONTINUE = 0, PROPAGATE_STOP = 1 };
    enum DefaultAction : int32_t { DEFAULT_PERFORM = 0, DEFAULT_CANCEL = 1 };

    Listener(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Listener(const Listener& other, XMLElement* parent, XMLDocument* document);
    ~Listener() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // Traits 0 event, 1 observer, 2 target, 3 handler, 4 phase, 5 propagate, 6 defaultAction.
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const;
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);

    // Links to `observer`, else the element with the observer id, else the parent.
    void xlink(Container* container, XMLElement* observer);
    void xunlink();
    void dispatchEvent(Event* event, Element* element, Container* container);

    Event::Type event() const { return m_eEvent; }
    bool linked() const { return m_pLinkedTo != nullptr; }
    Element* linkedObserver() const { return m_pLinkedTo; }

private:
    Element* findObserver(XMLElement* given) const;
    void unlinkIfLinked();
    void relink();

    Event::Type m_eEvent = Event::TYPE_COUNT; // none
    std::string m_strObserver;
    std::string m_strTarget;
    std::string m_strHandler;
    int32_t m_iPhase = PHASE_DEFAULT;
    int32_t m_iPropagate = PROPAGATE_CONTINUE;
    int32_t m_iDefaultAction = DEFAULT_PERFORM;
    Element* m_pLinkedTo = nullptr; // the observer holding this listener's arc
};

} // namespace svg
