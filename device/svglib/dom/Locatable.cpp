/*
 * Works out for each frame the matrices, filter, visibility, paint, clip boxes and change flags
 * that painting reads from an element's frame record. applyAnimationAfter fills the record from
 * the animated properties and the parent's record, so parents go first; noteChanges then turns
 * differences into stamps, and cacheTransform last moves the current values into the prev fields
 * for the next frame. The _fast methods read cached matrices, while their plain counterparts
 * compute them for the given time. Boxes and hit tests build on these matrices, and optional
 * static hooks supply what the document, text and media know.
 */
#include "device/svglib/dom/Locatable.h"

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/ParseTransform.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/ClipPath.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/AttributeParsers.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svg {

namespace {

constexpr int kDisplayNone = 16;

// The time given to property calls made outside a frame update, such as those of the trait setters
// and clearCache.
const ClockValue& unresolvedTime()
{
    static const ClockValue t(ClockValue::Unresolved, svg::ticks(0));
    return t;
}

// Null for a root or a child of an SVG_NONE node. The kind is tested before the cast, since such a
// node is not to be read as an Element.
Properties* parentSet(XMLElement* parent)
{
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    return static_cast<Element*>(parent)->properties();
}

bool isShapeKind(SVGElement k)
{
    return k == SVG_CIRCLE || k == SVG_ELLIPSE || k == SVG_PATH || k == SVG_POLYGON || k == SVG_POLYLINE ||
           k == SVG_RECT;
}

// Groups are exempt from the visibility property in the tests below: a child can set itself
// visible again inside a hidden group, so the group has to be walked.
bool isGroupKind(SVGElement k)
{
    return k == SVG_G || k == SVG_A || k == SVG_SWITCH || k == SVG_USE;
}

bool isGradient(const PaintServer& p)
{
    return p.type == PaintServer::LINEAR || p.type == PaintServer::RADIAL;
}

// Exact comparison of the coefficients, without the ref flag of a ReffedMatrix. A NaN differs from
// itself, so such a matrix counts as changed in each frame.
bool sameSix(const Matrix& a, const Matrix& b)
{
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.e == b.e && a.f == b.f;
}

// "url(#id)" to "id"; anything else to the empty text.
std::string fragmentOf(const std::string& value)
{
    // The 6 is the length of "url(#" plus ")": "url(#c1)" has 8 characters and gives the 2 from
    // position 5, "c1". A bare "url(#)" fails the size test.
    if (value.size() > 6 && value.compare(0, 5, "url(#") == 0 && value.back() == ')')
        return value.substr(5, value.size() - 6);
    return {};
}

} // namespace

// --- transform and motion values ---

void Transform::resetToBaseValue(const ClockValue& time)
{
    // With inherit the old matrix stays in m_oAnimated until resolve has run.
    m_bAnimatedInherit = m_bSpecifiedInherit;
    if (!m_bAnimatedInherit)
        m_oAnimated = m_oSpecified;
    resolve(time);
}

// Text that does not parse leaves the matrix as it was, though the inherit flag is already cleared
// by then.
void Transform::setAnimatedValue(bool additive, const char* text)
{
    if (std::strcmp(text, "inherit") == 0) {
        m_bAnimatedInherit = true;
        return;
    }
    m_bAnimatedInherit = false;
    ReffedMatrix parsed;
    if (!ParseTransform()(text, parsed))
        return;
    // The new matrix goes on the right, so it acts on a point first: translate(10,0) with an added
    // scale(2) takes x = 1 to 2 and then to 12. The ref flag of the value underneath is kept.
    if (additive)
        m_oAnimated = ReffedMatrix(static_cast<const Matrix&>(m_oAnimated) * parsed, m_oAnimated.ref);
    else
        m_oAnimated = parsed;
}

// Specified and animated values are set together, so the new value shows without waiting for a
// reset. On false nothing has changed; parseAttribute relies on that and stores the identity
// itself.
bool Transform::setSpecifiedValue(const char* text)
{
    if (std::strcmp(text, "inherit") == 0) {
        m_bSpecifiedInherit = m_bAnimatedInherit = true;
        markStale();
        return true;
    }
    ReffedMatrix parsed;
    if (!ParseTransform()(text, parsed))
        return false;
    m_oSpecified = m_oAnimated = parsed;
    m_bSpecifiedInherit = m_bAnimatedInherit = false;
    markStale();
    return true;
}

// The cast needs the other property to be a Transform too. The matrix with its ref flag is taken;
// the inherit flags stay.
void Transform::copyAnimatedValueFrom(const PropertyBase* other)
{
    if (other && other != this)
        m_oAnimated = static_cast<const Transform*>(other)->m_oAnimated;
}

// Takes the other's specified value for both fields, so a running animation there does not leak
// into the base value here.
void Transform::adoptBaseValueFrom(const PropertyBase& other)
{
    const auto& o = static_cast<const Transform&>(other);
    m_oSpecified = m_oAnimated = o.m_oSpecified;
    m_bSpecifiedInherit = m_bAnimatedInherit = o.m_bSpecifiedInherit;
    markStale();
}

void Motion::resetToBaseValue(const ClockValue& time)
{
    if (!m_bAnimatedInherit)
        m_oAnimated = m_oSpecified;
    resolve(time);
}

// Text other than "inherit" just clears the flag; the matrix is not set from text.
void Motion::setAnimatedValue(bool, const char* text)
{
    m_bAnimatedInherit = std::strcmp(text, "inherit") == 0;
}

// "inherit" is the one text a motion value accepts as its specified value.
bool Motion::setSpecifiedValue(const char* text)
{
    if (std::strcmp(text, "inherit") != 0)
        return false;
    m_bSpecifiedInherit = m_bAnimatedInherit = true;
    markStale();
    return true;
}

void Motion::copyAnimatedValueFrom(const PropertyBase* other)
{
    if (other && other != this)
        m_oAnimated = static_cast<const Motion*>(other)->m_oAnimated;
}

void Motion::adoptBaseValueFrom(const PropertyBase& other)
{
    const auto& o = static_cast<const Motion&>(other);
    m_oSpecified = m_oAnimated = o.m_oSpecified;
    markStale();
}

// --- construction ---

bool (*Locatable::ms_pfnViewportTransform)(XMLDocument*, Matrix&) = nullptr;
// While this is null, getSelfBoundingBox answers false for text and text areas.
bool (*Locatable::ms_pfnTextBBox)(Locatable*, float&, float&, float&, float&, Document*, const ClockValue&) = nullptr;

Locatable::Locatable(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                     XMLDocument* document)
    : Element(parent, name, attributes, kind, this, document), Properties(parentSet(parent)), Focusable(this)
{
    m_pProperties = this;
}

Locatable::Locatable(const Locatable& other, XMLElement* parent, XMLDocument* document)
    : Element(other, this, parent, document), Properties(other, parentSet(parent)), Focusable(other, this)
{
    m_pProperties = this;
    // The copy starts from the base value, whatever an animation had made of the original. The
    // frame record is not copied either, so the copy has none, like an element not yet updated.
    transformProperty.m_oSpecified = transformProperty.m_oAnimated = other.transformProperty.m_oSpecified;
    transformProperty.m_bSpecifiedInherit = transformProperty.m_bAnimatedInherit =
        other.transformProperty.m_bSpecifiedInherit;
    transformProperty.m_eName = other.transformProperty.m_eName;
}

Locatable::~Locatable() = default;

// Replaces any record already there, so references to an earlier one are dead after this call.
Locatable::FrameRecord& Locatable::makeFrame()
{
    m_pFrame = std::make_unique<FrameRecord>();
    return *m_pFrame;
}

const Locatable::FrameRecord& Locatable::initialFrame()
{
    static const FrameRecord& kInitial = *new FrameRecord; // outlives every element at exit
    return kInitial;
}

// Null for no element, for an SVG_NONE node and for an element without a graphic, so callers test
// the result.
Locatable* graphicOf(XMLElement* element)
{
    if (!element || element->kind() == SVG_NONE)
        return nullptr;
    return static_cast<Element*>(element)->graphic();
}

// --- attributes, targets, traits ---

bool Locatable::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::TRANSFORM) {
        if (!transformProperty.setSpecifiedValue(value)) {
            // An unparsable transform is the identity, not an error.
            transformProperty.m_oSpecified = transformProperty.m_oAnimated = ReffedMatrix();
            transformProperty.m_bSpecifiedInherit = transformProperty.m_bAnimatedInherit = false;
            transformProperty.markStale();
            // Comes after markStale and after both values are stored, so the reset starts from the
            // new base value.
            transformProperty.resetToBaseValue(unresolvedTime());
        }
        return true;
    }
    // The first base that takes the attribute ends the search, so this order decides who gets a
    // name that several know.
    if (Properties::parseAttribute(name, value, document()))
        return true;
    if (Element::parseAttribute(name, value))
        return true;
    return Focusable::parseAttribute(name, value, document());
}

