/*
 * Supplies the ellipse's geometry to Shape: its four attributes, its path and its bounding box.
 * Values are read by index through number() for the requested time, so animation is left to the
 * base.
 */
#include "device/svglib/graphics/Ellipse.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

// The order is fixed: number() is called with 0 for cx, 1 for cy, 2 for rx and 3 for ry.
const Shape::Attribute kEllipseAttributes[] = {{&SVG::CX, true, 0, false}, {&SVG::CY, true, 0, false}, {&SVG::RX, false, 0, false}, {&SVG::RY, false, 0, false}};

} // namespace

Ellipse::Ellipse(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Shape(parent, XMLName(SVG::ELLIPSE, XMLNamespaces::SVG), attributes, SVG_ELLIPSE, document, kEllipseAttributes, 4)
{
    parseAttributes();
}

Ellipse::Ellipse(const Ellipse& other, XMLElement* parent, XMLDocument* document) : Shape(other, parent, document) {}

XMLElement* Ellipse::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Ellipse(*this, parent, document);
}

bool Ellipse::buildPath(const ClockValue& time, PathSpec& out)
{
    float rx = number(2, time), ry = number(3, time);
    // Written as a negated test so that a NaN radius is refused along with zero and negative ones;
    // out is then left untouched.
    if (!(rx > 0) || !(ry > 0))
        return false;
    out = PathSpec::Ellipse(number(0, time), number(1, time), rx, ry);
    return true;
}

bool Ellipse::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1, Document*,
                          const ClockValue& time)
{
    float cx = number(0, time), cy = number(1, time), rx = number(2, time), ry = number(3, time);
    // With cx 50 and rx 20 the region spans x from 30 to 70 before the matrix. A zero radius still
    // yields a box, though buildPath gives no path.
    boundingBoxOfRegion(m, time, withStroke, cx - rx, cy - ry, cx + rx, cy + ry, &x0, &y0, &x1, &y1);
    return true;
}

bool Ellipse::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapEllipseTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

} // namespace svg
