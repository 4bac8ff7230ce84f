/*
 * Ties a script function to an event on the parent element. The link is an arc in the parent's
 * registrations, keyed by the event type held here, so changes to the event made in the rendering
 * tree take the old arc out first and put the new one in afterwards. When the arc fires,
 * dispatchEvent hands the event to the installed script engine hook. The function is held by
 * reference count for the handler's lifetime and additionally rooted in the script context between
 * entering and leaving the rendering tree.
 */
#include "device/svglib/dom/Handler.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/dom/XMLEVENTS.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

bool (*Handler::ms_pfnRun)(Handler*, Event*, Element*, Container*) = nullptr;

namespace {

struct SmilEvent {
    const char* name;
    Event::Type type;
};

// Lookups take the first match, so order matters: DOMACTIVATE is listed twice and prints as
// "activate", while "activateEvent" is accepted only when parsing.
constexpr SmilEvent kSmilEvents[] = {
    {"focusin", Event::DOMFOCUSIN},     {"focusout", Event::DOMFOCUSOUT},       {"activate", Event::DOMACTIVATE},
    {"click", Event::CLICK},            {"mousedown", Event::MOUSEDOWN},        {"mouseup", Event::MOUSEUP},
    {"mouseover", Event::MOUSEOVER},    {"mousemove", Event::MOUSEMOVE},        {"mouseout", Event::MOUSEOUT},
    {"load", Event::LOAD},              {"resize", Event::RESIZE},              {"scroll", Event::SCROLL},
    {"zoom", Event::SVGZOOM},           {"rotate", Event::SVGROTATE},           {"beginEvent", Event::BEGIN_EVENT},
    {"endEvent", Event::END_EVENT},     {"repeatEvent", Event::REPEAT_EVENT},   {"activateEvent", Event::DOMACTIVATE},
};

Element* engineParent(XMLElement* parent)
{
    return parent && parent->isEngineElement() ? static_cast<Element*>(parent) : nullptr;
}

} // namespace

const char* smilEventName(Event::Type type)
{
    for (const SmilEvent& e : kSmilEvents)
        if (e.type == type)
            return e.name;
    return "";
}

// Matches case-sensitively and leaves `type` untouched on failure, so callers can preset a
// default.
bool parseSmilEventName(const char* name, Event::Type& type)
{
    if (!name)
        return false;
    for (const SmilEvent& e : kSmilEvents)
        if (strcmp(e.name, name) == 0) {
            type = e.type;
            return true;
        }
    return false;
}

Handler::Handler(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::HANDLER, XMLNamespaces::SVG), attributes, SVG_HANDLER, nullptr, document)
{
    // Runs here and not in the base constructor, because a virtual call made there would not reach
    // Handler::parseAttribute.
    parseAttributes();
}

Handler::Handler(const Handler& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_eEvent(other.m_eEvent), m_strType(other.m_strType),
      m_strHref(other.m_strHref)
{
}

Handler::~Handler()
{
    // Only drops the reference: unrooting needs a script context, which a destructor does not
    // have, so the function must have been unrooted before.
    releaseScriptRef(m_pFunction);
}

void Handler::setFunction(JSContext* cx, ScriptRef* function)
{
    // The rooted flag describes the old function, so that one is unrooted before it is replaced.
    // The new function stays unrooted until rootFunction is called.
    unrootFunction(cx);
    resetScriptRef(m_pFunction, function);
}

void Handler::rootFunction(JSContext* cx)
{
    // The flag pairs one root with one unroot, so repeated calls do nothing.
    if (cx && m_pFunction && !m_bFunctionRooted && EventTarget::ms_pfnRoot) {
        EventTarget::ms_pfnRoot(cx, m_pFunction, "SVG function object");
        m_bFunctionRooted = true;
    }
}

void Handler::unrootFunction(JSContext* cx)
{
    if (cx && m_pFunction && m_bFunctionRooted && EventTarget::ms_pfnUnroot) {
        EventTarget::ms_pfnUnroot(cx, m_pFunction);
        m_bFunctionRooted = false;
    }
}

XMLElement* Handler::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Handler(*this, parent, document);
}