// The name must not be null; the empty name selects the motion value, which has no attribute of
// its own to be named by.
AnimationTarget* Locatable::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "transform") == 0)
        return &transformProperty;
    if (!*attributeName)
        return &motionProperty();
    if (AnimationTarget* t = Properties::findTarget(attributeName))
        return t;
    return Focusable::findTarget(attributeName);
}

bool Locatable::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapLocatableTraits.lookup(this, name, info) || Element::lookupTrait(name, info) ||
           Properties::lookupTrait(name, info) || Focusable::lookupTrait(name, info);
}

// The text is written on success alone; a failing id leaves it untouched.
int32_t Locatable::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out)
{
    Matrix m;
    int32_t r = getMatrixTrait(id, animated, time, m);
    if (r == 0)
        out = m.unparse();
    return r;
}

// Id 0, the transform, is the one matrix trait here; other ids return 9. The animated value has to
// be brought up to date before reading, the specified one is stored as set. The copy into a plain
// Matrix drops the ref flag.
int32_t Locatable::getMatrixTrait(int32_t id, bool animated, const ClockValue& time, Matrix& out)
{
    if (id != 0)
        return 9;
    if (animated) {
        transformProperty.bringUpToDate(time);
        out = transformProperty.m_oAnimated;
    } else {
        out = transformProperty.m_oSpecified;
    }
    return 0;
}

int32_t Locatable::setStringTrait(int32_t id, const char* text, XMLDocument*)
{
    if (id != 0)
        return 9;
    ReffedMatrix parsed;
    // "none" skips the parser and leaves the default matrix. Other text that does not parse
    // returns 15 and changes nothing, whereas the same text as an attribute becomes the identity.
    if (std::strcmp(text, "none") != 0 && !ParseTransform()(text, parsed))
        return 15;
    transformProperty.m_oSpecified = transformProperty.m_oAnimated = parsed;
    transformProperty.m_bSpecifiedInherit = transformProperty.m_bAnimatedInherit = false;
    transformProperty.markStale();
    transformProperty.resetToBaseValue(unresolvedTime());
    return 0;
}

int32_t Locatable::setMatrixTrait(int32_t id, const Matrix& m, XMLDocument*)
{
    if (id != 0)
        return 9;
    // The 0 clears ref, so a matrix set this way is relative to the parent even if the transform
    // before it was a ref one.
    transformProperty.m_oSpecified = transformProperty.m_oAnimated = ReffedMatrix(m, 0);
    transformProperty.m_bSpecifiedInherit = transformProperty.m_bAnimatedInherit = false;
    transformProperty.markStale();
    transformProperty.resetToBaseValue(unresolvedTime());
    return 0;
}

bool Locatable::continuousChange() const
{
    return countinuousAnimation();
}

bool Locatable::changesByItself() const
{
    return false;
}

bool Locatable::waitsForMedia() const
{
    return false;
}

bool Locatable::reopenedMedia() const
{
    return false;
}

// --- matrices ---

