// The script classes of the documents' services beyond the uDOM: shared variables, the
// "events", "net" and "dgram" modules. The global-object builder (scripthost) calls
// defineScriptModules once per runtime root; each class keeps its prototype in the root's slots.
// Folder-private (script and scripthost); player thread.
#pragma once

#include "device/svglib/script/internal/Runtime.h"

namespace svg {

// SharedVariable with createSharedVariable and fireSharedEvent, then the modules, on `shared`.
void defineScriptModules(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared);

// Fills the document engine's shared-variable seams (installScriptEngine) or empties them.
void installSharedVariableSeams(bool on);

} // namespace svg
