#include "device/svglib/graphics/Line.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

const Shape::Attribute kLineAttributes[] = {{&SVG::X1, true, 0, false}, {&SVG::Y1, true, 0, false}, {&SVG::X2, true, 0, false}, {&SVG::Y2, true, 0, false}};

} // namespace

Line::Line(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Shape(parent, XMLName(SVG::LINE, XMLNamespaces::SVG), attributes, SVG_LINE, document, kLineAttributes, 4)
{
    parseAttributes();
}

Line::Line(const Line& other, XMLElement* parent, XMLDocument* document) : Shape(other, parent, document) {}

XMLElement* Line::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Line(*this, parent, document);
}

bool Line::buildPath(const ClockValue& time, PathSpec& out)
{
    out = PathSpec::Line(number(0, time), number(1, time), number(2, time), number(3, time));
    return true;
}

bool Line::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1, Document*,
                          const ClockValue& time)
{
    const float pts[4] = {number(0, time), number(1, time), number(2, time), number(3, time)};
    boundingBoxOfPolygon(m, time, withStroke, pts, 2, &x0, &y0, &x1, &y1);
    return true;
}

bool Line::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapLineTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

} // namespace svg
