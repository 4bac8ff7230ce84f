/*
 * Keeps a use element's instance in step with its href and places that instance by x and y. After
 * animation is applied, applyAnimationAfter refreshes the instance and compares x and y with the
 * position last painted; paintWithOpacity then records the new position and clears the instance's
 * change flag. The matrix methods append the translation to the element's own matrix, while the
 * bounding box methods hand x and y over separately. Box queries refresh the instance first, so
 * they also work between frames.
 */
#include "device/svglib/smil/Use.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "utils/XMLNamespaces.h"

#include <cmath>
#include <cstring>

namespace svg {

namespace {

// The time given when a value is resolved straight after being written, with no sample time at
// hand.
const ClockValue& indefinite()
{
    static const ClockValue t(ClockValue::Indefinite, svg::ticks(0));
    return t;
}

Container* containerOf(XMLDocument* document)
{
    return document ? document->asContainer() : nullptr;
}

// The seam through which the element base finds the holder of a use element's instance.
void installInstanceSeams()
{
    // Installed once and kept: later use elements find the pointer already set.
    if (!Element::ms_pfnInstanceHolder)
        Element::ms_pfnInstanceHolder = [](const Element* use) -> InstanceUser* {
            if (!use || use->kind() != SVG_USE)
                return nullptr;
            // The cast goes through Use because InstanceUser is its second base and the pointer
            // has to be adjusted. The kind check above is what makes the downcast valid.
            return static_cast<Use*>(const_cast<Element*>(use)->graphic());
        };
}

} // namespace

UseNumber::UseNumber()
{
    m_eName = PROPERTY_COUNT;
    setDefault(0);
}

UseNumber::UseNumber(const UseNumber& source) : Number(source, nullptr)
{
    markStale();
}

// Only "inherit" needs work here; an ordinary animated value is left as it is. Clearing the flag
// makes the 0 count as the resolved value.
void UseNumber::resolve(const ClockValue&)
{
    if (m_bAnimatedInherit) {
        m_oAnimated = 0;
        m_bAnimatedInherit = false;
    }
}

// Read x and y through this rather than from m_oAnimated, which may be out of date.
float UseNumber::at(const ClockValue& time)
{
    bringUpToDate(time);
    return m_oAnimated;
}

// Attributes are parsed in this body because virtual calls made from a base constructor would not
// reach Use::parseAttribute. The empty href comes first so that a parsed one replaces it.
Use::Use(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Locatable(parent, XMLName(SVG::USE, XMLNamespaces::SVG), attributes, SVG_USE, document)
{
    m_oHref.m_eName = PROPERTY_COUNT;
    setHref("");
    installInstanceSeams();
    parseAttributes();
}

// Takes over the specified href for both values, so an animated href of the source does not carry
// over. The InstanceUser part is default constructed: the copy has no share in the source's
// instance and gets its own at its first updateInstance.
Use::Use(const Use& other, XMLElement* parent, XMLDocument* document)
    : Locatable(other, parent, document), m_oX(other.m_oX), m_oY(other.m_oY)
{
    m_oHref.m_eName = PROPERTY_COUNT;
    m_oHref.m_oSpecified = m_oHref.m_oAnimated = other.m_oHref.m_oSpecified;
    m_oHref.m_bSpecifiedInherit = m_oHref.m_bAnimatedInherit = other.m_oHref.m_bSpecifiedInherit;
    m_oHref.markStale();
}

Use::~Use()
{
    // A tree freed without clear must not leave its instance behind.
    clearInstanceRoot();
}

// The instance goes first, while the element's own state is still intact for the base to clear.
void Use::clear()
{
    clearInstanceRoot();
    Locatable::clear();
}

// Writes the specified and the animated value together, so the new reference holds until an
// animation changes it. Null counts as an empty reference.
void Use::setHref(const char* text)
{
    m_oHref.m_oSpecified = text ? text : "";
    m_oHref.m_bSpecifiedInherit = m_oHref.m_bAnimatedInherit = false;
    m_oHref.markStale();
    m_oHref.m_oAnimated = m_oHref.m_oSpecified;
    m_oHref.resolve(indefinite());
}

// The word "inherit" must match exactly. Text that is no number gives 0 instead of keeping the
// earlier value, and the attribute still counts as handled.
void Use::parseCoordinate(UseNumber& value, const char* text)
{
    if (std::strcmp(text, "inherit") == 0) {
        value.m_bSpecifiedInherit = value.m_bAnimatedInherit = true;
        value.markStale();
        return;
    }
    float v = 0;
    value.m_bSpecifiedInherit = value.m_bAnimatedInherit = false;
    value.markStale();
    if (ParseNumber()(text, v)) {
        value.m_oSpecified = value.m_oAnimated = v;
    } else {
        value.m_oSpecified = value.m_oAnimated = 0;
        value.resolve(indefinite());
    }
}

bool Use::parseAttribute(const XMLName& name, const char* value)
{
    const char* text = value ? value : "";
    if (name.ns == XMLNamespaces::SVG && (name.name == SVG::X || name.name == SVG::Y)) {
        parseCoordinate(name.name == SVG::X ? m_oX : m_oY, text);
        return true;
    }
    // An href in the SVG namespace is looked up against the element's attribute map, not against
    // what has been parsed so far, so the map must be filled before parsing starts. If the XLink
    // form is present, the plain one goes on to the base.
    if (name.name == SVG::HREF) {
        if (name.ns == XMLNamespaces::XLINK) {
            setHref(text);
            return true;
        }
        // xlink:href wins whatever the attribute order.
        if (name.ns == XMLNamespaces::SVG && !m_oAttributes.get(XMLName(SVG::HREF, XMLNamespaces::XLINK))) {
            setHref(text);
            return true;
        }
    }
    return Locatable::parseAttribute(name, value);
}

XMLElement* Use::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Use(*this, parent, document);
}

AnimationTarget* Use::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "x") == 0)
        return &m_oX;
    if (std::strcmp(attributeName, "y") == 0)
        return &m_oY;
    if (std::strcmp(attributeName, "href") == 0)
        return &m_oHref;
    return Locatable::findTarget(attributeName);
}

