/*
 * Keeps one remote CoAP server and the local variable server in step, over UDP, DTLS, TCP or TLS.
 * The loop's poll resolves the host, opens a session and then sends waiting work; pushes try to
 * send at once and fall back to the queues of the base class. One request is in flight at a time:
 * the request methods refuse while m_mapOutstanding holds an entry. Replies, notifications and
 * failures are matched by token and end in an update of the server, a log line or the link going
 * down. The last class adds the player's own paths, timestamps, events and compare-updates.
 */
#include "device/sharedvar/internal/CoAPBridge.h"
#include "device/sharedvar/internal/CoAPModule.h"

#include "device/resac/credentials/Credentials.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/internal/CoAPCtx.h"
#include "device/sharedvar/internal/CoAPLibrary.h"
#include "device/sharedvar/internal/Log.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <cstdlib>
#include <cstring>

namespace SharedVar {

namespace {

// The two waits differ in unit: this one is in nanoseconds like the clock values, the lookup wait
// in microseconds like waitUs. As a wait, kRetryNs / 1000 gives 5,000,000 us, which is 5 s.
constexpr int64_t kRetryNs = 5LL * 1000 * 1000 * 1000;
constexpr int64_t kLookupWaitUs = 100 * 1000;

bool success(int code)
{
    return code >= 200 && code <= 299;
}

// QOVCoAP runs over TLS on TCP just as CoAPSTCP does. createSession takes the need for a
// pre-shared key from this result, so a new secure protocol has to be listed here or it goes out
// as plain UDP.
coap_proto_t transportOf(Protocol p)
{
    switch (p) {
    case CoAPS:
        return COAP_PROTO_DTLS;
    case CoAPTCP:
        return COAP_PROTO_TCP;
    case CoAPSTCP:
    case QOVCoAP:
        return COAP_PROTO_TLS;
    default:
        return COAP_PROTO_UDP;
    }
}

// Must stay in step with transportOf. The scheme becomes part of the origin under which the key is
// looked up, so QOVCoAP and CoAPSTCP links to the same host and port ask for the same credentials.
const char* schemeOf(Protocol p)
{
    switch (p) {
    case CoAPS:
        return "coaps";
    case CoAPTCP:
        return "coap+tcp";
    case CoAPSTCP:
    case QOVCoAP:
        return "coaps+tcp";
    default:
        return "coap";
    }
}

// Finds the link through the session's app data, which going_down and the destructor set to null;
// a handshake on a session that was given up therefore gets no identity or key.
const coap_dtls_cpsk_info_t* coap_client_psk_handler(coap_str_const_t*, coap_session_t* session, void*)
{
    // The identity hint the server sent is not used: the link's own credentials answer.
    auto* link = session ? static_cast<CoAPBridge*>(libcoap().coap_session_get_app_data(session)) : nullptr;
    return link ? static_cast<const coap_dtls_cpsk_info_t*>(link->clientPSK()) : nullptr;
}

// The path before "?" as Uri-Path options (the library's splitting, which decodes escapes), an
// optional Content-Format 0, then the pieces after "?" as Uri-Query options, kept as written so
// that an escaped "&" stays inside its parameter. False when an option cannot be added.
bool addUriOptions(coap_pdu_t* pdu, const std::string& path, bool contentFormat)
{
    // The root path has no segments to add. This return also leaves out the Content-Format.
    if (path.empty() || path == "/")
        return true;
    size_t q = path.find('?');
    std::string p = path.substr(0, q);
    // Uri-Path options hold segments without slashes, so the leading one goes first. For
    // "/webstorage?v=a%26b&t=5" the result is the path option "webstorage" and the query options
    // "v=a%26b" and "t=5".
    if (!p.empty() && p[0] == '/')
        p.erase(0, 1);
    if (!p.empty()) {
        unsigned char buf[1024];
        size_t buflen = sizeof buf;
        int n = libcoap().coap_split_path(reinterpret_cast<const uint8_t*>(p.data()), p.size(), buf, &buflen);
        // The library writes the segments into buf as encoded options, one behind the other; n
        // counts them and coap_opt_size gives the step to the next.
        unsigned char* opt = buf;
        while (n-- > 0) {
            if (!libcoap().coap_add_option(pdu, COAP_OPTION_URI_PATH, libcoap().coap_opt_length(opt), libcoap().coap_opt_value(opt)))
                return false;
            opt += libcoap().coap_opt_size(opt);
        }
    }
    // An empty value encodes the number 0, which is text/plain. Its place is between path and
    // query because CoAP orders options by number: Observe 6, Uri-Path 11, Content-Format 12,
    // Uri-Query 15.
    if (contentFormat && !libcoap().coap_add_option(pdu, COAP_OPTION_CONTENT_FORMAT, 0, nullptr))
        return false;
    if (q != std::string::npos) {
        std::vector<std::string> pieces;
        split(path.substr(q + 1), pieces, '&');
        for (const std::string& piece : pieces)
            if (!libcoap().coap_add_option(pdu, COAP_OPTION_URI_QUERY, piece.size(),
                                 reinterpret_cast<const uint8_t*>(piece.data())))
                return false;
    }
    return true;
}

} // namespace

// --- CoAPBridge ----------------------------------------------------------------------------

CoAPBridge::CoAPBridge(Server& server, CoAPCtx* ctx, Protocol protocol, const std::string& serverText,
                       int defaultPort, apr_pool_t* pool)
    : Bridge(server, protocol, serverText, defaultPort, pool), m_pCoAP(ctx)
{
    if (m_pCoAP)
        m_pCoAP->add(this);
}

// The app data is cleared before the release, so that a callback that reads it no longer gets this
// object. The key block is deleted after the session is let go. It is held as an untyped pointer,
// hence the cast that delete needs.
CoAPBridge::~CoAPBridge()
{
    if (m_pSession) {
        libcoap().coap_session_set_app_data(m_pSession, nullptr);
        libcoap().coap_session_release(m_pSession);
        m_pSession = nullptr;
    }
    if (m_pCoAP)
        m_pCoAP->remove(this);
    delete static_cast<coap_dtls_cpsk_info_t*>(m_pPskInfo);
}

::URI::Origin CoAPBridge::origin() const
{
    // Host and port as the link connects (the key of a player on another port is kept under
    // that port, as getRemoteProtocolFor looks it up).
    return ::URI::Origin(schemeOf(m_eProtocol), m_strHost, static_cast<uint32_t>(m_iPort));
}

// Drops one leading slash, so "/a/b" is reported as "a/b"; a path without one is taken as it is.
URI CoAPBridge::getVariableName(const std::string& path)
{
    return URI(m_eProtocol, m_strServer, !path.empty() && path[0] == '/' ? path.substr(1) : path);
}

// A plain CoAP server sends no time with its values, so the time of arrival in microseconds stands
// in and the argument is ignored.
int64_t CoAPBridge::valueTime(int64_t) const
{
    return nowMicros();
}

// Draws until the number is free in both maps, since handleRESPONSE tells requests and
// observations apart by token alone. Zero is left out because sendRequest reads it as "no token
// yet".
uint32_t CoAPBridge::getNewToken()
{
    for (;;) {
        uint32_t t = 0;
        for (int i = 0; i < 4; ++i)
            t = (t << 8) | static_cast<uint32_t>(rand() & 0xFF);
        if (t != 0 && !m_mapOutstanding.count(t) && !m_mapObservationsByToken.count(t))
            return t;
    }
}

// Needs a finished lookup and uses its first address. False leaves m_pSession as it was, and poll
// then takes the link down. True means that the session object exists, not that the peer has
// answered: an unreachable peer shows up later as a NACK or a session event.
bool CoAPBridge::createSession()
{
    apr_sockaddr_t* a = m_oLookup.addresses();
    if (!a || !m_pCoAP || !m_pCoAP->context())
        return false;
    coap_address_t address;
    libcoap().coap_address_init(&address);
    size_t len = std::min<size_t>(static_cast<size_t>(a->salen), sizeof address.addr);
    memcpy(&address.addr, &a->sa, std::min<size_t>(len, 28));
    address.size = static_cast<socklen_t>(len);
    coap_proto_t proto = transportOf(m_eProtocol);
    coap_session_t* session = nullptr;
    if (proto == COAP_PROTO_DTLS || proto == COAP_PROTO_TLS) {
        // The cast gives null both for no credentials and for credentials of another kind; either
        // way the attempt ends here and is repeated after the retry pause.
        auto psk = std::dynamic_pointer_cast<PSKCredentials>(
            m_rServer.getCredentials(Credentials::PSK, ::URI(origin())));
        if (!psk || psk->key().empty())
            return false; // no key for this peer: nothing to offer in the handshake
        // Identity, key and server name are kept in members because the setup structures hold bare
        // pointers into them. They are read anew for each session, so changed credentials take
        // effect at the next connect, while the info block itself is reused.
        m_strIdentity = psk->userName().empty() ? std::string("svg") : psk->userName();
        m_vKey = psk->key();
        auto* info = static_cast<coap_dtls_cpsk_info_t*>(m_pPskInfo);
        if (!info)
            m_pPskInfo = info = new coap_dtls_cpsk_info_t();
        info->identity.s = reinterpret_cast<const uint8_t*>(m_strIdentity.data());
        info->identity.length = m_strIdentity.size();
        info->key.s = m_vKey.data();
        info->key.length = m_vKey.size();
        coap_dtls_cpsk_t setup;
        memset(&setup, 0, sizeof setup);
        setup.version = COAP_DTLS_CPSK_SETUP_VERSION;
        setup.validate_ih_call_back = coap_client_psk_handler;
        setup.ih_call_back_arg = this;
        ::URI::Origin o = origin();
        // Server name indication carries host names, not IP literals, so for an address the name
        // stays empty and null is passed.
        m_strSNI = o.isIPv4() || o.isIPv6() ? std::string() : m_strHost;
        setup.client_sni = m_strSNI.empty() ? nullptr : m_strSNI.data();
        setup.psk_info = *info;
        session = libcoap().coap_new_client_session_psk2(m_pCoAP->context(), nullptr, &address, proto, &setup);
    } else {
        session = libcoap().coap_new_client_session(m_pCoAP->context(), nullptr, &address, proto);
    }
    if (!session)
        return false;
    // From here on, app data equal to this marks the session as the live one. going_down sets it
    // to null, by which poll and poll2 recognise a session that is to be released.
    libcoap().coap_session_set_app_data(session, this);
    m_pSession = session;
    return true;
}

// Does not connect or send; it lets go of a session that went down and asks for another pass.
// While down it asks for the full 5 s, not for what is left of the pause, which poll works out.
void CoAPBridge::poll2(const svg::UTCClockValue&, int64_t& waitUs)
{
    waitUs = -1;
    if (m_iState != DOWN)
        return;
    if (m_pSession && libcoap().coap_session_get_app_data(m_pSession) != this) {
        libcoap().coap_session_release(m_pSession);
        m_pSession = nullptr;
    }
    waitUs = kRetryNs / 1000;
}

// One step of the link per call. DOWN starts the lookup once the pause is over, RESOLVING checks
// on it, and UP sends what has gathered since the last pass. CONNECTING is not used: the link goes
// UP as soon as the session is created.
void CoAPBridge::poll(const svg::UTCClockValue& now, int64_t& waitUs)
{
    waitUs = -1;
    const int64_t nowNs = now.count();
    // What is left of the pause, in microseconds. Down at 10 s and asked at 12 s: (10 + 5 - 12) s
    // gives 3,000,000. An overdue retry gives 0; if either time is unknown, the full pause
    // applies.
    auto retryWait = [&]() {
        if (m_iLastDown <= 0 || nowNs <= 0)
            return kRetryNs / 1000;
        int64_t left = (m_iLastDown + kRetryNs - nowNs) / 1000;
        return left < 0 ? int64_t(0) : left;
    };
    // The order matters: the request methods refuse unless the state is UP, and going_up must
    // refill the pending subscriptions before sendQueued looks at them. A failed attempt records
    // its time through going_down, which starts the next pause.
    auto connect = [&]() {
        if (m_oLookup.addresses() && createSession()) {
            m_iState = UP;
            going_up();
            sendQueued();
        } else {
            m_iState = DOWN;
            going_down(nowNs);
            waitUs = retryWait();
        }
    };
    if (m_iState == DOWN) {
        // going_down merely unhooks a session; its reference is dropped here, on a later pass and
        // outside the handlers that took the link down. It has to happen before createSession,
        // which overwrites the pointer.
        if (m_pSession && libcoap().coap_session_get_app_data(m_pSession) != this) {
            libcoap().coap_session_release(m_pSession);
            m_pSession = nullptr;
        }
        // A last-down time of 0 means that the link was not down before, so the first attempt
        // starts without a pause.
        if (m_iLastDown > 0 && (nowNs <= 0 || nowNs - m_iLastDown < kRetryNs)) {
            waitUs = retryWait();
            return;
        }
        bool running = false;
        try {
            // False means that the result is there already, and the connect follows in this same
            // pass. An exception counts as a failed attempt and starts the pause like any other.
            running = m_oLookup.start(m_strHost, m_iPort);
        } catch (const QOVError&) {
            going_down(nowNs);
            waitUs = retryWait();
            return;
        }
        if (running) {
            m_iState = RESOLVING;
            waitUs = kLookupWaitUs;
            return;
        }
        connect();
        return;
    }
    if (m_iState == RESOLVING) {
        bool done = false;
        try {
            done = m_oLookup.complete();
        } catch (const QOVError&) {
            m_iState = DOWN;
            going_down(nowNs);
            waitUs = retryWait();
            return;
        }
        if (!done) {
            waitUs = kLookupWaitUs;
            return;
        }
        connect();
        return;
    }
    sendQueued();
}

// Works in the order unsubscribe, subscribe, update. A request that was really sent fills
// m_mapOutstanding and ends the loop; it goes round again when an item needed no message, such as
// a name already observed or an event for a plain CoAP server. A refused item stays where it is
// and is tried on a later pass.
void CoAPBridge::sendQueued()
{
    while (m_iState == UP && m_mapOutstanding.empty()) {
        if (!m_setPendingUnsubscribe.empty()) {
            std::string name = *m_setPendingUnsubscribe.begin();
            if (!requestUnsubscribe(name))
                return;
            m_setPendingUnsubscribe.erase(name);
        } else if (!m_setPendingSubscribe.empty()) {
            std::string name = *m_setPendingSubscribe.begin();
            if (!requestSubscribe(name))
                return;
            m_setPendingSubscribe.erase(name);
        } else if (!m_queue.empty()) {
            // The queue is sorted by timestamp, so the first entry is the oldest. u refers into
            // it, so the entry must live until the request has been made.
            auto it = m_queue.begin();
            const Update& u = it->second;
            bool done = u.type == CompareUpdate ? requestCompareUpdate(u.uri.name, u.expected, u.value, it->first)
                                                : requestUpdate(u.type, u.uri.name, u.value, it->first);
            if (!done)
                return;
            // The request may have queued nothing new; the entry sent is the oldest still.
            auto idx = m_mapNameIndex.find(it->second.uri.name);
            // The index entry goes only if it points at this very element; otherwise it belongs to
            // another update of the name. It is looked up before the erase, because the name is
            // read from the element.
            if (idx != m_mapNameIndex.end() && idx->second == it)
                m_mapNameIndex.erase(idx);
            m_queue.erase(it);
        } else {
            return;
        }
    }
}

// WAIT means not sent, keep the item and try later. GIVEN_UP means the message could not be built,
// which another try would not change, so callers treat the item as done. observe is 0 to register,
// 1 to cancel and -1 for neither. A token of 0 is replaced by a new one, which the caller gets
// back.
CoAPBridge::Sent CoAPBridge::sendRequest(int method, const std::string& path, int observe, bool contentFormat,
                                         const std::string* payload, uint32_t& token)
{
    if (!m_pSession)
        return Sent::WAIT;
    coap_pdu_t* pdu = libcoap().coap_pdu_init(COAP_MESSAGE_CON, static_cast<coap_pdu_code_t>(method),
                                    libcoap().coap_new_message_id(m_pSession), libcoap().coap_session_max_pdu_size(m_pSession));
    if (!pdu)
        return Sent::WAIT;
    if (token == 0)
        token = getNewToken();
    uint8_t tok[4];
    // The bytes go in as they lie in memory, so a reply's token has to be copied back the same way
    // to match the map keys.
    memcpy(tok, &token, 4);
    bool ok = libcoap().coap_add_token(pdu, 4, tok);
    // CoAP encodes the number 0 as an empty value, so registering adds the option without data,
    // while cancelling needs the one byte.
    if (ok && observe == 0)
        ok = libcoap().coap_add_option(pdu, COAP_OPTION_OBSERVE, 0, nullptr);
    if (ok && observe == 1) {
        uint8_t one = 1;
        ok = libcoap().coap_add_option(pdu, COAP_OPTION_OBSERVE, 1, &one);
    }
    ok = ok && addUriOptions(pdu, path, contentFormat);
    if (ok && payload && !payload->empty())
        ok = libcoap().coap_add_data(pdu, payload->size(), reinterpret_cast<const uint8_t*>(payload->data()));
    if (!ok) {
        libcoap().coap_delete_pdu(pdu);
        return Sent::GIVEN_UP;
    }
    // coap_send takes over the message even when it fails, so it must not be deleted here, unlike
    // in the branch above.
    if (libcoap().coap_send(m_pSession, pdu) == COAP_INVALID_MID)
        return Sent::WAIT;
    return Sent::OK;
}

std::list<CoAPBridge::Observation>::iterator CoAPBridge::findByPath(const std::string& path)
{
    auto it = m_mapObservationsByPath.find(path);
    return it == m_mapObservationsByPath.end() ? m_listObservations.end() : it->second;
}

std::list<CoAPBridge::Observation>::iterator CoAPBridge::findByToken(uint32_t token)
{
    auto it = m_mapObservationsByToken.find(token);
    return it == m_mapObservationsByToken.end() ? m_listObservations.end() : it->second;
}

// Path and token are read from the element, so the two indexes are cleared before the list entry
// is erased. References to the observation are dead afterwards. The end iterator is accepted and
// does nothing.
void CoAPBridge::removeObservation(std::list<Observation>::iterator it)
{
    if (it == m_listObservations.end())
        return;
    m_mapObservationsByPath.erase(it->path);
    m_mapObservationsByToken.erase(it->token);
    m_listObservations.erase(it);
}

// True tells the caller to drop its copy of the change: it was either sent, with r now holding it,
// or given up. Marking r as carrying is what lets a NACK or a lost link put the change back into
// the queue.
bool CoAPBridge::sendCarrying(int method, const std::string& path, const std::string& payload, OutstandingRequest r)
{
    uint32_t token = 0;
    switch (sendRequest(method, path, -1, true, &payload, token)) {
    case Sent::WAIT:
        return false;
    case Sent::GIVEN_UP:
        return true;
    case Sent::OK:
        break;
    }
    r.carries = true;
    m_mapOutstanding[token] = std::move(r);
    return true;
}

// A name already observed is done, even while another request is out. If its observation is still
// being cancelled the answer is false, so the name stays pending and is subscribed afresh once the
// cancel is answered.
bool CoAPBridge::requestSubscribe(const std::string& path)
{
    auto o = findByPath(path);
    if (o != m_listObservations.end())
        return o->state != Observation::CANCELLING;
    if (m_iState != UP || !m_mapOutstanding.empty())
        return false;
    uint32_t token = 0;
    switch (sendRequest(COAP_REQUEST_GET, path, 0, false, nullptr, token)) {
    case Sent::WAIT:
        return false;
    case Sent::GIVEN_UP:
        return true;
    case Sent::OK:
        break;
    }
    Observation obs;
    obs.path = path;
    obs.token = token;
    // Entered before the reply arrives, so that the reply finds it by token. The maps can hold
    // list iterators because these stay valid while other entries come and go.
    m_listObservations.push_front(obs);
    m_mapObservationsByPath[path] = m_listObservations.begin();
    m_mapObservationsByToken[token] = m_listObservations.begin();
    OutstandingRequest r;
    r.type = OutstandingRequest::OBSERVE;
    r.path = path;
    m_mapOutstanding[token] = r;
    return true;
}

// Nothing observed, or a cancel already on its way, counts as done. While the subscribe request is
// still unanswered the result is false, and the cancel waits for that answer.
bool CoAPBridge::requestUnsubscribe(const std::string& path)
{
    auto o = findByPath(path);
    if (o == m_listObservations.end())
        return true;
    if (o->state != Observation::ACCEPTED)
        return o->state == Observation::CANCELLING;
    if (m_iState != UP || !m_mapOutstanding.empty())
        return false;
    // The cancel has to reuse the observation's token, as the server knows the observation by it;
    // a new token would not match.
    uint32_t token = o->token;
    switch (sendRequest(COAP_REQUEST_GET, path, 1, false, nullptr, token)) {
    case Sent::WAIT:
        return false;
    case Sent::GIVEN_UP:
        // With the observation forgotten, later notifications under its token match nothing in
        // handleRESPONSE and are dropped.
        removeObservation(o);
        return true;
    case Sent::OK:
        break;
    }
    o->state = Observation::CANCELLING;
    OutstandingRequest r;
    r.type = OutstandingRequest::CANCEL_OBSERVE;
    r.path = path;
    m_mapOutstanding[token] = r;
    return true;
}

bool CoAPBridge::requestUpdate(UpdateType type, const std::string& path, const std::string& value, int64_t ts)
{
    if (type == Event)
        return true; // a CoAP server has no events
    if (m_iState != UP || !m_mapOutstanding.empty())
        return false;
    OutstandingRequest r;
    r.type = OutstandingRequest::PUT;
    r.path = path;
    // Keeps the change in a form that can be queued again. It is stored as a plain Value, also
    // when it came in as a compare-update.
    r.update = Update(Value, URI::local(path), std::string(), value);
    r.ts = ts;
    return sendCarrying(COAP_REQUEST_PUT, path, value, std::move(r));
}

// Plain CoAP gets an unconditional PUT: the expected value is dropped and the new one overwrites
// whatever the server holds.
bool CoAPBridge::requestCompareUpdate(const std::string& path, const std::string&, const std::string& value,
                                      int64_t ts)
{
    return requestUpdate(Value, path, value, ts);
}

bool CoAPBridge::pushSubscribe(const std::string& name)
{
    return requestSubscribe(name) || Bridge::pushSubscribe(name);
}

bool CoAPBridge::pushUnsubscribe(const std::string& name)
{
    return requestUnsubscribe(name) || Bridge::pushUnsubscribe(name);
}

// Sends directly only when no work is waiting, since a new change would otherwise overtake older
// queued ones. Waiting subscribes and unsubscribes count as work too.
bool CoAPBridge::pushUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts)
{
    if (!hasWork() && requestUpdate(type, name, value, ts))
        return true;
    return Bridge::pushUpdate(type, name, value, ts);
}

