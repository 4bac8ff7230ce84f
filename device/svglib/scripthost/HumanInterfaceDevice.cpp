// The HID classes: HIDList (the runtime root's devices), HumanInterfaceDevice (a device, its
// report lists and the three sending methods), HIDReportList, HIDReportFields and
// HIDReportField (a report descriptor), HIDReport (one report with values). The indexed ones
// are proxies; the objects made for a device, list, description or field are cached in its
// HIDScriptSlot while they live. Sending only queues a report for the device-control thread.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <js/Proxy.h>
#include <js/Wrapper.h>

#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace svg {

namespace {

// Slot 0 stays empty: the engine clears it when a root's compartment goes, and the natives
// here belong to their objects, so they live in slot 1 and the finaliser frees them.
constexpr uint32_t kDataSlot = 1;
constexpr uint32_t kProxyTargetSlots = 2;

std::atomic<uint64_t> gs_uGeneration{0};

// --- the cache slots --------------------------------------------------------------------------

// The live object cached in `slot` for this context and compartment, else null.
JSObject* cachedObject(JSContext* cx, const HIDScriptSlot& slot)
{
    if (slot.owner.load(std::memory_order_acquire) != cx)
        return nullptr;
    JSObject* object = jsa::refObject(slot.object);
    if (object && JS::GetCompartment(object) != js::GetContextCompartment(cx))
        return nullptr;
    return object;
}

// Caches `object` in `slot` unless another context owns it or it holds a live object of
// another root; the generation the finaliser compares, or 0 when not cached.
uint64_t cacheObject(JSContext* cx, HIDScriptSlot& slot, JSObject* object)
{
    const void* expected = nullptr;
    if (!slot.owner.compare_exchange_strong(expected, cx, std::memory_order_acq_rel) && expected != cx)
        return 0;
    if (jsa::refObject(slot.object))
        return 0;
    resetScriptRef(slot.object, jsa::refFor(cx, object));
    slot.generation = ++gs_uGeneration;
    return slot.generation;
}

// --- the natives behind the objects -------------------------------------------------------------

// What every HID object holds: the share of its device (or report) and where it is cached.
struct HIDData {
    explicit HIDData(std::shared_ptr<HIDDevice> d) : device(std::move(d)) {}
    virtual ~HIDData()
    {
        if (slot && generation && slot->generation == generation) {
            ScriptRef* ref = slot->object;
            slot->object = nullptr;
            slot->generation = 0;
            releaseScriptRef(ref);
        }
    }
    HIDData(const HIDData&) = delete;
    HIDData& operator=(const HIDData&) = delete;

    // The indexed classes: their length, element i (false: none) and the indexes they list.
    virtual uint32_t count(JSContext*) const { return 0; }
    virtual bool item(JSContext*, uint32_t, JS::MutableHandleValue) const { return false; }
    virtual void keys(JSContext* cx, std::vector<int32_t>& out) const
    {
        const uint32_t n = count(cx);
        for (uint32_t i = 0; i < n && i <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()); ++i)
            out.push_back(static_cast<int32_t>(i));
    }

    std::shared_ptr<HIDDevice> device;
    HIDScriptSlot* slot = nullptr;
    uint64_t generation = 0;
};

const JSClass kHIDListClass = PROXY_CLASS_DEF("HIDList", JSCLASS_HAS_RESERVED_SLOTS(kProxyTargetSlots));
const JSClass kHIDReportListClass = PROXY_CLASS_DEF("HIDReportList", JSCLASS_HAS_RESERVED_SLOTS(kProxyTargetSlots));
const JSClass kHIDReportFieldsClass =
    PROXY_CLASS_DEF("HIDReportFields", JSCLASS_HAS_RESERVED_SLOTS(kProxyTargetSlots));
const JSClass kHIDReportClass = PROXY_CLASS_DEF("HIDReport", JSCLASS_HAS_RESERVED_SLOTS(kProxyTargetSlots));

