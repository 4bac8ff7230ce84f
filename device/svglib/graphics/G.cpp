/*
 * Gives a group its place in the element tree and leaves the drawing to its children. Both box
 * queries pass the group itself to the groupboxes helpers, and painting only caches the transform
 * at the given time.
 */
#include "device/svglib/graphics/G.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/internal/GroupBoxes.h"
#include "utils/XMLNamespaces.h"

namespace svg {

G::G(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Locatable(parent, XMLName(SVG::G, XMLNamespaces::SVG), attributes, SVG_G, document)
{
    parseAttributes();
}

// Does not parse attributes again: the copy's state comes from the Locatable part of the other
// element.
G::G(const G& other, XMLElement* parent, XMLDocument* document) : Locatable(other, parent, document) {}

G::~G() = default;

XMLElement* G::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new G(*this, parent, document);
}

AnimationTarget* G::findTarget(const char* attributeName)
{
    // A group has no animatable attribute beyond those of Locatable.
    return Locatable::findTarget(attributeName);
}

bool G::descend(const ClockValue& time)
{
    return isVisible(nullptr, time);
}

bool G::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                  const ClockValue& time, PaintCtx* ctx, Region* staticBox)
{
    return groupboxes::fast(this, x0, y0, x1, y1, exact, document, time, ctx, staticBox);
}

bool G::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                       Document* document, const ClockValue& time)
{
    return groupboxes::exact(this, m, withStroke, x0, y0, x1, y1, document, time);
}

void G::paintWithOpacity(PaintCtx*, Document*, const ClockValue& time, float)
{
    // Nothing is drawn, so context, document and opacity stay unused; the time alone decides which
    // transform is recorded.
    cacheTransform(time);
}

} // namespace svg
