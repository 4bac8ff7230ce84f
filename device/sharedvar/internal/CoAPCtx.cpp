/*
 * Runs the CoAP endpoint that gives peers access to shared variables and UI events, and drives the
 * links to other servers over the same library context. Peer requests come through the C callbacks
 * into handleCoAPRequest(), which picks the resource and method and calls one of the CoAPCtx
 * handlers. A change coming the other way passes through push() or the queue read in poll() to
 * handleChange(), which only marks the resource as changed; the library then calls the GET handler
 * again to build each notification. Flags held for the length of a library call tell these paths
 * apart. The loop calls poll() before waiting and polled() after it.
 */
#include "device/sharedvar/internal/CoAPCtx.h"
#include "device/sharedvar/internal/CoAPModule.h"

#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/internal/CoAPBridge.h"
#include "device/sharedvar/internal/CoAPLibrary.h"
#include "device/sharedvar/internal/Log.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/URI.h"

#include <algorithm>
#include <cstring>

namespace SharedVar {

namespace {

// --- the library's callbacks ---------------------------------------------------------------

CoAPCtx* endpointOf(coap_session_t* session)
{
    // The context's application data is the CoAPCtx that init() stored there, which is how a plain
    // C callback gets back to its object.
    coap_context_t* ctx = session ? libcoap().coap_session_get_context(session) : nullptr;
    return ctx ? static_cast<CoAPCtx*>(libcoap().coap_get_app_data(ctx)) : nullptr;
}

CoAPBridge* linkOf(coap_session_t* session)
{
    // A session with no link attached gives null, and the callbacks below then leave the message
    // or event alone.
    return session ? static_cast<CoAPBridge*>(libcoap().coap_session_get_app_data(session)) : nullptr;
}

void coap_log_handler(coap_log_t level, const char* message)
{
    // The caller is C code, so no exception may leave this function; a message that fails to
    // format or log is dropped.
    try {
        std::string text = std::string("coap: ") + (message ? message : "");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // Lower numbers are more severe: 0 to 3 are logged as errors, 4 and 5 as warnings, 6 as
        // info, and anything above as debug.
        if (level <= 3)
            QOVLOG_ERROR(log(), "%s", text.c_str());
        else if (level <= 5)
            QOVLOG_WARN(log(), "%s", text.c_str());
        else if (level == 6)
            QOVLOG_INFO(log(), "%s", text.c_str());
        else
            QOVLOG_DEBUG(log(), "%s", text.c_str());
    } catch (...) {
    }
}

int coap_event_handler(coap_session_t* session, const coap_event_t event)
{
    // Session pointers are keys in the endpoint's maps, so the entries must go when the library
    // deletes the session; a later session could otherwise appear under the same address.
    if (event == COAP_EVENT_SERVER_SESSION_DEL) {
        if (CoAPCtx* ctx = endpointOf(session))
            ctx->forgetSession(session);
        return 0;
    }
    if (CoAPBridge* link = linkOf(session))
        link->handleEVENT(static_cast<int>(event));
    return 0;
}

void coap_nack_handler(coap_session_t* session, const coap_pdu_t* sent, const coap_nack_reason_t reason,
                       const coap_mid_t)
{
    CoAPBridge* link = linkOf(session);
    if (!link || !sent)
        return;
    coap_pdu_code_t code = libcoap().coap_pdu_get_code(sent);
    // Only a request has code class 0 with a detail from 1 to 31. An empty message, such as a
    // ping, has code 0 and belongs to no outstanding request.
    if (COAP_RESPONSE_CLASS(code) != 0 || (code & 0x1F) < 1 || (code & 0x1F) > 31)
        return;
    link->handleNACK(coapToken(sent), static_cast<int>(reason));
}

coap_response_t coap_response_handler(coap_session_t* session, const coap_pdu_t*, const coap_pdu_t* received,
                                      const coap_mid_t)
{
    CoAPBridge* link = linkOf(session);
    if (!link || !received)
        return COAP_RESPONSE_OK;
    coap_pdu_code_t c = libcoap().coap_pdu_get_code(received);
    // Turns the packed code byte into the decimal form used throughout: 0x45 has class 2 and
    // detail 5, which gives 2 * 100 + 5 = 205.
    int code = COAP_RESPONSE_CLASS(c) * 100 + (c & 0x1F);
    int64_t observe = -1;
    coap_opt_iterator_t it;
    if (coap_opt_t* o = libcoap().coap_check_option(received, COAP_OPTION_OBSERVE, &it)) {
        uint32_t v = libcoap().coap_decode_var_bytes(libcoap().coap_opt_value(o), libcoap().coap_opt_length(o));
        // Observe numbers are 24 bits wide. A larger one is treated like a missing option and
        // leaves observe at -1.
        if (v < (1u << 24))
            observe = v;
    }
    // A response without the Content-Format option is passed on as format 0, the same as one that
    // states plain text.
    int format = 0;
    if (coap_opt_t* o = libcoap().coap_check_option(received, COAP_OPTION_CONTENT_FORMAT, &it))
        format = static_cast<int>(libcoap().coap_decode_var_bytes(libcoap().coap_opt_value(o), libcoap().coap_opt_length(o)));
    link->handleRESPONSE(coapToken(received), code, format, coapPayload(received), coapETag(received), observe);
    return COAP_RESPONSE_OK;
}

const coap_bin_const_t* coap_server_psk_handler(coap_bin_const_t* identity, coap_session_t* session, void* arg)
{
    auto* ctx = static_cast<CoAPCtx*>(arg);
    // Knowing the key admits a peer; the identity it presents is logged so that the peers
    // that use a key can be told apart.
    std::string id = identity && identity->s ? std::string(reinterpret_cast<const char*>(identity->s), identity->length)
                                             : std::string();
    QOVLOG_INFO(log(), "CoAP peer %s presents the PSK identity '%s'", coapPeer(session).c_str(),
                printable(id).c_str());
    // The library copies the key before the next call; it must point into the endpoint's own
    // bytes, not into a copy that ends with this function.
    static thread_local coap_bin_const_t s_key;
    if (!ctx || ctx->handleGetServerPSK().empty())
        return nullptr;
    s_key.s = ctx->handleGetServerPSK().data();
    s_key.length = ctx->handleGetServerPSK().size();
    return &s_key;
}

void handleGETRequest(coap_resource_t* r, coap_session_t* s, const coap_pdu_t* req, const coap_string_t* q,
                      coap_pdu_t* resp)
{
    handleCoAPRequest(r, s, req, q, resp, COAP_REQUEST_GET);
}

void handlePOSTRequest(coap_resource_t* r, coap_session_t* s, const coap_pdu_t* req, const coap_string_t* q,
                       coap_pdu_t* resp)
{
    handleCoAPRequest(r, s, req, q, resp, COAP_REQUEST_POST);
}

void handlePUTRequest(coap_resource_t* r, coap_session_t* s, const coap_pdu_t* req, const coap_string_t* q,
                      coap_pdu_t* resp)
{
    handleCoAPRequest(r, s, req, q, resp, COAP_REQUEST_PUT);
}

// Sets the pass time while the library reads or writes, and puts it back.
class PassTimeScope {
public:
    PassTimeScope(int64_t& slot, int64_t ns) : m_rSlot(slot), m_iSaved(slot) { m_rSlot = ns; }
    ~PassTimeScope() { m_rSlot = m_iSaved; }

private:
    int64_t& m_rSlot;
    int64_t m_iSaved;
};

// Puts back the value it found rather than false, so scopes on the same flag can nest without the
// inner one ending the outer one early.
class FlagScope {
public:
    FlagScope(bool& flag, bool value) : m_rFlag(flag), m_bSaved(flag) { m_rFlag = value; }
    ~FlagScope() { m_rFlag = m_bSaved; }

private:
    bool& m_rFlag;
    bool m_bSaved;
};

} // namespace

// One method handler for every request, real or rebuilt for a notification.
void handleCoAPRequest(coap_resource_t* resource, coap_session_t* session, const coap_pdu_t* request,
                   const coap_string_t* query, coap_pdu_t* response, int method)
{
    CoAPCtx* ctx = endpointOf(session);
    if (!ctx) {
        libcoap().coap_pdu_set_code(response, static_cast<coap_pdu_code_t>(COAP_RESPONSE_CODE(404)));
        return;
    }
    // The query as the peer wrote it; a notification's rebuilt request carries the options of
    // the registration.
    std::string q;
    // A query found in the request wins; the separate query argument is used only when there is no
    // request at all.
    bool hasQuery = coapQuery(request, q);
    if (!hasQuery && !request && query && query->s) {
        q.assign(reinterpret_cast<const char*>(query->s), query->length);
        hasQuery = true;
    }
    CoAPRequest r = parseCoAPQuery(q);
    int code = 404;
    std::string payload;
    int64_t ts = 0;
    bool observe = false;   // keep the library's Observe option
    bool content = false;   // Content-Format 0 and the payload
    // The library uses the same GET handler for real requests and for notifications. This flag,
    // set around the calls that build notifications, is the only thing that separates them here.
    bool notification = ctx->notifying();
    if (resource == ctx->webStorageResource()) {
        if (method == COAP_REQUEST_GET) {
            if (notification) {
                code = ctx->handleWebStorageNOTIFY(r.name, payload, ts);
                observe = content = code == 205;
            } else if (!hasQuery || r.name.empty()) {
                code = 400;
            } else {
                // The ETag of a request holds the timestamp of the value the peer already has. If
                // it equals the current one, the answer is 203 without a payload.
                int64_t known = coapETag(request);
                // Observe 0 asks to register. Any other value, or no option, makes this a plain
                // read.
                bool registering = coapObserve(request) == 0;
                code = ctx->handleWebStorageGET(r.name, known, registering, q, session, payload, ts);
                content = code == 205;
                observe = content && registering;
            }
        } else if (method == COAP_REQUEST_PUT) {
            code = !hasQuery || r.name.empty() ? 404 : ctx->handleWebStoragePUT(r.name, coapPayload(request));
        } else {
            if (!hasQuery || r.name.empty()) {
                code = 400;
            } else {
                // The pass time is in nanoseconds and value timestamps are in microseconds, hence
                // the division: 5,000,000 ns becomes 5,000. It is 0 outside a pass, and the clock
                // is read instead.
                int64_t now = ctx->passTime() > 0 ? ctx->passTime() / 1000 : nowMicros();
                // A timestamp sent by the peer is limited against the local time before use;
                // without one the change gets the local time.
                int64_t t = r.ts > 0 ? clampPeerTimestamp(r.ts, now) : now;
                code = ctx->handleWebStoragePOST(r.name, r.hasExpected, r.expected, coapPayload(request), t);
            }
        }
    } else if (resource == ctx->uiEventsResource()) {
        if (method == COAP_REQUEST_GET) {
            // A rebuilt request may still carry the Observe option of the registration, so a
            // notification must be excluded here or it would register again.
            bool registering = !notification && coapObserve(request) == 0;
            code = notification ? ctx->handleUIEventsNOTIFY(payload, session)
                                : ctx->handleUIEventsGET(registering, payload, session);
            observe = notification || registering;
            // An empty list of events still gets its Content-Format option; only the payload is
            // left out.
            content = true;
        } else {
            // Only GET and POST are registered for this resource, so this branch is a POST.
            code = ctx->handleUIEventsPOST(coapPayload(request));
        }
    }
    // The macro packs the decimal form back into a byte: 205 becomes (2 << 5) | 5 = 69.
    libcoap().coap_pdu_set_code(response, static_cast<coap_pdu_code_t>(COAP_RESPONSE_CODE(code)));
    // The value's timestamp goes out as an eight-byte ETag, which the peer can send back to learn
    // whether its copy is still current. A variable with no timestamp gets no ETag.
    if (ts > 0 && (code == 205 || code == 203)) {
        uint8_t etag[8];
        putETag(etag, ts);
        libcoap().coap_add_option(response, COAP_OPTION_ETAG, sizeof etag, etag);
    }
    (void)observe; // the library adds the Observe option of registrations and notifications itself
    if (content) {
        // CoAP encodes the integer 0 as an option of zero length, so this states format 0. Options
        // have to be in the message before its payload is added.
        libcoap().coap_add_option(response, COAP_OPTION_CONTENT_FORMAT, 0, nullptr);
        if (!payload.empty())
            libcoap().coap_add_data(response, payload.size(), reinterpret_cast<const uint8_t*>(payload.data()));
    }
}

// --- CoAPCtx -------------------------------------------------------------------------------

CoAPCtx::CoAPCtx(Server* server) : Client(server)
{
    setLoopback(true);
}

CoAPCtx::~CoAPCtx()
{
    unsubscribeAll();
    close();
}

std::string CoAPCtx::escapeParam(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // strchr() also matches the terminating zero of its list, so a zero byte in the text needs
        // the extra test to pass unescaped. As an example, "a&b" becomes "a%26b" and "50%" becomes
        // "50%25".
        if (strchr("%&#[]", c) && c != '\0')
            out += strfmt("%%%02X", static_cast<unsigned char>(c));
        else
            out.push_back(c);
    }
    return out;
}

