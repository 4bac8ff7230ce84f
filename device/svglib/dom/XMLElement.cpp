#include "device/svglib/dom/XMLElement.h"

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/dom/XMLDocument.h"
#include "utils/XMLNamespaces.h"

#include <cstring>
#include <vector>

namespace svg {

XMLElement::XMLElement(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes,
                       XMLDocument* document, SVGElement kind)
    : XMLNode(ELEMENT, parent, document), m_eKind(kind), m_oName(name),
      m_bSpacePreserve(parent ? parent->m_bSpacePreserve : false), m_oAttributes(attributes)
{
}

XMLElement::XMLElement(const XMLElement& source, XMLElement* parent, XMLDocument* document)
    : XMLNode(source, parent, document), m_eKind(source.m_eKind), m_strId(source.m_strId), m_oName(source.m_oName),
      m_bSpacePreserve(source.m_bSpacePreserve), m_pBase(source.m_pBase ? std::make_unique<std::string>(*source.m_pBase) : nullptr), m_oAttributes(source.m_oAttributes)
{
    if (m_eKind == SVG_NONE && m_pDocument && !m_strId.empty())
        m_bIdRegistered = m_pDocument->addElementId(m_strId, this);
}

XMLElement::~XMLElement()
{
    // A registry entry must never outlive its element, even when a tree is freed without clear.
    if (m_bIdRegistered && m_pDocument)
        m_pDocument->removeElementId(m_strId, this);
    XMLNode* child = m_pFirstChild;
    m_pFirstChild = m_pLastChild = nullptr;
    childrenChanged();
    while (child) {
        XMLNode* next = child->m_pNext;
        child->m_pParent = nullptr;
        delete child;
        child = next;
    }
}

void XMLElement::clear()
{
    if (m_bIdRegistered && m_pDocument)
        m_pDocument->removeElementId(m_strId, this);
    m_bIdRegistered = false;
    m_strId.clear();
    m_pDocument = nullptr;
    XMLNode* child = m_pFirstChild;
    m_pFirstChild = m_pLastChild = nullptr;
    childrenChanged();
    while (child) {
        XMLNode* next = child->m_pNext;
        child->m_pParent = nullptr;
        child->clear();
        delete child;
        child = next;
    }
    XMLNode::clear();
}

XMLNode* XMLElement::clone(XMLElement* parent, bool deep, XMLDocument* document, TopLevel* root) const
{
    XMLDocument* target = parent ? parent->m_pDocument : (document ? document : m_pDocument);
    XMLElement* copy = duplicate(parent, target);
    if (!copy)
        return nullptr;
    if (root && ms_pfnCountClone)
        ms_pfnCountClone(root);
    if (deep)
        for (XMLNode* c = m_pFirstChild; c; c = c->m_pNext)
            c->clone(copy, true, nullptr, root);
    return copy;
}

bool XMLElement::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns != XMLNamespaces::XML)
        return false;
    if (name.name == XML::ID) {
        setId(value ? value : "", m_pDocument);
        return true;
    }
    if (name.name == XML::SPACE) {
        if (value && strcmp(value, "preserve") == 0)
            m_bSpacePreserve = true;
        else if (value && strcmp(value, "default") == 0)
            m_bSpacePreserve = false;
        return true;
    }
    if (name.name == XML::BASE) {
        if (value && *value)
            m_pBase = std::make_unique<std::string>(value);
        else
            m_pBase.reset();
        return true;
    }
    return false;
}

const std::string& XMLElement::emptyText()
{
    static const std::string& kEmpty = *new std::string; // outlives every element at exit
    return kEmpty;
}

XMLElement* XMLElement::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new XMLElement(*this, parent, document);
}

void XMLElement::parseAttributes()
{
    // parseAttribute may not change the map, but read a snapshot to stay safe if it does: one
    // block for all the names and values, not a string per value.
    if (m_oAttributes.empty())
        return;
    const XMLAttributeMap all(m_oAttributes);
    for (const auto& nv : all)
        parseAttribute(nv.name, nv.value);
}

std::string XMLElement::getAttributeNS(const XMLName& name) const
{
    const char* v = m_oAttributes.get(name);
    return v ? std::string(v) : std::string();
}

void XMLElement::setAttributeNS(const XMLName& name, const char* value, const ClockValue&)
{
    // The media elements take href changes themselves once they exist; until then every kind
    // stores and parses the value the same way.
    m_oAttributes.set(name, value);
    std::string copy = value ? value : "";
    parseAttribute(name, copy.c_str());
    updateRevision(false);
}

void XMLElement::removeAttributeNS(const XMLName& name, const ClockValue& time)
{
    // Also without the attribute in the map: a trait setter writes the parsed value alone, and
    // the removal takes that back too.
    setAttributeNS(name, "", time);
    m_oAttributes.erase(name);
    attributeRemoved(name);
}

