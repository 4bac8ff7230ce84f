/*
 * Holds gradients, their stops and solid colours as elements, and turns a paint reference into a
 * PaintServer. Constructing a gradient or solid colour installs resolveReference as the hook for
 * that; it finds the element by id, reads its values at the given time and asks a gradient for its
 * stops. Stops are collected along the href chain and cached on the gradient that was asked, keyed
 * by time and document structure revision, until resetCache drops them. Each of these elements is
 * also its own property set, linked to that of its parent.
 */
#include "device/svglib/graphics/Gradient.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/ParseTransform.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/GraphicsLimits.h"
#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/PaintSpec.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <cstring>
#include <set>

namespace svg {

namespace {

// Finds the property set to inherit from. The result is null without a parent, under a parent of
// kind SVG_NONE and under one that is no Element.
Properties* parentProperties(XMLElement* parent)
{
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    auto* e = dynamic_cast<Element*>(parent);
    return e ? e->properties() : nullptr;
}

bool isGradient(const XMLElement* e)
{
    return e && (e->kind() == SVG_LINEAR_GRADIENT || e->kind() == SVG_RADIAL_GRADIENT);
}

bool isSvg(const XMLName& name)
{
    return name.ns == XMLNamespaces::SVG;
}

} // namespace

// ---- gradient base ------------------------------------------------------------------------

const StringToChoiceMap::Entry Gradient::ms_aStringToUnits[2] = {{Quark("objectBoundingBox"), 0},
                                                                 {Quark("userSpaceOnUse"), 1}};
// Built over the array above, which has to be defined first. The numbers 0 and 1 are the ones
// unitsOf and getStringTrait work with.
const StringToChoiceMap Gradient::ms_mapStringToUnits(Gradient::ms_aStringToUnits, 2);

// Does not parse: the linear and radial constructors do that themselves, because a virtual
// parseAttribute called from here would not reach their geometry numbers.
Gradient::Gradient(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                   XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document), Properties(parentProperties(parent))
{
    m_pProperties = this;
    installPaintServerResolver();
}

// The cached stops are not taken over: the copy may stand in another document, where the same href
// leads to another element.
Gradient::Gradient(const Gradient& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentProperties(parent)),
      m_oUnits(other.m_oUnits), m_oHref(other.m_oHref)
{
    // Needed in copies as well: the pointer has to name this object's own property set and not the
    // one of the source.
    m_pProperties = this;
    m_oTransform.adoptBaseValueFrom(other.m_oTransform);
}

Gradient::~Gradient() = default;

int32_t Gradient::unitsOf(const char* text)
{
    // An exact comparison: every text other than "userSpaceOnUse" gives 0, the object bounding
    // box.
    return std::strcmp(text, "userSpaceOnUse") == 0 ? 1 : 0;
}

bool Gradient::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name) && name.name == SVG::GRADIENTUNITS) {
        if (!m_oUnits.setSpecifiedValue(value))
            m_oUnits.setDefault(0); // no keyword: object bounding box
        resetCache();
        return true;
    }
    if (isSvg(name) && name.name == SVG::GRADIENTTRANSFORM) {
        if (!m_oTransform.setSpecifiedValue(value)) {
            // An unparsable transform is the identity.
            m_oTransform.m_oSpecified = m_oTransform.m_oAnimated = ReffedMatrix();
            // The inherit marks go too, so that an earlier "inherit" does not outlast the text
            // that replaced it.
            m_oTransform.m_bSpecifiedInherit = m_oTransform.m_bAnimatedInherit = false;
            m_oTransform.markStale();
        }
        resetCache();
        return true;
    }
    if (name.name == XLINK::HREF && (name.ns == XMLNamespaces::XLINK || name.ns == XMLNamespaces::SVG)) {
        // The href decides whose stops apply, so the cached ones have to go afterwards.
        m_oHref.setSpecifiedValue(value);
        resetCache();
        return true;
    }
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