template <bool Fast, bool Static> Matrix Locatable::matrixOf(const ClockValue& time)
{
    // Both values must be current before they are read below. Fast takes the parent's matrix from
    // its frame record, which is right only once the parent was updated for this frame; otherwise
    // the chain of parents is computed again for the given time. Static leaves continuous movement
    // out: it takes the static motion matrix and, for a continuously animated transform, the
    // specified one.
    transformProperty.bringUpToDate(time);
    bringMotionUpToDate(time);
    Matrix base;
    if (transformProperty.m_oAnimated.ref) {
        // ref(svg, x, y) starts from the document's viewport, not from the parents.
        if (ms_pfnViewportTransform)
            ms_pfnViewportTransform(document(), base);
    } else if (XMLElement* p = XMLElement::parent(); p && p->kind() != SVG_NONE) {
        auto* pe = static_cast<Element*>(p);
        // A parent without a graphic has no record to read, so the fast call is passed on through
        // the Element.
        Locatable* pg = pe->graphic();
        if constexpr (Fast)
            base = pg ? (Static ? pg->readFrame().staticCtmCache : pg->readFrame().ctmCache)
                      : (Static ? pe->static_ctm_fast(time) : pe->ctm_fast(time));
        else
            base = Static ? pe->static_ctm(time) : pe->ctm(time);
    }
    Matrix motion = Static ? staticMotionMatrix() : motionMatrix();
    Matrix transform = transformProperty.m_oAnimated;
    if constexpr (Static) {
        if (transformProperty.m_bContinuous)
            transform = transformProperty.m_oSpecified;
    }
    // Applied to a point from right to left: with a parent translate(100,0), a motion of
    // translate(10,0) and a transform of scale(2), x = 3 becomes 6, then 16, then 116.
    return base * motion * transform;
}

Matrix Locatable::ctm(const ClockValue& time) { return matrixOf<false, false>(time); }
Matrix Locatable::ctm_fast(const ClockValue& time) { return matrixOf<true, false>(time); }
Matrix Locatable::static_ctm(const ClockValue& time) { return matrixOf<false, true>(time); }
Matrix Locatable::static_ctm_fast(const ClockValue& time) { return matrixOf<true, true>(time); }

// --- rendering tree and caches ---

void Locatable::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    FrameRecord* f = frameIfAny();
    if (!f)
        return; // never updated: no group, no engine
    // The cache belongs to a whole group under one root, so one member leaving breaks up the
    // group: the root's context goes and each member forgets the root. The member links are
    // cleared before the list that finds them.
    if (Locatable* root = f->m_pCacheRoot) {
        FrameRecord& r = root->frame();
        r.m_pCacheCtx.reset();
        for (Locatable* m : r.m_vCacheMembers)
            if (FrameRecord* mf = m->frameIfAny())
                mf->m_pCacheRoot = nullptr;
        r.m_pCacheRoot = nullptr;
        r.m_vCacheMembers = vector<Locatable*>();
        f->m_pCacheRoot = nullptr;
    }
    // The engine gets its release call with the container while it still exists; the reset
    // afterwards destroys it.
    if (f->filterEngine)
        f->filterEngine->release(container, time);
    f->filterEngine.reset();
}

// Breaks up the cache group rooted at this element. For an element with display none it goes
// further and drops the cache links of the elements below it as well.
void Locatable::clearCache()
{
    if (FrameRecord* f = frameIfAny()) {
        f->m_pCacheRoot = nullptr;
        f->m_pCacheCtx.reset();
        for (Locatable* m : f->m_vCacheMembers)
            if (FrameRecord* mf = m->frameIfAny())
                mf->m_pCacheRoot = nullptr;
        f->m_vCacheMembers = vector<Locatable*>();
    }
    if (Properties::getChoice(this, PROP_DISPLAY, unresolvedTime()) != kDisplayNone)
        return;
    DOMIteratorShadow it(*this);
    while (it.next(true)) {
        if (auto* e = dynamic_cast<XMLElement*>(it.current())) {
            // frameIfAny is asked first so that the walk makes no records for elements that have
            // none.
            if (Locatable* g = graphicOf(e); g && g->frameIfAny()) {
                g->frame().m_pCacheRoot = nullptr;
                g->frame().m_pCacheCtx.reset();
            }
        }
    }
}

// --- per-frame update ---

bool (*Locatable::ms_pfnCullingRect)(Document*, Region&) = nullptr;
// These hooks may stay null, and callers test them first. Without a culling rectangle nothing is
// culled, without media timing nothing is hidden for its time, and without the filtered-subtree
// hook each element takes the ordinary visibility test.
bool (*Locatable::ms_pfnInsideFilteredSubtree)(Document*) = nullptr;
void (*Locatable::ms_pfnPushFilterRegions)(Document*, FilterEngine*) = nullptr;
bool (*Locatable::ms_pfnMediaTiming)(Locatable*, MediaTiming&) = nullptr;
void (*Locatable::ms_pfnNotifyInvisible)(Element*, Document*) = nullptr;
bool (*Locatable::ms_pfnBeingEdited)(const Locatable*) = nullptr;