bool CoAPCtx::init()
{
    // Drops any earlier context first, so init() can be called again.
    close();
    if (!libcoapModule()) // missing or refused (logged once by the module loader): no CoAP at all
        return false;
    libcoap().coap_startup();
    m_pContext = libcoap().coap_new_context(nullptr);
    if (!m_pContext)
        return false;
    // Must be set before any callback can run, because endpointOf() finds this object through it.
    libcoap().coap_set_app_data(m_pContext, this);
    // The library formats every message of a level it is set to; it is set to what the
    // service's logger prints at most.
    libcoap().coap_set_log_level(coapLogLevelFor(log()));
    libcoap().coap_set_log_handler(coap_log_handler);
    libcoap().coap_set_show_pdu_output(0); // messages shown at debug level go to the handler, not to stdout
    libcoap().coap_register_response_handler(m_pContext, coap_response_handler);
    libcoap().coap_register_nack_handler(m_pContext, coap_nack_handler);
    libcoap().coap_register_event_handler(m_pContext, coap_event_handler);
    libcoap().coap_context_set_keepalive(m_pContext, 30);
    // One descriptor stands for all the sockets of the context, so poll() has just this one to
    // watch.
    m_iFd = libcoap().coap_context_get_coap_fd(m_pContext);
    return true;
}

