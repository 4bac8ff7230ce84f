// Script objects of events: `Event` and its subclasses (TimeEvent, UIEvent, MouseEvent,
// TextEvent, KeyboardEvent, WheelEvent, StorageEvent, COMEvent, ProgressEvent, HIDEvent), one
// cached object per event whose members read the event's fields live.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Buffers.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <js/experimental/TypedData.h>

#include <cstring>

namespace svg {

namespace {

// Runs when the collector frees an event object and makes the Event drop its reference to it. An
// object whose private pointer is already null has no Event left to tell.
void event_finalize(JS::GCContext*, JSObject* object)
{
    auto* event = jsa::privateOf<Event>(object);
    if (!event)
        return;
    ScriptRef* ref = event->scriptObject();
    // Read without a barrier because this runs during finalisation, when a normal read could bring
    // a dying object back into view.
    JSObject* current = ref ? ref->object.unbarrieredGet() : nullptr;
    // The Event may already have a newer object. If object A dies after B was made for the same
    // event, A's finaliser sees B here and leaves the reference alone.
    if (ref && (!current || current == object))
        event->forgetScriptObject();
}

// Finalisation is the only hook in use; the subclasses below share this table.
const JSClassOps kEventOps = {nullptr, nullptr,        nullptr, nullptr, nullptr,
                              nullptr, event_finalize, nullptr, nullptr, nullptr};
// Foreground finalisation keeps event_finalize on the engine's own thread, which matters because
// it changes the Event. The reserved slot holds the private Event pointer.
const JSClass kEventClass = {
    "Event", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kEventOps, nullptr, nullptr, nullptr};

// Bounds the class table. defineEventSubclasses indexes the table without a check, so a new row in
// kSubclasses needs a larger value here.
constexpr int32_t kEventClasses = 11; // 0 Event ... 9 ProgressEvent, 10 HIDEvent

// The classes of the event classes (0 `Event`; the subclasses register theirs).
const JSClass* gs_aEventClasses[kEventClasses] = {&kEventClass};

// Getters sit on prototypes, so a script can call them with any `this`. The private pointer is
// read as an Event only if the object's class is in the table; everything else gives null, and the
// callers turn that into a default result instead of an exception.
Event* thisEvent(const JS::CallArgs& args)
{
    if (!args.thisv().isObject())
        return nullptr;
    JSObject* object = &args.thisv().toObject();
    const JSClass* clasp = JS::GetClass(object);
    // Classes are compared by address. Entries not registered yet are null and are skipped.
    for (const JSClass* known : gs_aEventClasses)
        if (known && known == clasp)
            return jsa::privateOf<Event>(object);
    return nullptr;
}

// Shared by both target getters. A foreign `this` behaves like an event without a target and reads
// as null.
bool targetGetter(JSContext* cx, const JS::CallArgs& args, bool current)
{
    Event* event = thisEvent(args);
    EventTarget* target = event ? (current ? event->currentTarget() : event->target()) : nullptr;
    args.rval().setObjectOrNull(getEventTargetObject(cx, target));
    return true;
}

bool target(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return targetGetter(cx, JS::CallArgsFromVp(argc, vp), false);
}

bool currentTarget(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return targetGetter(cx, JS::CallArgsFromVp(argc, vp), true);
}

// The name is looked up from the event's numeric type on each read.
bool type(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Event* event = thisEvent(args);
    if (!event) {
        args.rval().setUndefined();
        return true;
    }
    return JS_NewStringValue(cx, Event::getEventName(event->type()), args.rval());
}

// Null for every object; `this` is not examined.
bool namespaceURI(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    return true;
}

// A foreign `this` reads as false here, whereas `type` gives undefined.
bool cancelable(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Event* event = thisEvent(args);
    args.rval().setBoolean(event && event->cancelable());
    return true;
}

bool defaultPrevented(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Event* event = thisEvent(args);
    args.rval().setBoolean(event && event->defaultPrevented());
    return true;
}

// Sets a flag on the Event and does nothing else; the propagation itself is not touched from here.
bool stopPropagation(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (Event* event = thisEvent(args))
        event->setStopPropagation(true);
    args.rval().setUndefined();
    return true;
}

// On an event that cannot be cancelled the call is silently ignored, so defaultPrevented keeps its
// value.
bool preventDefault(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (Event* event = thisEvent(args); event && event->cancelable())
        event->setDefaultPrevented(true);
    args.rval().setUndefined();
    return true;
}

// Scripts can neither delete nor redefine these accessors. They are not enumerable, so a for-in
// loop over an event does not list them.
constexpr uint8_t kAttrs = JSPROP_PERMANENT;

const JSPropertySpec kEventProperties[] = {JS_PSG("target", target, kAttrs),
                                           JS_PSG("currentTarget", currentTarget, kAttrs),
                                           JS_PSG("type", type, kAttrs),
                                           JS_PSG("namespaceURI", namespaceURI, kAttrs),
                                           JS_PSG("cancelable", cancelable, kAttrs),
                                           JS_PSG("defaultPrevented", defaultPrevented, kAttrs),
                                           JS_PS_END};

// Flags of 0 leave the functions replaceable by scripts, unlike the accessors above.
const JSFunctionSpec kEventFunctions[] = {JS_FN("stopPropagation", stopPropagation, 0, 0),
                                          JS_FN("preventDefault", preventDefault, 0, 0), JS_FS_END};

// --- the subclasses --------------------------------------------------------------------------

template <class T> T* thisEventAs(const JS::CallArgs& args)
{
    // The cast tests the C++ type rather than the script class, so a getter inherited through the
    // prototype chain also works for derived events. A null from thisEvent stays null.
    return dynamic_cast<T*>(thisEvent(args));
}

// Returns true so that a getter can return this call directly; no exception is raised.
bool undefinedResult(const JS::CallArgs& args)
{
    args.rval().setUndefined();
    return true;
}

bool timeDetail(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<TimeEvent>(args);
    if (!e)
        return undefinedResult(args);
    args.rval().setInt32(e->detail);
    return true;
}

bool uiDetail(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<UIEvent>(args);
    if (!e)
        return undefinedResult(args);
    args.rval().setInt32(e->detail());
    return true;
}

enum MouseField { SCREEN_X, SCREEN_Y, CLIENT_X, CLIENT_Y, BUTTON, WHICH };

// The property table needs one plain native function per property. The field is therefore a
// template argument, and the switch is decided by a constant.
template <MouseField F> bool mouseField(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<MouseEvent>(args);
    if (!e)
        return undefinedResult(args);
    switch (F) {
    case SCREEN_X:
        args.rval().setInt32(e->screenX);
        break;
    case SCREEN_Y:
        args.rval().setInt32(e->screenY);
        break;
    case CLIENT_X:
        // Client coordinates are passed as doubles and keep any fraction, while the screen
        // coordinates above are integers.
        args.rval().setNumber(static_cast<double>(e->clientX));
        break;
    case CLIENT_Y:
        args.rval().setNumber(static_cast<double>(e->clientY));
        break;
    case BUTTON:
        args.rval().setInt32(e->button);
        break;
    case WHICH:
        // `which` counts from 1: button 0 gives 1 and button 2 gives 3. Adding in double avoids
        // integer overflow.
        args.rval().setNumber(static_cast<double>(e->button) + 1);
        break;
    }
    return true;
}

bool relatedTarget(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<MouseEvent>(args);
    // Null is set first, so a foreign `this`, a missing target and a target that is not an element
    // all give the same answer.
    args.rval().setNull();
    // The kind test makes the cast to Element valid. A calling container is required as well, so
    // outside a document's call the result stays null.
    if (e && e->relatedTarget && e->relatedTarget->targetKind() == EventTarget::TARGET_ELEMENT && ms_cx.container)
        args.rval().setObjectOrNull(getElementObject(cx, static_cast<Element*>(e->relatedTarget)));
    return true;
}

bool textData(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<TextEvent>(args);
    if (!e)
        return undefinedResult(args);
    return jsa::utf8Value(cx, e->text, args.rval());
}

// Keyboard modifier flags.
constexpr int32_t kControl = 0x01, kShift = 0x02, kAlt = 0x04, kMeta = 0x08, kAltGraph = 0x10, kCapsLock = 0x20,
                  kNumLock = 0x40, kScrollLock = 0x80;

bool keyIdentifier(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<KeyboardEvent>(args);
    if (!e)
        return undefinedResult(args);
    return jsa::utf8Value(cx, getKeyIdentifierString(e->keyIdentifier), args.rval());
}

// Tests exactly one bit, so AltGraph does not count as Alt or Control here. With keyState 0x10
// altKey is false, although getModifierState("Alt") is true.
template <int32_t Flag> bool modifierKey(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<KeyboardEvent>(args);
    args.rval().setBoolean(e && (e->keyState & Flag));
    return true;
}

bool getModifierState(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The answer is false unless a rule below matches, which covers each early exit.
    args.rval().setBoolean(false);
    auto* e = thisEventAs<KeyboardEvent>(args);
    std::string name;
    // A failing string conversion, for example a toString that throws, is swallowed and the script
    // simply gets false.
    if (!e || args.length() < 1 || !jsa::toUTF8(cx, args[0], name)) {
        JS_ClearPendingException(cx);
        return true;
    }
    // Names are compared through their key codes, not as text, so the argument and the rule keys
    // go through the same lookup.
    const int32_t code = getKeyIdentifierFromString(name);
    const int32_t s = e->keyState;
    // AltGraph and Control+Alt stand for each other. State 0x05 (Control and Alt) turns "AltGraph"
    // on, and state 0x10 (AltGraph alone) turns both "Alt" and "Control" on.
    struct Rule {
        const char* key;
        bool on;
    } const rules[] = {{"Alt", (s & (kAlt | kAltGraph)) != 0},
                       {"AltGraph", (s & kAltGraph) || (s & (kControl | kAlt)) == (kControl | kAlt)},
                       {"CapsLock", (s & kCapsLock) != 0},
                       {"Control", (s & (kControl | kAltGraph)) != 0},
                       {"Meta", (s & kMeta) != 0},
                       {"NumLock", (s & kNumLock) != 0},
                       {"Scroll", (s & kScrollLock) != 0},
                       {"Shift", (s & kShift) != 0}};
    // A negative code matches no rule. Without that test an unknown name could equal a rule key
    // that the lookup does not know either.
    for (const Rule& r : rules)
        if (code >= 0 && code == getKeyIdentifierFromString(r.key)) {
            args.rval().setBoolean(r.on);
            break;
        }
    return true;
}

// wheelDelta and deltaY share the vertical version, so they always agree; deltaX uses the
// horizontal one.
template <bool Horizontal> bool wheelDelta(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<WheelEvent>(args);
    if (!e)
        return undefinedResult(args);
    args.rval().setInt32(Horizontal ? e->deltah : e->delta);
    return true;
}

bool portNumber(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<COMEvent>(args);
    if (!e || !e->report)
        return undefinedResult(args);
    args.rval().setInt32(e->report->port);
    return true;
}

// Slot numbers of COM events must stay within the four slots that kCOMEventClass reserves.
constexpr uint32_t kCOMBytesSlot = jsa::kPrivateSlot + 2;

// A copy of the report's bytes as a Uint8Array, made on first read and kept by the object.
bool comBytes(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<COMEvent>(args);
    if (!e || !e->report) {
        args.rval().setNull();
        return true;
    }
    // `this` is certain to be an object here, since thisEventAs returned an event. It is rooted
    // because the allocations below can trigger a collection.
    JS::RootedObject self(cx, &args.thisv().toObject());
    // Repeated reads return the same array, so bytes that a script has changed stay changed for
    // later reads.
    JS::Value kept = JS::GetReservedSlot(self, kCOMBytesSlot);
    if (kept.isObject()) {
        args.rval().set(kept);
        return true;
    }
    const std::string& data = e->report->data;
    // The array is created in the realm of the result global. If there is none, the event object's
    // own realm is used.
    JS::RootedObject global(cx, jsa::resultGlobal(cx));
    JSAutoRealm realm(cx, global ? global.get() : self.get());
    JS::RootedObject array(cx, JS_NewUint8Array(cx, data.size()));
    // An allocation failure reads as null. Nothing is kept, so the next read tries again.
    if (!array) {
        JS_ClearPendingException(cx);
        args.rval().setNull();
        return true;
    }
    {
        // The raw data pointer is valid only while no collection can move the array. The block
        // ends before the wrapping below, which may allocate.
        JS::AutoCheckCannotGC nogc;
        bool shared = false;
        uint8_t* bytes = JS_GetUint8ArrayData(array, &shared, nogc);
        if (bytes && !data.empty())
            std::memcpy(bytes, data.data(), data.size());
    }
    JS::RootedValue value(cx, JS::ObjectValue(*array));
    {
        // A reserved slot may hold only values from the object's own compartment, so the array is
        // wrapped in that realm before being stored. The wrapped value is also what the script
        // receives.
        JSAutoRealm back(cx, self);
        if (!JS_WrapValue(cx, &value))
            return false;
        JS::SetReservedSlot(self, kCOMBytesSlot, value);
    }
    args.rval().set(value);
    return true;
}

constexpr uint32_t kCOMDataSlot = jsa::kPrivateSlot + 3;

// The report's bytes as a Buffer, made on first read and kept by the object.
bool comData(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<COMEvent>(args);
    if (!e || !e->report) {
        args.rval().setNull();
        return true;
    }
    JS::RootedObject self(cx, &args.thisv().toObject());
    JS::Value kept = JS::GetReservedSlot(self, kCOMDataSlot);
    if (kept.isObject()) {
        args.rval().set(kept);
        return true;
    }
    const std::string& data = e->report->data;
    // getBuffer takes a 32-bit length, so the size is capped at INT32_MAX; a longer report would
    // be cut there.
    JS::RootedObject buffer(cx, getBuffer(ms_cx.container, cx, reinterpret_cast<const uint8_t*>(data.data()),
                                          static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX))));
    if (!buffer) {
        args.rval().setNull();
        return true;
    }
    JS::SetReservedSlot(self, kCOMDataSlot, JS::ObjectValue(*buffer));
    args.rval().setObject(*buffer);
    return true;
}

