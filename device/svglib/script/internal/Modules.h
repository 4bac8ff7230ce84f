// The script classes of the documents' services beyond the uDOM: shared variables, the
// "events", "net" and "dgram" modules. The global-object builder (scripthost) calls
// defineScriptModules once per runtime root; each class keeps its prototype in the root's slots.
// Folder-private (script and scripthost); player thread.
#pragma once

#include "device/svglib/script/internal/Runtime.h"

namespace svg {

// SharedVariable with createSharedVariable and fireSharedEvent, then the modules, on `shared`
// (Modules.cpp).
void defineScriptModules(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared);
void defineSharedVariables(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared);

// --- events (Events.cpp) ---

// The emitter slots of EventEmitter and of the socket classes (slot 0 is the private slot):
// the listener map (event name -> listener array), the once-only list shared by all events,
// the listener limit (absent: 10).
constexpr uint32_t kEmitterMapSlot = 1;
constexpr uint32_t kEmitterOnceSlot = 2;
constexpr uint32_t kEmitterLimitSlot = 3;
constexpr uint32_t kEmitterSlotCount = 4;

// The EventEmitter class on `module`; its prototype, or null.
JSObject* getEventEmitterProto(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject module);
// A class whose objects carry the emitter slots (the emitter methods work on them).
void registerEmitterClass(const JSClass* clasp);
// Drops emit in script's hold on the `this` it last gave listeners (a document's global is
// going); emit asks again at its next emission, as the epoch changed too.
void forgetEmitterThis(ScriptRuntime* runtime);
// Appends a listener without the duplicate test, the once list, the limit or "newListener".
bool add_listener_quick(JSContext* cx, JS::HandleObject emitter, const char* event, JS::HandleObject listener);
// `on` and `once` on the running native's `this`.
void add_listener(JSContext* cx, const JS::CallArgs& args, const char* event, JS::HandleObject listener);
void add_once(JSContext* cx, const JS::CallArgs& args, const char* event, JS::HandleObject listener);
// Calls the event's listeners (this: the running document's global) with `args`, inside the
// script-call protocol with `container` and `time`; true when a listener function ran.
bool emit_event(JSContext* cx, Container* container, const ClockValue& time, JS::HandleObject emitter,
                const char* event, const JS::HandleValueArray& args);
// The same within the running call (ms_cx unchanged).
bool emitListeners(JSContext* cx, JS::HandleObject emitter, const char* event, const JS::HandleValueArray& args);

// Fills the document engine's shared-variable seams (installScriptEngine) or empties them.
void installSharedVariableSeams(bool on);

} // namespace svg
