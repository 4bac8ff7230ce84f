/*
 * Turns a filter element and its primitive children into a flat program, a FilterSpec, for one
 * document time. The constructor registers a resolver with FilterEngine, which hands over an
 * element and a time and gets back that element's spec. The spec is kept with the time it was
 * compiled for and rebuilt when another time is asked for or the element has entered or left the
 * rendering tree. Compiling walks the children in document order, turns input names into indices
 * of earlier results and appends one record for each primitive that is kept.
 */
#include "device/svglib/filters/Filter.h"

#include "device/svglib/filters/FilterProgramEngine.h"

#include "device/svglib/dom/FilterEngine.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/filters/FilterPrimitives.h"
#include "device/svglib/graphics/Gradient.h"
#include "utils/XMLNamespaces.h"

#include <cstring>
#include <map>
#include <string>

namespace svg {

namespace {

// Example: a length of 10 mm in user space becomes 37.7953.
const float kPixelsPerMillimetre = 3.77953f;

// Gives the property set a filter inherits from. Null for no parent, for a parent of unknown kind
// and for one that is no Element; the filter's own set then has no parent, and searches through it
// end there.
Properties* parentProperties(XMLElement* parent)
{
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    auto* e = dynamic_cast<Element*>(parent);
    return e ? e->properties() : nullptr;
}

LengthSpec percent(float v)
{
    LengthSpec l;
    l.value = v;
    l.unit = LengthSpec::UnitPercent;
    return l;
}

// A region edge: fractions of the bounding box in objectBoundingBox units (the single-precision
// 0.01 × the default percentage for what is no fraction), user-space values otherwise.
float regionValue(const LengthSpec& l, int32_t units, float defaultPercent)
{
    // 1 is user space. There a plain number stays as it is, millimetres are converted, and
    // anything else, a percentage included, comes out as 0.
    if (units == 1) {
        if (l.unit == LengthSpec::UnitUser)
            return l.value;
        if (l.unit == LengthSpec::UnitMillimetres)
            return l.value * kPixelsPerMillimetre;
        return 0.0f;
    }
    // Box units: 120% and the plain number 1.2 both mean 1.2 times the box. Other units, such as
    // millimetres, fall through to the default.
    if (l.unit == LengthSpec::UnitPercent)
        return l.value * 0.01f;
    if (l.unit == LengthSpec::UnitUser)
        return l.value;
    const volatile float hundredth = 0.01f; // the product as it is formed at run time
    return hundredth * defaultPercent;
}

// The `color` a flood's currentColor takes: searched from the filter's own property set.
ColorSpec currentColorFrom(Properties* set, const ClockValue& time)
{
    // Climbs until a set has a colour of its own. Running out of parents, or meeting a set with an
    // empty slot, ends the search with the initial colour.
    while (set) {
        if (set->slotInherits(PROP_COLOR)) {
            set = set->parent();
            continue;
        }
        PropertyBase* p = set->slot(PROP_COLOR);
        if (!p)
            break;
        auto* c = static_cast<ColorProperty*>(p);
        // The property is brought to the time before its inherit flag and colour are read. An
        // animated `inherit` climbs one more level, unless there is no parent; then the animated
        // colour is used as it is.
        c->bringUpToDate(time);
        if (c->m_bAnimatedInherit && set->parent()) {
            set = set->parent();
            continue;
        }
        return c->m_oAnimated;
    }
    return Properties::ms_oInitialColor;
}

// The function behind FilterEngine::ms_pfnFilterSpec. A null element or one that is no Filter
// gives null, so callers can pass whatever a reference led them to.
const FilterSpec* filterSpecOf(Element* element, const ClockValue& time)
{
    auto* f = dynamic_cast<Filter*>(element);
    return f ? f->filter(time) : nullptr;
}

} // namespace

// The default region reaches a tenth of the box beyond each side: a box 200 wide gets a region
// from -20 to 220. The default units are 0 for the region, the bounding box, and 1 for the
// primitives, user space.
Filter::Filter(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::FILTER, XMLNamespaces::SVG), attributes, SVG_FILTER, nullptr, document),
      Properties(parentProperties(parent)), m_oFilterUnits(0, 0, &Gradient::ms_mapStringToUnits),
      m_oPrimitiveUnits(1, 1, &Gradient::ms_mapStringToUnits), m_oX(percent(-10)), m_oY(percent(-10)),
      m_oWidth(percent(120)), m_oHeight(percent(120))
{
    // Element is constructed before Properties, so it gets null at first and is given the property
    // set only here, once that exists. parseAttributes comes last: the members must be built, and
    // only in this body does the virtual parseAttribute reach the Filter version.
    m_pProperties = this;
    installFilterSpecResolver();
    parseAttributes();
}

