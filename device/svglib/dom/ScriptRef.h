// svg::ScriptRef: the handle through which native code keeps a script object (a listener, a
// callback, a wrapper, a global object). Opaque outside the script engine glue
// (device/svglib/script), which makes, reads, roots and traces it; native code stores, compares
// and hands back the pointer. One handle per script object (the same object always gives the
// same handle) at an address that stays while the collector moves the object, so handles can
// be set keys. Holding keeps the handle itself; rooting, or tracing from a traced owner, keeps
// the object; an object kept by neither is collected and its handle then stands for nothing.
// Player thread only (the thread whose script context made the handle).
#pragma once

namespace svg {

class ScriptRef;

struct ScriptRefHooks {
    // Filled by the script engine at svg::init; null (no engine): handles never exist.
    static void (*ms_pfnHold)(ScriptRef* ref);
    static void (*ms_pfnRelease)(ScriptRef* ref);
};

// Every native field that keeps a handle holds it once and releases it when it lets go.
inline void holdScriptRef(ScriptRef* ref)
{
    if (ref && ScriptRefHooks::ms_pfnHold)
        ScriptRefHooks::ms_pfnHold(ref);
}

inline void releaseScriptRef(ScriptRef* ref)
{
    if (ref && ScriptRefHooks::ms_pfnRelease)
        ScriptRefHooks::ms_pfnRelease(ref);
}

// Replaces a held handle by another (either may be null), holding the new one first.
inline void resetScriptRef(ScriptRef*& field, ScriptRef* ref)
{
    holdScriptRef(ref);
    ScriptRef* old = field;
    field = ref;
    releaseScriptRef(old);
}

} // namespace svg