// Translates report kinds into the values of kHIDConstants: 1, 2, 3 and 5 become 0, 1, 2 and 3. A
// kind of 5 therefore reads as HID_REPORT_FEATURE.
bool hidAction(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<HIDEvent>(args);
    args.rval().setNull();
    if (!e || !e->report)
        return true;
    switch (e->report->kind()) {
    case 1:
        args.rval().setInt32(0);
        break;
    case 2:
        args.rval().setInt32(1);
        break;
    case 3:
        args.rval().setInt32(2);
        break;
    case 5:
        args.rval().setInt32(3);
        break;
    // Other kinds keep the null set at the start.
    default:
        break;
    }
    return true;
}

// Filled once by createEventObject and only read afterwards. It needs the second slot reserved by
// kHIDEventClass.
constexpr uint32_t kHIDReportSlot = jsa::kPrivateSlot + 1;

// Unlike the report, the device object is not kept in a slot; each read asks the host hook again.
bool hidDevice(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<HIDEvent>(args);
    args.rval().setNull();
    if (!e || !e->report || !e->report->device || !HostHooks::ms_pfnGetHID || !ms_cx.topLevel)
        return true;
    JSObject* device = HostHooks::ms_pfnGetHID(cx, ms_cx.topLevel, e->report->device);
    // A failed lookup is not reported to the script, which sees null instead of an exception.
    if (!device)
        JS_ClearPendingException(cx);
    args.rval().setObjectOrNull(device);
    return true;
}

