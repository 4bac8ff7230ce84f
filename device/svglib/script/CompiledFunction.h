// svg::CompiledFunction: a compiled event-handler function (the text of a `handler` element or
// of an event attribute such as onclick), called with the script object of an event as its
// parameters `evt` and `event` and the element's wrapper as `this`. The handle is held; the
// function object is rooted while `rooted` (the owner roots it while its element is in the
// rendering tree) and traced by the owner otherwise. Engine-free; player thread only.
#pragma once

#include "device/svglib/dom/ScriptRef.h"

#include <cstdint>
#include <string>
#include <vector>

struct JSContext;
class JSTracer;

namespace svg {

class Container;
class Element;
class Event;

class CompiledFunction {
public:
    CompiledFunction() = default;
    // Lets go of the handle (the owner unroots first).
    ~CompiledFunction();
    CompiledFunction(const CompiledFunction&) = delete;
    CompiledFunction& operator=(const CompiledFunction&) = delete;

    // Unroots and drops the previous function, compiles `body` in the container's global with
    // the parameters (an empty name: anonymous) and roots the result; false leaves no function
    // (a syntax error is reported by the engine's reporter).
    bool compile(JSContext* cx, Container* container, const std::string& name,
                 const std::vector<std::string>& parameters, const std::string& body, const std::string& file,
                 int32_t line);
    // Calls the function with `element`'s wrapper as this (the root element's without one) and
    // the event's object as both parameters, inside the container's script-call scope at the
    // event's time; true when the call completed (a failure is reported and cleared).
    bool call(JSContext* cx, Container* container, Element* element, Event* event);
    void root(JSContext* cx);
    void unroot(JSContext* cx);
    void trace(JSTracer* tracer);

    ScriptRef* functionObject() const { return m_pFunction; }
    bool rooted() const { return m_bRooted; }

    // The two steps for owners that keep the handle themselves (handler elements, event
    // attributes): a new anonymous handler function (evt, event), not held; null when it does
    // not compile. And the call of such a function.
    static ScriptRef* compileHandler(JSContext* cx, Container* container, const std::string& body,
                                     const std::string& file, int32_t line);
    static bool callHandler(JSContext* cx, Container* container, ScriptRef* function, Element* element, Event* event);

private:
    bool m_bRooted = false;
    ScriptRef* m_pFunction = nullptr; // held
};

} // namespace svg
