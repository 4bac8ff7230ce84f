// svg::XMLNode: a node of a document tree (element or text) with its links, owner document,
// script wrapper and revision counters. Owned by its parent element or, detached, by its
// document; player thread only.
//
// A parsed tree (and each parse-cache copy of it) costs what its attributes need: the state an
// element or text node keeps between drawn frames (Locatable::FrameRecord: change flags,
// visibility, matrices, opacity, clip, filter engine and cache group; CharacterData::Resolved)
// is made at its first frame (frame() makes it, readFrame() reads the initial state while there
// is none, a copy starts without one), animation sets and event registrations (LazySet) at their
// first entry, the motion value at the first animation that targets it, the focusable value
// where it is given, set or animated, the list of an element's shadow copies at its first copy,
// texts that nearly no element gives (RareString, one pointer until set), an xml:base text only
// where one is given, and attribute maps share their block with the copies made from them until
// one changes. Ids are registered in an ordered map of the id to its element (the further
// elements of a duplicated id beside it): one lookup per id, in the order documents number them.
#pragma once

#include "device/svglib/dom/ScriptRef.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace svg {

class TopLevel;
class XMLDocument;
class XMLElement;

class XMLNode {
public:
    enum Type : int32_t { ELEMENT = 0, CHARACTER_DATA = 1 };

    // With a parent the node takes the parent's document (`document` is ignored) and becomes its
    // last child; without one it takes `document` and has no siblings.
    XMLNode(Type type, XMLElement* parent, XMLDocument* document);
    // The same, copying only the node type of `source`.
    XMLNode(const XMLNode& source, XMLElement* parent, XMLDocument* document);
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;
    virtual ~XMLNode();

    // Nodes come from NodePool::nodes(). Every node is deleted through the virtual destructor, so
    // the sized delete sees the size that was allocated.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;
    // Over-aligned kinds bypass the pool.
    static void* operator new(size_t size, std::align_val_t alignment);
    static void operator delete(void* p, size_t size, std::align_val_t alignment) noexcept;

    // Detaches the script wrapper (and, in subclasses, everything the node refers to).
    virtual void clear();
    // A copy under `parent` (appended as its last child) or, without parent, in `document`
    // (or this node's document when that is null); null when the copy could not be made.
    virtual XMLNode* clone(XMLElement* parent, bool deep, XMLDocument* document, TopLevel* root) const = 0;
    // Sets the parent pointer; a parentless node of a document leaves the detached set first.
    // Siblings are linked by the caller.
    virtual void reparent(XMLElement* parent);

    Type nodeType() const { return m_eType; }
    bool isElement() const { return m_eType == ELEMENT; }
    XMLElement* parent() const { return m_pParent; }
    XMLDocument* document() const { return m_pDocument; }
    XMLNode* rawNextSibling() const { return m_pNext; }
    XMLNode* previousSibling() const { return m_pPrev; }
    uint32_t structureRevision() const { return m_uStructureRevision; }
    uint32_t contentRevision() const { return m_uContentRevision; }
    ScriptRef* scriptObject() const { return m_pScriptObject; }
    // Set by the script bindings when they wrap the node (held); the wrapper keeps the subtree
    // alive.
    void setScriptObject(ScriptRef* object) { resetScriptRef(m_pScriptObject, object); }

    // The node (a text node: its parent) is the document element or below it.
    bool isInTree() const;
    // In the played part of a container's tree; always false outside a container.
    bool isInRenderingTree() const;
    // Raises the counters of every ancestor and of the document (structural: structure revision
    // up, content revision reset; otherwise content revision up). Nothing without a document.
    void updateRevision(bool structural);
    // Frees the subtree holding this node when no script wrapper can reach into it any more.
    // May delete this node: the caller must not use it afterwards.
    void garbageCollect();
    // The node's wrapper was finalised: forget it and collect.
    void unlink();
    // While a hold exists on this thread, garbageCollect only notes the node; ending the last
    // hold collects what was noted (unless `collect` is false: the script collector ends its
    // hold without freeing anything inside its own cycle; the next hold to end collects).
    // Script calls, event dispatch and the script collector hold one.
    static void beginCollectionHold();
    static void endCollectionHold(bool collect = true);
    static bool collectionPending();
    static bool collectionHeld();
    // A document whose wrapper went while a hold exists is collected when the last hold ends
    // (XMLDocument::unlink notes it; its destructor forgets it).
    static void deferDocumentCollection(XMLDocument* document);
    static void forgetDocumentCollection(XMLDocument* document);
    class CollectionHold {
    public:
        CollectionHold() { beginCollectionHold(); }
        ~CollectionHold() { endCollectionHold(); }
        CollectionHold(const CollectionHold&) = delete;
        CollectionHold& operator=(const CollectionHold&) = delete;
    };
    // The node as text for messages: "[index]<kind id=...>" steps from the top (or from `stop`,
    // included) down to this node, prefixed with the container's address when there is one.
    std::string getPath(const XMLNode* stop) const;
    // Number of preceding siblings; -1 without parent.
    int indexInParent() const;

    // The change counter, which only grows: each change stamped (Locatable::noteChanges, a
    // definition changed) takes the next value. Shared by every document.
    static uint64_t nextChangeStamp();
    static uint64_t changeStamp();
    // The stamp of the last change (updateRevision) to a definition a picture may draw through
    // without holding it: in `defs`, a gradient, clip path, filter, solid colour or font.
    static uint64_t definitionStamp();

    // Raised by clone for each copy made with a runtime root; the root installs it.
    static void (*ms_pfnCountClone)(TopLevel* root);

protected:
    friend class XMLElement;
    friend class XMLDocument;

    // This node's own rendering in a path (without ancestors).
    virtual std::string pathStep() const = 0;
    // Detaches and releases the wrapper, if any.
    void detachWrapper();

    const Type m_eType;
    XMLElement* m_pParent = nullptr;
    XMLDocument* m_pDocument = nullptr;
    ScriptRef* m_pScriptObject = nullptr; // the wrapper, held
    XMLNode* m_pNext = nullptr;
    XMLNode* m_pPrev = nullptr;
    uint32_t m_uStructureRevision = 0;
    uint32_t m_uContentRevision = 0;
    // Position among the parent's children, valid while m_uOrdinalEpoch equals the parent's
    // child epoch: document order compares siblings without walking the list.
    mutable uint32_t m_uSiblingOrdinal = 0;
    mutable uint32_t m_uOrdinalEpoch = 0;
};

} // namespace svg
