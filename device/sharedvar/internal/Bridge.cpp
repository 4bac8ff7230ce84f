#include "device/sharedvar/internal/Bridge.h"

#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/internal/Log.h"
#include "utils/QOVError.h"

#include <cstdlib>

namespace SharedVar {

// --- Bridge --------------------------------------------------------------------------------

Bridge::Bridge(Server& server, Protocol protocol, const std::string& serverText, int defaultPort, apr_pool_t* pool)
    : m_rServer(server), m_eProtocol(protocol), m_strServer(serverText), m_oLookup(pool ? pool : server.pool()),
      m_pPool(pool)
{
    splitHostName(serverText, defaultPort, m_strHost, m_iPort);
}

Bridge::~Bridge() = default;

void Bridge::splitHostName(const std::string& text, int defaultPort, std::string& host, int& port)
{
    port = 0;
    auto readPort = [](const std::string& digits, int& out) {
        if (digits.empty() || digits[0] < '0' || digits[0] > '9')
            return false;
        char* end = nullptr;
        long n = strtol(digits.c_str(), &end, 10);
        out = n > 65535 ? 65535 : static_cast<int>(n);
        return true;
    };
    size_t close = text.rfind(']');
    if (text.size() >= 2 && text[0] == '[' && close != std::string::npos) {
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':' && !readPort(text.substr(close + 2), port)) {
            port = defaultPort;
            return;
        }
    } else {
        size_t colon = text.rfind(':');
        int p = 0;
        if (colon != std::string::npos && readPort(text.substr(colon + 1), p)) {
            host = text.substr(0, colon);
            port = p;
        } else {
            host = text;
        }
    }
    if (port <= 0)
        port = defaultPort;
}

void Bridge::going_up()
{
    m_setPendingSubscribe.insert(m_setSubscribed.begin(), m_setSubscribed.end());
}

void Bridge::going_down(int64_t nowNs)
{
    m_iLastDown = nowNs;
}

bool Bridge::pushSubscribe(const std::string& name)
{
    m_setPendingSubscribe.insert(name);
    return false;
}

bool Bridge::pushUnsubscribe(const std::string& name)
{
    m_setPendingUnsubscribe.insert(name);
    return false;
}

void Bridge::enqueue(Update&& update, int64_t ts)
{
    std::string name = update.uri.name;
    auto i = m_mapNameIndex.find(name);
    if (i != m_mapNameIndex.end()) {
        m_queue.erase(i->second);
        m_mapNameIndex.erase(i);
    }
    m_mapNameIndex.emplace(name, m_queue.emplace(ts, std::move(update)));
}

bool Bridge::dequeue(Update& update, int64_t& ts)
{
    if (m_queue.empty())
        return false;
    auto it = m_queue.begin();
    ts = it->first;
    update = std::move(it->second);
    m_mapNameIndex.erase(update.uri.name);
    m_queue.erase(it);
    return true;
}

void Bridge::requeue(Update&& update, int64_t ts)
{
    if (m_mapNameIndex.count(update.uri.name))
        return; // a newer change of the name waits already
    enqueue(std::move(update), ts);
}

bool Bridge::pushUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts)
{
    enqueue(Update(type, URI::local(name), std::string(), value), ts);
    return false;
}

bool Bridge::pushCompareUpdate(const std::string& name, const std::string& expected, const std::string& value,
                               int64_t ts)
{
    enqueue(Update(CompareUpdate, URI::local(name), expected, value), ts);
    return false;
}

int64_t Bridge::peerTime(int64_t ts)
{
    return clampPeerTimestamp(ts, nowMicros());
}

// --- TCPBridge -----------------------------------------------------------------------------

TCPBridge::TCPBridge(Server& server, const std::string& serverText, int defaultPort, apr_pool_t* pool)
    : Bridge(server, TCP, serverText, defaultPort, pool)
{
}

TCPBridge::~TCPBridge()
{
    close();
    m_iLastDown = 0;
}

void TCPBridge::close()
{
    Socket::close();
    m_pSocketPool.reset();
}

URI TCPBridge::getVariableName(const std::string& name)
{
    return URI(TCP, m_strServer, name);
}