void CoAPCtx::close()
{
    // The links keep pointers to their sessions: take them down first.
    for (CoAPBridge* b : std::vector<CoAPBridge*>(m_vBridges))
        b->going_down(0);
    // The second round gives each link the chance to release its session while the context still
    // exists; a release after coap_free_context() would touch freed memory.
    for (CoAPBridge* b : m_vBridges) {
        int64_t w = -1;
        b->poll2(svg::UTCClockValue(), w);
    }
    if (m_pContext) {
        // The observer maps are cleared only after this call, so a session deletion reported while
        // the context is being freed still finds them intact.
        libcoap().coap_free_context(m_pContext);
        m_pContext = nullptr;
    }
    // The resources were handed to the context and are freed with it; only the pointers are reset
    // here.
    m_pWebStorage = nullptr;
    m_pUIEvents = nullptr;
    m_iFd = -1;
    clearSocketSet();
    m_oPorts = Ports();
    m_vPskKeyBytes.clear();
    m_mapSessionObservations.clear();
    m_mapUIEventSessions.clear();
    // The names are copied and the map emptied before unsubscribing, so nothing that unsubscribe()
    // sets off can disturb a running iteration or find a stale observer.
    std::vector<std::string> names;
    for (const auto& o : m_mapWebStorageObservers)
        names.push_back(o.first);
    m_mapWebStorageObservers.clear();
    for (const std::string& n : names)
        unsubscribe(URI::local(n));
    unsubscribe(URI::local(kEventsName));
}