namespace {

// Clock values as the media timing rule orders them; a media clock value never compares.
bool beginAtOrBefore(const ClockValue& begin, const ClockValue& t)
{
    // The order is resolved times by ticks, then Indefinite, then Unresolved. Two Indefinite
    // values give false, as does a begin that is Unresolved.
    if (begin.kind == ClockValue::Resolved)
        return (t.kind == ClockValue::Resolved && t.ticks >= begin.ticks) || t.kind == ClockValue::Indefinite ||
               t.kind == ClockValue::Unresolved;
    return begin.kind == ClockValue::Indefinite && t.kind == ClockValue::Unresolved;
}

// The end is exclusive: with a begin of 0 and an end of 1000 ticks, 999 is inside and 1000 is not.
bool beforeEnd(const ClockValue& t, const ClockValue& end)
{
    if (t.kind == ClockValue::Resolved)
        return (end.kind == ClockValue::Resolved && end.ticks > t.ticks) || end.kind == ClockValue::Indefinite ||
               end.kind == ClockValue::Unresolved;
    return t.kind == ClockValue::Indefinite && end.kind == ClockValue::Unresolved;
}

// Two Indefinite or two Unresolved values are the same; ticks count for resolved ones alone.
bool sameClock(const ClockValue& a, const ClockValue& b)
{
    if (a.kind != b.kind || a.kind == ClockValue::Media)
        return false;
    return a.kind != ClockValue::Resolved || a.ticks == b.ticks;
}

// Kinds whose paint parameters the update leaves alone (they paint through their own parts).
bool ownPaintKind(SVGElement k)
{
    switch (k) {
    case SVG_ANIMATION: case SVG_AUDIO: case SVG_CANVAS: case SVG_FOREIGN_OBJECT: case SVG_IFRAME: case SVG_IMAGE:
    case SVG_TEXT: case SVG_TEXT_AREA: case SVG_VIDEO:
        return true;
    default:
        return false;
    }
}

// The text of the resolved filter property as a local reference: "url(#id)" gives "id",
// anything else the empty text.
std::string localReference(const std::string& text)
{
    if (text.empty() || text == "none")
        return {};
    std::string iri;
    // "url(#blur)" gives "#blur" and then "blur". A lone "#" is too short, and a reference into
    // another document does not start with "#".
    if (!parseFuncXMLRI(text, iri) || iri.size() < 2 || iri[0] != '#')
        return {};
    return iri.substr(1);
}

// The integer box of a float box, floors of the minima and ceilings of the maxima.
Region widened(float x0, float y0, float x1, float y1)
{
    // The minima and maxima are taken first, so swapped corners still give an ordered box.
    // Rounding goes outwards: -0.5 to 3.1 becomes -1 to 4.
    return Region{static_cast<int32_t>(std::floor(std::min(x0, x1))), static_cast<int32_t>(std::floor(std::min(y0, y1))),
                  static_cast<int32_t>(std::ceil(std::max(x0, x1))), static_cast<int32_t>(std::ceil(std::max(y0, y1)))};
}

// More than 2 pixels each way inside the culling rectangle (a negative extent counts as 0).
bool reachesCulling(const Region& box, const Region& culling)
{
    // With a culling rectangle from 0 to 100, a box from 98 to 200 overlaps by 2 and is culled;
    // one from 97 overlaps by 3 and stays, if the other axis passes too.
    const int32_t left = std::max(box.x0, culling.x0), top = std::max(box.y0, culling.y0);
    const int32_t right = std::min(box.x1, culling.x1), bottom = std::min(box.y1, culling.y1);
    return right - left > 2 && bottom - top > 2;
}

} // namespace

// Media shows inside its interval, or when its state holds the last picture and it was not
// removed, or when it is to be shown before it begins. State 3 holds at the exact end of the
// interval, and beyond it with freeze.
bool Locatable::mediaTimingVisible(const MediaTiming& timing, const ClockValue& t)
{
    if (beginAtOrBefore(timing.begin, t) && beforeEnd(t, timing.activeEnd))
        return true; // inside its interval
    const bool held = timing.state == 5 || (timing.state == 3 && (sameClock(t, timing.activeEnd) || timing.freeze));
    if (held && !timing.removed)
        return true;
    return timing.shownBeforeBegin;
}

// Any one failing test hides the element. The fast flag changes just the matrix for the media box:
// the cached one needs this frame's update, the other is computed for the given time.
bool Locatable::visibilityTest(Document* document, const ClockValue& time, bool fast)
{
    bool result = true;
    if (!contentReady())
        result = false;
    if (!ok(document))
        result = false;
    if (Properties::getChoice(this, PROP_DISPLAY, time) == kDisplayNone)
        result = false;
    // Written as a negation so that a NaN opacity hides the element too.
    if (!(Properties::getNumber(this, PROP_OPACITY, time) > 0.0f))
        result = false;
    SVGElement k = kind();
    if (!isGroupKind(k) && Properties::getChoice(this, PROP_VISIBILITY, time) == 1)
        result = false;
    switch (k) {
    case SVG_CIRCLE: case SVG_ELLIPSE: case SVG_PATH: case SVG_POLYGON: case SVG_POLYLINE: case SVG_RECT:
        // A shape needs both paints missing to be hidden, while a line below depends on its stroke
        // alone, having no inside to fill.
        if (getPaint(this, PROP_FILL, time).kind == PaintSpec::KindNone &&
            getPaint(this, PROP_STROKE, time).kind == PaintSpec::KindNone)
            result = false;
        break;
    case SVG_LINE: case SVG_FOCUS_HIGHLIGHT:
        if (getPaint(this, PROP_STROKE, time).kind == PaintSpec::KindNone)
            result = false;
        break;
    case SVG_ANIMATION: case SVG_IMAGE: case SVG_VIDEO: {
        float x0, y0, x1, y1;
        Region culling;
        // Culling needs both the element's box and the document's rectangle; when either cannot be
        // had, the element is not hidden by this test.
        if (getBoundingBox(fast ? frame().ctmCache : ctm(time), true, x0, y0, x1, y1, document, time) &&
            ms_pfnCullingRect && ms_pfnCullingRect(document, culling) &&
            !reachesCulling(widened(x0, y0, x1, y1), culling))
            result = false;
        MediaTiming timing;
        // Images have no timing to ask about.
        if (k != SVG_IMAGE && ms_pfnMediaTiming && ms_pfnMediaTiming(this, timing) &&
            !mediaTimingVisible(timing, time))
            result = false;
        break;
    }
    case SVG_TEXT: case SVG_TEXT_AREA:
        // An element being edited shows its caret even when empty.
        if (!firstChild() && !(ms_pfnBeingEdited && ms_pfnBeingEdited(this)))
            result = false;
        break;
    case SVG_FOREIGN_OBJECT:
        if (!firstChild())
            result = false;
        break;
    default:
        break;
    }
    return result;
}

bool Locatable::isVisible(Document* document, const ClockValue& time)
{
    return visibilityTest(document, time, false);
}

bool Locatable::visible_fast(Document* document, const ClockValue& time)
{
    return visibilityTest(document, time, true);
}