// Goes by the name alone, without a namespace, so "href" reaches the same value whichever of the
// two namespaces the attribute was written in.
AnimationTarget* Gradient::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "gradientUnits") == 0)
        return &m_oUnits;
    if (std::strcmp(attributeName, "gradientTransform") == 0)
        return &m_oTransform;
    if (std::strcmp(attributeName, "href") == 0)
        return &m_oHref;
    return Properties::findTarget(attributeName);
}

bool Gradient::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapGradientTraits.lookup(this, name, info) || Properties::lookupTrait(name, info) ||
           Element::lookupTrait(name, info);
}

Matrix Gradient::gradientTransform(const ClockValue& time)
{
    m_oTransform.bringUpToDate(time);
    return m_oTransform.m_oAnimated; // the ref mark plays no part
}

// The trait ids here are 0 for gradientUnits, 1 for gradientTransform and 2 for href. The
// accessors return 0 when done and 9 for an id they do not serve, so id 1 gets 9 here and is read
// through getMatrixTrait.
int32_t Gradient::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out)
{
    if (id == 0) {
        const int32_t v = animated ? m_oUnits.at(time) : m_oUnits.m_oSpecified;
        out = v == 1 ? "userSpaceOnUse" : "objectBoundingBox";
        return 0;
    }
    if (id == 2) {
        out = animated ? m_oHref.at(time) : m_oHref.m_oSpecified;
        return 0;
    }
    return 9;
}

int32_t Gradient::setStringTrait(int32_t id, const char* text, XMLDocument*)
{
    if (id == 0) {
        int32_t v = 0;
        // Stricter than the attribute: parseAttribute turns an unknown keyword into the object
        // bounding box, while this call answers 15 and leaves the value alone. The keyword map has
        // no "inherit", so that word is let through separately.
        if (std::strcmp(text, "inherit") != 0 && !ms_mapStringToUnits.lookup(text, v))
            return 15;
        m_oUnits.setSpecifiedValue(text);
        resetCache();
        return 0;
    }
    if (id == 2) {
        m_oHref.setSpecifiedValue(text);
        resetCache();
        return 0;
    }
    return 9;
}

int32_t Gradient::getMatrixTrait(int32_t id, bool animated, const ClockValue& time, Matrix& out)
{
    if (id != 1)
        return 9;
    out = animated ? gradientTransform(time) : static_cast<const Matrix&>(m_oTransform.m_oSpecified);
    return 0;
}

int32_t Gradient::setMatrixTrait(int32_t id, const Matrix& m, XMLDocument*)
{
    if (id != 1)
        return 9;
    // There is no text to parse, so the specified and animated values are set directly and the
    // inherit marks cleared. The cached stops can stay, because they do not depend on the
    // transform.
    m_oTransform.m_oSpecified = m_oTransform.m_oAnimated = ReffedMatrix(m, 0);
    m_oTransform.m_bSpecifiedInherit = m_oTransform.m_bAnimatedInherit = false;
    m_oTransform.markStale();
    return 0;
}

void Gradient::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    // Once this element has entered or left the tree, an href may lead somewhere else, so the
    // stops have to be collected again.
    resetCache();
}

void Gradient::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    resetCache();
}

void Gradient::resetCache()
{
    // Only the mark changes. The vector keeps its contents until stops() fills it again, so a
    // reference returned earlier still shows the old stops until then.
    m_bCached = false;
}

// Appends this gradient's direct stop children in document order. The vector belongs to the
// gradient that stops() was called on, which is another one when an href led here.
void Gradient::ownStops(const ClockValue& time, vector<PaintServer::Stop>& out)
{
    out.clear();
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        auto* stop = dynamic_cast<Stop*>(n);
        if (!stop)
            continue;
        // Counts the stops kept so far, not the children seen. The test comes before the colour is
        // read, so one more stop child beyond the limit ends the walk and logs, even if its colour
        // would have left it out. The flag keeps the message to one for each gradient.
        if (out.size() >= kMaxGradientStops) {
            if (!m_bStopsWarned) {
                m_bStopsWarned = true;
                if (Container* c = document() ? document()->asContainer() : nullptr)
                    c->log(15, time,
                           strfmt("Gradient '%s' has more than %zu stops: the rest are dropped", id().c_str(),
                                  kMaxGradientStops));
            }
            break;
        }
        // A stop whose stop-color is no colour (none, a reference) is left out.
        const PaintSpec colour = Properties::getPaint(stop, PROP_STOP_COLOR, time);
        if (colour.kind != PaintSpec::KindColor)
            continue;
        PaintServer::Stop s;
        s.color = colour.color;
        s.opacity = Properties::getNumber(stop, PROP_STOP_OPACITY, time);
        s.offset = stop->offset(time);
        out.append(s);
    }
}

