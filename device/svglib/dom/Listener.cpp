/*
 * Keeps a listener arc on the observer in step with attributes, traits and the rendering tree, and
 * carries an arriving event to the handler. xlink picks the observer, adds the arc and remembers
 * the element in m_pLinkedTo; xunlink takes the arc off that same element. An arc is removed by
 * its event type, so a change of event, observer or phase unlinks with the old values, stores the
 * new one and links again. Target, handler, propagate and defaultAction do not decide where the
 * arc sits and are read when an event comes.
 */
#include "device/svglib/dom/Listener.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Handler.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XMLEVENTS.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

Listener::Listener(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(XMLEVENTS::LISTENER, XMLNamespaces::XMLEVENTS), attributes, SVG_LISTENER, nullptr, document)
{
    // Runs in this body because the object is a Listener by now: virtual calls reach the
    // parseAttribute below, and the field defaults are already set.
    parseAttributes();
}

// m_pLinkedTo is left null on purpose of the link rule: the arc on the observer names the
// original, so the copy has none until xlink runs for it.
Listener::Listener(const Listener& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_eEvent(other.m_eEvent), m_strObserver(other.m_strObserver),
      m_strTarget(other.m_strTarget), m_strHandler(other.m_strHandler), m_iPhase(other.m_iPhase),
      m_iPropagate(other.m_iPropagate), m_iDefaultAction(other.m_iDefaultAction)
{
}

Listener::~Listener() = default;

XMLElement* Listener::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Listener(*this, parent, document);
}

void Listener::unlinkIfLinked()
{
    // Without this test xunlink would go on to look up an observer and try to remove an arc there.
    if (m_pLinkedTo)
        xunlink();
}

void Listener::relink()
{
    if (m_bInRenderingTree)
        xlink(m_pDocument ? m_pDocument->asContainer() : nullptr, nullptr);
}

bool Listener::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns != XMLNamespaces::XMLEVENTS)
        return Element::parseAttribute(name, value);
    // A null value counts as the empty text: it clears the three id strings and the event, and
    // gives the default phase, propagate and defaultAction.
    const char* v = value ? value : "";
    bool linkChange = name.name == XMLEVENTS::EVENT || name.name == XMLEVENTS::OBSERVER || name.name == XMLEVENTS::PHASE;
    bool known = linkChange || name.name == XMLEVENTS::TARGET || name.name == XMLEVENTS::HANDLER ||
                 name.name == XMLEVENTS::PROPAGATE || name.name == XMLEVENTS::DEFAULTACTION;
    if (!known)
        return Element::parseAttribute(name, value);
    // Must come before the new value is stored, since xunlink passes m_eEvent to removeArc and
    // would ask for the wrong type afterwards.
    if (linkChange && m_bInRenderingTree)
        unlinkIfLinked();
    if (name.name == XMLEVENTS::EVENT) {
        Event::Type type = Event::TYPE_COUNT;
        if (!Event::parseEventType(v, type))
            type = Event::TYPE_COUNT;
        // An unknown event name is accepted as no event; xlink refuses TYPE_COUNT, so the listener
        // stays without an arc.
        m_eEvent = type;
    } else if (name.name == XMLEVENTS::OBSERVER) {
        m_strObserver = v;
    } else if (name.name == XMLEVENTS::TARGET) {
        m_strTarget = v;
    } else if (name.name == XMLEVENTS::HANDLER) {
        m_strHandler = v;
    } else if (name.name == XMLEVENTS::PHASE) {
        m_iPhase = strcmp(v, "capture") == 0 ? PHASE_CAPTURE : PHASE_DEFAULT;
    } else if (name.name == XMLEVENTS::PROPAGATE) {
        m_iPropagate = strcmp(v, "stop") == 0 ? PROPAGATE_STOP : PROPAGATE_CONTINUE;
    } else {
        m_iDefaultAction = strcmp(v, "cancel") == 0 ? DEFAULT_CANCEL : DEFAULT_PERFORM;
    }
    relink();
    return true;
}