void TCPBridge::going_down(int64_t nowNs)
{
    close();
    m_strOut.clear();
    m_nOutOffset = 0;
    m_strIn.clear();
    Bridge::going_down(nowNs);
}

void TCPBridge::goDown(int64_t nowNs)
{
    m_iState = DOWN;
    going_down(nowNs);
}

bool TCPBridge::socket(int family)
{
    close();
    m_pSocketPool = std::make_unique<APRPool>(m_pPool ? m_pPool : m_rServer.pool(), "TCPBridge");
    if (apr_socket_create(&m_pSocket, family, SOCK_STREAM, APR_PROTO_TCP, *m_pSocketPool) != APR_SUCCESS) {
        m_pSocket = nullptr;
        m_pSocketPool.reset();
        return false;
    }
    setTCPOptions(m_pSocket);
    return true;
}

void TCPBridge::connectFirst(int64_t nowNs)
{
    apr_sockaddr_t* address = m_oLookup.addresses();
    if (!address || !socket(address->family)) {
        goDown(nowNs);
        return;
    }
    apr_status_t st = apr_socket_connect(m_pSocket, address);
    if (st == APR_SUCCESS) {
        m_iState = UP;
        going_up();
    } else if (APR_STATUS_IS_EINPROGRESS(st) || APR_STATUS_IS_EAGAIN(st)) {
        m_iState = CONNECTING;
    } else {
        goDown(nowNs);
    }
}

void TCPBridge::poll(int16_t& events, const svg::UTCClockValue& now, int64_t& timeoutUs)
{
    events = 0;
    const int64_t nowNs = now.count();
    auto waitAfterDown = [&]() {
        if (nowNs <= 0) {
            timeoutUs = 1000000;
            return true;
        }
        int64_t left = (m_iLastDown + 1000000000 - nowNs) / 1000;
        if (m_iLastDown > 0 && left > 0) {
            timeoutUs = left;
            return true;
        }
        return false;
    };
    if (m_iState == DOWN) {
        if (waitAfterDown())
            return;
        bool running = false;
        try {
            running = m_oLookup.start(m_strHost, m_iPort);
        } catch (const QOVError&) {
            goDown(nowNs);
            waitAfterDown();
            return;
        }
        if (running) {
            m_iState = RESOLVING;
            timeoutUs = 100000;
            return;
        }
        m_iState = RESOLVING; // finished at once: go on as resolving
    }
    if (m_iState == RESOLVING) {
        bool done = false;
        try {
            done = m_oLookup.complete();
        } catch (const QOVError&) {
            goDown(nowNs);
            waitAfterDown();
            return;
        }
        if (!done) {
            timeoutUs = 100000;
            return;
        }
        connectFirst(nowNs);
        if (m_iState == DOWN) {
            waitAfterDown();
            return;
        }
    }
    if (m_iState == CONNECTING) {
        events = kPollWritable;
        return;
    }
    events = !m_strOut.empty() || hasWork() ? kPollBoth : kPollReadable;
}

apr_status_t TCPBridge::send()
{
    return sendPending(m_pSocket, m_strOut, m_nOutOffset);
}

void TCPBridge::pollOut(Server&, const svg::UTCClockValue& now)
{
    if (m_iState == CONNECTING) {
        m_iState = UP;
        going_up();
        return;
    }
    if (!m_pSocket) {
        goDown(now.count());
        return;
    }
    for (;;) {
        if (m_strOut.empty()) {
            if (!m_setPendingUnsubscribe.empty()) {
                std::string name = *m_setPendingUnsubscribe.begin();
                m_setPendingUnsubscribe.erase(m_setPendingUnsubscribe.begin());
                formatCommand(UNSUBSCRIBE, name, std::string(), std::string(), -1, m_strOut);
            } else if (!m_setPendingSubscribe.empty()) {
                std::string name = *m_setPendingSubscribe.begin();
                m_setPendingSubscribe.erase(m_setPendingSubscribe.begin());
                formatCommand(SUBSCRIBE, name, std::string(), std::string(), -1, m_strOut);
            } else {
                Update u;
                int64_t ts = 0;
                if (!dequeue(u, ts))
                    return;
                Op op = u.type == CompareUpdate ? CMPUPDATE : u.type == Event ? EVENT : UPDATE;
                formatCommand(op, u.uri.name, u.expected, u.value, ts, m_strOut);
            }
            m_nOutOffset = 0;
        }
        apr_status_t st = send();
        if (APR_STATUS_IS_EAGAIN(st))
            return;
        if (st != APR_SUCCESS) {
            goDown(now.count());
            return;
        }
    }
}

