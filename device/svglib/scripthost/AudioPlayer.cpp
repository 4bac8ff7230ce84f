// The AudioPlayer class: each document's remote control of its runtime root's background audio
// player (navigator.qovAudioPlayer), and the per-frame onstatechange call. Without a player
// every call does nothing. A document the device does not trust names http, https and data
// addresses only, as with its requests.
#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/AsyncAudioPlayer.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/Initiator.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace svg {

namespace {

// Slot 1 (slot 0 is cleared by the engine when a root's compartment goes): the object's own
// record of its document. The document holds the handle once, the record once more, so the
// handle outlives the object's death until its finaliser has run.
constexpr uint32_t kDataSlot = 1;

// Made only in getAudioPlayerObject and freed only in the finaliser. container goes back to null
// when the document closes, while the script may still keep the object, so read it through
// thisContainer and expect null. ref is a hold of its own, beside the document's.
struct AudioPlayerData {
    Container* container;
    ScriptRef* ref;
};

// The records alive on this thread, so that a closing document can detach them.
thread_local std::unordered_set<AudioPlayerData*> gs_players;

// The slot is undefined on an object that never got its record, for example one dropped because
// onstatechange could not be defined, and then there is nothing to free.
void audioplayer_finalize(JS::GCContext*, JSObject* object)
{
    const JS::Value& v = JS::GetReservedSlot(object, kDataSlot);
    if (v.isUndefined())
        return;
    auto* data = static_cast<AudioPlayerData*>(v.toPrivate());
    gs_players.erase(data);
    // The document's handle is cleared only if it still names this object; otherwise a newer
    // object's handle would be lost. This comes before the record's own release, so the ref
    // compared here is still held.
    if (data->container && data->container->audioPlayerObject == data->ref)
        resetScriptRef(data->container->audioPlayerObject, nullptr);
    releaseScriptRef(data->ref);
    delete data;
}

const JSClassOps kAudioPlayerOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, audioplayer_finalize,
                                    nullptr, nullptr, nullptr};
// Foreground finalisation is required: gs_players is thread_local, so a finaliser on a background
// thread would erase from a different set and leave a dangling record in this one.
const JSClass kAudioPlayerClass = {"AudioPlayer", JSCLASS_HAS_RESERVED_SLOTS(2) | JSCLASS_FOREGROUND_FINALIZE,
                                   &kAudioPlayerOps, nullptr, nullptr, nullptr};

// The document of `this` (null for other objects and after the document closed).
Container* thisContainer(const JS::CallArgs& args)
{
    // Scripts can call these natives with any `this`, so the class is compared before the slot is
    // read as a private pointer. On an object of another class, slot 1 could hold something else
    // or not exist.
    if (!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &kAudioPlayerClass)
        return nullptr;
    const JS::Value& v = JS::GetReservedSlot(&args.thisv().toObject(), kDataSlot);
    return v.isUndefined() ? nullptr : static_cast<AudioPlayerData*>(v.toPrivate())->container;
}

AsyncAudioPlayer* playerOf(Container* container)
{
    TopLevel* root = container ? container->topLevel() : nullptr;
    return root ? root->asyncAudioPlayer() : nullptr;
}

// A non-null result guarantees that the container and its topLevel() are non-null too, because
// playerOf reached the player through both. play and getCurrent rely on this when they call
// container->topLevel()->wallClock() without a check.
AsyncAudioPlayer* thisPlayer(const JS::CallArgs& args, Container** container = nullptr)
{
    Container* c = thisContainer(args);
    if (container)
        *container = c;
    return playerOf(c);
}

// The document's address (what relative playlist addresses resolve against).
URI documentURI(Container* container)
{
    return container && container->resource() ? container->resource()->baseURI() : URI();
}

