// The script `Image` class over svg::HTMLImageElement: src, width, height, the natural size,
// complete, the onload and onerror handlers (called before the "load" or "error" listeners) and
// the listener calls. A loading image keeps its object alive until its load ends.
#include "device/svglib/scripthost/internal/Host.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/HTMLImageElement.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/Initiator.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <cmath>
#include <unordered_set>

namespace svg {

namespace {

// Binds script objects to the HTMLImageElement instances they own, with the element and the two
// handlers in reserved slots. Assigning src can start a load; while it is pending the element is
// in the loading set and its object holds exactly one root. The element reports the end of a load
// through ms_pfnLoadEnded: with `before` set, loadEnded runs the onload or onerror handler, and
// without it, it drops the root. Set entry and root must be added and removed together, in srcSet,
// loadEnded and the finalizer.
constexpr uint32_t kOnLoadSlot = jsa::kPrivateSlot + 1;
constexpr uint32_t kOnErrorSlot = jsa::kPrivateSlot + 2;

// Images whose load roots their object.
std::unordered_set<HTMLImageElement*>& loading()
{
    // One set per thread, so it needs no lock, but an image has to be added and removed on the
    // same thread.
    thread_local std::unordered_set<HTMLImageElement*> s_loading;
    return s_loading;
}

void image_finalize(JS::GCContext*, JSObject* object)
{
    if (auto* image = jsa::privateOf<HTMLImageElement>(object)) {
        // Only a document's runtime that goes finalises an image still loading: its load's root
        // goes with it, or the handle would outlive everything.
        if (loading().erase(image))
            jsa::unrootRef(image->scriptObject());
        // Must come last, because the unrooting above still reads the element's object reference.
        delete image;
    }
}

// Reports what the EventTarget base holds to the collector. The two handlers need nothing here,
// since the engine traces reserved slots itself.
void image_trace(JSTracer* tracer, JSObject* object)
{
    if (auto* image = jsa::privateOf<HTMLImageElement>(object))
        image->EventTarget::trace(tracer);
}

const JSClassOps kImageOps = {nullptr, nullptr,        nullptr, nullptr, nullptr,
                              nullptr, image_finalize, nullptr, nullptr, image_trace};
// Foreground finalization is required: the finalizer looks into the thread's own loading set,
// which would be a different, empty one on a background thread.
const JSClass kImageClass = {
    "Image", JSCLASS_HAS_RESERVED_SLOTS(3) | JSCLASS_FOREGROUND_FINALIZE, &kImageOps, nullptr, nullptr, nullptr};

HTMLImageElement* imageOf(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<HTMLImageElement>(&args.thisv().toObject(), &kImageClass) : nullptr;
}

EventTarget* imageTarget(JSObject* object)
{
    return jsa::privateOf<HTMLImageElement>(object, &kImageClass);
}

// Missing, unconvertible, infinite, NaN and negative arguments become 0, without an exception. The
// string "30" gives 30, and -5 gives 0.
float sizeArgument(JSContext* cx, const JS::CallArgs& args, unsigned i)
{
    double d = 0;
    if (args.length() <= i || !JS::ToNumber(cx, args[i], &d) || !std::isfinite(d) || d < 0) {
        JS_ClearPendingException(cx);
        return 0;
    }
    return static_cast<float>(d);
}

bool imageConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    ScriptRuntime* runtime = currentRuntime();
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_IMAGE_PROTO) : nullptr);
    JS::RootedObject object(cx, proto ? jsa::newObject(cx, &kImageClass, proto) : nullptr);
    if (!object)
        return throwGlobalException(cx, 3);
    // The object exists before the element because the element takes a reference to it. Converting
    // the sizes can run script and trigger a collection, which the rooted object survives.
    auto* image =
        new HTMLImageElement(jsa::refForNew(cx, object), sizeArgument(cx, args, 0), sizeArgument(cx, args, 1));
    jsa::setPrivate(object, image);
    args.rval().setObject(*object);
    return true;
}

bool srcGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HTMLImageElement* image = imageOf(args);
    return jsa::utf8Value(cx, image ? image->src() : std::string(), args.rval());
}

// An assignment that cannot be carried out, for want of an image, a container or a convertible
// value, is ignored without an exception.
bool srcSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    HTMLImageElement* image = imageOf(args);
    Container* container = ms_cx.container;
    std::string src;
    if (!image || !container || args.length() < 1 || !jsa::toUTF8(cx, args[0], src)) {
        JS_ClearPendingException(cx);
        return true;
    }
    URI initiator;
    int32_t line = -1;
    getInitiator(cx, container, initiator, line);
    // A container still set on the image after this call is taken as a load in progress. The
    // insertion below succeeds only for a new entry, so a second src during a load adds no second
    // root, and one unroot is enough at the end.
    image->setSrc(container, src, initiator, line);
    // The load keeps the object (and so the image and its listeners) until it ends.
    if (image->container() && loading().insert(image).second)
        jsa::rootRef(image->scriptObject());
    return true;
}

template <bool Height> bool sizeGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HTMLImageElement* image = imageOf(args);
    args.rval().setNumber(image ? static_cast<double>(Height ? image->height() : image->width()) : 0.0);
    return true;
}

// The value passes through sizeArgument, so assigning -5 or undefined sets 0 and does not throw.
template <bool Height> bool sizeSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (HTMLImageElement* image = imageOf(args)) {
        const float v = sizeArgument(cx, args, 0);
        if (Height)
            image->setHeight(v);
        else
            image->setWidth(v);
    }
    return true;
}