bool CoAPBridge::pushCompareUpdate(const std::string& name, const std::string& expected, const std::string& value,
                                   int64_t ts)
{
    if (!hasWork() && requestCompareUpdate(name, expected, value, ts))
        return true;
    return Bridge::pushCompareUpdate(name, expected, value, ts);
}

// The answer to a subscribe and its later notifications share one token, so outstanding requests
// are checked first: the first message completes the request, the following ones are
// notifications. Without an Observe option (observe below 0) a message that matches no request is
// ignored.
void CoAPBridge::handleRESPONSE(uint32_t token, int code, int contentFormat, const std::string& payload, int64_t ts,
                                int64_t observe)
{
    auto r = m_mapOutstanding.find(token);
    if (r != m_mapOutstanding.end()) {
        OutstandingRequest req = std::move(r->second);
        // Erased before the handling, so that a request made during it finds the link free.
        m_mapOutstanding.erase(r);
        handleComplete(req.path, req.type, token, code, contentFormat, payload, ts, observe);
        return;
    }
    auto o = findByToken(token);
    if (o != m_listObservations.end() && observe >= 0)
        handleNotify(*o, code, contentFormat, payload, ts);
}

void CoAPBridge::handleNACK(uint32_t token, int)
{
    auto r = m_mapOutstanding.find(token);
    if (r == m_mapOutstanding.end())
        return;
    OutstandingRequest req = std::move(r->second);
    // The entry must be gone before handleTimeout, which takes the link down: going_down requeues
    // what is still in the map and would queue this change a second time, already moved out.
    m_mapOutstanding.erase(r);
    // The change it carried waits for the next connection (unless a newer one of its name does).
    if (req.carries)
        requeue(std::move(req.update), req.ts);
    handleTimeout(req.path, req.type, token);
}

