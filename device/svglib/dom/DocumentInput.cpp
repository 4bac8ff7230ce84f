// Input and focus of svg::Document: hit tests in reverse document order, touch targets, the
// on-screen keyboard request into nested documents, focus moves with the focus highlight and
// navigation by the nav- attributes with a document-order fallback.
#include "device/svglib/dom/Document.h"

#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/FocusHighlight.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/style/AttributeParsers.h"

namespace svg {

namespace {

constexpr int kDisplayNone = 16;

// Tests the element's own display value at the given time and nothing above it. Hidden ancestors
// have to be kept out by the walk's descend functor. An element without properties counts as
// displayed.
bool displayed(Element* e, const ClockValue& time)
{
    Properties* p = e->properties();
    return !p || Properties::getChoice(p, PROP_DISPLAY, time) != kDisplayNone;
}

// What the pointer walk enters: the root and every graphic element that descends.
class DPEDescend : public DescendFunctor {
public:
    explicit DPEDescend(const ClockValue& t) : m_oTime(t) {}
    bool operator()(XMLNode* node) override
    {
        // The kind test must come before the cast below: this code treats a node as an Element
        // only once it is known to be an element whose kind is not SVG_NONE.
        if (!node->isElement() || static_cast<XMLElement*>(node)->kind() == SVG_NONE)
            return false;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(node));
        if (e->kind() != SVG_SVG && !e->graphic())
            return false;
        return e->descend(m_oTime);
    }

private:
    ClockValue m_oTime;
};

// What the touch and keyboard-request walks enter: links, groups, the root, switches and uses.
class DTEDescend : public DescendFunctor {
public:
    explicit DTEDescend(const ClockValue& t) : m_oTime(t) {}
    bool operator()(XMLNode* node) override
    {
        if (!node->isElement())
            return false;
        // The list of kinds also guards the downcast, since SVG_NONE is not in it.
        SVGElement k = static_cast<XMLElement*>(node)->kind();
        if (k != SVG_A && k != SVG_G && k != SVG_SVG && k != SVG_SWITCH && k != SVG_USE)
            return false;
        return static_cast<Element*>(static_cast<XMLElement*>(node))->descend(m_oTime);
    }

private:
    ClockValue m_oTime;
};

// What focus moves enter: displayed links, groups, switches, uses and the root.
class DisplayDescendFunctor : public DescendFunctor {
public:
    explicit DisplayDescendFunctor(const ClockValue& t) : m_oTime(t) {}
    bool operator()(XMLNode* node) override
    {
        if (!node->isElement())
            return false;
        SVGElement k = static_cast<XMLElement*>(node)->kind();
        if (k != SVG_A && k != SVG_G && k != SVG_SVG && k != SVG_SWITCH && k != SVG_USE)
            return false;
        // Asks for the display value directly, where the pointer and touch walks ask the element's
        // descend().
        return displayed(static_cast<Element*>(static_cast<XMLElement*>(node)), m_oTime);
    }

private:
    ClockValue m_oTime;
};

// Steps a resolved, positive time back by one tick, so a hit test sees the tree as it stood just
// before the event: 500 becomes 499. Zero stays zero rather than going negative, and an unresolved
// time passes through unchanged.
ClockValue hitTime(const ClockValue& t)
{
    if (t.isResolved() && t.ticks.count() > 0)
        return ClockValue(ticks(t.ticks.count() - 1));
    return t;
}

// Gives the Focusable side of an element. The root is Focusable itself, other elements are reached
// through their graphic part, and null means the element can't take part in focus at all.
Focusable* focusPartOf(Element* e)
{
    if (!e)
        return nullptr;
    if (e->kind() == SVG_SVG)
        return static_cast<SVG*>(e);
    Locatable* g = e->graphic();
    return g ? static_cast<Focusable*>(g) : nullptr;
}

// Walks backwards in document order from the end of the tree; the first element for which the
// test answers true.
template <class Test> Element* lastHit(SVG* root, DescendFunctor& descend, Test&& test)
{
    // A null start places the iterator past the last node, so prev() begins at the end. Later
    // elements paint over earlier ones, which makes the first match the topmost one.
    DOMIteratorShadow it(root, nullptr, 0);
    while (it.prev(&descend)) {
        XMLNode* n = it.current();
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        if (test(e))
            return e;
    }
    return nullptr;
}

} // namespace