// `text` resolved against the document; false (with a render-log line) when the document may
// not name it.
bool resolveFor(Container* container, const std::string& text, const URI& base, URI& out, const char* what)
{
    // The scheme is judged after resolving, so a relative name is accepted or refused by the
    // scheme it takes from `base`. `out` is written in both cases, so callers must look at the
    // result before using it. `container` must not be null.
    out = URI::fromString(text);
    out.resolve(base);
    if (schemeAllowedFor(out, container->isTrusted()))
        return true;
    networkAlert(container, std::string(what) + " of \"" + out.toUserString(false) + "\" refused: the document " +
                                container->resourceUserString() + " may not read the device's resources");
    return false;
}

bool play(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = nullptr;
    AsyncAudioPlayer* player = thisPlayer(args, &container);
    if (!player)
        return true;
    // A truthy first argument hands the player the root's wall clock; a missing or falsy one hands
    // it a time of zero. ToBoolean runs no script and cannot fail, so no exception needs clearing.
    const bool sync = args.length() > 0 && JS::ToBoolean(args[0]);
    (void)cx;
    player->play(sync ? container->topLevel()->wallClock() : UTCClockValue(int64_t(0)));
    return true;
}

bool pause(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (AsyncAudioPlayer* player = thisPlayer(args))
        player->pause();
    return true;
}

bool setCurentIdx(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    AsyncAudioPlayer* player = thisPlayer(args);
    // The index stays -1 unless the conversion succeeds, and negative numbers are dropped, so a
    // bad argument leaves the current entry alone. Only the lower bound is checked here. The
    // exception of a failed conversion is cleared, so the script does not see a throw.
    int32_t index = -1;
    if (player && args.length() > 0 && JS_ValueToInt(cx, args[0], &index) && index >= 0)
        player->setCurrent(index);
    JS_ClearPendingException(cx);
    return true;
}

// setPlaylistURI and setCollectionURI: one address, resolved against the document.
bool setPlaylistAddress(JSContext* cx, const JS::CallArgs& args, bool collection)
{
    args.rval().setUndefined();
    Container* container = nullptr;
    AsyncAudioPlayer* player = thisPlayer(args, &container);
    std::string text;
    if (!player || args.length() < 1)
        return true;
    if (!jsa::toUTF8(cx, args[0], text)) {
        JS_ClearPendingException(cx);
        return true;
    }
    URI uri;
    if (!resolveFor(container, text, documentURI(container), uri,
                    collection ? "setCollectionURI" : "setPlaylistURI"))
        return true;
    URI initiator;
    int32_t line = -1;
    getInitiator(cx, container, initiator, line);
    if (collection)
        player->setPlaylistCollection(uri, initiator, line);
    else
        player->setPlaylistM3U(uri, initiator, line);
    return true;
}

bool setPlaylistURI(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return setPlaylistAddress(cx, JS::CallArgsFromVp(argc, vp), false);
}

bool setCollectionURI(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return setPlaylistAddress(cx, JS::CallArgsFromVp(argc, vp), true);
}

bool setPlaylist(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = nullptr;
    AsyncAudioPlayer* player = thisPlayer(args, &container);
    std::vector<std::string> entries;
    bool isArray = false;
    // Anything but an array leaves `entries` empty, and the player is still called with that empty
    // list. In an array, an element that cannot be read or turned into text is skipped and its
    // exception cleared, so ["a", bad, "b"] gives two entries.
    if (args.length() > 0 && args[0].isObject() && JS::IsArrayObject(cx, args[0], &isArray) && isArray) {
        JS::RootedObject array(cx, &args[0].toObject());
        uint32_t length = 0;
        if (JS::GetArrayLength(cx, array, &length))
            for (uint32_t i = 0; i < length; ++i) {
                JS::RootedValue element(cx);
                std::string text;
                if (JS_GetElement(cx, array, i, &element) && jsa::toUTF8(cx, element, text))
                    entries.push_back(std::move(text));
                JS_ClearPendingException(cx);
            }
    }
    JS_ClearPendingException(cx);
    if (!player)
        return true;
    URI base = documentURI(container);
    std::string text;
    // The optional second argument is itself resolved against the document, so a relative base
    // works. If it cannot be converted, the document's own address stays the base.
    if (args.length() > 1) {
        if (jsa::toUTF8(cx, args[1], text)) {
            URI given = URI::fromString(text);
            given.resolve(base);
            base = given;
        }
        JS_ClearPendingException(cx);
    }
    // Entries are checked against the same base the player will receive, but passed on as their
    // original text. A refused entry is dropped alone and the rest keep their order.
    if (!container->isTrusted()) {
        // The player resolves the entries itself; the ones a served document may not name go.
        std::vector<std::string> kept;
        for (std::string& entry : entries) {
            URI uri;
            if (resolveFor(container, entry, base, uri, "setPlaylist"))
                kept.push_back(std::move(entry));
        }
        entries.swap(kept);
        // The base is checked separately because it goes to the player as well: a list of
        // absolute, permitted entries would pass the loop even with a forbidden base. A refused
        // base drops the whole call, and the player keeps what it had.
        if (!schemeAllowedFor(base, false)) {
            networkAlert(container, "setPlaylist base \"" + base.toUserString(false) + "\" refused: the document " +
                                        container->resourceUserString() + " may not read the device's resources");
            return true;
        }
    }
    URI initiator;
    int32_t line = -1;
    getInitiator(cx, container, initiator, line);
    player->setPlaylist(base, entries, initiator, line);
    return true;
}