void Handler::relink()
{
    if (!m_bInRenderingTree)
        return;
    Container* c = m_pDocument ? m_pDocument->asContainer() : nullptr;
    xlink(c);
}

bool Handler::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::XMLEVENTS && name.name == XMLEVENTS::EVENT) {
        // The arc is filed under the current type, so it must go before m_eEvent changes;
        // afterwards removeArc would look under the wrong type.
        if (m_bInRenderingTree)
            xunlink();
        Event::Type type = Event::TYPE_COUNT;
        // An unknown event name leaves the handler without an event, and xlink then adds no arc.
        if (!Event::parseEventType(value, type))
            type = Event::TYPE_COUNT;
        m_eEvent = type;
        relink();
        return true;
    }
    // The script-container part: type and external reference.
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::TYPE) {
        m_strType = value ? value : "";
        return true;
    }
    if ((name.ns == XMLNamespaces::XLINK || name.ns == XMLNamespaces::SVG) && name.name == XLINK::HREF) {
        m_strHref = value ? value : "";
        return true;
    }
    return Element::parseAttribute(name, value);
}

int32_t Handler::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value) const
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    // An event set through the attribute may have no SMIL name; it reads as "", just like no
    // event.
    value = m_eEvent == Event::TYPE_COUNT ? "" : smilEventName(m_eEvent);
    return TRAIT_OK;
}

int32_t Handler::setStringTrait(int32_t id, const char* value, XMLDocument* document)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    Event::Type type = Event::TYPE_COUNT;
    // A bad name is refused before anything changes, so the old event and its arc stay. Null or ""
    // passes and removes the event.
    if (value && *value && !parseSmilEventName(value, type))
        return INVALID_ACCESS_ERR;
    if (m_bInRenderingTree) {
        xunlink();
        m_eEvent = type;
        xlink(document ? document->asContainer() : nullptr);
    } else {
        m_eEvent = type;
    }
    return TRAIT_OK;
}

bool Handler::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (TraitTables::ms_mapHandlerTraits.lookup(this, name, info))
        return true;
    return Element::lookupTrait(name, info);
}

void Handler::xlink(Container* container)
{
    Element* parent = engineParent(m_pParent);
    // xunlink tests the same two conditions, so an arc is removed under the terms on which it was
    // added. Neither method checks the rendering tree; that is left to the callers.
    if (m_eEvent == Event::TYPE_COUNT || !parent)
        return;
    parent->addArc(m_eEvent, EventArc::HANDLER, this);
    if (container) {
        container->setFrameStep();
        container->setRegisteredTargets();
    }
}

void Handler::xunlink()
{
    Element* parent = engineParent(m_pParent);
    if (m_eEvent == Event::TYPE_COUNT || !parent)
        return;
    parent->removeArc(m_eEvent, EventArc::HANDLER, this);
}

void Handler::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    xlink(container);
    rootFunction(container ? container->scriptContextOf() : nullptr);
}

void Handler::leaveRenderingTree(Container* container, const ClockValue& time)
{
    unrootFunction(container ? container->scriptContextOf() : nullptr);
    Element::leaveRenderingTree(container, time);
    xunlink();
}

void Handler::trace(JSTracer* tracer)
{
    // The function is reported to the tracer whether or not it is rooted at the moment.
    if (tracer && m_pFunction && EventTarget::ms_pfnTrace)
        EventTarget::ms_pfnTrace(tracer, m_pFunction, "attribute listener");
    Element::trace(tracer);
}

bool Handler::dispatchEvent(Event* event, Element* element, Container* container)
{
    // Counted before the checks below, so dispatches that run nothing are recorded too.
    ++m_uDispatches;
    m_eLastDispatched = event ? event->type() : Event::TYPE_COUNT;
    // A document without a script element starts its script engine for its first handler, as
    // a script element does; without an engine (or with a dead runtime) nothing runs.
    if (!container || !ms_pfnRun || !(container->scriptContextOf() || container->getJSContext()))
        return false;
    container->setTouchedByScripts();
    return ms_pfnRun(this, event, element, container);
}

} // namespace svg
