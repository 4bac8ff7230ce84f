#include "device/svglib/dom/InstanceUser.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/internal/DomLimits.h"

#include <vector>

namespace svg {

namespace {

constexpr int kDisplayNone = 16;

// Forgets every copy of the tree in its source's list of instances, so that no source keeps a
// pointer to a copy that is about to be freed.
void unregisterCopies(Element* root)
{
    std::vector<XMLNode*> stack{root};
    while (!stack.empty()) {
        XMLNode* n = stack.back();
        stack.pop_back();
        if (!n->isElement())
            continue;
        auto* x = static_cast<XMLElement*>(n);
        if (x->isEngineElement()) {
            auto* e = static_cast<Element*>(x);
            if (e->source()) {
                e->source()->removeInstance(e);
                e->setSource(nullptr, nullptr);
            }
        }
        for (XMLNode* c = x->firstChild(); c; c = c->rawNextSibling())
            stack.push_back(c);
    }
}

// Engine elements of the subtree that a copy would hold (instance trees inside it not counted:
// their own users count them when they build them). Counting stops past `budget`, so that a
// large target used many times costs the budget, not its size, per refused use.
int64_t copiesOf(Element* root, int64_t budget)
{
    int64_t n = 0;
    std::vector<XMLNode*> stack{root};
    while (!stack.empty()) {
        XMLNode* node = stack.back();
        stack.pop_back();
        if (!node->isElement() || !static_cast<XMLElement*>(node)->isEngineElement())
            continue;
        if (++n > budget)
            return n;
        for (XMLNode* c = static_cast<XMLElement*>(node)->firstChild(); c; c = c->rawNextSibling())
            stack.push_back(c);
    }
    return n;
}

int32_t enclosingUses(const Element* owner)
{
    int32_t n = 0;
    for (const XMLElement* p = owner->parent(); p; p = p->parent())
        n += p->kind() == SVG_USE;
    return n;
}

void warn(Container* container, const ClockValue& time, const std::string& text)
{
    if (container)
        container->log(15, time, text);
}

} // namespace

InstanceUser::InstanceUser()
{
    // A referenced element reaches its copies' holders through the element base's seam.
    if (!Element::ms_pfnForceReuse)
        Element::ms_pfnForceReuse = [](InstanceUser* user, Container* container, const ClockValue& time) {
            user->forceReuse(container, time);
        };
}

InstanceUser::~InstanceUser() = default;

void InstanceUser::drop()
{
    Element* root = m_pInstanceRoot;
    m_pInstanceRoot = nullptr;
    if (m_pCounted)
        m_pCounted->addInstanceElements(-m_nCopies);
    m_pCounted = nullptr;
    m_nCopies = 0;
    if (!root)
        return;
    unregisterCopies(root);
    root->XMLNode::reparent(nullptr);
    // A copy that a script still holds is freed with its document, as a removed subtree is,
    // unless the script lets go of it first.
    if (XMLDocument* doc = root->document())
        doc->addDetached(root);
    root->garbageCollect();
}

void InstanceUser::instanciate(Element* owner, Container* container, const ClockValue& time,
                               const std::string& reference)
{
    if (reference == m_strReference)
        return;
    if (m_pInstanceRoot) {
        if (m_pInstanceRoot->inRenderingTree())
            m_pInstanceRoot->leaveRenderingTreeRecursive(container, time);
        drop();
    }
    m_strReference = reference;
    m_bInstanceChanged = true;
    m_bInstantiated = true;
    if (reference.empty() || reference[0] != '#')
        return;
    XMLDocument* doc = owner ? owner->document() : static_cast<XMLDocument*>(container);
    XMLElement* found = doc ? doc->getElementById(reference.substr(1)) : nullptr;
    if (!found || !found->isEngineElement())
        return;
    auto* target = static_cast<Element*>(found);
    if (owner) {
        // An instance tree hangs under its owner, so the chain goes through every enclosing
        // `use` of a nested instance and a cycle stops at its first repetition.
        for (XMLElement* p = owner; p; p = p->parent())
            if (p == target)
                return;
    }
    int64_t copies = 0;
    if (owner && doc) {
        if (enclosingUses(owner) >= dom_limits::kMaxInstanceNesting) {
            warn(container, time, "Instance of '" + reference + "' not built: instances nest too deep");
            return;
        }
        const int64_t budget = dom_limits::kMaxInstanceElements - doc->instanceElements();
        copies = copiesOf(target, budget);
        if (copies > budget) {
            warn(container, time, "Instance of '" + reference + "' not built: the document holds too many instances");
            return;
        }
    }
    Element* copy = target->use(this, nullptr);
    if (!copy)
        return;
    m_pInstanceRoot = copy;
    if (copies) {
        m_pCounted = doc;
        m_nCopies = copies;
        doc->addInstanceElements(copies);
    }
    if (owner) {
        copy->reparent(owner);
        if (owner->inRenderingTree())
            copy->enterRenderingTreeRecursive(container, time);
    }
}

void InstanceUser::clearInstanceRoot()
{
    drop();
    m_strReference.clear();
}

void InstanceUser::forceReuse(Container* container, const ClockValue& time)
{
    if (m_pInstanceRoot && m_pInstanceRoot->inRenderingTree())
        m_pInstanceRoot->leaveRenderingTreeRecursive(container, time);
    drop();
    m_strReference.clear();
}

void InstanceUser::leaveRenderingTree(Container* container, const ClockValue& time)
{
    forceReuse(container, time);
}

bool InstanceUser::getInstanceBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                                  Document* document, const ClockValue& time, float x, float y)
{
    Locatable* root = m_pInstanceRoot ? m_pInstanceRoot->graphic() : nullptr;
    if (!root || !root->ok(document) || Properties::getChoice(root, PROP_DISPLAY, time) == kDisplayNone)
        return false;
    if (time.isResolved()) {
        root->transformProperty.bringUpToDate(time);
        root->bringMotionUpToDate(time);
    }
    Matrix at = m * Matrix{1, 0, 0, 1, x, y} * root->motionMatrix() * root->transformProperty.m_oAnimated;
    return root->getBoundingBox(at, withStroke, x0, y0, x1, y1, document, time);
}