// The prototypes' own classes (ordinary objects holding the getters and methods).
const JSClass kHIDListProtoClass = {"HIDList", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kHIDReportListProtoClass = {"HIDReportList", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kHIDReportFieldsProtoClass = {"HIDReportFields", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kHIDReportProtoClass = {"HIDReport", 0, nullptr, nullptr, nullptr, nullptr};

void hid_finalize(JS::GCContext*, JSObject* object)
{
    const JS::Value& v = JS::GetReservedSlot(object, kDataSlot);
    if (!v.isUndefined())
        delete static_cast<HIDData*>(v.toPrivate());
}

const JSClassOps kHIDOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, hid_finalize, nullptr, nullptr,
                            nullptr};
const JSClass kHIDClass = {"HumanInterfaceDevice", JSCLASS_HAS_RESERVED_SLOTS(2) | JSCLASS_FOREGROUND_FINALIZE,
                           &kHIDOps, nullptr, nullptr, nullptr};
const JSClass kHIDReportFieldClass = {"HIDReportField", JSCLASS_HAS_RESERVED_SLOTS(2) | JSCLASS_FOREGROUND_FINALIZE,
                                      &kHIDOps, nullptr, nullptr, nullptr};

bool isIndexedClass(const JSClass* clasp)
{
    return clasp == &kHIDListClass || clasp == &kHIDReportListClass || clasp == &kHIDReportFieldsClass ||
           clasp == &kHIDReportClass;
}

// The native of an object of class `clasp` (null for any other object).
template <class T> T* dataOf(JSObject* object, const JSClass* clasp)
{
    if (!object || JS::GetClass(object) != clasp)
        return nullptr;
    const JS::Value& v = isIndexedClass(clasp) ? js::GetProxyReservedSlot(object, kDataSlot)
                                               : JS::GetReservedSlot(object, kDataSlot);
    return v.isUndefined() ? nullptr : static_cast<T*>(static_cast<HIDData*>(v.toPrivate()));
}

HIDData* indexedDataOf(JSObject* proxy)
{
    const JS::Value& v = js::GetProxyReservedSlot(proxy, kDataSlot);
    return v.isUndefined() ? nullptr : static_cast<HIDData*>(v.toPrivate());
}

// The object of a later index, made in the shared realm and cached, or null.
JSObject* newHIDObject(JSContext* cx, ScriptSlot protoSlot, const JSClass* clasp, std::unique_ptr<HIDData> data,
                       HIDScriptSlot* slot);

// --- the indexed classes ------------------------------------------------------------------------

// The devices of the runtime root the list belongs to; none for a document that may not
// drive the device's equipment.
struct HIDListData : HIDData {
    explicit HIDListData(TopLevel* r) : HIDData(nullptr), root(r) {}
    uint32_t count(JSContext*) const override
    {
        if (!root || !ms_cx.container || !ms_cx.container->isTrusted())
            return 0;
        return static_cast<uint32_t>(root->hidDevices().size());
    }
    bool item(JSContext* cx, uint32_t i, JS::MutableHandleValue out) const override
    {
        if (i >= count(cx))
            return false;
        std::shared_ptr<HIDDevice> device = root->hidDevices()[i];
        JSObject* object = device && HostHooks::ms_pfnGetHID ? HostHooks::ms_pfnGetHID(cx, root, device) : nullptr;
        JS_ClearPendingException(cx);
        out.setObjectOrNull(object);
        return true;
    }
    TopLevel* root;
};

// A description's field objects.
struct HIDReportFieldsData : HIDData {
    HIDReportFieldsData(std::shared_ptr<HIDDevice> d, int32_t id, HIDFieldVector* f)
        : HIDData(std::move(d)), reportID(id), fields(f)
    {
    }
    uint32_t count(JSContext*) const override { return static_cast<uint32_t>(fields->size()); }
    bool item(JSContext* cx, uint32_t i, JS::MutableHandleValue out) const override;
    int32_t reportID;
    HIDFieldVector* fields;
};

struct HIDFieldData : HIDData {
    HIDFieldData(std::shared_ptr<HIDDevice> d, const HIDField* f) : HIDData(std::move(d)), field(f) {}
    const HIDField* field;
};

// A report list's descriptions in ascending report-ID order.
struct HIDReportListData : HIDData {
    HIDReportListData(std::shared_ptr<HIDDevice> d, std::map<int32_t, HIDFieldVector>* l)
        : HIDData(std::move(d)), list(l)
    {
    }
    uint32_t count(JSContext*) const override { return static_cast<uint32_t>(list->size()); }
    bool item(JSContext* cx, uint32_t i, JS::MutableHandleValue out) const override
    {
        if (i >= list->size())
            return false;
        auto it = list->begin();
        std::advance(it, i);
        JSObject* object = cachedObject(cx, it->second.script);
        if (!object)
            object = newHIDObject(cx, SLOT_HIDREPORTFIELDS_PROTO, &kHIDReportFieldsClass,
                                  std::make_unique<HIDReportFieldsData>(device, it->first, &it->second),
                                  &it->second.script);
        JS_ClearPendingException(cx);
        out.setObjectOrNull(object);
        return true;
    }
    std::map<int32_t, HIDFieldVector>* list;
};

bool HIDReportFieldsData::item(JSContext* cx, uint32_t i, JS::MutableHandleValue out) const
{
    if (i >= fields->size())
        return false;
    // The fields never change once the device is handed over, so the slots are made once.
    if (fields->fieldScripts.size() != fields->size())
        fields->fieldScripts.resize(fields->size());
    HIDScriptSlot& slot = fields->fieldScripts[i];
    JSObject* object = cachedObject(cx, slot);
    if (!object)
        object = newHIDObject(cx, SLOT_HIDREPORTFIELD_PROTO, &kHIDReportFieldClass,
                              std::make_unique<HIDFieldData>(device, &(*fields)[i]), &slot);
    JS_ClearPendingException(cx);
    out.setObjectOrNull(object);
    return true;
}

// A report's values by field index; only the stored indexes exist.
struct HIDReportData : HIDData {
    explicit HIDReportData(std::shared_ptr<const HIDReport> r) : HIDData(r ? r->device : nullptr), report(std::move(r))
    {
    }
    uint32_t count(JSContext*) const override
    {
        return report->values.empty() ? 0 : static_cast<uint32_t>(report->values.rbegin()->first) + 1;
    }
    bool item(JSContext*, uint32_t i, JS::MutableHandleValue out) const override
    {
        if (i > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
            return false;
        auto it = report->values.find(static_cast<int32_t>(i));
        if (it == report->values.end())
            return false;
        out.setInt32(it->second);
        return true;
    }
    void keys(JSContext*, std::vector<int32_t>& out) const override
    {
        for (const auto& entry : report->values)
            if (entry.first >= 0)
                out.push_back(entry.first);
    }
    std::shared_ptr<const HIDReport> report;
};

// An index property of an indexed class: true with `isIndex` when the name is one (`found`
// tells whether it has an element).
bool indexOf(JS::HandleId id, uint32_t& index)
{
    if (!id.isInt() || id.toInt() < 0)
        return false;
    index = static_cast<uint32_t>(id.toInt());
    return true;
}

// The elements are computed at each access (the device list changes); everything else is the
// target's and its prototype's. Elements are read-only.
class IndexedHandler : public js::ForwardingProxyHandler {
public:
    static const char family;
    constexpr IndexedHandler() : js::ForwardingProxyHandler(&family) {}

    bool getOwnPropertyDescriptor(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
                                  JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override
    {
        uint32_t index = 0;
        if (indexOf(id, index)) {
            JS::RootedValue value(cx);
            HIDData* data = indexedDataOf(proxy);
            if (data && data->item(cx, index, &value))
                desc.set(mozilla::Some(JS::PropertyDescriptor::Data(value, {JS::PropertyAttribute::Enumerable})));
            else
                desc.set(mozilla::Nothing());
            return true;
        }
        return js::ForwardingProxyHandler::getOwnPropertyDescriptor(cx, proxy, id, desc);
    }

    bool defineProperty(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::Handle<JS::PropertyDescriptor> desc,
                        JS::ObjectOpResult& result) const override
    {
        uint32_t index = 0;
        if (indexOf(id, index))
            return result.failNoIndexedSetter();
        return js::ForwardingProxyHandler::defineProperty(cx, proxy, id, desc, result);
    }

    bool delete_(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::ObjectOpResult& result) const override
    {
        uint32_t index = 0;
        if (indexOf(id, index)) {
            JS::RootedValue value(cx);
            HIDData* data = indexedDataOf(proxy);
            if (data && data->item(cx, index, &value))
                return result.failCantDelete();
            return result.succeed();
        }
        return js::ForwardingProxyHandler::delete_(cx, proxy, id, result);
    }

    bool ownPropertyKeys(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleIdVector props) const override
    {
        std::vector<int32_t> keys;
        if (HIDData* data = indexedDataOf(proxy))
            data->keys(cx, keys);
        for (int32_t key : keys)
            if (!props.append(JS::PropertyKey::Int(key)))
                return false;
        return js::ForwardingProxyHandler::ownPropertyKeys(cx, proxy, props);
    }

    bool has(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override
    {
        uint32_t index = 0;
        if (indexOf(id, index)) {
            JS::RootedValue value(cx);
            HIDData* data = indexedDataOf(proxy);
            *bp = data && data->item(cx, index, &value);
            return true;
        }
        return js::ForwardingProxyHandler::has(cx, proxy, id, bp);
    }

    bool hasOwn(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override
    {
        return has(cx, proxy, id, bp);
    }

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override
    {
        uint32_t index = 0;
        if (indexOf(id, index)) {
            HIDData* data = indexedDataOf(proxy);
            if (!data || !data->item(cx, index, vp))
                vp.setUndefined();
            return true;
        }
        return js::ForwardingProxyHandler::get(cx, proxy, receiver, id, vp);
    }

    bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue v, JS::HandleValue receiver,
             JS::ObjectOpResult& result) const override
    {
        uint32_t index = 0;
        if (indexOf(id, index))
            return result.failNoIndexedSetter();
        return js::ForwardingProxyHandler::set(cx, proxy, id, v, receiver, result);
    }

    bool getOwnEnumerablePropertyKeys(JSContext* cx, JS::HandleObject proxy,
                                      JS::MutableHandleIdVector props) const override
    {
        return ownPropertyKeys(cx, proxy, props);
    }

    bool enumerate(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleIdVector props) const override
    {
        return BaseProxyHandler::enumerate(cx, proxy, props);
    }

    const char* className(JSContext*, JS::HandleObject proxy) const override { return JS::GetClass(proxy)->name; }

    bool finalizeInBackground(const JS::Value&) const override { return false; }

    void finalize(JS::GCContext*, JSObject* proxy) const override { delete indexedDataOf(proxy); }
};

const char IndexedHandler::family = 0;
const IndexedHandler kIndexedHandler;

JSObject* newHIDObject(JSContext* cx, ScriptSlot protoSlot, const JSClass* clasp, std::unique_ptr<HIDData> data,
                       HIDScriptSlot* slot)
{
    ScriptRuntime* runtime = runtimeForCall(cx);
    JS::RootedObject proto(cx, runtime ? runtime->slot(protoSlot) : nullptr);
    JS::RootedObject shared(cx, runtime ? runtime->sharedGlobal.get() : nullptr);
    if (!proto || !shared || !data)
        return nullptr;
    JSAutoRealm realm(cx, shared);
    JS::RootedObject object(cx);
    if (isIndexedClass(clasp)) {
        // The target holds what scripts define on the object besides its elements.
        JS::RootedObject target(cx, JS_NewObjectWithGivenProto(cx, nullptr, proto));
        if (!target)
            return nullptr;
        JS::RootedValue priv(cx, JS::ObjectValue(*target));
        js::ProxyOptions options;
        options.setClass(clasp);
        object = js::NewProxyObject(cx, &kIndexedHandler, priv, proto, options);
        if (!object)
            return nullptr;
        js::SetProxyReservedSlot(object, kDataSlot, JS::PrivateValue(data.get()));
    } else {
        object = jsa::newObject(cx, clasp, proto);
        if (!object)
            return nullptr;
        JS::SetReservedSlot(object, kDataSlot, JS::PrivateValue(data.get()));
    }
    HIDData* owned = data.release();
    if (slot) {
        owned->slot = slot;
        owned->generation = cacheObject(cx, *slot, object);
    }
    return object;
}

// --- natives ----------------------------------------------------------------------------------

template <class T> T* thisData(const JS::CallArgs& args, const JSClass* clasp)
{
    return args.thisv().isObject() ? dataOf<T>(&args.thisv().toObject(), clasp) : nullptr;
}

bool setUnsigned(const JS::CallArgs& args, bool have, uint32_t value)
{
    if (have)
        args.rval().setInt32(static_cast<int32_t>(value));
    else
        args.rval().setUndefined();
    return true;
}

HIDDevice* thisDevice(const JS::CallArgs& args)
{
    HIDData* data = thisData<HIDData>(args, &kHIDClass);
    return data ? data->device.get() : nullptr;
}

#define QOV_HID_NUMBER(name, expr)                                                                                     \
    bool name(JSContext*, unsigned argc, JS::Value* vp)                                                                \
    {                                                                                                                  \
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);                                                              \
        HIDDevice* d = thisDevice(args);                                                                               \
        return setUnsigned(args, d != nullptr, d ? static_cast<uint32_t>(expr) : 0);                                   \
    }

QOV_HID_NUMBER(deviceIDGet, d->number)
QOV_HID_NUMBER(vendorIDGet, d->vendorID)
QOV_HID_NUMBER(productIDGet, d->productID)
QOV_HID_NUMBER(revisionIDGet, d->revisionID)
QOV_HID_NUMBER(usagePageGet, d->usagePage)
QOV_HID_NUMBER(usageGet, d->usage)
#undef QOV_HID_NUMBER

bool deviceString(JSContext* cx, const JS::CallArgs& args, std::string HIDDevice::*member)
{
    HIDDevice* d = thisDevice(args);
    if (!d) {
        args.rval().setUndefined();
        return true;
    }
    if (!jsa::utf8Value(cx, d->*member, args.rval())) {
        JS_ClearPendingException(cx);
        args.rval().setNull();
    }
    return true;
}

bool vendorNameGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return deviceString(cx, JS::CallArgsFromVp(argc, vp), &HIDDevice::vendorName);
}

bool productNameGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return deviceString(cx, JS::CallArgsFromVp(argc, vp), &HIDDevice::productName);
}

bool serialNumberGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return deviceString(cx, JS::CallArgsFromVp(argc, vp), &HIDDevice::serialNumber);
}

bool reportListGet(JSContext* cx, const JS::CallArgs& args, std::map<int32_t, HIDFieldVector> HIDDevice::*list,
                   HIDScriptSlot HIDDevice::*slot)
{
    HIDData* data = thisData<HIDData>(args, &kHIDClass);
    if (!data || !data->device) {
        args.rval().setUndefined();
        return true;
    }
    HIDDevice& device = *data->device;
    JSObject* object = cachedObject(cx, device.*slot);
    if (!object)
        object = newHIDObject(cx, SLOT_HIDREPORTLIST_PROTO, &kHIDReportListClass,
                              std::make_unique<HIDReportListData>(data->device, &(device.*list)), &(device.*slot));
    JS_ClearPendingException(cx);
    args.rval().setObjectOrNull(object);
    return true;
}

bool inputReportsGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return reportListGet(cx, JS::CallArgsFromVp(argc, vp), &HIDDevice::inputReports, &HIDDevice::inputReportsScript);
}

