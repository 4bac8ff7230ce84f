// svg::CompiledScript: a compiled program (the text of a script element, a SMIL `expr`
// condition), shared through the runtime root's compile cache (TopLevel::compile). It is
// compiled once and runs in the global object of the document of the current script call
// (ms_cx), any document of the runtime root; the compiled form is not a collected object, so
// rooting only records the owner's intent. Engine-free; player thread.
#pragma once

#include "device/svglib/dom/ScriptRef.h"

#include <cstdint>
#include <string>

struct JSContext;
class JSTracer;

namespace svg {

class Container;

class CompiledScript {
public:
    CompiledScript() = default;
    ~CompiledScript();
    CompiledScript(const CompiledScript&) = delete;
    CompiledScript& operator=(const CompiledScript&) = delete;

    // Compiles the UTF-8 source (malformed sequences read as question marks) for the document
    // of the current call; true when a program exists afterwards. A syntax error is reported
    // by the error reporter, followed by "Compile script failed for script starting at
    // <file>:<line>" in the render log.
    bool compileI(JSContext* cx, const std::string& source, const std::string& file, int32_t line);
    bool compileIn(JSContext* cx, Container* container, const std::string& source, const std::string& file,
                   int32_t line);
    // Runs the program in the global object of the current call's document; a failure is
    // reported and cleared; the result is dropped.
    void run(JSContext* cx);
    // Runs the program with `scope` (a wrapper of the document's realm) in front of the
    // current document's global and gives its value as a boolean; true without a program or
    // when it throws.
    bool evalAsBoolean(JSContext* cx, ScriptRef* scope);

    void root(JSContext* cx);
    void unroot(JSContext* cx);
    void trace(JSTracer* tracer);
    bool rooted() const { return m_bRooted; }
    bool compiled() const { return m_pStencil != nullptr; }
    const std::string& file() const { return m_strFile; }
    int32_t line() const { return m_iLine; }
    // The compile cache's last-use stamp.
    int32_t useStamp = 0;

private:
    void release();

    bool m_bRooted = false;
    void* m_pStencil = nullptr;       // the program (the engine's stencil, one reference)
    void* m_pScopedStencil = nullptr; // the same for a scope in front of the global, made on use
    std::string m_strSource;
    std::string m_strFile;
    int32_t m_iLine = 1;
};

} // namespace svg