void TCPBridge::handleLine(Server& server, const std::string& line)
{
    Op op;
    std::string name, expected, value;
    int64_t ts = 0;
    if (!parseCommand(line, op, name, expected, value, ts)) {
        QOVLOG_INFO(log(), "Invalid response from %s ignored: %s", m_strServer.c_str(), logExcerpt(line).c_str());
        return;
    }
    ts = peerTime(ts);
    switch (op) {
    case UPDATE:
        server.update(nullptr, this, Value, ts, getVariableName(name), value, false);
        break;
    case EVENT:
        server.update(nullptr, this, Event, ts, getVariableName(name), value, false);
        break;
    case CMPUPDATE:
        server.compareUpdate(nullptr, nullptr, ts, getVariableName(name), expected, value);
        break;
    default:
        break;
    }
}

void TCPBridge::pollIn(Server& server, const svg::UTCClockValue& now)
{
    if (!m_pSocket)
        return;
    for (;;) {
        char buf[4096];
        apr_size_t len = sizeof buf;
        apr_status_t st = apr_socket_recv(m_pSocket, buf, &len);
        m_strIn.append(buf, len);
        size_t eol;
        while ((eol = m_strIn.find("\r\n")) != std::string::npos && eol <= Limits::kMaxLineBytes) {
            std::string line = m_strIn.substr(0, eol);
            m_strIn.erase(0, eol + 2);
            handleLine(server, line);
            if (!m_pSocket)
                return; // a handler took the link down
        }
        size_t pending = m_strIn.find("\r\n");
        if ((pending == std::string::npos ? m_strIn.size() : pending) > Limits::kMaxLineBytes) {
            QOVLOG_INFO(log(), "Line from %s longer than %zu bytes: link closed", m_strServer.c_str(),
                        Limits::kMaxLineBytes);
            goDown(now.count());
            return;
        }
        if (st == APR_SUCCESS)
            continue;
        if (!APR_STATUS_IS_EAGAIN(st))
            goDown(now.count());
        return;
    }
}

bool TCPBridge::sendNow(Op op, const std::string& name, const std::string& expected, const std::string& value,
                        int64_t ts)
{
    if (m_iState != UP || !m_pSocket || !m_strOut.empty() || hasWork())
        return false;
    formatCommand(op, name, expected, value, ts, m_strOut);
    m_nOutOffset = 0;
    apr_status_t st = send();
    if (st == APR_SUCCESS)
        return true; // all of it, or the rest waits in the buffer (reported as false below)
    m_strOut.clear();
    m_nOutOffset = 0;
    return false;
}

bool TCPBridge::pushSubscribe(const std::string& name)
{
    if (sendNow(SUBSCRIBE, name, std::string(), std::string(), -1))
        return m_strOut.empty();
    return Bridge::pushSubscribe(name);
}

bool TCPBridge::pushUnsubscribe(const std::string& name)
{
    if (sendNow(UNSUBSCRIBE, name, std::string(), std::string(), -1))
        return m_strOut.empty();
    return Bridge::pushUnsubscribe(name);
}

bool TCPBridge::pushUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts)
{
    if (sendNow(type == Event ? EVENT : UPDATE, name, std::string(), value, ts))
        return m_strOut.empty();
    return Bridge::pushUpdate(type, name, value, ts);
}

bool TCPBridge::pushCompareUpdate(const std::string& name, const std::string& expected, const std::string& value,
                                  int64_t ts)
{
    if (sendNow(CMPUPDATE, name, expected, value, ts))
        return m_strOut.empty();
    return Bridge::pushCompareUpdate(name, expected, value, ts);
}

} // namespace SharedVar