bool outputReportsGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return reportListGet(cx, JS::CallArgsFromVp(argc, vp), &HIDDevice::outputReports,
                         &HIDDevice::outputReportsScript);
}

bool featureReportsGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return reportListGet(cx, JS::CallArgsFromVp(argc, vp), &HIDDevice::featureReports,
                         &HIDDevice::featureReportsScript);
}

// A report ID argument: an integer, 0 for anything else and for negative numbers.
int32_t reportIDArgument(JSContext* cx, JS::HandleValue value)
{
    int32_t id = 0;
    if (!JS_ValueToInt(cx, value, &id) || id < 0)
        id = 0;
    JS_ClearPendingException(cx);
    return id;
}

// The value of one element or property: an integer, else skipped.
void addValue(JSContext* cx, JS::HandleValue value, int32_t index, std::map<int32_t, int32_t>& values)
{
    int32_t v = 0;
    if (!value.isNullOrUndefined() && JS_ValueToInt(cx, value, &v))
        values[index] = v;
    JS_ClearPendingException(cx);
}

// The values of an Array (by element) or of another object (its own enumerable integer names).
void reportValues(JSContext* cx, JS::HandleObject object, std::map<int32_t, int32_t>& values)
{
    bool isArray = false;
    if (JS::IsArrayObject(cx, object, &isArray) && isArray) {
        uint32_t length = 0;
        if (JS::GetArrayLength(cx, object, &length))
            for (uint32_t j = 0; j < length && j <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()); ++j) {
                JS::RootedValue element(cx);
                if (JS_GetElement(cx, object, j, &element))
                    addValue(cx, element, static_cast<int32_t>(j), values);
                JS_ClearPendingException(cx);
            }
        JS_ClearPendingException(cx);
        return;
    }
    JS_ClearPendingException(cx);
    JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
    if (!JS_Enumerate(cx, object, &ids)) {
        JS_ClearPendingException(cx);
        return;
    }
    for (size_t k = 0; k < ids.length(); ++k) {
        JS::RootedId id(cx, ids[k]);
        int32_t index = -1;
        if (id.isInt()) {
            index = id.toInt();
        } else if (id.isString()) {
            // Integer names past the engine's int ids ("2147483647" and beyond) are not indexes here.
            continue;
        }
        if (index < 0)
            continue;
        JS::RootedValue value(cx);
        if (JS_GetPropertyById(cx, object, id, &value))
            addValue(cx, value, index, values);
        JS_ClearPendingException(cx);
    }
}