const vector<PaintServer::Stop>& Gradient::stops(const ClockValue& time)
{
    // The revision is part of the key because a change in the tree may alter what an id leads to;
    // it is 0 without a document.
    const uint32_t revision = document() ? document()->structureRevision() : 0;
    // Unresolved times are compared by kind alone, as their ticks say nothing; resolved ones must
    // also agree in ticks.
    const bool sameTime = m_oCacheTime.kind == time.kind && (!time.isResolved() || m_oCacheTime.ticks == time.ticks);
    if (m_bCached && sameTime && m_nCacheRevision == revision)
        return m_aStops;
    // A gradient with an href takes its stops from what the href names, whatever stop children
    // it has itself (content made for this player relies on it); an href that names no gradient
    // gives none. The chain ends at the first gradient without an href, whose own stops apply.
    // Every id is looked up again in the current document (a gradient removed since is not
    // reached) and none is visited twice (a cycle gives no stops).
    m_aStops.clear();
    // Starts with this gradient, so a chain that comes back to it stops as well. For a -> b -> a,
    // b is inserted, the second a is refused, next becomes null and the loop ends with the vector
    // still empty.
    std::set<const Gradient*> visited{this};
    Gradient* g = this;
    while (g) {
        const std::string& ref = g->href(time);
        if (ref.empty()) {
            g->ownStops(time, m_aStops);
            break;
        }
        Gradient* next = nullptr;
        // Only a reference of the form "#id" is followed, with the "#" cut off for the lookup. Any
        // other text leaves next null and ends the chain without stops.
        if (ref[0] == '#' && g->document()) {
            XMLElement* e = g->document()->getElementById(ref.substr(1));
            if (isGradient(e))
                next = dynamic_cast<Gradient*>(e);
        }
        if (next && !visited.insert(next).second)
            next = nullptr;
        g = next;
    }
    // An empty result is cached too, so a broken chain is not walked again for the same time and
    // revision.
    m_oCacheTime = time;
    m_nCacheRevision = revision;
    m_bCached = true;
    return m_aStops;
}

// ---- linear and radial --------------------------------------------------------------------

namespace {

// The geometry number an SVG attribute name stands for in a table of names; -1 for none.
int numberIndex(const XMLName& name, std::initializer_list<const Quark*> names)
{
    if (!isSvg(name))
        return -1;
    int i = 0;
    for (const Quark* q : names) {
        if (name.name == *q)
            return i;
        ++i;
    }
    return -1;
}

// The same search for animation targets, which come as plain names without a namespace.
int numberIndex(const char* attributeName, std::initializer_list<const char*> names)
{
    int i = 0;
    for (const char* n : names) {
        if (std::strcmp(attributeName, n) == 0)
            return i;
        ++i;
    }
    return -1;
}

} // namespace

LinearGradient::LinearGradient(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Gradient(parent, XMLName(SVG::LINEARGRADIENT, XMLNamespaces::SVG), attributes, SVG_LINEAR_GRADIENT, document)
{
    parseAttributes();
}

// The numbers are listed one by one because an array member cannot be initialised from another
// array.
LinearGradient::LinearGradient(const LinearGradient& other, XMLElement* parent, XMLDocument* document)
    : Gradient(other, parent, document),
      m_aNumbers{other.m_aNumbers[0], other.m_aNumbers[1], other.m_aNumbers[2], other.m_aNumbers[3]}
{
}

bool LinearGradient::parseAttribute(const XMLName& name, const char* value)
{
    // The index goes straight into m_aNumbers, so the names must stand in the order of the enum:
    // y1 gives 1, x2 gives 2.
    const int i = numberIndex(name, {&SVG::X1, &SVG::Y1, &SVG::X2, &SVG::Y2});
    if (i < 0)
        return Gradient::parseAttribute(name, value);
    m_aNumbers[i].parse(value);
    return true;
}

XMLElement* LinearGradient::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new LinearGradient(*this, parent, document);
}

