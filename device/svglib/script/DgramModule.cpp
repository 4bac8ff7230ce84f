// The "dgram" module: UDP sockets (Socket over uDgramSocket) with createSocket; bind, the
// implicit bind of the first send, the send queue with per-datagram lookups, "message" with
// the sender, multicast hops, loopback and membership.
#include "device/svglib/script/internal/Sockets.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/Modules.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <apr_strings.h>

#include <arpa/inet.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace svg {

namespace {

constexpr apr_size_t kDatagramArea = 65536;

const char* wildcard(int32_t family)
{
    return family == APR_INET6 ? "::" : "0.0.0.0";
}

// A numeric group or interface address of the family (no name lookup); null when it does not
// parse.
apr_sockaddr_t* parseMulticastAddress(int32_t family, const char* text, apr_pool_t* pool)
{
    if (family != APR_INET && family != APR_INET6)
        return nullptr;
    apr_sockaddr_t* address = nullptr;
    unsigned char raw[sizeof(struct in6_addr)];
    if (inet_pton(family == APR_INET ? AF_INET : AF_INET6, text, raw) != 1)
        return nullptr;
    if (apr_sockaddr_info_get(&address, text, family, 0, 0, pool) != APR_SUCCESS)
        return nullptr;
    if (family == APR_INET6)
        address->sa.sin6.sin6_scope_id = 1;
    return address;
}

} // namespace

uDgramSocket::~uDgramSocket()
{
    for (auto& record : sendQueue)
        release(record);
}

void uDgramSocket::release(std::unique_ptr<SendData>& record)
{
    if (!record)
        return;
    record->data.finalize();
    if (record->callback) {
        jsa::unrootRef(record->callback);
        jsa::releaseRef(record->callback);
    }
    record.reset();
}

void uDgramSocket::close()
{
    for (auto& record : sendQueue)
        release(record);
    sendQueue.clear();
    uSocket::close();
}

void uDgramSocket::open()
{
    close();
    apr_status_t status = createNonBlocking(SOCK_DGRAM, APR_PROTO_UDP, APR_SO_REUSEADDR);
    if (status == APR_SUCCESS && multicastTTL >= 0 && multicastTTL <= 255)
        status = apr_mcast_hops(aprSocket, static_cast<apr_byte_t>(multicastTTL));
    if (status == APR_SUCCESS && (multicastLoopback == 0 || multicastLoopback == 1))
        status = apr_mcast_loopback(aprSocket, static_cast<apr_byte_t>(multicastLoopback));
    error = status;
}

bool uDgramSocket::onLookupComplete(JSContext* cx, Container* container, const ClockValue& time, apr_sockaddr_t* address)
{
    if ((error = apr_socket_bind(aprSocket, address)) != APR_SUCCESS)
        return false;
    state = BOUND;
    JS::RootedObject object(cx, this->object());
    bool ran = object && emit_event(cx, container, time, object, "listening", JS::HandleValueArray::empty());
    // Datagrams sent while the address was looked up go out now.
    if (state == BOUND && error == 0 && !sendQueue.empty())
        ran |= polled(cx, container, time, APR_POLLOUT);
    return ran;
}

int16_t uDgramSocket::reqevents()
{
    if (state != BOUND)
        return 0;
    return sendQueue.empty() ? APR_POLLIN : APR_POLLIN | APR_POLLOUT;
}

