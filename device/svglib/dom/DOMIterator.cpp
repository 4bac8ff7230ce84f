/*
 * Walks the XML tree by following parent and sibling links from the current node, so a position is
 * just a root, a current node and a depth. DOMIteratorShadow treats the shadow root of a `use`
 * element as an extra child in front of the real ones, and both its directions and compare keep to
 * that order. DOMIterator2 follows real children alone and does not enter shadow trees.
 */
#include "device/svglib/dom/DOMIterator.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/XMLElement.h"

#include <vector>

namespace svg {

namespace {

// The shadow root held by a `use` element, else null.
XMLNode* shadowOf(const XMLNode* node)
{
    if (!node || !node->isElement())
        return nullptr;
    auto* e = static_cast<const XMLElement*>(node);
    if (e->kind() != SVG_USE)
        return nullptr;
    return static_cast<const Element*>(e)->shadowRoot();
}

XMLNode* firstChildOf(const XMLNode* node)
{
    return node && node->isElement() ? static_cast<const XMLElement*>(node)->firstChild() : nullptr;
}

XMLNode* lastChildOf(const XMLNode* node)
{
    return node && node->isElement() ? static_cast<const XMLElement*>(node)->lastChild() : nullptr;
}

} // namespace

bool DOMIteratorShadow::next(bool descend)
{
    if (!m_pCurrent)
        return false;
    if (descend && m_pCurrent->isElement()) {
        XMLNode* down = shadowOf(m_pCurrent);
        if (!down)
            down = firstChildOf(m_pCurrent);
        if (down) {
            m_pCurrent = down;
            ++m_iDepth;
            return true;
        }
    }
    if (m_pCurrent == m_pRoot)
        return false;
    // The climb works on copies, so a walk that finds nothing further leaves m_pCurrent and
    // m_iDepth on the last node. A sibling gets the depth of the node climbed to: from depth 3 up
    // one level, it is 2.
    XMLNode* node = m_pCurrent;
    int32_t depth = m_iDepth;
    for (;;) {
        if (XMLNode* sibling = node->rawNextSibling()) {
            m_pCurrent = sibling;
            m_iDepth = depth;
            return true;
        }
        XMLElement* parent = node->parent();
        if (!parent)
            return false;
        // Leaving a shadow tree continues with the use element's real children, even when the
        // use element is the walk's root.
        if (shadowOf(parent) == node && parent->firstChild()) {
            m_pCurrent = parent->firstChild();
            m_iDepth = depth;
            return true;
        }
        if (parent == m_pRoot)
            return false;
        node = parent;
        --depth;
    }
}

bool DOMIteratorShadow::prev(DescendFunctor* functor)
{
    XMLNode* candidate;
    if (m_pCurrent == m_pRoot)
        return false;
    if (!m_pCurrent) {
        if (!m_pRoot)
            return false;
        m_iDepth = 0;
        candidate = m_pRoot;
    } else if (XMLNode* sibling = m_pCurrent->previousSibling()) {
        candidate = sibling;
    } else {
        XMLElement* parent = m_pCurrent->parent();
        XMLNode* shadow = shadowOf(parent);
        // The first real child steps back to the shadow root, its neighbour in front, at the same
        // depth. From the shadow root itself this test fails and the walk goes up to the `use`
        // element.
        if (shadow && m_pCurrent == parent->firstChild()) {
            candidate = shadow;
        } else {
            if (!parent)
                return false;
            m_pCurrent = parent;
            --m_iDepth;
            return true;
        }
    }
    // Backwards, an element comes after what lies below it, so the walk goes to the deepest last
    // node first. Real children are tried before the shadow tree, the mirror of next. When the
    // functor refuses, the element itself is still visited.
    while (candidate->isElement()) {
        XMLNode* down = lastChildOf(candidate);
        if (!down)
            down = shadowOf(candidate);
        if (!down || (functor && !(*functor)(candidate)))
            break;
        candidate = down;
        ++m_iDepth;
    }
    m_pCurrent = candidate;
    return true;
}

XMLNode* DOMIterator2::firstLeaf(XMLNode* node, int32_t& depth)
{
    while (XMLNode* child = firstChildOf(node)) {
        node = child;
        ++depth;
    }
    return node;
}

// Starts on the first node to visit, so current() is used before the first next(). For a root with
// children A and B, where A holds A1, the order is A1, A, B, root with depths 2, 1, 1, 0.
DOMIterator2::DOMIterator2(XMLNode& root) : DOMIteratorBase(root)
{
    m_pCurrent = firstLeaf(&root, m_iDepth);
}

bool DOMIterator2::next()
{
    if (m_pCurrent == m_pRoot)
        return false;
    if (!m_pCurrent) {
        m_iDepth = 0;
        m_pCurrent = firstLeaf(m_pRoot, m_iDepth);
        return true;
    }
    if (XMLNode* sibling = m_pCurrent->rawNextSibling()) {
        m_pCurrent = firstLeaf(sibling, m_iDepth);
        return true;
    }
    m_pCurrent = m_pCurrent->parent();
    --m_iDepth;
    return m_pCurrent != nullptr;
}

int DOMIteratorBase::compare(const DOMIteratorBase& a, const DOMIteratorBase& b)
{
    const XMLNode* x = a.m_pCurrent;
    const XMLNode* y = b.m_pCurrent;
    if (x == y)
        return 0;
    if (!x || !y)
        return !x ? -1 : 1;
    const XMLElement* parent = x->parent();
    if (parent != y->parent()) {
        if (a.m_iDepth == 0)
            return b.m_iDepth != 0 ? -1 : 0;
        if (b.m_iDepth == 0)
            return 1;
        std::vector<const XMLNode*> ca, cb; // the node, then its ancestors up to the top
        for (const XMLNode* n = x; n; n = n->parent())
            ca.push_back(n);
        for (const XMLNode* n = y; n; n = n->parent())
            cb.push_back(n);
        for (size_t i = 1; i < ca.size(); ++i)
            if (ca[i] == y)
                return 1;
        for (size_t i = 1; i < cb.size(); ++i)
            if (cb[i] == x)
                return -1;
        size_t i = ca.size(), j = cb.size();
        if (ca[i - 1] != cb[j - 1])
            return 0; // different trees
        // Strips the shared ancestors from the top. Neither node is an ancestor of the other here,
        // so both lists keep at least one entry, and ca[i - 1] and cb[j - 1] are two nodes under
        // the nearest common parent.
        while (i > 0 && j > 0 && ca[i - 1] == cb[j - 1]) {
            --i;
            --j;
        }
        x = ca[i - 1];
        y = cb[j - 1];
        parent = x->parent();
    }
    if (!parent)
        return 0;
    XMLNode* shadow = shadowOf(parent);
    if (shadow == x)
        return -1;
    if (shadow == y)
        return 1;
    return parent->compareChildren(x, y);
}

} // namespace svg