void CoAPBridge::handleEVENT(int event)
{
    if (event != COAP_EVENT_SESSION_CLOSED && event != COAP_EVENT_SESSION_FAILED)
        return;
    QOVLOG_WARN(log(), "Detected connection down due to event 0x%04x", event);
    goDown(m_pCoAP ? m_pCoAP->passTime() : 0);
}

// A missing time is replaced by the current one. Recorded as 0 it would read as "never down", and
// the next poll would reconnect without the pause.
void CoAPBridge::goDown(int64_t nowNs)
{
    m_iState = DOWN;
    going_down(nowNs > 0 ? nowNs : svg::UTCClockValue::now().count());
}

// Rescues the carried changes first, then forgets requests and observations, which end with the
// session. List and indexes are cleared together because the indexes hold iterators into the list.
// The state is not set here; callers do that.
void CoAPBridge::going_down(int64_t nowNs)
{
    for (auto& [token, req] : m_mapOutstanding)
        if (req.carries)
            requeue(std::move(req.update), req.ts);
    m_mapOutstanding.clear();
    m_listObservations.clear();
    m_mapObservationsByPath.clear();
    m_mapObservationsByToken.clear();
    if (m_pSession)
        libcoap().coap_session_set_app_data(m_pSession, nullptr);
    Bridge::going_down(nowNs);
}

