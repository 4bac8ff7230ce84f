// svg::Element in the rendering tree: entering and leaving, the entry and load walks that survive
// tree edits by scripts, the shadow copies of `use`, and the handler query.
#include "device/svglib/dom/Element.h"

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Listener.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/dom/XMLDocument.h"

#include <vector>

namespace svg {

// These hooks start null and the code here tests them before a call. Null mostly means the step is
// skipped; for ms_pfnConditionsMatch it means the conditions count as met.
bool (*Element::ms_pfnConditionsMatch)(Conditional*, Container*) = nullptr;
void (*Element::ms_pfnAnimationXlink)(Element*, Container*, Element*) = nullptr;
void (*Element::ms_pfnAnimationXunlink)(AnimateCommon*, Element*) = nullptr;
void (*Element::ms_pfnTimingBacklink)(SMILTiming*, Container*, Element*) = nullptr;
void (*Element::ms_pfnTimingBackunlink)(SMILTiming*, Container*, Element*) = nullptr;
void (*Element::ms_pfnForceReuse)(InstanceUser*, Container*, const ClockValue&) = nullptr;
InstanceUser* (*Element::ms_pfnInstanceHolder)(const Element*) = nullptr;

namespace {

// Gives null for null, for text and for a plain element. The isEngineElement() test must come
// before the cast, since a plain XMLElement is not an Element.
Element* asEngine(XMLNode* n)
{
    if (!n || !n->isElement() || !static_cast<XMLElement*>(n)->isEngineElement())
        return nullptr;
    return static_cast<Element*>(static_cast<XMLElement*>(n));
}

// Relies on enum order: a kind inserted between SVG_ANIMATE and SVG_ANIMATE_TRANSFORM would count
// as an animation. SVG_SET is tested apart from that range.
bool isAnimationKind(SVGElement k)
{
    return (k >= SVG_ANIMATE && k <= SVG_ANIMATE_TRANSFORM) || k == SVG_SET;
}

// Next node of a document-order walk of `root`'s real children; null at the end.
XMLNode* nextInWalk(XMLNode* n, const XMLNode* root, bool descend)
{
    if (descend && n->isElement())
        if (XMLNode* c = static_cast<XMLElement*>(n)->firstChild())
            return c;
    // Climbs until an ancestor has a next sibling and stops at `root`, so the walk does not run on
    // into the siblings of `root`.
    while (n && n != root) {
        if (XMLNode* s = n->rawNextSibling())
            return s;
        n = n->parent();
    }
    return nullptr;
}

// Start of a post-order walk: children come before their parent, and a node without children is
// its own first leaf.
XMLNode* firstLeaf(XMLNode* n)
{
    while (n->isElement() && static_cast<XMLElement*>(n)->firstChild())
        n = static_cast<XMLElement*>(n)->firstChild();
    return n;
}

// Post-order successor inside `root`; null after the root.
XMLNode* postOrderNext(XMLNode* n, const XMLNode* root)
{
    // Must be tested before the sibling, as `root` may have siblings that lie outside the walk.
    if (n == root)
        return nullptr;
    if (XMLNode* s = n->rawNextSibling())
        return firstLeaf(s);
    return n->parent();
}

// Strict: a node is not its own ancestor, and a null `n` gives false.
bool properAncestor(const XMLNode* a, const XMLNode* n)
{
    for (const XMLNode* p = n ? n->parent() : nullptr; p; p = p->parent())
        if (p == a)
            return true;
    return false;
}

} // namespace

void Element::enterRenderingTree(Container* container, const ClockValue& time)
{
    m_bInRenderingTree = true;
    m_bContentReady = true;
    // Cleared on entry so that an element taken out and put back gets its load events again.
    m_bLoadDispatched = false;
    if (container && container->type() == Container::TYPE_DOCUMENT) {
        // The flag is only raised here: an element that requires no external resources leaves a
        // pending state set by another one.
        container->setContentPending(container->contentPending() || m_bExternalResourcesRequired);
        if (m_pConditions)
            m_bConditionsMatched = ms_pfnConditionsMatch ? ms_pfnConditionsMatch(m_pConditions, container) : true;
        // Comes after m_bConditionsMatched is settled, so the switch can choose with this child's
        // new result.
        if (m_pParent && m_pParent->kind() == SVG_SWITCH && ms_pfnSwitchResolve)
            ms_pfnSwitchResolve(static_cast<Element*>(m_pParent));
    }
    // Resolves references made by id before this element was in the tree. Animations link to
    // shadow copies too, while listeners and timing conditions link to the original alone.
    if (container && !m_strId.empty()) {
        if (const std::set<Container::BackLink>* links = container->backLinks(m_strId)) {
            // A re-link may register or drop back links: work on a copy.
            std::vector<Container::BackLink> copy(links->begin(), links->end());
            for (const Container::BackLink& link : copy) {
                Element* referrer = link.element;
                if (link.type == Container::BackLink::ELEMENT) {
                    if (isAnimationKind(referrer->kind())) {
                        if (ms_pfnAnimationXlink)
                            ms_pfnAnimationXlink(referrer, container, this);
                    } else if (referrer->kind() == SVG_LISTENER && !isInstance()) {
                        static_cast<Listener*>(referrer)->xlink(container, this);
                    }
                } else if (link.type == Container::BackLink::TIMING) {
                    if (!isInstance() && referrer->timing() && ms_pfnTimingBacklink)
                        ms_pfnTimingBacklink(referrer->timing(), container, this);
                }
            }
        }
    }
    // A shadow copy reads the animations from its source's direct children: use() makes no copy of
    // an element that has no m_pGraphic and is neither a text break nor a span, so the copy may
    // lack them.
    if (isInstance() && ms_pfnAnimationXlink)
        for (XMLNode* c = m_pSource->firstChild(); c; c = c->rawNextSibling())
            if (c->isElement() && isAnimationKind(static_cast<XMLElement*>(c)->kind()))
                ms_pfnAnimationXlink(static_cast<Element*>(static_cast<XMLElement*>(c)), container, this);
    EventTarget::enterRenderingTree(container);
    if (container && container->m_bFocusMoveRequest && (m_eKind == SVG_SVG || m_pGraphic)) {
        // Without a hook the element counts as accepting focus. The flag is raised and not cleared
        // here, so one accepting element among those entering is enough.
        bool accepts = Container::ms_pfnAcceptsFocus ? Container::ms_pfnAcceptsFocus(this, time) : true;
        if (accepts)
            container->m_bFocusableEntered = true;
    }
}

void Element::leaveRenderingTree(Container* container, const ClockValue& time)
{
    EventTarget::leaveRenderingTree(container);
    // Timing conditions that name this element let go of it, as entering linked them.
    if (container && !m_strId.empty() && !isInstance() && ms_pfnTimingBackunlink) {
        if (const std::set<Container::BackLink>* links = container->backLinks(m_strId)) {
            std::vector<Container::BackLink> copy(links->begin(), links->end());
            for (const Container::BackLink& link : copy)
                if (link.type == Container::BackLink::TIMING && link.element->timing())
                    ms_pfnTimingBackunlink(link.element->timing(), container, this);
        }
    }
    m_bInRenderingTree = false;
    // Runs after m_bInRenderingTree is cleared, so the switch can see that this child has gone.
    if (m_pParent && m_pParent->kind() == SVG_SWITCH && ms_pfnSwitchResolve)
        ms_pfnSwitchResolve(static_cast<Element*>(m_pParent));
    // The first entry is fetched anew on each pass because the hook may change the set. The erase
    // by value copes with an entry the hook has already removed, and without it the loop would not
    // end when no hook is installed.
    while (!m_setAnimations.empty()) {
        AnimateCommon* a = *m_setAnimations.begin();
        if (ms_pfnAnimationXunlink)
            ms_pfnAnimationXunlink(a, this);
        m_setAnimations.erase(a);
    }
    if (container && container->type() == Container::TYPE_DOCUMENT) {
        forceReuseOfInstances(container, time);
        if (m_pSource) {
            m_pSource->removeInstance(this);
            m_pSource = nullptr;
        }
    }
    // The container holds plain pointers to these elements, so each one that is this element is
    // reset before it leaves.
    if (container) {
        if (container->focusedElement() == this)
            container->setFocusedElement(nullptr);
        if (container->pointerElement() == this)
            container->clearPointerElement();
        if (container->touchTarget() == this)
            container->setTouchTarget(nullptr);
    }
}

void Element::enterRenderingTreeRecursive(Container* container, const ClockValue& time)
{
    if (!container) {
        // Outside a container there are no walks to protect and no load events.
        for (XMLNode* n = this; n;) {
            Element* e = asEngine(n);
            if (e)
                e->enterRenderingTree(nullptr, time);
            n = nextInWalk(n, this, !n->isElement() || e);
        }
        return;
    }
    XMLNode* prevRoot = container->m_pEntryWalkRoot;
    XMLNode* prevCursor = container->m_pEntryWalkCursor;
    // A script run by an outer walk may insert a subtree. With children A and B and the cursor on
    // A, a subtree inserted after B is left to the outer walk, while one inserted before A has
    // been passed already and is walked now under the outer root.
    if (prevRoot && properAncestor(prevRoot, this)) {
        if (container->compare(this, prevCursor) > 0)
            return; // the running walk will come here
    } else {
        container->m_pEntryWalkRoot = this;
    }
    auto restore = [&] {
        container->m_pEntryWalkRoot = prevRoot;
        container->m_pEntryWalkCursor = prevCursor;
        container->m_bEntryCursorIsParent = false;
    };
    XMLNode* n = this;
    while (n) {
        Element* e = asEngine(n);
        if (!e) {
            // Text is passed over, a plain element with its whole subtree.
            n = nextInWalk(n, this, false);
            continue;
        }
        // Published before the element is entered, so that a tree edit made during the entry can
        // move the cursor off a removed node.
        container->m_pEntryWalkCursor = e;
        container->m_bEntryCursorIsParent = false;
        e->enterRenderingTree(container, time);
        XMLNode* cursor = container->m_pEntryWalkCursor;
        // This subtree has been cut from under the walk. A call that set its own root puts the
        // outer state back; one running under the outer root leaves the moved cursor in place,
        // because the outer walk reads it next and must go on from there.
        if (!cursor || !contains(cursor)) {
            if (container->m_pEntryWalkRoot != prevRoot)
                restore();
            return;
        }
        if (cursor == e) {
            n = nextInWalk(e, this, true);
        } else {
            // A script removed the node being entered: go on after the adjusted position, into
            // its children only when it is the parent of the removed node.
            bool intoChildren = container->m_bEntryCursorIsParent;
            n = nextInWalk(cursor, this, intoChildren);
        }
    }
    // The entry state is given back before load events fire, since their handlers may start entry
    // walks of their own. Shadow copies get no load events from here.
    restore();
    if (!isInstance())
        load(container, time);
}

void Element::load(Container* container, const ClockValue& time)
{
    if (!container)
        return;
    XMLNode* prevRoot = container->m_pLoadWalkRoot;
    XMLNode* prevCursor = container->m_pLoadWalkCursor;
    // Same rule as the entry walk: a subtree after the cursor of a running load walk is left to
    // that walk.
    if (prevRoot && properAncestor(prevRoot, this) && container->compare(this, prevCursor) > 0)
        return;
    container->m_pLoadWalkRoot = this;
    XMLNode* n = firstLeaf(this);
    while (n) {
        Element* e = asEngine(n);
        // Elements already served are skipped, which makes it harmless to start again from the
        // first leaf.
        if (!e || e->m_bLoadDispatched) {
            n = postOrderNext(n, this);
            continue;
        }
        if (!e->arcs().empty()) {
            container->m_pLoadWalkCursor = e;
            Event onload(Event::LOAD, time, e);
            Container::trigAll(e, &onload);
            XMLNode* cursor = container->m_pLoadWalkCursor;
            // The second event is sent only if the first one's handlers left the cursor on this
            // element. A null cursor afterwards ends the walk.
            if (cursor == e) {
                Event svgload(Event::SVGLOAD, time, e);
                Container::trigAll(e, &svgload);
                cursor = container->m_pLoadWalkCursor;
            }
            if (!cursor)
                break;
            if (cursor != e) {
                // When the cursor has moved to the walk's root, the walk restarts at the first
                // leaf, and m_bLoadDispatched keeps finished elements from a second event.
                // Otherwise it goes on after the new position.
                n = cursor == this ? firstLeaf(this) : postOrderNext(cursor, this);
                continue;
            }
        }
        // Also set for an element without handlers, so a restarted walk passes over it.
        e->m_bLoadDispatched = true;
        n = postOrderNext(n, this);
    }
    container->m_pLoadWalkRoot = prevRoot;
    container->m_pLoadWalkCursor = prevCursor;
}

void Element::leaveRenderingTreeRecursive(Container* container, const ClockValue& time)
{
    XMLNode* n = firstLeaf(this);
    while (n) {
        // Fetched before the element leaves, so the walk does not depend on its links after the
        // hooks have run.
        XMLNode* next = postOrderNext(n, this);
        if (Element* e = asEngine(n); e && e->m_bInRenderingTree)
            e->leaveRenderingTree(container, time);
        n = next;
    }
}

// --- shadow copies ------------------------------------------------------------------------

Element* Element::use(InstanceUser* user, Element* parent)
{
    // An element that cannot be drawn gives null and is left out of the copy together with its
    // subtree; text breaks and spans are the exception.
    if (!m_pGraphic && m_eKind != SVG_TBREAK && m_eKind != SVG_TSPAN)
        return nullptr;
    XMLDocument* doc = m_pDocument;
    bool suppressed = doc && doc->suppressIds();
    // Ids stay suppressed while duplicating, so that the copy does not compete with the original
    // for its id. The former value is put back instead of false, because the caller may have had
    // suppression on already.
    if (doc)
        doc->setSuppressIds(true);
    XMLElement* made = duplicate(parent, doc);
    if (doc)
        doc->setSuppressIds(suppressed);
    if (!made)
        return nullptr;
    auto* copy = static_cast<Element*>(made);
    instances().append(copy);
    copy->setSource(this, user);
    if (m_eKind == SVG_FOREIGN_OBJECT) {
        if (doc)
            doc->setSuppressIds(true);
        // Foreign content is cloned deep as ordinary nodes, not as shadow copies, so its children
        // are not entered in any instance list by this loop.
        for (XMLNode* c = m_pFirstChild; c; c = c->rawNextSibling())
            c->clone(copy, true, nullptr, nullptr);
        if (doc)
            doc->setSuppressIds(suppressed);
        return copy;
    }
    // Text is copied just for kinds that can show it or pass it on; in a group, the white space
    // between shapes is dropped.
    bool keepsText = m_eKind == SVG_A || m_eKind == SVG_SWITCH || m_eKind == SVG_TEXT || m_eKind == SVG_TEXT_AREA ||
                     m_eKind == SVG_TSPAN;
    for (XMLNode* c = m_pFirstChild; c; c = c->rawNextSibling()) {
        if (Element* e = asEngine(c))
            e->use(user, copy);
        else if (!c->isElement() && keepsText)
            c->clone(copy, true, nullptr, nullptr);
    }
    return copy;
}

void Element::removeInstance(Element* instance)
{
    if (!m_pInstances)
        return;
    vector<Element*>& list = *m_pInstances;
    uint64_t kept = 0;
    // Compacts in place and keeps the order: removing b from a, b, c moves c to index 1 and
    // truncates to 2. An instance that is not listed changes nothing.
    for (uint64_t i = 0; i < list.size(); ++i)
        if (list[i] != instance)
            list[kept++] = list[i];
    list.truncate(kept);
}

void Element::forceReuseOfInstances(Container* container, const ClockValue& time)
{
    // Discarding a copy takes it out of the list: walk a snapshot, each entry exactly once.
    if (!m_pInstances)
        return;
    std::vector<Element*> snapshot(m_pInstances->begin(), m_pInstances->end());
    for (Element* copy : snapshot) {
        bool live = false;
        for (Element* e : *m_pInstances)
            live |= e == copy;
        // The list is searched by pointer value before `copy` is dereferenced, because the hook
        // for an earlier entry may have discarded this one.
        if (!live || !copy->instanceUser())
            continue;
        InstanceUser* user = copy->instanceUser();
        // The user is read first and the copy unlisted before the hook runs, so the hook does not
        // find it in the list again.
        removeInstance(copy);
        if (ms_pfnForceReuse)
            ms_pfnForceReuse(user, container, time);
    }
}

Element* Element::correspondingUse() const
{
    if (!m_pInstanceUser)
        return nullptr;
    // Climbs to the nearest use element that holds the same InstanceUser. With nested uses, one
    // that belongs to another user is passed over.
    for (XMLElement* p = m_pParent; p; p = p->parent())
        if (p->kind() == SVG_USE && ms_pfnInstanceHolder &&
            ms_pfnInstanceHolder(static_cast<const Element*>(p)) == m_pInstanceUser)
            return static_cast<Element*>(p);
    return nullptr;
}

bool Element::hasHandlerFor(Event::Type type) const
{
    for (const XMLNode* n = this; n; n = n->parent()) {
        // Ancestors count too, but a plain element on the way up ends the search with false, even
        // if a handler sits above it.
        if (!n->isElement() || !static_cast<const XMLElement*>(n)->isEngineElement())
            return false;
        auto* e = static_cast<const Element*>(static_cast<const XMLElement*>(n));
        // The key is meant to sort no later than the other arcs of `type`, so lower_bound lands on
        // the first of them or past them. A change to the arc ordering has to keep that.
        auto it = e->arcs().lower_bound(EventArc{type, EventArc::ATTRIBUTE, ClockValue(), nullptr});
        if (it != e->arcs().end() && it->type == type)
            return true;
    }
    return false;
}

void Element::traceAll(JSTracer* tracer)
{
    if (m_bInRenderingTree)
        return;
    XMLElement* top = this;
    // Climbs to the topmost engine ancestor, so tracing one element of a detached subtree reaches
    // the rest of it as well.
    while (top->parent() && top->parent()->isEngineElement())
        top = top->parent();
    for (XMLNode* n = top; n;) {
        Element* e = asEngine(n);
        if (e)
            e->trace(tracer);
        // Descends into engine elements only; text has no children and a plain element is skipped
        // with its subtree.
        n = nextInWalk(n, top, n->isElement() ? e != nullptr : false);
    }
}

} // namespace svg
