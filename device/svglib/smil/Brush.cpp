// The brush element: a colour over its sub-region.
#include "device/svglib/smil/Brush.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/smil/SMIL.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

Brush::Brush(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : MediaObject(parent, XMLName(SMIL::BRUSH, XMLNamespaces::SMIL), attributes, document, SMIL_BRUSH)
{
    // Called in this body and not left to a base constructor: only here is color constructed, and
    // only here does a virtual call reach Brush::parseAttribute.
    parseAttributes();
    staticMedia = true;
}

Brush::Brush(const Brush& other, XMLElement* parent, XMLDocument* document) : MediaObject(other, parent, document)
{
    color.adoptBaseValueFrom(other.color);
}

bool Brush::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SMIL && name.name == SMIL::COLOR) {
        // Never refused: a text that is no colour paints nothing.
        color.setSpecifiedValue(value ? value : "");
        return true;
    }
    return MediaObject::parseAttribute(name, value);
}

XMLElement* Brush::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Brush(*this, parent, document);
}

AnimationTarget* Brush::findTarget(const char* attributeName)
{
    // The name is compared with strcmp, so it must not be null.
    if (std::strcmp(attributeName, "color") == 0)
        return &color;
    return MediaObject::findTarget(attributeName);
}

void Brush::paint(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player)
{
    // An unresolved time leaves the animated colour as it stands, and the opacity below likewise.
    if (time.isResolved())
        color.bringUpToDate(time);
    if (color.m_oAnimated.state != TransparentColorSpec::Color)
        return;
    if (time.isResolved())
        mediaOpacity.bringUpToDate(time);
    const float opacity = mediaOpacity.m_oAnimated;
    // Written as a negated test so that a NaN opacity paints nothing too. A null context is
    // refused only here, after colour and opacity have been brought up to date.
    if (!(opacity > 0) || !ctx)
        return;
    // The qualified call bypasses virtual dispatch, so it runs the region's own painting and
    // cannot come back into this override.
    if (opacity < 1)
        SMILPlayer::Region::paint(ctx, time, ctm, player);
    // The label names the fill only in profiling runs: building it costs a string per frame.
    const std::string label = SVG::profiling() ? "Brush(" + id() + ") on " + this->label() : std::string();
    const PaintServer server(color.m_oAnimated.color);
    // The box is held as two corners, so width and height are differences: x0 10 and x1 30 give a
    // width of 20.
    ctx->fillViewPort(x0, y0, x1 - x0, y1 - y0, ctm, server, opacity, ClipList(), label);
}

} // namespace svg
