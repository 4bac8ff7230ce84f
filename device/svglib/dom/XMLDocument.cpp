#include "device/svglib/dom/XMLDocument.h"

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/NodePool.h"
#include "device/svglib/dom/XMLElement.h"
#include "utils/XMLNamespaces.h"

namespace svg {

XMLDocument::XMLDocument() = default;

XMLDocument::~XMLDocument()
{
    XMLNode::forgetDocumentCollection(this);
    clear();
    // Empty slabs of documents closed a while ago go back to the system.
    NodePool::nodes().trim();
}

Container* XMLDocument::asContainer()
{
    return nullptr;
}

std::string XMLDocument::resourceUserString() const
{
    return std::string();
}

void XMLDocument::setURI(const URI& uri)
{
    m_oURI = uri;
    m_oURI.setQuery(std::string());
    m_oURI.setFragment(std::string());
}

bool XMLDocument::addElementId(const std::string& id, XMLElement* element)
{
    if (m_bSuppressIds || id.empty() || !element)
        return false;
    if (element->isEngineElement() && static_cast<Element*>(element)->isInstance())
        return false;
    if (!XMLNamespaces::validateNCName(id))
        return false;
    IdEntry& entry = m_mapIds[id];
    if (!entry.first) {
        entry.first = element;
    } else if (entry.first != element) {
        if (!entry.more)
            entry.more = std::make_unique<std::set<XMLElement*>>();
        entry.more->insert(element);
    }
    return true;
}

void XMLDocument::removeElementId(const std::string& id, XMLElement* element)
{
    auto it = m_mapIds.find(id);
    if (it == m_mapIds.end())
        return;
    IdEntry& entry = it->second;
    if (entry.first != element) {
        if (entry.more)
            entry.more->erase(element);
        return;
    }
    if (!entry.more || entry.more->empty()) {
        m_mapIds.erase(it);
        return;
    }
    entry.first = *entry.more->begin();
    entry.more->erase(entry.more->begin());
}

XMLElement* XMLDocument::getElementById(const std::string& id) const
{
    auto it = m_mapIds.find(id);
    if (it == m_mapIds.end())
        return nullptr;
    XMLElement* best = nullptr;
    auto consider = [&](XMLElement* e) {
        if (e->isInTree() && (!best || compare(e, best) < 0))
            best = e;
    };
    consider(it->second.first);
    if (it->second.more)
        for (XMLElement* e : *it->second.more)
            consider(e);
    return best;
}

namespace {

DOMIteratorBase positionOf(const XMLNode* node)
{
    int32_t depth = 0;
    const XMLNode* top = node;
    while (top->parent()) {
        top = top->parent();
        ++depth;
    }
    return DOMIteratorBase(const_cast<XMLNode*>(top), const_cast<XMLNode*>(node), depth);
}

} // namespace

int XMLDocument::compare(const XMLNode* a, const XMLNode* b) const
{
    if (a == b)
        return 0;
    if (!a || !b)
        return !a ? -1 : 1;
    return DOMIteratorBase::compare(positionOf(a), positionOf(b));
}

void XMLDocument::clear()
{
    if (XMLElement* root = m_pDocumentElement) {
        m_pDocumentElement = nullptr;
        root->clear();
        delete root;
    }
    if (m_pScriptObject && Event::ms_pfnNullify) {
        try {
            Event::ms_pfnNullify(m_pScriptObject);
        } catch (...) {
        }
    }
    resetScriptRef(m_pScriptObject, nullptr);
    // Clearing a detached subtree can file more (a `use` in it lets go of its instance copy).
    while (!m_setDetached.empty()) {
        std::unordered_set<XMLNode*> detached;
        detached.swap(m_setDetached);
        for (XMLNode* n : detached) {
            n->clear();
            delete n;
        }
    }
    m_mapIds.clear();
    m_nPathSegments = 0;
}

void XMLDocument::unlink()
{
    resetScriptRef(m_pScriptObject, nullptr);
    if (XMLNode::collectionHeld()) {
        XMLNode::deferDocumentCollection(this);
        return;
    }
    if (m_pDocumentElement)
        m_pDocumentElement->garbageCollect();
    else
        delete this;
}

} // namespace svg
