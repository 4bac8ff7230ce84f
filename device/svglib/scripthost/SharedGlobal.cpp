// The shared "ECMAScript" global of a runtime root, built in its fixed order, and what a
// document global gets on top of it.
//
// A shared name is copied into a document global at its first read (a getter-backed one, such as
// localStorage or top, is evaluated then and its value kept); an assignment then changes only
// that document's copy. Assigning "$" or "jPlenar" logs "jPlenar cannot be overridden. You must
// you the jPlenar library from the system." at level 4 and is ignored when the shared global has
// the name, or throws DOMException 7 when it has not. Date.localTime takes the second below a
// negative millisecond time (floor), so times before 1970 are not one second late.
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Buffers.h"
#include "device/svglib/script/internal/Modules.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/script/internal/ValueObjects.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "utils/QOVIPInfo.h"
#include "utils/QOVSerial.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

namespace svg {

namespace {

// The document global's class as scripts see it (they may not construct it).
const JSClass kSVGGlobalProtoClass = {"SVGGlobal", 0, nullptr, nullptr, nullptr, nullptr};
// None of the natives below reads its `this` object: they take their data from ms_cx, from
// QOVSerial or from the system. The objects of these classes therefore carry no state, and
// defineSingleton sets the private of those that have a slot for one to null.
const JSClass kDeviceInfoClass = {"DeviceInfo", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};
const JSClass kNavigatorClass = {"Navigator", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};
const JSClass kScreenClass = {"Screen", 0, nullptr, nullptr, nullptr, nullptr};

// Without JSPROP_ENUMERATE a name defined with these flags also stays out of for-in loops, besides
// refusing assignment and delete.
constexpr uint8_t kReadOnly = JSPROP_READONLY | JSPROP_PERMANENT;

// Stores a prototype or singleton in its runtime slot. A null, from a step that failed, is
// skipped, so later steps can test the slot to see whether what they build on exists.
void keep(ScriptRuntime* runtime, ScriptSlot slot, JSObject* proto)
{
    if (proto)
        runtime->setSlot(slot, proto);
}

// Returns the converter's verdict, which a native passes straight on to the engine: on false the
// script sees the conversion's exception.
bool setString(JSContext* cx, const JS::CallArgs& args, const std::string& text)
{
    return jsa::utf8Value(cx, text, args.rval());
}

// Null stands for a value the device does not have, so a script can tell it from one that is
// present but empty.
bool setOptionalString(JSContext* cx, const JS::CallArgs& args, bool has, const std::string& text)
{
    if (!has) {
        args.rval().setNull();
        return true;
    }
    return setString(cx, args, text);
}

// The root the running script belongs to: the one set directly in ms_cx, else the one above the
// current container. It is null when neither is set, which each caller has to handle; the string
// getters answer with an empty string then.
TopLevel* currentRoot()
{
    return ms_cx.topLevel ? ms_cx.topLevel : (ms_cx.container ? ms_cx.container->topLevel() : nullptr);
}

// --- global properties ---------------------------------------------------------------------

bool multiScreenIdGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TopLevel* root = currentRoot();
    return setString(cx, args, root ? root->screenId() : std::string());
}

// Hands the text to the root, and does nothing without a root or an argument. It does not throw: a
// value that cannot be turned into a string leaves the id as it was.
bool multiScreenIdSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    std::string text;
    TopLevel* root = currentRoot();
    if (!root || args.length() < 1)
        return true;
    if (!jsa::toUTF8(cx, args[0], text)) {
        // A native that returns true must not leave an exception pending, or it would surface at
        // some later, unrelated call. The natives here clear it wherever they choose to ignore a
        // failure.
        JS_ClearPendingException(cx);
        return true;
    }
    root->setScreenId(text);
    return true;
}

bool deviceNameGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TopLevel* root = currentRoot();
    return setString(cx, args, root ? root->deviceName() : std::string());
}

// Needs neither a root nor a container, since the serial number belongs to the device and not to a
// document.
bool serialNumberGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return setString(cx, args, QOVSerial::ms_strSerialNumber);
}

bool hidGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    ScriptRuntime* runtime = runtimeForCall(cx);
    args.rval().setObjectOrNull(getHIDListObject(cx, runtime, currentRoot()));
    return true;
}

// `area` is 1 for localStorage and 0 for sessionStorage, as the two getters below pass it. The
// storage object is asked of the container whose script is running.
bool storageGet(JSContext*, const JS::CallArgs& args, int32_t area)
{
    ScriptRef* storage = ms_cx.container ? ms_cx.container->getWebStorageObject(area) : nullptr;
    args.rval().setObjectOrNull(jsa::refObject(storage));
    return true;
}

bool localStorageGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return storageGet(cx, JS::CallArgsFromVp(argc, vp), 1);
}

bool sessionStorageGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return storageGet(cx, JS::CallArgsFromVp(argc, vp), 0);
}

// Yields the global of the document whose script is running, taken from ms_cx. The getter is
// defined once on the shared global, so it must look the document up at the call and cannot hold
// one.
bool windowGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(jsa::documentGlobal(ms_cx.container));
    return true;
}

// Only the root's top document gets an object here, its own global. A document embedded in another
// gets null and not the outer document's global, so a script can test `top` to learn whether it is
// embedded.
bool topGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Container* container = ms_cx.container;
    const bool top = container && container->topLevel() && container->topLevel()->topContainer() == container;
    args.rval().setObjectOrNull(top ? jsa::documentGlobal(container) : nullptr);
    return true;
}