// One unanswered request is enough to take the whole link down. The reconnect then subscribes the
// names again and sends the requeued changes.
void CoAPBridge::handleTimeout(const std::string& path, OutstandingRequest::RequestType type, uint32_t)
{
    switch (type) {
    case OutstandingRequest::OBSERVE:
        QOVLOG_WARN(log(), "Observe request timed out for %s", path.c_str());
        break;
    case OutstandingRequest::CANCEL_OBSERVE:
        QOVLOG_WARN(log(), "Observe cancelling timed out for %s", path.c_str());
        break;
    case OutstandingRequest::PUT:
        QOVLOG_WARN(log(), "PUT timed out for %s", path.c_str());
        break;
    default:
        break;
    }
    goDown(m_pCoAP ? m_pCoAP->passTime() : 0);
}

void CoAPBridge::handleComplete(const std::string& path, OutstandingRequest::RequestType type, uint32_t token,
                                int code, int, const std::string& payload, int64_t ts, int64_t observe)
{
    switch (type) {
    case OutstandingRequest::CANCEL_OBSERVE: {
        // The observation is removed whatever the code says, which also unblocks a new subscribe
        // for the same path.
        auto o = findByToken(token);
        if (o != m_listObservations.end()) {
            removeObservation(o);
            QOVLOG_DEBUG(log(), "Observation successfully canceled for %s: %d", path.c_str(), code);
        } else if (!success(code)) {
            QOVLOG_WARN(log(), "GET %s failed: %d %s", path.c_str(), code, printable(payload).c_str());
        } else {
            QOVLOG_DEBUG(log(), "Unexpected GET response for %s: %d", path.c_str(), code);
        }
        break;
    }
    case OutstandingRequest::OBSERVE: {
        auto o = findByToken(token);
        if (!success(code)) {
            QOVLOG_WARN(log(), "GET %s failed: %d %s", path.c_str(), code, printable(payload).c_str());
            if (o != m_listObservations.end()) {
                QOVLOG_WARN(log(), "Observe request denied for %s", path.c_str());
                removeObservation(o);
            }
            break;
        }
        if (o != m_listObservations.end()) {
            // Success without an Observe option means that the server answered a plain GET. The
            // value is still passed on below, but no notifications will follow, so the observation
            // goes and o is reset to keep the dead iterator from being used.
            if (observe < 0) {
                QOVLOG_WARN(log(), "Observe request denied for %s", path.c_str());
                removeObservation(o);
                o = m_listObservations.end();
            } else {
                QOVLOG_DEBUG(log(), "Observe request accepted for %s", path.c_str());
                o->state = Observation::ACCEPTED;
            }
        }
        if (code != 205) {
            QOVLOG_WARN(log(), "Unexpected success code GET %s: %d", path.c_str(), code);
            break;
        }
        if (m_eProtocol == QOVCoAP && path == "/uievents")
            break; // events come with the notifications only
        int64_t t = valueTime(ts);
        // A time of 0 means that the player sent none; such a value is dropped. Otherwise time and
        // value are remembered, so that a notification repeating them can be recognised.
        if (t > 0) {
            if (o != m_listObservations.end()) {
                o->lastTs = t;
                o->lastValue = payload;
            }
            m_rServer.update(nullptr, this, Value, t, getVariableName(path), payload, false);
        }
        break;
    }
    // A refused PUT is logged and not repeated: its entry has left the map, and the change it
    // carried goes with it.
    case OutstandingRequest::PUT:
        if (!success(code))
            QOVLOG_WARN(log(), "PUT %s failed: %d %s", path.c_str(), code, printable(payload).c_str());
        else
            QOVLOG_DEBUG(log(), "PUT %s successful: %d %s", path.c_str(), code, printable(payload).c_str());
        break;
    default:
        break;
    }
}

