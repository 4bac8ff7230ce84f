// The Debugger bridge: the engine's Debugger lives in a compartment of its own; its hooks are
// small script functions there that call the natives below, which forward to the attached
// svg::DebuggerHooks. Only the hooks the object overrides are set (an exception-unwind hook
// alone makes throwing loops ten times slower).
#include "device/svglib/script/DebuggerHooks.h"
#include "device/svglib/script/internal/Debugger.h"

#include <js/Debug.h>
#include <js/Wrapper.h>

namespace svg {

namespace {

// The debugger's global keeps its runtime root in its first application slot.
const JSClassOps kDebuggerGlobalOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
const JSClass kDebuggerGlobalClass = {"QOVDebugger", JSCLASS_GLOBAL_FLAGS, &kDebuggerGlobalOps, nullptr, nullptr,
                                      nullptr};

ScriptRuntime* runtimeOfDebugger(JSContext* cx)
{
    JSObject* global = JS::CurrentGlobalOrNull(cx);
    if (!global || JS::GetClass(global) != &kDebuggerGlobalClass)
        return nullptr;
    const JS::Value& v = JS::GetReservedSlot(global, 0);
    return v.isUndefined() ? nullptr : static_cast<ScriptRuntime*>(v.toPrivate());
}

DebuggerHooks* hooksOf(JSContext* cx, uint32_t operation)
{
    ScriptRuntime* runtime = runtimeOfDebugger(cx);
    DebuggerHooks* hooks = runtime ? runtime->hooks : nullptr;
    return hooks && (hooks->overrides() & operation) ? hooks : nullptr;
}

std::string stringProperty(JSContext* cx, JS::HandleObject object, const char* name)
{
    JS::RootedValue value(cx);
    std::string out;
    if (!JS_GetProperty(cx, object, name, &value) || !value.isString() || !jsa::toUTF8(cx, value, out))
        JS_ClearPendingException(cx);
    return out;
}

// The document a Debugger.Script belongs to (its global's container).
Container* containerOfScript(JSContext* cx, JS::HandleObject script)
{
    JS::RootedValue global(cx);
    if (!JS_GetProperty(cx, script, "global", &global) || !global.isObject()) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    JS::RootedObject globalObject(cx, &global.toObject());
    JS::RootedValue referent(cx);
    if (!JS_CallFunctionName(cx, globalObject, "unsafeDereference", JS::HandleValueArray::empty(), &referent) ||
        !referent.isObject()) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    return jsa::containerOfGlobal(js::UncheckedUnwrap(&referent.toObject()));
}

bool forwardNewScript(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    ScriptRuntime* runtime = runtimeOfDebugger(cx);
    if (!runtime || !runtime->hooks || args.length() < 1 || !args[0].isObject())
        return true;
    JS::RootedObject script(cx, &args[0].toObject());
    DebuggerHooks* hooks = runtime->hooks;
    if (hooks->overrides() & DebuggerHooks::OP_DESTROY_SCRIPT) {
        if (Container* container = containerOfScript(cx, script))
            runtime->scriptsOfDocument[container].push_back(std::make_unique<JS::Heap<JSObject*>>(script));
    }
    if (hooks->overrides() & DebuggerHooks::OP_NEW_SCRIPT) {
        JS::RootedValue line(cx);
        uint32_t startLine = 0;
        if (JS_GetProperty(cx, script, "startLine", &line) && line.isNumber())
            startLine = static_cast<uint32_t>(line.toNumber());
        JS_ClearPendingException(cx);
        const std::string file = stringProperty(cx, script, "url");
        hooks->new_script_hook(cx, file.c_str(), startLine, script, nullptr);
    }
    return true;
}

bool forwardThrow(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    DebuggerHooks* hooks = hooksOf(cx, DebuggerHooks::OP_THROW);
    if (!hooks || args.length() < 2)
        return true;
    // The thrown value, for the hook to read from the Debugger's global.
    if (args.length() >= 3) {
        JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
        if (!global || !JS_SetProperty(cx, global, "__qovThrown", args[2]))
            JS_ClearPendingException(cx);
    }
    // The exception propagates whatever the hook answers.
    hooks->throw_hook(cx, args[0].isObject() ? &args[0].toObject() : nullptr,
                      args[1].isObject() ? &args[1].toObject() : nullptr);
    return true;
}

bool forwardFrame(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    DebuggerHooks* hooks = hooksOf(cx, DebuggerHooks::OP_CALL);
    if (!hooks || args.length() < 3)
        return true;
    bool ok = JS::ToBoolean(args[2]);
    hooks->call_hook(cx, args[0].isObject() ? &args[0].toObject() : nullptr, JS::ToBoolean(args[1]), &ok);
    return true;
}

const JSFunctionSpec kForwarders[] = {JS_FN("forwardNewScript", forwardNewScript, 1, 0),
                                      JS_FN("forwardThrow", forwardThrow, 3, 0),
                                      JS_FN("forwardFrame", forwardFrame, 3, 0), JS_FS_END};

// Sets the hooks the bits ask for on a new Debugger and returns it.
constexpr const char kSetup[] =
    "(function (bits) {\n"
    "  var dbg = new Debugger();\n"
    "  if (bits & 6) dbg.onNewScript = function (script) { forwardNewScript(script); };\n"
    "  if (bits & 1) dbg.onExceptionUnwind = function (frame, value) { forwardThrow(frame, frame.script, value); };\n"
    "  if (bits & 8) dbg.onEnterFrame = function (frame) {\n"
    "    forwardFrame(frame, true, true);\n"
    "    frame.onPop = function (completion) {\n"
    "      forwardFrame(frame, false, completion !== null && !('throw' in completion));\n"
    "    };\n"
    "  };\n"
    "  return dbg;\n"
    "})";

bool callDebugger(JSContext* cx, ScriptRuntime* runtime, const char* method, JS::HandleObject argument)
{
    JS::RootedObject dbg(cx, runtime->debuggerObject);
    JS::RootedObject global(cx, runtime->debuggerGlobal);
    if (!dbg || !global)
        return false;
    JSAutoRealm realm(cx, global);
    JS::RootedValueArray<1> args(cx);
    if (argument) {
        JS::RootedObject wrapped(cx, argument);
        if (!JS_WrapObject(cx, &wrapped)) {
            JS_ClearPendingException(cx);
            return false;
        }
        args[0].setObject(*wrapped);
    }
    JS::RootedValue rval(cx);
    bool ok = JS_CallFunctionName(cx, dbg, method,
                                  argument ? JS::HandleValueArray(args) : JS::HandleValueArray::empty(), &rval);
    if (!ok)
        JS_ClearPendingException(cx);
    return ok;
}

void dropDebugger(JSContext* cx, ScriptRuntime* runtime)
{
    if (runtime->debuggerObject)
        callDebugger(cx, runtime, "removeAllDebuggees", nullptr);
    if (JSObject* global = runtime->debuggerGlobal.get())
        JS::SetReservedSlot(global, 0, JS::UndefinedValue());
    runtime->debuggerObject = nullptr;
    runtime->debuggerGlobal = nullptr;
    runtime->scriptsOfDocument.clear();
}

bool makeDebugger(JSContext* cx, ScriptRuntime* runtime, uint32_t bits)
{
    JS::RealmOptions options;
    options.creationOptions().setNewCompartmentAndZone().setInvisibleToDebugger(true);
    JS::RootedObject global(
        cx, JS_NewGlobalObject(cx, &kDebuggerGlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
    if (!global)
        return false;
    JSAutoRealm realm(cx, global);
    JS::SetReservedSlot(global, 0, JS::PrivateValue(runtime));
    if (!JS::InitRealmStandardClasses(cx) || !JS_DefineDebuggerObject(cx, global) ||
        !JS_DefineFunctions(cx, global, kForwarders))
        return false;
    JS::CompileOptions compile(cx);
    compile.setFileAndLine("debugger bridge", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    JS::RootedValue setup(cx);
    if (!text.init(cx, kSetup, sizeof kSetup - 1, JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, compile, text, &setup))
        return false;
    JS::RootedValueArray<1> args(cx);
    args[0].setInt32(static_cast<int32_t>(bits));
    JS::RootedValue dbg(cx);
    if (!JS_CallFunctionValue(cx, nullptr, setup, args, &dbg) || !dbg.isObject())
        return false;
    runtime->debuggerGlobal = global;
    runtime->debuggerObject = &dbg.toObject();
    return true;
}

} // namespace

void debuggerChanged(JSContext* cx, ScriptRuntime* runtime, DebuggerHooks* hooks)
{
    dropDebugger(cx, runtime);
    runtime->hooks = hooks;
    // Programs compiled for one debugger carry its file and line view; the cache starts over.
    runtime->dropCompileCache();
    const uint32_t bits = hooks ? hooks->overrides() & (DebuggerHooks::OP_THROW | DebuggerHooks::OP_NEW_SCRIPT |
                                                        DebuggerHooks::OP_DESTROY_SCRIPT | DebuggerHooks::OP_CALL)
                                : 0;
    if (!bits)
        return;
    if (!makeDebugger(cx, runtime, bits)) {
        JS_ClearPendingException(cx);
        runtime->debuggerObject = nullptr;
        runtime->debuggerGlobal = nullptr;
        return;
    }
    for (Container* container : runtime->documents) {
        JS::RootedObject global(cx, jsa::documentGlobal(container));
        if (global)
            callDebugger(cx, runtime, "addDebuggee", global);
    }
}

void debuggerDetach(JSContext* cx, ScriptRuntime* runtime)
{
    dropDebugger(cx, runtime);
    runtime->hooks = nullptr;
}

void debuggerAddGlobal(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject global)
{
    if (runtime->debuggerObject)
        callDebugger(cx, runtime, "addDebuggee", global);
}

void debuggerDocumentClosed(JSContext* cx, ScriptRuntime* runtime, Container* container)
{
    auto it = runtime->scriptsOfDocument.find(container);
    if (it == runtime->scriptsOfDocument.end())
        return;
    std::vector<std::unique_ptr<JS::Heap<JSObject*>>> scripts = std::move(it->second);
    runtime->scriptsOfDocument.erase(it);
    DebuggerHooks* hooks = runtime->hooks;
    if (!hooks || !(hooks->overrides() & DebuggerHooks::OP_DESTROY_SCRIPT))
        return;
    JS::RootedObject global(cx, runtime->debuggerGlobal);
    if (!global)
        return;
    JSAutoRealm realm(cx, global);
    for (auto& script : scripts) {
        JS::RootedObject object(cx, script->get());
        hooks->destroy_script_hook(cx, object);
    }
}

ScriptRuntime* debuggerRuntime(JSContext* cx)
{
    return runtimeOfDebugger(cx);
}

bool debuggerHandleOp(JSContext* cx, ScriptRuntime* runtime)
{
    DebuggerHooks* hooks = runtime->hooks;
    if (!hooks || !(hooks->overrides() & DebuggerHooks::OP_HANDLE_OP))
        return true;
    return hooks->handle_op(cx);
}

} // namespace svg