const JSPropertySpec kGlobalProperties[] = {
    JS_PSGS("MULTI_SCREEN_ID", multiScreenIdGet, multiScreenIdSet, JSPROP_PERMANENT),
    JS_PSG("DEVICE_NAME", deviceNameGet, JSPROP_PERMANENT),
    JS_PSG("SERIAL_NUMBER", serialNumberGet, JSPROP_PERMANENT),
    JS_PSG("HID", hidGet, JSPROP_PERMANENT),
    JS_PSG("localStorage", localStorageGet, JSPROP_PERMANENT),
    JS_PSG("sessionStorage", sessionStorageGet, JSPROP_PERMANENT),
    JS_PSG("window", windowGet, JSPROP_PERMANENT),
    JS_PSG("top", topGet, JSPROP_PERMANENT),
    JS_PS_END};

// --- global functions ----------------------------------------------------------------------

bool alert(JSContext* cx, unsigned argc, JS::Value* vp)
{
    // Passes the text to the current document's jscriptAlert and returns undefined. Without an
    // argument or a container the call has no effect.
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    std::string text;
    if (args.length() < 1 || !ms_cx.container)
        return true;
    if (!jsa::toUTF8(cx, args[0], text)) {
        JS_ClearPendingException(cx);
        return true;
    }
    ms_cx.container->jscriptAlert(text);
    return true;
}

// Takes a level and a text, both required. Any failure to convert either of them drops the message
// without throwing into the script, so logging cannot stop a script.
bool logAtLevel(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    int32_t level = 0;
    std::string text;
    // The order of the tests matters: the count is checked before args[0] is converted. The clear
    // in the branch is for the conversion, the one test here that can leave an exception.
    if (args.length() < 2 || !ms_cx.container || !JS_ValueToInt(cx, args[0], &level)) {
        JS_ClearPendingException(cx);
        return true;
    }
    if (!jsa::toUTF8(cx, args[1], text)) {
        JS_ClearPendingException(cx);
        return true;
    }
    // Limits the level to the range of the LOG_LEVEL constants below: 9 is logged as 5 (fatal) and
    // -1 as 0 (trace).
    ms_cx.container->jscriptLog(std::clamp(level, 0, 5), text);
    return true;
}

// Asks the container to follow a link. The request is only handed over here, and the script gets
// undefined whatever becomes of it.
bool gotoLocation(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    std::string url;
    if (args.length() < 1 || !ms_cx.container)
        return true;
    if (!jsa::toUTF8(cx, args[0], url)) {
        JS_ClearPendingException(cx);
        return true;
    }
    // The link is stamped with the script's current time as a raw tick count, or with 0 while that
    // time is unresolved, as an unresolved time has no count to pass on.
    ms_cx.container->requestHyperlinkTo(url, ms_cx.time.isResolved() ? ms_cx.time.ticks.count() : 0);
    return true;
}

// Looks up one of three built-in modules by its exact name. An unknown name such as "Net" gives
// null and no exception, and so does a known module whose slot is empty because it was not built.
bool require(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    if (args.length() < 1)
        return true;
    const char* name = jsa::toPoolUTF8(cx, args[0]);
    ScriptRuntime* runtime = runtimeForCall(cx);
    // Covers two cases at once: a name that could not be converted, which may leave an exception,
    // and a call with no runtime to read the slots from.
    if (!name || !runtime) {
        JS_ClearPendingException(cx);
        return true;
    }
    JSObject* module = nullptr;
    if (std::strcmp(name, "events") == 0)
        module = runtime->slot(SLOT_EVENTS_MODULE);
    else if (std::strcmp(name, "net") == 0)
        module = runtime->slot(SLOT_NET_MODULE);
    else if (std::strcmp(name, "dgram") == 0)
        module = runtime->slot(SLOT_DGRAM_MODULE);
    args.rval().setObjectOrNull(module);
    return true;
}

// URL requests, feeds, shared variables and serial ports join with their classes (the timers
// are defined with theirs).
const JSFunctionSpec kGlobalFunctions[] = {JS_FN("gotoLocation", gotoLocation, 1, 0),
                                           JS_FN("alert", alert, 1, 0),
                                           JS_FN("logAtLevel", logAtLevel, 2, 0),
                                           JS_FN("addEventListener", eventtarget_addEventListener, 2, 0),
                                           JS_FN("removeEventListener", eventtarget_removeEventListener, 2, 0),
                                           JS_FN("addEventListenerNS", eventtarget_addEventListenerNS, 3, 0),
                                           JS_FN("removeEventListenerNS", eventtarget_removeEventListenerNS, 3, 0),
                                           JS_FN("require", require, 1, 0),
                                           JS_FS_END};

// The GETURL values are separate bits, so a script can combine them: 1 | 4 = 5 asks for caching
// and for checking. The LOG_LEVEL values are consecutive from 0 to 5, the range logAtLevel clamps
// to. The null name ends the list.
const JSConstIntSpec kGlobalConstInts[] = {{"GETURL_CACHE_CONTENT", 1}, {"GETURL_TRACK_CHANGES", 2},
                                           {"GETURL_ALWAYS_CHECK", 4},  {"LOG_LEVEL_TRACE", 0},
                                           {"LOG_LEVEL_DEBUG", 1},      {"LOG_LEVEL_INFO", 2},
                                           {"LOG_LEVEL_WARN", 3},       {"LOG_LEVEL_ERROR", 4},
                                           {"LOG_LEVEL_FATAL", 5},      {nullptr, 0}};

// --- navigator -----------------------------------------------------------------------------

bool userAgentGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return setString(cx, args, "Morvanel");
}

// The document's time in seconds, converted from a count of nanoseconds: 1500000000 becomes 1.5.
// Without a container it is 0.
bool documentTimeGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const double ns = ms_cx.container ? static_cast<double>(ms_cx.container->currentTime().ticks.count()) : 0.0;
    args.rval().setDouble(ns * 1e-9);
    return true;
}

