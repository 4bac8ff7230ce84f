// The bridge between the engine's Debugger and an attached svg::DebuggerHooks: a Debugger in a
// compartment of its own whose hooks call natives that forward to the attached object (only
// the hooks the object overrides are set), the operation check, and the destroyed-script notice
// when a document's realm goes. Folder-private; player thread.
#pragma once

#include "device/svglib/script/internal/Runtime.h"

namespace svg {

// The attached hooks changed (null: detached).
void debuggerChanged(JSContext* cx, ScriptRuntime* runtime, DebuggerHooks* hooks);
// Drops the bridge (runtime root going).
void debuggerDetach(JSContext* cx, ScriptRuntime* runtime);
// A document global joined the runtime root: the Debugger watches it too.
void debuggerAddGlobal(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject global);
// A document's global went: destroy_script_hook for the scripts reported for it.
void debuggerDocumentClosed(JSContext* cx, ScriptRuntime* runtime, Container* container);
// The operation check: handle_op when overridden, else true.
bool debuggerHandleOp(JSContext* cx, ScriptRuntime* runtime);
// The runtime root whose Debugger's global is the current one (inside the Debugger's hooks),
// null elsewhere.
ScriptRuntime* debuggerRuntime(JSContext* cx);
// An outermost script call begins with a debugger attached (Debugger.cpp).
void debuggerEnterCall(JSContext* cx, ScriptRuntime* runtime);
// The engine side of svg::Debugger, a script run in the Debugger's global
// (DebuggerHelper.cpp).
extern const char kDebuggerHelper[];

} // namespace svg