// The report object made with the event object (input and feature reports), else null.
bool hidReport(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    // The type test must come before the slot is read, because objects of most other event classes
    // have no slot with this number.
    if (thisEventAs<HIDEvent>(args))
        args.rval().set(JS::GetReservedSlot(&args.thisv().toObject(), kHIDReportSlot));
    return true;
}

// --- StorageEvent ----------------------------------------------------------------------------

enum StorageField { KEY, OLD_VALUE, NEW_VALUE };

template <StorageField F> bool storageText(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<StorageEvent>(args);
    // Without change information the key is an empty string and both values are null.
    if (!e || !e->info) {
        if (F == KEY)
            args.rval().setString(JS_GetEmptyString(cx));
        else
            args.rval().setNull();
        return true;
    }
    const StorageTriggerInfo& info = *e->info;
    using Op = StorageTriggerInfo;
    const int32_t op = info.operation;
    // Added carries key and new value, Removed carries key and old value, Changed carries all
    // three and Cleared none. Removing "a" thus gives key "a", its old value, and null as
    // newValue.
    const bool present = F == KEY         ? op != Op::Cleared
                         : F == OLD_VALUE ? (op == Op::Changed || op == Op::Removed)
                                          : (op == Op::Added || op == Op::Changed);
    // Null means the operation has no such value. A stored empty string still comes out as "", so
    // scripts can tell the two apart.
    if (!present) {
        args.rval().setNull();
        return true;
    }
    return jsa::utf8Value(cx, F == KEY ? info.key : F == OLD_VALUE ? info.oldValue : info.newValue, args.rval());
}