bool uDgramSocket::trySend(JSContext* cx, Container* container, const ClockValue& time, SendData& record,
                           const uint8_t* bytes, int32_t length, bool& handled)
{
    handled = false;
    JS::RootedValueArray<2> argv(cx);
    try {
        if (!record.lookupFailure.empty())
            throw std::runtime_error(record.lookupFailure);
        if (!record.resolver->complete())
            return false;
        apr_sockaddr_t* to = record.resolver->addresses();
        if (!to) {
            error = kStatusInvalid;
            handled = true;
            return false;
        }
        apr_size_t n = static_cast<apr_size_t>(length);
        const apr_status_t status = apr_socket_sendto(aprSocket, to, 0, reinterpret_cast<const char*>(bytes), &n);
        if (APR_STATUS_IS_EAGAIN(status)) {
            error = 0;
            return false;
        }
        error = status;
        handled = true;
        argv[0].setNull();
        argv[1].setNumber(static_cast<double>(status == APR_SUCCESS ? n : 0));
    } catch (const std::exception& e) {
        handled = true;
        JS::RootedObject global(cx, jsa::documentGlobal(container));
        if (!global)
            return false;
        JSAutoRealm realm(cx, global); // an `Error` of the document
        JS::RootedObject failure(cx, newError(cx, e.what()));
        JS::RootedValue code(cx);
        if (failure && JS_NewStringValue(cx, "ENOTFOUND", &code))
            JS_SetProperty(cx, failure, "code", code);
        JS_ClearPendingException(cx);
        argv[0].setObjectOrNull(failure);
        argv[1].setInt32(0);
    }
    JSObject* self = object();
    JS::RootedObject callback(cx, record.callback ? jsa::refObject(record.callback) : nullptr);
    if (!callback || !self || !container)
        return false;
    JS::RootedValue fn(cx, JS::ObjectValue(*callback));
    JS::RootedValue thisv(cx, JS::ObjectValue(*self));
    JS::RootedValue rval(cx);
    jsa::callInDocument(cx, container, time, fn, thisv, argv, &rval);
    return true;
}

bool uDgramSocket::send(JSContext* cx, Container* container, const ClockValue& time, const uint8_t* bytes,
                        int32_t length, int port, const std::string& host, JS::HandleObject callback)
{
    if (error != 0)
        return true;
    if (!mayConnectTo(container, host)) {
        error = kStatusAccess;
        addSocket(container, this);
        return true;
    }
    if (state == CLOSED) {
        open();
        apr_sockaddr_t* any = nullptr;
        if (error == 0)
            error = apr_sockaddr_info_get(&any, wildcard(family), family, 0, 0, m_pPool);
        if (error == 0)
            error = apr_socket_bind(aprSocket, any);
        addSocket(container, this);
        if (error != 0)
            return true;
        state = BOUND;
        JS::RootedObject object(cx, this->object());
        if (object)
            emit_event(cx, container, time, object, "listening", JS::HandleValueArray::empty());
        if (state != BOUND || error != 0)
            return true;
    }
    if (state != BOUND && state != LOOKUP)
        return true;
    if (!bytes || length <= 0)
        return true;
    auto record = std::make_unique<SendData>();
    record->resolver = std::make_unique<AsyncGetAddrInfo>(nullptr);
    try {
        record->resolver->start(host, port);
    } catch (const std::exception& e) {
        // A lookup that failed at once (the resolver answered before start returned, or could not
        // start) goes to the callback as one that fails later does, not to the socket.
        record->lookupFailure = e.what()[0] ? e.what() : "host lookup failed";
    }
    record->callback = callback ? jsa::refFor(cx, callback) : nullptr;
    if (state == BOUND) {
        // Straight from the script's bytes when the socket takes the datagram now.
        bool handled = false;
        trySend(cx, container, time, *record, bytes, length, handled);
        if (handled || state != BOUND || error != 0)
            return true;
    }
    // It waits for its address, for the socket or for the bind's lookup: a copy, counted against
    // the script memory limit.
    new (&record->data) uBuffer(cx, bytes, length);
    if (!record->data.data)
        return false;
    if (record->callback) {
        jsa::holdRef(record->callback);
        jsa::rootRef(record->callback);
    }
    sendQueue.push_back(std::move(record));
    return true;
}