template <bool Height> bool naturalGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HTMLImageElement* image = imageOf(args);
    args.rval().setNumber(image ? static_cast<double>(Height ? image->naturalHeight() : image->naturalWidth()) : 0.0);
    return true;
}

bool completeGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HTMLImageElement* image = imageOf(args);
    args.rval().setBoolean(image && image->complete());
    return true;
}

template <uint32_t Slot> bool handlerGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // An unset handler reads as null, although the slot holds undefined.
    args.rval().setNull();
    if (imageOf(args)) {
        JS::Value v = JS::GetReservedSlot(&args.thisv().toObject(), Slot);
        if (v.isObject())
            args.rval().set(v);
    }
    return true;
}

// A function (or an object, called through handleEvent) replaces the handler; anything else
// clears it.
template <uint32_t Slot> bool handlerSet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (imageOf(args)) {
        const bool keep = args.length() > 0 && args[0].isObject();
        // Kept in a slot instead of a root, so a handler that refers back to its image forms a
        // cycle the collector can still free.
        JS::SetReservedSlot(&args.thisv().toObject(), Slot, keep ? args[0] : JS::UndefinedValue());
    }
    args.rval().setUndefined();
    return true;
}

// The image's load ended: its handler runs before the listeners; afterwards the load lets the
// object go unless a handler or listener started another.
bool loadEnded(HTMLImageElement* image, Container* container, Event* event, bool before)
{
    // The call after the listeners. If one of them assigned src again and that load is pending,
    // the container is set, and the entry and its root stay for the new load.
    if (!before) {
        if (!image->container() && loading().erase(image))
            jsa::unrootRef(image->scriptObject());
        return false;
    }
    JSObject* object = jsa::refObject(image->scriptObject());
    JSContext* cx = container ? container->scriptContextOf() : nullptr;
    if (!object || !cx)
        return false;
    JS::RootedObject self(cx, object);
    // An event type other than LOAD selects onerror. The handler is copied into a rooted local, so
    // it stays alive even if it replaces itself in the slot while running.
    JS::RootedValue handler(cx, JS::GetReservedSlot(self, event->type() == Event::LOAD ? kOnLoadSlot : kOnErrorSlot));
    if (!handler.isObject())
        return false;
    const ClockValue time = event->time();
    ScriptCallScope scope(container, time);
    JS::RootedValue eventValue(cx, JS::ObjectOrNullValue(getEventObject(cx, container, event)));
    // Without an event object the handler is skipped, and the failure must not stay pending for
    // the code that runs next.
    JS_ClearPendingException(cx);
    if (eventValue.isNull())
        return false;
    JS::RootedValueArray<1> args(cx);
    args[0].set(eventValue);
    JS::RootedValue self_(cx, JS::ObjectValue(*self));
    JS::RootedValue rval(cx);
    // A function is called with the image as `this`; another object has its handleEvent method
    // called with the object itself as `this`. The handler's return value is not used.
    if (JS::IsCallable(&handler.toObject()))
        jsa::callInDocument(cx, container, time, handler, self_, args, &rval);
    else
        jsa::callInDocument(cx, container, time, handler, handler, args, &rval, "handleEvent");
    return true;
}

// Permanent properties cannot be deleted or redefined by a script, so the accessors stay in place
// on the prototype.
constexpr unsigned kAttrs = JSPROP_PERMANENT;

const JSPropertySpec kImageProperties[] = {
    JS_PSGS("src", srcGet, srcSet, kAttrs),
    JS_PSGS("width", sizeGet<false>, sizeSet<false>, kAttrs),
    JS_PSGS("height", sizeGet<true>, sizeSet<true>, kAttrs),
    JS_PSG("naturalWidth", naturalGet<false>, kAttrs),
    JS_PSG("naturalHeight", naturalGet<true>, kAttrs),
    JS_PSG("complete", completeGet, kAttrs),
    JS_PSGS("onload", handlerGet<kOnLoadSlot>, handlerSet<kOnLoadSlot>, kAttrs),
    JS_PSGS("onerror", handlerGet<kOnErrorSlot>, handlerSet<kOnErrorSlot>, kAttrs),
    JS_PS_END};

const JSFunctionSpec kImageFunctions[] = {JS_FN("addEventListener", eventtarget_addEventListener, 2, 0),
                                          JS_FN("removeEventListener", eventtarget_removeEventListener, 2, 0),
                                          JS_FN("addEventListenerNS", eventtarget_addEventListenerNS, 3, 0),
                                          JS_FN("removeEventListenerNS", eventtarget_removeEventListenerNS, 3, 0),
                                          JS_FS_END};

} // namespace

JSObject* getImageProto(JSContext* cx, JS::HandleObject global)
{
    // The static initializer makes both registrations run once, however many globals request the
    // prototype. The event functions listed above are shared with other classes, and imageTarget
    // is what is registered to turn an Image object into its EventTarget.
    static const bool s_bRegistered = (registerEventTargetClass(&kImageClass, &imageTarget),
                                       registerOwningClass(&kImageOps, OWNED_OTHER), true);
    (void)s_bRegistered;
    HTMLImageElement::ms_pfnLoadEnded = &loadEnded;
    return jsa::initClass(cx, global, nullptr, &kImageClass, &imageConstruct, 2, kImageProperties, kImageFunctions);
}

HTMLImageElement* imageOfObject(JSObject* object)
{
    return jsa::privateOf<HTMLImageElement>(object, &kImageClass);
}

} // namespace svg