// Shared by the two clock getters, which differ only in the clock of the root they read. The
// result is null without a root or a global to create the Date in.
bool clockDate(JSContext* cx, const JS::CallArgs& args, bool network)
{
    args.rval().setNull();
    TopLevel* root = currentRoot();
    if (!root)
        return true;
    const int64_t ns = (network ? root->networkClock() : root->wallClock()).count();
    JS::RootedObject global(cx, jsa::resultGlobal(cx));
    if (!global)
        return true;
    // Objects belong to the realm they are created in. Entering the realm of the result's global
    // first gives the Date that global's Date.prototype.
    JSAutoRealm realm(cx, global);
    // A JavaScript Date counts whole milliseconds, so the rest of the nanoseconds is dropped:
    // 1234567890 ns becomes 1234 ms. TimeClip turns a value outside the Date range into an invalid
    // date.
    JSObject* date = JS::NewDateObject(cx, JS::TimeClip(static_cast<double>(ns / 1000000)));
    if (!date) {
        JS_ClearPendingException(cx);
        return true;
    }
    args.rval().setObject(*date);
    return JS_WrapValue(cx, args.rval());
}

bool wallClockGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return clockDate(cx, JS::CallArgsFromVp(argc, vp), false);
}

bool networkClockGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return clockDate(cx, JS::CallArgsFromVp(argc, vp), true);
}

// A constant, the same for every root and document.
bool cloudStageGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return setString(cx, args, "prod");
}

bool audioPlayerGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(getAudioPlayerObject(cx, ms_cx.container));
    // If the player object could not be made, the result is already null at this point. Clearing
    // the exception turns the failure into that null and not into a throw.
    JS_ClearPendingException(cx);
    return true;
}

// The two clocks name a null setter explicitly. In effect they are read-only like the others.
const JSPropertySpec kNavigatorProperties[] = {JS_PSG("userAgent", userAgentGet, JSPROP_PERMANENT),
                                               JS_PSG("qovDocumentTime", documentTimeGet, JSPROP_PERMANENT),
                                               JS_PSGS("qovWallClock", wallClockGet, nullptr, JSPROP_PERMANENT),
                                               JS_PSGS("qovNetworkClock", networkClockGet, nullptr, JSPROP_PERMANENT),
                                               JS_PSG("qovCloudStage", cloudStageGet, JSPROP_PERMANENT),
                                               JS_PSG("qovAudioPlayer", audioPlayerGet, JSPROP_PERMANENT),
                                               JS_PS_END};

// --- screen --------------------------------------------------------------------------------

// The device-pixel box of a document (its viewport's), and the part of it its enclosing
// documents leave visible.
Region documentBox(Container* container)
{
    // The cast also takes care of a null container, as dynamic_cast of a null pointer yields null.
    // Both that and a container which is no Document give a default Region.
    auto* document = dynamic_cast<Document*>(container);
    return document ? document->deviceRegion() : Region{};
}

// Starts from the document's own box and cuts it down by each enclosing document up to the root. A
// box from x 100 to 500 inside one from 0 to 300 becomes 100 to 300, so availX is 100 and
// availWidth is 200.
Region visibleBox(Container* container)
{
    Region box = documentBox(container);
    // Containers in the chain that are not documents are passed over: documentBox would give them
    // a default Region, and intersecting with that would spoil the result.
    for (Container* parent = container ? container->parentContainer() : nullptr; parent;
         parent = parent->parentContainer())
        if (dynamic_cast<Document*>(parent))
            box = box.intersect(documentBox(parent));
    return box;
}

// The AVAIL fields describe the visible part of the running document, WIDTH and HEIGHT the whole
// box of the root's top document, and DEPTH a constant.
enum ScreenField { AVAIL_X, AVAIL_Y, AVAIL_WIDTH, AVAIL_HEIGHT, WIDTH, HEIGHT, DEPTH };

// A property getter gets no argument that says which property is read. Instantiating the template
// once per field gives each property a native of its own.
template <ScreenField field> bool screenGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Container* container = ms_cx.container;
    // Both boxes are worked out anew for each read, so a script sees a layout change at its next
    // read. They are in device pixels, not in the document's user units.
    const Region visible = visibleBox(container);
    TopLevel* root = currentRoot();
    const Region top = documentBox(root ? root->topContainer() : nullptr);
    int32_t value = 0;
    switch (field) {
    case AVAIL_X:
        value = visible.x0;
        break;
    case AVAIL_Y:
        value = visible.y0;
        break;
    case AVAIL_WIDTH:
        value = visible.x1 - visible.x0;
        break;
    case AVAIL_HEIGHT:
        value = visible.y1 - visible.y0;
        break;
    case WIDTH:
        value = top.x1 - top.x0;
        break;
    case HEIGHT:
        value = top.y1 - top.y0;
        break;
    case DEPTH:
        // The same constant serves colorDepth and pixelDepth; it is not queried from the display.
        value = 24;
        break;
    }
    args.rval().setInt32(value);
    return true;
}

// These are getters and not stored values. A document global may keep its copy of the `screen`
// object, yet each read of a property still runs screenGet.
const JSPropertySpec kScreenProperties[] = {JS_PSG("availX", screenGet<AVAIL_X>, JSPROP_PERMANENT),
                                            JS_PSG("availY", screenGet<AVAIL_Y>, JSPROP_PERMANENT),
                                            JS_PSG("availWidth", screenGet<AVAIL_WIDTH>, JSPROP_PERMANENT),
                                            JS_PSG("availHeight", screenGet<AVAIL_HEIGHT>, JSPROP_PERMANENT),
                                            JS_PSG("width", screenGet<WIDTH>, JSPROP_PERMANENT),
                                            JS_PSG("height", screenGet<HEIGHT>, JSPROP_PERMANENT),
                                            JS_PSG("colorDepth", screenGet<DEPTH>, JSPROP_PERMANENT),
                                            JS_PSG("pixelDepth", screenGet<DEPTH>, JSPROP_PERMANENT),
                                            JS_PS_END};

