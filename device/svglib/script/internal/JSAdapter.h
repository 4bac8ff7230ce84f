// The engine adapter: the one header through which device/svglib/script and
// device/svglib/scripthost reach SpiderMonkey 102 (jsapi.h costs about a second a file, so only
// their .cpp files include it, and no public header does). It maps the engine's own idioms onto
// the ones the bindings use; player thread only, like everything that runs script.
//
// Idioms (an example class and native follow the list):
// - A class: a `static const JSClass` with JSCLASS_HAS_RESERVED_SLOTS(kPrivateSlot + 1 + n) (slot
//   0 holds the native pointer, see privateOf/setPrivate), JSCLASS_FOREGROUND_FINALIZE when its
//   JSClassOps has a finalizer, and `initClass` to define it on a global with its property and
//   function tables (JS_PSG/JS_PSGS/JS_FN from js/PropertySpec.h, ending with
//   JS_PS_END/JS_FS_END). Classes scripts may not construct pass `no_constructor`.
// - A native: `bool name(JSContext* cx, unsigned argc, JS::Value* vp)` reading
//   `JS::CallArgs args = JS::CallArgsFromVp(argc, vp)`; it returns true with args.rval() set, or
//   false with a pending exception (throwDOMException and friends). Misuse gives the default
//   result without exception.
// - Rooting: values on the stack in JS::Rooted (JS::RootedObject, JS::RootedValue); objects kept
//   by native code only through svg::ScriptRef (refFor, refObject; rootRef/unrootRef or
//   traceRef from an owner's trace), never as raw JSObject* across a call that may collect.
// - Realms: each document is a realm of its runtime root's compartment. Enter the document's
//   realm (JSAutoRealm on documentGlobal) before making plain results (arrays, objects, dates),
//   so that `instanceof Array` holds in that document; for a native's result that is
//   `JSAutoRealm realm(cx, jsa::resultGlobal(cx))`, then JS_WrapValue. Host wrappers stay in the
//   shared realm.
// - The current call: ms_cx.container, ms_cx.topLevel, ms_cx.time; scratch texts with
//   jsa::toPoolUTF8. Native code that calls into script opens a ScriptCallScope(container, time)
//   (or uses jsa::callInDocument).
// - A field keeps an object with resetScriptRef(field, jsa::refFor(cx, object)); read it back
//   with jsa::refObject(ref) (null once the object died).
// - Objects whose properties are computed (indexed collections, storage areas) are proxies: a
//   js::ForwardingProxyHandler subclass over a plain target object with a PROXY_CLASS_DEF class
//   (see scripthost/HTMLCollection.cpp); such files are compiled with -fno-rtti (the engine has
//   no type information for its handler classes).
// - Memory natives hold outside the script heap is counted with TopLevel::chargeScriptMemory
//   (false: refuse with a RangeError, throwRangeError).
//
// A class with a native private, defined once per runtime root in the shared global's builder
// (scripthost/SharedGlobal.cpp):
//     void thing_finalize(JS::GCContext*, JSObject* object) { delete jsa::privateOf<Thing>(object); }
//     const JSClassOps kThingOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, thing_finalize};
//     const JSClass kThingClass = {"Thing", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
//                                  &kThingOps};
//     const JSPropertySpec kThingProperties[] = {JS_PSG("size", thing_size, JSPROP_PERMANENT), JS_PS_END};
//     const JSFunctionSpec kThingFunctions[] = {JS_FN("reset", thing_reset, 0, 0), JS_FS_END};
//     keep(runtime, SLOT_THING_PROTO, jsa::initClass(cx, shared, nullptr, &kThingClass, &no_constructor, 0,
//                                                    kThingProperties, kThingFunctions));
// Its native gives the default result on misuse and raises only what its class documents:
//     bool thing_reset(JSContext* cx, unsigned argc, JS::Value* vp)
//     {
//         JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
//         args.rval().setUndefined();
//         Thing* thing = args.thisv().isObject() ? jsa::privateOf<Thing>(&args.thisv().toObject(), &kThingClass)
//                                                : nullptr;
//         if (!thing)
//             return throwDOMException(cx, 9);
//         ...
//         return true;
//     }
#pragma once

#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/smil/ClockValue.h"

// The engine's headers refuse a DEBUG build of the embedding (js-config.h stops with #error).
#ifdef DEBUG
#error "DEBUG must not be defined where the engine's headers are included"
#endif

#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/Realm.h>
#include <js/SavedFrameAPI.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/Warnings.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <cstdint>
#include <string>

