/*
 * Implements a link element around two animatable strings, href and target, and follows them on
 * activation. Attribute parsing and trait setting both store text through setString, while readers
 * asking for animated values first bring the string up to date for their time. The parsing
 * constructor also installs the container's activation hook, which leads an activated element back
 * to activate(). There the href decides between starting an element's timing and loading a link,
 * and the target then picks who receives the link.
 */
#include "device/svglib/graphics/A.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/graphics/internal/GroupBoxes.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

namespace {

const ClockValue& indefinite()
{
    static const ClockValue t(ClockValue::Indefinite, svg::ticks(0));
    return t;
}

void initString(String& s)
{
    // Set before setString, because that call already resolves the value.
    s.m_eName = PROPERTY_COUNT;
    A::setString(s, "");
}

// A copy of the source's specified text in both values, stale, no animations.
void copyString(String& s, const String& source)
{
    s.m_eName = PROPERTY_COUNT;
    // The source's animated text is left behind: a link specified as "#a" and currently animated
    // to "#b" is copied as "#a" in both values.
    s.m_oSpecified = s.m_oAnimated = source.m_oSpecified;
    s.m_bSpecifiedInherit = s.m_bAnimatedInherit = source.m_bSpecifiedInherit;
    s.markStale();
}

bool isMediaKind(SVGElement k)
{
    return k == SVG_ANIMATION || k == SVG_AUDIO || k == SVG_IMAGE || k == SVG_VIDEO;
}

void installActivation()
{
    // Only the first link constructed fills the hook; one that is already set is kept.
    if (!Container::ms_pfnActivateLink)
        Container::ms_pfnActivateLink = [](Element* a, Container* container, const ClockValue& time) {
            // The static_cast checks nothing itself, so the kind test must come first.
            if (a && a->kind() == SVG_A)
                static_cast<A*>(a->graphic())->activate(container, time);
        };
}

} // namespace

const StringToChoiceMap::Entry A::ms_aStringToTarget[5] = {
    {Quark("_replace"), TargetReplace}, {Quark("_self"), TargetSelf}, {Quark("_parent"), TargetParent},
    {Quark("_top"), TargetTop},         {Quark("_blank"), TargetBlank},
};
// Must stay defined after the table: statics in one source file are initialised in order of
// definition, and the map is built from those entries. The 5 has to match the table's length.
const StringToChoiceMap A::ms_mapStringToTarget(ms_aStringToTarget, 5);

void (*A::ms_pfnBeginElementAt)(SMILTiming*, const ClockValue&, int64_t, Container*) = nullptr;
void (*A::ms_pfnSetMediaHref)(Element*, const std::string&) = nullptr;

A::A(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Locatable(parent, XMLName(Quark("a"), XMLNamespaces::SVG), attributes, SVG_A, document)
{
    // Both strings are reset before parseAttributes, since a reset afterwards would wipe the
    // parsed href and target.
    initString(m_oHref);
    initString(m_oTarget);
    installActivation();
    parseAttributes();
}

A::A(const A& other, XMLElement* parent, XMLDocument* document) : Locatable(other, parent, document)
{
    // No hook is installed here, as a chain of copies starts at a link made by the parsing
    // constructor, which has done it.
    copyString(m_oHref, other.m_oHref);
    copyString(m_oTarget, other.m_oTarget);
}

A::~A() = default;

void A::setString(String& value, const char* text)
{
    // Null text is stored as an empty string, which activate() treats as no link for href and as
    // the link's own container for target.
    value.m_oSpecified = text ? text : "";
    value.m_bSpecifiedInherit = value.m_bAnimatedInherit = false;
    value.markStale();
    value.m_oAnimated = value.m_oSpecified;
    value.resolve(indefinite());
}

bool A::parseAttribute(const XMLName& name, const char* value)
{
    // Both namespaces write the same string, so if an element carries both forms, the one parsed
    // last wins.
    if (name.name == SVG::HREF && (name.ns == XMLNamespaces::SVG || name.ns == XMLNamespaces::XLINK)) {
        setString(m_oHref, value);
        return true;
    }
    if (name.name == SVG::TARGET && name.ns == XMLNamespaces::SVG) {
        setString(m_oTarget, value);
        return true;
    }
    return Locatable::parseAttribute(name, value);
}

XMLElement* A::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new A(*this, parent, document);
}

