// installScriptSeams: the script engine enters the document engine through its seams (when the
// loader opens it, script/ScriptModule.cpp).
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/EventTarget.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLNode.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/SMILScript.h"
#include "device/svglib/script/Script.h"
#include "device/svglib/script/ScriptBindings.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Debugger.h"
#include "device/svglib/script/internal/Initiator.h"
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/script/DebuggerHooks.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ScriptEngineModule.h"
#include "device/svglib/script/internal/Modules.h"
#include "device/svglib/script/internal/Sockets.h"

namespace svg {

namespace {

// Finds the script context a caller may use for this container on the calling thread. It returns
// null when the thread has no engine, so callers treat that as "no script here".
JSContext* contextOf(Container* container)
{
    ThreadEngine* engine = ThreadEngine::current();
    if (!engine)
        return nullptr;
    // With no container there is no document to check, so the thread's context is handed out as it
    // is.
    if (!container)
        return engine->cx;
    // A container must have both a runtime and a global object. Before its global is made, or
    // without a runtime, the answer is null even though the thread has a context.
    ScriptRuntime* runtime = runtimeOf(container->topLevel());
    return runtime && container->globalObject() ? engine->cx : nullptr;
}

// A full collection runs to completion before returning; the other mode only lets the engine
// decide whether a collection is due.
void collectGarbage(ScriptRuntime* runtime, bool full)
{
    // The context belongs to the thread that plays the root's documents; from any other
    // thread there is nothing this may touch.
    if (!runtime->engine || ThreadEngine::current() != runtime->engine)
        return;
    JSContext* cx = runtime->engine->cx;
    if (full) {
        // Schedules every zone for the collection that follows. The engine collects only scheduled
        // zones, so this call has to come first.
        JS::PrepareForFullGC(cx);
        JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
    } else {
        JS_MaybeGC(cx);
    }
    // Subtrees whose last wrapper the collection finalised are freed now, outside any call.
    XMLNode::beginCollectionHold();
    XMLNode::endCollectionHold();
}

// A SMIL `expr` at a begin: -1 not evaluated, else the condition.
int evalExpr(SMILTiming*, Element* element, const std::string& text, std::shared_ptr<CompiledScript>& script,
             Container* container, const ClockValue& time)
{
    // -1 is reserved for the cases where nothing could be evaluated: no context, no element, or a
    // failed compile.
    JSContext* cx = container ? container->getJSContext() : nullptr;
    if (!cx || !element)
        return -1;
    // The compiled script stays in the caller's shared pointer, so only the first evaluation pays
    // for compiling. A failed compile leaves it null and the next call tries again.
    if (!script) {
        script = container->compile(cx, text, element->id() + ".expr", 1, false);
        if (!script)
            return -1;
    }
    JS::RootedObject wrapper(cx, getElementObject(cx, element));
    ScriptCallScope scope(container, time);
    // A missing wrapper does not stop the evaluation; the expression then runs with a null object
    // reference. Any false result becomes 0, never -1.
    return script->evalAsBoolean(cx, wrapper ? jsa::refFor(cx, wrapper) : nullptr) ? 1 : 0;
}

// One instantiation per element class gives the factory a plain function pointer. The type and
// name arguments are ignored because C already fixes the class.
template <class C>
XMLElement* makeElement(SVGElement, const XMLName&, XMLElement* parent, const XMLAttributeMap& attributes,
                        XMLDocument* document)
{
    return new C(parent, attributes, document);
}

} // namespace

// Fills the function pointers through which the document classes reach the script engine. The
// lambdas capture nothing, since they must convert to plain function pointers. Each pointer set
// here has its reset in uninstallScriptSeams, so an addition to one belongs in the other as well.
void installScriptSeams()
{
    Element::setFactoryMaker(SVG_SCRIPT, &makeElement<Script>);
    Element::setFactoryMaker(SMIL_SCRIPT, &makeElement<SMILScript>);
    // Elements outside the rendering tree never run. An SVG script runs whenever asked, a SMIL
    // script only if it is untimed. The casts rely on kind() matching the class that the factory
    // made.
    Container::ms_pfnRunScript = [](Element* element, const ClockValue& time, Container* container) {
        if (!element->inRenderingTree())
            return;
        if (element->kind() == SVG_SCRIPT)
            static_cast<Script*>(element)->run(time, container);
        else if (element->kind() == SMIL_SCRIPT && static_cast<SMILScript*>(element)->untimed())
            static_cast<SMILScript*>(element)->run(time, container);
    };
    Container::ms_pfnFramePaintContext = [](PaintCtx* ctx) { ms_cx.paintCtx = ctx; };
    SMILTiming::ms_pfnEvalExpr = &evalExpr;
    // The script is rooted even without a container, with a null context in that case.
    SMILTiming::ms_pfnRootExpr = [](CompiledScript* script, Container* container) {
        script->root(container ? container->scriptContextOf() : nullptr);
    };
    SMILTiming::ms_pfnTraceExpr = [](CompiledScript* script, JSTracer* tracer) { script->trace(tracer); };

    ScriptRefHooks::ms_pfnHold = &jsa::holdRef;
    ScriptRefHooks::ms_pfnRelease = &jsa::releaseRef;

    TopLevel::ms_pfnNewScriptRuntime = &ScriptRuntime::create;
    TopLevel::ms_pfnDeleteScriptRuntime = [](ScriptRuntime* runtime) { delete runtime; };
    // A disabled runtime yields a null context, so callers see it just as they see a document
    // without script. The runtime itself must not be null.
    TopLevel::ms_pfnRuntimeContext = [](ScriptRuntime* runtime) -> JSContext* {
        return runtime->disabled() ? nullptr : runtime->engine->cx;
    };
    TopLevel::ms_pfnCompile = [](ScriptRuntime* runtime, JSContext* cx, Container* container,
                                 const std::string& source, const std::string& file, int32_t line, bool uncached) {
        return runtime->compile(cx, container, source, file, line, uncached);
    };
    TopLevel::ms_pfnCollectGarbage = &collectGarbage;
    TopLevel::ms_pfnDebuggerChanged = [](ScriptRuntime* runtime, DebuggerHooks* hooks) {
        debuggerChanged(runtime->engine->cx, runtime, hooks);
    };
    // Disabling takes two steps. The request is recorded at once, but it is applied here only if
    // no script call is active, because applying it would pull the runtime from under running
    // code.
    TopLevel::ms_pfnScriptsDisabled = [](ScriptRuntime* runtime) {
        runtime->requestDisable();
        if (ms_cx.active == 0)
            runtime->applyDisable();
    };

    EventTarget::ms_pfnScriptContext = &contextOf;
    EventTarget::ms_pfnRoot = [](JSContext*, ScriptRef* object, const char*) { jsa::rootRef(object); };
    EventTarget::ms_pfnUnroot = [](JSContext*, ScriptRef* object) { jsa::unrootRef(object); };
    EventTarget::ms_pfnTrace = [](JSTracer* tracer, ScriptRef* object, const char* name) {
        jsa::traceRef(tracer, object, name);
    };
    Event::ms_pfnNullify = &nullify;
    Event::ms_pfnCreateEventObject = &createEventObject;

    // Builds a document's global and enters it in the runtime. The bookkeeping happens only after
    // the global exists, so a failed build leaves neither a document entry nor a changed epoch.
    Container::ms_pfnNewGlobal = [](JSContext* cx, Container* container) -> ScriptRef* {
        ScriptRuntime* runtime = runtimeOf(container->topLevel());
        if (!runtime || runtime->disabled() || !GlobalBuilders::ms_pfnNewDocumentGlobal)
            return nullptr;
        // Rooted because the debugger call and the reference creation below may trigger a
        // collection.
        JS::RootedObject global(cx, GlobalBuilders::ms_pfnNewDocumentGlobal(cx, runtime, container));
        if (!global)
            return nullptr;
        runtime->documents.insert(container);
        // The epoch moves both when a global appears and when one closes.
        ms_cx.globalEpoch += 1;
        debuggerAddGlobal(cx, runtime, global);
        return jsa::refFor(cx, global);
    };
    installHandlerSeams();
    // The same function serves both directions: true installs, and uninstallScriptSeams passes
    // false.
    installSharedVariableSeams(true);
    installSocketSeams(true);
    // Clones and text edits count as activity, which paces the collector (TopLevel::idle).
    XMLNode::ms_pfnCountClone = [](TopLevel* root) { root->addActivity(); };
    CharacterData::ms_pfnAddGCPressure = [](TopLevel* root, uint32_t amount) { root->addActivity(amount); };
    TopLevel::ms_pfnTopLevelChangeHook = [](DebuggerHooks* debugger) { debugger->toplevelchange_hook(); };
    // The hook gets the existed flag as 1 or 0, and a null source as an empty string.
    TopLevel::ms_pfnWebStorageHook = [](DebuggerHooks* debugger, bool existed, int32_t kind, const std::string& key,
                                        const std::string& oldValue, const std::string& newValue,
                                        const char* source) {
        debugger->webstorage_hook(existed ? 1 : 0, kind, key, oldValue, newValue, source ? source : "");
    };
    // Undoes what ms_pfnNewGlobal recorded for the container.
    Container::ms_pfnGlobalClosed = [](Container* container, ScriptRef* global) {
        // The global object can outlive its document, so its link to the container is cut first.
        // This and the epoch change happen even when there is no runtime left.
        if (JSObject* object = jsa::refObject(global))
            jsa::setContainerOfGlobal(object, nullptr);
        ms_cx.globalEpoch += 1;
        ScriptRuntime* runtime = runtimeOf(container->topLevel());
        if (!runtime)
            return;
        forgetEmitterThis(runtime);
        runtime->documents.erase(container);
        runtime->charsWritten.erase(container);
        // The debugger hears of the closing last, when the runtime no longer lists the document.
        debuggerDocumentClosed(runtime->engine->cx, runtime, container);
    };
}

// Sets the pointers back to null. After this, the top level can no longer delete a runtime through
// ms_pfnDeleteScriptRuntime, so runtimes have to be gone before the call.
void uninstallScriptSeams()
{
    Element::setFactoryMaker(SVG_SCRIPT, nullptr);
    Element::setFactoryMaker(SMIL_SCRIPT, nullptr);
    Container::ms_pfnRunScript = nullptr;
    Container::ms_pfnFramePaintContext = nullptr;
    SMILTiming::ms_pfnEvalExpr = nullptr;
    SMILTiming::ms_pfnRootExpr = nullptr;
    SMILTiming::ms_pfnTraceExpr = nullptr;
    ScriptRefHooks::ms_pfnHold = nullptr;
    ScriptRefHooks::ms_pfnRelease = nullptr;
    TopLevel::ms_pfnNewScriptRuntime = nullptr;
    TopLevel::ms_pfnDeleteScriptRuntime = nullptr;
    TopLevel::ms_pfnRuntimeContext = nullptr;
    TopLevel::ms_pfnCompile = nullptr;
    TopLevel::ms_pfnCollectGarbage = nullptr;
    TopLevel::ms_pfnDebuggerChanged = nullptr;
    TopLevel::ms_pfnScriptsDisabled = nullptr;
    EventTarget::ms_pfnScriptContext = nullptr;
    EventTarget::ms_pfnRoot = nullptr;
    EventTarget::ms_pfnUnroot = nullptr;
    EventTarget::ms_pfnTrace = nullptr;
    Event::ms_pfnNullify = nullptr;
    Event::ms_pfnCreateEventObject = nullptr;
    Container::ms_pfnNewGlobal = nullptr;
    Container::ms_pfnGlobalClosed = nullptr;
    uninstallHandlerSeams();
    installSharedVariableSeams(false);
    installSocketSeams(false);
    XMLNode::ms_pfnCountClone = nullptr;
    CharacterData::ms_pfnAddGCPressure = nullptr;
    TopLevel::ms_pfnTopLevelChangeHook = nullptr;
    TopLevel::ms_pfnWebStorageHook = nullptr;
}

} // namespace svg
