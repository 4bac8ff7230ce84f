// svg::AttributeListener: the script of an event attribute (onclick="..."), compiled on the first
// event that reaches it. Owned by the event arc that registers it; player thread only.
#pragma once

#include "device/svglib/dom/ScriptRef.h"

#include <cstdint>
#include <string>

struct JSContext;
class JSTracer;

namespace svg {

class Container;
class Element;
class Event;

class AttributeListener {
public:
    AttributeListener() = default;
    explicit AttributeListener(std::string script) : m_bDirty(!script.empty()), m_strScript(std::move(script)) {}
    // Same script, dirty when not empty; the compiled function is not copied.
    AttributeListener(const AttributeListener& other) : AttributeListener(other.m_strScript) {}
    AttributeListener& operator=(const AttributeListener&) = delete;
    virtual ~AttributeListener();

    // Pass to the compiled function; nothing while there is none.
    void root(JSContext* cx);
    void unroot(JSContext* cx);
    void trace(JSTracer* tracer);
    // Compiles when dirty and calls the function with the element as this; false without a
    // script global object, engine or function.
    bool dispatchEvent(Event* event, Element* element, Container* container, int32_t line);
    // The compiled function (held; rooted while `rooted`), set by the script engine.
    void setFunction(JSContext* cx, ScriptRef* function);
    void clearDirty() { m_bDirty = false; }

    // The script engine's compile (when dirty) and call; null: nothing runs.
    static bool (*ms_pfnDispatch)(AttributeListener* listener, Event* event, Element* element, Container* container,
                                  int32_t line);

    bool dirty() const { return m_bDirty; }
    const std::string& script() const { return m_strScript; }
    ScriptRef* function() const { return m_pFunction; }
    bool rooted() const { return m_bRooted; }

private:
    bool m_bDirty = false;
    std::string m_strScript;
    ScriptRef* m_pFunction = nullptr; // the compiled handler's function object (held); none yet
    bool m_bRooted = false;
};

} // namespace svg