// --- deviceInfo ----------------------------------------------------------------------------

enum SerialField { DEVICE_TYPE, SERIAL, USER_SERIAL, BOARD_SERIAL, SYSTEM_SERIAL, CHASSIS_SERIAL };

// Device type and serial number are plain strings. The other four each come with a flag, and read
// as null when it is not set.
template <SerialField field> bool serialGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    switch (field) {
    case DEVICE_TYPE:
        return setString(cx, args, QOVSerial::ms_strDeviceType);
    case SERIAL:
        return setString(cx, args, QOVSerial::ms_strSerialNumber);
    case USER_SERIAL:
        return setOptionalString(cx, args, QOVSerial::ms_bHasUserSerialNumber, QOVSerial::ms_strUserSerialNumber);
    case BOARD_SERIAL:
        return setOptionalString(cx, args, QOVSerial::ms_bHasBoardSerialNumber, QOVSerial::ms_strBoardSerialNumber);
    case SYSTEM_SERIAL:
        return setOptionalString(cx, args, QOVSerial::ms_bHasSystemSerialNumber, QOVSerial::ms_strSystemSerialNumber);
    case CHASSIS_SERIAL:
        return setOptionalString(cx, args, QOVSerial::ms_bHasChassisSerialNumber, QOVSerial::ms_strChassisSerialNumber);
    }
    return true;
}

bool firmwareVersionGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TopLevel* root = currentRoot();
    return setString(cx, args, root ? root->playerVersion() : std::string());
}

// The system's host name, read at each call; if it cannot be had, an empty string.
bool hostNameGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        name[0] = '\0';
    // POSIX leaves it open whether a name cut off to fit the buffer is terminated, so the last
    // byte is set here. For a shorter name this changes nothing.
    name[sizeof name - 1] = '\0';
    return setString(cx, args, name);
}

// deviceName and multiScreenId use the same natives as the globals DEVICE_NAME and
// MULTI_SCREEN_ID, so setting either of these ids reaches the same setter on the root.
const JSPropertySpec kDeviceInfoProperties[] = {
    JS_PSG("deviceName", deviceNameGet, JSPROP_PERMANENT),
    JS_PSG("deviceType", serialGet<DEVICE_TYPE>, JSPROP_PERMANENT),
    JS_PSGS("multiScreenId", multiScreenIdGet, multiScreenIdSet, JSPROP_PERMANENT),
    JS_PSG("serialNumber", serialGet<SERIAL>, JSPROP_PERMANENT),
    JS_PSG("userSerialNumber", serialGet<USER_SERIAL>, JSPROP_PERMANENT),
    JS_PSG("boardSerialNumber", serialGet<BOARD_SERIAL>, JSPROP_PERMANENT),
    JS_PSG("systemSerialNumber", serialGet<SYSTEM_SERIAL>, JSPROP_PERMANENT),
    JS_PSG("chassisSerialNumber", serialGet<CHASSIS_SERIAL>, JSPROP_PERMANENT),
    JS_PSG("firmwareVersion", firmwareVersionGet, JSPROP_PERMANENT),
    JS_PSG("hostName", hostNameGet, JSPROP_PERMANENT),
    JS_PS_END};

// On false an exception may be pending. The callers below leave it for the code that decides
// whether the loss of the property matters, which then clears it.
bool setStringProperty(JSContext* cx, JS::HandleObject object, const char* name, const std::string& text)
{
    JS::RootedValue value(cx);
    return jsa::utf8Value(cx, text, &value) && JS_SetProperty(cx, object, name, value);
}

// Builds one plain object per address, in list order. Returns null, possibly with an exception
// pending, when the array cannot be made or extended.
JSObject* addressArray(JSContext* cx, const std::list<QOVIPInfo::IPAddress>& addresses)
{
    // The array is rooted because the allocations in the loop can start a garbage collection,
    // which may free or move an object held through a bare pointer.
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    if (!array)
        return nullptr;
    uint32_t index = 0;
    for (const QOVIPInfo::IPAddress& a : addresses) {
        // The value starts as null and is replaced once the entry is complete. An address that
        // fails half way thus shows as null in its place and not as a partial object, and the
        // others keep their positions.
        JS::RootedObject entry(cx, JS_NewPlainObject(cx));
        JS::RootedValue value(cx, JS::NullValue());
        // Broadcast and destination are left out when empty, so a script reads undefined for them.
        // Address and netmask are set even if empty.
        if (entry && setStringProperty(cx, entry, "address", a.address) &&
            setStringProperty(cx, entry, "netmask", a.netmask) &&
            (a.broadcast.empty() || setStringProperty(cx, entry, "broadcast", a.broadcast)) &&
            (a.destination.empty() || setStringProperty(cx, entry, "destination", a.destination)))
            value.setObject(*entry);
        // An exception from a failed entry must be gone before JS_SetElement calls into the engine
        // again.
        JS_ClearPendingException(cx);
        if (!JS_SetElement(cx, array, index++, value))
            return nullptr;
    }
    return array;
}