const std::string& Use::href(const ClockValue& time)
{
    m_oHref.bringUpToDate(time);
    return m_oHref.m_oAnimated;
}

void Use::updateInstance(const ClockValue& time)
{
    // A copy, because href returns a reference into m_oHref and that text can change when the
    // property is next updated.
    const std::string reference = href(time);
    instanciate(this, containerOf(m_pDocument), time, reference);
}

// The instance is refreshed even when the element is invisible; the change flags are raised only
// for a visible one.
void Use::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Locatable::applyAnimationAfter(time, document);
    updateInstance(time);
    if (!frame().visible)
        return;
    // A changed instance means a repaint only if something was painted before.
    if (instanceChanged() && frame().wasVisible)
        frame().paintChanged = true;
    float ax = m_oX.at(time), ay = m_oY.at(time);
    // While x or y animates continuously, geometry counts as changed on every pass, without
    // comparing positions.
    if (m_oX.m_bContinuous || m_oY.m_bContinuous) {
        frame().geometryChanged = true;
        return;
    }
    if (!frame().wasVisible)
        return;
    // Written as a negated equality so that a NaN coordinate counts as changed; a NaN never equals
    // the painted value.
    if (!(ax == m_fPaintedX) || !(ay == m_fPaintedY))
        frame().geometryChanged = true;
}

// Both bases have their own exit work, and this override has to call each of them.
void Use::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Locatable::leaveRenderingTree(container, time);
    InstanceUser::leaveRenderingTree(container, time);
}

// For the static matrices, a continuously animated coordinate gives its specified value, so the
// result does not move with the animation. With x specified as 10 and now at 35, the static
// translation uses 10 and the ordinary one 35.
Matrix Use::translation(const ClockValue& time, bool forStatic)
{
    float tx = m_oX.at(time), ty = m_oY.at(time);
    if (forStatic) {
        if (m_oX.m_bContinuous)
            tx = m_oX.m_oSpecified;
        if (m_oY.m_bContinuous)
            ty = m_oY.m_oSpecified;
    }
    return Matrix{1, 0, 0, 1, tx, ty};
}

