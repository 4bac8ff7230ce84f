// The "events" module: EventEmitter (per event name an ordered listener array, one once-only list
// shared by every event of an emitter, a listener limit) and the native entry points the socket
// classes emit and register through.
#include "device/svglib/script/internal/Modules.h"

#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/ScriptLog.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <js/ArrayBuffer.h>
#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <js/experimental/TypedData.h>

#include <cstring>

namespace svg {

namespace {

constexpr int32_t kDefaultMaxListeners = 10;

const JSClass kEventEmitterClass = {
    "EventEmitter", JSCLASS_HAS_RESERVED_SLOTS(kEmitterSlotCount), nullptr, nullptr, nullptr, nullptr};

// The classes whose objects carry the emitter slots (EventEmitter and the socket classes).
const JSClass* gs_aEmitterClasses[8] = {&kEventEmitterClass};

bool isEmitter(JSObject* object)
{
    if (!object)
        return false;
    const JSClass* clasp = JS::GetClass(object);
    for (const JSClass* c : gs_aEmitterClasses)
        if (c == clasp)
            return true;
    return false;
}

JSObject* slotObject(JSObject* emitter, uint32_t slot)
{
    const JS::Value& v = JS::GetReservedSlot(emitter, slot);
    return v.isObject() ? &v.toObject() : nullptr;
}

// Tells emit in script an emitter's listener map (null: the emitter has a once-only list, the
// native emits); false when it could not (true when there is no emit in script to tell). An
// emitter never told is left to the native.
bool stampEmitter(JSContext* cx, JS::HandleObject emitter, JS::HandleObject map)
{
    ScriptRuntime* runtime = currentRuntime();
    if (!runtime)
        return false;
    JSObject* stamp = runtime->slot(SLOT_EVENTEMITTER_STAMP);
    if (!stamp)
        return true;
    JS::RootedValue function(cx, JS::ObjectValue(*stamp));
    JS::RootedValueArray<2> argv(cx);
    argv[0].setObject(*emitter);
    argv[1].setObjectOrNull(map);
    JS::RootedValue ignored(cx);
    if (JS::Call(cx, JS::UndefinedHandleValue, function, argv, &ignored))
        return true;
    JS_ClearPendingException(cx);
    return false;
}

// The event's listener array, the event named by its property key; made (with the map) when
// `create`. Null when absent.
JSObject* listenerArrayById(JSContext* cx, JS::HandleObject emitter, JS::HandleId event, bool create)
{
    JS::RootedObject map(cx, slotObject(emitter, kEmitterMapSlot));
    if (!map) {
        if (!create)
            return nullptr;
        map = JS_NewPlainObject(cx);
        if (!map)
            return nullptr;
        JS::SetReservedSlot(emitter, kEmitterMapSlot, JS::ObjectValue(*map));
        if (!slotObject(emitter, kEmitterOnceSlot))
            stampEmitter(cx, emitter, map);
    }
    JS::RootedValue v(cx);
    if (!JS_GetPropertyById(cx, map, event, &v))
        return nullptr;
    bool isArray = false;
    if (v.isObject()) {
        JS::RootedObject o(cx, &v.toObject());
        if (JS::IsArrayObject(cx, o, &isArray) && isArray)
            return o;
    }
    if (!create)
        return nullptr;
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    if (!array || !JS_SetPropertyById(cx, map, event, JS::RootedValue(cx, JS::ObjectValue(*array))))
        return nullptr;
    return array;
}

// The same by the event's name as UTF-8 text.
JSObject* listenerArray(JSContext* cx, JS::HandleObject emitter, const char* event, bool create)
{
    bool ascii = true;
    for (const char* c = event; *c && ascii; ++c)
        ascii = static_cast<unsigned char>(*c) < 0x80;
    JS::RootedString name(cx, ascii ? JS_AtomizeString(cx, event)
                                    : JS_NewStringCopyUTF8Z(cx, JS::ConstUTF8CharsZ(event, std::strlen(event))));
    JS::RootedId id(cx);
    if (!name || !JS_StringToId(cx, name, &id))
        return nullptr;
    return listenerArrayById(cx, emitter, id, create);
}

JSObject* onceList(JSContext* cx, JS::HandleObject emitter, bool create)
{
    if (JSObject* list = slotObject(emitter, kEmitterOnceSlot))
        return list;
    if (!create)
        return nullptr;
    // Emit in script must hear of the list before it exists: it does not see once-only listeners.
    if (slotObject(emitter, kEmitterMapSlot) && !stampEmitter(cx, emitter, nullptr))
        return nullptr;
    JSObject* list = JS::NewArrayObject(cx, 0);
    if (list)
        JS::SetReservedSlot(emitter, kEmitterOnceSlot, JS::ObjectValue(*list));
    return list;
}

bool emitArray(JSContext* cx, JS::HandleObject emitter, JS::HandleObject array, const JS::HandleValueArray& args);

uint32_t lengthOf(JSContext* cx, JS::HandleObject array)
{
    uint32_t n = 0;
    if (!array || !JS::GetArrayLength(cx, array, &n))
        return 0;
    return n;
}

// The first index holding `value` (identity; undefined never matches), or -1.
int64_t indexOf(JSContext* cx, JS::HandleObject array, JS::HandleValue value)
{
    if (!array || value.isUndefined())
        return -1;
    const uint32_t n = lengthOf(cx, array);
    JS::RootedValue v(cx);
    for (uint32_t i = 0; i < n; ++i) {
        if (!JS_GetElement(cx, array, i, &v))
            return -1;
        if (v == value)
            return i;
    }
    return -1;
}

void removeAt(JSContext* cx, JS::HandleObject array, uint32_t k)
{
    const uint32_t n = lengthOf(cx, array);
    JS::RootedValue v(cx);
    for (uint32_t i = k + 1; i < n; ++i)
        if (JS_GetElement(cx, array, i, &v))
            JS_SetElement(cx, array, i - 1, v);
    JS::SetArrayLength(cx, array, n > 0 ? n - 1 : 0);
}

bool removeValue(JSContext* cx, JS::HandleObject array, JS::HandleValue value)
{
    int64_t i = indexOf(cx, array, value);
    if (i < 0)
        return false;
    removeAt(cx, array, static_cast<uint32_t>(i));
    return true;
}

bool append(JSContext* cx, JS::HandleObject array, JS::HandleValue value)
{
    return JS_SetElement(cx, array, lengthOf(cx, array), value);
}

void checkLimit(JSObject* emitter, uint32_t count, const char* event)
{
    const JS::Value& v = JS::GetReservedSlot(emitter, kEmitterLimitSlot);
    const int32_t limit = v.isInt32() ? v.toInt32() : kDefaultMaxListeners;
    if (limit > 0 && count > static_cast<uint32_t>(limit))
        QOVLOG_WARN(scriptlog::logger(), "More than %d listeners registered for event '%s', memory leak?", limit,
                    event);
}

// on/once: `once` puts the listener on the once list, `on` takes it off; a listener already in
// the event's array stays where it is. Emits "newListener" with `name` and the listener.
void registerListener(JSContext* cx, JS::HandleObject emitter, const char* event, JS::HandleValue name,
                      JS::HandleValue listener, bool once)
{
    JS::RootedObject array(cx, listenerArray(cx, emitter, event, true));
    if (!array)
        return;
    JS::RootedObject list(cx, onceList(cx, emitter, once));
    if (once) {
        if (!list)
            return;
        if (indexOf(cx, list, listener) < 0)
            append(cx, list, listener);
    } else if (list) {
        removeValue(cx, list, listener);
    }
    if (indexOf(cx, array, listener) >= 0)
        return;
    if (!append(cx, array, listener))
        return;
    checkLimit(emitter, lengthOf(cx, array), event);
    JS::RootedValueArray<2> argv(cx);
    argv[0].set(name);
    argv[1].set(listener);
    emitListeners(cx, emitter, "newListener", argv);
}

JSObject* thisEmitter(const JS::CallArgs& args)
{
    if (!args.thisv().isObject())
        return nullptr;
    JSObject* object = &args.thisv().toObject();
    return isEmitter(object) ? object : nullptr;
}

bool eventemitter_constructor(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (!args.isConstructing())
        return true;
    ScriptRuntime* runtime = currentRuntime();
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_EVENTEMITTER_PROTO) : nullptr);
    JSObject* object = proto ? jsa::newObject(cx, &kEventEmitterClass, proto) : nullptr;
    if (!object)
        return false;
    args.rval().setObject(*object);
    return true;
}

