// svg::Discard: the `discard` element: a timed element with only a begin whose effect is that
// its target (the element its href names, else its parent) and the discard itself leave the
// document for good when it begins; in a SMIL player it does nothing. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/SMILTiming.h"

#include <string>

namespace svg {

class Discard : public Element, public SMILTiming {
public:
    Discard(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Discard(const Discard& other, XMLElement* parent, XMLDocument* document);
    ~Discard() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void trace(JSTracer* tracer) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    Element* getDefaultEventsTarget(Container* container) override;

    // Trait 0 href, 1 begin (writable only before the element enters the rendering tree).
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getNumberTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setNumberTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;

    // The timing model calls this when the discard's first interval would begin: in an SVG
    // document the target and the discard leave the tree; in a SMIL player nothing happens.
    void begin(Container* container, const ClockValue& time);
    // Removes the target (the parent without a reference) and this discard from the document's
    // tree; this element may be freed by it.
    void apply(Container* document, const ClockValue& time);

    const std::string& href() const { return m_strHRef; }

private:
    std::string m_strHRef;
};

} // namespace svg