int32_t Listener::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value) const
{
    switch (id) {
    case 0:
        value = m_eEvent == Event::TYPE_COUNT ? "" : smilEventName(m_eEvent);
        return TRAIT_OK;
    case 1:
        value = m_strObserver;
        return TRAIT_OK;
    case 2:
        value = m_strTarget;
        return TRAIT_OK;
    case 3:
        value = m_strHandler;
        return TRAIT_OK;
    case 4:
        value = m_iPhase == PHASE_CAPTURE ? "capture" : "default";
        return TRAIT_OK;
    case 5:
        value = m_iPropagate == PROPAGATE_STOP ? "stop" : "continue";
        return TRAIT_OK;
    case 6:
        value = m_iDefaultAction == DEFAULT_CANCEL ? "cancel" : "perform";
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

// Stricter than parseAttribute: a word outside the two allowed ones, or an unknown event name, is
// refused with INVALID_ACCESS_ERR. Each check comes before the unlinking and storing, so a refused
// value leaves the listener as it was.
int32_t Listener::setStringTrait(int32_t id, const char* value, XMLDocument* document)
{
    std::string v = value ? value : "";
    Event::Type type = m_eEvent;
    int32_t phase = m_iPhase;
    switch (id) {
    case 0:
        // The empty text is valid here and means no event.
        type = Event::TYPE_COUNT;
        if (!v.empty() && !parseSmilEventName(v.c_str(), type))
            return INVALID_ACCESS_ERR;
        break;
    case 1:
    case 2:
    case 3:
        break;
    case 4:
        if (v != "capture" && v != "default")
            return INVALID_ACCESS_ERR;
        phase = v == "capture" ? PHASE_CAPTURE : PHASE_DEFAULT;
        break;
    case 5:
        if (v != "stop" && v != "continue")
            return INVALID_ACCESS_ERR;
        m_iPropagate = v == "stop" ? PROPAGATE_STOP : PROPAGATE_CONTINUE;
        return TRAIT_OK;
    case 6:
        if (v != "cancel" && v != "perform")
            return INVALID_ACCESS_ERR;
        m_iDefaultAction = v == "cancel" ? DEFAULT_CANCEL : DEFAULT_PERFORM;
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
    if (id == 2) {
        m_strTarget = v;
        return TRAIT_OK;
    }
    if (id == 3) {
        m_strHandler = v;
        return TRAIT_OK;
    }
    // Ids 0, 1 and 4 come this far, the three that decide whether and where there is an arc.
    bool live = m_bInRenderingTree;
    if (live)
        unlinkIfLinked();
    if (id == 0)
        m_eEvent = type;
    else if (id == 1)
        m_strObserver = v;
    else
        m_iPhase = phase;
    // A null document still links; xlink then skips the calls on the container.
    if (live)
        xlink(document ? document->asContainer() : nullptr, nullptr);
    return TRAIT_OK;
}

bool Listener::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (TraitTables::ms_mapListenerTraits.lookup(this, name, info))
        return true;
    return Element::lookupTrait(name, info);
}

// The order is the given element, the element with the observer id, then the parent. An id that
// matches nothing also ends at the parent: observer "b1" without such an element listens on the
// parent.
Element* Listener::findObserver(XMLElement* given) const
{
    XMLElement* o = given;
    if (!o && !m_strObserver.empty() && m_pDocument)
        o = m_pDocument->getElementById(m_strObserver);
    if (!o)
        o = m_pParent;
    if (!o || !o->isEngineElement())
        return nullptr; // the document's placeholder node and plain elements hold no arcs
    return static_cast<Element*>(o);
}

void Listener::xlink(Container* container, XMLElement* observer)
{
    // A capture listener gets no arc at all, like one without an event type or a document.
    if (m_eEvent == Event::TYPE_COUNT || m_iPhase != PHASE_DEFAULT || !m_pDocument)
        return;
    Element* o = findObserver(observer);
    if (!o)
        return;
    // The old arc goes first, because m_pLinkedTo can remember one observer.
    if (m_pLinkedTo && m_pLinkedTo != o)
        xunlink();
    o->addArc(m_eEvent, EventArc::LISTENER, this);
    m_pLinkedTo = o;
    if (container) {
        container->setRegisteredTargets();
        container->setFrameStep();
    }
}

void Listener::xunlink()
{
    // Uses the remembered element and not the id, which may by now name another element or none.
    if (m_pLinkedTo) {
        m_pLinkedTo->removeArc(m_eEvent, EventArc::LISTENER, this);
        m_pLinkedTo = nullptr;
        return;
    }
    if (Element* o = findObserver(nullptr))
        o->removeArc(m_eEvent, EventArc::LISTENER, this);
}

void Listener::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    xlink(container, nullptr);
    // Filed under the id even when the id finds nothing yet and the arc went to the parent.
    // leaveRenderingTree removes it by the same text.
    if (!m_strObserver.empty() && container)
        container->addBackLink(m_strObserver, Container::BackLink::ELEMENT, this);
}

void Listener::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    unlinkIfLinked();
    if (!m_strObserver.empty() && container)
        container->removeBackLink(m_strObserver, Container::BackLink::ELEMENT, this);
}

void Listener::dispatchEvent(Event* event, Element* element, Container* container)
{
    if (!m_strTarget.empty() && m_pDocument) {
        XMLElement* t = m_pDocument->getElementById(m_strTarget);
        // A target id that finds no element drops the event instead of letting it through. The
        // cast to EventTarget comes before the comparison because a base class can sit at another
        // address than the element.
        if (!t || !t->isEngineElement() || static_cast<EventTarget*>(static_cast<Element*>(t)) != event->target())
            return;
    }
    // Both flags are set before the handler runs, so it sees them, and they are set even when no
    // handler is found.
    if (m_iDefaultAction == DEFAULT_CANCEL)
        event->setDefaultPrevented(true);
    if (m_iPropagate == PROPAGATE_STOP)
        event->setStopPropagation(true);
    // Local references alone are followed: "#h1" looks up "h1", while "#" or "h1" runs nothing.
    if (m_strHandler.size() > 1 && m_strHandler[0] == '#' && m_pDocument) {
        XMLElement* h = m_pDocument->getElementById(m_strHandler.substr(1));
        if (h && h->kind() == SVG_HANDLER)
            static_cast<Handler*>(h)->dispatchEvent(event, element, container);
    }
}

} // namespace svg
