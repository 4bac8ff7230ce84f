// The script exception classes DOMException, SVGException and GlobalException, and the
// constructors with which bindings raise them. Folder-private (script and scripthost).
#pragma once

#include "device/svglib/script/internal/Runtime.h"

namespace svg {

// The runtime root of the running call: ms_cx's, else the one whose compartment the context
// is in; null outside any.
ScriptRuntime* runtimeForCall(JSContext* cx);

// A new exception of the class with `code` (null when it cannot be made; needs a runtime root).
JSObject* newDOMException(JSContext* cx, int32_t code);
JSObject* newSVGException(JSContext* cx, int32_t code);
JSObject* newGlobalException(JSContext* cx, int32_t code);
// Raise a new exception (null when none could be made); false, for `return throw...(...)`.
bool throwDOMException(JSContext* cx, int32_t code);
bool throwSVGException(JSContext* cx, int32_t code);
bool throwGlobalException(JSContext* cx, int32_t code);

// The classes on `global` (constructor, prototype tables and constants on the constructor);
// the prototype, or null.
JSObject* getDOMExceptionProto(JSContext* cx, JS::HandleObject global);
JSObject* getSVGExceptionProto(JSContext* cx, JS::HandleObject global);
JSObject* getGlobalExceptionProto(JSContext* cx, JS::HandleObject global);

// The constructor of every host class scripts may not construct: DOMException 9.
bool no_constructor(JSContext* cx, unsigned argc, JS::Value* vp);

// The DOMException name of a code (0 the empty text), null above 25.
const char* domExceptionName(int32_t code);

} // namespace svg
