#include "device/svglib/dom/Container.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/ByteBuffer.h"
#include "device/svglib/scripthost/ScriptHost.h"
#include "device/svglib/scripthost/internal/Host.h"

namespace svg {

namespace {

constexpr const char kGuardText[] = "jPlenar cannot be overridden. You must you the jPlenar library from the system.";

bool svgglobal_resolve(JSContext* cx, JS::HandleObject obj, JS::HandleId id, bool* resolvedp);

const JSClassOps kSVGGlobalOps = {
    nullptr, // addProperty
    nullptr, // delProperty
    nullptr, // enumerate
    nullptr, // newEnumerate
    svgglobal_resolve,
    nullptr, // mayResolve
    nullptr, // finalize
    nullptr, // call
    nullptr, // construct
    JS_GlobalObjectTraceHook,
};

const JSClass kSVGGlobalClass = {"SVGGlobal", JSCLASS_GLOBAL_FLAGS, &kSVGGlobalOps, nullptr, nullptr, nullptr};

JSObject* sharedOf(JSContext* cx, JS::HandleObject documentGlobal)
{
    ThreadEngine* engine = ThreadEngine::current();
    ScriptRuntime* runtime = engine ? engine->runtimeOf(documentGlobal) : nullptr;
    (void)cx;
    return runtime ? runtime->sharedGlobal.get() : nullptr;
}

// A name read for the first time in a document: the shared global's value, copied.
bool svgglobal_resolve(JSContext* cx, JS::HandleObject obj, JS::HandleId id, bool* resolvedp)
{
    *resolvedp = false;
    JS::RootedObject shared(cx, sharedOf(cx, obj));
    if (!shared)
        return true;
    bool has = false;
    if (!JS_HasOwnPropertyById(cx, shared, id, &has) || !has)
        return true;
    JS::RootedValue value(cx);
    if (!JS_GetPropertyById(cx, shared, id, &value)) {
        JS_ClearPendingException(cx);
        value.setUndefined();
    }
    if (!JS_DefinePropertyById(cx, obj, id, value, JSPROP_RESOLVING))
        return false;
    *resolvedp = true;
    return true;
}

// "$" and "jPlenar" belong to the content library: a document reads the shared one and may not
// replace it.
bool libraryNameGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedObject callee(cx, &args.callee());
    JS::RootedValue name(cx, js::GetFunctionNativeReserved(callee, 0));
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedObject shared(cx, global ? sharedOf(cx, global) : nullptr);
    args.rval().setUndefined();
    if (!shared)
        return true;
    JS::RootedId id(cx);
    if (!JS_ValueToId(cx, name, &id))
        return false;
    return JS_GetPropertyById(cx, shared, id, args.rval());
}

bool libraryNameSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedObject callee(cx, &args.callee());
    JS::RootedValue name(cx, js::GetFunctionNativeReserved(callee, 0));
    args.rval().setUndefined();
    if (ms_cx.container)
        ms_cx.container->jscriptLog(4, kGuardText);
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedObject shared(cx, global ? sharedOf(cx, global) : nullptr);
    JS::RootedId id(cx);
    bool has = false;
    if (shared && JS_ValueToId(cx, name, &id) && JS_HasOwnPropertyById(cx, shared, id, &has) && has)
        return true; // the write of a read-only name: ignored
    return throwDOMException(cx, 7);
}

bool defineLibraryName(JSContext* cx, JS::HandleObject global, const char* name)
{
    JS::RootedValue nameValue(cx);
    if (!JS_NewStringValue(cx, name, &nameValue))
        return false;
    JSFunction* getter = js::NewFunctionWithReserved(cx, &libraryNameGet, 0, 0, name);
    JSFunction* setter = getter ? js::NewFunctionWithReserved(cx, &libraryNameSet, 1, 0, name) : nullptr;
    if (!setter)
        return false;
    JS::RootedObject getterObject(cx, JS_GetFunctionObject(getter));
    JS::RootedObject setterObject(cx, JS_GetFunctionObject(setter));
    js::SetFunctionNativeReserved(getterObject, 0, nameValue);
    js::SetFunctionNativeReserved(setterObject, 0, nameValue);
    return JS_DefineProperty(cx, global, name, getterObject, setterObject, JSPROP_PERMANENT | JSPROP_RESOLVING);
}

} // namespace

JSObject* newSVGGlobal(JSContext* cx, ScriptRuntime* runtime, Container* container)
{
    JS::RootedObject global(cx, newDocumentRealm(cx, runtime, &kSVGGlobalClass));
    if (!global)
        return nullptr;
    jsa::setContainerOfGlobal(global, container);
    JSAutoRealm realm(cx, global);
    if (!JS_DefineProperty(cx, global, "window", global, JSPROP_READONLY | JSPROP_PERMANENT | JSPROP_RESOLVING) ||
        !defineLibraryName(cx, global, "$") || !defineLibraryName(cx, global, "jPlenar") ||
        !finishDocumentGlobal(cx, runtime, container, global))
        return nullptr;
    return global;
}

void installScriptHost()
{
    GlobalBuilders::ms_pfnBuildShared = &buildSharedGlobal;
    GlobalBuilders::ms_pfnNewDocumentGlobal = &newSVGGlobal;
    HostHooks::ms_pfnMarkup = [](XMLElement* element, bool outer, std::string& out) {
        ByteBuffer buffer;
        buffer.appendElement(element, outer);
        if (buffer.failed())
            return false;
        out.assign(buffer.storage ? buffer.storage : "", buffer.length);
        return true;
    };
    HostHooks::ms_pfnElementsByTagName = &newElementsByTagName;
    installStorageClass();
}

} // namespace svg
