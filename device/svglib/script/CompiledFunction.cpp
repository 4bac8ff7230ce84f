// svg::CompiledFunction and the handler seams of the document engine: handler elements, event
// attributes, script listeners and callbacks, and the request initiator.
#include "device/svglib/script/CompiledFunction.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/AttributeListener.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/Handler.h"
#include "device/svglib/script/ScriptContainer.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Compile.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/Initiator.h"

namespace svg {

namespace {

const std::vector<std::string>& handlerParameters()
{
    static const std::vector<std::string> s_parameters{"evt", "event"};
    return s_parameters;
}

ScriptRef* compileIn(JSContext* cx, Container* container, const std::string& name,
                     const std::vector<std::string>& parameters, const std::string& body, const std::string& file,
                     int32_t line)
{
    JS::RootedObject global(cx, jsa::documentGlobal(container));
    if (!cx || !global)
        return nullptr;
    // The reporter names the document of a syntax error.
    ScriptCallScope scope(container, container->currentTime());
    JSAutoRealm realm(cx, global);
    JSFunction* function = compileFunction(cx, name, parameters, body, file, line);
    return function ? jsa::refFor(cx, JS_GetFunctionObject(function)) : nullptr;
}

} // namespace

CompiledFunction::~CompiledFunction()
{
    releaseScriptRef(m_pFunction);
}

bool CompiledFunction::compile(JSContext* cx, Container* container, const std::string& name,
                               const std::vector<std::string>& parameters, const std::string& body,
                               const std::string& file, int32_t line)
{
    unroot(cx);
    resetScriptRef(m_pFunction, nullptr);
    resetScriptRef(m_pFunction, compileIn(cx, container, name, parameters, body, file, line));
    root(cx);
    return m_pFunction != nullptr;
}

bool CompiledFunction::call(JSContext* cx, Container* container, Element* element, Event* event)
{
    return callHandler(cx, container, m_pFunction, element, event);
}

void CompiledFunction::root(JSContext* cx)
{
    if (cx && m_pFunction && !m_bRooted) {
        jsa::rootRef(m_pFunction);
        m_bRooted = true;
    }
}

void CompiledFunction::unroot(JSContext* cx)
{
    if (cx && m_pFunction && m_bRooted) {
        jsa::unrootRef(m_pFunction);
        m_bRooted = false;
    }
}

void CompiledFunction::trace(JSTracer* tracer)
{
    if (m_pFunction)
        jsa::traceRef(tracer, m_pFunction, "attribute listener");
}

ScriptRef* CompiledFunction::compileHandler(JSContext* cx, Container* container, const std::string& body,
                                            const std::string& file, int32_t line)
{
    return compileIn(cx, container, std::string(), handlerParameters(), body, file, line);
}

bool CompiledFunction::callHandler(JSContext* cx, Container* container, ScriptRef* function, Element* element,
                                   Event* event)
{
    JSObject* functionObject = jsa::refObject(function);
    if (!cx || !container || !functionObject)
        return false;
    JS::RootedValue callee(cx, JS::ObjectValue(*functionObject));
    Element* self = element ? element : container->getRootElement();
    if (!self)
        return false;
    const ClockValue time = event ? event->time() : container->currentTime();
    // The wrappers are made inside the call, so the document is current while they are.
    ScriptCallScope scope(container, time);
    JS::RootedValue thisValue(cx, JS::ObjectOrNullValue(getElementObject(cx, self)));
    JS::RootedValue eventValue(cx, JS::ObjectOrNullValue(getEventObject(cx, container, event)));
    JS_ClearPendingException(cx);
    if (thisValue.isNull())
        return false;
    JS::RootedValueArray<2> args(cx);
    args[0].set(eventValue);
    args[1].set(eventValue);
    JS::RootedValue rval(cx);
    return jsa::callInDocument(cx, container, time, callee, thisValue, args, &rval);
}

// --- the seams -----------------------------------------------------------------------------

namespace {

bool runHandler(Handler* handler, Event* event, Element* element, Container* container)
{
    JSContext* cx = container->scriptContextOf();
    if (!cx)
        return false;
    if (handler->structureRevision() != handler->recordedStructure() ||
        handler->contentRevision() != handler->recordedContent()) {
        // Recorded also when the fetch fails: nothing is fetched again until the element changes.
        handler->recordRevisions(handler->structureRevision(), handler->contentRevision());
        std::string source, file;
        int32_t firstLine = 1;
        if (fetchScriptText(handler, handler->scriptType(), handler->href(), handler->line(), container, source,
                            file, firstLine)) {
            handler->setFunction(cx, CompiledFunction::compileHandler(cx, container, source, file, firstLine));
            if (handler->inRenderingTree())
                handler->rootFunction(cx);
        }
    }
    return CompiledFunction::callHandler(cx, container, handler->function(), element, event);
}

bool dispatchAttribute(AttributeListener* listener, Event* event, Element* element, Container* container, int32_t line)
{
    JSContext* cx = container->scriptContextOf();
    if (!cx)
        return false;
    if (listener->dirty()) {
        listener->clearDirty();
        const std::string file = container->resource() ? container->resource()->baseURI().toString() : std::string();
        listener->setFunction(cx, CompiledFunction::compileHandler(cx, container, listener->script(), file, line));
        if (element && element->inRenderingTree())
            listener->root(cx);
    }
    return CompiledFunction::callHandler(cx, container, listener->function(), element, event);
}

void callFunction(JSContext* cx, Container* container, ScriptRef* function, ScriptRef* self, const ClockValue& time)
{
    JSObject* functionObject = jsa::refObject(function);
    if (!cx || !functionObject)
        return;
    JS::RootedValue callee(cx, JS::ObjectValue(*functionObject));
    if (!JS::IsCallable(functionObject))
        return;
    JS::RootedValue thisValue(cx, JS::ObjectOrNullValue(jsa::refObject(self)));
    JS::RootedValue rval(cx);
    jsa::callInDocument(cx, container, time, callee, thisValue, JS::HandleValueArray::empty(), &rval);
}

void callListener(JSContext* cx, Container* container, ScriptRef* listener, Event* event)
{
    JSObject* listenerObject = jsa::refObject(listener);
    if (!cx || !listenerObject || !event)
        return;
    JS::RootedValue callee(cx, JS::ObjectValue(*listenerObject));
    const ClockValue time = event->time();
    ScriptCallScope scope(container, time);
    JS::RootedValue eventValue(cx, JS::ObjectOrNullValue(getEventObject(cx, container, event)));
    JS_ClearPendingException(cx);
    if (eventValue.isNull())
        return;
    JS::RootedValueArray<1> args(cx);
    args[0].set(eventValue);
    JS::RootedValue rval(cx);
    if (JS::IsCallable(listenerObject)) {
        JS::RootedValue thisValue(
            cx, JS::ObjectOrNullValue(getEventTargetObject(cx, event->currentTarget())));
        jsa::callInDocument(cx, container, time, callee, thisValue, args, &rval);
    } else {
        jsa::callInDocument(cx, container, time, callee, callee, args, &rval, "handleEvent");
    }
}

} // namespace

void installHandlerSeams()
{
    Handler::ms_pfnRun = &runHandler;
    AttributeListener::ms_pfnDispatch = &dispatchAttribute;
    Container::ms_pfnCallFunction = &callFunction;
    Container::ms_pfnCallListener = &callListener;
}

void uninstallHandlerSeams()
{
    Handler::ms_pfnRun = nullptr;
    AttributeListener::ms_pfnDispatch = nullptr;
    Container::ms_pfnCallFunction = nullptr;
    Container::ms_pfnCallListener = nullptr;
}

// --- request initiator -------------------------------------------------------------------

void getInitiator(JSContext* cx, Container* container, URI& uri, int32_t& line)
{
    const std::shared_ptr<ResAc>& resource = container ? container->resource() : nullptr;
    ResourceFactory* factory = resource ? resource->factory() : nullptr;
    if (!factory || !factory->isNetworkLogEnabled())
        return;
    JS::AutoFilename file;
    unsigned lineno = 0;
    if (cx && JS::DescribeScriptedCaller(cx, &file, &lineno) && file.get() && *file.get()) {
        uri = URI::fromString(file.get(), false);
        line = static_cast<int32_t>(lineno);
        return;
    }
    if (cx)
        JS_ClearPendingException(cx);
    uri = resource->baseURI();
    line = -1;
}

} // namespace svg
