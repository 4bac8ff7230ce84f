#include "device/svglib/graphics/PolyCommon.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/style/AttributeParsers.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

namespace {

const ClockValue& indefiniteTime()
{
    static const ClockValue t(ClockValue::Indefinite, svg::ticks(0));
    return t;
}

} // namespace

PolyCommon::PolyCommon(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                       XMLDocument* document)
    : Shape(parent, name, attributes, kind, document, nullptr, 0)
{
    points.m_eName = PROPERTY_COUNT;
    points.markStale();
}

PolyCommon::PolyCommon(const PolyCommon& other, XMLElement* parent, XMLDocument* document)
    : Shape(other, parent, document), points(other.points, nullptr)
{
    points.markStale();
}

bool PolyCommon::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns != XMLNamespaces::SVG || name.name != SVG::POINTS)
        return Shape::parseAttribute(name, value);
    if (!points.setSpecifiedValue(value)) {
        // A list that does not parse leaves no points, silently.
        points.m_oSpecified = points.m_oAnimated = CoordListSpec::empty;
        points.m_bSpecifiedInherit = points.m_bAnimatedInherit = false;
        points.markStale();
        points.resolve(indefiniteTime());
    }
    return true;
}

AnimationTarget* PolyCommon::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "points") == 0)
        return &points;
    return Shape::findTarget(attributeName);
}

bool PolyCommon::continuousChange() const
{
    return points.m_bContinuous || Shape::continuousChange();
}

const CoordListSpec& PolyCommon::pointsAt(const ClockValue& time)
{
    points.bringUpToDate(time);
    if (points.m_bAnimatedInherit) // nothing to inherit from: keep the list as it is
        points.m_bAnimatedInherit = false;
    return points.m_oAnimated;
}

int32_t PolyCommon::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out)
{
    if (id != 0)
        return 9;
    // The vector text form: "%.4f" values joined by ", ", no points giving the empty text.
    out = toString(animated ? pointsAt(time) : points.m_oSpecified);
    return 0;
}

int32_t PolyCommon::setStringTrait(int32_t id, const char* text, XMLDocument*)
{
    if (id != 0)
        return 9;
    CoordListSpec list;
    if (!list.parse(text))
        return 15;
    points.m_oSpecified = points.m_oAnimated = list;
    points.m_bSpecifiedInherit = points.m_bAnimatedInherit = false;
    points.markStale();
    points.resolve(indefiniteTime());
    return 0;
}

bool PolyCommon::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                                Document*, const ClockValue& time)
{
    const CoordListSpec& list = pointsAt(time);
    if (!usable(list))
        return false;
    boundingBoxOfPolygon(m, time, withStroke, list.data(), static_cast<int>(list.count() / 2), &x0, &y0, &x1, &y1);
    return true;
}

bool PolyCommon::buildPath(const ClockValue& time, PathSpec& out)
{
    // Paint, box and hit test agree: a list with an odd count is neither drawn nor hit.
    const CoordListSpec& list = pointsAt(time);
    if (!usable(list))
        return false;
    m_oPaintedPoints = list;
    out = kind() == SVG_POLYGON ? PathSpec::Polygon(list) : PathSpec::Polyline(list);
    return true;
}

bool PolyCommon::otherGeometryChanged(const ClockValue& time)
{
    const CoordListSpec& list = time.isResolved() ? pointsAt(time) : points.m_oAnimated;
    return list != m_oPaintedPoints;
}

Polyline::Polyline(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : PolyCommon(parent, XMLName(SVG::POLYLINE, XMLNamespaces::SVG), attributes, SVG_POLYLINE, document)
{
    parseAttributes();
}

Polyline::Polyline(const Polyline& other, XMLElement* parent, XMLDocument* document)
    : PolyCommon(other, parent, document)
{
}

XMLElement* Polyline::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Polyline(*this, parent, document);
}

Polygon::Polygon(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : PolyCommon(parent, XMLName(SVG::POLYGON, XMLNamespaces::SVG), attributes, SVG_POLYGON, document)
{
    parseAttributes();
}

Polygon::Polygon(const Polygon& other, XMLElement* parent, XMLDocument* document) : PolyCommon(other, parent, document)
{
}

XMLElement* Polygon::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Polygon(*this, parent, document);
}

bool PolyCommon::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapPolyTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

} // namespace svg
