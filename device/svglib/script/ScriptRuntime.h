// The script runtime's public face: ms_cx (the record of the script call in progress on this
// thread), the script-call protocol every entry into script code follows (ScriptCallScope), the
// engine start-up (jscript_init) and the installation of the engine into the document engine's
// seams (installScriptEngine, called by svg::init). Engine-free: callers never see jsapi.h.
// Player thread only, except jscript_init (any thread, once).
//
// Not accepted: the legacy syntax the old engine took (E4X, for each, legacy generators,
// expression closures) fails to compile with the reporter's error line. Host wrappers live in the
// shared realm of their runtime root, so `element instanceof Object` is false in a document.
// There is no per-throw hook: the ": thrown at file:line" suffix comes from the exception's own
// stack; the per-throw line appears only while a debugger is attached.
#pragma once

#include "device/svglib/smil/ClockValue.h"

#include <cstdint>

class APRPool;
struct JSContext;

namespace svg {

class Container;
class PaintCtx;
class TopLevel;

// The script call in progress on this thread. `active` is 1 while an outermost call runs;
// `container`, `topLevel` and `time` name the document, runtime root and script time of the
// running script (null and indefinite outside calls); `pool` is the scratch pool for texts
// converted during the call (made on first use, cleared when the outermost call ends);
// `paintCtx` is the paint context of the frame being rendered (set by the document's
// animation step); `globalEpoch` changes (by one) whenever `container` or a document's global
// object may have changed, so that a value derived from the two is kept until it changes (a
// double: exact far past any count of calls, it never wraps back to a value seen before).
struct ScriptCallContext {
    int32_t active = 0;
    Container* container = nullptr;
    TopLevel* topLevel = nullptr;
    ClockValue time{ClockValue::Indefinite, ticks{0}};
    APRPool* pool = nullptr;
    PaintCtx* paintCtx = nullptr;
    double globalEpoch = 0;
};

// Constant-initialised and without a destructor (the pool goes with its thread through
// scriptCallPool), so that a native reads it with no call to a thread-local initialiser.
extern thread_local constinit ScriptCallContext ms_cx;

// The script-call protocol: sets container, its runtime root and time in ms_cx; the outermost
// scope opens the call (active, pool) and, when it ends, runs the queued promise jobs, clears the
// pool and resets container and root. Nested scopes leave their values in place (a nested
// call does not restore the outer one's document).
class ScriptCallScope {
public:
    ScriptCallScope(Container* container, const ClockValue& time);
    ~ScriptCallScope();
    ScriptCallScope(const ScriptCallScope&) = delete;
    ScriptCallScope& operator=(const ScriptCallScope&) = delete;
    bool outermost() const { return m_bOpened; }

private:
    bool m_bOpened = false;
};

// Starts the engine once per process (JS_Init); later calls do nothing. True when the engine is
// started. Called by the first script context of the process (any thread), so that a process
// whose documents run no script never starts it; play mode starts it on the main thread at
// start-up (openScriptEngine). False again once jscript_shutdown has run.
bool jscript_init();
// True while the engine is started.
bool jscriptStarted();
// Stops the engine (JS_ShutDown) once, on the thread that started it, after every context is
// gone: its helper threads end and nothing of it is left for the exit's static destruction.
// A context still alive (a runtime root not yet deleted) keeps it running, with an error line.
// Called by svg::fini through shutdownScriptEngine; later calls do nothing.
void jscript_shutdown();

// Joins the script engine to dom and smil (runtime, handles, listeners, script elements,
// handler functions), called by svg::init before the trait maps are filled. Where the engine is
// its module (script-mozjs), only the entry points a document's markup reaches (script
// elements, handler and listener attributes, SMIL `expr`, the first runtime) get stand-ins,
// and the first of them to run opens the module, which fills the seams; a run without scripts
// never maps it. A missing module: one error line, and documents play without scripts.
void installScriptEngine();
// Opens the engine now and starts it on this thread (play mode: the main thread, before its
// threads start); true when it is installed.
bool openScriptEngine();
// Stops an opened engine (jscript_shutdown); svg::fini calls it. Nothing when it never opened.
void shutdownScriptEngine();
// Whether the engine has joined (its module opened, or linked into the program).
bool scriptEngineInstalled();
// Empties the seams again (the stand-ins too), for engine tests that put stand-ins of their own
// in place of script objects (fake handles must never reach the engine).
void uninstallScriptEngine();

// The player's clock for scripts (Date.now, new Date()): microseconds since the epoch, the
// frame's wall clock moved by the distance between the script time and the document time; 0
// outside script calls.
int64_t QOV_Now(JSContext* cx);
// The engine takes the local offset from the process zone; kept for the date hooks' contract.
int64_t QOV_LocalGMTDifference();
// Offset of local time from UTC at a UTC instant (microseconds), in the system time zone.
int64_t QOV_DSTOffset(int64_t utcMicros);

} // namespace svg
