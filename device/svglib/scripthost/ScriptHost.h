// installScriptHost: the global-object host (the document's script global object and the host
// classes on it) joins the script engine. Called when the engine joins (its module's install,
// after installScriptSeams).
// Engine-free; main thread at start-up.
#pragma once

namespace svg {

void installScriptHost();

} // namespace svg