// Walks the groups below this element and tells the media and web content found there. It does not
// enter non-group elements, so what is inside a foreign object is not told separately.
void Locatable::notifyInvisibleBelow(Document* document)
{
    if (!ms_pfnNotifyInvisible)
        return;
    DOMIteratorShadow it(*this);
    // Each call to next takes the decision made for the node before it; true at first lets the
    // walk enter this element.
    bool descend = true;
    while (it.next(descend)) {
        // Reset before the early continues, so that text nodes and SVG_NONE nodes are stepped
        // over, not entered.
        descend = false;
        XMLNode* n = it.current();
        if (!n || !n->isElement())
            continue;
        auto* x = static_cast<XMLElement*>(n);
        const SVGElement k = x->kind();
        if (k == SVG_NONE)
            continue;
        descend = isGroupKind(k);
        switch (k) {
        case SVG_ANIMATION: case SVG_AUDIO: case SVG_IMAGE: case SVG_VIDEO: case SVG_FOREIGN_OBJECT: case SVG_IFRAME:
            ms_pfnNotifyInvisible(static_cast<Element*>(x), document);
            break;
        default:
            break;
        }
    }
}

// The full update of one element. Parents must have been updated for the same time, because the
// matrices and the clip regions build on theirs. The prev fields still hold the last frame until
// cacheTransform runs, and most comparisons count only if the element was visible then. The early
// returns for hidden elements leave the later fields as they were.
void Locatable::applyAnimationAfter(const ClockValue& time, Document* document)
{
    FrameRecord& f = frame();
    Element::applyAnimationAfter(time, document);
    f.geometryChanged = f.drawingChanged = f.filterChanged = f.paintChanged = f.singleColour = false;
    f.opacity = Properties::getNumber(this, PROP_OPACITY, time);
    // Both matrices are stored before any return, also for hidden elements, since children on the
    // fast path read them.
    f.ctmCache = ctm_fast(time);
    f.staticCtmCache = static_ctm_fast(time);

    // The filter: whether its result reaches the frame at all.
    std::string filter;
    if (PropertyBase* p = Properties::findProperty(this, PROP_FILTER, time))
        filter = static_cast<String*>(p)->m_oAnimated;
    filterRef = localReference(filter);
    if (f.wasVisible)
        f.filterChanged = filterRef != f.prevFilterRef;
    f.filterSpec = nullptr;
    XMLElement* filterElement =
        filterRef.empty() || !XMLElement::document() ? nullptr : XMLElement::document()->getElementById(filterRef);
    bool hidden = false;
    // A reference to a missing element, or to one that is no filter, counts as no filter. An
    // engine left from before is released and dropped; painted is settled by the visibility test
    // further down.
    if (!filterElement || filterElement->kind() != SVG_FILTER) {
        if (f.filterEngine)
            f.filterEngine->release(document, time);
        f.filterEngine.reset();
        f.painted = true;
        f.filterHidden = false;
    } else {
        const FilterSpec* spec =
            FilterEngine::ms_pfnFilterSpec ? FilterEngine::ms_pfnFilterSpec(static_cast<Element*>(filterElement), time)
                                           : nullptr;
        if (!f.filterEngine) {
            f.filterEngine.reset(FilterEngine::make(this));
            // A filter that is new on an element already on screen is a change; for one just
            // coming into view, being shown is the change.
            f.filterChanged = f.wasVisible;
        } else if (f.wasVisible) {
            // Must come before setSpec, which replaces the description that the new one is
            // compared with.
            f.filterChanged |= !f.filterEngine->sameSpec(spec);
        }
        f.filterEngine->setSpec(spec);
        f.filterSpec = spec;
        f.filterEngine->prerun(document, time);
        Region culling;
        // The box of the filter's result decides, not that of the element, because a filter can
        // move or enlarge what it draws. Without a culling rectangle the result counts as painted.
        f.painted = !ms_pfnCullingRect || !ms_pfnCullingRect(document, culling) ||
                    reachesCulling(f.filterEngine->deviceBox(), culling);
        // The call stands first in the condition so that it runs in each frame, also when the
        // element was not visible.
        if (f.filterEngine->animateImages(document, time, f.painted) && f.wasVisible)
            f.filterChanged = true;
        if (f.painted) {
            if (ms_pfnPushFilterRegions)
                ms_pfnPushFilterRegions(document, f.filterEngine.get());
            f.filterHidden = false;
        } else {
            // Kept in the record because applyAnimationAfterLight does no culling of its own and
            // needs this to keep the element hidden.
            f.filterHidden = true;
            f.visible = false;
            f.filterChanged = false;
            hidden = true;
        }
    }

    if (!hidden) {
        if (ms_pfnInsideFilteredSubtree && ms_pfnInsideFilteredSubtree(document)) {
            // Below a filter nothing is culled (the filter may bring it into view), but what the
            // document hides (a display or visibility a script or an animation set) stays hidden.
            f.visible = Properties::getChoice(this, PROP_DISPLAY, time) != kDisplayNone &&
                        (isGroupKind(kind()) || Properties::getChoice(this, PROP_VISIBILITY, time) != 1);
            // With an engine, painted was already decided by the filter's box and must not be
            // overwritten here.
            if (!f.filterEngine)
                f.painted = true;
        } else {
            f.visible = visible_fast(document, time);
            if (!f.filterEngine)
                f.painted = f.visible;
        }
    }
    if (!f.visible) {
        f.filterChanged = false;
        // Media and web content below a group that stops being shown are told so; paint
        // parameters, clip reference and clip rectangles keep last frame's values.
        if (isGroupKind(kind()) && f.wasVisible)
            notifyInvisibleBelow(document);
        return;
    }

    SVGElement k = kind();
    if (!isGroupKind(k) && !ownPaintKind(k)) {
        f.paintParams.set(this, XMLElement::document(), time);
        if (k == SVG_LINE)
            f.paintParams.fill = PaintServer(); // a line has no inside
        // Opacity, with the one paint of a gradient shape folded in so that it paints in one pass.
        if (isShapeKind(k) || k == SVG_LINE) {
            bool fillNone = f.paintParams.fill.type == PaintServer::NONE;
            bool strokeNone = f.paintParams.stroke.type == PaintServer::NONE;
            // Allowed only while the other paint is none, as the element's opacity acts on both. A
            // gradient stroke at 0.5 on an element at 0.8 without fill becomes opacity 0.4 with a
            // stroke opacity of 1.
            if (f.paintParams.strokeOpacity < 1 && isGradient(f.paintParams.stroke) && fillNone) {
                f.opacity *= f.paintParams.strokeOpacity;
                f.paintParams.strokeOpacity = 1;
            } else if (f.paintParams.fillOpacity < 1 && isGradient(f.paintParams.fill) && strokeNone) {
                f.opacity *= f.paintParams.fillOpacity;
                f.paintParams.fillOpacity = 1;
            }
        }
        f.singleColour = f.paintParams.checkSingleColor(&f.singleColourSpec, &f.singleColourAlpha);
        if (f.wasVisible) {
            // Going from one colour to several or back is a paint change. Within a single colour,
            // a shape change marks the paint, while a mere colour change marks geometry and
            // drawing instead.
            if (f.singleColour != f.prevSingleColour) {
                f.paintChanged = true;
            } else if (f.singleColour) {
                bool shape = false, colour = false;
                f.paintParams.checkChangesSingleColor(f.prevPaintParams, &shape, &colour);
                f.paintChanged |= shape;
                f.geometryChanged |= colour;
                f.drawingChanged |= colour;
            } else {
                f.paintChanged = f.paintParams.checkChanges(f.prevPaintParams);
            }
        }
    }

    std::string clip;
    if (PropertyBase* p = Properties::findProperty(this, PROP_CLIP_PATH, time))
        clip = fragmentOf(static_cast<String*>(p)->m_oAnimated);
    // Compared with the last frame even if the element was not visible then, unlike the paint and
    // opacity comparisons.
    f.clipRef = clip;
    f.drawingChanged |= f.clipRef != f.prevClipRef;
    f.geometryChanged |= f.drawingChanged;
    if (!f.clipRef.empty() && (ClipPath::inReferenceCycle(XMLElement::document(), f.clipRef, time) ||
                               ClipPath::holdsNonFiniteShape(XMLElement::document(), f.clipRef, time))) {
        // A clip reference that comes back to itself, or a clip path whose shape is not finite,
        // is an error: the element is not painted.
        f.visible = false;
        f.painted = false;
        return;
    }

    // A continuous animation counts as moving in each frame, even when two frames give equal
    // matrices.
    f.geometryChanged |= transformProperty.m_bContinuous || motionContinuous();
    if (f.wasVisible) {
        f.drawingChanged |= f.opacity != f.prevOpacity;
        // A drawing change, opacity included, also sets geometryChanged; noteChanges has to tell
        // the two apart again.
        f.geometryChanged |= !sameSix(transformProperty.m_oAnimated, f.prevTransform) ||
                             !sameSix(motionMatrix(), f.prevMotion) || f.drawingChanged;
    }
    if (transformProperty.m_oAnimated.ref) {
        // Such an element does not inherit its parent's matrix, so it must see the parent move.
        if (Locatable* pg = graphicOf(XMLElement::parent())) {
            pg->transformProperty.bringUpToDate(time);
            // The parent's prevTransform must still be last frame's, so cacheTransform may not run
            // for the parent before its children are updated.
            f.geometryChanged |= !sameSix(pg->transformProperty.m_oAnimated, pg->readFrame().prevTransform);
        }
    }
    // The width of a non-scaling stroke is fixed on the screen, so relative to the shape it
    // changes with the matrix, and the outline has to be made again.
    if (f.paintParams.nonScalingStroke && f.paintParams.stroke.type != PaintServer::NONE && !ownPaintKind(k) &&
        f.wasVisible)
        f.paintChanged |= !sameSix(f.ctmCache, f.prevCtm);

    Locatable* up = nullptr;
    // Elements without a graphic in between are skipped. The list is taken afresh each frame, so
    // the element's own box appended below does not pile up from frame to frame.
    for (XMLElement* p = XMLElement::parent(); p && !up; p = p->parent())
        up = graphicOf(p);
    if (up)
        f.clipRegions = up->readFrame().clipRegions;
    else
        f.clipRegions = vector<Region>();

    // Own clip rectangle, after the ancestors' ones.
    float rect[4];
    Region box;
    const int own = f.clipRef.empty() ? 0 : ClipPath::deviceClipBox(*this, f.clipRef, time, rect, box);
    if (own < 0) {
        // A clip rectangle that is not finite clips to nothing anyone can draw: not painted.
        f.visible = false;
        f.painted = false;
        return;
    }
    if (own > 0) {
        // Compared before the copy below overwrites clipRect. The floats are used because a small
        // move can leave the integer box unchanged.
        if (f.wasVisible && (rect[0] != f.clipRect[0] || rect[1] != f.clipRect[1] || rect[2] != f.clipRect[2] ||
                             rect[3] != f.clipRect[3]))
            f.geometryChanged = f.drawingChanged = true;
        f.clipRegions.append(box);
        std::copy(rect, rect + 4, f.clipRect);
    }
}