AnimationTarget* A::findTarget(const char* attributeName)
{
    static const std::string qualified = std::string("http://www.w3.org/1999/xlink") + "|href";
    if (std::strcmp(attributeName, "href") == 0 || std::strcmp(attributeName, "xlink:href") == 0 ||
        attributeName == qualified)
        return &m_oHref;
    if (std::strcmp(attributeName, "target") == 0)
        return &m_oTarget;
    return Locatable::findTarget(attributeName);
}

void A::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    if (container)
        container->setRegisteredTargets();
}

bool A::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapATraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

bool A::descend(const ClockValue& time)
{
    return isVisible(nullptr, time);
}

bool A::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                  const ClockValue& time, PaintCtx* ctx, Region* staticBox)
{
    return groupboxes::fast(this, x0, y0, x1, y1, exact, document, time, ctx, staticBox);
}

bool A::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                       Document* document, const ClockValue& time)
{
    return groupboxes::exact(this, m, withStroke, x0, y0, x1, y1, document, time);
}

void A::paintWithOpacity(PaintCtx*, Document*, const ClockValue& time, float)
{
    cacheTransform(time);
}

// The reference points into the element, so a later set or refresh changes what the caller sees;
// copy it to keep it.
const std::string& A::href(const ClockValue& time)
{
    m_oHref.bringUpToDate(time);
    return m_oHref.m_oAnimated;
}

const std::string& A::target(const ClockValue& time)
{
    m_oTarget.bringUpToDate(time);
    return m_oTarget.m_oAnimated;
}

int32_t A::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out)
{
    // Id 2, for example, selects no string, so the call returns the error and leaves out
    // untouched.
    String* s = id == 0 ? &m_oHref : id == 1 ? &m_oTarget : nullptr;
    if (!s)
        return NOT_SUPPORTED_ERR;
    if (animated)
        s->bringUpToDate(time);
    out = animated ? s->m_oAnimated : s->m_oSpecified;
    return TRAIT_OK;
}

int32_t A::setStringTrait(int32_t id, const char* text, XMLDocument*)
{
    String* s = id == 0 ? &m_oHref : id == 1 ? &m_oTarget : nullptr;
    if (!s)
        return NOT_SUPPORTED_ERR;
    setString(*s, text);
    return TRAIT_OK;
}

void A::activate(Container* container, const ClockValue& time)
{
    if (!container)
        return;
    // Copied because the calls below can run code that changes the href, while the link must stay
    // the same until it is handed on.
    const std::string link = href(time);
    if (link.empty())
        return;
    // "#intro" looks up the id "intro". The activation ends here even if no such element exists or
    // it has no timing.
    if (link[0] == '#') {
        // A fragment link starts the element's timing and never navigates.
        XMLElement* e = container->getElementById(link.substr(1));
        if (e && e->isEngineElement()) {
            SMILTiming* timing = static_cast<Element*>(e)->timing();
            if (timing && ms_pfnBeginElementAt)
                ms_pfnBeginElementAt(timing, time, 0, container);
        }
        return;
    }
    const std::string& aim = target(time);
    TopLevel* root = container->topLevel();
    // Null when the container has no top level; targets that resolve to it then request nothing.
    Container* top = root ? root->topContainer() : nullptr;
    Container* receiver = nullptr;
    int32_t keyword = -1;
    // "_parent" gives keyword 2 and so the parent container; "_top" (3) and "_blank" (4) both end
    // at the top container.
    if (ms_mapStringToTarget.lookup(aim.c_str(), keyword)) {
        if (keyword == TargetReplace || keyword == TargetSelf)
            receiver = container;
        else if (keyword == TargetParent)
            receiver = container->parentContainer();
        else
            receiver = top;
    } else if (aim.empty()) {
        receiver = container;
    } else {
        // The target is used whole as an id, without a leading "#".
        XMLElement* e = container->getElementById(aim);
        if (e && isMediaKind(e->kind())) {
            auto* media = static_cast<Element*>(e);
            // The href goes in before the timing begins, so the element starts with the new link.
            if (ms_pfnSetMediaHref)
                ms_pfnSetMediaHref(media, link);
            if (media->timing() && ms_pfnBeginElementAt)
                ms_pfnBeginElementAt(media->timing(), time, 0, container);
            return;
        }
        // A name that matches no element, or one of another kind, sends the link to the top
        // container.
        receiver = top;
    }
    if (receiver)
        receiver->requestHyperlinkTo(link, 0);
}

} // namespace svg