void CoAPBridge::handleNotify(Observation& observation, int code, int, const std::string& payload, int64_t ts)
{
    if (code != 205) {
        if (!success(code)) {
            QOVLOG_WARN(log(), "Observe cancelled by server for %s: %d %s", observation.path.c_str(), code,
                        printable(payload).c_str());
            // This destroys the object that the observation parameter refers to, so the logging
            // comes before it and nothing may touch the parameter afterwards.
            removeObservation(findByToken(observation.token));
        } else {
            QOVLOG_DEBUG(log(), "Unexpected notify for %s: %d", observation.path.c_str(), code);
        }
        return;
    }
    QOVLOG_DEBUG(log(), "Got new value for %s: %s", observation.path.c_str(), printable(payload).c_str());
    if (m_eProtocol == QOVCoAP && observation.path == "/uievents") {
        // One reading of the clock serves as the limit for all events of the message, each of
        // which has its own timestamp.
        int64_t now = nowMicros();
        for (const EventLine& e : parseEventLines(payload))
            m_rServer.update(nullptr, this, Event, clampPeerTimestamp(e.ts, now), URI(QOVCoAP, m_strServer, e.name),
                             e.text, false);
        return;
    }
    int64_t t = valueTime(ts);
    if (t < 1)
        return;
    // A player notifies every observer of /webstorage when any variable changes: the same
    // value with the same timestamp again is no change.
    if (m_eProtocol == QOVCoAP && t == observation.lastTs && payload == observation.lastValue)
        return;
    observation.lastTs = t;
    observation.lastValue = payload;
    m_rServer.update(nullptr, this, Value, t, getVariableName(observation.path), payload, false);
}