// A cheaper update that keeps the paint, clip and filter results of the last full one. It uses the
// plain matrix calls, so it does not depend on the parents' caches being current.
void Locatable::applyAnimationAfterLight(const ClockValue& time, Document*)
{
    FrameRecord& f = frame();
    f.paintChanged = false;
    f.visible = contentReady();
    f.ctmCache = ctm(time);
    f.staticCtmCache = static_ctm(time);
    if (f.filterHidden)
        f.visible = false;
}

// Has to run after applyAnimationAfter and before cacheTransform, which makes the prev fields
// equal to the current ones and so hides each difference. An element without a change takes no
// stamp.
void Locatable::noteChanges()
{
    FrameRecord& f = frame();
    // Opacity is kept apart from what is passed down. A fade from 1 to 0.5 alone sets
    // drawingChanged, yet it moves ownStamp and treeStamp and leaves passedStamp as it was.
    const bool opacity = f.wasVisible && f.opacity != f.prevOpacity;
    // What its children see change: paint, filter, shown or not, its shape or clip.
    const bool passed = f.paintChanged || f.filterChanged || f.visible != f.wasVisible || f.painted != f.wasPainted ||
                        f.clipRef != f.prevClipRef || (f.drawingChanged && !opacity);
    const bool own = passed || opacity || f.drawingChanged;
    // Any other change of its geometry is one of its pose (transform, motion, a use's place).
    const bool pose = f.geometryChanged && !own;
    if (!own && !pose)
        return;
    const uint64_t s = XMLNode::nextChangeStamp();
    if (own)
        f.ownStamp = f.treeStamp = s;
    if (passed)
        f.passedStamp = s;
    // A mere change of place leaves the element's own treeStamp alone; the ancestors' treeStamps
    // move in the loop below, because to them the picture has changed.
    if (pose)
        f.poseStamp = s;
    for (XMLElement* p = XMLElement::parent(); p; p = p->parent())
        if (Locatable* g = graphicOf(p))
            g->frame().treeStamp = s;
}