// The event name of a call (its first argument as text in the call's pool); null when absent
// or not convertible.
const char* eventName(JSContext* cx, const JS::CallArgs& args)
{
    if (args.length() < 1)
        return nullptr;
    const char* name = jsa::toPoolUTF8(cx, args[0]);
    if (!name)
        JS_ClearPendingException(cx);
    return name;
}

// `on` and `once` of the script: the emitter itself as the result.
bool addListenerOf(JSContext* cx, unsigned argc, JS::Value* vp, bool once)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(args.thisv());
    JS::RootedObject emitter(cx, thisEmitter(args));
    const char* event = args.length() >= 2 ? eventName(cx, args) : nullptr;
    if (emitter && event)
        registerListener(cx, emitter, event, args[0], args[1], once);
    JS_ClearPendingException(cx);
    return true;
}

bool eventemitter_addListener(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return addListenerOf(cx, argc, vp, false);
}

bool eventemitter_once(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return addListenerOf(cx, argc, vp, true);
}

bool eventemitter_removeListener(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(args.thisv());
    JS::RootedObject emitter(cx, thisEmitter(args));
    const char* event = args.length() >= 2 ? eventName(cx, args) : nullptr;
    if (!emitter || !event)
        return true;
    JS::RootedObject array(cx, listenerArray(cx, emitter, event, false));
    JS::RootedObject list(cx, onceList(cx, emitter, false));
    if (array)
        removeValue(cx, array, args[1]);
    if (list)
        removeValue(cx, list, args[1]);
    JS_ClearPendingException(cx);
    return true;
}