bool storageUrl(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<StorageEvent>(args);
    if (!e || !e->info)
        return undefinedResult(args);
    return jsa::utf8Value(cx, e->info->uri.toString(false), args.rval());
}

// The storage object of the calling document for the change's area (null while there is none).
bool storageArea(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<StorageEvent>(args);
    if (!e || !e->info)
        return undefinedResult(args);
    // Looked up in the document whose script is reading, so two documents handling the same event
    // each get their own storage object.
    ScriptRef* storage = ms_cx.container ? ms_cx.container->getWebStorageObject(e->info->area) : nullptr;
    JS::RootedValue value(cx, JS::ObjectOrNullValue(jsa::refObject(storage)));
    // The storage object may live in another compartment than the running code, so it is wrapped
    // before it is returned.
    if (value.isObject() && !JS_WrapValue(cx, &value))
        return false;
    args.rval().set(value);
    return true;
}

// --- ProgressEvent ---------------------------------------------------------------------------

bool lengthComputable(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<ProgressEvent>(args);
    if (!e)
        return undefinedResult(args);
    args.rval().setBoolean(e->lengthComputable);
    return true;
}

// Both counters use the long long conversion, so totals beyond the 32-bit range are not cut.
template <bool Total> bool progressCount(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* e = thisEventAs<ProgressEvent>(args);
    if (!e)
        return undefinedResult(args);
    return JS_NewLongLongValue(cx, Total ? e->total : e->loaded, args.rval());
}