bool getPlaylist(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::vector<std::string> entries;
    if (AsyncAudioPlayer* player = thisPlayer(args))
        player->getPlaylist(entries);
    // New objects are created in the current realm, so the realm is entered before the array is
    // made. Without a player the script gets an empty array, not undefined.
    JSAutoRealm realm(cx, jsa::resultGlobal(cx));
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    if (!array) {
        JS_ClearPendingException(cx);
        args.rval().setNull();
        return true;
    }
    // n advances only when an element was stored, so an entry that cannot be converted leaves no
    // hole: if the second of three fails, the third lands at index 1.
    uint32_t n = 0;
    for (const std::string& entry : entries) {
        JS::RootedValue value(cx);
        if (jsa::utf8Value(cx, entry, &value) && JS_SetElement(cx, array, n, value))
            ++n;
        JS_ClearPendingException(cx);
    }
    args.rval().setObject(*array);
    return JS_WrapValue(cx, args.rval());
}

// Ticks are nanoseconds: 1500000000 ticks give 1.5.
double seconds(const ClockValue& value)
{
    return static_cast<double>(value.ticks.count()) * 1e-9;
}

bool getCurrent(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Container* container = nullptr;
    AsyncAudioPlayer* player = thisPlayer(args, &container);
    int32_t index = -1;
    ClockValue position(ClockValue::Indefinite, ticks(0));
    ClockValue duration(ClockValue::Indefinite, ticks(0));
    if (player)
        index = player->getCurrent(container->topLevel()->wallClock(), position, duration);
    // Every negative answer is reported as -1, so scripts have one value to test for "no current
    // entry". The same value results when there is no player.
    if (index < 0)
        index = -1;
    // The position falls back to 0 while it is not resolved. The duration keeps two cases apart:
    // Unresolved becomes NaN, and any other value that is not resolved becomes Infinity.
    const double pos = position.isResolved() ? seconds(position) : 0;
    const double dur = duration.isResolved()                     ? seconds(duration)
                       : duration.kind == ClockValue::Unresolved ? std::numeric_limits<double>::quiet_NaN()
                                                                 : std::numeric_limits<double>::infinity();
    JSAutoRealm realm(cx, jsa::resultGlobal(cx));
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    if (!object || !JS_DefineProperty(cx, object, "idx", index, JSPROP_ENUMERATE) ||
        !JS_DefineProperty(cx, object, "pos", pos, JSPROP_ENUMERATE) ||
        !JS_DefineProperty(cx, object, "dur", dur, JSPROP_ENUMERATE)) {
        JS_ClearPendingException(cx);
        args.rval().setNull();
        return true;
    }
    args.rval().setObject(*object);
    return JS_WrapValue(cx, args.rval());
}

bool stateGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (AsyncAudioPlayer* player = thisPlayer(args))
        args.rval().setInt32(player->getState());
    else
        args.rval().setUndefined();
    return true;
}