// Queues a report of `kind` for the device of `this`; only the device's own documents drive it.
void queueReport(JSContext* cx, const JS::CallArgs& args, OrderedReport::Kind kind, int32_t id,
                 std::map<int32_t, int32_t>&& values)
{
    HIDData* data = thisData<HIDData>(args, &kHIDClass);
    Container* container = ms_cx.container;
    TopLevel* root = ms_cx.topLevel ? ms_cx.topLevel : (container ? container->topLevel() : nullptr);
    if (!data || !data->device || !root)
        return;
    (void)cx;
    if (!container || !container->isTrusted()) {
        networkAlert(container, "HID report refused: the document " +
                                    (container ? container->resourceUserString() : std::string()) +
                                    " may not drive the device's equipment");
        return;
    }
    root->pushOutgoingReport(std::make_shared<HIDReport>(kind, UTCClockValue(0), data->device,
                                                         static_cast<uint32_t>(id), std::move(values)));
}

bool sendReport(JSContext* cx, const JS::CallArgs& args, OrderedReport::Kind kind)
{
    args.rval().setUndefined();
    if (args.length() == 0 || !thisData<HIDData>(args, &kHIDClass))
        return true;
    int32_t id = 0;
    JS::RootedValue values(cx, args[0]);
    if (args.length() >= 2) {
        id = reportIDArgument(cx, args[0]);
        values = args[1];
    }
    if (!values.isObject())
        return true;
    JS::RootedObject object(cx, &values.toObject());
    std::map<int32_t, int32_t> map;
    reportValues(cx, object, map);
    queueReport(cx, args, kind, id, std::move(map));
    return true;
}