// --- QOVCoAPBridge -------------------------------------------------------------------------

QOVCoAPBridge::QOVCoAPBridge(Server& server, CoAPCtx* ctx, const std::string& serverText, int defaultPort,
                             apr_pool_t* pool)
    : CoAPBridge(server, ctx, QOVCoAP, serverText, defaultPort, pool)
{
}

// Does what the base destructor does not: requeues carried changes and clears the requests and
// observations. The session is unhooked here and released by the base destructor afterwards.
QOVCoAPBridge::~QOVCoAPBridge()
{
    going_down(0);
}

void QOVCoAPBridge::going_down(int64_t nowNs)
{
    CoAPBridge::going_down(nowNs);
}

// The result is also the key of the observation, so subscribe and unsubscribe must both go through
// here. The name is escaped to keep an "&" in it from starting a new query parameter.
std::string QOVCoAPBridge::pathOf(const std::string& name)
{
    return name == kEventsName ? std::string("/uievents") : "/webstorage?v=" + CoAPCtx::escapeParam(name);
}

// Players send a time with their values, which is clamped against the local clock. 0 tells the
// callers that there was none and makes them skip the value.
int64_t QOVCoAPBridge::valueTime(int64_t etagTs) const
{
    return etagTs > 0 ? clampPeerTimestamp(etagTs, nowMicros()) : 0;
}