void Document::dispatchPointerEvent(PaintCtx* ctx, MouseEvent* event)
{
    // Mouse-out handling goes first and may consume the event, in which case no hit test runs.
    if (dispatchMouseOutEvent(ctx, event))
        return;
    // The root is the target when nothing is hit, and null when there is no root.
    Element* hit = m_pRoot;
    if (m_pRoot) {
        ClockValue t = hitTime(event->time());
        DPEDescend descend(t);
        float x = static_cast<float>(event->screenX), y = static_cast<float>(event->screenY);
        // The cheap tests come first, and the null test on the graphic part must precede its use.
        // Only the hit test uses the stepped-back time; the event keeps its own.
        if (Element* e = lastHit(m_pRoot, descend, [&](Element* e) {
                Locatable* g = e->graphic();
                return g && displayed(e, t) && g->isPointerEventsTarget(ctx, x, y, this, t);
            }))
            hit = e;
    }
    Container::dispatchPointerEvent(ctx, event, hit);
}

// A touch target is captured: it is chosen once, when none is set, and later frames go to the same
// element until no slot is active. A second finger pressed elsewhere therefore doesn't change the
// target.
void Document::dispatchTouchFrameEvent(PaintCtx* ctx, TouchFrameEvent* event)
{
    if (!touchTarget()) {
        Element* target = m_pRoot;
        const TouchFrameEvent::Slot* pressed = nullptr;
        // Only the first slot in state 1 decides the target, whatever other slots are pressed in
        // the same frame. Without such a slot the root is taken.
        for (const auto& s : event->slots)
            if (s.state == 1) {
                pressed = &s;
                break;
            }
        if (pressed && m_pRoot) {
            ClockValue t = hitTime(event->time());
            DTEDescend descend(t);
            float x = static_cast<float>(pressed->x), y = static_cast<float>(pressed->y);
            if (Element* e = lastHit(m_pRoot, descend, [&](Element* e) {
                    Locatable* g = e->graphic();
                    return g && displayed(e, t) && g->isTouchEventsTarget(ctx, x, y, this, t);
                }))
                target = e;
        }
        setTouchTarget(target);
        // A touch that lands on a frame element not yet focused here clears the focus of the top
        // container.
        if (target && target->kind() == SVG_IFRAME && target != focusedElement() && m_pTopLevel &&
            m_pTopLevel->topContainer())
            m_pTopLevel->topContainer()->switchSVGFocus(nullptr, event->time(), true);
    }
    // Dispatch comes before the release below, so the frame that ends the touch still reaches the
    // captured target.
    Container::dispatchTouchFrameEvent(ctx, event, touchTarget());
    bool active = false;
    for (const auto& s : event->slots)
        active |= s.state == 1 || s.state == 2 || s.state == 3;
    if (!active)
        setTouchTarget(nullptr);
}

void Document::dispatchVirtualKeyboardRequest(UIEvent* event)
{
    bool handled = false;
    // This document's own handlers get the request first; nested documents see it only if it was
    // not handled here.
    dispatchEvent(nullptr, event, &handled);
    if (handled || !m_pRoot)
        return;
    DTEDescend descend(event->time());
    DOMIteratorShadow it(m_pRoot, nullptr, 0);
    while (it.prev(&descend)) {
        XMLNode* n = it.current();
        // The functor decides which nodes are entered, not which are visited, so animation
        // elements turn up here although DTEDescend refuses them.
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() != SVG_ANIMATION)
            continue;
        ClockValue inner;
        Container* nested = subDoc(static_cast<Element*>(static_cast<XMLElement*>(n)), event->time(), inner);
        if (!nested)
            continue;
        // The nested document works in its own time, so its current time is set to the inner time
        // for the call and put back afterwards. The focus methods below use the same save and
        // restore.
        ClockValue saved = nested->currentTime();
        nested->setCurrentTime(inner);
        UIEvent request(Event::VIRTUAL_KEYBOARD_REQUEST, inner, nullptr, event->detail());
        nested->dispatchVirtualKeyboardRequest(&request);
        nested->setCurrentTime(saved);
    }
}