bool uDgramSocket::polled(JSContext* cx, Container* container, const ClockValue& time, int16_t events)
{
    bool ran = false;
    if ((events & APR_POLLIN) && state == BOUND) {
        std::vector<uint8_t> area(kDatagramArea);
        while (error == 0 && state == BOUND) {
            apr_sockaddr_t from{};
            from.pool = m_pPool;
            apr_size_t n = kDatagramArea;
            const apr_status_t status = apr_socket_recvfrom(&from, aprSocket, 0, reinterpret_cast<char*>(area.data()), &n);
            if (APR_STATUS_IS_EAGAIN(status)) {
                error = 0;
                break;
            }
            if (status != APR_SUCCESS) {
                error = status;
                break;
            }
            if (n == 0)
                continue;
            char text[256] = "";
            if (apr_sockaddr_ip_getbuf(text, sizeof text, &from) != APR_SUCCESS)
                text[0] = 0;
            JS::RootedObject buffer(cx, getBuffer(container, cx, area.data(), static_cast<int32_t>(n)));
            JS::RootedObject sender(cx, JS_NewPlainObject(cx));
            JS::RootedValue address(cx);
            JS::RootedValue familyName(cx);
            JS::RootedValue port(cx, JS::Int32Value(from.port));
            if (!buffer || !sender || !JS_NewStringValue(cx, text, &address) ||
                !JS_NewStringValue(cx, family == APR_INET6 ? "IPv6" : "IPv4", &familyName) ||
                !JS_SetProperty(cx, sender, "port", port) || !JS_SetProperty(cx, sender, "address", address) ||
                !JS_SetProperty(cx, sender, "family", familyName)) {
                JS_ClearPendingException(cx);
                error = kStatusNoMemory;
                break;
            }
            JS::RootedObject object(cx, this->object());
            JS::RootedValueArray<2> argv(cx);
            argv[0].setObject(*buffer);
            argv[1].setObject(*sender);
            if (object)
                ran |= emit_event(cx, container, time, object, "message", argv);
        }
    }
    if (events & APR_POLLOUT) {
        while (state == BOUND && error == 0 && !sendQueue.empty()) {
            std::unique_ptr<SendData> record = std::move(sendQueue.front());
            sendQueue.pop_front();
            bool handled = false;
            ran |= trySend(cx, container, time, *record, record->data.data, record->data.length, handled);
            if (!handled && state == BOUND && error == 0) {
                sendQueue.push_front(std::move(record));
                break;
            }
            release(record);
        }
    }
    return ran;
}

namespace {

void dgram_finalize(JS::GCContext*, JSObject* object)
{
    if (auto* s = jsa::privateOf<uDgramSocket>(object)) {
        s->close();
        delete s;
    }
}

const JSClassOps kDgramOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dgram_finalize,
                              nullptr, nullptr, nullptr};
const JSClass kDgramSocketClass = {"Socket",
                                   JSCLASS_HAS_RESERVED_SLOTS(kEmitterSlotCount) | JSCLASS_FOREGROUND_FINALIZE,
                                   &kDgramOps, nullptr, nullptr, nullptr};

uDgramSocket* dgramOf(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<uDgramSocket>(&args.thisv().toObject(), &kDgramSocketClass)
                                   : nullptr;
}

bool dgram_createSocket(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    int32_t family = APR_INET;
    JS::RootedObject listener(cx);
    if (args.length() >= 1) {
        if (isFunction(args[0])) {
            listener = &args[0].toObject();
        } else {
            std::string type;
            if (!jsa::toUTF8(cx, args[0], type)) {
                JS_ClearPendingException(cx);
                return throwTypeError(cx, "Invalid type parameter");
            }
            if (type == "udp4")
                family = APR_INET;
            else if (type == "udp6")
                family = APR_INET6;
            else
                return throwTypeError(cx, "Type must be 'udp4' or 'udp6'");
            if (args.length() >= 2) {
                if (!isFunction(args[1]))
                    return throwTypeError(cx, "Invalid callback parameter");
                listener = &args[1].toObject();
            }
        }
    }
    ScriptRuntime* runtime = currentRuntime();
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_DGRAMSOCKET_PROTO) : nullptr);
    JS::RootedObject object(cx, proto ? jsa::newObject(cx, &kDgramSocketClass, proto) : nullptr);
    if (!object)
        return true;
    jsa::setPrivate(object, new uDgramSocket(cx, object, family));
    if (listener)
        add_listener_quick(cx, object, "message", listener);
    args.rval().setObject(*object);
    return true;
}

bool wholeIn(JSContext* cx, const JS::CallArgs& args, unsigned i, int32_t low, int32_t high, int32_t& out)
{
    if (args.length() <= i || !JS_ValueToInt(cx, args[i], &out) || out < low || out > high) {
        JS_ClearPendingException(cx);
        return false;
    }
    return true;
}

