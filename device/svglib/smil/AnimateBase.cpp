/*
 * Turns the written attributes of an animation element into links between the animation and the
 * values it drives. Parsing and the trait setters fill the specified fields. Entering the
 * rendering tree copies them to the effective fields, settles the attribute type, then finds and
 * links the target; leaving undoes the links and the back link. Targets that arrive later come in
 * through two hooks on Element, installed during static initialisation. Interval notifications go
 * on to the timing base and, for document containers, also drive two optional callbacks.
 */
#include "device/svglib/smil/AnimateBase.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/style/AnimationTarget.h"
#include "device/svglib/style/Properties.h"
#include "utils/XMLNamespaces.h"

#include <cstring>
#include <vector>

namespace svg {

void (*AnimateBase::ms_pfnRunning)(Container*, SMILTiming*, bool) = nullptr;
void (*AnimateBase::ms_pfnAnimationChanged)(Container*) = nullptr;

namespace {

// The element model's seams: targets entering the tree link the animations that wait for them,
// and targets leaving it let go of theirs. The pointers are constant-initialised to null, so
// these dynamic initialisers run before any document exists.
void linkSeam(Element* animation, Container* container, Element* target)
{
    // A null pointer or an element that is not an AnimateBase makes the cast yield null, so the
    // call does nothing.
    if (auto* a = dynamic_cast<AnimateBase*>(animation))
        a->xlink(container, target);
}

void unlinkSeam(AnimateCommon* animation, Element* target)
{
    if (auto* a = dynamic_cast<AnimateBase*>(animation))
        a->xunlink(target);
}

// The comma expression stores both hooks and then yields true, so initialising this constant is
// what installs them.
[[maybe_unused]] const bool gs_bHooked =
    (Element::ms_pfnAnimationXlink = &linkSeam, Element::ms_pfnAnimationXunlink = &unlinkSeam, true);

// The order must match the CalcMode values: an index found here is cast straight to CalcMode, and
// getStringTrait indexes the table with the mode.
const char* const kCalcModes[] = {"discrete", "linear", "paced", "spline"};

// Compares the local name only; parseAttribute checks the namespace itself.
bool isName(const XMLName& name, const char* text)
{
    return std::strcmp(name.name.c_str(), text) == 0;
}

// While the parser pointer is null no name counts as a property, so an auto attribute type then
// resolves to XML.
bool isPropertyName(const std::string& name)
{
    int32_t v = 0;
    return Properties::parseProperty && Properties::parseProperty->lookup(name.c_str(), v);
}

// Drops a prefix without resolving it to a namespace: "xlink:href" becomes "href", and "a:b:c"
// becomes "b:c", as only the first colon counts.
std::string afterFirstColon(const char* text)
{
    const char* colon = std::strchr(text, ':');
    return colon ? std::string(colon + 1) : std::string(text);
}

} // namespace

AnimateBase::AnimateBase(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                         CalcMode defaultCalcMode, XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document), SMILTiming(this, SemanticsNone),
      AnimateCommon(nullptr), m_defaultCalcMode(defaultCalcMode), m_specifiedCalcMode(defaultCalcMode)
{
    // The qualified name is needed because AnimateCommon has a member called m_pTiming too. The
    // timing object is this element's own base, so it lives exactly as long as the element.
    Element::m_pTiming = this;
    setTiming(this);
    m_calcMode = defaultCalcMode;
}

AnimateBase::AnimateBase(const AnimateBase& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), SMILTiming(this, other), AnimateCommon(nullptr),
      m_strSpecifiedHref(other.m_strSpecifiedHref),
      m_strSpecifiedAttributeName(other.m_strSpecifiedAttributeName),
      m_specifiedAttributeType(other.m_specifiedAttributeType), m_defaultCalcMode(other.m_defaultCalcMode),
      m_specifiedCalcMode(other.m_specifiedCalcMode), m_specifiedAdditive(other.m_specifiedAdditive),
      m_specifiedAccumulate(other.m_specifiedAccumulate)
{
    Element::m_pTiming = this;
    setTiming(this);
    // The specified mode copied above takes effect only in enterRenderingTree; until then the
    // clone runs on the default.
    m_calcMode = m_defaultCalcMode;
    // AnimateCommon was constructed from null rather than from the other object, so its texts have
    // to be copied by hand. The parsed key lists are rebuilt from them on entering the rendering
    // tree.
    m_valuesText = other.m_valuesText;
    m_keyTimesText = other.m_keyTimesText;
    m_keySplinesText = other.m_keySplinesText;
    m_fromText = other.m_fromText;
    m_toText = other.m_toText;
    m_byText = other.m_byText;
}

AnimateBase::~AnimateBase() = default;

void AnimateBase::clear()
{
    SMILTiming::clear();
    Element::clear();
}

// Returns true when the attribute was consumed, even if its value was unknown and a default was
// taken.
bool AnimateBase::parseAttribute(const XMLName& name, const char* value)
{
    // Only the attributes handled here see an empty string in place of null; the base parsers
    // below get the original pointer.
    const char* v = value ? value : "";
    if (isName(name, "href") && (name.ns == m_oName.ns || name.ns == XMLNamespaces::XLINK)) {
        m_strSpecifiedHref = v;
        return true;
    }
    if (name.ns == m_oName.ns) {
        // The id is stored with a leading '#', so "a" becomes "#a" and the later lookup treats
        // both ways of naming a target alike.
        if (isName(name, "targetElement")) {
            // xlink:href wins, whichever of the two comes first.
            if (!m_oAttributes.get(XMLName(Quark("href"), XMLNamespaces::XLINK)))
                m_strSpecifiedHref = std::string("#") + v;
            return true;
        }
        if (isName(name, "attributeName")) {
            m_strSpecifiedAttributeName = afterFirstColon(v);
            return true;
        }
        if (isName(name, "attributeType")) {
            // The comparison is exact, and any other word means auto. The trait setter is stricter
            // and rejects unknown words.
            m_specifiedAttributeType = std::strcmp(v, "CSS") == 0 ? 1 : std::strcmp(v, "XML") == 0 ? 2 : 0;
            return true;
        }
        if (isName(name, "calcMode")) {
            // Resetting first means an unknown word selects the default mode instead of keeping an
            // earlier value.
            m_specifiedCalcMode = m_defaultCalcMode;
            for (int i = 0; i < 4; ++i) {
                if (std::strcmp(v, kCalcModes[i]) == 0)
                    m_specifiedCalcMode = static_cast<CalcMode>(i);
            }
            return true;
        }
        // The texts are kept raw because the check of the key times depends on calcMode, which may
        // be written after them.
        std::string* text = isName(name, "values")       ? &m_valuesText
                             : isName(name, "keyTimes")   ? &m_keyTimesText
                             : isName(name, "keySplines") ? &m_keySplinesText
                             : isName(name, "from")       ? &m_fromText
                             : isName(name, "to")         ? &m_toText
                             : isName(name, "by")         ? &m_byText
                                                          : nullptr;
        if (text) {
            *text = v;
            return true;
        }
        if (isName(name, "additive")) {
            m_specifiedAdditive = std::strcmp(v, "sum") == 0;
            return true;
        }
        if (isName(name, "accumulate")) {
            m_specifiedAccumulate = std::strcmp(v, "sum") == 0;
            return true;
        }
    }
    // The timing base sees only what Element did not accept.
    if (Element::parseAttribute(name, value))
        return true;
    return SMILTiming::parseAttribute(name, value, m_pDocument);
}

void AnimateBase::trace(JSTracer* tracer)
{
    Element::trace(tracer);
    SMILTiming::trace(tracer);
}

// The order of steps matters: the effective name must be set before the property test, calcMode
// before the key times are parsed, and m_bLinkable before xlink, which refuses to link while it is
// false.
void AnimateBase::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    // Copied ahead of the timing base's entry, so getDefaultEventsTarget already answers with the
    // new href if it is asked during that call.
    m_strEffectiveHref = m_strSpecifiedHref;
    // The timing part joins its time container and schedules its first interval.
    SMILTiming::enterRenderingTree(container, time);
    m_strEffectiveAttributeName = m_strSpecifiedAttributeName;
    m_effectiveAttributeType = m_specifiedAttributeType;
    m_additiveSum = m_specifiedAdditive;
    m_calcMode = m_specifiedCalcMode;
    m_accumulateSum = m_specifiedAccumulate;
    parseKeyTimesAndSplines();
    m_bLinkable = true;
    // With the set empty, the next xlink counts as the first link and so calls ilink.
    xunlink();

