// Event targets as scripts see them: the native target of a script object and back, and the
// listener natives every event-target class puts in its function table. Folder-private.
#pragma once

#include "device/svglib/script/internal/Runtime.h"

namespace svg {

class EventTarget;

// The native target of a script object (document objects and globals: `container`'s).
EventTarget* getEventTarget(JSContext* cx, JS::HandleObject object, Container* container);
// The script object of a native target; null without a current container.
JSObject* getEventTargetObject(JSContext* cx, EventTarget* target);

bool eventtarget_addEventListener(JSContext* cx, unsigned argc, JS::Value* vp);
bool eventtarget_removeEventListener(JSContext* cx, unsigned argc, JS::Value* vp);
bool eventtarget_addEventListenerNS(JSContext* cx, unsigned argc, JS::Value* vp);
bool eventtarget_removeEventListenerNS(JSContext* cx, unsigned argc, JS::Value* vp);

// A class of a later binding whose objects are event targets of `kind` (timers, images,
// requests): `target` gives the native of such an object.
void registerEventTargetClass(const JSClass* clasp, EventTarget* (*target)(JSObject* object));

} // namespace svg
