// svg::Container event side: arcs, the dispatch through target, ancestors and document, access
// keys, keyboard, pointer and touch input, input reports and the document's own listeners.
#include "device/svglib/dom/Container.h"

#include "device/svglib/dom/AttributeListener.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/HTMLImageElement.h"
#include "device/svglib/dom/Handler.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/Listener.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/ScriptTimers.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/web/WebView.h"
#include "device/resac/ResAc.h"

#include <vector>

namespace svg {

void (*Container::ms_pfnCallListener)(JSContext*, Container*, ScriptRef*, Event*) = nullptr;
bool (*Container::ms_pfnEditableDefault)(Element*, Event*, Container*) = nullptr;
bool (*Container::ms_pfnForwardToFrame)(Element*, Event*, Container*) = nullptr;

namespace {

Element* engineElement(XMLNode* n)
{
    if (!n || !n->isElement() || !static_cast<XMLElement*>(n)->isEngineElement())
        return nullptr;
    return static_cast<Element*>(static_cast<XMLElement*>(n));
}

Element* sourceElement(EventTarget* source)
{
    return source && source->targetKind() == EventTarget::TARGET_ELEMENT ? static_cast<Element*>(source) : nullptr;
}

bool oncePerTime(const Event* event)
{
    return event->type() == Event::LOAD || event->type() == Event::SVGLOAD || event->timeEvent();
}

} // namespace

void EventArc::trig(Event* event, EventTarget* source, Container* container) const
{
    event->setCurrentTarget(source);
    if (oncePerTime(event) && lastFired.isResolved() && event->time().isResolved() &&
        lastFired.ticks >= event->time().ticks)
        return;
    if (!handler)
        return;
    Element* element = sourceElement(source);
    switch (kind) {
    case TIMING:
        lastFired = event->time();
        if (Container::ms_pfnTimingTrig)
            Container::ms_pfnTimingTrig(static_cast<SMILTiming*>(handler), container, source, event);
        break;
    case HANDLER:
        lastFired = event->time();
        static_cast<Handler*>(handler)->dispatchEvent(event, element, container);
        break;
    case LISTENER:
        lastFired = event->time();
        static_cast<Listener*>(handler)->dispatchEvent(event, element, container);
        break;
    case SCRIPT:
        lastFired = event->time();
        if (JSContext* cx = container ? container->scriptContextOf() : nullptr)
            if (Container::ms_pfnCallListener)
                Container::ms_pfnCallListener(cx, container, static_cast<ScriptRef*>(handler), event);
        break;
    case ATTRIBUTE:
        lastFired = event->time();
        if (!element || (element->isInstance() && !event->uiEvent()))
            break;
        attributeListener()->dispatchEvent(event, element, container, element->line());
        break;
    default:
        break;
    }
}

bool Container::trigAll(EventTarget* source, Event* event)
{
    if (!source)
        return false;
    // Listeners may drop the last wrapper of a subtree that the walk below still points into.
    XMLNode::CollectionHold hold;
    Element* element = sourceElement(source);
    EventTarget* registry = element && element->isInstance() ? element->source() : source;
    XMLDocument* doc = element ? element->document() : nullptr;
    Container* container = doc ? doc->asContainer() : nullptr;
    if (source->targetKind() == TARGET_CONTAINER)
        container = static_cast<Container*>(source);
    else if (source->targetKind() == TARGET_TIMER)
        container = static_cast<Timer*>(source)->container();
    else if (source->targetKind() == TARGET_IMAGE)
        container = static_cast<HTMLImageElement*>(source)->container();
    else if (!container)
        container = source->eventContainer();
    // Registrations may change while they fire: work on copies and fire only those still there.
    std::vector<EventArc> matching;
    const LazySet<EventArc>& arcs = registry->arcs();
    for (auto it = arcs.lower_bound(EventArc{event->type(), EventArc::ATTRIBUTE, ClockValue(), nullptr});
         it != arcs.end() && it->type == event->type(); ++it)
        matching.push_back(*it);
    if (matching.empty())
        return false;
    auto fire = [&](const EventArc& copy) {
        auto it = registry->arcs().find(copy);
        if (it != registry->arcs().end())
            it->trig(event, source, container);
    };
    for (const EventArc& a : matching)
        if (a.kind == EventArc::TIMING)
            fire(a);
    for (const EventArc& a : matching) {
        if (a.kind < EventArc::HANDLER || a.kind > EventArc::ATTRIBUTE)
            continue;
        if (element && !element->inRenderingTree())
            break;
        fire(a);
    }
    return true;
}

bool Container::dispatchEvent(Element* target, Event* event, bool* out)
{
    XMLNode::CollectionHold hold; // the dispatch keeps raw pointers into the tree
    if (out)
        *out = false;
    Element* candidate = nullptr;
    bool focusMoved = false;
    auto activation = [&] {
        if (candidate && !event->defaultPrevented() && candidate->isInTree()) {
            XMLDocument* doc = candidate->document();
            Container* c = doc ? doc->asContainer() : this;
            UIEvent activate(Event::DOMACTIVATE, event->time(), candidate, -1);
            c->dispatchEvent(candidate, &activate);
        }
        return true;
    };
    if (target) {
        event->setTarget(target);
        bool activating = event->type() == Event::CLICK ||
                          (event->type() == Event::KEYDOWN &&
                           static_cast<KeyboardEvent*>(event)->keyIdentifier == KEY_ENTER);
        for (XMLNode* n = target; n; n = n->parent()) {
            Element* e = engineElement(n);
            if (!e)
                break;
            if ((e->kind() == SVG_TEXT || e->kind() == SVG_TEXT_AREA) && ms_pfnEditableDefault &&
                ms_pfnEditableDefault(e, event, this)) {
                event->setStopPropagation(true);
                if (activating && !candidate)
                    candidate = e;
                return activation();
            }
            bool fired = trigAll(e, event);
            if (!e->inRenderingTree()) {
                event->setStopPropagation(true);
                event->setDefaultPrevented(true);
                if (out) {
                    *out = true;
                    return activation();
                }
                return false;
            }
            if (activating && !candidate)
                candidate = e;
            if (event->type() == Event::DOMACTIVATE) {
                if (e->kind() == SVG_A) {
                    if (ms_pfnActivateLink)
                        ms_pfnActivateLink(e, this, event->time());
                    event->setStopPropagation(true);
                }
                if (!focusMoved && !event->focusHandled() && e != m_pFocusedElement) {
                    focusMoved = switchSVGFocus(e, event->time(), false);
                    if (focusMoved)
                        event->setFocusHandled(true);
                }
            }
            if (fired && event->stopPropagation())
                return activation();
            if (event->stopPropagation() && e->kind() == SVG_A && event->type() == Event::DOMACTIVATE)
                return activation();
        }
    } else {
        event->setTarget(this);
        if (event->stopPropagation())
            return false;
    }
    // Document level.
    if (event->stopPropagation())
        return activation();
    if (event->type() == Event::KEYDOWN)
        dispatchAccessKeyEvent(static_cast<KeyboardEvent*>(event));
    trigAll(this, event);
    if (event->defaultPrevented())
        return false;
    if (isTopContainer() && event->type() == Event::KEYDOWN) {
        auto* key = static_cast<KeyboardEvent*>(event);
        int32_t modifiers = key->keyState & ~KEYSTATE_LOCATION_MASK;
        if (key->keyIdentifier == KEY_TAB && (modifiers == 0 || modifiers == KEYSTATE_SHIFT))
            navigateSVGFocus(modifiers == 0 ? 0 : 1, event->time(), false);
    }
    return activation();
}

void Container::dispatchAccessKeyEvent(KeyboardEvent* event)
{
    auto it = m_mapAccessKeys.find(event->keyIdentifier);
    if (it == m_mapAccessKeys.end())
        return;
    std::vector<EventArc> arcs(it->second.begin(), it->second.end());
    for (const EventArc& arc : arcs) {
        if (!arc.handler)
            continue;
        if (arc.kind == EventArc::TIMING) {
            if (ms_pfnTimingTrig)
                ms_pfnTimingTrig(static_cast<SMILTiming*>(arc.handler), this, this, event);
        } else if (arc.kind == EventArc::HANDLER) {
            static_cast<Handler*>(arc.handler)->dispatchEvent(event, nullptr, this);
        }
        auto again = m_mapAccessKeys.find(event->keyIdentifier);
        if (again != m_mapAccessKeys.end()) {
            auto a = again->second.find(arc);
            if (a != again->second.end())
                a->lastFired = event->time();
        }
    }
}

void Container::dispatchKeyboardEvent(Event* event)
{
    if (!m_pFocusedElement) {
        if (Element* root = getRootElement())
            dispatchEvent(root, event);
        return;
    }
    Element* focused = m_pFocusedElement;
    ClockValue inner;
    if (Container* nested = subDoc(focused, event->time(), inner)) {
        std::unique_ptr<Event> copy;
        if (event->type() == Event::TEXTINPUT) {
            auto* t = static_cast<TextEvent*>(event);
            copy = std::make_unique<TextEvent>(inner, nested, t->text, t->keyState);
        } else {
            auto* k = static_cast<KeyboardEvent*>(event);
            copy = std::make_unique<KeyboardEvent>(event->type(), inner, nested, k->keyIdentifier, k->keyCode,
                                                   k->keyState);
        }
        ClockValue saved = nested->currentTime();
        nested->setCurrentTime(inner);
        nested->dispatchKeyboardEvent(copy.get());
        nested->setCurrentTime(saved);
        if (copy->defaultPrevented())
            event->setDefaultPrevented(true);
    }
    if (!event->defaultPrevented())
        dispatchEvent(focused, event);
    if (focused->kind() == SVG_IFRAME && ms_pfnForwardToFrame)
        ms_pfnForwardToFrame(focused, event, this);
}

void Container::dispatchPointerEvent(PaintCtx*, MouseEvent*) {}

void Container::dispatchTouchFrameEvent(PaintCtx*, TouchFrameEvent*) {}

void Container::dispatchVirtualKeyboardRequest(UIEvent*) {}

void Container::dispatchFocusIn(const ClockValue& time)
{
    if (!m_pFocusedElement)
        navigateSVGFocus(0, time, false);
}

void Container::dispatchFocusOut(const ClockValue& time)
{
    switchSVGFocus(nullptr, time, false);
}

namespace {

// The nested document's client position of a screen position.
void nestedClient(Container* nested, int32_t x, int32_t y, float& cx, float& cy)
{
    nested->screenToClient(x, y, cx, cy);
}

} // namespace

void Container::dispatchPointerEvent(PaintCtx* ctx, MouseEvent* event, Element* hit)
{
    if (hit != m_pPointerElement) {
        if (Element* old = m_pPointerElement) {
            MouseEvent out(Event::MOUSEOUT, event->time(), old, 0, event->screenX, event->screenY, event->clientX,
                           event->clientY, event->button, event->keyState, hit);
            dispatchEvent(old, &out);
            ClockValue inner;
            if (Container* nested = subDoc(old, event->time(), inner)) {
                MouseEvent leave(Event::MOUSEMOVE, inner, nested, 0, -1, -1, -1.0f, -1.0f, 0, 0);
                ClockValue saved = nested->currentTime();
                nested->setCurrentTime(inner);
                nested->dispatchPointerEvent(ctx, &leave);
                nested->setCurrentTime(saved);
            }
        }
        if (hit) {
            MouseEvent over(Event::MOUSEOVER, event->time(), hit, 0, event->screenX, event->screenY, event->clientX,
                            event->clientY, event->button, event->keyState, m_pPointerElement);
            dispatchEvent(hit, &over);
        }
    }
    m_pPointerElement = hit;
    if (!hit)
        return;
    ClockValue inner;
    if (Container* nested = subDoc(hit, event->time(), inner)) {
        float cx, cy;
        nestedClient(nested, event->screenX, event->screenY, cx, cy);
        std::unique_ptr<MouseEvent> copy;
        if (event->wheelEvent()) {
            auto* w = static_cast<WheelEvent*>(event);
            copy = std::make_unique<WheelEvent>(inner, nested, w->screenX, w->screenY, cx, cy, w->delta, w->deltah,
                                                w->keyState);
        } else {
            copy = std::make_unique<MouseEvent>(event->type(), inner, nested, event->detail(), event->screenX,
                                                event->screenY, cx, cy, event->button, event->keyState);
        }
        ClockValue saved = nested->currentTime();
        nested->setCurrentTime(inner);
        nested->dispatchPointerEvent(ctx, copy.get());
        nested->setCurrentTime(saved);
        if (copy->defaultPrevented())
            event->setDefaultPrevented(true);
    }
    if (hit->kind() == SVG_IFRAME && ms_pfnForwardToFrame)
        ms_pfnForwardToFrame(hit, event, this);
    if (!event->defaultPrevented())
        dispatchEvent(hit, event);
}

bool Container::dispatchMouseOutEvent(PaintCtx* ctx, MouseEvent* event)
{
    if (event->type() != Event::MOUSEMOVE || event->screenX != -1 || event->screenY != -1)
        return false;
    if (Element* old = m_pPointerElement) {
        MouseEvent out(Event::MOUSEOUT, event->time(), old, 0, -1, -1, -1.0f, -1.0f, event->button,
                       event->keyState, nullptr);
        dispatchEvent(old, &out);
        ClockValue inner;
        if (Container* nested = subDoc(old, event->time(), inner)) {
            MouseEvent leave(Event::MOUSEMOVE, inner, nested, 0, -1, -1, -1.0f, -1.0f, 0, 0);
            ClockValue saved = nested->currentTime();
            nested->setCurrentTime(inner);
            nested->dispatchPointerEvent(ctx, &leave);
            nested->setCurrentTime(saved);
        }
        if (old->kind() == SVG_IFRAME && ms_pfnForwardToFrame)
            ms_pfnForwardToFrame(old, event, this);
    }
    m_pPointerElement = nullptr;
    return true;
}

void Container::dispatchTouchFrameEvent(PaintCtx* ctx, TouchFrameEvent* event, Element* hit)
{
    if (hit) {
        ClockValue inner;
        if (Container* nested = subDoc(hit, event->time(), inner)) {
            std::vector<TouchFrameEvent::Slot> slots = event->slots;
            for (auto& s : slots)
                nestedClient(nested, s.x, s.y, s.clientX, s.clientY);
            TouchFrameEvent copy(inner, nested, std::move(slots), event->keyState);
            ClockValue saved = nested->currentTime();
            nested->setCurrentTime(inner);
            nested->dispatchTouchFrameEvent(ctx, &copy);
            nested->setCurrentTime(saved);
            if (copy.defaultPrevented())
                event->setDefaultPrevented(true);
        } else if ((hit->kind() == SVG_IFRAME || hit->kind() == SVG_FOREIGN_OBJECT) && ms_pfnForwardToFrame) {
            ms_pfnForwardToFrame(hit, event, this);
            event->setDefaultPrevented(true);
        }
    }
    trigAll(this, event);
    if (event->defaultPrevented() || !isTopContainer())
        return;
    using Slot = TouchFrameEvent::Slot;
    const std::vector<Slot>& slots = event->slots;
    auto synthesize = [&](std::shared_ptr<EventTrigger> report) { dispatchTrigger(event->time(), ctx, report.get()); };
    if (m_iPrimaryTouch >= 0) {
        const Slot* primary = nullptr;
        for (const Slot& s : slots)
            if (s.id == m_iPrimaryTouch)
                primary = &s;
        if (!primary || primary->state == EventTrigger::TouchSlot::CANCELED) {
            m_iPrimaryTouch = -1;
            synthesize(EventTrigger::mouseMove(UTCClockValue(), -1, -1, event->keyState));
        } else if (primary->state == EventTrigger::TouchSlot::RELEASED) {
            m_iPrimaryTouch = -1;
            synthesize(EventTrigger::mouseUp(UTCClockValue(), EventTrigger::LEFT, primary->x, primary->y,
                                             event->keyState));
        } else {
            if (primary->state == EventTrigger::TouchSlot::PRESSED)
                synthesize(EventTrigger::mouseDown(UTCClockValue(), EventTrigger::LEFT, primary->x, primary->y,
                                                   event->keyState));
            else if (primary->state == EventTrigger::TouchSlot::MOVED)
                synthesize(EventTrigger::mouseMove(UTCClockValue(), primary->x, primary->y, event->keyState));
            return;
        }
    }
    const Slot* chosen = nullptr;
    for (int32_t want : {EventTrigger::TouchSlot::PRESSED, EventTrigger::TouchSlot::MOVED,
                         EventTrigger::TouchSlot::STATIC}) {
        for (const Slot& s : slots)
            if (s.state == want) {
                chosen = &s;
                break;
            }
        if (chosen)
            break;
    }
    if (!chosen || chosen->id < 0)
        return;
    m_iPrimaryTouch = chosen->id;
    // A moved or static slot chosen as the new primary counts as pressed.
    synthesize(EventTrigger::mouseDown(UTCClockValue(), EventTrigger::LEFT, chosen->x, chosen->y, event->keyState));
}

void Container::screenToClient(int32_t x, int32_t y, float& cx, float& cy) const
{
    bool invertible = false;
    Matrix inverse = m_oFrameMatrix.inv(&invertible);
    if (!invertible) {
        cx = static_cast<float>(x);
        cy = static_cast<float>(y);
        return;
    }
    inverse.apply(static_cast<float>(x), static_cast<float>(y), &cx, &cy);
}

void Container::dispatchMouse(PaintCtx* ctx, const ClockValue& time, int32_t type, int32_t detail, int32_t x,
                              int32_t y, int32_t button, int32_t keyState)
{
    float cx, cy;
    screenToClient(x, y, cx, cy);
    MouseEvent event(static_cast<Event::Type>(type), time, this, detail, x, y, cx, cy, button, keyState);
    dispatchPointerEvent(ctx, &event);
}

void Container::dispatchTrigger(const ClockValue& time, PaintCtx* ctx, const EventTrigger* report)
{
    // A click series: the same button within 1 s and 16 px of the stored press.
    auto continues = [&](int32_t x, int32_t y, int32_t button) {
        if (!m_oPressTime.isResolved() || !time.isResolved())
            return false;
        int64_t dt = time.ticks.count() - m_oPressTime.ticks.count();
        return dt >= 0 && dt <= 1000000000 && std::abs(x - m_iPressX) <= 16 && std::abs(y - m_iPressY) <= 16 &&
               button == m_iPressButton;
    };
    switch (report->type()) {
    case EventTrigger::MOUSEDOWN: {
        auto* b = static_cast<const PointerButtonTrigger*>(report);
        int32_t count = continues(b->x, b->y, b->button) ? m_iPressCount + 1 : 1;
        m_iPressCount = count;
        m_iPressX = b->x;
        m_iPressY = b->y;
        m_iPressButton = b->button;
        m_oPressTime = time;
        if (ctx)
            dispatchMouse(ctx, time, Event::MOUSEDOWN, count, b->x, b->y, b->button, b->keyState);
        m_bButtonDown = true;
        break;
    }
    case EventTrigger::MOUSEUP: {
        auto* b = static_cast<const PointerButtonTrigger*>(report);
        int32_t count = 0;
        if (continues(b->x, b->y, b->button))
            count = m_iPressCount;
        else
            m_oPressTime = ClockValue(ClockValue::Indefinite, ticks{0});
        if (ctx) {
            dispatchMouse(ctx, time, Event::MOUSEUP, count, b->x, b->y, b->button, b->keyState);
            if (m_bButtonDown && count > 0)
                dispatchMouse(ctx, time, Event::CLICK, count, m_iPressX, m_iPressY, b->button, b->keyState);
        }
        m_bButtonDown = false;
        break;
    }
    case EventTrigger::MOUSEMOVE:
        if (ctx) {
            auto* m = static_cast<const PointerMoveTrigger*>(report);
            dispatchMouse(ctx, time, Event::MOUSEMOVE, 0, m->x, m->y, 0, m->keyState);
        }
        break;
    case EventTrigger::MOUSEWHEEL:
        if (ctx) {
            auto* w = static_cast<const PointerWheelTrigger*>(report);
            float cx, cy;
            screenToClient(w->x, w->y, cx, cy);
            WheelEvent event(time, this, w->x, w->y, cx, cy, w->delta, w->deltah, w->keyState);
            dispatchPointerEvent(ctx, &event);
        }
        break;
    case EventTrigger::KEYDOWN:
    case EventTrigger::KEYUP: {
        auto* k = static_cast<const KeyboardEventTrigger*>(report);
        KeyboardEvent event(report->type() == EventTrigger::KEYDOWN ? Event::KEYDOWN : Event::KEYUP, time, this,
                            k->keyIdentifier, k->keyCode, k->keyState);
        dispatchKeyboardEvent(&event);
        break;
    }
    case EventTrigger::TEXTINPUT: {
        auto* t = static_cast<const TextEventTrigger*>(report);
        TextEvent event(time, this, t->text, t->keyState);
        dispatchKeyboardEvent(&event);
        break;
    }
    case EventTrigger::FOCUSIN:
        dispatchFocusIn(time);
        break;
    case EventTrigger::FOCUSOUT:
        dispatchFocusOut(time);
        break;
    case EventTrigger::TOUCH:
        if (ctx) {
            auto* t = static_cast<const TouchEventTrigger*>(report);
            std::vector<TouchFrameEvent::Slot> slots;
            for (const auto& s : t->slots) {
                TouchFrameEvent::Slot slot{s.id, s.state, s.x, s.y, 0, 0};
                screenToClient(s.x, s.y, slot.clientX, slot.clientY);
                slots.push_back(slot);
            }
            TouchFrameEvent event(time, this, std::move(slots), t->keyState);
            dispatchTouchFrameEvent(ctx, &event);
        }
        break;
    default:
        break;
    }
}

void Container::dispatchAutoFocus(const ClockValue& time, const std::vector<std::string>& idPath, size_t position)
{
    if (position >= idPath.size())
        return;
    Element* e = engineElement(getElementById(idPath[position]));
    if (!e)
        return;
    ClockValue saved = m_oCurrentTime;
    m_oCurrentTime = time;
    switchSVGFocus(e, time, true);
    ClockValue inner;
    if (position + 1 < idPath.size())
        if (Container* nested = subDoc(e, time, inner))
            nested->dispatchAutoFocus(inner, idPath, position + 1);
    m_oCurrentTime = saved;
}

// --- the document's own listeners and report subscriptions ----------------------------------

void Container::addEventListener(Container* container, JSContext* cx, Event::Type type, ScriptRef* object)
{
    EventTarget::addEventListener(container, cx, type, object);
    m_bFrameStep = true;
    m_bRegisteredTargets = true;
    if (!m_pTopLevel)
        return;
    if (type == Event::STORAGE && m_pResource)
        m_pTopLevel->subscribeToStorageEvents(m_pResource->baseURI().getOrigin(), this);
    else if (type == Event::HID)
        m_pTopLevel->subscribeToHIDEvents(this);
    else if (type == Event::COM) {
        std::lock_guard<std::mutex> hold(m_oSerialLock);
        m_bSerialListener = true;
        m_pTopLevel->subscribeToCOMEvents(this);
    }
}

void Container::removeEventListener(JSContext* cx, Event::Type type, ScriptRef* object)
{
    EventTarget::removeEventListener(cx, type, object);
    if (!m_pTopLevel || hasEventListener(type))
        return;
    if (type == Event::STORAGE && m_pResource)
        m_pTopLevel->unsubscribeToStorageEvents(m_pResource->baseURI().getOrigin(), this);
    else if (type == Event::HID)
        m_pTopLevel->unsubscribeToHIDEvents(this);
    else if (type == Event::COM) {
        std::lock_guard<std::mutex> hold(m_oSerialLock);
        m_bSerialListener = false;
        if (m_vSerialWebViews.empty())
            m_pTopLevel->unsubscribeToCOMEvents(this);
    }
}

void Container::scriptListenersDropped(Container*, bool storage, bool hid, bool com)
{
    if (!m_pTopLevel)
        return;
    if (storage && m_pResource)
        m_pTopLevel->unsubscribeToStorageEvents(m_pResource->baseURI().getOrigin(), this);
    if (hid)
        m_pTopLevel->unsubscribeToHIDEvents(this);
    if (com) {
        std::lock_guard<std::mutex> hold(m_oSerialLock);
        m_bSerialListener = false;
        if (m_vSerialWebViews.empty())
            m_pTopLevel->unsubscribeToCOMEvents(this);
    }
}

void Container::addSerialWebView(WebView* view)
{
    std::lock_guard<std::mutex> hold(m_oSerialLock);
    m_vSerialWebViews.push_back(view);
    if (m_pTopLevel)
        m_pTopLevel->subscribeToCOMEvents(this);
}

void Container::removeSerialWebView(WebView* view)
{
    std::lock_guard<std::mutex> hold(m_oSerialLock);
    std::erase(m_vSerialWebViews, view);
    if (m_pTopLevel && m_vSerialWebViews.empty() && !m_bSerialListener)
        m_pTopLevel->unsubscribeToCOMEvents(this);
}

bool Container::serialListener()
{
    std::lock_guard<std::mutex> hold(m_oSerialLock);
    return m_bSerialListener;
}

bool Container::deliverSerialData(const COMReport& report)
{
    std::lock_guard<std::mutex> hold(m_oSerialLock);
    for (WebView* view : m_vSerialWebViews)
        view->onReadCOM(report.port, report.data);
    return m_bSerialListener;
}

} // namespace svg
