// installScriptHost: the global-object host (the document's script global object and the host
// classes on it) joins the script engine. Called by svg::init after installScriptEngine.
// Engine-free; main thread at start-up.
#pragma once

namespace svg {

void installScriptHost();

} // namespace svg