bool InstanceUser::getInstanceBox_fast(const Matrix& m, const Matrix& staticMatrix, int& x0, int& y0, int& x1,
                                       int& y1, bool& exact, Document* document, const ClockValue& time,
                                       PaintCtx* ctx, Region* staticBox)
{
    Locatable* root = m_pInstanceRoot ? m_pInstanceRoot->graphic() : nullptr;
    if (!root || !root->ok(document) || Properties::getChoice(root, PROP_DISPLAY, time) == kDisplayNone)
        return false;
    if (time.isResolved()) {
        root->bringMotionUpToDate(time);
        root->transformProperty.bringUpToDate(time);
    }
    const Matrix saved = root->frame().ctmCache;
    root->frame().ctmCache = m * root->motionMatrix() * root->transformProperty.m_oAnimated;
    bool result = root->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, document, time, ctx, nullptr);
    if (staticBox) {
        const Matrix& motion = root->staticMotionMatrix();
        const Matrix& transform = root->transformProperty.m_bContinuous ? root->transformProperty.m_oSpecified
                                                                         : root->transformProperty.m_oAnimated;
        root->frame().ctmCache = staticMatrix * motion * transform;
        int s0 = 0, t0 = 0, s1 = 0, t1 = 0;
        bool staticExact = false;
        if (root->getDeviceBoundingBox_fast(s0, t0, s1, t1, staticExact, document, time, ctx, nullptr))
            *staticBox = Region{s0, t0, s1, t1};
    }
    root->frame().ctmCache = saved;
    return result;
}

} // namespace svg
