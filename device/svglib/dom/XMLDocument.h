// svg::XMLDocument: owner of one element tree with its id registry, detached subtrees, revision
// counters, address and generator text; parsing from XML and from the per-URI parse cache.
// Player thread only.
#pragma once

#include "device/svglib/dom/ScriptRef.h"
#include "utils/URI.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <string>

class ResAc;
class XMLInput;

namespace svg {

class Container;
class ParseCache;
class XMLElement;
class XMLNode;

class XMLDocument {
public:
    XMLDocument();
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;
    virtual ~XMLDocument();

    // Null here; a container returns itself.
    virtual Container* asContainer();

    // Takes ownership of the root (no checks).
    void setDocumentElement(XMLElement* root) { m_pDocumentElement = root; }
    XMLElement* documentElement() const { return m_pDocumentElement; }

    // False (nothing registered) while ids are suppressed, for an empty id, a null element, a
    // shadow copy or an id that is not an NCName. Registering and removing cost log n, however
    // many elements share the id.
    bool addElementId(const std::string& id, XMLElement* element);
    void removeElementId(const std::string& id, XMLElement* element);
    // Of the elements registered under the id and in the tree, the first in document order.
    XMLElement* getElementById(const std::string& id) const;
    // Document order: negative when a comes first, positive when b does, 0 when equal. A null
    // node is the position before the root.
    int compare(const XMLNode* a, const XMLNode* b) const;

    // Frees the tree, the detached subtrees and the registry, and detaches the wrapper.
    void clear();
    // The document's wrapper was finalised: forget it and collect (may delete the document).
    void unlink();

    // Parses the whole input into a tree owned by `document` (may be null: a tree of no
    // document). Line and column stay -1 unless the input is not well-formed; then the root is
    // null and no partial tree survives. Counters start at 0.
    static void parse(std::unique_ptr<XMLInput>&& input, int& line, int& column, XMLDocument* document,
                      XMLElement*& root, unsigned& elements, unsigned& textBytes, unsigned& attributeBytes,
                      std::string& generator, bool decoded);
    // Parses into this document (its URI from the input without query and fragment); true when a
    // root element was made.
    bool parse(std::unique_ptr<XMLInput>&& input, int& line, int& column, unsigned& elements, bool decoded);
    // Fills the document from an open resource, through `cache` when one is given (the runtime
    // root passes none in preview mode). The resource is closed before it returns; false, logged
    // on the parse logger, on a read or parse error.
    bool cachedParse(const std::shared_ptr<ResAc>& resource, ParseCache* cache);

    bool modified() const { return m_bModified; }
    void setModified(bool on) { m_bModified = on; }
    ScriptRef* scriptObject() const { return m_pScriptObject; }
    // The wrapper (held).
    void setScriptObject(ScriptRef* object) { resetScriptRef(m_pScriptObject, object); }
    uint32_t structureRevision() const { return m_uStructureRevision; }
    uint32_t contentRevision() const { return m_uContentRevision; }
    const std::unordered_set<XMLNode*>& detachedNodes() const { return m_setDetached; }
    // Files a parentless node of this document (made by script) among the detached subtrees,
    // freed with the document unless a wrapper's collection frees it first.
    void addDetached(XMLNode* top) { m_setDetached.insert(top); }
    bool suppressIds() const { return m_bSuppressIds; }
    void setSuppressIds(bool on) { m_bSuppressIds = on; }
    const URI& uri() const { return m_oURI; }
    // Stores the address without its query and fragment.
    void setURI(const URI& uri);
    const std::string& generator() const { return m_strGenerator; }
    // Element copies held by the instance trees of this document's `use` elements.
    int64_t instanceElements() const { return m_nInstanceElements; }
    void addInstanceElements(int64_t delta) { m_nInstanceElements += delta; }
    // Path commands held by the document's path elements.
    int64_t pathSegments() const { return m_nPathSegments; }
    void addPathSegments(int64_t delta) { m_nPathSegments += delta; }
    // The container's resource address for messages; empty for a plain document.
    virtual std::string resourceUserString() const;

private:
    friend class XMLNode;
    // Frees the current tree (when another) and takes `root`.
    void replaceDocumentElement(XMLElement* root);

    friend class XMLElement;

    bool m_bModified = false;
    ScriptRef* m_pScriptObject = nullptr; // the wrapper, held
    std::unordered_set<XMLNode*> m_setDetached; // tops of removed subtrees not yet freed (a script may remove many)
    uint32_t m_uStructureRevision = 0;
    uint32_t m_uContentRevision = 0;
    XMLElement* m_pDocumentElement = nullptr;
    // The elements registered under an id: nearly always one, held in place; the others of a
    // duplicated id in a set beside it, so that each registration and removal is one lookup of
    // the id and log n within it. Ordered: documents number their ids in sequence, and a tree
    // walked in that order stays in the cache where a hash would miss on every id.
    struct IdEntry {
        XMLElement* first = nullptr; // never null while the entry exists
        std::unique_ptr<std::set<XMLElement*>> more;
    };
    std::map<std::string, IdEntry> m_mapIds;
    bool m_bSuppressIds = false;
    URI m_oURI;
    std::string m_strGenerator;
    int64_t m_nInstanceElements = 0;
    int64_t m_nPathSegments = 0;
};

} // namespace svg