    if (m_eKind == SVG_ANIMATE_MOTION) {
        m_attributeType = 2;
        m_strEffectiveAttributeName = "#motion";
    } else {
        // An explicit CSS type links only if the name is a known property, an explicit XML type
        // takes the name as it stands, and auto picks CSS for property names and XML for the rest.
        const bool property = isPropertyName(m_strEffectiveAttributeName);
        if (m_effectiveAttributeType == 1) {
            m_attributeType = 1;
            m_bLinkable = property;
        } else if (m_effectiveAttributeType == 2) {
            m_attributeType = 2;
        } else {
            m_attributeType = property ? 1 : 2;
        }
        // The name is reserved for motion animations, so an attributeName written as "#motion" on
        // another element must not link.
        if (m_strEffectiveAttributeName == "#motion")
            m_bLinkable = false;
    }

    Element* target = nullptr;
    if (m_strEffectiveHref.empty()) {
        // The isEngineElement test is what permits the static_cast from XMLElement to Element.
        if (m_pParent && m_pParent->isEngineElement())
            target = static_cast<Element*>(m_pParent);
    } else if (m_strEffectiveHref[0] == '#') {
        const std::string id = m_strEffectiveHref.substr(1);
        // Registered before the lookup and whether or not it succeeds, so that an element entering
        // later under this id can still be linked. leaveRenderingTree removes it under the same
        // id.
        if (container)
            container->addBackLink(id, Container::BackLink::ELEMENT, this);
        XMLElement* e = m_pDocument ? m_pDocument->getElementById(id) : nullptr;
        if (e && e->isEngineElement())
            target = static_cast<Element*>(e);
    } else {
        return; // a reference into another document: no target
    }
    if (target && target->kind() != SVG_NONE)
        xlink(container, target);
}

