/*
 * Routes shared-variable values between clients, the Store and the links to other servers. A
 * written name becomes a URI in splitName; subscribe makes its record and, for a remote name, its
 * link; update hands a change to the record's clients and on to the Store or the link, and
 * compareUpdate joins that path once a local comparison holds. The operations on records and links
 * take the server mutex and call one another while holding it, which works only because it is
 * recursive. When a push returns false, the loop thread is woken with prod.
 */
#include "device/sharedvar/SharedVarServer.h"

#include "device/resac/ResourceFactory.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/internal/Bridge.h"
#include "device/sharedvar/internal/CoAPBridge.h"
#include "device/sharedvar/internal/CoAPCtx.h"
#include "device/sharedvar/internal/Log.h"
#include "device/sharedvar/internal/Socket.h"
#include "device/sharedvar/internal/TCP.h"
#include "utils/URI.h"

#include <strings.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace SharedVar {

// The static local is set up on the first call, once even when threads race, and later calls
// return the same logger.
const qovlog::LoggerPtr& log()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "sharedvar"));
    return s_log;
}

namespace {

struct SchemeForm {
    const char* prefix; // scheme and "://"
    Protocol protocol;
};
// Longest first, so "coaps+tcp://" is not read as "coaps".
constexpr SchemeForm kSchemeForms[] = {
    {"coaps+tcp://", CoAPSTCP},
    {"coap+tcp://", CoAPTCP},
    {"coaps://", CoAPS},
    {"coap://", CoAP},
};

// The scheme letters without regard to case, the rest ("+", "://") exactly.
bool startsWithScheme(const std::string& text, const char* prefix)
{
    size_t n = strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char p = prefix[i];
        char c = text[i];
        if (p >= 'a' && p <= 'z') {
            if (c != p && c != p - 'a' + 'A')
                return false;
        } else if (c != p) {
            return false;
        }
    }
    return true;
}

} // namespace

// CoAPCtx receives this server while it is still being built. The mutex, pool, configuration and
// maps are declared before m_pCoAP and exist by then; m_pNotify, m_bProdded and m_oPorts are
// declared after it and do not.
Server::Server() : QOVThread("SharedVarServer"), m_oPool("SharedVarServer"), m_pCoAP(std::make_unique<CoAPCtx>(this))
{
}

Server::~Server()
{
    // The loop has to end before the objects it serves are deleted. An exception leaving a
    // destructor would end the process, so it is swallowed and the release goes on.
    try {
        stop();
    } catch (...) {
    }
    std::lock_guard<QOVMutex> hold(m_oMutex);
    // Clients unsubscribe themselves through this server as they go, so the records go last.
    m_listTCPClients.clear();
    // Links made by newBridge were given the raw CoAPCtx pointer, so they go before m_pCoAP.
    m_mapLinks.clear();
    m_pCoAP.reset();
    m_pTCPServer.reset();
    m_pNotify.reset();
    m_mapSubscriptions.clear();
}

// --- configuration and names ---------------------------------------------------------------

Server::Config Server::config() const
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    return m_oConfig;
}

// The port a face should use, or -1 for a face that stays off. 1234 gives 1234; 0 gives 0 with
// systemPorts and -1 without. Callers therefore test for >= 0, not > 0. Reads m_oConfig without
// locking, so the caller holds the mutex.
int Server::facePort(int port) const
{
    return port > 0 || (port == 0 && m_oConfig.systemPorts) ? port : -1;
}

// The two plain faces share coapPort and the two secure ones coapsPort, which also need a key.
// With the default Config this is false: the plain faces are disabled and pskKey is empty. The
// caller holds the mutex.
bool Server::coapFaceUsable() const
{
    const Config& c = m_oConfig;
    bool secure = !c.pskKey.empty() && facePort(c.coapsPort) >= 0;
    return ((c.coapUdpEnabled || c.coapTcpEnabled) && facePort(c.coapPort) >= 0) ||
           ((c.coapDtlsEnabled || c.coapTlsEnabled) && secure);
}

// Links count as well as faces: with the default Config no face is usable, yet remoteLinksEnabled
// alone makes this true.
bool Server::isNetworkEnabled() const
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    return (m_oConfig.tcpEnabled && facePort(m_oConfig.tcpPort) >= 0) || coapFaceUsable() ||
           m_oConfig.remoteLinksEnabled;
}

std::string Server::getDefaultServer() const
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    return m_oConfig.remoteLinksEnabled ? m_oConfig.defaultServer : std::string();
}