// The reverse of pathOf: "/webstorage?v=a%20b" becomes the name "a b". The two have to change
// together, or remote updates reach the server under the wrong name.
URI QOVCoAPBridge::getVariableName(const std::string& path)
{
    static const std::string kPrefix = "/webstorage?v=";
    if (path.compare(0, kPrefix.size(), kPrefix) == 0)
        return URI(QOVCoAP, m_strServer, ::URI::unescapeURI(path.substr(kPrefix.size())));
    if (path == "/uievents")
        return URI(QOVCoAP, m_strServer, kEventsName);
    return CoAPBridge::getVariableName(path);
}

bool QOVCoAPBridge::requestSubscribe(const std::string& name)
{
    return CoAPBridge::requestSubscribe(pathOf(name));
}

bool QOVCoAPBridge::requestUnsubscribe(const std::string& name)
{
    return CoAPBridge::requestUnsubscribe(pathOf(name));
}

// Picks the message by time and type. For name "vol" and value "7", time 5000 gives POST
// /webstorage?v=vol&t=5000 with body "7", and time 0 gives PUT /webstorage?v=vol. An event "click"
// with value "1" gives POST /uievents with body "5000 click 1".
bool QOVCoAPBridge::requestUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts)
{
    if (m_iState != UP || !m_mapOutstanding.empty())
        return false;
    std::string path;
    std::string body;
    OutstandingRequest r;
    r.carries = true;
    // Holds the name and type as they were pushed, not the path, so that a requeued change comes
    // through this method again unaltered.
    r.update = Update(type, URI::local(name), std::string(), value);
    r.ts = ts;
    r.path = name;
    int method = COAP_REQUEST_POST;
    if (ts <= 0 && type != Event) {
        // No timestamp: a PUT, which the player stamps with its time of arrival.
        path = pathOf(name);
        body = value;
        method = COAP_REQUEST_PUT;
        r.type = OutstandingRequest::PUT;
        r.path = path;
    } else if (type == Event) {
        path = "/uievents";
        body = strfmt("%lld ", static_cast<long long>(ts)) + name + " " + value;
        r.type = OutstandingRequest::UI_EVENT;
    } else {
        path = pathOf(name) + strfmt("&t=%lld", static_cast<long long>(ts));
        body = value;
        r.type = OutstandingRequest::UPDATE;
    }
    return sendCarrying(method, path, body, std::move(r));
}

