#include "device/svglib/dom/XMLNode.h"

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/NodePool.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"

#include <atomic>
#include <set>
#include <unordered_set>

namespace svg {

void (*XMLNode::ms_pfnCountClone)(TopLevel*) = nullptr;

namespace {

// Deferred subtree collection, per thread (each player thread plays its own documents).
thread_local int gs_iCollectionHolds = 0;
thread_local std::unordered_set<XMLNode*> gs_setPendingCollection; // nodes leave it when they are freed
thread_local std::set<XMLDocument*> gs_setPendingDocuments; // likewise documents

} // namespace

void XMLNode::beginCollectionHold()
{
    ++gs_iCollectionHolds;
}

void XMLNode::endCollectionHold(bool collect)
{
    if (--gs_iCollectionHolds > 0 || !collect)
        return;
    // Collecting one node may free others of the set (they erase themselves in their destructor).
    while (!gs_setPendingCollection.empty() && gs_iCollectionHolds == 0) {
        XMLNode* n = *gs_setPendingCollection.begin();
        gs_setPendingCollection.erase(gs_setPendingCollection.begin());
        n->garbageCollect();
    }
    while (!gs_setPendingDocuments.empty() && gs_iCollectionHolds == 0) {
        XMLDocument* d = *gs_setPendingDocuments.begin();
        gs_setPendingDocuments.erase(gs_setPendingDocuments.begin());
        d->unlink();
    }
}

bool XMLNode::collectionPending()
{
    return !gs_setPendingCollection.empty() || !gs_setPendingDocuments.empty();
}

bool XMLNode::collectionHeld()
{
    return gs_iCollectionHolds > 0;
}

void XMLNode::deferDocumentCollection(XMLDocument* document)
{
    gs_setPendingDocuments.insert(document);
}

void XMLNode::forgetDocumentCollection(XMLDocument* document)
{
    if (!gs_setPendingDocuments.empty())
        gs_setPendingDocuments.erase(document);
}

void* XMLNode::operator new(size_t size)
{
    return NodePool::nodes().allocate(size);
}

void XMLNode::operator delete(void* p, size_t size) noexcept
{
    NodePool::nodes().deallocate(p, size);
}

void* XMLNode::operator new(size_t size, std::align_val_t alignment)
{
    return ::operator new(size, alignment);
}

void XMLNode::operator delete(void* p, size_t, std::align_val_t alignment) noexcept
{
    ::operator delete(p, alignment);
}

XMLNode::XMLNode(Type type, XMLElement* parent, XMLDocument* document)
    : m_eType(type), m_pParent(parent), m_pDocument(parent ? parent->m_pDocument : document)
{
    if (parent)
        parent->linkChild(this, nullptr);
}

XMLNode::XMLNode(const XMLNode& source, XMLElement* parent, XMLDocument* document)
    : XMLNode(source.m_eType, parent, document)
{
}

XMLNode::~XMLNode()
{
    detachWrapper();
    if (!gs_setPendingCollection.empty())
        gs_setPendingCollection.erase(this);
    // Still linked only when a constructor further down threw after this base linked the node
    // in: the parent must not keep a pointer to the freed node.
    // A shadow root names its use element as parent without being one of its children.
    if (m_pParent) {
        XMLElement* parent = m_pParent;
        XMLNode*& before = m_pPrev ? m_pPrev->m_pNext : parent->m_pFirstChild;
        XMLNode*& after = m_pNext ? m_pNext->m_pPrev : parent->m_pLastChild;
        if (before == this && after == this) {
            before = m_pNext;
            after = m_pPrev;
            parent->childrenChanged();
        }
    }
}

void XMLNode::clear()
{
    detachWrapper();
}

void XMLNode::detachWrapper()
{
    if (!m_pScriptObject)
        return;
    if (Event::ms_pfnNullify) {
        try {
            Event::ms_pfnNullify(m_pScriptObject);
        } catch (...) {
        }
    }
    resetScriptRef(m_pScriptObject, nullptr);
}

void XMLNode::reparent(XMLElement* parent)
{
    if (!m_pParent && m_pDocument)
        m_pDocument->m_setDetached.erase(this);
    m_pParent = parent;
}

bool XMLNode::isInTree() const
{
    if (!m_pDocument || !m_pDocument->m_pDocumentElement)
        return false;
    const XMLNode* n = this;
    while (n->m_pParent)
        n = n->m_pParent;
    return n == m_pDocument->m_pDocumentElement;
}

bool XMLNode::isInRenderingTree() const
{
    // Only a container plays its tree; the container's rendering root is its own business.
    if (!m_pDocument || !m_pDocument->asContainer())
        return false;
    return isInTree();
}

namespace {

std::atomic<uint64_t> gs_uChangeStamp{0};
std::atomic<uint64_t> gs_uDefinitionStamp{0};

bool isDefinitionKind(SVGElement k)
{
    switch (k) {
    case SVG_DEFS: case SVG_CLIP_PATH: case SVG_FILTER: case SVG_FONT: case SVG_FONT_FACE: case SVG_LINEAR_GRADIENT:
    case SVG_RADIAL_GRADIENT: case SVG_SOLID_COLOR:
        return true;
    default:
        return false;
    }
}

} // namespace

uint64_t XMLNode::nextChangeStamp()
{
    return gs_uChangeStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint64_t XMLNode::changeStamp()
{
    return gs_uChangeStamp.load(std::memory_order_relaxed);
}

uint64_t XMLNode::definitionStamp()
{
    return gs_uDefinitionStamp.load(std::memory_order_relaxed);
}

void XMLNode::updateRevision(bool structural)
{
    if (!m_pDocument)
        return;
    // Not drawn where it is, but through what refers to it: every kept picture may hold it.
    for (const XMLNode* n = this; n; n = n->m_pParent)
        if (n->isElement() && isDefinitionKind(static_cast<const XMLElement*>(n)->kind())) {
            gs_uDefinitionStamp.store(nextChangeStamp(), std::memory_order_relaxed);
            break;
        }
    for (XMLElement* p = m_pParent; p; p = p->m_pParent) {
        if (structural) {
            ++p->m_uStructureRevision;
            p->m_uContentRevision = 0;
        } else {
            ++p->m_uContentRevision;
        }
    }
    if (structural) {
        ++m_pDocument->m_uStructureRevision;
        m_pDocument->m_uContentRevision = 0;
    } else {
        ++m_pDocument->m_uContentRevision;
    }
}

void XMLNode::garbageCollect()
{
    // While a script call or a dispatch runs, callers up the stack may hold raw pointers into a
    // subtree that a collection inside a listener made unreachable: it is freed when they end.
    if (gs_iCollectionHolds > 0) {
        gs_setPendingCollection.insert(this);
        return;
    }
    for (const XMLNode* n = this; n; n = n->m_pParent)
        if (n->m_pScriptObject)
            return;
    XMLNode* top = this;
    while (top->m_pParent)
        top = top->m_pParent;
    XMLDocument* doc = m_pDocument;
    bool isRoot = doc && top == doc->m_pDocumentElement;
    if (isRoot && (doc->asContainer() || doc->m_pScriptObject))
        return;
    if (top->isElement()) {
        DOMIteratorShadow it(*top);
        do {
            if (it.current()->m_pScriptObject)
                return;
        } while (it.next(true));
    }
    if (isRoot) {
        doc->clear();
        delete doc;
        return;
    }
    if (doc)
        doc->m_setDetached.erase(top);
    top->clear();
    delete top;
}

void XMLNode::unlink()
{
    resetScriptRef(m_pScriptObject, nullptr);
    garbageCollect();
}

int XMLNode::indexInParent() const
{
    if (!m_pParent)
        return -1;
    int i = 0;
    for (const XMLNode* n = m_pPrev; n; n = n->m_pPrev)
        ++i;
    return i;
}

std::string XMLNode::getPath(const XMLNode* stop) const
{
    std::string path = pathStep();
    const XMLNode* n = this;
    while (n != stop && n->m_pParent) {
        n = n->m_pParent;
        path = n->pathStep() + "/" + path;
    }
    if (!stop && m_pDocument) {
        std::string address = m_pDocument->resourceUserString();
        if (!address.empty())
            path = address + ":" + path;
    }
    return path;
}

} // namespace svg