bool sendOutputReport(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return sendReport(cx, JS::CallArgsFromVp(argc, vp), OrderedReport::HID_OUTPUT);
}

bool sendFeatureReport(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return sendReport(cx, JS::CallArgsFromVp(argc, vp), OrderedReport::HID_FEATURE);
}

bool getFeatureReport(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (!thisData<HIDData>(args, &kHIDClass))
        return true;
    const int32_t id = args.length() > 0 ? reportIDArgument(cx, args[0]) : 0;
    queueReport(cx, args, OrderedReport::HID_GET_FEATURE, id, {});
    return true;
}

constexpr unsigned kReadOnly = JSPROP_PERMANENT; // getters only: read-only, not enumerable

const JSPropertySpec kHIDProperties[] = {JS_PSG("deviceID", deviceIDGet, kReadOnly),
                                         JS_PSG("vendorID", vendorIDGet, kReadOnly),
                                         JS_PSG("productID", productIDGet, kReadOnly),
                                         JS_PSG("revisionID", revisionIDGet, kReadOnly),
                                         JS_PSG("vendorName", vendorNameGet, kReadOnly),
                                         JS_PSG("productName", productNameGet, kReadOnly),
                                         JS_PSG("serialNumber", serialNumberGet, kReadOnly),
                                         JS_PSG("usagePage", usagePageGet, kReadOnly),
                                         JS_PSG("usage", usageGet, kReadOnly),
                                         JS_PSG("inputReports", inputReportsGet, kReadOnly),
                                         JS_PSG("outputReports", outputReportsGet, kReadOnly),
                                         JS_PSG("featureReports", featureReportsGet, kReadOnly),
                                         JS_PS_END};