bool dgram_bind(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uDgramSocket* s = dgramOf(args);
    if (!s)
        return true;
    int32_t port = 0;
    if (!wholeIn(cx, args, 0, 0, 65535, port))
        return throwTypeError(cx, "Invalid port parameter");
    std::string address;
    bool haveAddress = false;
    JS::RootedObject listener(cx);
    if (args.length() >= 2 && isFunction(args[1])) {
        listener = &args[1].toObject();
    } else if (args.length() >= 2) {
        if (!jsa::toUTF8(cx, args[1], address)) {
            JS_ClearPendingException(cx);
            return throwTypeError(cx, "Invalid address parameter");
        }
        haveAddress = true;
        if (args.length() >= 3 && isFunction(args[2]))
            listener = &args[2].toObject();
    }
    if (listener)
        add_listener(cx, args, "listening", listener);
    Container* container = ms_cx.container;
    addSocket(container, s);
    if (s->state != uSocket::CLOSED) {
        s->error = kStatusInvalid;
        return true;
    }
    if (s->error != 0)
        return true;
    if (!mayBind(container, port)) {
        s->error = kStatusAccess;
        return true;
    }
    s->open();
    if (s->error != 0)
        return true;
    if (!s->lookup(cx, container, ms_cx.time, haveAddress ? address : wildcard(s->family), port)) {
        s->close();
        JS_ReportOutOfMemory(cx);
        return false;
    }
    return true;
}

bool dgram_send(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uDgramSocket* s = dgramOf(args);
    if (!s)
        return true;
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (args.length() < 1 || !args[0].isObject() || !getBufferData(cx, &args[0].toObject(), bytes, size))
        return throwTypeError(cx, "Invalid buf parameter");
    int32_t offset = 0;
    int32_t length = 0;
    int32_t port = 0;
    if (!wholeIn(cx, args, 1, 0, INT32_MAX, offset))
        return throwTypeError(cx, "Invalid offset parameter");
    if (!wholeIn(cx, args, 2, 0, INT32_MAX, length))
        return throwTypeError(cx, "Invalid length parameter");
    if (!wholeIn(cx, args, 3, 0, 65535, port))
        return throwTypeError(cx, "Invalid port parameter");
    std::string host;
    if (args.length() < 5 || !jsa::toUTF8(cx, args[4], host)) {
        JS_ClearPendingException(cx);
        return throwTypeError(cx, "Invalid address parameter");
    }
    JS::RootedObject callback(cx);
    if (args.length() > 5) {
        if (!isFunction(args[5]))
            return throwTypeError(cx, "Invalid callback parameter");
        callback = &args[5].toObject();
    }
    // The sharing view's cut: from offset to offset + length, within the buffer.
    const int32_t start = std::min(offset, size);
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t(offset) + length, size));
    if (!s->send(cx, ms_cx.container, ms_cx.time, bytes + start, std::max(end - start, 0), port, host, callback)) {
        s->close();
        JS_ReportOutOfMemory(cx);
        return false;
    }
    return true;
}

bool dgram_close(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uDgramSocket* s = dgramOf(args);
    if (!s)
        return true;
    const bool bound = s->state == uSocket::BOUND;
    s->close();
    if (bound) {
        JS::RootedValue yes(cx, JS::TrueValue());
        JS::RootedObject object(cx, s->object());
        emit_event(cx, ms_cx.container, ms_cx.time, object, "close", JS::HandleValueArray(yes));
    }
    return true;
}

bool dgram_address(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    uDgramSocket* s = dgramOf(args);
    if (!s)
        return true;
    JSAutoRealm realm(cx, jsa::resultGlobal(cx));
    int32_t port = 0;
    const std::string text = s->localAddr(port);
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    JS::RootedValue address(cx);
    JS::RootedValue family(cx);
    JS::RootedValue portValue(cx, JS::Int32Value(port));
    if (!object || !JS_NewStringValue(cx, text.c_str(), &address) ||
        !JS_NewStringValue(cx, s->family == APR_INET6 ? "IPv6" : "IPv4", &family) ||
        !JS_SetProperty(cx, object, "port", portValue) || !JS_SetProperty(cx, object, "address", address) ||
        !JS_SetProperty(cx, object, "family", family)) {
        JS_ClearPendingException(cx);
        return true;
    }
    args.rval().setObject(*object);
    return JS_WrapValue(cx, args.rval());
}

bool dgram_nothing(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgsFromVp(argc, vp).rval().setUndefined();
    return true;
}