// Common to the subclasses that keep nothing but the private Event pointer. COM and HID events
// need more slots and spell out their own flags.
constexpr uint32_t kEventFlags = JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE;
const JSClass kTimeEventClass = {"TimeEvent", kEventFlags, &kEventOps, nullptr, nullptr, nullptr};
const JSClass kUIEventClass = {"UIEvent", kEventFlags, &kEventOps, nullptr, nullptr, nullptr};
const JSClass kMouseEventClass = {"MouseEvent", kEventFlags, &kEventOps, nullptr, nullptr, nullptr};
const JSClass kTextEventClass = {"TextEvent", kEventFlags, &kEventOps, nullptr, nullptr, nullptr};
const JSClass kKeyboardEventClass = {"KeyboardEvent", kEventFlags, &kEventOps, nullptr, nullptr, nullptr};
const JSClass kWheelEventClass = {"WheelEvent", kEventFlags, &kEventOps, nullptr, nullptr, nullptr};
// Beyond the private pointer, the extra slots keep the `bytes` and `data` objects once they are
// made.
const JSClass kCOMEventClass = {
    "COMEvent", JSCLASS_HAS_RESERVED_SLOTS(4) | JSCLASS_FOREGROUND_FINALIZE, &kEventOps, nullptr, nullptr, nullptr};
const JSClass kStorageEventClass = {"StorageEvent", kEventFlags, &kEventOps, nullptr, nullptr, nullptr};
const JSClass kProgressEventClass = {"ProgressEvent", kEventFlags, &kEventOps, nullptr, nullptr, nullptr};
const JSClass kHIDEventClass = {
    "HIDEvent", JSCLASS_HAS_RESERVED_SLOTS(2) | JSCLASS_FOREGROUND_FINALIZE, &kEventOps, nullptr, nullptr, nullptr};

const JSPropertySpec kTimeEventProperties[] = {JS_PSG("detail", timeDetail, kAttrs), JS_PS_END};
const JSPropertySpec kUIEventProperties[] = {JS_PSG("detail", uiDetail, kAttrs), JS_PS_END};
const JSPropertySpec kMouseEventProperties[] = {
    JS_PSG("screenX", mouseField<SCREEN_X>, kAttrs), JS_PSG("screenY", mouseField<SCREEN_Y>, kAttrs),
    JS_PSG("clientX", mouseField<CLIENT_X>, kAttrs), JS_PSG("clientY", mouseField<CLIENT_Y>, kAttrs),
    JS_PSG("button", mouseField<BUTTON>, kAttrs),    JS_PSG("which", mouseField<WHICH>, kAttrs),
    JS_PSG("relatedTarget", relatedTarget, kAttrs),  JS_PS_END};