// repeat and shuffle: the player's flag, undefined without a player; a write sets it.
bool flagGet(const JS::CallArgs& args, bool (AsyncAudioPlayer::*get)())
{
    if (AsyncAudioPlayer* player = thisPlayer(args))
        args.rval().setBoolean((player->*get)());
    else
        args.rval().setUndefined();
    return true;
}

bool flagSet(const JS::CallArgs& args, void (AsyncAudioPlayer::*set)(bool))
{
    AsyncAudioPlayer* player = thisPlayer(args);
    // The value is coerced by script truthiness, so 0 and "" clear the flag, while the string
    // "false" sets it.
    if (player && args.length() > 0)
        (player->*set)(JS::ToBoolean(args[0]));
    args.rval().setUndefined();
    return true;
}

bool repeatGet(JSContext*, unsigned argc, JS::Value* vp)
{
    return flagGet(JS::CallArgsFromVp(argc, vp), &AsyncAudioPlayer::getRepeat);
}

bool shuffleGet(JSContext*, unsigned argc, JS::Value* vp)
{
    return flagGet(JS::CallArgsFromVp(argc, vp), &AsyncAudioPlayer::getShuffle);
}

bool repeatSet(JSContext*, unsigned argc, JS::Value* vp)
{
    return flagSet(JS::CallArgsFromVp(argc, vp), &AsyncAudioPlayer::setRepeat);
}

bool shuffleSet(JSContext*, unsigned argc, JS::Value* vp)
{
    return flagSet(JS::CallArgsFromVp(argc, vp), &AsyncAudioPlayer::setShuffle);
}

// JSPROP_PERMANENT keeps scripts from deleting or reconfiguring these. onstatechange is not listed
// because it holds a value per object; getAudioPlayerObject defines it on each instance.
const JSPropertySpec kAudioPlayerProperties[] = {JS_PSG("state", stateGet, JSPROP_PERMANENT),
                                                 JS_PSGS("repeat", repeatGet, repeatSet, JSPROP_PERMANENT),
                                                 JS_PSGS("shuffle", shuffleGet, shuffleSet, JSPROP_PERMANENT),
                                                 JS_PS_END};
// The numbers are what a function's length property shows, not an enforced minimum, so each native
// checks args.length() before reading an argument. setPlaylist shows 1 yet also reads a second,
// optional one.
const JSFunctionSpec kAudioPlayerFunctions[] = {JS_FN("setPlaylistURI", setPlaylistURI, 1, 0),
                                                JS_FN("setCollectionURI", setCollectionURI, 1, 0),
                                                JS_FN("setPlaylist", setPlaylist, 1, 0),
                                                JS_FN("getPlaylist", getPlaylist, 0, 0),
                                                JS_FN("getCurrent", getCurrent, 0, 0),
                                                JS_FN("setCurentIdx", setCurentIdx, 1, 0),
                                                JS_FN("play", play, 0, 0),
                                                JS_FN("pause", pause, 0, 0),
                                                JS_FS_END};
const JSConstIntSpec kAudioPlayerConstants[] = {{"INACTIVE", AsyncAudioPlayer::INACTIVE},
                                                {"LOADING", AsyncAudioPlayer::LOADING},
                                                {"PAUSED", AsyncAudioPlayer::PAUSED},
                                                {"PLAYING", AsyncAudioPlayer::PLAYING},
                                                {nullptr, 0}};

} // namespace

JSObject* getAudioPlayerProto(JSContext* cx, JS::HandleObject global)
{
    JS::RootedObject proto(cx, jsa::initClass(cx, global, nullptr, &kAudioPlayerClass, &no_constructor, 0,
                                              kAudioPlayerProperties, kAudioPlayerFunctions));
    if (!proto)
        return nullptr;
    defineToStringTag(cx, proto, "AudioPlayer");
    JS::RootedObject constructor(cx, JS_GetConstructor(cx, proto));
    // The constants go on both the prototype and the constructor, so they can be read from an
    // instance or from the class. A failure here is not fatal: the exception is cleared and the
    // prototype is still returned, since a successful return must not leave one pending.
    if (!JS_DefineConstInts(cx, proto, kAudioPlayerConstants) ||
        (constructor && !JS_DefineConstInts(cx, constructor, kAudioPlayerConstants)))
        JS_ClearPendingException(cx);
    JS_ClearPendingException(cx);
    return proto;
}