AnimationTarget* LinearGradient::findTarget(const char* attributeName)
{
    // The same order as in parseAttribute, so that an animation drives the number its attribute
    // has set.
    const int i = numberIndex(attributeName, {"x1", "y1", "x2", "y2"});
    return i < 0 ? Gradient::findTarget(attributeName) : &m_aNumbers[i];
}

bool LinearGradient::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapLinearGradientTraits.lookup(this, name, info) || Gradient::lookupTrait(name, info);
}

int32_t LinearGradient::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    // A number trait's id is its index in m_aNumbers, so this check also guards the array access.
    if (id < 0 || id > Y2)
        return 9;
    out = animated ? m_aNumbers[id].at(time) : m_aNumbers[id].m_oSpecified;
    return 0;
}

int32_t LinearGradient::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id < 0 || id > Y2)
        return 9;
    m_aNumbers[id].set(value);
    return 0;
}

RadialGradient::RadialGradient(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Gradient(parent, XMLName(SVG::RADIALGRADIENT, XMLNamespaces::SVG), attributes, SVG_RADIAL_GRADIENT, document)
{
    parseAttributes();
}

// The two focal flags go along with the numbers; without them at() would answer with the centre
// for a copied fx or fy.
RadialGradient::RadialGradient(const RadialGradient& other, XMLElement* parent, XMLDocument* document)
    : Gradient(other, parent, document),
      m_aNumbers{other.m_aNumbers[0], other.m_aNumbers[1], other.m_aNumbers[2], other.m_aNumbers[3],
                 other.m_aNumbers[4]},
      m_bHasFx(other.m_bHasFx), m_bHasFy(other.m_bHasFy)
{
}

bool RadialGradient::parseAttribute(const XMLName& name, const char* value)
{
    const int i = numberIndex(name, {&SVG::CX, &SVG::CY, &SVG::R, &SVG::FX, &SVG::FY});
    if (i < 0)
        return Gradient::parseAttribute(name, value);
    // Centre and radius take the common number rules. The comparison relies on their indices lying
    // below FX.
    if (i < FX) {
        m_aNumbers[i].parse(value);
        return true;
    }
    // The focal point: given by any text that reads; a text that does not read leaves the
    // point at the centre and changes nothing else.
    bool& given = i == FX ? m_bHasFx : m_bHasFy;
    GradientNumber& n = m_aNumbers[i];
    // The text is read here and not through n.parse, so that a failure can be recorded in the
    // flag.
    float v = 0;
    if (std::strcmp(value, "inherit") == 0) {
        n.m_bSpecifiedInherit = n.m_bAnimatedInherit = true;
        n.markStale();
        given = true;
    } else if (ParseNumber()(value, v)) {
        n.m_oSpecified = n.m_oAnimated = v;
        n.m_bSpecifiedInherit = n.m_bAnimatedInherit = false;
        n.markStale();
        given = true;
    } else {
        given = false;
    }
    return true;
}

XMLElement* RadialGradient::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new RadialGradient(*this, parent, document);
}