bool eventemitter_removeAllListeners(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(args.thisv());
    JS::RootedObject emitter(cx, thisEmitter(args));
    const char* event = eventName(cx, args);
    if (!emitter || !event)
        return true;
    JS::RootedObject array(cx, listenerArray(cx, emitter, event, false));
    const uint32_t n = lengthOf(cx, array);
    if (n == 0)
        return true;
    JS::RootedObject list(cx, onceList(cx, emitter, false));
    if (list) {
        JS::RootedValue v(cx);
        for (uint32_t i = 0; i < n; ++i)
            if (JS_GetElement(cx, array, i, &v))
                removeValue(cx, list, v);
    }
    JS::SetArrayLength(cx, array, 0);
    JS_ClearPendingException(cx);
    return true;
}

bool eventemitter_setMaxListeners(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(args.thisv());
    JSObject* emitter = thisEmitter(args);
    int32_t n = 0;
    if (emitter && args.length() >= 1) {
        if (JS_ValueToInt(cx, args[0], &n))
            JS::SetReservedSlot(emitter, kEmitterLimitSlot, JS::Int32Value(n));
        JS_ClearPendingException(cx);
    }
    return true;
}

bool eventemitter_listeners(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    JS::RootedObject emitter(cx, thisEmitter(args));
    const char* event = eventName(cx, args);
    if (!emitter || !event)
        return true;
    args.rval().setObjectOrNull(listenerArray(cx, emitter, event, true));
    JS_ClearPendingException(cx);
    return true;
}

