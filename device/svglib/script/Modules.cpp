// The module objects `require` hands out ("events", "net", "dgram") and the shared-variable
// class, made once per runtime root on its shared global.
#include "device/svglib/script/internal/Modules.h"

#include "device/svglib/script/internal/Sockets.h"

namespace svg {

void defineScriptModules(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared)
{
    defineSharedVariables(cx, runtime, shared);
    JS::RootedObject events(cx, JS_NewPlainObject(cx));
    if (events) {
        runtime->setSlot(SLOT_EVENTS_MODULE, events);
        runtime->setSlot(SLOT_EVENTEMITTER_PROTO, getEventEmitterProto(cx, runtime, events));
    }
    JS_ClearPendingException(cx);
    JS::RootedObject net(cx, JS_NewPlainObject(cx));
    if (net && initNetModule(cx, runtime, net))
        runtime->setSlot(SLOT_NET_MODULE, net);
    JS_ClearPendingException(cx);
    JS::RootedObject dgram(cx, JS_NewPlainObject(cx));
    if (dgram && initDgramModule(cx, runtime, dgram))
        runtime->setSlot(SLOT_DGRAM_MODULE, dgram);
    JS_ClearPendingException(cx);
}

} // namespace svg
