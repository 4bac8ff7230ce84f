// svg::Filter: the `filter` element. It holds the filter region and units and, as children, the
// primitives; asked for its program at a document time it compiles the primitives' values at
// that time into its own svg::FilterSpec (once per time). It draws nothing. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/filters/FilterSpec.h"
#include "device/svglib/filters/internal/FilterValues.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/Properties.h"

namespace svg {

class Filter : public Element, public Properties {
public:
    Filter(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // The clone: specified values, no animations, nothing compiled.
    Filter(const Filter& other, XMLElement* parent, XMLDocument* document);
    ~Filter() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;

    // The element's own program at the time, compiled when the time differs from the last one
    // (never null; valid while the element lives).
    const FilterSpec* filter(const ClockValue& time);

    // Fills svg::FilterEngine::ms_pfnFilterSpec (idempotent).
    static void installFilterSpecResolver();

    filters_internal::FilterChoice m_oFilterUnits;
    filters_internal::FilterChoice m_oPrimitiveUnits;
    filters_internal::FilterLength m_oX;
    filters_internal::FilterLength m_oY;
    filters_internal::FilterLength m_oWidth;
    filters_internal::FilterLength m_oHeight;
    // The filter's own color-interpolation-filters: 0 sRGB, 1 linearRGB, -1 none (or not valid).
    int8_t m_iColorSpace = -1;

private:
    // The value for the primitives that do not say: the own one, else the nearest ancestor's.
    int8_t colourSpace() const;
    void compile(const ClockValue& time);

    ClockValue m_oCompiledTime{ClockValue::Indefinite, svg::ticks(0)};
    FilterSpec m_oSpec;
};

} // namespace svg