AnimationTarget* RadialGradient::findTarget(const char* attributeName)
{
    // As in parseAttribute, the position in the list is the index, with the focal coordinates
    // last.
    const int i = numberIndex(attributeName, {"cx", "cy", "r", "fx", "fy"});
    if (i < 0)
        return Gradient::findTarget(attributeName);
    if (i >= FX) {
        // An animation of the focal point starts from the centre.
        GradientNumber& n = m_aNumbers[i];
        // Asking for the target already changes the element. With cx = 0.3, fx becomes 0.3
        // whatever it held before, and the flag set below makes at() read fx itself from then on,
        // so it no longer follows cx.
        n.m_oSpecified = n.m_oAnimated = m_aNumbers[i == FX ? CX : CY].m_oSpecified;
        n.m_bSpecifiedInherit = n.m_bAnimatedInherit = false;
        n.markStale();
        (i == FX ? m_bHasFx : m_bHasFy) = true;
    }
    return &m_aNumbers[i];
}

bool RadialGradient::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapRadialGradientTraits.lookup(this, name, info) || Gradient::lookupTrait(name, info);
}

float RadialGradient::at(int id, const ClockValue& time)
{
    if (id == FX && !m_bHasFx)
        id = CX;
    else if (id == FY && !m_bHasFy)
        id = CY;
    return m_aNumbers[id].at(time);
}

int32_t RadialGradient::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    if (id < 0 || id > FY)
        return 9;
    int32_t i = id;
    if (i == FX && !m_bHasFx)
        i = CX;
    else if (i == FY && !m_bHasFy)
        i = CY;
    out = animated ? m_aNumbers[i].at(time) : m_aNumbers[i].m_oSpecified;
    return 0;
}

int32_t RadialGradient::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id < 0 || id > FY)
        return 9;
    // Tested before anything is stored, so a refused radius leaves the old one in place.
    if (id == R && value < 0)
        return 15;
    m_aNumbers[id].set(value);
    // A focal coordinate set this way counts as given; without the flag at() would go on answering
    // with the centre.
    if (id == FX)
        m_bHasFx = true;
    else if (id == FY)
        m_bHasFy = true;
    return 0;
}

// ---- stop and solid colour ----------------------------------------------------------------

Stop::Stop(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::STOP, XMLNamespaces::SVG), attributes, SVG_STOP, nullptr, document),
      Properties(parentProperties(parent))
{
    // Set before the parse, so that m_pProperties already names this object while the attributes
    // are read.
    m_pProperties = this;
    parseAttributes();
}

Stop::Stop(const Stop& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentProperties(parent)),
      m_oOffset(other.m_oOffset)
{
    m_pProperties = this;
}

bool Stop::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name) && name.name == SVG::OFFSET) {
        // "inherit" is no number here: 0, as any text that does not read.
        float v = 0;
        if (std::strcmp(value, "inherit") == 0 || !ParseNumber()(value, v))
            v = 0;
        // Clamps to 0..1: -0.2 fails the first test and gives 0, 1.5 fails the second and gives 1,
        // 0.4 passes both and is kept.
        m_oOffset.set(v > 0 ? (v < 1 ? v : 1) : 0); // NaN becomes 0
        return true;
    }
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

XMLElement* Stop::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Stop(*this, parent, document);
}

AnimationTarget* Stop::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "offset") == 0)
        return &m_oOffset;
    return Properties::findTarget(attributeName);
}

bool Stop::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    // The stop's own table is asked first, then the property set, then the plain element; the
    // first that knows the name fills info.
    return TraitTables::ms_mapStopTraits.lookup(this, name, info) || Properties::lookupTrait(name, info) ||
           Element::lookupTrait(name, info);
}

int32_t Stop::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    // A stop has one number trait, the offset, with id 0.
    if (id != 0)
        return 9;
    out = animated ? m_oOffset.at(time) : m_oOffset.m_oSpecified;
    return 0;
}

int32_t Stop::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id != 0)
        return 9;
    // The attribute clamps, but this call refuses: 1.5 is answered with 15 and the old offset
    // stays.
    if (!(value >= 0 && value <= 1)) // NaN is refused too
        return 15;
    m_oOffset.set(value);
    return 0;
}

SolidColor::SolidColor(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::SOLIDCOLOR, XMLNamespaces::SVG), attributes, SVG_SOLID_COLOR, nullptr, document),
      Properties(parentProperties(parent))
{
    m_pProperties = this;
    parseAttributes();
    // A document may use solid colours and no gradient at all, so this class has to install the
    // resolver too.
    Gradient::installPaintServerResolver();
}