// Values are copied, so no attributes are parsed. The compiled time starts as indefinite and the
// spec empty, so the clone compiles for itself. The resolver is not installed again, since a clone
// needs an existing Filter whose construction has done it.
Filter::Filter(const Filter& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentProperties(parent)),
      m_oFilterUnits(other.m_oFilterUnits), m_oPrimitiveUnits(other.m_oPrimitiveUnits), m_oX(other.m_oX),
      m_oY(other.m_oY), m_oWidth(other.m_oWidth), m_oHeight(other.m_oHeight), m_iColorSpace(other.m_iColorSpace)
{
    m_pProperties = this;
}

Filter::~Filter() = default;

void Filter::installFilterSpecResolver()
{
    FilterEngine::ms_pfnFilterSpec = filterSpecOf;
    FilterProgramEngine::install();
}

// True means the attribute was claimed, not that its value was valid: the parse calls' own results
// are dropped. Names not handled here go to the style properties first and then to Element.
bool Filter::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG) {
        if (name.name == SVG::FILTERUNITS)
            return m_oFilterUnits.parse(value), true;
        if (name.name == SVG::PRIMITIVEUNITS)
            return m_oPrimitiveUnits.parse(value), true;
        if (name.name == SVG::X)
            return m_oX.parse(value), true;
        if (name.name == SVG::Y)
            return m_oY.parse(value), true;
        if (name.name == SVG::WIDTH)
            return m_oWidth.parse(value), true;
        if (name.name == SVG::HEIGHT)
            return m_oHeight.parse(value), true;
    }
    if (isColorInterpolationFilters(name)) {
        m_iColorSpace = parseColorInterpolationFilters(value);
        return true;
    }
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

int8_t Filter::colourSpace() const
{
    // The property is inherited: without a valid value of its own the filter takes the nearest
    // ancestor's, linearRGB at the root.
    if (m_iColorSpace >= 0)
        return m_iColorSpace;
    const XMLName name(Quark("color-interpolation-filters"), XMLNamespaces::SVG);
    // The qualified call is needed because both bases have a parent(): this walk follows the
    // element tree, not the property sets. An ancestor with an invalid value counts as having
    // none, so the walk goes on past it.
    for (const XMLElement* e = XMLElement::parent(); e; e = e->parent()) {
        const std::string v = e->getAttributeNS(name);
        const int8_t space = v.empty() ? -1 : parseColorInterpolationFilters(v.c_str());
        if (space >= 0)
            return space;
    }
    return 1;
}

XMLElement* Filter::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Filter(*this, parent, document);
}

// Hands out the address of a member, so the target lives as long as the element. Unknown names go
// to the style properties, which makes those animatable on a filter too.
AnimationTarget* Filter::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "filterUnits") == 0)
        return &m_oFilterUnits;
    if (std::strcmp(attributeName, "primitiveUnits") == 0)
        return &m_oPrimitiveUnits;
    if (std::strcmp(attributeName, "x") == 0)
        return &m_oX;
    if (std::strcmp(attributeName, "y") == 0)
        return &m_oY;
    if (std::strcmp(attributeName, "width") == 0)
        return &m_oWidth;
    if (std::strcmp(attributeName, "height") == 0)
        return &m_oHeight;
    return Properties::findTarget(attributeName);
}

void Filter::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    // An indefinite time differs in kind from a resolved one, so the next resolved request
    // compiles, even for the same ticks as before.
    m_oCompiledTime = ClockValue(ClockValue::Indefinite, svg::ticks(0));
}

void Filter::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    m_oCompiledTime = ClockValue(ClockValue::Indefinite, svg::ticks(0));
}

