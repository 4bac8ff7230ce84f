#include "device/svglib/dom/AttributeListener.h"

#include "device/svglib/dom/EventTarget.h"

namespace svg {

AttributeListener::~AttributeListener() = default;

void AttributeListener::root(JSContext* cx)
{
    if (cx && m_pFunction && EventTarget::ms_pfnRoot)
        EventTarget::ms_pfnRoot(cx, m_pFunction, "SVG function object");
}

void AttributeListener::unroot(JSContext* cx)
{
    if (cx && m_pFunction && EventTarget::ms_pfnUnroot)
        EventTarget::ms_pfnUnroot(cx, m_pFunction);
}

void AttributeListener::trace(JSTracer* tracer)
{
    if (tracer && m_pFunction && EventTarget::ms_pfnTrace)
        EventTarget::ms_pfnTrace(tracer, m_pFunction, "SVG function object");
}

bool AttributeListener::dispatchEvent(Event*, Element*, Container* container, int32_t)
{
    // Compilation needs the container's script global object; until the script engine joins,
    // no container has one and the listener stays uncompiled.
    if (!EventTarget::ms_pfnScriptContext || !EventTarget::ms_pfnScriptContext(container))
        return false;
    m_bDirty = false;
    return false;
}

} // namespace svg