namespace {

void collectText(const XMLElement* e, std::string& out)
{
    for (const XMLNode* c = e->firstChild(); c; c = c->rawNextSibling()) {
        if (c->isElement())
            collectText(static_cast<const XMLElement*>(c), out);
        else
            out += static_cast<const CharacterData*>(c)->text();
    }
}

bool isTrimmed(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

void XMLElement::getTextContent(std::string& out, bool trim) const
{
    std::string text;
    collectText(this, text);
    if (trim) {
        size_t b = 0, e = text.size();
        while (b < e && isTrimmed(text[b]))
            ++b;
        while (e > b && isTrimmed(text[e - 1]))
            --e;
        text = text.substr(b, e - b);
    }
    out += text;
}

int XMLElement::setTextContent(const std::string& text, Container* container, const ClockValue& time)
{
    if (m_pFirstChild && m_pFirstChild == m_pLastChild && !m_pFirstChild->isElement()) {
        static_cast<CharacterData*>(m_pFirstChild)->setText(text);
        return DOM_OK;
    }
    while (m_pFirstChild)
        removeChild(m_pFirstChild, container, time);
    if (!text.empty()) {
        auto* node = new CharacterData(nullptr, text, m_pDocument);
        if (m_pDocument)
            m_pDocument->m_setDetached.insert(node);
        insertBefore(node, nullptr, container, time);
    }
    return DOM_OK;
}

int XMLElement::compareChildren(const XMLNode* a, const XMLNode* b) const
{
    if (a->m_pParent != this || b->m_pParent != this)
        return 0;
    if (a->m_uOrdinalEpoch != m_uChildEpoch || b->m_uOrdinalEpoch != m_uChildEpoch) {
        uint32_t ordinal = 0;
        for (const XMLNode* c = m_pFirstChild; c; c = c->m_pNext) {
            c->m_uSiblingOrdinal = ordinal++;
            c->m_uOrdinalEpoch = m_uChildEpoch;
        }
        // A node naming this parent without being linked (a use element's shadow root).
        if (a->m_uOrdinalEpoch != m_uChildEpoch || b->m_uOrdinalEpoch != m_uChildEpoch)
            return 0;
    }
    return a->m_uSiblingOrdinal < b->m_uSiblingOrdinal ? -1 : a->m_uSiblingOrdinal > b->m_uSiblingOrdinal ? 1 : 0;
}

bool XMLElement::contains(const XMLNode* node) const
{
    for (const XMLNode* n = node; n; n = n->m_pParent)
        if (n == this)
            return true;
    return false;
}

int XMLElement::insertBefore(XMLNode* newChild, XMLNode* refChild, Container* container, const ClockValue& time)
{
    if (!newChild || newChild->m_pDocument != m_pDocument)
        return WRONG_DOCUMENT_ERR;
    if (newChild->isElement() && static_cast<XMLElement*>(newChild)->contains(this))
        return HIERARCHY_REQUEST_ERR;
    if (refChild && refChild->m_pParent != this)
        return NOT_FOUND_ERR;
    if (refChild == newChild)
        return DOM_OK;

    bool element = newChild->isElement();
    auto* engineChild = element && static_cast<XMLElement*>(newChild)->isEngineElement()
                            ? static_cast<Element*>(static_cast<XMLElement*>(newChild))
                            : nullptr;
    if (engineChild && engineChild->inRenderingTree())
        engineChild->leaveRenderingTreeRecursive(container, time);
    if (XMLElement* oldParent = newChild->m_pParent) {
        newChild->updateRevision(element);
        oldParent->removeChildFromTree(newChild);
        // Only a detached subtree that just lost a node may have become unreachable; the old
        // parent of a node that moves inside the tree (or inside a tree of no document, which
        // its maker owns) is never collected, or an unwrapped document would free itself.
        XMLNode* top = oldParent;
        while (top->m_pParent)
            top = top->m_pParent;
        if (m_pDocument && m_pDocument->m_setDetached.count(top) &&
            !(top->isElement() && static_cast<XMLElement*>(top)->contains(this)))
            oldParent->garbageCollect();
    }
    newChild->reparent(this);
    linkChild(newChild, refChild);
    newChild->updateRevision(element);

    if (engineChild && isEngineElement() && static_cast<Element*>(this)->inRenderingTree()) {
        bool moveFocus = false;
        if (container) {
            Container* parent = container->parentContainer();
            moveFocus = !container->focusedElement() && parent && container->owner() &&
                        parent->focusedElement() == container->owner();
            container->m_bFocusMoveRequest = moveFocus;
            container->m_bFocusableEntered = false;
        }
        engineChild->enterRenderingTreeRecursive(container, time);
        if (container) {
            if (moveFocus && container->m_bFocusableEntered)
                container->navigateSVGFocus(-1, time, false);
            container->m_bFocusMoveRequest = false;
            container->m_bFocusableEntered = false;
        }
    }
    return DOM_OK;
}

int XMLElement::removeChild(XMLNode* child, Container* container, const ClockValue& time)
{
    if (!child || child->m_pParent != this)
        return NOT_FOUND_ERR;
    if (!child->isElement()) {
        child->updateRevision(false);
    } else {
        auto* e = static_cast<XMLElement*>(child);
        if (e->isEngineElement() && static_cast<Element*>(e)->inRenderingTree())
            static_cast<Element*>(e)->leaveRenderingTreeRecursive(container, time);
        child->updateRevision(true);
        if (container)
            adjustWalks(container, e);
    }
    removeChildFromTree(child);
    child->garbageCollect();
    return DOM_OK;
}

void XMLElement::adjustWalks(Container* container, XMLElement* child)
{
    // The entry walk goes on after the removed subtree: from the previous sibling, or into the
    // parent's remaining children.
    if (container->m_pEntryWalkCursor) {
        if (child->contains(container->m_pEntryWalkRoot)) {
            container->m_pEntryWalkCursor = nullptr;
        } else if (child->contains(container->m_pEntryWalkCursor)) {
            container->m_bEntryCursorIsParent = child->m_pPrev == nullptr;
            container->m_pEntryWalkCursor = child->m_pPrev ? child->m_pPrev : static_cast<XMLNode*>(this);
        }
    }
    // The load walk (children first) goes on after the nearest earlier sibling, going up.
    if (container->m_pLoadWalkCursor) {
        if (child->contains(container->m_pLoadWalkRoot)) {
            container->m_pLoadWalkCursor = nullptr;
        } else if (child->contains(container->m_pLoadWalkCursor)) {
            XMLNode* n = child;
            while (n && n != container->m_pLoadWalkRoot && !n->m_pPrev)
                n = n->m_pParent;
            container->m_pLoadWalkCursor =
                n && n != container->m_pLoadWalkRoot && n->m_pPrev ? n->m_pPrev : container->m_pLoadWalkRoot;
        }
    }
}

void XMLElement::linkChild(XMLNode* child, XMLNode* ref)
{
    childrenChanged();
    if (!ref) {
        child->m_pPrev = m_pLastChild;
        child->m_pNext = nullptr;
        if (m_pLastChild)
            m_pLastChild->m_pNext = child;
        else
            m_pFirstChild = child;
        m_pLastChild = child;
        return;
    }
    child->m_pNext = ref;
    child->m_pPrev = ref->m_pPrev;
    if (ref->m_pPrev)
        ref->m_pPrev->m_pNext = child;
    else
        m_pFirstChild = child;
    ref->m_pPrev = child;
}

void XMLElement::removeChildFromTree(XMLNode* child)
{
    childrenChanged();
    if (child->m_pPrev)
        child->m_pPrev->m_pNext = child->m_pNext;
    else
        m_pFirstChild = child->m_pNext;
    if (child->m_pNext)
        child->m_pNext->m_pPrev = child->m_pPrev;
    else
        m_pLastChild = child->m_pPrev;
    child->m_pParent = nullptr;
    child->m_pNext = child->m_pPrev = nullptr;
    if (m_pDocument)
        m_pDocument->m_setDetached.insert(child);
}

XMLNode* XMLElement::nextSibling() const
{
    if (m_pParent && m_pParent->m_eKind == SVG_USE && static_cast<const Element*>(m_pParent)->shadowRoot() == this)
        return m_pParent->m_pFirstChild;
    return m_pNext;
}

URI XMLElement::getBaseURI() const
{
    URI result = m_pDocument ? m_pDocument->uri() : URI();
    std::vector<const XMLElement*> chain;
    for (const XMLElement* e = this; e; e = e->m_pParent)
        if (e->m_pBase && !e->m_pBase->empty())
            chain.push_back(e);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        URI ref = URI::fromString(*(*it)->m_pBase);
        if (ref.getScheme().empty() && ref.getPath().isEmpty())
            continue;
        ref.resolve(result);
        result = ref;
    }
    return result;
}

void XMLElement::setId(const std::string& id, XMLDocument* document)
{
    if (!document) {
        m_strId = id;
        m_bIdRegistered = false;
        return;
    }
    if (m_bIdRegistered)
        document->removeElementId(m_strId, this);
    m_strId = id;
    m_bIdRegistered = document->addElementId(m_strId, this);
}

std::string XMLElement::pathStep() const
{
    std::string s = "[" + std::to_string(indexInParent()) + "]<" + elementKindName(m_eKind);
    if (!m_strId.empty()) {
        s += " id=" + m_strId;
    } else if (m_eKind == SVG_ANIMATION || m_eKind == SVG_AUDIO || m_eKind == SVG_VIDEO || m_eKind == SVG_IMAGE ||
               m_eKind == SVG_USE) {
        const char* href = m_oAttributes.get(XMLName(XLINK::HREF, XMLNamespaces::XLINK));
        if (!href)
            href = m_oAttributes.get(XMLName(XLINK::HREF, m_oName.ns));
        s += " href=";
        s += href ? href : "";
    }
    return s + ">";
}

} // namespace svg