const JSFunctionSpec kHIDFunctions[] = {JS_FN("sendOutputReport", sendOutputReport, 1, 0),
                                        JS_FN("sendFeatureReport", sendFeatureReport, 1, 0),
                                        JS_FN("getFeatureReport", getFeatureReport, 0, 0), JS_FS_END};

// `length` of the four indexed classes.
bool indexedLength(JSContext* cx, const JS::CallArgs& args, const JSClass* clasp)
{
    HIDData* data = thisData<HIDData>(args, clasp);
    if (data)
        args.rval().setNumber(data->count(cx));
    else
        args.rval().setUndefined();
    return true;
}

bool listLength(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return indexedLength(cx, JS::CallArgsFromVp(argc, vp), &kHIDListClass);
}

bool reportListLength(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return indexedLength(cx, JS::CallArgsFromVp(argc, vp), &kHIDReportListClass);
}

bool fieldsLength(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return indexedLength(cx, JS::CallArgsFromVp(argc, vp), &kHIDReportFieldsClass);
}

bool reportLength(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return indexedLength(cx, JS::CallArgsFromVp(argc, vp), &kHIDReportClass);
}

bool fieldsReportID(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* data = thisData<HIDReportFieldsData>(args, &kHIDReportFieldsClass);
    return setUnsigned(args, data != nullptr, data ? static_cast<uint32_t>(data->reportID) : 0);
}