// Opens one endpoint on the IPv6 wildcard address and records its port in the slot of its
// transport. It returns 0 on success, and on failure leaves the slot as it was. A protocol not
// listed in the switch is opened as plain UDP.
int CoAPCtx::bind(Protocol protocol, int port)
{
    coap_proto_t proto = COAP_PROTO_UDP;
    const char* name = "UDP";
    int* slot = &m_oPorts.udp;
    switch (protocol) {
    case CoAPS:
        proto = COAP_PROTO_DTLS;
        name = "DTLS";
        slot = &m_oPorts.dtls;
        break;
    case CoAPTCP:
        proto = COAP_PROTO_TCP;
        name = "TCP";
        slot = &m_oPorts.tcp;
        break;
    case CoAPSTCP:
        proto = COAP_PROTO_TLS;
        name = "TLS";
        slot = &m_oPorts.tls;
        break;
    default:
        break;
    }
    apr_sockaddr_t* sa = nullptr;
    apr_status_t st = apr_sockaddr_info_get(&sa, "::", APR_INET6, static_cast<apr_port_t>(port), 0, m_oPool);
    if (st != APR_SUCCESS) {
        QOVLOG_INFO(log(), "Could not create socket address for IPv6 %s CoAP server on port %d: %s", name, port,
                    QOVError::convertAPRError(st, nullptr).what());
        return st;
    }
    coap_address_t address;
    libcoap().coap_address_init(&address);
    size_t len = std::min<size_t>(static_cast<size_t>(sa->salen), sizeof address.addr);
    memcpy(&address.addr, &sa->sa, std::min<size_t>(len, 28));
    address.size = static_cast<socklen_t>(len);
    // Without a context no endpoint is made, and the call fails in the same way as a port that
    // can't be bound.
    coap_endpoint_t* ep = m_pContext ? libcoap().coap_new_endpoint(m_pContext, &address, proto) : nullptr;
    if (!ep) {
        QOVLOG_INFO(log(), "Could not bind %s CoAP server on port %d", name, port);
        return 22;
    }
    *slot = endpointPort(ep, port);
    return 0;
}