URI Server::splitName(const std::string& text) const
{
    for (const SchemeForm& f : kSchemeForms) {
        if (!startsWithScheme(text, f.prefix))
            continue;
        size_t start = strlen(f.prefix);
        size_t slash = text.find('/', start);
        std::string server = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string name = slash == std::string::npos ? std::string() : text.substr(slash + 1);
        return URI(f.protocol, URI::unescape(server), name);
    }
    // The last "@" splits, so a name may hold one itself: "a@b@tv" is "a@b" on "tv".
    size_t at = text.rfind('@');
    if (at == std::string::npos) {
        std::string server = getDefaultServer();
        if (!server.empty() && server != "localhost")
            return URI(getRemoteProtocolFor(server), server, text);
        return URI::local(text);
    }
    // "vol@localhost" and "vol@" both mean the local "vol", even when a default server would claim
    // the bare name "vol".
    std::string server = text.substr(at + 1);
    if (!server.empty() && server != "localhost")
        return URI(getRemoteProtocolFor(server), server, text.substr(0, at));
    return URI::local(text.substr(0, at));
}

Protocol Server::getRemoteProtocolFor(const std::string& server) const
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    return remoteProtocolLocked(server);
}

// QOVCoAP when the store has a PSK for the server, else TCP, or QOVCoAP again when TCP links are
// off. The server text is first cut into host and port because credentials are looked up by
// origin. The caller holds the mutex.
Protocol Server::remoteProtocolLocked(const std::string& server) const
{
    Protocol fallback = m_oConfig.tcpLinksEnabled ? TCP : QOVCoAP;
    if (!m_pCredentials)
        return fallback;
    std::string host = server;
    std::string portText;
    bool hasPort = false;
    size_t close = server.rfind(']');
    // Brackets keep the colons of an IPv6 address out of the port search: "[::1]:7000" gives host
    // "::1" and port 7000.
    if (server.size() > 1 && server[0] == '[' && close != std::string::npos) {
        host = server.substr(1, close - 1);
        if (close + 1 < server.size() && server[close + 1] == ':') {
            hasPort = true;
            portText = server.substr(close + 2);
        }
    } else {
        size_t colon = server.rfind(':');
        if (colon != std::string::npos) {
            host = server.substr(0, colon);
            portText = server.substr(colon + 1);
            hasPort = true;
        }
    }
    // Stays 0 when no port was written; the origin is then looked up with port 0, not 5684.
    uint32_t port = 0;
    if (hasPort) {
        char* end = nullptr;
        // strtoul itself accepts a sign, so signed and empty texts are caught first. They leave
        // end null, which selects 5684 below, as do "abc" and 99999.
        unsigned long n = portText.empty() || portText[0] == '-' || portText[0] == '+'
                              ? 0
                              : strtoul(portText.c_str(), &end, 10);
        port = end && end != portText.c_str() && n <= 0xFFFF ? static_cast<uint32_t>(n) : 5684;
    }
    ::URI origin(::URI::Origin("coaps+tcp", host, port));
    return m_pCredentials->hasCredentials(Credentials::PSK, origin) ? QOVCoAP : fallback;
}

void Server::setCredentials(ResourceFactory* factory)
{
    // A null factory becomes a null store; remoteProtocolLocked then uses its fallback and
    // getCredentials returns an empty pointer.
    setCredentials(factory ? &factory->credentialsStore() : nullptr);
}

void Server::setCredentials(CredentialsStore* store)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    m_pCredentials = store;
}

Credentials::Ptr Server::getCredentials(Credentials::Type type, const ::URI& uri) const
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    return m_pCredentials ? m_pCredentials->getCredentials(type, uri) : Credentials::Ptr();
}

Client* Server::newClient()
{
    return new Client(this);
}

// --- values --------------------------------------------------------------------------------

bool Server::pushTo(Client* client, UpdateType type, int64_t ts, const URI& uri, const std::string& value)
{
    // A false result wakes the loop thread but is not retried here.
    bool pushed = client->push(type, ts, uri, value);
    prodIfFalse(pushed);
    return pushed;
}

// Clients are served first, then the link of a remote variable or the Store of a local one. A
// remote change is passed on only over a link that already exists; none is made here.
void Server::update(Client* client, Bridge* link, UpdateType type, int64_t ts, const URI& uri,
                    const std::string& value, bool fromStore)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    if (!uri.isLocal() && !m_oConfig.remoteLinksEnabled)
        return;
    // Event subscribers are recorded under kEventsName of the same server, whatever name the event
    // carries. They are still pushed the original uri.
    auto rec = m_mapSubscriptions.find(type == Event ? URI(uri.protocol, uri.server, kEventsName) : uri);
    if (rec != m_mapSubscriptions.end()) {
        Subscription& s = rec->second;
        // An equal timestamp passes: with 100 recorded, 100 replaces the value and 99 returns
        // before clients, Store and link see it. Without a record there is nothing to compare
        // with.
        if (type != Event && !fromStore && ts < s.timestamp)
            return; // older than what is known: dropped entirely
        if (type == Value) {
            s.value = value;
            s.timestamp = ts;
        }
        // A copy, because a push may come back on this thread through the recursive mutex and
        // subscribe or unsubscribe, changing the set under the loop. The record is not touched
        // after this.
        std::vector<Client*> clients(s.clients.begin(), s.clients.end());
        // The sender is left out unless it asks for loopback; with a null client everyone is told.
        for (Client* c : clients)
            if (c != client || c->loopback())
                pushTo(c, type, ts, uri, value);
    }
    if (!uri.isLocal()) {
        // The link a change came from is skipped, or the change would be echoed to the server that
        // sent it.
        auto l = m_mapLinks.find(LinkKey(uri.protocol, uri.server));
        if (l != m_mapLinks.end() && l->second.get() != link)
            prodIfFalse(l->second->pushUpdate(type, uri.name, value, ts));
    } else if (m_pStore && !fromStore) {
        // An event on a local name is written too: the Store then holds the last event text under
        // its name, which peers and other screens read. It costs one Store write per event.
        m_pStore->setItem(uri.name, value, std::chrono::microseconds(ts));
    }
}