// Ticks are compared only for resolved times; for the other kinds an equal kind is enough. The
// pointer is the same for every call, so a later compile overwrites what an earlier caller still
// holds.
const FilterSpec* Filter::filter(const ClockValue& time)
{
    if (time.kind == m_oCompiledTime.kind && (!time.isResolved() || time.ticks == m_oCompiledTime.ticks))
        return &m_oSpec;
    m_oCompiledTime = time;
    compile(time);
    return &m_oSpec;
}

void Filter::compile(const ClockValue& time)
{
    FilterSpec& s = m_oSpec;
    // The units come first, since the four edges below are converted by them. The primitive units
    // are only passed on and do not affect the region.
    s.m_iFilterUnits = m_oFilterUnits.at(time);
    s.m_iPrimitiveUnits = m_oPrimitiveUnits.at(time);
    s.m_fX = regionValue(m_oX.at(time), s.m_iFilterUnits, -10.0f);
    s.m_fY = regionValue(m_oY.at(time), s.m_iFilterUnits, -10.0f);
    s.m_fWidth = regionValue(m_oWidth.at(time), s.m_iFilterUnits, 120.0f);
    s.m_fHeight = regionValue(m_oHeight.at(time), s.m_iFilterUnits, 120.0f);
    // The spec is reused, so the count and records of the last time must go before new ones are
    // appended.
    s.m_nCount = 0;
    s.m_aAtoms.release();
    s.m_bLinearRGB = colourSpace() != 0;

    // Names of results so far. A primitive is entered after its own inputs are looked up, so
    // in="a" result="a" refers to an earlier `a`, not to itself.
    std::map<std::string, int32_t> results;
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        if (!n->isElement())
            continue;
        auto* child = static_cast<XMLElement*>(n);
        const SVGElement kind = child->kind();
        // Relies on the enum keeping the primitive kinds between blend and offset. Merge nodes are
        // no primitives; they are read inside their feMerge below.
        if (kind < SVG_FE_BLEND || kind > SVG_FE_OFFSET || kind == SVG_FE_MERGE_NODE)
            continue;
        auto* p = dynamic_cast<FilterPrimitive*>(child);
        if (!p)
            continue;
        int32_t in = 0, in2 = 0;
        // Inputs are resolved before anything is written, because a record cannot be taken back
        // once its atoms are in. Flood, image and merge have no `in` and skip this.
        if (kind == SVG_FE_BLEND || kind == SVG_FE_COLOR_MATRIX || kind == SVG_FE_COMPOSITE ||
            kind == SVG_FE_GAUSSIAN_BLUR || kind == SVG_FE_OFFSET) {
            in = s.sourceIndex(p->m_oIn.at(time), results);
            if (kind == SVG_FE_BLEND)
                in2 = s.sourceIndex(static_cast<FeBlend*>(p)->m_oIn2.at(time), results);
            else if (kind == SVG_FE_COMPOSITE)
                in2 = s.sourceIndex(static_cast<FeComposite*>(p)->m_oIn2.at(time), results);
            if (in == FilterSpec::Unresolved || in2 == FilterSpec::Unresolved)
                continue; // dropped: no record, no count, no result name
        }
        switch (kind) {
        case SVG_FE_BLEND: {
            auto* e = static_cast<FeBlend*>(p);
            s.addPrimitive(FilterSpec::Blend, p, time);
            s.addInt(e->m_oMode.at(time));
            s.addInt(in);
            s.addInt(in2);
            break;
        }
        case SVG_FE_COLOR_MATRIX: {
            auto* e = static_cast<FeColorMatrix*>(p);
            s.addPrimitive(FilterSpec::ColorMatrix, p, time);
            const int32_t type = e->m_oType.at(time);
            s.addInt(type);
            s.addInt(in);
            // A matrix takes 20 numbers, saturate and hueRotate one, luminanceToAlpha none. A
            // reader must therefore look at the type to know the record's length.
            const int n = type == 0 ? 20 : (type == 1 || type == 2) ? 1 : 0;
            if (n) {
                const CoordListSpec& given = e->m_oValues.at(time);
                // Without given or animated values the default is chosen by the type at this time,
                // so an animated type gets the list that fits it.
                const CoordListSpec& v =
                    e->m_bHasValues || e->m_oValues.hasAnimations() ? given : FeColorMatrix::defaultValues(type);
                // The record has a fixed length per type: a matrix list of 3 numbers is filled up
                // with 17 zeros, and surplus numbers are cut.
                for (int i = 0; i < n; ++i)
                    s.addFloat(static_cast<uint64_t>(i) < v.count() ? v[i] : 0.0f);
            }
            break;
        }
        case SVG_FE_COMPOSITE: {
            auto* e = static_cast<FeComposite*>(p);
            s.addPrimitive(FilterSpec::Composite, p, time);
            const int32_t op = e->m_oOperator.at(time);
            s.addInt(op);
            s.addInt(in);
            s.addInt(in2);
            // Only `arithmetic` (5) uses the four factors, so its record is four floats longer
            // than those of the other operators.
            if (op == 5)
                for (auto& k : e->m_aK)
                    s.addFloat(k.at(time));
            break;
        }
        case SVG_FE_FLOOD: {
            auto* e = static_cast<FeFlood*>(p);
            s.addPrimitive(FilterSpec::Flood, p, time);
            const PaintSpec& paint = e->m_oFloodColor.at(time);
            ColorSpec c; // none and references: black
            if (paint.kind == PaintSpec::KindColor)
                c = paint.color;
            else if (paint.kind == PaintSpec::KindCurrentColor)
                c = currentColorFrom(this, time);
            s.addFloat(c[0]);
            s.addFloat(c[1]);
            s.addFloat(c[2]);
            s.addFloat(e->m_oFloodOpacity.at(time));
            break;
        }
        case SVG_FE_GAUSSIAN_BLUR: {
            auto* e = static_cast<FeGaussianBlur*>(p);
            s.addPrimitive(FilterSpec::GaussianBlur, p, time);
            s.addInt(in);
            const CoordListSpec& d = e->m_oStdDeviation.at(time);
            // One number serves both axes: "3" gives 3 and 3, "3 5" gives 3 and 5, an empty list 0
            // and 0.
            const float dx = d.count() > 0 ? d[0] : 0.0f;
            const float dy = d.count() > 1 ? d[1] : dx;
            s.addFloat(dx);
            s.addFloat(dy);
            s.addInt(e->m_oStdDeviation.m_bContinuous ? 1 : 0);
            break;
        }
        case SVG_FE_IMAGE: {
            auto* e = static_cast<FeImage*>(p);
            s.addPrimitive(FilterSpec::Image, p, time);
            s.add(e->m_oHref.at(time));
            s.add(e->m_oPreserveAspectRatio.at(time));
            break;
        }
        case SVG_FE_MERGE: {
            s.addPrimitive(FilterSpec::Merge, p, time);
            // The number of inputs is known only after the loop, so a 0 is written and replaced at
            // the end. An index is kept, not a reference, because appending may move the atoms.
            const uint64_t countAt = s.m_aAtoms.count();
            s.addInt(0);
            int32_t written = 0;
            for (XMLNode* m = p->firstChild(); m; m = m->rawNextSibling()) {
                if (!m->isElement() || static_cast<XMLElement*>(m)->kind() != SVG_FE_MERGE_NODE)
                    continue;
                auto* node = dynamic_cast<FeMergeNode*>(static_cast<XMLElement*>(m));
                if (!node)
                    continue;
                const int32_t ref = s.sourceIndex(node->m_oIn.at(time), results);
                // An unresolved node is left out, but the merge stays, even with 0 inputs. Three
                // nodes with one unresolved give a count of 2 and two references.
                if (ref == FilterSpec::Unresolved)
                    continue;
                s.addInt(ref);
                ++written;
            }
            s.m_aAtoms[countAt] = FilterSpec::Atom::ofInt(written);
            break;
        }
        case SVG_FE_OFFSET: {
            auto* e = static_cast<FeOffset*>(p);
            s.addPrimitive(FilterSpec::Offset, p, time);
            s.addInt(in);
            s.addFloat(e->m_oDx.at(time));
            s.addFloat(e->m_oDy.at(time));
            break;
        }
        default:
            continue;
        }
        // Counts written primitives, not children: if the second of three is dropped, the third
        // gets index 1. A name used twice points to the later primitive from here on.
        const int32_t index = s.m_nCount++;
        const std::string& result = p->m_oResult.at(time);
        if (!result.empty())
            results[result] = index;
    }
}

} // namespace svg
