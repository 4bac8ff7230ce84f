// Event targets of script objects and the listener natives.
#include "device/svglib/script/internal/EventTargets.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/HTMLImageElement.h"
#include "device/svglib/dom/ScriptTimers.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "utils/XMLNamespaces.h"

#include <vector>

namespace svg {

namespace {

// Maps script objects to native event targets and back, and runs the four listener natives through
// one shared routine. A call resolves its `this` with getEventTarget, checks its arguments, then
// passes a listener reference to the target. Documents, globals and elements are recognised
// directly; other classes are found in a table that registerEventTargetClass fills, so a class
// must be registered before its objects can be targets. The current container comes from ms_cx.
struct TargetClass {
    const JSClass* clasp;
    EventTarget* (*target)(JSObject* object);
};

// A function-local static is built on first use, so registration works even during static
// initialisation.
std::vector<TargetClass>& targetClasses()
{
    static std::vector<TargetClass> s_classes;
    return s_classes;
}

enum ListenerCall { ADD, REMOVE, ADD_NS, REMOVE_NS };

// Every path returns true: a call with unusable arguments does nothing and gives undefined rather
// than throwing into the script.
bool listenerCall(JSContext* cx, const JS::CallArgs& args, ListenerCall call)
{
    args.rval().setUndefined();
    // A bare call such as addEventListener("click", f) has no object as `this`; the global stands
    // in and resolves to the container.
    JS::RootedObject self(cx, args.thisv().isObject() ? &args.thisv().toObject() : JS::CurrentGlobalOrNull(cx));
    EventTarget* target = self ? getEventTarget(cx, self, ms_cx.container) : nullptr;
    const bool ns = call == ADD_NS || call == REMOVE_NS;
    const bool add = call == ADD || call == ADD_NS;
    // The NS forms take the namespace first, so type and listener move from indexes 0 and 1 to 1
    // and 2, and at least 3 arguments are needed.
    const unsigned base = ns ? 1 : 0;
    if (!target || args.length() < base + 2 || (add && !ms_cx.container))
        return true;
    if (ns && !args[0].isNull()) {
        std::string space;
        if (!jsa::toUTF8(cx, args[0], space)) {
            JS_ClearPendingException(cx);
            return true;
        }
        if (space != XMLNamespaces::XMLEVENTS.str() && space != "*")
            return true;
    }
    std::string type;
    if (!jsa::toUTF8(cx, args[base], type)) {
        JS_ClearPendingException(cx);
        return true;
    }
    if (!args[base + 1].isObject())
        return true;
    // Capture-phase listeners are not supported: such calls are ignored.
    if (args.length() > base + 2 && !args[base + 2].isUndefined() && JS::ToBoolean(args[base + 2]))
        return true;
    // Given a fifth argument, an NS add goes ahead only if it is null; removal does not look at
    // it.
    if (call == ADD_NS && args.length() > 4 && !args[4].isNull())
        return true;
    Event::Type eventType = Event::TYPE_COUNT;
    if (!Event::parseEventType(type.c_str(), eventType))
        return true;
    // The reference is made only after all checks have passed, so ignored calls create none.
    ScriptRef* listener = jsa::refFor(cx, &args[base + 1].toObject());
    if (add)
        target->addEventListener(ms_cx.container, cx, eventType, listener);
    else
        target->removeEventListener(cx, eventType, listener);
    return true;
}

} // namespace

void registerEventTargetClass(const JSClass* clasp, EventTarget* (*target)(JSObject* object))
{
    targetClasses().push_back(TargetClass{clasp, target});
}

// Null means the object is no target; a document or global also gives null when `container` is
// null.
EventTarget* getEventTarget(JSContext*, JS::HandleObject object, Container* container)
{
    if (!object)
        return nullptr;
    if (isSVGDocumentObject(object) || (JS::GetClass(object)->flags & JSCLASS_IS_GLOBAL))
        return container;
    // An element outside the engine ends the search here, and the check is what makes the downcast
    // valid.
    if (XMLElement* e = elementOf(object))
        return e->isEngineElement() ? static_cast<Element*>(e) : nullptr;
    const JSClass* clasp = JS::GetClass(object);
    // Classes match by descriptor address, and the first entry registered for one wins.
    for (const TargetClass& c : targetClasses())
        if (c.clasp == clasp)
            return c.target(object);
    return nullptr;
}

// The reverse of getEventTarget. The kind tag selects the downcast, so it must agree with the
// target's real type; without a current container even timers and images give null.
JSObject* getEventTargetObject(JSContext* cx, EventTarget* target)
{
    if (!target || !ms_cx.container)
        return nullptr;
    switch (target->targetKind()) {
    case EventTarget::TARGET_CONTAINER:
        return getDocumentObject(cx, static_cast<Container*>(target));
    case EventTarget::TARGET_ELEMENT:
        return getElementObject(cx, static_cast<Element*>(target));
    case EventTarget::TARGET_TIMER:
        return jsa::refObject(static_cast<Timer*>(target)->scriptObject());
    case EventTarget::TARGET_IMAGE:
        return jsa::refObject(static_cast<HTMLImageElement*>(target)->scriptObject());
    default:
        // Requests and their upload parts bring their own objects with the request classes.
        return nullptr;
    }
}

bool eventtarget_addEventListener(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return listenerCall(cx, JS::CallArgsFromVp(argc, vp), ADD);
}

bool eventtarget_removeEventListener(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return listenerCall(cx, JS::CallArgsFromVp(argc, vp), REMOVE);
}

bool eventtarget_addEventListenerNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return listenerCall(cx, JS::CallArgsFromVp(argc, vp), ADD_NS);
}

bool eventtarget_removeEventListenerNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return listenerCall(cx, JS::CallArgsFromVp(argc, vp), REMOVE_NS);
}

} // namespace svg