// Opens the wanted transports and then publishes the two resources. A negative port turns a
// transport off and counts as success. The first failure ends the call with its status, and
// endpoints opened before it stay until close().
int CoAPCtx::bind(int udpPort, int dtlsPort, int tcpPort, int tlsPort, const std::string& pskIdentity,
                  const std::string& pskKeyHex)
{
    bool opened = false;
    auto one = [&](Protocol p, int port) -> int {
        if (port < 0)
            return 0;
        int st = bind(p, port);
        if (st == 0)
            opened = true;
        return st;
    };
    int st = 0;
    // With both secure ports off, the key and identity are not looked at.
    if (dtlsPort < 0 && tlsPort < 0) {
        if ((st = one(CoAP, udpPort)) != 0 || (st = one(CoAPTCP, tcpPort)) != 0)
            return st;
    } else {
        // The key is installed before any endpoint opens. Without a key the secure ports are
        // skipped and only the plain ones are opened.
        if (!pskKeyHex.empty()) {
            m_vPskKeyBytes = fromBase16(pskKeyHex);
            m_strPskIdentity = pskIdentity;
            coap_dtls_spsk_t setup;
            memset(&setup, 0, sizeof setup);
            setup.version = COAP_DTLS_SPSK_SETUP_VERSION;
            setup.validate_id_call_back = coap_server_psk_handler;
            setup.id_call_back_arg = this;
            // The setup record points at the bytes of the member string, and the callback argument
            // is this object, so both must live as long as the context uses them.
            setup.psk_info.hint.s = reinterpret_cast<const uint8_t*>(m_strPskIdentity.data());
            setup.psk_info.hint.length = m_strPskIdentity.size();
            if (m_vPskKeyBytes.empty() || !libcoap().coap_context_set_psk2(m_pContext, &setup)) {
                QOVLOG_INFO(log(), "Could not instal (D)TLS secret key");
                m_vPskKeyBytes.clear();
                return 22;
            }
        }
        if ((st = one(CoAP, udpPort)) != 0)
            return st;
        if (!pskKeyHex.empty() && (st = one(CoAPS, dtlsPort)) != 0)
            return st;
        if ((st = one(CoAPTCP, tcpPort)) != 0)
            return st;
        if (!pskKeyHex.empty() && (st = one(CoAPSTCP, tlsPort)) != 0)
            return st;
    }
    // With every transport turned off there is nobody to serve, so no resources are created and
    // the call still succeeds.
    if (!opened)
        return 0;
    // Notifications go out as confirmable messages, so the library learns from a missing
    // acknowledgement that an observer is gone.
    m_pWebStorage = libcoap().coap_resource_init(libcoap().coap_make_str_const("webstorage"), COAP_RESOURCE_FLAGS_NOTIFY_CON);
    if (!m_pWebStorage) {
        QOVLOG_INFO(log(), "Could not setup /webstorage CoAP endpoint");
        return 12;
    }
    libcoap().coap_resource_set_get_observable(m_pWebStorage, 1);
    libcoap().coap_register_handler(m_pWebStorage, COAP_REQUEST_GET, handleGETRequest);
    libcoap().coap_register_handler(m_pWebStorage, COAP_REQUEST_POST, handlePOSTRequest);
    libcoap().coap_register_handler(m_pWebStorage, COAP_REQUEST_PUT, handlePUTRequest);
    libcoap().coap_add_resource(m_pContext, m_pWebStorage);
    m_pUIEvents = libcoap().coap_resource_init(libcoap().coap_make_str_const("uievents"), COAP_RESOURCE_FLAGS_NOTIFY_CON);
    if (!m_pUIEvents) {
        QOVLOG_INFO(log(), "Could not setup /uievents CoAP endpoint");
        return 12;
    }
    libcoap().coap_resource_set_get_observable(m_pUIEvents, 1);
    libcoap().coap_register_handler(m_pUIEvents, COAP_REQUEST_GET, handleGETRequest);
    libcoap().coap_register_handler(m_pUIEvents, COAP_REQUEST_POST, handlePOSTRequest);
    libcoap().coap_add_resource(m_pContext, m_pUIEvents);
    return 0;
}

