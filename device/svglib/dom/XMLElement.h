// svg::XMLElement: an element node with its children, kind, name, attributes, id and xml:space /
// xml:base state, and the structural edits with their DOM codes. Plain elements (kind 0) are
// this class; engine elements derive from it through svg::Element. Player thread only.
#pragma once

#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/XMLNode.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/URI.h"
#include "utils/XMLAttributeMap.h"
#include "utils/XMLName.h"

#include <memory>
#include <string>

namespace svg {

class Container;

class XMLElement : public XMLNode {
public:
    // DOM exception codes of the structural edits.
    enum DOMCode : int {
        DOM_OK = 0,
        HIERARCHY_REQUEST_ERR = 3,
        WRONG_DOCUMENT_ERR = 4,
        NOT_FOUND_ERR = 8,
    };

    // Attributes are copied, not interpreted: the creator calls parseAttributes afterwards.
    XMLElement(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document,
               SVGElement kind);
    // Copies kind, id, name, space preserve, base and attributes (no children); a plain element
    // with a document registers its id there.
    XMLElement(const XMLElement& source, XMLElement* parent, XMLDocument* document);
    ~XMLElement() override;

    void clear() override;
    XMLNode* clone(XMLElement* parent, bool deep, XMLDocument* document, TopLevel* root) const override;
    // xml:id, xml:space and xml:base; false for every other name.
    virtual bool parseAttribute(const XMLName& name, const char* value);
    // A new object of this node's own class under `parent` in `document`, without children.
    virtual XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const;

    // parseAttribute for every attribute, in attribute order.
    void parseAttributes();
    // The value, or "" when absent.
    std::string getAttributeNS(const XMLName& name) const;
    // Stores the value, lets the element parse it and raises the content revision.
    void setAttributeNS(const XMLName& name, const char* value, const ClockValue& time);
    // Lets the element parse the empty text (it resets what the attribute set) at `time`, then
    // drops the attribute and tells the element (attributeRemoved), whether or not the map held
    // it (a trait setter leaves the map as it was).
    void removeAttributeNS(const XMLName& name, const ClockValue& time);
    // The attribute is gone: what its absence means beyond the empty text. Nothing here.
    virtual void attributeRemoved(const XMLName& name) { (void)name; }
    // Appends the text of every text node below, in document order; with trim the result is cut
    // to the span between its first and last character other than space, LF, CR and tab.
    void getTextContent(std::string& out, bool trim) const;
    int setTextContent(const std::string& text, Container* container, const ClockValue& time);
    int insertBefore(XMLNode* newChild, XMLNode* refChild, Container* container, const ClockValue& time);
    // May free the child (when no script holds it): the caller must not use it afterwards.
    int removeChild(XMLNode* child, Container* container, const ClockValue& time);
    // Unlinks the child and files it in the document's detached set; does not free it.
    void removeChildFromTree(XMLNode* child);
    // Like the raw next sibling, except that a use element's shadow root continues with the
    // use element's first real child.
    XMLNode* nextSibling() const;
    URI getBaseURI() const;
    // Registers the id in `document` (unregistering the old one); without a document the id is
    // only stored.
    void setId(const std::string& id, XMLDocument* document);

    XMLNode* firstChild() const { return m_pFirstChild; }
    XMLNode* lastChild() const { return m_pLastChild; }
    SVGElement kind() const { return m_eKind; }
    bool isEngineElement() const { return m_eKind != SVG_NONE; }
    const std::string& id() const { return m_strId; }
    const XMLName& name() const { return m_oName; }
    bool spacePreserve() const { return m_bSpacePreserve; }
    const std::string& base() const { return m_pBase ? *m_pBase : emptyText(); }
    const XMLAttributeMap& attributes() const { return m_oAttributes; }
    bool idRegistered() const { return m_bIdRegistered; }
    // True when `node` is this element or lies below it (shadow trees included).
    bool contains(const XMLNode* node) const;
    // Sibling order of two children: negative when a comes first, positive when b does, 0 when
    // either is not linked among the children. Numbers the children once per change of the
    // child list, so that ordering n siblings costs n log n, not n².
    int compareChildren(const XMLNode* a, const XMLNode* b) const;

protected:
    friend class XMLNode;
    friend class XMLDocument;

    std::string pathStep() const override;
    // Moves the container's entry and load walk positions off a subtree about to be removed.
    void adjustWalks(Container* container, XMLElement* child);
    // Links `child` (already reparented) before `ref`, or last when `ref` is null.
    void linkChild(XMLNode* child, XMLNode* ref);
    // The child list changed: the sibling ordinals are stale.
    void childrenChanged() { m_uChildEpoch = m_uChildEpoch + 1 == 0 ? 1 : m_uChildEpoch + 1; }
    static const std::string& emptyText();

    XMLNode* m_pFirstChild = nullptr;
    XMLNode* m_pLastChild = nullptr;
    SVGElement m_eKind;
    std::string m_strId;
    XMLName m_oName;
    bool m_bSpacePreserve = false;
    std::unique_ptr<std::string> m_pBase; // xml:base, which nearly no element has
    XMLAttributeMap m_oAttributes;
    bool m_bIdRegistered = false;
    uint32_t m_uChildEpoch = 1; // never 0, the epoch of a node never numbered
};

} // namespace svg