void AnimateBase::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    SMILTiming::leaveRenderingTree(container, time);
    // However the interval ended, a document keeps no pointer to an animation that left it.
    if (isDocument(container) && ms_pfnRunning)
        ms_pfnRunning(container, this, false);
    // The effective fields stay set on leaving because they are still needed: xunlink finds each
    // value by the effective attribute name, and the back link is removed by the effective href.
    xunlink();
    if (!m_strEffectiveHref.empty() && m_strEffectiveHref[0] == '#' && container)
        container->removeBackLink(m_strEffectiveHref.substr(1), Container::BackLink::ELEMENT, this);
}

AnimationTarget* AnimateBase::targetOf(Element* element)
{
    if (!element)
        return nullptr;
    return element->findTarget(m_eKind == SVG_ANIMATE_MOTION ? "" : m_strEffectiveAttributeName.c_str());
}

void AnimateBase::ilink(AnimationTarget*) {}

void AnimateBase::xlink(Container* container, Element* element)
{
    // The set test makes repeated calls harmless. An element is inserted before its instances are
    // visited, so the recursion also stops if it comes back to an element already linked.
    if (!element || m_setLinked.count(element) || !m_bLinkable)
        return;
    if (container && container->type() == Container::TYPE_DOCUMENT && !ok(nullptr))
        return;
    AnimationTarget* target = targetOf(element);
    if (!target)
        return;
    element->animations().insert(this);
    target->linkAnimation(this);
    target->markStale();
    // Has to run before the insert below, as the empty set is what identifies the first target.
    // Later targets share whatever ilink set up for that one.
    if (m_setLinked.empty())
        ilink(target);
    m_setLinked.insert(element);
    // Instances of an animated element are animated too.
    const std::vector<Element*> instances(element->instances().begin(), element->instances().end());
    // Iterates over a copy, so a change to the instance set during the nested calls cannot
    // invalidate the loop.
    for (Element* instance : instances)
        xlink(container, instance);
}

// Handles this one element only; linked instances have their own entries in m_setLinked.
void AnimateBase::xunlink(Element* element)
{
    if (!element)
        return;
    element->animations().erase(this);
    if (AnimationTarget* target = targetOf(element))
        target->unlinkAnimation(this);
    // Erased even when the value is no longer found, because the loop in the overload below ends
    // only if the set shrinks on each call.
    m_setLinked.erase(element);
}

void AnimateBase::xunlink()
{
    // Takes begin() afresh each round, since the call erases that entry and would invalidate a
    // held iterator.
    while (!m_setLinked.empty())
        xunlink(*m_setLinked.begin());
}

// Looks the id up anew on each call, so the answer follows the document. Before the first entry
// the effective href is empty and the parent is returned.
Element* AnimateBase::getDefaultEventsTarget(Container*)
{
    if (m_strEffectiveHref.empty())
        return m_pParent && m_pParent->isEngineElement() ? static_cast<Element*>(m_pParent) : nullptr;
    if (m_strEffectiveHref[0] != '#' || !m_pDocument)
        return nullptr;
    XMLElement* e = m_pDocument->getElementById(m_strEffectiveHref.substr(1));
    return e && e->isEngineElement() ? static_cast<Element*>(e) : nullptr;
}

bool AnimateBase::isDocument(Container* container)
{
    return container && container->type() == Container::TYPE_DOCUMENT;
}

void AnimateBase::markChanged(Container* container)
{
    if (isDocument(container) && ms_pfnAnimationChanged)
        ms_pfnAnimationChanged(container);
}