// The list holds plain pointers that it doesn't own, so a link must be removed before it is
// destroyed.
void CoAPCtx::add(CoAPBridge* bridge)
{
    m_vBridges.push_back(bridge);
}

void CoAPCtx::remove(CoAPBridge* bridge)
{
    auto it = std::find(m_vBridges.begin(), m_vBridges.end(), bridge);
    if (it != m_vBridges.end())
        m_vBridges.erase(it);
}

// --- requests ------------------------------------------------------------------------------

int CoAPCtx::handleWebStorageGET(const std::string& name, int64_t knownTs, bool registering, const std::string& query,
                                 coap_session_t* session, std::string& value, int64_t& ts)
{
    // Each name keeps the set of distinct query texts that observe it, and each session the pairs
    // it registered, so that forgetSession() can undo them.
    if (registering) {
        auto& queries = m_mapWebStorageObservers[name];
        bool known = queries.count(query) != 0;
        // operator[] has already added the name, hence ">" for the number of names: with a limit
        // of 100, the 101st name makes the size 101 and is refused. A query already in the set is
        // accepted even at the limit.
        if (!known && (queries.size() >= Limits::kMaxQueriesPerObservedName ||
                       (queries.empty() && m_mapWebStorageObservers.size() > Limits::kMaxSubscriptionsPerClient))) {
            // Removes the entry that the lookup just created, so a refused name does not count as
            // observed.
            if (queries.empty())
                m_mapWebStorageObservers.erase(name);
            QOVLOG_INFO(log(), "CoAP observation of '%s' from %s refused: too many observations",
                        logExcerpt(name).c_str(), coapPeer(session).c_str());
            return 503;
        }
        {
            // While this flag is set push() discards what it is given, so a value delivered from
            // inside subscribe() starts no notification; the answer to this GET carries the
            // current value.
            FlagScope s(m_bSubscribing, true);
            subscribe(URI::local(name));
        }
        queries.insert(query);
        if (session)
            m_mapSessionObservations[session].emplace(name, query);
    }
    value.clear();
    ts = 0;
    int64_t current = 0;
    std::string v;
    if (server()->getCurrent(name, v, current)) {
        if (current > 0) {
            ts = current;
            if (current == knownTs)
                return 203;
        }
        value = v;
        return 205;
    }
    // An unset variable reads as an empty value with timestamp 0, so the answer has no ETag.
    // Registering on it is allowed.
    return 205;
}

int CoAPCtx::handleWebStoragePUT(const std::string& name, const std::string& value)
{
    int64_t now = m_iPassTime > 0 ? m_iPassTime / 1000 : nowMicros();
    update(URI::local(name), value, now);
    return 204;
}

int CoAPCtx::handleWebStoragePOST(const std::string& name, bool compare, const std::string& expected,
                                  const std::string& value, int64_t ts)
{
    // 412 tells the peer that the variable did not hold the expected value and was left unchanged.
    if (compare)
        return compareUpdate(URI::local(name), expected, value, ts) ? 204 : 412;
    update(URI::local(name), value, ts);
    return 204;
}

int CoAPCtx::handleWebStorageNOTIFY(const std::string& name, std::string& value, int64_t& ts)
{
    ts = 0;
    value.clear();
    int64_t current = 0;
    // Unlike a GET, a notification for a variable without a value answers 404; in CoAP an error
    // code ends the observation.
    if (name.empty() || !server()->getCurrent(name, value, current))
        return 404;
    ts = current > 0 ? current : 0;
    return 205;
}

int CoAPCtx::handleUIEventsGET(bool registering, std::string& payload, coap_session_t* session)
{
    payload.clear();
    if (registering) {
        // One subscription serves all the sessions: the first to register creates it and the last
        // to leave ends it.
        if (m_mapUIEventSessions.empty()) {
            FlagScope s(m_bSubscribing, true);
            subscribe(URI::local(kEventsName));
        }
        // emplace() leaves an existing entry alone, so a session that registers again keeps the
        // lines still waiting for it.
        m_mapUIEventSessions.emplace(session, std::vector<std::string>());
    } else {
        // A GET that doesn't register also ends the session's observation and discards its waiting
        // lines.
        m_mapUIEventSessions.erase(session);
        if (m_mapUIEventSessions.empty())
            unsubscribe(URI::local(kEventsName));
    }
    return 205;
}

int CoAPCtx::handleUIEventsNOTIFY(std::string& payload, coap_session_t* session)
{
    payload.clear();
    auto it = m_mapUIEventSessions.find(session);
    if (it == m_mapUIEventSessions.end())
        return 205;
    payload = join(it->second, "\n");
    // The lines are handed over exactly once. Without clearing them, the next notification would
    // repeat events the peer has already been sent.
    it->second.clear();
    return 205;
}

