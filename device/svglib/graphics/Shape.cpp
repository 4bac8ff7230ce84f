/*
 * Rows of an attribute table drive the geometry numbers: a row index is the trait id and the index
 * into both the current and the last painted values. Painting brings the numbers up to date,
 * records them, asks the subclass for a path, shortens a very costly one and hands it to the
 * context. The animation pass later compares the numbers with the recorded ones to decide whether
 * geometry and drawing changed. Hit tests build the path again and record nothing.
 */
#include "device/svglib/graphics/Shape.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/GraphicsLimits.h"
#include "device/svglib/graphics/PathRasterWork.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <cmath>
#include <cstring>

namespace svg {

// The table is kept by pointer, so it must outlive the shape and its clones; count may not exceed
// kMaxNumbers.
Shape::Shape(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
             XMLDocument* document, const Attribute* table, int count)
    : Locatable(parent, name, attributes, kind, document), m_pTable(table), m_nNumbers(count)
{
    for (int i = 0; i < count; ++i)
        m_aNumbers[i].set(table[i].errorValue);
}

Shape::Shape(const Shape& other, XMLElement* parent, XMLDocument* document)
    : Locatable(other, parent, document), m_pTable(other.m_pTable), m_nNumbers(other.m_nNumbers)
{
    for (int i = 0; i < m_nNumbers; ++i) {
        ShapeNumber& n = m_aNumbers[i];
        // Both values come from the specified one: a number specified as 10 and animated to 50 is
        // cloned as 10. Painted values and the work memo are not copied.
        n.m_oSpecified = n.m_oAnimated = other.m_aNumbers[i].m_oSpecified;
        n.m_bSpecifiedInherit = n.m_bAnimatedInherit = other.m_aNumbers[i].m_bSpecifiedInherit;
        n.markStale();
    }
}

int32_t Shape::numberTraitId(const XMLName& name) const
{
    if (name.ns != XMLNamespaces::SVG)
        return -1;
    for (int i = 0; i < m_nNumbers; ++i)
        if (name.name == *m_pTable[i].name)
            return i;
    return -1;
}

bool Shape::parseAttribute(const XMLName& name, const char* value)
{
    int i = numberTraitId(name);
    if (i < 0)
        return Locatable::parseAttribute(name, value);
    const Attribute& a = m_pTable[i];
    m_aNumbers[i].parse(value, a.allowNegative, a.errorValue, a.autoRadius);
    return true;
}

AnimationTarget* Shape::findTarget(const char* attributeName)
{
    // Matches the local name alone and hands out a pointer into this shape, valid only while the
    // shape lives.
    for (int i = 0; i < m_nNumbers; ++i)
        if (std::strcmp(attributeName, m_pTable[i].name->c_str()) == 0)
            return &m_aNumbers[i];
    return Locatable::findTarget(attributeName);
}

int32_t Shape::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    if (id < 0 || id >= m_nNumbers)
        return 9;
    // The time matters only for the animated value; the specified one is returned as stored.
    out = animated ? m_aNumbers[id].at(time) : m_aNumbers[id].m_oSpecified;
    return 0;
}

int32_t Shape::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id < 0 || id >= m_nNumbers)
        return 9;
    if (!m_pTable[id].allowNegative && value < 0)
        return 15;
    m_aNumbers[id].set(value);
    return 0;
}

void Shape::recordPainted(const ClockValue& time)
{
    for (int i = 0; i < m_nNumbers; ++i)
        m_aPainted[i] = m_aNumbers[i].at(time);
}

void Shape::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Locatable::applyAnimationAfter(time, document);
    FrameRecord& f = frame();
    // Numbers are compared only for an element visible both before and now.
    if (!f.visible || !f.wasVisible)
        return;
    for (int i = 0; i < m_nNumbers; ++i) {
        // With an unresolved time there is nothing to evaluate against, so the stored animated
        // value is compared as it is.
        float v = time.isResolved() ? m_aNumbers[i].at(time) : m_aNumbers[i].m_oAnimated;
        if (!(v == m_aPainted[i])) { // a NaN counts as changed
            f.geometryChanged = f.drawingChanged = true;
            return;
        }
    }
    if (otherGeometryChanged(time))
        f.geometryChanged = f.drawingChanged = true;
}

bool Shape::continuousChange() const
{
    for (int i = 0; i < m_nNumbers; ++i)
        if (m_aNumbers[i].m_bContinuous)
            return true;
    return Locatable::continuousChange();
}

