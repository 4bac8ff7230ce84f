/*
 * Builds, copies, moves and destroys the base part of an element, parses the attributes common to
 * elements, and decides whether an element may be used. parseAttribute offers each attribute to
 * the base class first, then sorts out ids, conditions and event scripts. Conditions gather in
 * m_pConditions and are evaluated into m_bConditionsMatched, which ok combines with the choice of
 * an enclosing switch. A shadow copy, marked by a non-null m_pSource, takes neither attributes nor
 * id changes of its own. Several virtual methods here give only neutral answers for derived
 * classes to override.
 */
#include "device/svglib/dom/Element.h"

#include "device/svglib/dom/AttributeListener.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/Conditional.h"
#include "device/svglib/style/Properties.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

// Both names carry id 0, so getStringTrait and setStringTrait serve either one from the same
// m_strId.
const TraitAccess::TraitRecord Element::ms_aElementTraits[3] = {
    {0, &XML::ID, &XMLNamespaces::XML, TraitAccess::STRING},
    {0, &XML::ID, &XMLNamespaces::SVG, TraitAccess::STRING},
    {-1, &TraitAccess::TraitRecord::QNULL, &TraitAccess::TraitRecord::QNULL, 0},
};
TraitAccess::TraitMap<Element> Element::ms_mapElementTraits;

XMLNode* (*Element::ms_pfnSwitchSelected)(const Element*) = nullptr;
void (*Element::ms_pfnSwitchResolve)(Element*) = nullptr;

namespace {

// The SVG document an element's conditions are evaluated against; null for any other document.
Container* svgDocumentOf(XMLDocument* document)
{
    Container* c = document ? document->asContainer() : nullptr;
    return c && c->type() == Container::TYPE_DOCUMENT ? c : nullptr;
}

} // namespace

Element::Element(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                 Locatable* graphic, XMLDocument* document)
    : XMLElement(parent, name, attributes, document, kind), EventTarget(TARGET_ELEMENT), m_pGraphic(graphic)
{
}

Element::Element(const Element& other, Locatable* graphic, XMLElement* parent, XMLDocument* document)
    : XMLElement(other, parent, document), EventTarget(TARGET_ELEMENT),
      m_bExternalResourcesRequired(other.m_bExternalResourcesRequired), m_iLine(other.m_iLine), m_pGraphic(graphic)
{
    // Empty ids and elements of kind SVG_NONE are not registered with the document.
    if (m_pDocument && m_eKind != SVG_NONE && !m_strId.empty())
        m_bIdRegistered = m_pDocument->addElementId(m_strId, this);
    if (other.m_pConditions) {
        // The copy needs its own Conditional because each destructor deletes the one it holds.
        // Outside an SVG document m_bConditionsMatched keeps its default of true, whatever the
        // original's result was.
        m_pConditions = new Conditional(*other.m_pConditions);
        if (Container* c = svgDocumentOf(document))
            m_bConditionsMatched = m_pConditions->match(c);
    }
    // Only listeners that came from attributes are carried over, each as a new object for the new
    // arc; other registrations stay with the original alone.
    for (const EventArc& arc : other.arcs())
        if (arc.kind == EventArc::ATTRIBUTE)
            setAttributeListener(arc.type, new AttributeListener(*arc.attributeListener()), nullptr);
}

Element::~Element()
{
    // Attribute listeners belong to their arcs; a tree freed without clear must not leak them.
    EventTarget::clear();
    delete m_pConditions;
    // Copies and source must not keep pointers to a freed element, whichever goes first.
    if (m_pInstances)
        for (Element* copy : *m_pInstances)
            copy->m_pSource = nullptr;
    if (m_pSource)
        m_pSource->removeInstance(this);
}

void Element::clear()
{
    XMLElement::clear();
    EventTarget::clear();
}

XMLNode* Element::clone(XMLElement* parent, bool deep, XMLDocument* document, TopLevel* root) const
{
    return XMLElement::clone(parent, deep, document, root);
}

void Element::reparent(XMLElement* parent)
{
    // Saved before the base call, after which m_pParent can no longer be relied on to name the old
    // parent.
    XMLElement* old = m_pParent;
    XMLElement::reparent(parent);
    if (ms_pfnSwitchResolve) {
        // A move from one switch to another resolves both. A move within the same switch has old
        // equal to parent, so only the second test fires and the switch is resolved once.
        if (old && old->kind() == SVG_SWITCH && old != parent)
            ms_pfnSwitchResolve(static_cast<Element*>(old));
        if (parent && parent->kind() == SVG_SWITCH)
            ms_pfnSwitchResolve(static_cast<Element*>(parent));
    }
    // Inheritance follows the tree: a moved element (or an instance root hung under its `use`)
    // reads its new parent's set, never the old one's, which may since have been freed.
    if (m_pProperties)
        m_pProperties->setParent(parent && parent->isEngineElement() ? static_cast<Element*>(parent)->properties()
                                                                     : nullptr);
}

void Element::attributeRemoved(const XMLName& name)
{
    if (m_pProperties)
        m_pProperties->attributeRemoved(name);
}