const JSPropertySpec kTextEventProperties[] = {JS_PSG("data", textData, kAttrs), JS_PS_END};
const JSPropertySpec kKeyboardEventProperties[] = {
    JS_PSG("keyIdentifier", keyIdentifier, kAttrs),  JS_PSG("ctrlKey", modifierKey<kControl>, kAttrs),
    JS_PSG("shiftKey", modifierKey<kShift>, kAttrs), JS_PSG("altKey", modifierKey<kAlt>, kAttrs),
    JS_PSG("metaKey", modifierKey<kMeta>, kAttrs),   JS_PS_END};
const JSFunctionSpec kKeyboardEventFunctions[] = {JS_FN("getModifierState", getModifierState, 1, 0), JS_FS_END};
const JSPropertySpec kWheelEventProperties[] = {JS_PSG("wheelDelta", wheelDelta<false>, kAttrs),
                                                JS_PSG("deltaX", wheelDelta<true>, kAttrs),
                                                JS_PSG("deltaY", wheelDelta<false>, kAttrs), JS_PS_END};
const JSPropertySpec kCOMEventProperties[] = {JS_PSG("portNumber", portNumber, kAttrs),
                                              JS_PSG("bytes", comBytes, kAttrs), JS_PSG("data", comData, kAttrs),
                                              JS_PS_END};
const JSPropertySpec kStorageEventProperties[] = {
    JS_PSG("key", storageText<KEY>, kAttrs),           JS_PSG("oldValue", storageText<OLD_VALUE>, kAttrs),
    JS_PSG("newValue", storageText<NEW_VALUE>, kAttrs), JS_PSG("url", storageUrl, kAttrs),
    JS_PSG("storageArea", storageArea, kAttrs),         JS_PS_END};
const JSPropertySpec kProgressEventProperties[] = {JS_PSG("lengthComputable", lengthComputable, kAttrs),
                                                   JS_PSG("loaded", progressCount<false>, kAttrs),
                                                   JS_PSG("total", progressCount<true>, kAttrs), JS_PS_END};
const JSPropertySpec kHIDEventProperties[] = {JS_PSG("action", hidAction, kAttrs), JS_PSG("device", hidDevice, kAttrs),
                                              JS_PSG("report", hidReport, kAttrs), JS_PS_END};
// These numbers must match what hidAction returns. The null name ends the list.
const JSConstIntSpec kHIDConstants[] = {{"HID_DEVICE_PLUGGED", 0},
                                        {"HID_DEVICE_REMOVED", 1},
                                        {"HID_REPORT_IN", 2},
                                        {"HID_REPORT_FEATURE", 3},
                                        {nullptr, 0}};

// Describes one subclass for defineEventSubclasses. Rows must list a parent before its children,
// because the parent's prototype is fetched from the runtime while the child is defined:
// WheelEvent (6) needs MouseEvent (3), which needs UIEvent (2).
struct SubclassSpec {
    // Serves both as index into gs_aEventClasses and as offset from SLOT_EVENT_PROTO.
    int32_t eventClass;
    const JSClass* clasp;
    int32_t parent; // event class of the parent prototype
    const JSPropertySpec* properties;
    // Null when the subclass adds no functions.
    const JSFunctionSpec* functions;
};

// In definition order.
const SubclassSpec kSubclasses[] = {
    {1, &kTimeEventClass, 0, kTimeEventProperties, nullptr},
    {2, &kUIEventClass, 0, kUIEventProperties, nullptr},
    {3, &kMouseEventClass, 2, kMouseEventProperties, nullptr},
    {4, &kTextEventClass, 2, kTextEventProperties, nullptr},
    {5, &kKeyboardEventClass, 2, kKeyboardEventProperties, kKeyboardEventFunctions},
    {6, &kWheelEventClass, 3, kWheelEventProperties, nullptr},
    {7, &kStorageEventClass, 0, kStorageEventProperties, nullptr},
    {8, &kCOMEventClass, 0, kCOMEventProperties, nullptr},
    {9, &kProgressEventClass, 0, kProgressEventProperties, nullptr},
    {10, &kHIDEventClass, 0, kHIDEventProperties, nullptr},
};

} // namespace

// Index 0 and anything out of range are ignored, so the base class cannot be replaced. Once
// registered, a class is accepted by thisEvent, which means the private pointer of its objects
// must be an Event.
void registerEventClass(int32_t eventClass, const JSClass* clasp)
{
    if (eventClass > 0 && eventClass < kEventClasses)
        gs_aEventClasses[eventClass] = clasp;
}