bool eventemitter_emit(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(args.thisv());
    JS::RootedObject emitter(cx, thisEmitter(args));
    if (!emitter)
        return true;
    const JS::HandleValueArray rest = JS::HandleValueArray::subarray(args, 1, args.length() - 1);
    // A Latin-1 string names the same key as its text does (no character is lost on the way to
    // UTF-8 and back), so it is used as it is: no copy of the name on every emission.
    if (args.length() >= 1 && args[0].isString() && JS::StringHasLatin1Chars(args[0].toString())) {
        JS::RootedString name(cx, args[0].toString());
        JS::RootedId id(cx);
        if (JS_StringToId(cx, name, &id)) {
            JS::RootedObject array(cx, listenerArrayById(cx, emitter, id, false));
            if (array)
                emitArray(cx, emitter, array, rest);
        }
        JS_ClearPendingException(cx);
        return true;
    }
    const char* event = eventName(cx, args);
    if (event)
        emitListeners(cx, emitter, event, rest);
    return true;
}

const JSFunctionSpec kEventEmitterFunctions[] = {
    JS_FN("addListener", eventemitter_addListener, 2, 0),
    JS_FN("on", eventemitter_addListener, 2, 0),
    JS_FN("once", eventemitter_once, 2, 0),
    JS_FN("removeListener", eventemitter_removeListener, 2, 0),
    JS_FN("removeAllListeners", eventemitter_removeAllListeners, 1, 0),
    JS_FN("setMaxListeners", eventemitter_setMaxListeners, 1, 0),
    JS_FN("listeners", eventemitter_listeners, 1, 0),
    JS_FN("emit", eventemitter_emit, 1, 0),
    JS_FS_END,
};

} // namespace

void registerEmitterClass(const JSClass* clasp)
{
    for (const JSClass*& c : gs_aEmitterClasses) {
        if (c == clasp)
            return;
        if (!c) {
            c = clasp;
            return;
        }
    }
}

bool emitListeners(JSContext* cx, JS::HandleObject emitter, const char* event, const JS::HandleValueArray& args)
{
    JS::RootedObject array(cx, listenerArray(cx, emitter, event, false));
    return array && emitArray(cx, emitter, array, args);
}

namespace {

// Calls the listeners of one event's array in order; once-only ones leave it after their call.
bool emitArray(JSContext* cx, JS::HandleObject emitter, JS::HandleObject array, const JS::HandleValueArray& args)
{
    JS::RootedObject list(cx, onceList(cx, emitter, false));
    JS::RootedObject global(cx, ms_cx.container ? jsa::documentGlobal(ms_cx.container) : nullptr);
    JS::RootedValue self(cx, global ? JS::ObjectValue(*global) : JS::UndefinedValue());
    bool called = false;
    uint32_t n = lengthOf(cx, array);
    JS::RootedValue v(cx);
    JS::RootedValue rval(cx);
    for (uint32_t i = 0; i < n;) {
        if (!JS_GetElement(cx, array, i, &v) || v.isUndefined()) {
            JS_ClearPendingException(cx);
            ++i;
            continue;
        }
        if (v.isObject() && JS::IsCallable(&v.toObject())) {
            called = true;
            if (!JS::Call(cx, self, v, args, &rval) && !JS_IsExceptionPending(cx))
                return called; // an uncatchable stop (the watchdog, memory) ends the emission
            JS_ClearPendingException(cx);
        }
        if (list && indexOf(cx, list, v) >= 0) {
            removeValue(cx, list, v);
            removeAt(cx, array, i);
            --n;
        } else {
            ++i;
        }
    }
    return called;
}

} // namespace

bool add_listener_quick(JSContext* cx, JS::HandleObject emitter, const char* event, JS::HandleObject listener)
{
    JS::RootedObject array(cx, listenerArray(cx, emitter, event, true));
    return array && append(cx, array, JS::RootedValue(cx, JS::ObjectValue(*listener)));
}

void add_listener(JSContext* cx, const JS::CallArgs& args, const char* event, JS::HandleObject listener)
{
    JS::RootedObject emitter(cx, thisEmitter(args));
    JS::RootedValue name(cx);
    if (emitter && JS_NewStringValue(cx, event, &name))
        registerListener(cx, emitter, event, name, JS::RootedValue(cx, JS::ObjectValue(*listener)), false);
    JS_ClearPendingException(cx);
}