// Closes the frame for this element by making its current values the ones the next update compares
// with. An unresolved time skips the refresh and stores the matrices as they stand.
void Locatable::cacheTransform(const ClockValue& time)
{
    FrameRecord& f = frame();
    if (time.isResolved()) {
        transformProperty.bringUpToDate(time);
        bringMotionUpToDate(time);
    }
    f.prevTransform = transformProperty.m_oAnimated;
    f.prevMotion = motionMatrix();
    f.prevCtm = f.ctmCache;
    f.wasVisible = f.visible;
    f.wasPainted = f.painted;
    f.prevPaintParams = f.paintParams;
    f.prevOpacity = f.opacity;
    f.prevClipRef = f.clipRef;
    f.prevSingleColour = f.singleColour;
    f.prevFilterRef = filterRef;
}

// --- boxes ---

bool Locatable::getDeviceBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                                     const ClockValue& time)
{
    return getBoundingBox(ctm(time), true, x0, y0, x1, y1, document, time);
}

// Needs this frame's matrix caches. On false the four coordinates are not written; exact is false
// in both cases.
bool Locatable::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                          const ClockValue& time, PaintCtx*, Region* staticBox)
{
    exact = false;
    float fx0, fy0, fx1, fy1;
    if (!getBoundingBox(frame().ctmCache, true, fx0, fy0, fx1, fy1, document, time))
        return false;
    auto toInt = deviceCoordinate;
    // Rounded outwards so that partly covered pixels are inside: 10.3 to 20.1 becomes 10 to 21.
    x0 = toInt(std::floor(fx0));
    y0 = toInt(std::floor(fy0));
    x1 = toInt(std::ceil(fx1));
    y1 = toInt(std::ceil(fy1));
    // The static box is optional: if it cannot be had, it is left as given and the result is still
    // true.
    if (staticBox && getBoundingBox(frame().staticCtmCache, true, fx0, fy0, fx1, fy1, document, time)) {
        staticBox->x0 = toInt(std::floor(fx0));
        staticBox->y0 = toInt(std::floor(fy0));
        staticBox->x1 = toInt(std::ceil(fx1));
        staticBox->y1 = toInt(std::ceil(fy1));
    }
    return true;
}

// Takes the frame transform out of the element's matrix: with a frame of translate(50,0) and a
// matrix of translate(70,0) the result is translate(20,0). Without the hook the frame is the
// identity. When the frame has no inverse the answer is false, but out has been written by then.
bool Locatable::getClientCTM(Matrix& out, const ClockValue& time)
{
    if (!document() || !inRenderingTree())
        return false;
    Matrix frame;
    if (Properties::PaintParams::ms_pfnFrameTransform)
        Properties::PaintParams::ms_pfnFrameTransform(document(), frame);
    bool ok = false;
    out = frame.inv(&ok);
    if (!ok)
        return false;
    out = out * ctm(time);
    return true;
}

bool Locatable::getSelfBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                                   const ClockValue& time)
{
    if (!XMLElement::document())
        return false;
    if (kind() == SVG_TEXT || kind() == SVG_TEXT_AREA)
        return ms_pfnTextBBox && ms_pfnTextBBox(this, x0, y0, x1, y1, document, time);
    // The identity matrix keeps the box in the element's own coordinates.
    return getBoundingBox(Matrix(), false, x0, y0, x1, y1, document, time);
}

bool Locatable::getClientBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                                     const ClockValue& time)
{
    Matrix m;
    if (!getClientCTM(m, time))
        return false;
    return getBoundingBox(m, false, x0, y0, x1, y1, document, time);
}

// Box of the transformed points, padded for a stroke that is present and has a width above 0.
// Under scale(2) a width of 3 adds 6 on each side, twice the 3 that a plain edge reaches. The
// absolute coefficients keep the padding positive under mirroring and right under rotation.
void Locatable::boundingBoxOfPolygon(const Matrix& m, const ClockValue& time, bool withStroke, const float* points,
                                     int count, float* x0, float* y0, float* x1, float* y1)
{
    m.boundingBoxOfPoints(points, count, x0, y0, x1, y1);
    if (!withStroke || getPaint(this, PROP_STROKE, time).kind == PaintSpec::KindNone)
        return;
    float w = Properties::getNumber(this, PROP_STROKE_WIDTH, time);
    // Also turns away a NaN width, which would spoil all four sides.
    if (!(w > 0))
        return;
    // The full width on each side, which also covers the corners of joins.
    float dx = (std::fabs(m.a) + std::fabs(m.c)) * w;
    float dy = (std::fabs(m.b) + std::fabs(m.d)) * w;
    *x0 -= dx;
    *x1 += dx;
    *y0 -= dy;
    *y1 += dy;
}