Properties::PaintParams Shape::hitParams(const ClockValue& time)
{
    return Properties::PaintParams(this, XMLElement::document(), time);
}

void Shape::paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacityArg)
{
    // Must come before the raster estimate, which reads frame().ctmCache.
    cacheTransform(time);
    // Recorded even if nothing is drawn below, so that the next comparison starts from this
    // frame's values and does not report the same change again.
    recordPainted(time);
    if (!frame().visible || bothPaintsNone())
        return;
    PathSpec path;
    if (!buildPath(time, path))
        return;
    // Shorter paths skip both the hashing and the estimate.
    if (path.commands().size() >= kMinEstimatedPathSegments)
        fitRasterWork(ctx, path);
    if (kind() == SVG_LINE)
        stroke(ctx, path, opacityArg, document, time);
    else
        fillAndStroke(ctx, path, opacityArg, document, time);
}

void Shape::fitRasterWork(PaintCtx* ctx, PathSpec& path)
{
    const Matrix& m = frame().ctmCache;
    const bool stroked = paintParams().stroke.type != PaintServer::NONE;
    // The square root of the determinant is the mean scale: a = 2, d = 8, b = c = 0 gives 4, so a
    // stroke width of 3 has a device half width of 6. A non-scaling stroke keeps its width.
    const float scale = paintParams().nonScalingStroke ? 1.0f : std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    const float half = stroked ? paintParams().strokeWidth * scale / 2 : 0.0f;
    // Everything besides the path that the estimate depends on; a new input to it must be added
    // here, or a stale result is reused.
    const float key[8] = {m.a, m.b, m.c, m.d, m.e, m.f, static_cast<float>(ctx->getHeight()), half};
    uint64_t hash = 1469598103934665603ull;
    for (float v : path.coordinates()) {
        uint32_t bits;
        // Hashing the bits, like the memcmp of the key below, lets an unchanged NaN match itself,
        // where a float comparison would force a new estimate at each paint.
        std::memcpy(&bits, &v, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    }
    for (PathSpec::Command c : path.commands())
        hash = (hash ^ static_cast<uint32_t>(c)) * 1099511628211ull;
    const size_t commands = path.commands().size();
    if (!m_pWorkMemo || m_pWorkMemo->commands != commands || m_pWorkMemo->hash != hash ||
        std::memcmp(m_pWorkMemo->key, key, sizeof key) != 0) {
        if (!m_pWorkMemo)
            m_pWorkMemo = std::make_unique<WorkMemo>();
        RasterWork whole;
        m_pWorkMemo->keep = commandsWithinRasterWork(path, m, ctx->getHeight(), half, kMaxPathRasterWork, &whole);
        m_pWorkMemo->commands = commands;
        m_pWorkMemo->hash = hash;
        std::memcpy(m_pWorkMemo->key, key, sizeof key);
        XMLDocument* doc = XMLElement::document();
        Container* c = doc ? doc->asContainer() : nullptr;
        // The flag is set only when the message is really logged, so a cut made without a suitable
        // container does not use up the one warning.
        if (m_pWorkMemo->keep < commands && !m_bLoggedWorkCut && c && c->topLevel() && c->resource()) {
            // A warning of the document's content, as the segment cap's.
            m_bLoggedWorkCut = true;
            c->log(9, ClockValue(),
                   strfmt("%s '%s' asks the rasteriser for more than %lld rows and crossings: only its first %zu of "
                          "%zu segments are drawn",
                          name().name.c_str(), id().c_str(), static_cast<long long>(kMaxPathRasterWork),
                          m_pWorkMemo->keep, commands));
        }
    }
    // Outside the branch above because the path is built anew for each paint: a remembered result
    // has to be applied too.
    if (m_pWorkMemo->keep < commands)
        path.truncate(m_pWorkMemo->keep);
}

bool Shape::isPointIn(PaintCtx* ctx, InTest test, float px, float py, Document* document, const ClockValue& time)
{
    PathSpec path;
    if (!buildPath(time, path))
        return false;
    // Tested in user space under the identity matrix, without stroke and with edges included; clip
    // regions play no part. The box is read only if there is one.
    if (test == InTestBoundingBox) {
        float x0, y0, x1, y1;
        return getBoundingBox(Matrix(), false, x0, y0, x1, y1, document, time) && x0 <= px && px <= x1 &&
               y0 <= py && py <= y1;
    }
    return ctx->isPointIn(test, ctm(time), path, hitParams(time), px, py, frame().clipRegions, false);
}

} // namespace svg