bool dgram_setMulticastTTL(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uDgramSocket* s = dgramOf(args);
    if (!s)
        return true;
    int32_t ttl = 0;
    if (!wholeIn(cx, args, 0, 0, 255, ttl))
        return throwTypeError(cx, "Invalid ttl parameter");
    s->multicastTTL = ttl;
    if (s->aprSocket && s->error == 0)
        s->error = apr_mcast_hops(s->aprSocket, static_cast<apr_byte_t>(ttl));
    return true;
}

bool dgram_setMulticastLoopback(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uDgramSocket* s = dgramOf(args);
    if (!s)
        return true;
    if (args.length() < 1)
        return throwTypeError(cx, "Invalid flag parameter");
    s->multicastLoopback = JS::ToBoolean(args[0]) ? 1 : 0;
    if (s->aprSocket && s->error == 0)
        s->error = apr_mcast_loopback(s->aprSocket, static_cast<apr_byte_t>(s->multicastLoopback));
    return true;
}

bool membership(JSContext* cx, unsigned argc, JS::Value* vp, bool join)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    uDgramSocket* s = dgramOf(args);
    if (!s)
        return true;
    const char* group = args.length() >= 1 ? jsa::toPoolUTF8(cx, args[0]) : nullptr;
    if (!group) {
        JS_ClearPendingException(cx);
        return throwTypeError(cx, "Invalid multicastAddress parameter");
    }
    const char* iface = nullptr;
    if (args.length() >= 2 && !(iface = jsa::toPoolUTF8(cx, args[1]))) {
        JS_ClearPendingException(cx);
        return throwTypeError(cx, "Invalid multicastInterface parameter");
    }
    if (s->state != uSocket::BOUND) {
        // Reported by the next pass, which only sees the document's sockets.
        s->error = kStatusInvalid;
        addSocket(ms_cx.container, s);
        return true;
    }
    if (s->error != 0)
        return true;
    // Joining a group makes the device listen to it: the device's own documents only.
    if (ms_cx.container && !ms_cx.container->isTrusted()) {
        s->error = kStatusAccess;
        return true;
    }
    apr_sockaddr_t* groupAddress = parseMulticastAddress(s->family, group, s->pool());
    apr_sockaddr_t* ifaceAddress = iface ? parseMulticastAddress(s->family, iface, s->pool()) : nullptr;
    if (!groupAddress || (iface && !ifaceAddress)) {
        s->error = kStatusInvalid;
        return true;
    }
    s->error = join ? apr_mcast_join(s->aprSocket, groupAddress, ifaceAddress, nullptr)
                    : apr_mcast_leave(s->aprSocket, groupAddress, ifaceAddress, nullptr);
    return true;
}

bool dgram_addMembership(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return membership(cx, argc, vp, true);
}

bool dgram_dropMembership(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return membership(cx, argc, vp, false);
}

const JSFunctionSpec kDgramFunctions[] = {
    JS_FN("send", dgram_send, 5, 0),
    JS_FN("bind", dgram_bind, 1, 0),
    JS_FN("close", dgram_close, 0, 0),
    JS_FN("address", dgram_address, 0, 0),
    JS_FN("setBroadcast", dgram_nothing, 1, 0),
    JS_FN("setTTL", dgram_nothing, 1, 0),
    JS_FN("setMulticastTTL", dgram_setMulticastTTL, 1, 0),
    JS_FN("setMulticastLoopback", dgram_setMulticastLoopback, 1, 0),
    JS_FN("addMembership", dgram_addMembership, 1, 0),
    JS_FN("dropMembership", dgram_dropMembership, 1, 0),
    JS_FS_END,
};

const JSFunctionSpec kDgramModuleFunctions[] = {
    JS_FN("createSocket", dgram_createSocket, 0, 0),
    JS_FS_END,
};

} // namespace

bool initDgramModule(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject module)
{
    if (!JS_DefineFunctions(cx, module, kDgramModuleFunctions))
        return false;
    JS::RootedObject emitter(cx, runtime->slot(SLOT_EVENTEMITTER_PROTO));
    registerEmitterClass(&kDgramSocketClass);
    registerOwningClass(&kDgramOps, OWNED_SOCKET);
    runtime->setSlot(SLOT_DGRAMSOCKET_PROTO, jsa::initClass(cx, module, emitter, &kDgramSocketClass, &no_constructor,
                                                            0, nullptr, kDgramFunctions));
    return runtime->slot(SLOT_DGRAMSOCKET_PROTO) != nullptr;
}

} // namespace svg