void Locatable::boundingBoxOfRegion(const Matrix& m, const ClockValue& time, bool withStroke, float rx0, float ry0,
                                    float rx1, float ry1, float* x0, float* y0, float* x1, float* y1)
{
    // All four corners are needed: turned by 45 degrees, a unit square's corners (0,0) and (1,1)
    // share one x, and the width comes from the other two.
    const float pts[8] = {rx0, ry0, rx1, ry0, rx0, ry1, rx1, ry1};
    boundingBoxOfPolygon(m, time, withStroke, pts, 4, x0, y0, x1, y1);
}

bool Locatable::drawsFast(const ClockValue&) { return false; }

bool Locatable::isPointIn(PaintCtx*, InTest, float, float, Document*, const ClockValue&) { return false; }

// --- painting helpers ---

void Locatable::fillAndStroke(PaintCtx* ctx, const PathSpec& path, float opacityArg, Document* document,
                              const ClockValue& time)
{
    // A gradient whose units are not 1 is laid out relative to the element's box, so the box is
    // set on the context before painting. When there is no box the setting is cancelled, so that
    // one from an earlier element does not apply.
    auto bboxUnits = [](const PaintServer& p) { return isGradient(p) && p.units != 1; };
    if (bboxUnits(paintParams().stroke) || bboxUnits(paintParams().fill)) {
        float x0, y0, x1, y1;
        if (getBoundingBox(Matrix(), false, x0, y0, x1, y1, document, time))
            ctx->setGradientBoundingBox(x0, y0, x1, y1);
        else
            ctx->cancelGradientBoundingBox();
    }
    ctx->fillAndStroke(frame().ctmCache, path, paintParams(), opacityArg, frame().clipRegions, false);
}

void Locatable::stroke(PaintCtx* ctx, const PathSpec& path, float opacityArg, Document* document,
                       const ClockValue& time)
{
    // The fill is not looked at here, since this call paints the stroke alone.
    if (isGradient(paintParams().stroke) && paintParams().stroke.units != 1) {
        float x0, y0, x1, y1;
        if (getBoundingBox(Matrix(), false, x0, y0, x1, y1, document, time))
            ctx->setGradientBoundingBox(x0, y0, x1, y1);
        else
            ctx->cancelGradientBoundingBox();
    }
    ctx->stroke(frame().ctmCache, path, paintParams(), opacityArg, frame().clipRegions);
}

// --- hit tests ---

bool Locatable::isPointerEventsTarget(PaintCtx* ctx, float x, float y, Document* document, const ClockValue& time)
{
    // Kinds outside this list, groups among them, are not hit themselves.
    switch (kind()) {
    case SVG_ANIMATION: case SVG_CANVAS: case SVG_CIRCLE: case SVG_ELLIPSE: case SVG_FOREIGN_OBJECT:
    case SVG_IFRAME: case SVG_IMAGE: case SVG_LINE: case SVG_PATH: case SVG_POLYGON: case SVG_POLYLINE:
    case SVG_RECT: case SVG_TEXT: case SVG_TEXT_AREA: case SVG_VIDEO:
        break;
    default:
        return false;
    }
    int pe = Properties::getChoice(this, PROP_POINTER_EVENTS, time);
    if (pe == 0)
        return false;
    // Modes 2 to 5 and 6 to 9 test the same areas in the table below; the first four also need the
    // element to be visible.
    if (pe >= 2 && pe <= 5 && !isVisible(document, time))
        return false;
    Matrix m = ctm(time);
    InTest mode = InTestBoundingBox;
    // A text area in mode 1 skips the box rejection and leaves the decision to its own isPointIn.
    if (!(kind() == SVG_TEXT_AREA && pe == 1)) {
        float x0, y0, x1, y1;
        if (!getDeviceBoundingBox(x0, y0, x1, y1, document, time))
            return false;
        if (paintParams().stroke.type == PaintServer::NONE && (pe == 4 || pe == 5 || pe == 8 || pe == 9)) {
            // These modes hit the stroke area even where no stroke is painted.
            float w = paintParams().strokeWidth;
            float dx = (std::fabs(m.a) + std::fabs(m.c)) * w, dy = (std::fabs(m.b) + std::fabs(m.d)) * w;
            x0 -= dx;
            x1 += dx;
            y0 -= dy;
            y1 += dy;
        }
        // A quick rejection in device coordinates, edges included, before the exact test in the
        // element's coordinates.
        if (x < x0 || x > x1 || y < y0 || y > y1)
            return false;
        static const InTest modes[10] = {InTestNone,         InTestBoundingBox, InTestPainted, InTestFill,
                                         InTestStroke,       InTestFillOrStroke, InTestPainted, InTestFill,
                                         InTestStroke,       InTestFillOrStroke};
        mode = pe < 10 ? modes[pe] : InTestNone;
    }
    bool invertible = false;
    Matrix inv = m.inv(&invertible);
    // A matrix such as scale(0) flattens the element, so no device point leads back to a point in
    // it.
    if (!invertible)
        return false;
    float ux, uy;
    // The exact test works in the element's coordinates: under translate(10,0) with scale(2),
    // device x = 30 is x = 10 there.
    inv.apply(x, y, &ux, &uy);
    return isPointIn(ctx, mode, ux, uy, document, time);
}

// Animations, foreign objects and iframes answer to touch by visibility and box, whatever their
// pointer-events value; other kinds follow the pointer rules.
bool Locatable::isTouchEventsTarget(PaintCtx* ctx, float x, float y, Document* document, const ClockValue& time)
{
    SVGElement k = kind();
    if (k != SVG_ANIMATION && k != SVG_FOREIGN_OBJECT && k != SVG_IFRAME)
        return isPointerEventsTarget(ctx, x, y, document, time);
    if (!isVisible(document, time))
        return false;
    float x0, y0, x1, y1;
    if (!getDeviceBoundingBox(x0, y0, x1, y1, document, time) || x < x0 || x > x1 || y < y0 || y > y1)
        return false;
    bool invertible = false;
    Matrix inv = ctm(time).inv(&invertible);
    if (!invertible)
        return false;
    float ux, uy;
    inv.apply(x, y, &ux, &uy);
    // The mode is fixed to painted here because no pointer-events value was read.
    return isPointIn(ctx, InTestPainted, ux, uy, document, time);
}

} // namespace svg