// The expected value travels as x, and the player does the comparison. Without a timestamp this
// stays a POST and just leaves out t, since a PUT here would carry no condition.
bool QOVCoAPBridge::requestCompareUpdate(const std::string& name, const std::string& expected,
                                         const std::string& value, int64_t ts)
{
    if (m_iState != UP || !m_mapOutstanding.empty())
        return false;
    std::string path = pathOf(name) + "&x=" + CoAPCtx::escapeParam(expected);
    if (ts > 0)
        path += strfmt("&t=%lld", static_cast<long long>(ts));
    OutstandingRequest r;
    r.type = OutstandingRequest::COMPARE_UPDATE;
    r.path = name;
    r.update = Update(CompareUpdate, URI::local(name), expected, value);
    r.ts = ts;
    return sendCarrying(COAP_REQUEST_POST, path, value, std::move(r));
}

void QOVCoAPBridge::handleComplete(const std::string& path, OutstandingRequest::RequestType type, uint32_t token,
                                   int code, int contentFormat, const std::string& payload, int64_t ts,
                                   int64_t observe)
{
    switch (type) {
    case OutstandingRequest::UPDATE:
        if (success(code))
            QOVLOG_DEBUG(log(), "Update successful for %s", path.c_str());
        else
            QOVLOG_WARN(log(), "Update failed for %s: %d %s", path.c_str(), code, printable(payload).c_str());
        break;
    case OutstandingRequest::COMPARE_UPDATE:
        if (success(code))
            QOVLOG_DEBUG(log(), "CompareUpdate successful for %s", path.c_str());
        else if (code == 412)
            QOVLOG_DEBUG(log(), "CompareUpdate collisioned for %s", path.c_str());
        else
            QOVLOG_WARN(log(), "CompareUpdate failed for %s: %d %s", path.c_str(), code, printable(payload).c_str());
        break;
    case OutstandingRequest::UI_EVENT:
        if (success(code))
            QOVLOG_DEBUG(log(), "UIEvent push successful for %s", path.c_str());
        else
            QOVLOG_WARN(log(), "UIEvent push failed for %s: %d %s", path.c_str(), code, printable(payload).c_str());
        break;
    default:
        CoAPBridge::handleComplete(path, type, token, code, contentFormat, payload, ts, observe);
    }
}

void QOVCoAPBridge::handleTimeout(const std::string& path, OutstandingRequest::RequestType type, uint32_t token)
{
    switch (type) {
    case OutstandingRequest::UPDATE:
        QOVLOG_WARN(log(), "Update timed out for %s", path.c_str());
        break;
    case OutstandingRequest::COMPARE_UPDATE:
        QOVLOG_WARN(log(), "CompareUpdate timed out for %s", path.c_str());
        break;
    case OutstandingRequest::UI_EVENT:
        QOVLOG_WARN(log(), "UIEvent timed out for %s", path.c_str());
        break;
    default:
        break;
    }
    // Has to run for the types handled above as well: it logs nothing for them, but it is what
    // takes the link down.
    CoAPBridge::handleTimeout(path, type, token);
}

} // namespace SharedVar
