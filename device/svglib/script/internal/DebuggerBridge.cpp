#include "device/svglib/script/DebuggerHooks.h"
#include "device/svglib/script/internal/Debugger.h"

namespace svg {

void debuggerChanged(JSContext*, ScriptRuntime* runtime, DebuggerHooks* hooks)
{
    runtime->hooks = hooks;
    // Programs compiled for one debugger carry its file and line view; the cache starts over.
    runtime->dropCompileCache();
}

void debuggerDetach(JSContext*, ScriptRuntime* runtime)
{
    runtime->hooks = nullptr;
}

void debuggerAddGlobal(JSContext*, ScriptRuntime*, JS::HandleObject) {}

void debuggerDocumentClosed(JSContext*, ScriptRuntime*, Container*) {}

bool debuggerHandleOp(JSContext* cx, ScriptRuntime* runtime)
{
    DebuggerHooks* hooks = runtime->hooks;
    if (!hooks || !(hooks->overrides() & DebuggerHooks::OP_HANDLE_OP))
        return true;
    return hooks->handle_op(cx);
}

} // namespace svg