int CoAPCtx::handleUIEventsPOST(const std::string& payload)
{
    // The local time is taken once, so all the lines of one payload are limited against the same
    // moment.
    int64_t now = m_iPassTime > 0 ? m_iPassTime / 1000 : nowMicros();
    for (const EventLine& e : parseEventLines(payload))
        fire(URI::local(e.name), e.text, clampPeerTimestamp(e.ts, now));
    return 204;
}

// --- changes -------------------------------------------------------------------------------

void CoAPCtx::dropObservation(const std::string& name, const std::string& query)
{
    auto o = m_mapWebStorageObservers.find(name);
    if (o == m_mapWebStorageObservers.end())
        return;
    o->second.erase(query);
    // The subscription lasts until the last query text on the name is gone.
    if (o->second.empty()) {
        m_mapWebStorageObservers.erase(o);
        unsubscribe(URI::local(name));
    }
}

void CoAPCtx::dropAllObservations()
{
    std::vector<std::string> names;
    for (const auto& o : m_mapWebStorageObservers)
        names.push_back(o.first);
    m_mapWebStorageObservers.clear();
    m_mapSessionObservations.clear();
    for (const std::string& n : names)
        unsubscribe(URI::local(n));
}

void CoAPCtx::forgetSession(coap_session_t* session)
{
    auto s = m_mapSessionObservations.find(session);
    if (s != m_mapSessionObservations.end()) {
        // The set is moved out and the session's entry erased before the search below, which would
        // otherwise find the ending session itself and keep everything.
        auto observed = std::move(s->second);
        m_mapSessionObservations.erase(s);
        for (const auto& [name, query] : observed) {
            bool elsewhere = false;
            // Another session may observe with the same name and query. If A and B share one, the
            // end of A finds it under B and keeps it; the end of B finds no other and drops it.
            for (const auto& [other, set] : m_mapSessionObservations)
                elsewhere |= set.count({name, query}) != 0;
            if (!elsewhere)
                dropObservation(name, query);
        }
    }
    // erase() returns 0 for a session that observed no events, so unsubscribing happens only when
    // this session was the last one.
    if (m_mapUIEventSessions.erase(session) && m_mapUIEventSessions.empty())
        unsubscribe(URI::local(kEventsName));
}

// Marks what has changed but sends nothing. notify is set to true or left alone, never reset, so a
// caller can pass the same variable through several changes and send once.
void CoAPCtx::handleChange(UpdateType type, int64_t ts, const URI& uri, const std::string& value, bool& notify)
{
    if (!m_pContext)
        return;
    if (type == Event) {
        if (m_mapUIEventSessions.empty() || !m_pUIEvents)
            return;
        // Events are kept as text, because the payload is built later and several may gather by
        // then. Timestamp 1500, name "click" and value "ok" give "1500 click ok".
        std::string line = strfmt("%lld ", static_cast<long long>(ts)) + uri.name + " " + value;
        for (auto& [session, lines] : m_mapUIEventSessions) {
            // At the limit the oldest line gives way, so a session that is slow to be notified
            // loses old events rather than new ones.
            if (lines.size() >= Limits::kMaxPendingUIEventLines)
                lines.erase(lines.begin());
            lines.push_back(line);
        }
        // A zero result is taken to mean that the library has no observers left, so the endpoint's
        // own records and its subscription are dropped to match.
        if (libcoap().coap_resource_notify_observers(m_pUIEvents, nullptr)) {
            notify = true;
        } else {
            m_mapUIEventSessions.clear();
            unsubscribe(URI::local(kEventsName));
        }
        return;
    }
    if (!m_mapWebStorageObservers.count(uri.name) || !m_pWebStorage)
        return;
    // The library notifies every observer of the resource (each with its own query): the
    // observers of other variables get their unchanged value and timestamp again.
    if (libcoap().coap_resource_notify_observers(m_pWebStorage, nullptr))
        notify = true;
    else
        dropAllObservations();
}

bool CoAPCtx::push(UpdateType type, int64_t ts, const URI& uri, const std::string& value)
{
    if (m_bSubscribing)
        return true;
    // While earlier changes wait in the queue, a value change joins them so that order is kept;
    // poll() takes them out later. Events do not wait for the queue.
    if (type != Event && hasQueued()) {
        Client::push(type, ts, uri, value);
        return false;
    }
    bool notify = false;
    handleChange(type, ts, uri, value, notify);
    if (notify)
        sendNotifications();
    return true;
}