// Moves the focus to the element, or clears it for null. Refusal is decided before anything
// changes, so a false result leaves the old focus, its highlight and its events untouched. Asking
// for the current focus again returns true without events.
bool Document::switchSVGFocus(Element* element, const ClockValue& time, bool keepNested)
{
    Element* old = focusedElement();
    if (element == old)
        return true;
    if (element) {
        Focusable* part = focusPartOf(element);
        if (!part || !part->acceptsFocus(time))
            return false;
    }
    if (m_pFocusHighlight) {
        FocusHighlight* h = m_pFocusHighlight;
        // The field is cleared before the removal, so code reached from removeChild no longer
        // finds the old highlight.
        m_pFocusHighlight = nullptr;
        if (XMLElement* p = h->XMLElement::parent())
            p->removeChild(h, this, time);
        setModified(true);
    }
    if (old) {
        ClockValue inner;
        // The nested document loses its focus before the element that embeds it. Throughout this
        // block focusedElement() still answers the old element.
        if (Container* nested = subDoc(old, time, inner)) {
            ClockValue saved = nested->currentTime();
            nested->setCurrentTime(inner);
            nested->dispatchFocusOut(inner);
            nested->setCurrentTime(saved);
        }
        UIEvent out(Event::DOMFOCUSOUT, time, old, -1);
        if (old->kind() == SVG_IFRAME && ms_pfnForwardToFrame)
            ms_pfnForwardToFrame(old, &out, this);
        dispatchEvent(old, &out);
    }
    // Set between the two events, so focus-in handlers already see the new element as focused.
    setFocusedElement(element);
    if (element) {
        UIEvent in(Event::DOMFOCUSIN, time, element, -1);
        dispatchEvent(element, &in);
        // Handlers of the event just dispatched may have moved the focus or detached the element,
        // hence the fresh look at both before a highlight is inserted.
        if (XMLElement* parent = element->parent(); parent && focusedElement() == element) {
            SVGElement k = element->kind();
            bool simpleEditable = (k == SVG_TEXT || k == SVG_TEXT_AREA) && Focusable::ms_pfnEditableSimple &&
                                  Focusable::ms_pfnEditableSimple(element, time);
            if (!simpleEditable) {
                auto* h = new FocusHighlight(this);
                // Placed directly after the element among its siblings, so it paints on top of it.
                parent->insertBefore(h, element->nextSibling(), this, time);
                m_pFocusHighlight = h;
                setModified(true);
            }
        }
        // With keepNested true, the nested document or frame is not told about the new focus; the
        // event and the highlight above still happen.
        if (!keepNested) {
            ClockValue inner;
            if (Container* nested = subDoc(element, time, inner)) {
                ClockValue saved = nested->currentTime();
                nested->setCurrentTime(inner);
                nested->dispatchFocusIn(inner);
                nested->setCurrentTime(saved);
            }
            if (element->kind() == SVG_IFRAME && ms_pfnForwardToFrame) {
                UIEvent again(Event::DOMFOCUSIN, time, element, -1);
                ms_pfnForwardToFrame(element, &again, this);
            }
        }
    }
    return true;
}

bool Document::navigateSVGFocus(int32_t navigation, const ClockValue& time, bool strict)
{
    // The range is checked before the cast to the enumeration. The bool result merges both
    // exception codes into false.
    if (navigation < 0 || navigation >= Focusable::NavigationCount)
        return false;
    return navigateSVGFocusCode(static_cast<Focusable::Navigation>(navigation), time, strict) == 0;
}

