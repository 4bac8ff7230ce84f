// svg::DOMIteratorBase, svg::DOMIteratorShadow, svg::DOMIterator2: stack-free tree walks (document
// order through `use` shadow trees, its reverse with a descend test, post-order) and the
// document-order comparison of two walk positions. Plain values; player thread, tree unchanged
// while a step runs.
#pragma once

#include <cstdint>

namespace svg {

class XMLNode;

// Tells a backward walk whether it may go into an element's children.
class DescendFunctor {
public:
    virtual ~DescendFunctor() = default;
    virtual bool operator()(XMLNode* element) = 0;
};

class DOMIteratorBase {
public:
    explicit DOMIteratorBase(XMLNode& root) : m_pRoot(&root), m_pCurrent(&root) {}
    DOMIteratorBase(XMLNode* root, XMLNode* current, int32_t depth)
        : m_pRoot(root), m_pCurrent(current), m_iDepth(depth)
    {
    }

    XMLNode* root() const { return m_pRoot; }
    XMLNode* current() const { return m_pCurrent; }
    int32_t depth() const { return m_iDepth; }
    // Moves the position (the depth is the caller's to keep right); null restarts.
    void setCurrent(XMLNode* node, int32_t depth)
    {
        m_pCurrent = node;
        m_iDepth = depth;
    }

    // -1, 0 or 1 for two positions of walks over one tree whose root has no parent, with depths
    // counted from that root; a `use` element's shadow root comes before its real children.
    static int compare(const DOMIteratorBase& a, const DOMIteratorBase& b);

protected:
    XMLNode* m_pRoot;
    XMLNode* m_pCurrent;
    int32_t m_iDepth = 0;
};

// Document order including the shadow trees of `use` elements.
class DOMIteratorShadow : public DOMIteratorBase {
public:
    using DOMIteratorBase::DOMIteratorBase;
    // One step forwards; descend false skips the current element's children and shadow tree.
    // False at the end (the position stays on the last node reached).
    bool next(bool descend);
    // One step backwards (from a null position: the deepest last node first, the root last).
    bool prev(DescendFunctor* functor);
};

// Post-order: children before their parent, the root last.
class DOMIterator2 : public DOMIteratorBase {
public:
    explicit DOMIterator2(XMLNode& root);
    bool next();

private:
    static XMLNode* firstLeaf(XMLNode* node, int32_t& depth);
};

} // namespace svg
