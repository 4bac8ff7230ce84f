// The script class `Storage`: localStorage and sessionStorage of a document, a proxy whose named
// properties are the area's items (read, write, delete, for-in in key order) over the native
// svg::StorageAreaInfo; writes past the quota throw DOMException 22. An object whose native part
// is gone (its document closed) reads as empty.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "device/svglib/webstorage/StorageAreaInfo.h"

#include <js/Proxy.h>
#include <js/Wrapper.h>

namespace svg {

namespace {

// The slot ties a script object to its native part. It holds a private pointer while the object
// owns a StorageAreaInfo, and undefined before newStorageObject fills it or after nullify_storage
// empties it. Both finalize and nullify_storage delete through it, so an undefined slot must mean
// there is nothing to free.
constexpr uint32_t kInfoSlot = 0;
const JSClass kStorageClass = PROXY_CLASS_DEF("Storage", JSCLASS_HAS_RESERVED_SLOTS(1));
// The prototype has a class of its own, so infoOf returns null for it and `length` read on the
// bare prototype gives undefined.
const JSClass kStorageProtoClass = {"Storage", 0, nullptr, nullptr, nullptr, nullptr};
constexpr int32_t kQuotaExceeded = 22;

// Returns null for a foreign object as well as for one without a native part, so callers need a
// single null check. The class test must come first, because another object has no such slot to
// read, and the undefined test guards toPrivate, which needs a private value.
StorageAreaInfo* infoOf(JSObject* object)
{
    if (!object || JS::GetClass(object) != &kStorageClass)
        return nullptr;
    const JS::Value& v = js::GetProxyReservedSlot(object, kInfoSlot);
    return v.isUndefined() ? nullptr : static_cast<StorageAreaInfo*>(v.toPrivate());
}

// The UTC time of the running script's action (ns), 0 when it cannot be told.
int64_t changeTime(Container* container)
{
    TopLevel* root = container->topLevel();
    const int64_t frame = root ? root->wallClock().count() : 0;
    const ClockValue& script = ms_cx.time;
    const ClockValue& doc = container->currentTime();
    // Both clocks must be resolved, since their tick difference is meaningless otherwise.
    if (frame <= 0 || !script.isResolved() || !doc.isResolved())
        return 0;
    // Shifts the root's wall clock by how far the script's time is from the document's. With a
    // wall clock of 1000, a script time of 250 and a document time of 200, the result is 1050.
    return frame + (script.ticks.count() - doc.ticks.count());
}

// The item name of a property key; false for symbols.
bool keyText(JSContext* cx, JS::HandleId id, std::string& key)
{
    // The engine stores index-like names as integers, so storage[7] and storage["7"] both arrive
    // as 7 and must become the text "7" to reach the same item.
    if (id.isInt()) {
        key = std::to_string(id.toInt());
        return true;
    }
    if (!id.isString())
        return false;
    if (!jsa::toUTF8(cx, id.toString(), key)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return true;
}

// Shared by property writes, defineProperty and setItem, so they fail alike. A missing native
// part, a value that cannot become text and a refused store all throw code 22.
bool setItemValue(JSContext* cx, StorageAreaInfo* info, const std::string& key, JS::HandleValue value)
{
    std::string text;
    if (!info || !jsa::toUTF8(cx, value, text)) {
        // Drops the error left by a failed conversion, so that the DOMException takes its place.
        JS_ClearPendingException(cx);
        return throwDOMException(cx, kQuotaExceeded);
    }
    if (!info->setItem(key, text, changeTime(info->container)))
        return throwDOMException(cx, kQuotaExceeded);
    return true;
}

class StorageHandler : public js::ForwardingProxyHandler {
public:
    // The address of this byte identifies the handler family to the engine; its value is not used.
    static const char family;
    constexpr StorageHandler() : js::ForwardingProxyHandler(&family) {}

    // Names the prototype chain has (methods, length) stay theirs; every other name is an item.
    static bool isBuiltin(JSContext* cx, JS::HandleObject proxy, JS::HandleId id)
    {
        // The lookup runs on the plain target, not on the proxy. Asking the proxy would enter
        // has(), then item(), and come back here without end.
        JS::RootedObject target(cx, js::GetProxyTargetObject(proxy));
        bool found = false;
        if (!JS_HasPropertyById(cx, target, id, &found)) {
            JS_ClearPendingException(cx);
            return false;
        }
        return found;
    }
    // The item of a name, when there is one.
    static bool item(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, std::string& value)
    {
        StorageAreaInfo* info = infoOf(proxy);
        std::string key;
        std::chrono::microseconds ts{0};
        // The order matters: a null info stops the chain before the store is touched, and a
        // built-in name is rejected before the lookup. The timestamp is required by the call but
        // not used.
        return info && keyText(cx, id, key) && !isBuiltin(cx, proxy, id) && info->store->get(key, value, ts);
    }

    bool getOwnPropertyDescriptor(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
                                  JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override
    {
        std::string value;
        if (item(cx, proxy, id, value)) {
            JS::RootedValue v(cx);
            if (!jsa::utf8Value(cx, value, &v))
                return false;
            // Items are reported as plain data properties with all three attributes on, whatever
            // attributes a defineProperty call asked for.
            desc.set(mozilla::Some(JS::PropertyDescriptor::Data(
                v, {JS::PropertyAttribute::Enumerable, JS::PropertyAttribute::Configurable,
                    JS::PropertyAttribute::Writable})));
            return true;
        }
        return js::ForwardingProxyHandler::getOwnPropertyDescriptor(cx, proxy, id, desc);
    }

    bool defineProperty(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::Handle<JS::PropertyDescriptor> desc,
                        JS::ObjectOpResult& result) const override
    {
        std::string key;
        // Symbols and descriptors without a value, such as accessors, go to the target object,
        // because the store holds text only.
        if (!keyText(cx, id, key) || !desc.hasValue())
            return js::ForwardingProxyHandler::defineProperty(cx, proxy, id, desc, result);
        if (!setItemValue(cx, infoOf(proxy), key, desc.value()))
            return false;
        return result.succeed();
    }

    // Writes straight to the store, without looking at the prototype chain or the receiver. There
    // is no isBuiltin test, so `storage.length = 5` stores an item "length" that getItem returns
    // as "5", while reading storage.length still gives the item count.
    bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue v, JS::HandleValue receiver,
             JS::ObjectOpResult& result) const override
    {
        std::string key;
        if (!keyText(cx, id, key))
            return js::ForwardingProxyHandler::set(cx, proxy, id, v, receiver, result);
        if (!setItemValue(cx, infoOf(proxy), key, v))
            return false;
        return result.succeed();
    }

    bool delete_(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::ObjectOpResult& result) const override
    {
        std::string key;
        if (StorageAreaInfo* info = infoOf(proxy); info && keyText(cx, id, key))
            info->removeItem(key, changeTime(info->container));
        // Deleting a name that has no item also succeeds, as for ordinary script objects.
        return result.succeed();
    }

    // Lists the item names in the store's index order, then the target's own keys.
    bool ownPropertyKeys(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleIdVector props) const override
    {
        if (StorageAreaInfo* info = infoOf(proxy)) {
            const int n = info->store->length();
            std::string key;
            for (int i = 0; i < n && info->store->key(i, key); ++i) {
                JS::RootedValue v(cx);
                JS::RootedId id(cx);
                // JS_ValueToId turns a name like "7" back into an integer key, the form that
                // keyText accepts in its first branch.
                if (!jsa::utf8Value(cx, key, &v) || !JS_ValueToId(cx, v, &id) || !props.append(id))
                    return false;
            }
        }
        return js::ForwardingProxyHandler::ownPropertyKeys(cx, proxy, props);
    }

    bool has(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override
    {
        std::string value;
        if (item(cx, proxy, id, value)) {
            *bp = true;
            return true;
        }
        return js::ForwardingProxyHandler::has(cx, proxy, id, bp);
    }

    bool hasOwn(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override
    {
        std::string value;
        if (item(cx, proxy, id, value)) {
            *bp = true;
            return true;
        }
        return js::ForwardingProxyHandler::hasOwn(cx, proxy, id, bp);
    }

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override
    {
        std::string value;
        if (item(cx, proxy, id, value))
            return jsa::utf8Value(cx, value, vp);
        // The receiver is passed along, so the `length` getter runs with the proxy as its `this`
        // and thisInfo can find the native part; the plain target has none.
        return js::ForwardingProxyHandler::get(cx, proxy, receiver, id, vp);
    }

    bool getOwnEnumerablePropertyKeys(JSContext* cx, JS::HandleObject proxy,
                                      JS::MutableHandleIdVector props) const override
    {
        // Skips the per-key enumerable check, and does not forward, because the target itself
        // holds no items.
        return ownPropertyKeys(cx, proxy, props);
    }

    bool enumerate(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleIdVector props) const override
    {
        // Calls the base handler on purpose: it builds the for-in list from this class's own key
        // listing plus the prototype chain.
        return BaseProxyHandler::enumerate(cx, proxy, props);
    }

    const char* className(JSContext*, JS::HandleObject) const override { return "Storage"; }

    // Keeps finalize off the background sweeping thread, since it calls into the container.
    bool finalizeInBackground(const JS::Value&) const override { return false; }

    // A collected object frees its native part; its container makes a new object next time.
    void finalize(JS::GCContext*, JSObject* proxy) const override
    {
        const JS::Value& v = js::GetProxyReservedSlot(proxy, kInfoSlot);
        // Undefined here means that nullify_storage has already freed the native part, or that it
        // was never attached.
        if (v.isUndefined())
            return;
        auto* info = static_cast<StorageAreaInfo*>(v.toPrivate());
        // Must come before the delete, because container and area are read from info.
        info->container->clearWebStorageObject(info->area);
        delete info;
    }
};

const char StorageHandler::family = 0;
// One handler serves all Storage objects. It keeps no state, and proxies hold a pointer to it, so
// it has to outlive them.
const StorageHandler kStorageHandler;

StorageAreaInfo* thisInfo(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? infoOf(&args.thisv().toObject()) : nullptr;
}

bool lengthGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    // Without a native part the result stays undefined rather than 0.
    if (StorageAreaInfo* info = thisInfo(args))
        args.rval().setInt32(info->store->length());
    return true;
}

bool keyFn(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    StorageAreaInfo* info = thisInfo(args);
    int32_t index = 0;
    // ToInt32 follows script rules: key("abc") becomes index 0 and key(1.9) becomes 1. A
    // conversion that throws is cleared and the call returns null.
    if (!info || args.length() < 1 || !JS::ToInt32(cx, args[0], &index)) {
        JS_ClearPendingException(cx);
        return true;
    }
    std::string key;
    if (!info->store->key(index, key))
        return true;
    return jsa::utf8Value(cx, key, args.rval());
}

bool getItem(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    StorageAreaInfo* info = thisInfo(args);
    std::string key, value;
    // No isBuiltin test is made here, so items named like a method remain readable through
    // getItem.
    if (!info || args.length() < 1 || !jsa::toUTF8(cx, args[0], key)) {
        JS_ClearPendingException(cx);
        return true;
    }
    std::chrono::microseconds ts{0};
    if (!info->store->get(key, value, ts))
        return true;
    return jsa::utf8Value(cx, value, args.rval());
}

bool setItem(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    StorageAreaInfo* info = thisInfo(args);
    std::string key;
    // Too few arguments are reported with the same code 22 as a full store, not as a TypeError.
    if (!info || args.length() < 2 || !jsa::toUTF8(cx, args[0], key)) {
        JS_ClearPendingException(cx);
        return throwDOMException(cx, kQuotaExceeded);
    }
    return setItemValue(cx, info, key, args[1]);
}

bool removeItem(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    StorageAreaInfo* info = thisInfo(args);
    std::string key;
    // A missing or unconvertible key makes the call do nothing, without an error.
    if (!info || args.length() < 1 || !jsa::toUTF8(cx, args[0], key)) {
        JS_ClearPendingException(cx);
        return true;
    }
    info->removeItem(key, changeTime(info->container));
    return true;
}

bool clearFn(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (StorageAreaInfo* info = thisInfo(args))
        info->clear(changeTime(info->container));
    return true;
}

const JSPropertySpec kStorageProperties[] = {JS_PSG("length", lengthGet, JSPROP_PERMANENT),
                                             JS_PS_END};
// The zero flags leave the methods non-enumerable, so for-in does not list them among the items.
const JSFunctionSpec kStorageFunctions[] = {JS_FN("key", keyFn, 1, 0),          JS_FN("getItem", getItem, 1, 0),
                                            JS_FN("setItem", setItem, 2, 0),    JS_FN("removeItem", removeItem, 1, 0),
                                            JS_FN("clear", clearFn, 0, 0),      JS_FS_END};

// Builds a plain target with the Storage prototype, wraps it in a proxy, then attaches the native
// part. Returns null on failure with no script error left pending by the creation steps.
ScriptRef* newStorageObject(Container* container, int32_t area, WebStore* store)
{
    JSContext* cx = jsa::threadContext();
    ScriptRuntime* runtime = cx ? runtimeOf(container->topLevel()) : nullptr;
    if (!runtime)
        return nullptr;
    JS::RootedObject proto(cx, runtime->slot(SLOT_STORAGE_PROTO));
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    if (!proto || !shared)
        return nullptr;
    // The new objects belong to the realm entered here, the runtime's shared global.
    JSAutoRealm realm(cx, shared);
    JS::RootedObject target(cx, JS_NewObjectWithGivenProto(cx, nullptr, proto));
    if (!target) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    JS::RootedValue priv(cx, JS::ObjectValue(*target));
    js::ProxyOptions options;
    options.setClass(&kStorageClass);
    JS::RootedObject object(cx, js::NewProxyObject(cx, &kStorageHandler, priv, proto, options));
    if (!object) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    // Allocated last, so the earlier exits have nothing to free. If this fails, the proxy keeps an
    // undefined slot and finalize skips it. An area other than WEBSTORAGE_LOCAL becomes the
    // session area.
    auto* info = new (std::nothrow)
        StorageAreaInfo(container, area == WEBSTORAGE_LOCAL ? WEBSTORAGE_LOCAL : WEBSTORAGE_SESSION, store);
    if (!info)
        return nullptr;
    // From here the script object owns info, until finalize or nullify_storage deletes it.
    js::SetProxyReservedSlot(object, kInfoSlot, JS::PrivateValue(info));
    return jsa::refForNew(cx, object);
}

} // namespace

JSObject* getStorageProto(JSContext* cx, JS::HandleObject global)
{
    JS::RootedObject proto(cx, jsa::initClass(cx, global, nullptr, &kStorageProtoClass, &no_constructor, 0,
                                              kStorageProperties, kStorageFunctions));
    if (!proto)
        return nullptr;
    // String(localStorage) names the class, as for the other host objects.
    defineToStringTag(cx, proto, "Storage");
    return proto;
}

// Takes the native part away: the object reads as empty from now on.
void nullify_storage(JSObject* object)
{
    StorageAreaInfo* info = infoOf(object);
    if (!info)
        return;
    // Emptied before the delete, so infoOf returns null afterwards and a later finalize does not
    // free the same part twice.
    js::SetProxyReservedSlot(object, kInfoSlot, JS::UndefinedValue());
    delete info;
}

// Must run before Container uses these two hooks to create Storage objects or detach them.
void installStorageClass()
{
    Container::ms_pfnNewStorageObject = &newStorageObject;
    Container::ms_pfnNullifyStorage = [](ScriptRef* ref) {
        // A reference that no longer yields an object is skipped.
        if (JSObject* object = jsa::refObject(ref))
            nullify_storage(object);
    };
}

} // namespace svg
