// The shared-variable script API: SharedVariable objects (one per variable and document, made by
// createSharedVariable), their listeners, and fireSharedEvent. Values travel through the
// document's client of the service (dom/SharedVariables.cpp) and come back as timed triggers.
#include "device/svglib/script/internal/Modules.h"

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/DebuggerHooks.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <map>
#include <vector>

namespace svg {

namespace {

// One record stands behind each script object for a shared variable. createSharedVariable makes it
// and enters it in the container's table; set and testAndSet only send to the server, and deliver
// alone writes the value here and calls the listeners. Two kinds of claim matter: a hold keeps a
// handle valid, a root keeps the object behind it from being collected. createSharedVariable takes
// one hold for this record and one for the table. cancel detaches a document's records, and
// sharedvar_finalize frees them.
struct SharedVariableInfo {
    SharedVar::URI uri;
    int64_t lastUpdate = 0; // microseconds since the epoch; 0: no value yet
    std::string value;
    std::map<ScriptRef*, bool> listeners; // held and rooted; true: called at the delivery's time
    Container* container = nullptr;
    ScriptRef* self = nullptr; // held
    bool rooted = false;       // while it has listeners and is in its container's table
};

void sharedvar_finalize(JS::GCContext*, JSObject* object);

// Finalize is the only hook. Without a trace hook the collector learns of the listeners through
// their own roots, not through this object.
const JSClassOps kSharedVarOps = {nullptr, nullptr,           nullptr, nullptr, nullptr,
                                  nullptr, sharedvar_finalize, nullptr, nullptr, nullptr};
// The foreground flag is needed: sharedvar_finalize changes the container's table and the handles'
// counts, which script calls use too, so it must not run on a background sweeping thread.
const JSClass kSharedVarClass = {"SharedVariable", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                 &kSharedVarOps, nullptr, nullptr, nullptr};

// Null when `this` is no object or not a SharedVariable, as when a method is borrowed for another
// object. The natives then return undefined and raise no exception.
SharedVariableInfo* infoOf(const JS::CallArgs& args)
{
    return args.thisv().isObject()
               ? jsa::privateOf<SharedVariableInfo>(&args.thisv().toObject(), &kSharedVarClass)
               : nullptr;
}

void sharedVarHook(TopLevel* root, bool subscribed, const SharedVar::URI& uri)
{
    if (root && root->debugger())
        root->debugger()->sharedvar_hook(subscribed, uri.getString());
}

// The entry must hold this very handle, since after a cancel the same URI can pass to a newer
// object. A detached record (null container) counts as outside even while its old entry remains.
bool inTable(SharedVariableInfo* info)
{
    if (!info->container)
        return false;
    auto& table = info->container->sharedVariableObjects();
    auto it = table.find(info->uri);
    return it != table.end() && it->second == info->self;
}

void sharedvar_finalize(JS::GCContext*, JSObject* object)
{
    auto* info = jsa::privateOf<SharedVariableInfo>(object);
    // An object collected before it got its record has nothing to give back.
    if (!info)
        return;
    // Only the object that owns the entry may unsubscribe and erase it. A detached object skips
    // this, so its entry and the table's hold stay until createSharedVariable meets them.
    if (inTable(info)) {
        Container* container = info->container;
        if (SharedVar::Client* client = container->sharedVarClient())
            if (client->unsubscribe(info->uri))
                sharedVarHook(container->topLevel(), false, info->uri);
        container->sharedVariableObjects().erase(info->uri);
        jsa::releaseRef(info->self); // the table's hold
    }
    // A rooted object is never collected: nothing of its listeners is left to let go.
    jsa::releaseRef(info->self);
    delete info;
}

// Roots the object exactly while it has listeners and is in its container's table, so that a
// watched variable lives on when no script refers to it.
void updateRoot(SharedVariableInfo* info)
{
    const bool want = !info->listeners.empty() && inTable(info);
    // Only a change acts, which keeps the root and the container's count balanced. Going from one
    // listener to two does nothing; going from one to none takes the root away.
    if (want == info->rooted)
        return;
    info->rooted = want;
    if (want)
        jsa::rootRef(info->self);
    else
        jsa::unrootRef(info->self);
    if (info->container)
        info->container->noteSharedVariableListened(want ? 1 : -1);
}

// The wall-clock time of the running script in microseconds; false when it has none.
bool scriptWallClock(int64_t& micros)
{
    Container* container = ms_cx.container;
    TopLevel* root = ms_cx.topLevel;
    // Without a running script or a resolved time there is no stamp, and the callers then send
    // nothing.
    if (!container || !root || !ms_cx.time.isResolved() || !container->currentTime().isResolved())
        return false;
    const int64_t wall = root->wallClock().count();
    if (wall <= 0)
        return false;
    // Moves the frame's wall clock by the distance between script time and document time. With a
    // wall clock of 5,000,000,000 ns, a script time of 2,000,000,000 and a document time of
    // 1,500,000,000, the result is 5,500,000,000 ns, given out as 5,500,000 microseconds.
    const int64_t ns = wall + ms_cx.time.ticks.count() - container->currentTime().ticks.count();
    if (ns <= 0)
        return false;
    micros = ns / 1000;
    return true;
}

// Null outside script calls. The writers then do nothing, while createSharedVariable goes on with
// a local URI.
SharedVar::Server* serverOfCall()
{
    return ms_cx.topLevel ? ms_cx.topLevel->sharedVarServer() : nullptr;
}

bool sharedvar_name(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (SharedVariableInfo* info = infoOf(args))
        return JS_NewStringValue(cx, info->uri.getString().c_str(), args.rval());
    return true;
}

bool sharedvar_lastUpdateTime(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    // Scripts get whole milliseconds: 1,500,999 microseconds reads as 1500. Before the first
    // delivery the answer is 0.
    if (SharedVariableInfo* info = infoOf(args))
        return JS_NewLongLongValue(cx, info->lastUpdate / 1000, args.rval());
    return true;
}

bool sharedvar_value(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    SharedVariableInfo* info = infoOf(args);
    if (!info)
        return true;
    // The stamp, not the text, tells whether a value has come, so an empty string that was
    // delivered still reads as a string and not as null.
    if (info->lastUpdate == 0) {
        args.rval().setNull();
        return true;
    }
    return JS_NewStringValue(cx, info->value.c_str(), args.rval()); // up to the first zero byte
}

// Sends the value and leaves the record alone: `value` changes when deliver runs, not when this
// returns. A missing argument, a failed conversion, no clock or no server all end quietly with
// undefined.
bool sharedvar_set(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    SharedVariableInfo* info = infoOf(args);
    std::string value;
    int64_t stamp = 0;
    if (!info || args.length() < 1)
        return true;
    if (!jsa::toUTF8(cx, args[0], value)) {
        JS_ClearPendingException(cx);
        return true;
    }
    if (!scriptWallClock(stamp))
        return true;
    if (SharedVar::Server* server = serverOfCall())
        server->update(nullptr, nullptr, SharedVar::Value, stamp, info->uri, value, false);
    return true;
}

// The comparison is the server's, so a script is not told here whether it matched: the return
// value is undefined either way. Both texts are converted before anything is sent.
bool sharedvar_testAndSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    SharedVariableInfo* info = infoOf(args);
    std::string expected;
    std::string value;
    int64_t stamp = 0;
    if (!info || args.length() < 2)
        return true;
    if (!jsa::toUTF8(cx, args[0], expected) || !jsa::toUTF8(cx, args[1], value)) {
        JS_ClearPendingException(cx);
        return true;
    }
    if (!scriptWallClock(stamp))
        return true;
    if (SharedVar::Server* server = serverOfCall())
        server->compareUpdate(nullptr, nullptr, stamp, info->uri, expected, value);
    return true;
}

bool isFunctionObject(const JS::Value& v)
{
    return v.isObject() && JS_ObjectIsFunction(&v.toObject());
}

bool sharedvar_addUpdateListener(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    SharedVariableInfo* info = infoOf(args);
    if (!info || args.length() < 1 || !isFunctionObject(args[0]))
        return true;
    // The default depends on the argument count, not on its value: addUpdateListener(f) gives
    // true, but addUpdateListener(f, undefined) gives false.
    const bool deliveryTime = args.length() < 2 || JS::ToBoolean(args[1]);
    ScriptRef* listener = jsa::refFor(cx, &args[0].toObject());
    // A function registered twice keeps its first entry and its first flag. Returning here also
    // keeps hold and root at one each per entry, which is what dropListener gives back.
    if (!info->listeners.emplace(listener, deliveryTime).second)
        return true;
    jsa::holdRef(listener);
    jsa::rootRef(listener);
    updateRoot(info);
    return true;
}

// Lets go of one listener; the object's own root goes with its last one.
void dropListener(SharedVariableInfo* info, std::map<ScriptRef*, bool>::iterator it)
{
    // The handle is copied first because erase invalidates the iterator. updateRoot comes last, as
    // it looks at whether the map is now empty.
    ScriptRef* listener = it->first;
    info->listeners.erase(it);
    jsa::unrootRef(listener);
    jsa::releaseRef(listener);
    updateRoot(info);
}

bool sharedvar_removeUpdateListener(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    SharedVariableInfo* info = infoOf(args);
    if (!info || args.length() < 1 || !isFunctionObject(args[0]))
        return true;
    // The lookup goes by handle, so it relies on refFor giving the same handle for the same
    // function object. A function that was never added is ignored.
    auto it = info->listeners.find(jsa::refFor(cx, &args[0].toObject()));
    if (it != info->listeners.end())
        dropListener(info, it);
    return true;
}

// Whether the running document may reach what `uri` names: remote servers and the event
// channel are for trusted documents only.
bool mayName(Container* container, const SharedVar::URI& uri)
{
    return uri.isLocal() || container->isTrusted();
}

// Returns the document's existing object for the URI if it is still alive, so that two calls with
// one name share their listeners and value. The result is null whenever no object can be given.
bool createSharedVariable(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    Container* container = ms_cx.container;
    ScriptRuntime* runtime = currentRuntime();
    std::string name;
    if (args.length() < 1 || !container || !runtime)
        return true;
    if (!jsa::toUTF8(cx, args[0], name)) {
        JS_ClearPendingException(cx);
        return true;
    }
    SharedVar::Server* server = serverOfCall();
    // The table is keyed by the split URI and not by the text the script passed.
    SharedVar::URI uri = server ? server->splitName(name) : SharedVar::URI::local(name);
    if (!mayName(container, uri))
        return true;
    auto& table = container->sharedVariableObjects();
    auto found = table.find(uri);
    if (found != table.end()) {
        JSObject* object = jsa::refObject(found->second);
        if (object) {
            if (auto* info = jsa::privateOf<SharedVariableInfo>(object, &kSharedVarClass)) {
                // After a cancel the object may live on in a script, and may even have gained
                // listeners while detached. Setting the container attaches it again, and
                // updateRoot then gives it the root it could not have before.
                info->container = container;
                updateRoot(info);
                if (info->listeners.empty())
                    if (SharedVar::Client* client = container->getSharedVarClient())
                        client->updateMe(uri);
            }
            args.rval().setObject(*object);
            return true;
        }
        // Collected after a cancel: its handle stands for nothing now.
        jsa::releaseRef(found->second);
        table.erase(found);
    }
    JS::RootedObject proto(cx, runtime->slot(SLOT_SHAREDVARIABLE_PROTO));
    if (!proto)
        return true;
    JS::RootedObject object(cx, jsa::newObject(cx, &kSharedVarClass, proto));
    if (!object) {
        JS_ClearPendingException(cx);
        return true;
    }
    auto* info = new SharedVariableInfo;
    info->uri = uri;
    info->container = container;
    // This hold belongs to the record and lasts until the finaliser runs; the one taken further
    // down belongs to the table entry. Neither keeps the object alive, so an unwatched variable
    // can be collected once scripts drop it.
    info->self = jsa::refForNew(cx, object);
    jsa::holdRef(info->self);
    jsa::setPrivate(object, info);
    if (SharedVar::Client* client = container->getSharedVarClient())
        if (client->subscribe(uri))
            sharedVarHook(container->topLevel(), true, uri);
    jsa::holdRef(info->self); // the table's
    table[uri] = info->self;
    args.rval().setObject(*object);
    return true;
}

// Events always go out under a local URI; the name is not split into server and variable as in
// createSharedVariable.
bool fireSharedEvent(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = ms_cx.container;
    std::string name;
    std::string data;
    int64_t stamp = 0;
    if (args.length() < 1 || !container)
        return true;
    if (!jsa::toUTF8(cx, args[0], name)) {
        JS_ClearPendingException(cx);
        return true;
    }
    // The data is optional, so a failed conversion sends the event with empty data, whereas a
    // failed name stops it.
    if (args.length() >= 2 && !jsa::toUTF8(cx, args[1], data)) {
        JS_ClearPendingException(cx);
        data.clear();
    }
    // The event reaches the input of every document on the server: trusted documents only.
    SharedVar::Server* server = serverOfCall();
    if (!server || !container->isTrusted() || !scriptWallClock(stamp))
        return true;
    server->update(nullptr, nullptr, SharedVar::Event, stamp, SharedVar::URI::local(name), data, false);
    return true;
}

// Getters without setters: a script changes the value through set alone. JSPROP_PERMANENT keeps
// the properties from being deleted.
const JSPropertySpec kSharedVarProperties[] = {
    JS_PSG("name", sharedvar_name, JSPROP_PERMANENT),
    JS_PSG("lastUpdateTime", sharedvar_lastUpdateTime, JSPROP_PERMANENT),
    JS_PSG("value", sharedvar_value, JSPROP_PERMANENT),
    JS_PS_END,
};

const JSFunctionSpec kSharedVarFunctions[] = {
    JS_FN("set", sharedvar_set, 1, JSPROP_PERMANENT),
    JS_FN("testAndSet", sharedvar_testAndSet, 2, JSPROP_PERMANENT),
    JS_FN("addUpdateListener", sharedvar_addUpdateListener, 1, JSPROP_PERMANENT),
    JS_FN("removeUpdateListener", sharedvar_removeUpdateListener, 1, JSPROP_PERMANENT),
    JS_FS_END,
};

// With no flags, a document's script may replace or delete these two functions.
const JSFunctionSpec kSharedVarGlobalFunctions[] = {
    JS_FN("createSharedVariable", createSharedVariable, 1, 0),
    JS_FN("fireSharedEvent", fireSharedEvent, 1, 0),
    JS_FS_END,
};

// A value update reaches the document's object and its listeners.
void deliver(Container* container, const SharedVar::URI& uri, int64_t timestamp, const std::string& value,
             const ClockValue& now)
{
    // A variable with no object in this document has nobody to tell, and the update is dropped.
    auto& table = container->sharedVariableObjects();
    auto found = table.find(uri);
    if (found == table.end())
        return;
    JSContext* cx = container->getJSContext();
    JSObject* raw = jsa::refObject(found->second);
    auto* info = raw ? jsa::privateOf<SharedVariableInfo>(raw, &kSharedVarClass) : nullptr;
    if (!cx || !info)
        return;
    // Rooted before any listener runs, since a listener may cause a collection or remove the last
    // listener and with it the object's own root.
    JS::RootedObject object(cx, raw);
    // Stored before the calls, so that each listener reads the new value and time from the object.
    info->lastUpdate = timestamp;
    info->value = value;
    // A listener may add or remove listeners: each one registered throughout is called once.
    std::vector<std::pair<ScriptRef*, bool>> listeners(info->listeners.begin(), info->listeners.end());
    for (const auto& [ref, deliveryTime] : listeners) {
        // Looked up afresh for each call. If f removes g and adds h, g is skipped and h waits for
        // the next update, as it is not in the copy. The map is ordered by handle address, so the
        // calls need not follow the order of registration.
        info = jsa::privateOf<SharedVariableInfo>(object, &kSharedVarClass);
        if (!info || !info->listeners.count(ref))
            continue;
        JS::RootedObject function(cx, jsa::refObject(ref));
        if (!function)
            continue;
        JS::RootedValue fn(cx, JS::ObjectValue(*function));
        JS::RootedValue self(cx, JS::ObjectValue(*object));
        JS::RootedValueArray<1> argv(cx);
        argv[0].setObject(*object);
        JS::RootedValue rval(cx);
        // The object is both `this` and the only argument. A listener registered with false runs
        // at the container's current time, not at the delivery's.
        jsa::callInDocument(cx, container, deliveryTime ? now : container->currentTime(), fn, self, argv, &rval);
    }
}

// Takes away the listeners and roots but leaves the table entries in place, because scripts may
// still refer to the objects. createSharedVariable later attaches such an object again or discards
// its dead handle.
void cancel(Container* container, JSContext*)
{
    for (auto& [uri, ref] : container->sharedVariableObjects()) {
        JSObject* object = jsa::refObject(ref);
        auto* info = object ? jsa::privateOf<SharedVariableInfo>(object, &kSharedVarClass) : nullptr;
        if (!info)
            continue;
        for (auto& [listener, flag] : info->listeners) {
            jsa::unrootRef(listener);
            jsa::releaseRef(listener);
        }
        info->listeners.clear();
        if (info->rooted)
            jsa::unrootRef(info->self);
        info->rooted = false;
        // From here on inTable is false for this record, so its finaliser touches neither the
        // table nor the client.
        info->container = nullptr;
    }
}

} // namespace