// Creates the root of the prototype chain. The result has to be in SLOT_EVENT_PROTO before
// defineEventSubclasses runs, since that is where the direct subclasses look for their parent.
JSObject* getEventProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kEventClass, &no_constructor, 0, kEventProperties, kEventFunctions);
}

// Creates the subclass prototypes and stores each in its runtime slot, where createEventObject
// finds it.
void defineEventSubclasses(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject global)
{
    for (const SubclassSpec& spec : kSubclasses) {
        // The class table is shared by all runtimes, while the prototypes are stored per runtime.
        // Registering the same class again for another runtime changes nothing.
        gs_aEventClasses[spec.eventClass] = spec.clasp;
        JS::RootedObject parent(cx, runtime->slot(static_cast<ScriptSlot>(SLOT_EVENT_PROTO + spec.parent)));
        JS::RootedObject proto(
            cx, jsa::initClass(cx, global, parent, spec.clasp, &no_constructor, 0, spec.properties, spec.functions));
        // If a prototype cannot be made its slot is left as it was, and the loop goes on with the
        // next class.
        if (proto)
            runtime->setSlot(static_cast<ScriptSlot>(SLOT_EVENT_PROTO + spec.eventClass), proto);
        // The constants go on the constructor, so scripts write HIDEvent.HID_REPORT_IN.
        if (proto && spec.clasp == &kHIDEventClass) {
            JS::RootedObject constructor(cx, JS_GetConstructor(cx, proto));
            if (constructor)
                JS_DefineConstInts(cx, constructor, kHIDConstants);
        }
        // Clears any failure of this round, so that it neither disturbs the next class nor
        // surfaces later in unrelated script.
        JS_ClearPendingException(cx);
    }
}

// Makes the script object for an event and returns a reference to it, or null if the class is
// unknown or has no prototype in this runtime.
ScriptRef* createEventObject(JSContext* cx, Container*, Event* event, int32_t eventClass)
{
    ScriptRuntime* runtime = runtimeForCall(cx);
    if (!runtime || eventClass < 0 || eventClass >= kEventClasses || !gs_aEventClasses[eventClass])
        return nullptr;
    JS::RootedObject proto(cx, runtime->slot(static_cast<ScriptSlot>(SLOT_EVENT_PROTO + eventClass)));
    if (!proto)
        return nullptr;
    // Event objects are created in the shared global's realm, whichever document asks, so they
    // match the prototypes held by the runtime.
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    JSAutoRealm realm(cx, shared);
    JS::RootedObject object(cx, JS_NewObjectWithGivenProto(cx, gs_aEventClasses[eventClass], proto));
    if (!object)
        return nullptr;
    // The object holds a plain pointer and does not keep the Event alive. It is set before
    // anything else can run, because the getters and the finaliser depend on it.
    jsa::setPrivate(object, event);
    if (eventClass == 10) {
        // Input and feature reports reach the script with the event object.
        auto* hid = dynamic_cast<HIDEvent*>(event);
        JSObject* report = nullptr;
        // Plugging and removal carry no report object. For input and feature reports the host hook
        // and the runtime's root must both be present.
        if (hid && hid->report && HostHooks::ms_pfnGetHIDReport && runtime->root &&
            (hid->report->kind() == OrderedReport::HID_INPUT || hid->report->kind() == OrderedReport::HID_FEATURE)) {
            report = HostHooks::ms_pfnGetHIDReport(cx, runtime->root, hid->report);
            if (!report)
                JS_ClearPendingException(cx);
        }
        // The report is rooted and then wrapped for the shared realm, because the hook may have
        // made it elsewhere. If wrapping fails, the event is still delivered, with a null report.
        JS::RootedValue value(cx, JS::ObjectOrNullValue(report));
        if (report && !JS_WrapValue(cx, &value)) {
            JS_ClearPendingException(cx);
            value.setNull();
        }
        // Written even when there is no report, so `report` reads as null rather than undefined.
        JS::SetReservedSlot(object, kHIDReportSlot, value);
    }
    return jsa::refForNew(cx, object);
}

// Goes through the Event instead of calling createEventObject, so an object that already exists is
// reused. A null event gives null.
JSObject* getEventObject(JSContext* cx, Container* container, Event* event)
{
    return event ? jsa::refObject(event->getEventObject(cx, container)) : nullptr;
}

} // namespace svg
