#include "device/svglib/dom/XMLDocument.h"

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/XMLElement.h"
#include "utils/XMLNamespaces.h"

namespace svg {

XMLDocument::XMLDocument() = default;

XMLDocument::~XMLDocument()
{
    XMLNode::forgetDocumentCollection(this);
    clear();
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
    m_mapIds.emplace(id, element);
    return true;
}

void XMLDocument::removeElementId(const std::string& id, XMLElement* element)
{
    m_mapIds.erase(std::make_pair(id, element));
}

XMLElement* XMLDocument::getElementById(const std::string& id) const
{
    XMLElement* best = nullptr;
    for (auto it = m_mapIds.lower_bound(std::make_pair(id, static_cast<XMLElement*>(nullptr)));
         it != m_mapIds.end() && it->first == id; ++it) {
        XMLElement* e = it->second;
        if (!e->isInTree())
            continue;
        if (!best || compare(e, best) < 0)
            best = e;
    }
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
    std::unordered_set<XMLNode*> detached;
    detached.swap(m_setDetached);
    for (XMLNode* n : detached) {
        n->clear();
        delete n;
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
