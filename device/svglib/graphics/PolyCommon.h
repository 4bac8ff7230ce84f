// svg::PolyCommon, svg::Polyline and svg::Polygon: the point-list shapes; the list, its
// attribute and trait, change tracking and box are common, the path differs. Player thread only.
#pragma once

#include "device/svglib/graphics/Shape.h"
#include "device/svglib/style/PropertyValues.h"

namespace svg {

class PolyCommon : public Shape {
public:
    // Its own trait records first, then the graphic element base's.
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    bool continuousChange() const override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;

    // Trait id 0 is `points`.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out);
    int32_t setStringTrait(int32_t id, const char* text, XMLDocument* document);

    const CoordListSpec& pointsAt(const ClockValue& time);
    const CoordListSpec& paintedPoints() const { return m_oPaintedPoints; }

    CoordList points;

protected:
    PolyCommon(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
               XMLDocument* document);
    PolyCommon(const PolyCommon& other, XMLElement* parent, XMLDocument* document);

    bool otherGeometryChanged(const ClockValue& time) override;
    bool buildPath(const ClockValue& time, PathSpec& out) override;
    // Fewer than two values or an odd count: nothing is painted, boxed or hit.
    static bool usable(const CoordListSpec& list) { return list.count() >= 2 && list.count() % 2 == 0; }

    CoordListSpec m_oPaintedPoints;
};

class Polyline : public PolyCommon {
public:
    Polyline(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Polyline(const Polyline& other, XMLElement* parent, XMLDocument* document);
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

class Polygon : public PolyCommon {
public:
    Polygon(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Polygon(const Polygon& other, XMLElement* parent, XMLDocument* document);
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
};

} // namespace svg
