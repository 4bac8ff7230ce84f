// svg::HTMLCollection: the live element lists of getElementsByTagName(NS). A collection keeps
// its selection and the structural revision of its target (an element or a document) and
// selects again at the next access after the tree below the target changed. The script class
// (folder-private) lives in HTMLCollection.cpp. Engine-free; player thread.
// Attribute changes do not re-select. A rendered document's SVG focusHighlight element is left
// out (its children are not).
#pragma once

#include "device/svglib/dom/Vector.h"
#include "utils/Quark.h"

#include <cstdint>

namespace svg {

class XMLDocument;
class XMLElement;

class HTMLCollection {
public:
    HTMLCollection() = default;
    virtual ~HTMLCollection() = default;
    HTMLCollection(const HTMLCollection&) = delete;
    HTMLCollection& operator=(const HTMLCollection&) = delete;

    virtual void select(XMLElement*) {}
    virtual void select(XMLDocument*) {}

    // Makes the node the target (the other cleared) and selects.
    void setTarget(XMLElement* element);
    void setTarget(XMLDocument* document);
    // Selects again when the target's revision moved.
    void updateToRevision();

    vector<XMLElement*> elements;
    XMLElement* targetElement = nullptr;
    XMLDocument* targetDocument = nullptr;
    int32_t revision = 0;
};

// Descendants by namespace and local name; the quark of "*" matches any.
class ElementsByTagName : public HTMLCollection {
public:
    ElementsByTagName(const Quark& local, const Quark& ns) : localName(local), namespaceURI(ns) {}
    void select(XMLElement* element) override;
    void select(XMLDocument* document) override;

    Quark localName;
    Quark namespaceURI;

private:
    bool matches(const XMLElement* element) const;
    void selectBelow(XMLElement* element);
};

// The element children of the target (a document: its root element).
class ElementChildren : public HTMLCollection {
public:
    void select(XMLElement* element) override;
    void select(XMLDocument* document) override;
};

} // namespace svg