// Replaces a local value only if it still equals expected. The Store decides when there is one,
// else the record. A client whose guess was wrong is pushed the current value, so it can try again
// from there.
void Server::compareUpdate(Client* client, Bridge* link, int64_t ts, const URI& uri, const std::string& expected,
                           const std::string& value)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    if (uri.isLocal()) {
        if (m_pStore) {
            std::string current;
            std::chrono::microseconds currentTs(-1);
            if (m_pStore->compareAndSetItem(uri.name, expected, value, std::chrono::microseconds(ts), current,
                                            currentTs)) {
                // The null client lets the caller's own client hear of its success too. fromStore
                // is true because the Store already holds the value: it is not written twice and
                // not tested for age.
                update(nullptr, link, Value, ts, uri, value, true);
            } else if (currentTs.count() >= 0 && client) {
                pushTo(client, Value, currentTs.count(), uri, current);
            }
            return;
        }
        auto rec = m_mapSubscriptions.find(uri);
        if (rec != m_mapSubscriptions.end()) {
            // Here update still tests the age, so a matching change with an older timestamp is
            // dropped.
            if (rec->second.value == expected)
                update(nullptr, link, Value, ts, uri, value, false);
            else if (client)
                pushTo(client, Value, rec->second.timestamp, uri, rec->second.value);
        } else if (expected.empty()) {
            update(nullptr, link, Value, ts, uri, value, false);
        }
        return;
    }
    // Only these two kinds of link carry a compare-update. Nothing is compared here; expected and
    // value both go to the link.
    if (!m_oConfig.remoteLinksEnabled || (uri.protocol != TCP && uri.protocol != QOVCoAP))
        return;
    auto l = m_mapLinks.find(LinkKey(uri.protocol, uri.server));
    if (l != m_mapLinks.end() && l->second.get() != link)
        prodIfFalse(l->second->pushCompareUpdate(uri.name, expected, value, ts));
}

void Server::updateMe(Client* client, const URI& uri)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    auto rec = m_mapSubscriptions.find(uri);
    // A timestamp of -1 means no value has arrived yet, so nothing is pushed.
    if (rec != m_mapSubscriptions.end() && rec->second.timestamp >= 0 && client)
        pushTo(client, Value, rec->second.timestamp, uri, rec->second.value);
}

void Server::subscribe(Client* client, const URI& uri)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    if (!uri.isLocal() && !m_oConfig.remoteLinksEnabled)
        return;
    auto rec = m_mapSubscriptions.find(uri);
    if (rec == m_mapSubscriptions.end()) {
        rec = m_mapSubscriptions.emplace(uri, Subscription()).first;
        // Only the first subscriber reads the Store; later ones get the value kept in the record.
        // Events are left out, or the last stored one would be delivered as if it were a value.
        if (uri.isLocal() && !uri.isEvents() && m_pStore) {
            std::string value;
            std::chrono::microseconds ts(-1);
            if (m_pStore->getItem(uri.name, value, ts)) {
                rec->second.value = value;
                rec->second.timestamp = ts.count();
            }
        }
    }
    rec->second.clients.insert(client);
    if (!uri.isLocal()) {
        if (Bridge* link = getBridge(uri.protocol, uri.server, true)) {
            // An unsubscribe still pending for this name is withdrawn and the name put back,
            // instead of pushing a new subscribe.
            if (link->pendingUnsubscribe().erase(uri.name)) {
                link->subscribed().insert(uri.name);
                prod();
            } else if (link->subscribed().insert(uri.name).second) {
                prodIfFalse(link->pushSubscribe(uri.name));
            }
        }
    }
    if (rec->second.timestamp >= 0 && client)
        pushTo(client, Value, rec->second.timestamp, uri, rec->second.value);
}

