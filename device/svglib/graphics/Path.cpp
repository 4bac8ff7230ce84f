/*
 * Keeps a path's commands in the trait `d`, as a specified and an animated value, and charges the
 * specified ones to a total shared by the document's paths. Parsing, copying and setPathTrait all
 * pass through fitSegments, which cuts the path to the room left and adjusts that total; clear and
 * the destructor give the share back. After a cut the animated value must be copied again, or it
 * would keep the longer list. Painting and boxes read pathAt, and buildPath remembers what it
 * handed out so that otherGeometryChanged can compare.
 */
#include "device/svglib/graphics/Path.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/GraphicsLimits.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svg {

namespace {

const Shape::Attribute kPathAttributes[] = {{&SVG::PATHLENGTH, false, 0, false}};

} // namespace

Path::Path(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Shape(parent, XMLName(SVG::PATH, XMLNamespaces::SVG), attributes, SVG_PATH, document, kPathAttributes, 1)
{
    // Called here, when `d` exists: during Shape's constructor a virtual call would not reach
    // Path::parseAttribute.
    parseAttributes();
}

// The original length travels with the copy, since the source's commands may already be cut and
// would no longer show it. The counted share is not copied; fitSegments registers the copy's own
// with its document.
Path::Path(const Path& other, XMLElement* parent, XMLDocument* document)
    : Shape(other, parent, document), d(other.d), m_nCutFrom(other.m_nCutFrom), m_bPathBound(other.m_bPathBound)
{
    // A document's tree is read once and then copied: the copy logs the cut of its source.
    const size_t before = d.m_oSpecified.commands().size();
    fitSegments(d.m_oSpecified);
    if (d.m_oSpecified.commands().size() != before) {
        d.m_oAnimated = d.m_oSpecified;
        d.markStale();
    }
}

Path::~Path()
{
    if (XMLDocument* doc = XMLElement::document())
        doc->addPathSegments(-m_nCountedSegments);
}

void Path::clear()
{
    if (XMLDocument* doc = XMLElement::document())
        doc->addPathSegments(-m_nCountedSegments);
    // Without this reset the destructor would subtract the same share a second time.
    m_nCountedSegments = 0;
    Shape::clear();
}

// The element's own share is left out of `others`, because the new path replaces the old one. Were
// the document limit 100, with 90 counted and 30 of them here, others would be 60 and room 40; a
// path of 50 would keep 40 (if the per-path limit allows) and the total would rise by 10 to 100.
void Path::fitSegments(PathSpec& path)
{
    XMLDocument* doc = XMLElement::document();
    const int64_t others = doc ? doc->pathSegments() - m_nCountedSegments : 0;
    // Clamped at 0, as a negative room would turn into a huge size_t in truncate.
    const int64_t room = std::max<int64_t>(0, kMaxDocumentPathSegments - others);
    const auto segments = static_cast<int64_t>(path.commands().size());
    const int64_t keep = std::min({segments, static_cast<int64_t>(kMaxPathSegments), room});
    if (doc)
        doc->addPathSegments(keep - m_nCountedSegments);
    m_nCountedSegments = keep;
    if (keep == segments)
        return;
    path.truncate(static_cast<size_t>(keep));
    if (!m_bLoggedCut) {
        // The larger number wins: a path of 500 cut to 300 in the source and to 200 in a copy is
        // still reported as 500.
        m_nCutFrom = std::max(m_nCutFrom, segments);
        // Records which limit decided, for the wording of the log; on a tie it is the per-path
        // one.
        m_bPathBound = static_cast<int64_t>(kMaxPathSegments) <= room;
        logCut();
    }
}

void Path::logCut()
{
    // While the document is being read it has no container yet: the cut is logged at the
    // first paint then. A warning of the document's content (type 9, as its parse errors).
    XMLDocument* doc = XMLElement::document();
    Container* c = doc ? doc->asContainer() : nullptr;
    // Leaves the flag unset when the log cannot be written yet, so each buildPath tries again
    // until one message has gone out.
    if (m_bLoggedCut || m_nCutFrom == 0 || !c || !c->topLevel() || !c->resource())
        return;
    m_bLoggedCut = true;
    const auto kept = static_cast<long long>(m_nCountedSegments);
    c->log(9, ClockValue(),
           m_bPathBound ? strfmt("Path '%s' has %lld segments: only the first %lld are drawn", id().c_str(),
                                 static_cast<long long>(m_nCutFrom), kept)
                        : strfmt("Path '%s': the document's paths hold more than %lld segments: only the first %lld "
                                 "of its %lld are drawn",
                                 id().c_str(), static_cast<long long>(kMaxDocumentPathSegments), kept,
                                 static_cast<long long>(m_nCutFrom)));
}

XMLElement* Path::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Path(*this, parent, document);
}

