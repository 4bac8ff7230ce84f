// Script objects of events: the `Event` class (the subclasses join with their bindings).
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"

namespace svg {

namespace {

void event_finalize(JS::GCContext*, JSObject* object)
{
    auto* event = jsa::privateOf<Event>(object);
    if (!event)
        return;
    ScriptRef* ref = event->scriptObject();
    JSObject* current = ref ? ref->object.unbarrieredGet() : nullptr;
    if (ref && (!current || current == object))
        event->forgetScriptObject();
}

const JSClassOps kEventOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, event_finalize, nullptr, nullptr, nullptr};
const JSClass kEventClass = {"Event", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kEventOps};

// The classes of the event classes (0 `Event`; the subclasses register theirs).
const JSClass* gs_aEventClasses[10] = {&kEventClass};

Event* thisEvent(const JS::CallArgs& args)
{
    if (!args.thisv().isObject())
        return nullptr;
    JSObject* object = &args.thisv().toObject();
    const JSClass* clasp = JS::GetClass(object);
    for (const JSClass* known : gs_aEventClasses)
        if (known && known == clasp)
            return jsa::privateOf<Event>(object);
    return nullptr;
}

bool targetGetter(JSContext* cx, const JS::CallArgs& args, bool current)
{
    Event* event = thisEvent(args);
    EventTarget* target = event ? (current ? event->currentTarget() : event->target()) : nullptr;
    args.rval().setObjectOrNull(getEventTargetObject(cx, target));
    return true;
}

bool target(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return targetGetter(cx, JS::CallArgsFromVp(argc, vp), false);
}

bool currentTarget(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return targetGetter(cx, JS::CallArgsFromVp(argc, vp), true);
}

bool type(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Event* event = thisEvent(args);
    if (!event) {
        args.rval().setUndefined();
        return true;
    }
    return JS_NewStringValue(cx, Event::getEventName(event->type()), args.rval());
}

bool namespaceURI(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    return true;
}

bool cancelable(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Event* event = thisEvent(args);
    args.rval().setBoolean(event && event->cancelable());
    return true;
}

bool defaultPrevented(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Event* event = thisEvent(args);
    args.rval().setBoolean(event && event->defaultPrevented());
    return true;
}

bool stopPropagation(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (Event* event = thisEvent(args))
        event->setStopPropagation(true);
    args.rval().setUndefined();
    return true;
}

bool preventDefault(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (Event* event = thisEvent(args); event && event->cancelable())
        event->setDefaultPrevented(true);
    args.rval().setUndefined();
    return true;
}

constexpr uint8_t kAttrs = JSPROP_PERMANENT;

const JSPropertySpec kEventProperties[] = {JS_PSG("target", target, kAttrs),
                                           JS_PSG("currentTarget", currentTarget, kAttrs),
                                           JS_PSG("type", type, kAttrs),
                                           JS_PSG("namespaceURI", namespaceURI, kAttrs),
                                           JS_PSG("cancelable", cancelable, kAttrs),
                                           JS_PSG("defaultPrevented", defaultPrevented, kAttrs),
                                           JS_PS_END};

const JSFunctionSpec kEventFunctions[] = {JS_FN("stopPropagation", stopPropagation, 0, 0),
                                          JS_FN("preventDefault", preventDefault, 0, 0), JS_FS_END};

} // namespace

void registerEventClass(int32_t eventClass, const JSClass* clasp)
{
    if (eventClass > 0 && eventClass < 10)
        gs_aEventClasses[eventClass] = clasp;
}

JSObject* getEventProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kEventClass, &no_constructor, 0, kEventProperties, kEventFunctions);
}

ScriptRef* createEventObject(JSContext* cx, Container*, Event* event, int32_t eventClass)
{
    ScriptRuntime* runtime = runtimeForCall(cx);
    if (!runtime || eventClass < 0 || eventClass >= 10 || !gs_aEventClasses[eventClass])
        return nullptr;
    JS::RootedObject proto(cx, runtime->slot(static_cast<ScriptSlot>(SLOT_EVENT_PROTO + eventClass)));
    if (!proto)
        return nullptr;
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    JSAutoRealm realm(cx, shared);
    JS::RootedObject object(cx, JS_NewObjectWithGivenProto(cx, gs_aEventClasses[eventClass], proto));
    if (!object)
        return nullptr;
    jsa::setPrivate(object, event);
    return jsa::refFor(cx, object);
}

JSObject* getEventObject(JSContext* cx, Container* container, Event* event)
{
    return event ? jsa::refObject(event->getEventObject(cx, container)) : nullptr;
}

} // namespace svg