int32_t Document::navigateSVGFocusCode(Focusable::Navigation navigation, const ClockValue& time, bool strict)
{
    Element* focused = focusedElement();
    if (focused && !strict) {
        ClockValue inner;
        // Unless strict, a nested document in the focused element navigates first. If it still
        // holds a focus afterwards, the move is done; otherwise navigation continues in this
        // document.
        if (Container* nested = subDoc(focused, time, inner)) {
            ClockValue saved = nested->currentTime();
            nested->setCurrentTime(inner);
            nested->navigateSVGFocus(navigation, inner, false);
            nested->setCurrentTime(saved);
            if (nested->focusedElement())
                return 0;
        }
    }
    // Document-order move for when no attribute decides. It relies on the enumerators from
    // NavUpRight to NavDown being contiguous, and answers 0 even if no element accepts the focus.
    auto fallback = [&]() -> int32_t {
        if (navigation == Focusable::NavNext || (navigation >= Focusable::NavUpRight && navigation <= Focusable::NavDown))
            moveSVGFocusForward(time);
        else
            moveSVGFocusBackward(time);
        return 0;
    };
    // With nothing focused, the root's own navigation attributes apply.
    Focusable* part = focused ? focusPartOf(focused) : m_pRoot;
    if (!part) {
        if (focused && strict)
            return 15;
        return fallback();
    }
    if (!part->hasNavigation())
        return strict ? 15 : fallback();
    std::string value = part->navigation(navigation, time);
    if (value == "self") {
        if (!focused)
            return strict ? 11 : fallback();
        return switchSVGFocus(focused, time, false) ? 0 : 11;
    }
    // The shortest usable reference, such as url(#a), has 7 characters. A shorter value like
    // "auto" falls back when lenient; when strict it gives 11, or 15 if empty.
    if (value.size() < 7) {
        if (!strict)
            return fallback();
        return value.empty() ? 15 : 11;
    }
    std::string fragment;
    // The fragment needs '#' and at least one more character: url(#b1) yields "#b1", and the
    // lookup uses "b1".
    if (parseFuncXMLRI(value, fragment) && fragment.size() >= 2 && fragment[0] == '#') {
        XMLElement* target = getElementById(fragment.substr(1));
        if (target && target->kind() != SVG_NONE)
            return switchSVGFocus(static_cast<Element*>(target), time, false) ? 0 : 11;
    }
    return strict ? 11 : fallback();
}

void Document::moveSVGFocusForward(const ClockValue& time)
{
    if (!m_pRoot)
        return;
    DisplayDescendFunctor descend(time);
    auto accepts = [&](XMLNode* n) -> Element* {
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            return nullptr;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        Focusable* part = focusPartOf(e);
        return part && part->acceptsFocus(time) ? e : nullptr;
    };
    auto pass = [&](XMLNode* start, int32_t depth, bool includeStart) -> Element* {
        DOMIteratorShadow it(m_pRoot, start, depth);
        if (includeStart)
            if (Element* e = accepts(start))
                return e;
        // The functor's answer for the current node tells next() whether to enter its children or
        // pass over them.
        while (it.next(descend(it.current()))) {
            if (Element* e = accepts(it.current()))
                return e;
        }
        return nullptr;
    };
    Element* found = nullptr;
    if (Element* f = focusedElement()) {
        // The iterator starts in mid-tree and needs its depth below the root: for a text inside a
        // group inside the root this counts 2.
        int32_t depth = 0;
        for (XMLNode* n = f; n && n != m_pRoot; n = n->parent())
            ++depth;
        found = pass(f, depth, false);
    }
    // Wraps around to the start, testing the root too. If nothing accepts, found stays null and
    // the switch below clears the focus.
    if (!found)
        found = pass(m_pRoot, 0, true);
    switchSVGFocus(found, time, false);
}

void Document::moveSVGFocusBackward(const ClockValue& time)
{
    if (!m_pRoot)
        return;
    DisplayDescendFunctor descend(time);
    auto accepts = [&](XMLNode* n) -> Element* {
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            return nullptr;
        auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
        Focusable* part = focusPartOf(e);
        return part && part->acceptsFocus(time) ? e : nullptr;
    };
    // No start node is tested here: it is either the current focus, which must be left, or null
    // for the end of the tree.
    auto pass = [&](XMLNode* start, int32_t depth) -> Element* {
        DOMIteratorShadow it(m_pRoot, start, depth);
        while (it.prev(&descend))
            if (Element* e = accepts(it.current()))
                return e;
        return nullptr;
    };
    Element* found = nullptr;
    if (Element* f = focusedElement()) {
        int32_t depth = 0;
        for (XMLNode* n = f; n && n != m_pRoot; n = n->parent())
            ++depth;
        found = pass(f, depth);
    }
    // Wraps around to the last element in document order.
    if (!found)
        found = pass(nullptr, 0);
    switchSVGFocus(found, time, false);
}

} // namespace svg