namespace svg {

class Container;
class TopLevel;

// The engine side of a handle (see dom/ScriptRef.h). `object` is traced while `roots` > 0 and
// by owners that trace the handle; the adapter updates it when the object moves and clears it
// when the object dies. The handle lives while held or while its object lives.
class ScriptRef {
public:
    JS::Heap<JSObject*> object;
    uint32_t holds = 0;
    uint32_t roots = 0;
    uint32_t hash = 0;     // the object's stable hash (the intern table's key)
    bool interned = false; // listed in the intern table (false once its object died)
};

namespace jsa {

// Slot 0 of every host class holds the native pointer (a private value; undefined: none).
constexpr uint32_t kPrivateSlot = 0;

// The context of this thread (made by the first runtime root on it); null when none.
JSContext* threadContext();

// The handle of an object: the existing one, else a new one (not held, not rooted). Valid while
// the object lives; hold it to keep it longer. Null for null.
ScriptRef* refFor(JSContext* cx, JSObject* object);
// The same for an object just made (a new wrapper): no handle can exist yet, so none is looked
// up (with many wrappers alive the lookup was a tenth of making one).
ScriptRef* refForNew(JSContext* cx, JSObject* object);
// The object of a handle: null for a null handle or a dead object. In line: every node getter
// that returns a node reads its wrapper here.
inline JSObject* refObject(const ScriptRef* ref)
{
    return ref ? ref->object.get() : nullptr;
}
void rootRef(ScriptRef* ref);
void unrootRef(ScriptRef* ref);
// Native holders (ScriptRefHooks): a held handle lives on after its object died.
void holdRef(ScriptRef* ref);
void releaseRef(ScriptRef* ref);
void traceRef(JSTracer* tracer, ScriptRef* ref, const char* name);

// Host classes only: a global object's first slots are the engine's own.
inline bool hasPrivateSlot(JSObject* object)
{
    const JSClass* clasp = object ? JS::GetClass(object) : nullptr;
    return clasp && !(clasp->flags & JSCLASS_IS_GLOBAL) && JSCLASS_RESERVED_SLOTS(clasp) > 0;
}

template <class T> T* privateOf(JSObject* object)
{
    if (!hasPrivateSlot(object))
        return nullptr;
    const JS::Value& v = JS::GetReservedSlot(object, kPrivateSlot);
    return v.isUndefined() ? nullptr : static_cast<T*>(v.toPrivate());
}

inline void setPrivate(JSObject* object, void* pointer)
{
    JS::SetReservedSlot(object, kPrivateSlot, pointer ? JS::PrivateValue(pointer) : JS::UndefinedValue());
}

// A document's global object keeps its container in its first application slot (cleared when
// the document closes, so natives reached through a stale global find nothing); the others
// are the global-object host's (JSCLASS_GLOBAL_APPLICATION_SLOTS of them in all).
constexpr uint32_t kGlobalContainerSlot = 0;

inline Container* containerOfGlobal(JSObject* global)
{
    if (!global || !(JS::GetClass(global)->flags & JSCLASS_IS_GLOBAL))
        return nullptr;
    const JS::Value& v = JS::GetReservedSlot(global, kGlobalContainerSlot);
    return v.isUndefined() ? nullptr : static_cast<Container*>(v.toPrivate());
}

inline void setContainerOfGlobal(JSObject* global, Container* container)
{
    JS::SetReservedSlot(global, kGlobalContainerSlot, container ? JS::PrivateValue(container) : JS::UndefinedValue());
}

// The private pointer of an object of class `clasp` (null for any other object).
template <class T> T* privateOf(JSObject* object, const JSClass* clasp)
{
    return object && JS::GetClass(object) == clasp ? privateOf<T>(object) : nullptr;
}

// Defines a class on `global` (its constructor named after the class) and returns the
// prototype, or null.
JSObject* initClass(JSContext* cx, JS::HandleObject global, JS::HandleObject parentProto, const JSClass* clasp,
                    JSNative constructor, unsigned nargs, const JSPropertySpec* properties,
                    const JSFunctionSpec* functions, const JSPropertySpec* staticProperties = nullptr,
                    const JSFunctionSpec* staticFunctions = nullptr);
// A new object of the class with the given prototype (no parent).
JSObject* newObject(JSContext* cx, const JSClass* clasp, JS::HandleObject proto);

// Text conversions. toUTF8 uses the engine's string conversion (false on failure, with the
// engine's exception pending); utf8Value makes a string value (malformed UTF-8 becomes
// question marks).
bool toUTF8(JSContext* cx, JS::HandleValue value, std::string& out);
bool toUTF8(JSContext* cx, JSString* string, std::string& out);
// Texts up to this many code units are encoded without the engine's intermediate buffer.
constexpr size_t kDirectUTF8Length = 4096;
// A conversion into the scratch pool of the current call (ms_cx); null on failure.
const char* toPoolUTF8(JSContext* cx, JS::HandleValue value);
bool utf8Value(JSContext* cx, const std::string& text, JS::MutableHandleValue out);

// The global object of a document (its realm's), null when it has none.
JSObject* documentGlobal(Container* container);
// The document realm to make plain results in: the current script document's, else the
// context's current one.
JSObject* resultGlobal(JSContext* cx);

// Reports the pending exception through the error reporter and clears it; an uncatchable stop
// (no exception) reports nothing. Called after every failed entry into script code.
void reportPending(JSContext* cx);

// Calls `function` (a function, or an object with `method` when given) in the realm of
// `container`'s global inside the script-call protocol at `time`; reports and clears a failure.
bool callInDocument(JSContext* cx, Container* container, const ClockValue& time, JS::HandleValue function,
                    JS::HandleValue self, const JS::HandleValueArray& args, JS::MutableHandleValue rval,
                    const char* method = nullptr);

} // namespace jsa
} // namespace svg
