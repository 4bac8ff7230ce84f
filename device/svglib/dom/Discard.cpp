/*
 * Schedules a begin time through SMILTiming and, when it is reached, removes a target and the
 * element itself from the document tree. The href string is turned into a target at the moment it
 * is needed: empty means the parent, `#id` is looked up by id, and other forms name nothing. The
 * object is both an Element and a SMILTiming, so tracing and rendering-tree changes are passed to
 * both bases, and the begin text goes to the timing base.
 */
#include "device/svglib/dom/Discard.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XLINK.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

// Both href rows carry id 0, so the XLINK and the SVG form read and write the same m_strHRef.
const TraitAccess::TraitRecord gs_aDiscardTraits[4] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, TraitAccess::STRING},
    {0, &SVG::HREF, &XMLNamespaces::SVG, TraitAccess::STRING},
    {1, &SVG::BEGIN, &XMLNamespaces::SVG, TraitAccess::STRING},
    {-1, &TraitAccess::TraitRecord::QNULL, &TraitAccess::TraitRecord::QNULL, 0},
};

TraitAccess::TraitMap<Discard>& discardTraits()
{
    static TraitAccess::TraitMap<Discard> s_map;
    // The fill runs once, on the first call, as the initialiser of a static.
    static const bool s_filled = (s_map.fill(gs_aDiscardTraits), true);
    (void)s_filled;
    return s_map;
}

} // namespace

Discard::Discard(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::DISCARD, XMLNamespaces::SVG), attributes, SVG_DISCARD, nullptr, document),
      SMILTiming(this, SemanticsNone)
{
    m_pTiming = this;
    parseAttributes();
}

Discard::Discard(const Discard& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), SMILTiming(this, other), m_strHRef(other.m_strHRef)
{
    // The copy must point at its own timing base, since SMILTiming is part of this object.
    m_pTiming = this;
}

Discard::~Discard() = default;

XMLElement* Discard::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Discard(*this, parent, document);
}

bool Discard::parseAttribute(const XMLName& name, const char* value)
{
    // A null value is handled as empty text, which for href means the parent; the base class still
    // gets the original pointer.
    const char* v = value ? value : "";
    if (name.name == XLINK::HREF && (name.ns == XMLNamespaces::XLINK || name.ns == XMLNamespaces::SVG)) {
        m_strHRef = v;
        return true;
    }
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::BEGIN) {
        SMILTiming::parseAttribute(name, v, document());
        return true;
    }
    // No other timing attribute reaches the timing model: a discard has only a begin.
    return Element::parseAttribute(name, value);
}

void Discard::trace(JSTracer* tracer)
{
    Element::trace(tracer);
    SMILTiming::trace(tracer);
}

void Discard::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    // The begin is scheduled like any timed element's; reaching it applies the discard.
    SMILTiming::enterRenderingTree(container, time);
}

void Discard::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    SMILTiming::leaveRenderingTree(container, time);
}

bool Discard::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::BEGIN)
        return SMILTiming::lookupTrait(name, info);
    return discardTraits().lookup(this, name, info) || Element::lookupTrait(name, info);
}

Element* Discard::getDefaultEventsTarget(Container* container)
{
    if (m_strHRef.empty()) {
        XMLElement* p = parent();
        return p && p->isEngineElement() ? static_cast<Element*>(p) : nullptr;
    }
    if (m_strHRef[0] != '#' || !container)
        return nullptr;
    XMLElement* e = container->getElementById(m_strHRef.substr(1));
    return e && e->isEngineElement() ? static_cast<Element*>(e) : nullptr;
}

int32_t Discard::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    value = m_strHRef;
    return TRAIT_OK;
}

int32_t Discard::setStringTrait(int32_t id, const char* value, XMLDocument* document)
{
    if (Element::inRenderingTree())
        return NOT_SUPPORTED_ERR;
    if (id == 0) {
        m_strHRef = value ? value : "";
        return TRAIT_OK;
    }
    // Trait 1 of this element is the begin, which the timing base is given as its trait 0.
    if (id == 1)
        return SMILTiming::setStringTrait(0, value, document);
    return NOT_SUPPORTED_ERR;
}

void Discard::begin(Container* container, const ClockValue& time)
{
    // Any container of an SVG document, not only the engine's own document class.
    if (container && container->type() == Container::TYPE_DOCUMENT)
        apply(container, time);
}

void Discard::apply(Container* document, const ClockValue& time)
{
    Discard* discard = this;
    const std::string& ref = discard->href();
    XMLElement* target = nullptr;
    if (ref.empty())
        target = discard->parent();
    else if (ref[0] == '#')
        target = document->getElementById(ref.substr(1));
    // Climbs from the target to the top; meeting this discard clears the target, so that only the
    // discard is removed at the end.
    for (XMLNode* n = target; n; n = n->parent())
        if (n == discard) {
            target = nullptr; // the discard itself or something inside it
            break;
        }
    bool ancestor = false;
    for (XMLNode* n = discard->parent(); n && target; n = n->parent())
        if (n == target)
            ancestor = true;
    auto remove = [&](XMLNode* node) {
        // A node without a parent stays where it is, and the document is not marked modified.
        if (XMLElement* p = node ? node->parent() : nullptr) {
            p->removeChild(node, document, time);
            document->setModified(true);
        }
    };
    // When the target holds the discard, removing it takes the discard out as well and may free
    // it, so nothing of this object may be used afterwards. Otherwise the target goes first and
    // the discard last, because removing the discard may free the object that is running.
    if (target && ancestor) {
        remove(target);
        return;
    }
    if (target)
        remove(target);
    remove(discard);
}

} // namespace svg
