/*
 * Turns a circle's centre and radius, read at a given time, into a path to paint and a bounding
 * box. Both go through `number`, whose index is the position in the attribute table handed to the
 * base class.
 */
#include "device/svglib/graphics/Circle.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

// The order is fixed by the callers of `number`: 0 is cx, 1 is cy, 2 is r.
const Shape::Attribute kCircleAttributes[] = {{&SVG::CX, true, 0, false}, {&SVG::CY, true, 0, false}, {&SVG::R, false, 0, false}};

} // namespace

Circle::Circle(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Shape(parent, XMLName(SVG::CIRCLE, XMLNamespaces::SVG), attributes, SVG_CIRCLE, document, kCircleAttributes, 3)
{
    parseAttributes();
}

Circle::Circle(const Circle& other, XMLElement* parent, XMLDocument* document) : Shape(other, parent, document) {}

XMLElement* Circle::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Circle(*this, parent, document);
}

bool Circle::buildPath(const ClockValue& time, PathSpec& out)
{
    float r = number(2, time);
    // Written as a negated test so that a NaN radius is refused along with zero and negative ones;
    // `out` is then left untouched.
    if (!(r > 0))
        return false;
    out = PathSpec::Circle(number(0, time), number(1, time), r);
    return true;
}

bool Circle::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1, Document*,
                          const ClockValue& time)
{
    float cx = number(0, time), cy = number(1, time), r = number(2, time);
    boundingBoxOfRegion(m, time, withStroke, cx - r, cy - r, cx + r, cy + r, &x0, &y0, &x1, &y1);
    return true;
}

bool Circle::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapCircleTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

} // namespace svg