// The script's view of one interface. Without its basic properties the whole object is given up
// and null returned; a failed address list costs just that list.
JSObject* interfaceObject(JSContext* cx, const QOVIPInfo::IpInterface& iface)
{
    // Indexed by the interface's type, so the order must match its numbers: type 3 is "wlan". The
    // range check below maps anything outside 1 to 4 to the empty string and keeps the index
    // inside the table.
    static const char* const kTypes[] = {"", "ethernet", "modem", "wlan", "wwan"};
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    if (!object)
        return nullptr;
    JS::RootedValue running(cx, JS::BooleanValue(iface.running));
    if (!JS_SetProperty(cx, object, "running", running) ||
        !setStringProperty(cx, object, "type", iface.type >= 1 && iface.type <= 4 ? kTypes[iface.type] : "") ||
        !setStringProperty(cx, object, "physicalAddress", iface.mac))
        return nullptr;
    // A null array becomes the value null, so the property is present even when its list could not
    // be built.
    JS::RootedValue v4(cx, JS::ObjectOrNullValue(addressArray(cx, iface.ipv4)));
    JS_ClearPendingException(cx);
    JS::RootedValue v6(cx, JS::ObjectOrNullValue(addressArray(cx, iface.ipv6)));
    JS_ClearPendingException(cx);
    if (!JS_SetProperty(cx, object, "IPv4Addresses", v4) || !JS_SetProperty(cx, object, "IPv6Addresses", v6))
        return nullptr;
    return object;
}

// Returns an object with one property per interface, keyed by its name. It holds null as long as
// no result object exists, so the early returns need not set anything.
bool getNetworkInterfaces(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    JS::RootedObject global(cx, jsa::resultGlobal(cx));
    if (!global)
        return true;
    JSAutoRealm realm(cx, global);
    JS::RootedObject result(cx, JS_NewPlainObject(cx));
    if (!result)
        return true;
    // The interfaces are queried anew at each call. What the script gets is a snapshot that does
    // not follow later changes.
    QOVIPInfo info;
    info.init();
    for (const auto& [name, iface] : info.interfaces) {
        JS::RootedValue value(cx, JS::ObjectOrNullValue(interfaceObject(cx, iface)));
        // interfaceObject may return null with an exception pending. The interface is then listed
        // with the value null, and the steps that follow must start without the exception.
        JS_ClearPendingException(cx);
        JS::RootedValue key(cx);
        JS::RootedId id(cx);
        // The name goes through a string value and a property id because it is UTF-8 of any
        // content, where a plain C-string property name would not do.
        if (!jsa::utf8Value(cx, name, &key) || !JS_ValueToId(cx, key, &id) ||
            !JS_SetPropertyById(cx, result, id, value)) {
            // An interface whose name or property fails is left out, and the rest are still
            // listed.
            JS_ClearPendingException(cx);
            continue;
        }
    }
    args.rval().setObject(*result);
    return JS_WrapValue(cx, args.rval());
}

// Common part of the main and the active interface, which differ in the flag and name they pass.
// Null means that no name is set, that no such interface exists now, or that there is no global to
// build the result in.
bool namedInterface(JSContext* cx, const JS::CallArgs& args, bool has, const std::string& name)
{
    args.rval().setNull();
    // Tested first so that the interfaces are not queried when there is no name to look for.
    if (!has)
        return true;
    QOVIPInfo info;
    info.init();
    auto it = info.interfaces.find(name);
    JS::RootedObject global(cx, jsa::resultGlobal(cx));
    if (it == info.interfaces.end() || !global)
        return true;
    JSAutoRealm realm(cx, global);
    JSObject* object = interfaceObject(cx, it->second);
    JS_ClearPendingException(cx);
    args.rval().setObjectOrNull(object);
    return JS_WrapValue(cx, args.rval());
}

bool getMainNetworkInterface(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return namedInterface(cx, JS::CallArgsFromVp(argc, vp), QOVSerial::ms_bHasMainNetIface,
                          QOVSerial::ms_strMainNetIface);
}

bool getActiveNetworkInterface(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return namedInterface(cx, JS::CallArgsFromVp(argc, vp), QOVSerial::ms_bHasActiveNetIface,
                          QOVSerial::ms_strActiveNetIface);
}

const JSFunctionSpec kDeviceInfoFunctions[] = {JS_FN("getNetworkInterfaces", getNetworkInterfaces, 0, 0),
                                               JS_FN("getMainNetworkInterface", getMainNetworkInterface, 0, 0),
                                               JS_FN("getActiveNetworkInterface", getActiveNetworkInterface, 0, 0),
                                               JS_FS_END};

// Defines `name` on `shared` as a new object of `clasp` with `proto` (kept in `slot`).
void defineSingleton(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared, const char* name,
                     const JSClass* clasp, JS::HandleObject proto, ScriptSlot slot)
{
    // Without its prototype the object is not made, and `name` stays undefined on the shared
    // global. The caller goes on with its next step.
    if (!proto)
        return;
    JS::RootedObject object(cx, jsa::newObject(cx, clasp, proto));
    if (!object)
        return;
    if (jsa::hasPrivateSlot(object))
        jsa::setPrivate(object, nullptr);
    // The slot holds the object itself, in addition to the slot the caller keeps its prototype in.
    keep(runtime, slot, object);
    JS_DefineProperty(cx, shared, name, object, kReadOnly);
}

} // namespace

// --- Date.localTime and Date.timeLocal -------------------------------------------------------

