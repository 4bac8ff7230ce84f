/*
 * Joins a document element with SMIL timing. TimeContainer has both Element and SMILTiming as
 * bases and passes parsing, tracing and rendering-tree changes to the two of them. Body, Par, Seq
 * and Excl supply their kind, name and semantics to the shared constructor and copy themselves in
 * duplicate(); Body can also start its schedule over when the document restarts.
 */
#include "device/svglib/smil/TimeContainer.h"

#include "device/svglib/smil/SMIL.h"
#include "utils/XMLNamespaces.h"

namespace svg {

TimeContainer::TimeContainer(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document,
                             SVGElement kind, const Quark& name, TimeContainerSemantics semantics)
    : Element(parent, XMLName(name, XMLNamespaces::SMIL), attributes, kind, nullptr, document),
      SMILTiming(this, semantics)
{
    m_pTiming = this;
    // Called here, with both bases built: a virtual call from Element's own constructor would not
    // yet reach TimeContainer::parseAttribute().
    parseAttributes();
}

TimeContainer::TimeContainer(const TimeContainer& source, XMLElement* parent, XMLDocument* document)
    : Element(source, nullptr, parent, document), SMILTiming(this, source)
{
    // The copy must point at its own timing half, not at that of `source`. Attributes are not
    // parsed again; both bases copy from `source`.
    m_pTiming = this;
}

bool TimeContainer::parseAttribute(const XMLName& name, const char* value)
{
    // Timing is asked first, and an attribute it accepts never reaches Element.
    return SMILTiming::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

void TimeContainer::trace(JSTracer* tracer)
{
    // Both halves report to the garbage collector; script objects held by one left out could be
    // collected while still in use.
    Element::trace(tracer);
    SMILTiming::trace(tracer);
}

void TimeContainer::enterRenderingTree(Container* container, const ClockValue& time)
{
    // Element goes first on entering and also on leaving; the order is not reversed.
    Element::enterRenderingTree(container, time);
    SMILTiming::enterRenderingTree(container, time);
}

void TimeContainer::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    SMILTiming::leaveRenderingTree(container, time);
}

// Has the same semantics as Seq, so the children of a body play one after another.
Body::Body(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : TimeContainer(parent, attributes, document, SMIL_BODY, SMIL::BODY, SemanticsSeq)
{
}

XMLElement* Body::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Body(*this, parent, document);
}

void Body::notifyDocumentRestart(const ClockValue& time, Container* container)
{
    // The instance times are reset before the life cycle is computed. That computation starts from
    // tick zero, not from `time`, with an empty visited set, and its result is what gets
    // scheduled.
    reinitInstanceTimes(time, container);
    Visited visited;
    reschedule(container, elementLifeCycle(ClockValue(ticks(0)), container, visited, false));
}

Par::Par(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : TimeContainer(parent, attributes, document, SMIL_PAR, SMIL::PAR, SemanticsPar)
{
}

XMLElement* Par::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Par(*this, parent, document);
}

Seq::Seq(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : TimeContainer(parent, attributes, document, SMIL_SEQ, SMIL::SEQ, SemanticsSeq)
{
}

XMLElement* Seq::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Seq(*this, parent, document);
}

// Under exclusive semantics at most one child plays at a time.
Excl::Excl(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : TimeContainer(parent, attributes, document, SMIL_EXCL, SMIL::EXCL, SemanticsExcl)
{
}

XMLElement* Excl::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Excl(*this, parent, document);
}

} // namespace svg
