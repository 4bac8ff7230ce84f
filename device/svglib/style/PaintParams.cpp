// svg::Properties::PaintParams: fill and stroke resolved from a property set at a frame's time.
#include "device/svglib/style/Properties.h"

#include "device/svglib/style/PropertyValues.h"

namespace svg {

// Optional hook, null until something installs it; it is consulted only for non-scaling strokes.
bool (*Properties::PaintParams::ms_pfnFrameTransform)(XMLDocument*, Matrix&) = nullptr;

namespace {

// Stands in as the time when a paint is resolved without a property set.
const ClockValue kIndefinite(ClockValue::Indefinite, svg::ticks(0));

} // namespace

// Fill and stroke get the same solid colour, so the result describes a shape painted in one
// colour.
Properties::PaintParams::PaintParams(const ColorSpec& color)
{
    fill.type = PaintServer::SOLID;
    fill.color = color;
    stroke.type = PaintServer::SOLID;
    stroke.color = color;
    miterLimit = 10;
}

// The same paint serves both fill and stroke. There is no property set to consult and no opacity
// factor to collect, hence the two null arguments.
Properties::PaintParams::PaintParams(const PaintSpec& paint, XMLDocument* document)
{
    fill.set(paint, document, kIndefinite, nullptr, nullptr);
    stroke.set(paint, document, kIndefinite, nullptr, nullptr);
}

Properties::PaintParams::PaintParams(Properties* properties, XMLDocument* document, const ClockValue& time)
{
    set(properties, document, time);
}

void Properties::PaintParams::set(Properties* p, XMLDocument* document, const ClockValue& time)
{
    // Resolving the paint may change the factor through the pointer, so the opacity must be
    // computed after the call. An opacity of 0.5 with a factor of 0.5 ends as 0.25.
    float factor = 1;
    fill.set(getPaint(p, PROP_FILL, time), document, time, p, &factor);
    fillOpacity = getNumber(p, PROP_FILL_OPACITY, time) * factor;
    fillRule = getChoice(p, PROP_FILL_RULE, time);
    // Without this reset the fill's factor would carry over into the stroke's opacity.
    factor = 1;
    stroke.set(getPaint(p, PROP_STROKE, time), document, time, p, &factor);
    strokeOpacity = getNumber(p, PROP_STROKE_OPACITY, time) * factor;
    strokeWidth = getNumber(p, PROP_STROKE_WIDTH, time);
    lineCap = getChoice(p, PROP_STROKE_LINECAP, time);
    lineJoin = getChoice(p, PROP_STROKE_LINEJOIN, time);
    miterLimit = getNumber(p, PROP_STROKE_MITERLIMIT, time);
    // Without a dash property for this time the initial dash array applies. The cast relies on the
    // property under this id being a DashArrayProperty.
    const PropertyBase* dashes = findProperty(p, PROP_STROKE_DASHARRAY, time);
    dashArray = dashes ? static_cast<const DashArrayProperty*>(dashes)->m_oAnimated : ms_oInitialDashArray;
    dashOffset = getNumber(p, PROP_STROKE_DASHOFFSET, time);
    nonScalingStroke = getChoice(p, PROP_VECTOR_EFFECT, time) == 1;
    if (nonScalingStroke && ms_pfnFrameTransform) {
        // The hook fills a local matrix, so a false result leaves hostTransform as it was.
        Matrix m;
        if (ms_pfnFrameTransform(document, m))
            hostTransform = m;
    }
    // Applied last, to the resolved values: a miter limit of 0.5 becomes 1 and a stroke width of
    // -2 becomes 0.
    if (!(miterLimit >= 1))
        miterLimit = 1;
    if (strokeWidth < 0)
        strokeWidth = 0;
}

// Attributes of a paint count only while that paint is drawn: with no fill on either side, a
// different fill opacity or fill rule is not a change.
bool Properties::PaintParams::checkChanges(const PaintParams& o) const
{
    if (!fill.sameAs(o.fill))
        return true;
    if (fill.type != PaintServer::NONE && (!(fillOpacity == o.fillOpacity) || fillRule != o.fillRule))
        return true;
    if (!stroke.sameAs(o.stroke))
        return true;
    // The stroke paints were found to be the same above, so testing the type on this side is
    // enough.
    if (stroke.type != PaintServer::NONE) {
        if (!(strokeOpacity == o.strokeOpacity) || !(strokeWidth == o.strokeWidth) || lineCap != o.lineCap ||
            lineJoin != o.lineJoin || !(miterLimit == o.miterLimit) || dashArray != o.dashArray ||
            !(dashOffset == o.dashOffset) || nonScalingStroke != o.nonScalingStroke)
            return true;
    }
    return false;
}

// Sorts differences into those of the outline and those of the colour or opacity. The flags are
// only ever raised and the result is read from them, so the caller must clear both first.
bool Properties::PaintParams::checkChangesSingleColor(const PaintParams& o, bool* shapeChanged,
                                                      bool* colorChanged) const
{
    // A paint that appears, disappears or changes its type counts as a shape change, whatever its
    // colour.
    if (fill.type != o.fill.type || stroke.type != o.stroke.type)
        *shapeChanged = true;
    if (stroke.type != PaintServer::NONE) {
        if (!(strokeWidth == o.strokeWidth) || lineCap != o.lineCap || lineJoin != o.lineJoin ||
            !(miterLimit == o.miterLimit) || dashArray != o.dashArray || !(dashOffset == o.dashOffset) ||
            nonScalingStroke != o.nonScalingStroke)
            *shapeChanged = true;
        // The fill rule affects the shape only where there is a fill; the branch below repeats the
        // test for shapes without a stroke.
        if (fill.type != PaintServer::NONE && fillRule != o.fillRule)
            *shapeChanged = true;
        if (!stroke.sameAs(o.stroke) || !(strokeOpacity == o.strokeOpacity))
            *colorChanged = true;
    } else if (fill.type != PaintServer::NONE && fillRule != o.fillRule) {
        *shapeChanged = true;
    }
    if (fill.type != PaintServer::NONE && (!fill.sameAs(o.fill) || !(fillOpacity == o.fillOpacity)))
        *colorChanged = true;
    return *shapeChanged || *colorChanged;
}

// Tells whether one colour and one opacity describe the whole shape. The outputs are written only
// when the result is true.
bool Properties::PaintParams::checkSingleColor(ColorSpec* color, float* opacity) const
{
    // With no stroke the fill decides alone; if there is no fill either, its type is not SOLID and
    // the answer is false.
    if (stroke.type == PaintServer::NONE) {
        if (fill.type != PaintServer::SOLID)
            return false;
        *color = fill.color;
        *opacity = fillOpacity;
        return true;
    }
    if (stroke.type != PaintServer::SOLID)
        return false;
    // A fill beside the stroke must match it in paint, colour components and opacity. Red at 0.5
    // over red at 1 fails, since no single opacity fits both.
    if (fill.type != PaintServer::NONE &&
        (!fill.sameAs(stroke) || !fill.color.sameComponents(stroke.color) || !(fillOpacity == strokeOpacity)))
        return false;
    *color = stroke.color;
    *opacity = strokeOpacity;
    return true;
}

} // namespace svg