void installSharedVariableSeams(bool on)
{
    Container::ms_pfnDeliverSharedVariable = on ? &deliver : nullptr;
    Container::ms_pfnCancelSharedVariables = on ? &cancel : nullptr;
    Container::ms_pfnSharedVarHook = nullptr;
    if (on)
        Container::ms_pfnSharedVarHook = [](TopLevel* root, bool subscribed, const std::string& uri) {
            if (root->debugger())
                root->debugger()->sharedvar_hook(subscribed, uri);
        };
}

void defineSharedVariables(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared)
{
    // The static makes the registration happen once per process, however many runtimes are set up.
    static const bool s_bRegistered = (registerOwningClass(&kSharedVarOps, OWNED_OTHER), true);
    (void)s_bRegistered;
    // createSharedVariable takes the prototype from this slot; if it is empty, that function
    // returns null.
    runtime->setSlot(SLOT_SHAREDVARIABLE_PROTO, jsa::initClass(cx, shared, nullptr, &kSharedVarClass, &no_constructor,
                                                               0, kSharedVarProperties, kSharedVarFunctions));
    JS_DefineFunctions(cx, shared, kSharedVarGlobalFunctions);
    // A failed definition must not leave an exception pending for the code that runs next.
    JS_ClearPendingException(cx);
}

} // namespace svg
