// svg::Gradient, svg::LinearGradient and svg::RadialGradient: the gradient elements, with the
// stop list they collect from their stop children or take through href, and svg::Stop and
// svg::SolidColor, a gradient's stop and the solid-colour paint server element. They paint
// nothing: paint references to them become paint servers (svg::PaintServer::set through the
// reference seam these elements fill). Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/internal/GradientValues.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/style/StringToChoiceMap.h"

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
    AnimationTarget* findTarget(const char* attributeName) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // The stops that apply at `time`: with an href, those of the gradient it names (its own stop
    // children are not looked at), followed through a chain of references to the first gradient
    // without an href, whose stop children give the list; an href that names no gradient, or a
    // chain that comes back to a gradient already visited, gives an empty list. Computed once
    // per time and document structure; offsets as animated.
    const vector<PaintServer::Stop>& stops(const ClockValue& time);

    // The animated values at the time (brought up to date when it is resolved).
    int32_t units(const ClockValue& time) { return m_oUnits.at(time); }
    Matrix gradientTransform(const ClockValue& time);
    const std::string& href(const ClockValue& time) { return m_oHref.at(time); }

    // Traits: 0 gradientUnits (string: its keyword), 1 gradientTransform (matrix), 2 href
    // (string); 9 for any other id or kind, 15 for a units text that is no keyword.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out);
    int32_t setStringTrait(int32_t id, const char* text, XMLDocument* document);
    int32_t getMatrixTrait(int32_t id, bool animated, const ClockValue& time, Matrix& out);
    int32_t setMatrixTrait(int32_t id, const Matrix& m, XMLDocument* document);
    using Properties::getNumberTrait;
    using Properties::getRGBColorTrait;
    using Properties::setNumberTrait;
    using Properties::setRGBColorTrait;

    // "objectBoundingBox" 0, "userSpaceOnUse" 1.
    static int32_t unitsOf(const char* text);
    static const StringToChoiceMap::Entry ms_aStringToUnits[2];
    static const StringToChoiceMap ms_mapStringToUnits;

    // Fills the reference seam of svg::PaintServer::set (idempotent).
    static void installPaintServerResolver();

private:
    void ownStops(const ClockValue& time, vector<PaintServer::Stop>& out);
    void resetCache();

    GradientUnits m_oUnits{&ms_mapStringToUnits};
    Transform m_oTransform;
    GradientHref m_oHref;
    vector<PaintServer::Stop> m_aStops;
    ClockValue m_oCacheTime{ClockValue::Indefinite, ticks(0)};
    uint32_t m_nCacheRevision = 0;
    bool m_bCached = false;
    bool m_bStopsWarned = false; // the stop limit was logged once
};

class LinearGradient : public Gradient {
public:
    enum { X1 = 0, Y1, X2, Y2 };

    LinearGradient(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    LinearGradient(const LinearGradient& other, XMLElement* parent, XMLDocument* document);
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // Traits 0 to 3 are x1, y1, x2, y2 (any value); 9 for another id.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    using Gradient::getRGBColorTrait;
    using Gradient::setRGBColorTrait;

    float at(int id, const ClockValue& time) { return m_aNumbers[id].at(time); }

private:
    GradientNumber m_aNumbers[4] = {GradientNumber(0), GradientNumber(0), GradientNumber(1), GradientNumber(0)};
};

class RadialGradient : public Gradient {
public:
    enum { CX = 0, CY, R, FX, FY };

    RadialGradient(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    RadialGradient(const RadialGradient& other, XMLElement* parent, XMLDocument* document);
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    // Looking fx (fy) up restarts it from cx's (cy's) specified value and marks it given.
    AnimationTarget* findTarget(const char* attributeName) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // Traits 0 to 4 are cx, cy, r, fx, fy; fx and fy read cx and cy while not given. A
    // negative r is refused (15); 9 for another id.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    using Gradient::getRGBColorTrait;
    using Gradient::setRGBColorTrait;

    // The animated value; fx and fy fall back to cx and cy while not given.
    float at(int id, const ClockValue& time);
    bool hasFx() const { return m_bHasFx; }
    bool hasFy() const { return m_bHasFy; }

private:
    GradientNumber m_aNumbers[5] = {GradientNumber(0.5f), GradientNumber(0.5f), GradientNumber(0.5f),
                                    GradientNumber(0.5f), GradientNumber(0.5f)};
    bool m_bHasFx = false, m_bHasFy = false;
};

class Stop : public Element, public Properties {
public:
    Stop(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Stop(const Stop& other, XMLElement* parent, XMLDocument* document);
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // Trait 0 is offset: a value outside 0..1 is refused (15); 9 for another id, and for
    // every string access.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t getStringTrait(int32_t, bool, const ClockValue&, std::string&) const { return 9; }
    int32_t setStringTrait(int32_t, const char*, XMLDocument*) { return 9; }
    using Properties::getRGBColorTrait;
    using Properties::setRGBColorTrait;

    // The animated offset (clamped to 0..1 when parsed; an animation may leave that range).
    float offset(const ClockValue& time) { return m_oOffset.at(time); }

private:
    GradientNumber m_oOffset{0};
};

class SolidColor : public Element, public Properties {
public:
    SolidColor(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    SolidColor(const SolidColor& other, XMLElement* parent, XMLDocument* document);
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
};

} // namespace svg