bool reportReportID(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* data = thisData<HIDReportData>(args, &kHIDReportClass);
    return setUnsigned(args, data != nullptr, data ? data->report->reportId : 0);
}

// getUsage (usage page, usage): the report's value of the first field of its description with
// that usage, looked up in the device's list of the report's kind.
bool getUsage(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    auto* data = thisData<HIDReportData>(args, &kHIDReportClass);
    int32_t page = 0, usage = 0;
    if (!data || args.length() < 2 || !JS_ValueToInt(cx, args[0], &page) || !JS_ValueToInt(cx, args[1], &usage)) {
        JS_ClearPendingException(cx);
        return true;
    }
    const HIDReport& report = *data->report;
    if (!report.device)
        return true;
    const std::map<int32_t, HIDFieldVector>& list = report.kind() == OrderedReport::HID_OUTPUT ? report.device->outputReports
                                                    : report.kind() == OrderedReport::HID_FEATURE
                                                        ? report.device->featureReports
                                                        : report.device->inputReports;
    auto description = list.find(static_cast<int32_t>(report.reportId));
    if (description == list.end())
        return true;
    for (const HIDField& field : description->second) {
        if (static_cast<int32_t>(field.usagePage) != page || static_cast<int32_t>(field.usage) != usage)
            continue;
        auto value = report.values.find(static_cast<int32_t>(field.index));
        if (value != report.values.end()) {
            args.rval().setInt32(value->second);
            return true;
        }
    }
    return true;
}

const JSPropertySpec kHIDListProperties[] = {JS_PSG("length", listLength, kReadOnly), JS_PS_END};
const JSPropertySpec kHIDReportListProperties[] = {JS_PSG("length", reportListLength, kReadOnly), JS_PS_END};
const JSPropertySpec kHIDReportFieldsProperties[] = {JS_PSG("reportID", fieldsReportID, kReadOnly),
                                                     JS_PSG("length", fieldsLength, kReadOnly), JS_PS_END};
const JSPropertySpec kHIDReportProperties[] = {JS_PSG("reportID", reportReportID, kReadOnly),
                                               JS_PSG("length", reportLength, kReadOnly), JS_PS_END};
const JSFunctionSpec kHIDReportFunctions[] = {JS_FN("getUsage", getUsage, 1, 0), JS_FS_END};

