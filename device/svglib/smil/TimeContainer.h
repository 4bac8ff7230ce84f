// svg::TimeContainer and its four SMIL elements svg::Body, svg::Par, svg::Seq and svg::Excl:
// ordinary elements whose timing part carries time-container semantics (body and seq run their
// children in sequence, par together, excl one at a time). All timing behaviour lives in
// svg::SMILTiming. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/SMILTiming.h"

namespace svg {

class TimeContainer : public Element, public SMILTiming {
public:
    // The timing attributes go to the timing part first, the rest to the element.
    bool parseAttribute(const XMLName& name, const char* value) override;
    void trace(JSTracer* tracer) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    using SMILTiming::lookupTrait;

protected:
    // Builds both parts, then parses the attributes (so that both parts see them).
    TimeContainer(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document, SVGElement kind,
                  const Quark& name, TimeContainerSemantics semantics);
    // For clones: the element part under the new parent, the timing part from the source.
    TimeContainer(const TimeContainer& source, XMLElement* parent, XMLDocument* document);
};

class Body : public TimeContainer {
public:
    Body(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Body(const Body& source, XMLElement* parent, XMLDocument* document) : TimeContainer(source, parent, document) {}
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    // The body restarts its timing with the document: instance times again, the life cycle at 0.
    void notifyDocumentRestart(const ClockValue& time, Container* container) override;
};

class Par : public TimeContainer {
public:
    Par(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Par(const Par& source, XMLElement* parent, XMLDocument* document) : TimeContainer(source, parent, document) {}
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

class Seq : public TimeContainer {
public:
    Seq(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Seq(const Seq& source, XMLElement* parent, XMLDocument* document) : TimeContainer(source, parent, document) {}
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

class Excl : public TimeContainer {
public:
    Excl(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Excl(const Excl& source, XMLElement* parent, XMLDocument* document) : TimeContainer(source, parent, document) {}
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

} // namespace svg