bool Path::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns != XMLNamespaces::SVG || name.name != SVG::D)
        return Shape::parseAttribute(name, value);
    if (!d.setSpecifiedValue(value)) {
        // The commands read before an error are dropped: the element draws nothing.
        d.m_oSpecified = d.m_oAnimated = PathSpec::empty;
        d.m_bSpecifiedInherit = d.m_bAnimatedInherit = false;
        d.markStale();
        // Fitting the empty path returns the element's former share to the document total.
        fitSegments(d.m_oSpecified);
        return true;
    }
    const size_t before = d.m_oSpecified.commands().size();
    fitSegments(d.m_oSpecified);
    if (d.m_oSpecified.commands().size() != before) {
        d.m_oAnimated = d.m_oSpecified;
        d.markStale();
    }
    return true;
}

AnimationTarget* Path::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "d") == 0)
        return &d;
    return Shape::findTarget(attributeName);
}

bool Path::continuousChange() const
{
    return d.m_bContinuous || Shape::continuousChange();
}

// Returns a reference into `d`, which later updates change; a caller that needs the path for
// longer must copy it, as buildPath does.
const PathSpec& Path::pathAt(const ClockValue& time)
{
    d.bringUpToDate(time);
    if (d.m_bAnimatedInherit) // nothing to inherit from: keep the path as it is
        d.m_bAnimatedInherit = false;
    return d.m_oAnimated;
}

int32_t Path::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    // Id 0 is the path itself and has no number, so pathLength, entry 0 in Shape's numbering, is
    // id 1 here.
    return id == 1 ? Shape::getNumberTrait(0, animated, time, out) : 9;
}

int32_t Path::setNumberTrait(int32_t id, float value, XMLDocument* document)
{
    return id == 1 ? Shape::setNumberTrait(0, value, document) : 9;
}

int32_t Path::getPathTrait(int32_t id, bool animated, const ClockValue& time, PathSpec& out)
{
    if (id != 0)
        return 9;
    out = animated ? pathAt(time) : d.m_oSpecified;
    return 0;
}

int32_t Path::setPathTrait(int32_t id, const PathSpec& path, XMLDocument*)
{
    if (id != 0)
        return 9;
    d.m_oSpecified = path;
    // Fitted before the animated value is copied, so both hold the cut path; a cut still returns
    // 0.
    fitSegments(d.m_oSpecified);
    d.m_oAnimated = d.m_oSpecified;
    d.m_bSpecifiedInherit = d.m_bAnimatedInherit = false;
    d.markStale();
    return 0;
}

bool Path::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1, Document*,
                          const ClockValue& time)
{
    const PathSpec& p = pathAt(time);
    float bx0, by0, bx1, by1;
    // The box goes to locals first, so the caller's values stay untouched when the answer is
    // false.
    if (p.isEmpty() || !p.getBoundingBox(m, bx0, by0, bx1, by1))
        return false;
    x0 = bx0;
    y0 = by0;
    x1 = bx1;
    y1 = by1;
    if (withStroke && getPaint(this, PROP_STROKE, time).kind != PaintSpec::KindNone) {
        float w = Properties::getNumber(this, PROP_STROKE_WIDTH, time);
        if (w > 0) {
            // The margin is the full stroke width on each side, carried through the matrix. With
            // scale 2, no rotation and width 3, dx is 6 and a box from 10 to 20 becomes 4 to 26.
            float dx = (std::fabs(m.a) + std::fabs(m.c)) * w, dy = (std::fabs(m.b) + std::fabs(m.d)) * w;
            x0 -= dx;
            x1 += dx;
            y0 -= dy;
            y1 += dy;
        }
    }
    return true;
}

bool Path::buildPath(const ClockValue& time, PathSpec& out)
{
    logCut();
    const PathSpec& p = pathAt(time);
    // Stored even when empty, so that a path which vanished is not reported as changed again after
    // this pass.
    m_oPaintedPath = p;
    if (p.isEmpty())
        return false;
    out = p;
    return true;
}

bool Path::otherGeometryChanged(const ClockValue& time)
{
    // With an unresolved time the animation is not advanced; the last computed value is compared.
    const PathSpec& p = time.isResolved() ? pathAt(time) : d.m_oAnimated;
    return !(p == m_oPaintedPath);
}

bool Path::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapPathTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

} // namespace svg