#define QOV_HID_FIELD(name, member)                                                                                    \
    bool name(JSContext*, unsigned argc, JS::Value* vp)                                                                \
    {                                                                                                                  \
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);                                                              \
        auto* data = thisData<HIDFieldData>(args, &kHIDReportFieldClass);                                              \
        return setUnsigned(args, data != nullptr, data ? data->field->member : 0);                                     \
    }

QOV_HID_FIELD(fieldIndex, index)
QOV_HID_FIELD(fieldUsagePage, usagePage)
QOV_HID_FIELD(fieldUsage, usage)
QOV_HID_FIELD(fieldCollectionUsagePage, collectionUsagePage)
QOV_HID_FIELD(fieldCollectionUsage, collectionUsage)
#undef QOV_HID_FIELD

const JSPropertySpec kHIDReportFieldProperties[] = {JS_PSG("index", fieldIndex, kReadOnly),
                                                    JS_PSG("usagePage", fieldUsagePage, kReadOnly),
                                                    JS_PSG("usage", fieldUsage, kReadOnly),
                                                    JS_PSG("collectionUsagePage", fieldCollectionUsagePage, kReadOnly),
                                                    JS_PSG("collectionUsage", fieldCollectionUsage, kReadOnly),
                                                    JS_PS_END};

// --- the hooks of the HID events ------------------------------------------------------------------

JSObject* getHID(JSContext* cx, TopLevel*, const std::shared_ptr<HIDDevice>& device)
{
    if (!device)
        return nullptr;
    if (JSObject* object = cachedObject(cx, device->script))
        return object;
    return newHIDObject(cx, SLOT_HID_PROTO, &kHIDClass, std::make_unique<HIDData>(device), &device->script);
}

JSObject* getHIDReport(JSContext* cx, TopLevel*, const std::shared_ptr<const HIDReport>& report)
{
    if (!report)
        return nullptr;
    return newHIDObject(cx, SLOT_HIDREPORT_PROTO, &kHIDReportClass, std::make_unique<HIDReportData>(report), nullptr);
}

} // namespace

void defineHIDClasses(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject global)
{
    struct Step {
        ScriptSlot slot;
        const JSClass* clasp;
        const JSPropertySpec* properties;
        const JSFunctionSpec* functions;
    } steps[] = {
        {SLOT_HID_PROTO, &kHIDClass, kHIDProperties, kHIDFunctions},
        {SLOT_HIDLIST_PROTO, &kHIDListProtoClass, kHIDListProperties, nullptr},
        {SLOT_HIDREPORTFIELDS_PROTO, &kHIDReportFieldsProtoClass, kHIDReportFieldsProperties, nullptr},
        {SLOT_HIDREPORTFIELD_PROTO, &kHIDReportFieldClass, kHIDReportFieldProperties, nullptr},
        {SLOT_HIDREPORT_PROTO, &kHIDReportProtoClass, kHIDReportProperties, kHIDReportFunctions},
        {SLOT_HIDREPORTLIST_PROTO, &kHIDReportListProtoClass, kHIDReportListProperties, nullptr},
    };
    for (const Step& step : steps) {
        JSObject* proto =
            jsa::initClass(cx, global, nullptr, step.clasp, &no_constructor, 0, step.properties, step.functions);
        if (!proto) {
            JS_ClearPendingException(cx);
            continue;
        }
        runtime->slots[step.slot] = proto;
        JS::RootedObject held(cx, proto);
        defineToStringTag(cx, held, step.clasp->name);
    }
}

JSObject* getHIDListObject(JSContext* cx, ScriptRuntime* runtime, TopLevel* root)
{
    if (!runtime || !root)
        return nullptr;
    if (JSObject* list = runtime->slot(SLOT_HID_LIST))
        return list;
    JSObject* list = newHIDObject(cx, SLOT_HIDLIST_PROTO, &kHIDListClass, std::make_unique<HIDListData>(root), nullptr);
    JS_ClearPendingException(cx);
    if (list)
        runtime->slots[SLOT_HID_LIST] = list;
    return list;
}

void installHIDClasses()
{
    HostHooks::ms_pfnGetHID = &getHID;
    HostHooks::ms_pfnGetHIDReport = &getHIDReport;
}

} // namespace svg