SolidColor::SolidColor(const SolidColor& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentProperties(parent))
{
    m_pProperties = this;
}

bool SolidColor::parseAttribute(const XMLName& name, const char* value)
{
    // Colour and opacity are properties, PROP_SOLID_COLOR and PROP_SOLID_OPACITY, so the element
    // has no attribute of its own to read.
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

XMLElement* SolidColor::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new SolidColor(*this, parent, document);
}

AnimationTarget* SolidColor::findTarget(const char* attributeName)
{
    return Properties::findTarget(attributeName);
}

bool SolidColor::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return Properties::lookupTrait(name, info) || Element::lookupTrait(name, info);
}

// ---- paint references ---------------------------------------------------------------------

namespace {

// Turns the element a paint names by id into a paint server at the given time. False means that no
// such element was found; true means that out holds the answer, even if that answer paints
// nothing.
bool resolveReference(PaintServer& out, const PaintSpec& paint, XMLDocument* document, const ClockValue& time,
                      Properties*, float* opacity)
{
    XMLElement* e = document ? document->getElementById(paint.fragment) : nullptr;
    if (!e)
        return false; // the fallback applies
    // Reset only after the element was found, so a false return leaves the caller's value as it
    // was. The branches below fill in just the fields of their own type.
    out = PaintServer();
    if (auto* solid = dynamic_cast<SolidColor*>(e)) {
        out.type = PaintServer::SOLID;
        const PaintSpec c = Properties::getPaint(solid, PROP_SOLID_COLOR, time);
        // A solid-color that is no plain colour counts as black here, whereas ownStops leaves out
        // a stop in the same case.
        out.color = c.kind == PaintSpec::KindColor ? c.color : ColorSpec::black;
        // The pointer may be null. It is written for a solid colour only; with a gradient the
        // opacity sits in each stop.
        if (opacity)
            *opacity = Properties::getNumber(solid, PROP_SOLID_OPACITY, time);
        return true;
    }
    auto* g = dynamic_cast<Gradient*>(e);
    if (!g || !isGradient(e))
        return true; // another kind of element paints nothing, whatever the fallback
    // The values of the element the reference names, at the time; only the stops follow href.
    if (auto* l = dynamic_cast<LinearGradient*>(g)) {
        // The geometry comes through at(), so animated values hold for the time asked.
        out.type = PaintServer::LINEAR;
        out.x1 = l->at(LinearGradient::X1, time);
        out.y1 = l->at(LinearGradient::Y1, time);
        out.x2 = l->at(LinearGradient::X2, time);
        out.y2 = l->at(LinearGradient::Y2, time);
    } else if (auto* rg = dynamic_cast<RadialGradient*>(g)) {
        out.type = PaintServer::RADIAL;
        out.cx = rg->at(RadialGradient::CX, time);
        out.cy = rg->at(RadialGradient::CY, time);
        out.r = rg->at(RadialGradient::R, time);
        // If fx or fy was not given, at() answers with the centre, so the focal point then
        // coincides with it.
        out.fx = rg->at(RadialGradient::FX, time);
        out.fy = rg->at(RadialGradient::FY, time);
        // The element keeps no focal radius, so the focus is a point.
        out.fr = 0;
    }
    out.gradientTransform = g->gradientTransform(time);
    out.units = g->units(time);
    out.stops = g->stops(time);
    // The gradient was found but may still have no stops, so a fallback colour travels along with
    // it. Other kinds of fallback leave the flag and the colour as the reset made them.
    if (paint.fallback == PaintSpec::FallbackColor) {
        out.hasFallbackColor = 1;
        out.color = paint.color;
    }
    return true;
}

} // namespace

void Gradient::installPaintServerResolver()
{
    // Stores the same pointer each time, so the repeated calls from the constructors change
    // nothing after the first.
    PaintServer::ms_pfnResolveReference = &resolveReference;
}

} // namespace svg
