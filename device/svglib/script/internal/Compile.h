// Compiling and running programs and handler functions from UTF-8 text. Folder-private.
#pragma once

#include "device/svglib/script/internal/JSAdapter.h"

#include <js/experimental/JSStencil.h>
#include <mozilla/RefPtr.h>

#include <string>
#include <vector>

namespace svg {

// Compiles a program against `container`'s realm (the shared one without it); `scoped`: for a
// scope object in front of the global. Null with the error reported.
RefPtr<JS::Stencil> compileStencil(JSContext* cx, Container* container, const std::string& source,
                                   const std::string& file, int32_t line, bool scoped);
// Runs a program in the current realm (in front of `scope` when given); false with the
// exception pending.
bool runStencil(JSContext* cx, JS::Stencil* stencil, const std::string& file, int32_t line, JS::HandleObject scope,
                JS::MutableHandleValue rval);
// A function of the current realm from UTF-8 body text with named parameters; null with the
// error reported.
JSFunction* compileFunction(JSContext* cx, const std::string& name, const std::vector<std::string>& parameters,
                            const std::string& body, const std::string& file, int32_t line);

} // namespace svg