void Server::unsubscribe(Client* client, const URI& uri)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    auto rec = m_mapSubscriptions.find(uri);
    if (rec == m_mapSubscriptions.end())
        return;
    rec->second.clients.erase(client);
    if (!rec->second.clients.empty())
        return;
    // The value goes with the last client. A local variable without a Store starts again at
    // timestamp -1 on the next subscribe.
    m_mapSubscriptions.erase(rec);
    if (uri.isLocal() || !m_oConfig.remoteLinksEnabled)
        return;
    auto l = m_mapLinks.find(LinkKey(uri.protocol, uri.server));
    if (l == m_mapLinks.end())
        return;
    Bridge& link = *l->second;
    // Tested before subscribed(), because subscribe enters the name there even while its request
    // is pending. The other order would push an unsubscribe for a request that could simply be
    // withdrawn.
    if (link.pendingSubscribe().erase(uri.name)) {
        link.subscribed().erase(uri.name);
        prod();
    } else if (link.subscribed().erase(uri.name)) {
        prodIfFalse(link.pushUnsubscribe(uri.name));
    }
}

// A record without a value (timestamp -1) does not hide the Store, which is asked next. ts is
// written only when the result is true.
bool Server::getCurrent(const std::string& name, std::string& value, int64_t& ts)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    auto rec = m_mapSubscriptions.find(URI::local(name));
    if (rec != m_mapSubscriptions.end() && rec->second.timestamp >= 0) {
        value = rec->second.value;
        ts = rec->second.timestamp;
        return true;
    }
    if (m_pStore && name != kEventsName) {
        std::chrono::microseconds d(-1);
        bool found = m_pStore->getItem(name, value, d);
        if (found)
            ts = d.count();
        return found;
    }
    return false;
}

void Server::setStore(Store* store)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    m_pStore = store;
    if (!store)
        return;
    for (auto& [uri, rec] : m_mapSubscriptions) {
        if (!uri.isLocal())
            break; // local variables sort first
        if (uri.isEvents())
            continue;
        std::string value;
        std::chrono::microseconds ts(-1);
        // The newer side wins. Record 100 against Store 200: the record takes the Store's value
        // and its clients are told. Record 200 against Store 100, or equal times: the record is
        // written to the Store. A record at -1 with no stored item changes nothing.
        if (store->getItem(uri.name, value, ts) && rec.timestamp < ts.count()) {
            rec.value = value;
            rec.timestamp = ts.count();
            std::vector<Client*> clients(rec.clients.begin(), rec.clients.end());
            for (Client* c : clients)
                pushTo(c, Value, rec.timestamp, uri, value);
        } else if (rec.timestamp >= 0) {
            store->setItem(uri.name, rec.value, std::chrono::microseconds(rec.timestamp));
        }
    }
}

// --- links ---------------------------------------------------------------------------------

Bridge* Server::getBridge(Protocol protocol, const std::string& server, bool create)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    auto l = m_mapLinks.find(LinkKey(protocol, server));
    if (l != m_mapLinks.end())
        return l->second.get();
    if (!create)
        return nullptr;
    std::unique_ptr<Bridge> link = newBridge(protocol, server);
    if (!link)
        return nullptr;
    Bridge* b = link.get();
    m_mapLinks.emplace(LinkKey(protocol, server), std::move(link));
    // Wakes the loop so that it takes up the new link.
    prod();
    return b;
}

// Only builds the link; the caller owns it and getBridge does the entering in the map. Null when
// remote links are off, when TCP is asked for but TCP links are off, or for a protocol without a
// case.
std::unique_ptr<Bridge> Server::newBridge(Protocol protocol, const std::string& server)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    if (!m_oConfig.remoteLinksEnabled)
        return nullptr;
    switch (protocol) {
    case TCP:
        if (!m_oConfig.tcpLinksEnabled)
            return nullptr;
        return std::make_unique<TCPBridge>(*this, server, m_oConfig.tcpPort, nullptr);
    case QOVCoAP:
        return std::make_unique<QOVCoAPBridge>(*this, m_pCoAP.get(), server, m_oConfig.coapsPort, nullptr);
    case CoAP:
    case CoAPTCP:
        // 5683 here and 5684 below are the standard CoAP ports, fixed whatever ports the
        // configuration gives this server's own faces.
        return std::make_unique<CoAPBridge>(*this, m_pCoAP.get(), protocol, server, 5683, nullptr);
    case CoAPS:
    case CoAPSTCP:
        return std::make_unique<CoAPBridge>(*this, m_pCoAP.get(), protocol, server, 5684, nullptr);
    default:
        return nullptr;
    }
}

void Server::addTCPClient(std::unique_ptr<TCPClient> client)
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    m_listTCPClients.push_back(std::move(client));
}

size_t Server::tcpClientCount() const
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    return m_listTCPClients.size();
}

} // namespace SharedVar