void AnimateBase::notifyBegin(const ClockValue& time, Container* container, bool alreadyOver)
{
    SMILTiming::notifyBegin(time, container, alreadyOver);
    if (!isDocument(container))
        return;
    // An interval that is already over is not reported as running. It still counts as a change
    // when m_fill is 1, the value with which computeProgress keeps the effect after the end.
    if (!alreadyOver) {
        if (ms_pfnRunning)
            ms_pfnRunning(container, this, true);
    } else if (m_fill == 1) {
        markChanged(container);
    }
}

void AnimateBase::notifyEnd(const ClockValue& time, Container* container)
{
    // The callbacks run before the timing base handles the end, the reverse of the order in
    // notifyBegin.
    if (isDocument(container)) {
        if (ms_pfnRunning)
            ms_pfnRunning(container, this, false);
        markChanged(container);
    }
    SMILTiming::notifyEnd(time, container);
}

void AnimateBase::notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    // Tested before the base call, so it sees the state from before the removal. In state 5
    // computeProgress still yields a held value, whose loss is a change.
    if (isDocument(container) && runView().m_state == 5)
        markChanged(container);
    SMILTiming::notifyRemove(time, container, visited);
}

bool AnimateBase::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    // The first table that knows the name wins: animation traits, then timing, then Element. The
    // cast selects the AnimateCommon part of the object, which the table's accessors work on.
    if (TraitTables::ms_mapAnimateTraits.lookup(static_cast<AnimateCommon*>(this), name, info))
        return true;
    if (SMILTiming::lookupTrait(name, info))
        return true;
    return Element::lookupTrait(name, info);
}

int32_t AnimateBase::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value)
{
    const bool effective = inRenderingTree();
    switch (id) {
    case 0:
        value = effective ? m_strEffectiveHref : m_strSpecifiedHref;
        return TRAIT_OK;
    case 1:
        value = effective ? m_strEffectiveAttributeName : m_strSpecifiedAttributeName;
        return TRAIT_OK;
    case 2: {
        const int32_t t = effective ? m_effectiveAttributeType : m_specifiedAttributeType;
        value = t == 1 ? "CSS" : t == 2 ? "XML" : "auto";
        return TRAIT_OK;
    }
    case 3: {
        const int32_t m = effective ? m_calcMode : m_specifiedCalcMode;
        // A mode outside 0 to 3 reads as "linear" instead of indexing past the table.
        value = kCalcModes[m >= 0 && m < 4 ? m : 1];
        return TRAIT_OK;
    }
    case 10:
        value = (effective ? m_additiveSum : m_specifiedAdditive) ? "sum" : "replace";
        return TRAIT_OK;
    case 11:
        value = (effective ? m_accumulateSum : m_specifiedAccumulate) ? "sum" : "none";
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

int32_t AnimateBase::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    // Refused in the rendering tree because the effective copies were taken on entry and would not
    // follow. The range test also bounds the default case below, leaving it ids 4 to 9.
    if (inRenderingTree() || id < 0 || id > 11)
        return NOT_SUPPORTED_ERR;
    const char* v = value ? value : "";
    switch (id) {
    case 0:
        m_strSpecifiedHref = v;
        return TRAIT_OK;
    case 1:
        m_strSpecifiedAttributeName = afterFirstColon(v);
        return TRAIT_OK;
    case 2:
        if (std::strcmp(v, "CSS") == 0)
            m_specifiedAttributeType = 1;
        else if (std::strcmp(v, "XML") == 0)
            m_specifiedAttributeType = 2;
        else if (std::strcmp(v, "auto") == 0)
            m_specifiedAttributeType = 0;
        else
            return INVALID_ACCESS_ERR;
        return TRAIT_OK;
    case 3:
        for (int i = 0; i < 4; ++i) {
            if (std::strcmp(v, kCalcModes[i]) == 0) {
                m_specifiedCalcMode = static_cast<CalcMode>(i);
                return TRAIT_OK;
            }
        }
        // An unknown word leaves the stored mode untouched, unlike parseAttribute, which falls
        // back to the default.
        return INVALID_ACCESS_ERR;
    case 10:
    case 11: {
        const bool sum = std::strcmp(v, "sum") == 0;
        // Each trait accepts "sum" and its own second word: "replace" for id 10, "none" for id 11.
        if (!sum && std::strcmp(v, id == 10 ? "replace" : "none") != 0)
            return INVALID_ACCESS_ERR;
        (id == 10 ? m_specifiedAdditive : m_specifiedAccumulate) = sum;
        return TRAIT_OK;
    }
    default: {
        std::string* text = id == 4   ? &m_valuesText
                            : id == 5 ? &m_keyTimesText
                            : id == 6 ? &m_keySplinesText
                            : id == 7 ? &m_fromText
                            : id == 8 ? &m_toText
                                      : &m_byText;
        *text = v;
        return TRAIT_OK;
    }
    }
}

} // namespace svg
