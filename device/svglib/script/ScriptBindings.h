// The bindings' engine-free face: what native code outside the script folders calls on script
// objects it holds through svg::ScriptRef. Player thread only.
#pragma once

#include "device/svglib/dom/ScriptRef.h"

namespace svg {

// Detaches a wrapper from its native object (destroyed events, nodes, documents): natives
// given the wrapper afterwards find nothing behind it and give their default result.
void nullify(ScriptRef* object);

} // namespace svg
