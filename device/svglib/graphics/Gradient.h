// svg::Gradient, svg::LinearGradient and svg::RadialGradient: the gradient elements, with the
// stop list they collect from their stop children or take through href, and svg::Stop and
// svg::SolidColor, a gradient's stop and the solid-colour paint server element. They paint
// nothing: paint references to them become paint servers (svg::PaintServer::set through the
// reference seam these elements fill). Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/Properties.h"

#include <cstdint>
#include <string>

namespace svg {

class Gradient : public Element, public Properties {
public:
    Gradient(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
             XMLDocument* document);
    Gradient(const Gradient& other, XMLElement* parent, XMLDocument* document);
    ~Gradient() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;

    // The stops that apply at `time`: the gradient's own stop children when it has any,
    // otherwise those of the gradient its href names, followed through a chain of references
    // that stops at a gradient already visited (a cycle gives an empty list). Computed once per
    // time and document structure; offsets as written.
    const vector<PaintServer::Stop>& stops(const ClockValue& time);

    int32_t units() const { return m_nUnits; }
    const Matrix& gradientTransform() const { return m_oTransform; }
    const std::string& href() const { return m_strHref; }

    // "objectBoundingBox" 0, "userSpaceOnUse" 1.
    static int32_t unitsOf(const char* text);

    // Fills the reference seam of svg::PaintServer::set (idempotent).
    static void installPaintServerResolver();

private:
    void ownStops(const ClockValue& time, vector<PaintServer::Stop>& out);
    void resetCache();

    int32_t m_nUnits = 0;
    Matrix m_oTransform = Matrix::identity;
    std::string m_strHref;
    vector<PaintServer::Stop> m_aStops;
    ClockValue m_oCacheTime{ClockValue::Indefinite, ticks(0)};
    uint32_t m_nCacheRevision = 0;
    bool m_bCached = false;
};

class LinearGradient : public Gradient {
public:
    LinearGradient(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    LinearGradient(const LinearGradient& other, XMLElement* parent, XMLDocument* document);
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;

    float x1 = 0, y1 = 0, x2 = 1, y2 = 0;
};

class RadialGradient : public Gradient {
public:
    RadialGradient(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    RadialGradient(const RadialGradient& other, XMLElement* parent, XMLDocument* document);
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;

    float cx = 0.5f, cy = 0.5f, r = 0.5f, fx = 0.5f, fy = 0.5f;
    bool hasFx = false, hasFy = false;
};

class Stop : public Element, public Properties {
public:
    Stop(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Stop(const Stop& other, XMLElement* parent, XMLDocument* document);
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;

    // Clamped to 0..1 when parsed; a number or a percentage.
    float offset = 0;
};

class SolidColor : public Element, public Properties {
public:
    SolidColor(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    SolidColor(const SolidColor& other, XMLElement* parent, XMLDocument* document);
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

} // namespace svg