// With an element matrix that scales by 2 and x = 5, the point (1, 0) of the instance goes to (6,
// 0) and then to (12, 0). Swapping the factors would give (7, 0).
Matrix Use::ctm(const ClockValue& time)
{
    return Locatable::ctm(time) * translation(time, false);
}

Matrix Use::ctm_fast(const ClockValue& time)
{
    return Locatable::ctm_fast(time) * translation(time, false);
}

Matrix Use::static_ctm(const ClockValue& time)
{
    return Locatable::static_ctm(time) * translation(time, true);
}

Matrix Use::static_ctm_fast(const ClockValue& time)
{
    return Locatable::static_ctm_fast(time) * translation(time, true);
}

// The element's own traits come first; names the table lacks are left to the base.
bool Use::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapUseTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

bool Use::descend(const ClockValue& time)
{
    return isVisible(nullptr, time);
}

XMLElement* Use::shadowRoot() const
{
    return instanceRoot();
}

// Passes the element's matrix without the translation, because getBoundingBox adds x and y as
// separate arguments; using ctm here would count them twice.
bool Use::getDeviceBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                               const ClockValue& time)
{
    return getBoundingBox(Locatable::ctm(time), true, x0, y0, x1, y1, document, time);
}

// Works from the matrices cached in the frame and does not recompute them, but still refreshes the
// instance for the given time.
bool Use::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                    const ClockValue& time, PaintCtx* ctx, Region* staticBox)
{
    updateInstance(time);
    return getInstanceBox_fast(frame().ctmCache, frame().staticCtmCache, x0, y0, x1, y1, exact, document, time, ctx,
                               staticBox);
}

// Undoes the container's frame matrix and then applies the element's own matrix, without x and y.
// It fails without a document or when the frame matrix has no inverse, and in the latter case out
// has already been overwritten.
bool Use::getClientCTM(Matrix& out, const ClockValue& time)
{
    if (!m_pDocument)
        return false;
    if (Container* c = m_pDocument->asContainer()) {
        bool invertible = false;
        out = c->frameMatrix().inv(&invertible);
        if (!invertible)
            return false;
    } else {
        out = Matrix::identity;
    }
    out = out * Locatable::ctm(time);
    return true;
}

bool Use::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                         Document* document, const ClockValue& time)
{
    updateInstance(time);
    float ty = m_oY.at(time);
    float tx = m_oX.at(time);
    return getInstanceBox(m, withStroke, x0, y0, x1, y1, document, time, tx, ty);
}

// Draws nothing. It caches the transform and records the x and y now on screen, which
// applyAnimationAfter compares against next time. Clearing the instance's change flag here means a
// change stays pending until it has been painted.
void Use::paintWithOpacity(PaintCtx*, Document*, const ClockValue& time, float)
{
    cacheTransform(time);
    m_fPaintedX = m_oX.at(time);
    m_fPaintedY = m_oY.at(time);
    setInstanceChanged(false);
}

// The specified value is returned as stored; only the animated one is brought up to date first.
int32_t Use::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    UseNumber* n = id == TraitX ? &m_oX : id == TraitY ? &m_oY : nullptr;
    if (!n)
        return NOT_SUPPORTED_ERR;
    out = animated ? n->at(time) : n->m_oSpecified;
    return TRAIT_OK;
}

int32_t Use::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    UseNumber* n = id == TraitX ? &m_oX : id == TraitY ? &m_oY : nullptr;
    if (!n)
        return NOT_SUPPORTED_ERR;
    n->setDefault(value);
    return TRAIT_OK;
}

int32_t Use::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out)
{
    if (id != TraitHref)
        return NOT_SUPPORTED_ERR;
    out = animated ? href(time) : m_oHref.m_oSpecified;
    return TRAIT_OK;
}

int32_t Use::setStringTrait(int32_t id, const char* text, XMLDocument*)
{
    if (id != TraitHref)
        return NOT_SUPPORTED_ERR;
    setHref(text);
    return TRAIT_OK;
}

} // namespace svg