bool Element::parseAttribute(const XMLName& name, const char* value)
{
    // This comes before the base class call, so a shadow copy does not take even the attributes
    // that the base would handle.
    if (m_pSource)
        return false;
    if (XMLElement::parseAttribute(name, value))
        return true;
    if (name.name == XML::ID && name.ns == m_oName.ns) {
        // An xml:id wins over a plain id: with id="a" and xml:id="b" in the attribute map, "a" is
        // not set here, yet the attribute still counts as handled.
        if (!m_oAttributes.get(XMLName(XML::ID, XMLNamespaces::XML)))
            setId(value ? value : "", m_pDocument);
        return true;
    }
    if (name.ns == XMLNamespaces::SVG) {
        if (name.name == SVG::EXTERNALRESOURCESREQUIRED) {
            // Only the exact text "true" switches this on; null, "TRUE" or text with extra spaces
            // gives false.
            m_bExternalResourcesRequired = value && strcmp(value, "true") == 0;
            return true;
        }
        // Stays null when the name is not one of the conditional attributes, which then lets the
        // name be tried as an event attribute.
        void (Conditional::*parse)(const char*) = nullptr;
        if (name.name == SVG::REQUIREDFEATURES)
            parse = &Conditional::parseRequiredFeatures;
        else if (name.name == SVG::REQUIREDEXTENSIONS)
            parse = &Conditional::parseRequiredExtensions;
        else if (name.name == SVG::SYSTEMLANGUAGE)
            parse = &Conditional::parseSystemLanguage;
        else if (name.name == SVG::REQUIREDFORMATS)
            parse = &Conditional::parseRequiredFormats;
        else if (name.name == SVG::REQUIREDFONTS)
            parse = &Conditional::parseRequiredFonts;
        if (parse) {
            parseCondition(parse, value);
            return true;
        }
        Event::Type type;
        if (!Event::parseEventAttribute(name.name.c_str(), type))
            return false;
        JSContext* cx = m_bInRenderingTree ? scriptContext(nullptr) : nullptr;
        // A null or empty value passes a null listener on instead of making one with no script.
        // The script context is supplied only while the element is in the rendering tree.
        setAttributeListener(type, value && *value ? new AttributeListener(value) : nullptr, cx);
        return true;
    }
    if (name.ns == XMLNamespaces::MORVANEL) {
        if (name.name == QOV::MULTISCREENID)
            parseCondition(&Conditional::parseMultiScreenId, value);
        return true; // the rest is accepted and ignored
    }
    return false;
}

void Element::parseCondition(void (Conditional::*parse)(const char*), const char* value)
{
    if (!m_pConditions) {
        m_pConditions = new Conditional();
        // The first conditional attribute parsed fills this hook; a function that is already
        // installed is kept.
        if (!ms_pfnConditionsMatch)
            ms_pfnConditionsMatch = [](Conditional* c, Container* d) { return c->match(d); };
    }
    (m_pConditions->*parse)(value ? value : "");
    // Runs after every conditional attribute, so with two of them the second evaluation sees both
    // and replaces the first result. In other documents the flag is left as it was.
    if (Container* c = svgDocumentOf(m_pDocument))
        m_bConditionsMatched = m_pConditions->match(c);
}

AnimationTarget* Element::findTarget(const char*)
{
    return nullptr;
}

void Element::trace(JSTracer* tracer)
{
    EventTarget::trace(tracer);
}

void Element::droplinks() {}

void Element::applyAnimationAfter(const ClockValue&, Document*) {}

void Element::notifyDocumentRestart(const ClockValue&, Container* container)
{
    EventTarget::notifyDocumentRestart(container);
}

ClockValue Element::getNativeFrameDur()
{
    return ClockValue(ClockValue::Indefinite, ticks{0});
}

Matrix Element::ctm(const ClockValue&)
{
    return Matrix::identity;
}

Matrix Element::ctm_fast(const ClockValue&)
{
    return Matrix::identity;
}

Matrix Element::static_ctm(const ClockValue&)
{
    return Matrix::identity;
}

Matrix Element::static_ctm_fast(const ClockValue&)
{
    return Matrix::identity;
}

bool Element::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return ms_mapElementTraits.lookup(this, name, info);
}

bool Element::descend(const ClockValue&)
{
    // A class whose children should be visited by tree walks has to override this.
    return false;
}

bool Element::ok(Document*) const
{
    if (!m_bConditionsMatched)
        return false;
    // Only the direct parent is examined, so a true result says nothing about the ancestors. While
    // the hook is null, a child of a switch is judged by its conditions alone.
    if (m_pParent && m_pParent->kind() == SVG_SWITCH && ms_pfnSwitchSelected)
        return ms_pfnSwitchSelected(static_cast<const Element*>(m_pParent)) == this;
    return true;
}

int32_t Element::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value) const
{
    // On an unsupported id the caller's string is left untouched.
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    value = m_strId;
    return TRAIT_OK;
}

int32_t Element::setStringTrait(int32_t id, const char* value, XMLDocument* document)
{
    // Tested before the id, so a shadow copy reports success for any id and changes nothing.
    if (m_pSource)
        return TRAIT_OK;
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    setId(value ? value : "", document);
    return TRAIT_OK;
}

} // namespace svg
