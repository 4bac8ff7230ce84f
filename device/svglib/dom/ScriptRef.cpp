/*
 * Defines the two hook pointers, null until an engine sets them.
 */
#include "device/svglib/dom/ScriptRef.h"

namespace svg {

void (*ScriptRefHooks::ms_pfnHold)(ScriptRef*) = nullptr;
void (*ScriptRefHooks::ms_pfnRelease)(ScriptRef*) = nullptr;

} // namespace svg
