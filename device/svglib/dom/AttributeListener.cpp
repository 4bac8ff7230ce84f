#include "device/svglib/dom/AttributeListener.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/EventTarget.h"

namespace svg {

bool (*AttributeListener::ms_pfnDispatch)(AttributeListener*, Event*, Element*, Container*, int32_t) = nullptr;

AttributeListener::~AttributeListener()
{
    // The owner unroots first when it can; a function still rooted here has lost its context.
    releaseScriptRef(m_pFunction);
}

void AttributeListener::root(JSContext* cx)
{
    if (cx && m_pFunction && !m_bRooted && EventTarget::ms_pfnRoot) {
        EventTarget::ms_pfnRoot(cx, m_pFunction, "SVG function object");
        m_bRooted = true;
    }
}

void AttributeListener::unroot(JSContext* cx)
{
    if (cx && m_pFunction && m_bRooted && EventTarget::ms_pfnUnroot) {
        EventTarget::ms_pfnUnroot(cx, m_pFunction);
        m_bRooted = false;
    }
}

void AttributeListener::trace(JSTracer* tracer)
{
    if (tracer && m_pFunction && EventTarget::ms_pfnTrace)
        EventTarget::ms_pfnTrace(tracer, m_pFunction, "attribute listener");
}

void AttributeListener::setFunction(JSContext* cx, ScriptRef* function)
{
    unroot(cx);
    resetScriptRef(m_pFunction, function);
}

bool AttributeListener::dispatchEvent(Event* event, Element* element, Container* container, int32_t line)
{
    // Compilation needs the container's script global object: the first script-valued attribute
    // of a document without a script element makes it, as a script element does; without the
    // script engine nothing runs.
    if (!ms_pfnDispatch || !container)
        return false;
    if (!(EventTarget::ms_pfnScriptContext && EventTarget::ms_pfnScriptContext(container)) && !container->getJSContext())
        return false;
    return ms_pfnDispatch(this, event, element, container, line);
}

} // namespace svg
