#include "device/svglib/script/CompiledScript.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Compile.h"
#include "device/svglib/script/internal/Runtime.h"

namespace svg {

namespace {

JS::Stencil* stencilOf(void* p)
{
    return static_cast<JS::Stencil*>(p);
}

} // namespace

CompiledScript::~CompiledScript()
{
    release();
}

void CompiledScript::release()
{
    if (m_pStencil)
        JS::StencilRelease(stencilOf(m_pStencil));
    if (m_pScopedStencil)
        JS::StencilRelease(stencilOf(m_pScopedStencil));
    m_pStencil = nullptr;
    m_pScopedStencil = nullptr;
}

bool CompiledScript::compileI(JSContext* cx, const std::string& source, const std::string& file, int32_t line)
{
    return compileIn(cx, ms_cx.container, source, file, line);
}

bool CompiledScript::compileIn(JSContext* cx, Container* container, const std::string& source,
                               const std::string& file, int32_t line)
{
    m_bRooted = false;
    release();
    m_strSource = source;
    m_strFile = file;
    m_iLine = line;
    if (!cx)
        return false;
    RefPtr<JS::Stencil> stencil = compileStencil(cx, container, source, file, line, false);
    if (!stencil) {
        if (container)
            container->log(5, ms_cx.time,
                           "Compile script failed for script starting at " + file + ":" + std::to_string(line));
        return false;
    }
    m_pStencil = stencil.forget().take();
    m_bRooted = true;
    return true;
}

void CompiledScript::run(JSContext* cx)
{
    if (!m_pStencil || !cx)
        return;
    JS::RootedObject global(cx, jsa::documentGlobal(ms_cx.container));
    if (!global)
        return;
    JSAutoRealm realm(cx, global);
    JS::RootedValue rval(cx);
    if (!runStencil(cx, stencilOf(m_pStencil), m_strFile, m_iLine, nullptr, &rval))
        jsa::reportPending(cx);
}

bool CompiledScript::evalAsBoolean(JSContext* cx, ScriptRef* scope)
{
    if (!m_pStencil || !cx)
        return true;
    JS::RootedObject global(cx, jsa::documentGlobal(ms_cx.container));
    JS::RootedObject scopeObject(cx, jsa::refObject(scope));
    if (!global)
        return true;
    JSAutoRealm realm(cx, global);
    JS::RootedValue rval(cx);
    bool ok;
    if (scopeObject) {
        if (!m_pScopedStencil) {
            RefPtr<JS::Stencil> stencil = compileStencil(cx, ms_cx.container, m_strSource, m_strFile, m_iLine, true);
            if (!stencil)
                return true;
            m_pScopedStencil = stencil.forget().take();
        }
        ok = runStencil(cx, stencilOf(m_pScopedStencil), m_strFile, m_iLine, scopeObject, &rval);
    } else {
        ok = runStencil(cx, stencilOf(m_pStencil), m_strFile, m_iLine, nullptr, &rval);
    }
    if (!ok) {
        jsa::reportPending(cx);
        return true;
    }
    return rval.isBoolean() ? rval.toBoolean() : JS::ToBoolean(rval);
}

void CompiledScript::root(JSContext*)
{
    if (m_pStencil)
        m_bRooted = true;
}

void CompiledScript::unroot(JSContext*)
{
    m_bRooted = false;
}

void CompiledScript::trace(JSTracer*)
{
    // The compiled form lives outside the collected heap: nothing to report.
}

} // namespace svg