void add_once(JSContext* cx, const JS::CallArgs& args, const char* event, JS::HandleObject listener)
{
    JS::RootedObject emitter(cx, thisEmitter(args));
    JS::RootedValue name(cx);
    if (emitter && JS_NewStringValue(cx, event, &name))
        registerListener(cx, emitter, event, name, JS::RootedValue(cx, JS::ObjectValue(*listener)), true);
    JS_ClearPendingException(cx);
}

bool emit_event(JSContext* cx, Container* container, const ClockValue& time, JS::HandleObject emitter,
                const char* event, const JS::HandleValueArray& args)
{
    if (!cx || !emitter || !listenerArray(cx, emitter, event, false))
        return false;
    ScriptCallScope scope(container, time);
    return emitListeners(cx, emitter, event, args);
}

namespace {

// The `this` of the listeners of an emission now: the calling document's global.
bool emitterThis(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject* global = ms_cx.container ? jsa::documentGlobal(ms_cx.container) : nullptr;
    if (global)
        args.rval().setObject(*global);
    else
        args.rval().setUndefined();
    return true;
}

// emit in script over the native: a native calling each listener enters the engine once per
// listener, where a script's call of it is inlined. Same order, `this`, arguments and result as
// the native; a listener's exception is dropped as the native drops it, an uncatchable stop
// ends the emission. Anything else the native handles. The listener map is found without a
// native call: the native stamps it on the emitter in a private field when it makes it, and
// stamps null before the emitter gets a once-only list. A name that is not found and is not
// Latin-1 text goes to the native too, which looks it up as UTF-8 as `on` registered it.
// No native call per emission either: the listeners' `this` (asked of thisOf) is kept in
// held[0] until the epoch (ms_cx.globalEpoch) changes. A document's global (not the shared one,
// whose properties a document's resolves) gets a private field #f that holds the listener
// being called, so that up to three arguments go by a plain method call, which needs neither
// an argument array nor Reflect.apply; the field is emptied when the emission ends.
// The installer returns the stamping function.
const char kScriptEmit[] =
    "(function (proto, thisOf, epoch, held) {\n"
    "\"use strict\";\n"
    "var apply = Reflect.apply, slice = Array.prototype.slice, isArray = Array.isArray, slow = proto.emit;\n"
    "var code = String.prototype.charCodeAt, shared = globalThis, seen = -1, direct = false, stamp;\n"
    "class Base { constructor(o) { return o; } }\n"
    "class Callee extends Base {\n"
    "  #f;\n"
    "  static {\n"
    "class Stamp extends Base {\n"
    "  #map;\n"
    "  constructor(o, map) { super(o); this.#map = map; }\n"
    "  static stamp(o, map) { if (#map in o) o.#map = map; else new Stamp(o, map); }\n"
    "  static {\n"
    "    Object.defineProperty(proto, \"emit\", {value: {emit(name) {\n"
    "      var map;\n"
    "      if (typeof this !== \"object\" || this === null || !(#map in this) || (map = this.#map) === null ||\n"
    "          typeof name !== \"string\")\n"
    "        return apply(slow, this, arguments);\n"
    "      var a = map[name];\n"
    "      if (!isArray(a)) {\n"
    "        for (var k = 0; k < name.length; ++k)\n"
    "          if (apply(code, name, [k]) > 0xff) return apply(slow, this, arguments);\n"
    "        return this;\n"
    "      }\n"
    "      var now = epoch[0];\n"
    "      if (now !== seen) {\n"
    "        var g = held[0] = thisOf();\n"
    "        direct = false;\n"
    "        if (typeof g === \"object\" && g !== null && g !== shared) {\n"
    "          if (#f in g) direct = true;\n"
    "          else try { new Callee(g); direct = true; } catch (e) {}\n"
    "        }\n"
    "        seen = now;\n"
    "      }\n"
    "      var self = held[0], count = arguments.length, byMethod = direct && count <= 4, rest;\n"
    "      for (var i = 0, n = a.length; i < n; ++i) {\n"
    "        var f = a[i];\n"
    "        if (typeof f !== \"function\")\n"
    "          continue;\n"
    "        try {\n"
    "          if (byMethod) {\n"
    "            self.#f = f;\n"
    "            if (count === 2) self.#f(arguments[1]);\n"
    "            else if (count === 1) self.#f();\n"
    "            else if (count === 3) self.#f(arguments[1], arguments[2]);\n"
    "            else self.#f(arguments[1], arguments[2], arguments[3]);\n"
    "          } else {\n"
    "            if (rest === undefined) rest = apply(slice, arguments, [1]);\n"
    "            apply(f, self, rest);\n"
    "          }\n"
    "        } catch (e) {}\n"
    "      }\n"
    "      if (byMethod) self.#f = undefined;\n"
    "      return this;\n"
    "    }}.emit, writable: true, enumerable: false, configurable: true});\n"
    "  }\n"
    "}\n"
    "    stamp = Stamp.stamp;\n"
    "  }\n"
    "}\n"
    "return stamp;\n"
    "})";

bool installScriptEmit(JSContext* cx, JS::HandleObject proto, ScriptRuntime* runtime)
{
    JS::CompileOptions options(cx);
    options.setFileAndLine("events", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    if (!source.init(cx, kScriptEmit, sizeof kScriptEmit - 1, JS::SourceOwnership::Borrowed))
        return false;
    JS::RootedValue installer(cx);
    if (!JS::Evaluate(cx, options, source, &installer) || !installer.isObject())
        return false;
    JSFunction* thisOf = JS_NewFunction(cx, emitterThis, 0, 0, "thisOf");
    if (!thisOf)
        return false;
    // The epoch is read where it lives: this thread's ms_cx outlives every runtime of the thread.
    JS::RootedObject buffer(cx,
                            JS::NewArrayBufferWithUserOwnedContents(cx, sizeof ms_cx.globalEpoch, &ms_cx.globalEpoch));
    JS::RootedObject epoch(cx, buffer ? JS_NewFloat64ArrayWithBuffer(cx, buffer, 0, 1) : nullptr);
    JS::RootedObject held(cx, JS::NewArrayObject(cx, 1));
    if (!epoch || !held || !JS_SetElement(cx, held, 0, JS::UndefinedHandleValue))
        return false;
    JS::RootedValueArray<4> argv(cx);
    argv[0].setObject(*proto);
    argv[1].setObject(*JS_GetFunctionObject(thisOf));
    argv[2].setObject(*epoch);
    argv[3].setObject(*held);
    JS::RootedValue stamp(cx);
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    if (!JS_CallFunctionValue(cx, global, installer, argv, &stamp) || !stamp.isObject())
        return false;
    runtime->setSlot(SLOT_EVENTEMITTER_STAMP, &stamp.toObject());
    runtime->setSlot(SLOT_EVENTEMITTER_THIS, held);
    return true;
}

} // namespace

JSObject* getEventEmitterProto(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject module)
{
    JS::RootedObject proto(cx, jsa::initClass(cx, module, nullptr, &kEventEmitterClass, eventemitter_constructor, 0,
                                              nullptr, kEventEmitterFunctions));
    if (proto && !installScriptEmit(cx, proto, runtime))
        JS_ClearPendingException(cx); // the native stays
    return proto;
}

void forgetEmitterThis(ScriptRuntime* runtime)
{
    JSObject* object = runtime->slot(SLOT_EVENTEMITTER_THIS);
    JSContext* cx = runtime->engine ? runtime->engine->cx : nullptr;
    if (!object || !cx || JS::RuntimeHeapIsBusy())
        return;
    JS::RootedObject held(cx, object);
    JSAutoRealm realm(cx, held);
    if (!JS_SetElement(cx, held, 0, JS::UndefinedHandleValue))
        JS_ClearPendingException(cx);
}

} // namespace svg