void CoAPCtx::sendNotifications()
{
    if (!m_pContext)
        return;
    // The library is in the middle of a read and may be calling us from a request handler, so
    // sending is put off until polled() has left it.
    if (m_bInLibrary) {
        m_bNotifyPending = true; // sent right after the library's read
        return;
    }
    m_bNotifyPending = false;
    coap_tick_t now;
    libcoap().coap_ticks(&now);
    // Keeps the time of a running pass, or takes the clock outside one, so the callbacks find a
    // pass time either way.
    PassTimeScope t(m_iPassTime, m_iPassTime > 0 ? m_iPassTime : svg::UTCClockValue::now().count());
    FlagScope f(m_bNotifying, true);
    libcoap().coap_io_prepare_epoll(m_pContext, now);
}

// --- the loop ------------------------------------------------------------------------------

void CoAPCtx::poll(const svg::UTCClockValue& now, int64_t& timeoutUs)
{
    // A negative wait means no limit. With -1 so far, a wish for 2000 is taken; with 5000 so far,
    // 2000 replaces it and 9000 does not.
    auto lower = [&](int64_t w) {
        if (w >= 0 && (timeoutUs < 0 || w < timeoutUs))
            timeoutUs = w;
    };
    if (!m_pContext) {
        clearSocketSet();
        return;
    }
    UpdateType type;
    int64_t ts;
    URI uri;
    std::string expected, value;
    bool notify = false;
    // Empties the queue before sending, so several changes to one variable lead to one
    // notification with its latest value.
    while (read(type, ts, uri, expected, value))
        handleChange(type, ts, uri, value, notify);
    if (notify)
        sendNotifications();
    // Works on a copy, since a link's work may add or remove links and would invalidate the
    // iteration.
    for (CoAPBridge* b : std::vector<CoAPBridge*>(m_vBridges)) {
        int64_t w = -1;
        b->poll(now, w);
        lower(w);
    }
    unsigned int ms = 0;
    {
        coap_tick_t ticks;
        libcoap().coap_ticks(&ticks);
        PassTimeScope t(m_iPassTime, now.count());
        FlagScope f(m_bNotifying, true);
        // Besides sending what is due, this returns the milliseconds until the library needs to
        // run again, 0 meaning no deadline. A result of 250 becomes a wait of 250,000
        // microseconds.
        ms = libcoap().coap_io_prepare_epoll(m_pContext, ticks);
    }
    if (ms > 0)
        lower(static_cast<int64_t>(ms) * 1000);
    // The library call above can report failures that take a link down after its own poll(), so
    // the links that are down now are visited again and their waits included.
    for (CoAPBridge* b : std::vector<CoAPBridge*>(m_vBridges)) {
        if (b->state() == Bridge::DOWN) {
            int64_t w = -1;
            b->poll2(now, w);
            lower(w);
        }
    }
    // The set is rebuilt in each pass, so a descriptor closed or replaced since the last one is
    // not watched any more.
    clearSocketSet();
    m_bHadEvents = false;
    if (m_iFd >= 0)
        addSocketToSet(kPollReadable, &m_iFd, nullptr);
}

void CoAPCtx::pollOut(Server&, const svg::UTCClockValue&, void*)
{
    m_bHadEvents = true;
}

void CoAPCtx::pollIn(Server&, const svg::UTCClockValue&, void*)
{
    m_bHadEvents = true;
}

void CoAPCtx::polled(Server&, const svg::UTCClockValue& now)
{
    if (!m_pContext)
        return;
    {
        PassTimeScope t(m_iPassTime, now.count());
        // Changes made by the requests read below can come back through push(); with this flag
        // they only leave a mark for later instead of entering the library again.
        FlagScope in(m_bInLibrary, true);
        // Whatever notifications wait go out first, so that the library's own preparation
        // inside its read finds none to build.
        {
            FlagScope f(m_bNotifying, true);
            coap_tick_t ticks;
            libcoap().coap_ticks(&ticks);
            libcoap().coap_io_prepare_epoll(m_pContext, ticks);
        }
        // The notifying flag is off again here, so the requests handled during this read are taken
        // as real ones from peers.
        libcoap().coap_io_process(m_pContext, COAP_IO_NO_WAIT);
    }
    // Sends what was put off during the read now, instead of leaving it to the next pass.
    if (m_bNotifyPending)
        sendNotifications();
}

} // namespace SharedVar