JSObject* getAudioPlayerObject(JSContext* cx, Container* container)
{
    if (!container)
        return nullptr;
    // Each document has at most one current object: while the handle still yields one, the same
    // object is returned, so an onstatechange the script assigned stays in place.
    if (JSObject* object = jsa::refObject(container->audioPlayerObject))
        return object;
    ScriptRuntime* runtime = runtimeForCall(cx);
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_AUDIOPLAYER_PROTO) : nullptr);
    JS::RootedObject shared(cx, runtime ? runtime->sharedGlobal.get() : nullptr);
    if (!proto || !shared)
        return nullptr;
    JSAutoRealm realm(cx, shared);
    JS::RootedObject object(cx, jsa::newObject(cx, &kAudioPlayerClass, proto));
    // Permanent but not read-only: scripts can assign a handler but cannot delete the property.
    // This step can fail, so it comes before the record is made; the abandoned object then has an
    // undefined slot, which the finaliser accepts.
    if (!object || !JS_DefineProperty(cx, object, "onstatechange", JS::NullHandleValue, JSPROP_PERMANENT)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    // Two holds are taken on the same ref: one for the record, given up in the finaliser, and one
    // through resetScriptRef for the document, given up when it closes.
    auto* data = new AudioPlayerData{container, jsa::refForNew(cx, object)};
    holdScriptRef(data->ref);
    JS::SetReservedSlot(object, kDataSlot, JS::PrivateValue(data));
    gs_players.insert(data);
    resetScriptRef(container->audioPlayerObject, data->ref);
    return object;
}

void Container::deleteAudioPlayerObject()
{
    // Records are detached before the handle is dropped, because an object may be finalised long
    // after this Container is gone and the finaliser would otherwise follow a dead pointer. From
    // here on, the object's methods act as if there were no player.
    for (AudioPlayerData* data : gs_players)
        if (data->container == this)
            data->container = nullptr;
    resetScriptRef(audioPlayerObject, nullptr);
    audioPlayerState = 0;
}

bool Container::dispatchAsyncAudioPlayerEvents(const ClockValue& now)
{
    AsyncAudioPlayer* player = playerOf(this);
    // When no object exists yet, this returns without recording the state, so a change made before
    // the script first asked for the object can still be reported on a later frame.
    if (!player || !audioPlayerObject)
        return false;
    const int32_t state = player->getState();
    if (state == audioPlayerState)
        return false;
    // The state is stored before the handler is looked up or run, so each change is reported at
    // most once even if the handler fails or is missing. Only the state seen at each call counts:
    // PLAYING to PAUSED and back between two calls goes unnoticed.
    audioPlayerState = state;
    JSContext* cx = jsa::threadContext();
    JS::RootedObject self(cx, cx ? jsa::refObject(audioPlayerObject) : nullptr);
    JS::RootedObject global(cx, self ? jsa::documentGlobal(this) : nullptr);
    if (!global)
        return false;
    JS::RootedValue handler(cx);
    {
        JSAutoRealm realm(cx, global);
        if (!JS_GetProperty(cx, self, "onstatechange", &handler)) {
            JS_ClearPendingException(cx);
            return false;
        }
    }
    // The property is writable, so it may hold null or any other value; only a callable one is
    // run. True is returned only when a handler was actually called.
    if (!handler.isObject() || !JS::IsCallable(&handler.toObject()))
        return false;
    JS::RootedValue selfValue(cx, JS::ObjectValue(*self));
    JS::RootedValueArray<1> argv(cx);
    // The player object serves both as `this` and as the single argument, so a handler can read
    // the new state from either.
    argv[0].set(selfValue);
    JS::RootedValue rval(cx);
    jsa::callInDocument(cx, this, now, handler, selfValue, argv, &rval);
    return true;
}

} // namespace svg