bool parseFixedZone(const char* text, int32_t& minutes)
{
    // Accepts "UTC", or "UTC/UTC" with a sign, one or two hour digits and optionally a dot and two
    // minute digits. "UTC/UTC-3" gives -180 and "UTC/UTC+05.30" gives 330. On false `minutes` is
    // untouched, and the caller may try the text as a city name.
    if (std::strcmp(text, "UTC") == 0) {
        minutes = 0;
        return true;
    }
    // Compares the prefix alone. What follows must begin with a sign, so "UTC/UTC" by itself is
    // refused below.
    if (std::strncmp(text, "UTC/UTC", 7) != 0)
        return false;
    const char* p = text + 7;
    int sign = 0;
    if (*p == '+')
        sign = 1;
    else if (*p == '-')
        sign = -1;
    else
        return false;
    ++p;
    int digits = 0, hours = 0;
    // Stops after two digits. A third one is left for the end-of-text test, which refuses it:
    // "UTC/UTC+123" is no offset.
    while (digits < 2 && *p >= '0' && *p <= '9') {
        hours = hours * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    if (digits == 0)
        return false;
    int mins = 0;
    if (*p == '.') {
        // Minutes need a two-digit hour, so "UTC/UTC+5.30" is refused. The tests run left to right
        // and stop at the first that fails, so p[2] is not read when the text ends at p[1].
        if (digits != 2 || !(p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9'))
            return false;
        mins = (p[1] - '0') * 10 + (p[2] - '0');
        // Two digits can spell up to 99, but an hour has 60 minutes: ".75" is refused and not
        // carried over into the hours.
        if (mins >= 60)
            return false;
        p += 3;
    }
    if (*p != '\0')
        return false;
    // The sign covers hours and minutes together: "UTC/UTC-03.30" is -(3 * 60 + 30) = -210, not
    // -150.
    minutes = sign * (hours * 60 + mins);
    return true;
}

namespace {

// The zone argument: a fixed offset, else an Olson city name (none: floating time).
struct ZoneArgument {
    // Selects which of the other two members counts: `minutes` when true, `zone` when false.
    bool fixed = false;
    // Positive east of UTC: localTime adds it to a UTC time and timeLocal subtracts it from a
    // local one.
    int32_t minutes = 0;
    ical::TimeZone zone;
};

// Reads the optional second argument of both date functions. A missing argument, an empty text and
// a value that cannot be converted all end as the default zone, without an exception.
ZoneArgument readZone(JSContext* cx, const JS::CallArgs& args)
{
    ZoneArgument zone;
    const char* text = "";
    if (args.length() > 1) {
        text = jsa::toPoolUTF8(cx, args[1]);
        if (!text) {
            JS_ClearPendingException(cx);
            text = "";
        }
    }
    // The fixed forms are tried first, so "UTC" does not go through the city lookup.
    if (parseFixedZone(text, zone.minutes))
        zone.fixed = true;
    else if (*text)
        zone.zone = ical::TimeZone::fromOlsonCityName(text);
    return zone;
}

// Calls a getter of the Date by name, as a script would, so a method the script has replaced is
// used as well. A call that throws counts as 0.
int32_t dateField(JSContext* cx, JS::HandleObject date, const char* method)
{
    JS::RootedValue result(cx);
    if (!JS_CallFunctionName(cx, date, method, JS::HandleValueArray::empty(), &result)) {
        JS_ClearPendingException(cx);
        return 0;
    }
    if (result.isInt32())
        return result.toInt32();
    // The engine may hand back a whole number as a double. It is taken if it is finite, without a
    // fraction and within the int32 range, since casting any other double would be undefined or
    // lossy. The NaN of an invalid date gives 0.
    if (result.isDouble() && std::isfinite(result.toDouble()) && result.toDouble() == std::trunc(result.toDouble()) &&
        std::fabs(result.toDouble()) < 2147483648.0)
        return static_cast<int32_t>(result.toDouble());
    return 0;
}

// Reads the fields a Date shows in local time as a clock reading in the given zone, and returns
// the matching UTC time in milliseconds. The result is 0 if the first argument is no Date.
bool timeLocal(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setInt32(0);
    bool isDate = false;
    if (args.length() < 1 || !args[0].isObject())
        return true;
    // Rooted because the calls of dateField run engine code, and perhaps script, that can collect
    // garbage while the Date is still needed.
    JS::RootedObject date(cx, &args[0].toObject());
    // ObjectIsDate also recognises a Date of another realm behind a wrapper, which a comparison of
    // classes would miss.
    if (!JS::ObjectIsDate(cx, date, &isDate) || !isDate) {
        JS_ClearPendingException(cx);
        return true;
    }
    ical::time fields;
    fields.year = dateField(cx, date, "getFullYear");
    // JavaScript counts months from 0 and ical::time from 1; localTime makes the opposite shift.
    fields.month = dateField(cx, date, "getMonth") + 1;
    fields.day = dateField(cx, date, "getDate");
    fields.hour = dateField(cx, date, "getHours");
    fields.minute = dateField(cx, date, "getMinutes");
    fields.second = dateField(cx, date, "getSeconds");
    const int32_t ms = dateField(cx, date, "getMilliseconds");
    ZoneArgument zone = readZone(cx, args);
    // With a fixed offset the fields are converted as if they were UTC and the offset is then
    // taken off: 12:00 in "UTC/UTC+02" is 120 minutes ahead, so 7200 seconds are subtracted and
    // 10:00 UTC results.
    int64_t seconds = zone.fixed ? ical::TimeZone::utc().convertToUTC(fields) - int64_t(zone.minutes) * 60
                                 : zone.zone.convertToUTC(fields);
    // The zone conversion works in whole seconds, so the milliseconds are added back here: 5
    // seconds and 250 ms give 5250.
    args.rval().setNumber(static_cast<double>(seconds) * 1000.0 + ms);
    return true;
}

// The counterpart of timeLocal: takes a UTC time in milliseconds and returns a Date whose local
// fields show the clock of the given zone. Null if the argument is missing or is no number.
bool localTime(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    int64_t ms = 0;
    if (args.length() < 1 || !JS_ValueToLongLong(cx, args[0], ms)) {
        JS_ClearPendingException(cx);
        return true;
    }
    // Floor: a time before 1970 with a millisecond part belongs to the second before.
    int64_t seconds = ms / 1000;
    // C++ division rounds toward zero, so -1500 gives -1 with remainder -500 and has to become -2.
    // For -2000 the remainder is 0 and -2 stands.
    if (ms % 1000 < 0)
        --seconds;
    ZoneArgument zone = readZone(cx, args);
    ical::time t;
    // The offset is added before a plain UTC conversion: second 0 with "UTC/UTC+05.30" becomes 330
    // * 60 = 19800, which reads as 05:30.
    if (zone.fixed)
        ical::TimeZone::utc().convertFromUTC(seconds + int64_t(zone.minutes) * 60, t);
    else
        zone.zone.convertFromUTC(seconds, t);
    JS::RootedObject global(cx, jsa::resultGlobal(cx));
    if (!global)
        return true;
    JSAutoRealm realm(cx, global);
    // This overload takes its fields as local time, so getHours and the like return the zone's
    // reading, while getTime is in general not the `ms` passed in. The millisecond part is not
    // carried over.
    JSObject* result = JS::NewDateObject(cx, t.year, t.month - 1, t.day, t.hour, t.minute, t.second);
    if (!result) {
        JS_ClearPendingException(cx);
        return true;
    }
    args.rval().setObject(*result);
    return JS_WrapValue(cx, args.rval());
}

// Date.localTime and Date.timeLocal on the Date of `global` (each realm has its own Date).
void defineDateHelpers(JSContext* cx, JS::HandleObject global)
{
    JS::RootedValue date(cx);
    // A global without a usable Date is left as it is. The clear at the end covers that case as
    // well as a function that could not be defined.
    if (JS_GetProperty(cx, global, "Date", &date) && date.isObject()) {
        JS::RootedObject constructor(cx, &date.toObject());
        JS_DefineFunction(cx, constructor, "localTime", localTime, 2, 0);
        JS_DefineFunction(cx, constructor, "timeLocal", timeLocal, 2, 0);
    }
    JS_ClearPendingException(cx);
}

} // namespace

// Makes Object.prototype.toString report "[object name]" for objects with this prototype. The
// property is read-only but can still be redefined; a failure merely loses the tag.
void defineToStringTag(JSContext* cx, JS::HandleObject proto, const char* name)
{
    JS::RootedId tag(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::toStringTag));
    JS::RootedValue value(cx);
    if (!jsa::utf8Value(cx, name, &value) || !JS_DefinePropertyById(cx, proto, tag, value, JSPROP_READONLY))
        JS_ClearPendingException(cx);
}

// Fills the shared global step by step. The order is part of the design, as later steps take
// prototypes out of the slots that earlier ones filled.
bool buildSharedGlobal(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared)
{
    // A step that fails leaves its slot empty; the next ones still run.
    JS_DefineProperties(cx, shared, kGlobalProperties);
    JS_DefineFunctions(cx, shared, kGlobalFunctions);
    JS_DefineConstInts(cx, shared, kGlobalConstInts);
    // Clearing after each group keeps a failure there from being taken for a failure of the next
    // group.
    JS_ClearPendingException(cx);

    keep(runtime, SLOT_SVGGLOBAL_PROTO,
         jsa::initClass(cx, shared, nullptr, &kSVGGlobalProtoClass, &no_constructor, 0, nullptr, nullptr));
    JS_ClearPendingException(cx);

    keep(runtime, SLOT_DOCUMENT_PROTO, getDocumentProto(cx, shared));
    keep(runtime, SLOT_SVGDOCUMENT_PROTO, getSVGDocumentProto(cx, shared));
    {
        // The shared global's own document object, made only if its prototype exists. Document
        // globals do not rely on it: finishDocumentGlobal defines a separate one on each.
        JS::RootedObject document(cx, runtime->slot(SLOT_SVGDOCUMENT_PROTO) ? newSVGDocumentObject(cx) : nullptr);
        if (document)
            JS_DefineProperty(cx, shared, "document", document, kReadOnly);
    }
    JS_ClearPendingException(cx);

    {
        JS::RootedObject proto(cx, jsa::initClass(cx, shared, nullptr, &kDeviceInfoClass, &no_constructor, 0,
                                                  kDeviceInfoProperties, kDeviceInfoFunctions));
        keep(runtime, SLOT_DEVICEINFO_PROTO, proto);
        defineSingleton(cx, runtime, shared, "deviceInfo", &kDeviceInfoClass, proto, SLOT_DEVICEINFO);
        JS_ClearPendingException(cx);
    }
    {
        JS::RootedObject proto(cx, jsa::initClass(cx, shared, nullptr, &kNavigatorClass, &no_constructor, 0,
                                                  kNavigatorProperties, nullptr));
        keep(runtime, SLOT_NAVIGATOR_PROTO, proto);
        defineSingleton(cx, runtime, shared, "navigator", &kNavigatorClass, proto, SLOT_NAVIGATOR);
        JS_ClearPendingException(cx);
    }
    keep(runtime, SLOT_AUDIOPLAYER_PROTO, getAudioPlayerProto(cx, shared));
    JS_ClearPendingException(cx);
    {
        JS::RootedObject proto(
            cx, jsa::initClass(cx, shared, nullptr, &kScreenClass, &no_constructor, 0, kScreenProperties, nullptr));
        keep(runtime, SLOT_SCREEN_PROTO, proto);
        defineSingleton(cx, runtime, shared, "screen", &kScreenClass, proto, SLOT_SCREEN);
        JS_ClearPendingException(cx);
    }

    setNodeConstants(cx, shared);
    keep(runtime, SLOT_CHARACTERDATA_PROTO, getCharacterDataProto(cx, shared));
    {
        // Each level is passed the prototype it derives from: Element, then SVGElement, then the
        // svg and canvas elements. If one is missing, those below it are not built, while the
        // canvas context, gradient and image data classes do not depend on it.
        JS::RootedObject element(cx, getElementProto(cx, shared));
        keep(runtime, SLOT_ELEMENT_PROTO, element);
        if (element)
            keep(runtime, SLOT_SVGELEMENT_PROTO, getSVGElementProto(cx, shared, element));
        // Read back from the slot and not from the call above, which may have been skipped or have
        // failed; a null here then skips the two derived classes.
        JS::RootedObject svgElement(cx, runtime->slot(SLOT_SVGELEMENT_PROTO));
        if (svgElement)
            keep(runtime, SLOT_SVGSVGELEMENT_PROTO, getSVGSVGElementProto(cx, shared, svgElement));
        if (svgElement)
            keep(runtime, SLOT_HTMLCANVASELEMENT_PROTO, getHTMLCanvasElementProto(cx, shared, svgElement));
        keep(runtime, SLOT_CANVAS2D_PROTO, getCanvas2DProto(cx, shared));
        keep(runtime, SLOT_CANVAS2D_PROTO_2, getCanvasGradientProto(cx, shared));
        keep(runtime, SLOT_IMAGEDATA_PROTO, getImageDataProto(cx, shared));
        keep(runtime, SLOT_ELEMENTINSTANCE_PROTO, getSVGElementInstanceProto(cx, shared));
    }
    JS_ClearPendingException(cx);

    // The event prototypes: Event first, then its subclasses.
    keep(runtime, SLOT_EVENT_PROTO, getEventProto(cx, shared));
    JS_ClearPendingException(cx);
    // The subclasses need the Event prototype, so without it none of them is defined.
    if (runtime->slot(SLOT_EVENT_PROTO))
        defineEventSubclasses(cx, runtime, shared);

    defineTimerFunctions(cx, shared);
    defineDataFeedFunctions(cx, shared);
    keep(runtime, SLOT_ICALENDAR_PROTO, getiCalendarProto(cx, shared));
    JS_ClearPendingException(cx);
    keep(runtime, SLOT_TIMER_PROTO, getTimerProto(cx, shared));
    JS_ClearPendingException(cx);
    defineRequestFunctions(cx, shared);
    keep(runtime, SLOT_BLOB_PROTO, getBlobProto(cx, shared));
    keep(runtime, SLOT_FORMDATA_PROTO, getFormDataProto(cx, shared));
    keep(runtime, SLOT_XHRUPLOAD_PROTO, getXMLHttpRequestUploadProto(cx, shared));
    keep(runtime, SLOT_XHR_PROTO, getXMLHttpRequestProto(cx, shared));
    JS_ClearPendingException(cx);
    // Takes the runtime itself, like defineEventSubclasses and defineHIDClasses, in place of
    // returning one prototype for keep.
    defineScriptModules(cx, runtime, shared);
    keep(runtime, SLOT_STORAGE_PROTO, getStorageProto(cx, shared));
    JS_ClearPendingException(cx);
    defineHIDClasses(cx, runtime, shared);

    defineDateHelpers(cx, shared);

    keep(runtime, SLOT_SVGMATRIX_PROTO, getSVGMatrixProto(cx, shared));
    keep(runtime, SLOT_SVGPOINT_PROTO, getSVGPointProto(cx, shared));
    keep(runtime, SLOT_SVGRECT_PROTO, getSVGRectProto(cx, shared));
    keep(runtime, SLOT_SVGRGBCOLOR_PROTO, getSVGRGBColorProto(cx, shared));
    keep(runtime, SLOT_SVGPATH_PROTO, getSVGPathProto(cx, shared));
    keep(runtime, SLOT_TEXTMETRICS_PROTO, getTextMetricsProto(cx, shared));
    JS_ClearPendingException(cx);
    keep(runtime, SLOT_BUFFER_PROTO, getBufferProto(cx, shared));
    keep(runtime, SLOT_IMAGE_PROTO, getImageProto(cx, shared));
    JS_ClearPendingException(cx);
    // The canvas and request classes join here.
    keep(runtime, SLOT_DOMEXCEPTION_PROTO, getDOMExceptionProto(cx, shared));
    keep(runtime, SLOT_GLOBALEXCEPTION_PROTO, getGlobalExceptionProto(cx, shared));
    keep(runtime, SLOT_SVGEXCEPTION_PROTO, getSVGExceptionProto(cx, shared));
    JS_ClearPendingException(cx);
    keep(runtime, SLOT_HTMLCOLLECTION_PROTO, getHTMLCollectionProto(cx, shared));
    JS_ClearPendingException(cx);
    // Reports success even if steps failed: a class that could not be built is missing from the
    // global but does not prevent documents from running.
    return true;
}

// Gives a new document global the two things it cannot take from the shared one: its own document
// object and the helpers on its own Date. On false the container's script object has not been set.
bool finishDocumentGlobal(JSContext* cx, ScriptRuntime*, Container* container, JS::HandleObject global)
{
    JS::RootedObject document(cx, newSVGDocumentObject(cx));
    // JSPROP_RESOLVING keeps this definition from calling the global's resolve hook, which could
    // otherwise bring in the shared global's `document` first.
    if (!document || !JS_DefineProperty(cx, global, "document", document, kReadOnly | JSPROP_RESOLVING))
        return false;
    // Set after the property is defined, so the container does not refer to a document object that
    // its global lacks.
    container->setScriptObject(jsa::refFor(cx, document));
    defineDateHelpers(cx, global);
    return true;
}

} // namespace svg
