/*
 * Accepts TCP peers and runs each one as a client of the shared-variable server. Received bytes
 * collect in m_strIn, are cut at CR LF and executed as commands, until a "GET " line turns the
 * connection into a single HTTP request that is answered and ended. Outgoing changes are sent
 * directly when nothing is waiting, else queued in the Client base and drained by pollOut, so they
 * keep their order. A connection is not deleted by its own handlers: they set m_bClosed, after
 * which poll asks for no events and the other handlers return early.
 */
#include "device/sharedvar/internal/TCP.h"

#include "device/sharedvar/SharedVarCommand.h"
#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/internal/HTTPSetter.h"
#include "device/sharedvar/internal/Log.h"

#include <mutex>

namespace SharedVar {

namespace {

std::string aprText(apr_status_t status)
{
    char buf[256];
    return apr_strerror(status, buf, sizeof buf);
}

} // namespace

// --- TCPServer -----------------------------------------------------------------------------

TCPServer::~TCPServer()
{
    // Must happen here, because m_pPool, which holds the socket, is gone by the time the base
    // destructor runs.
    close();
}

void TCPServer::close()
{
    Socket::close();
    m_pPool.reset();
    m_iPort = 0;
}

apr_status_t TCPServer::bind(int port, apr_pool_t* parent)
{
    close();
    m_pPool = std::make_unique<APRPool>(parent, "TCPServer");
    apr_status_t st = apr_socket_create(&m_pSocket, APR_INET6, SOCK_STREAM, APR_PROTO_TCP, *m_pPool);
    if (st != APR_SUCCESS) {
        m_pSocket = nullptr;
        QOVLOG_INFO(log(), "Could not create socket for IPv6 shared var tcp server on port %d: %s", port,
                    aprText(st).c_str());
        close();
        return st;
    }
    apr_socket_opt_set(m_pSocket, APR_SO_REUSEADDR, 1);
    // Lets the IPv6 socket take IPv4 peers as well; it has to be set before the bind to have an
    // effect.
    apr_socket_opt_set(m_pSocket, APR_IPV6_V6ONLY, 0);
    apr_sockaddr_t* address = nullptr;
    st = apr_sockaddr_info_get(&address, nullptr, APR_INET6, static_cast<apr_port_t>(port), 0, *m_pPool);
    if (st != APR_SUCCESS) {
        QOVLOG_INFO(log(), "Could not create socket address for IPv6 shared var tcp server on port %d: %s", port,
                    aprText(st).c_str());
        close();
        return st;
    }
    st = apr_socket_bind(m_pSocket, address);
    if (st != APR_SUCCESS) {
        QOVLOG_INFO(log(), "Could not bind shared var tcp server on port %d: %s", port, aprText(st).c_str());
        close();
        return st;
    }
    st = apr_socket_listen(m_pSocket, 5);
    if (st != APR_SUCCESS) {
        QOVLOG_INFO(log(), "Could not listen for shared var tcp server on port %d: %s", port, aprText(st).c_str());
        close();
        return st;
    }
    apr_socket_timeout_set(m_pSocket, 0);
    apr_sockaddr_t* local = nullptr;
    // Read back because port 0 makes the system choose. If the address cannot be read, the
    // requested number is kept.
    m_iPort = apr_socket_addr_get(&local, APR_LOCAL, m_pSocket) == APR_SUCCESS && local ? local->port : port;
    return APR_SUCCESS;
}

void TCPServer::poll(int16_t& events, const svg::UTCClockValue&, int64_t&)
{
    events = kPollReadable;
}

void TCPServer::pollIn(Server& server, const svg::UTCClockValue&)
{
    if (!m_pSocket)
        return;
    // One peer is taken per call; further ones keep the listener readable for the next pass.
    auto client = std::make_unique<TCPClient>(&server);
    if (!client->accept(m_pSocket))
        return;
    // Checked after accepting, not before: a connection left in the queue would keep the listener
    // readable and the loop would spin. Destroying the client closes the connection.
    if (server.tcpClientCount() >= Limits::kMaxTCPClients) {
        QOVLOG_INFO(log(), "Too many shared var tcp clients: connection from %s closed", client->peer().c_str());
        return; // the client and its connection go here
    }
    server.addTCPClient(std::move(client));
}

// --- TCPClient -----------------------------------------------------------------------------

TCPClient::TCPClient(Server* server) : Client(server) {}

TCPClient::~TCPClient()
{
    unsubscribeAll();
}

bool TCPClient::accept(apr_socket_t* listener)
{
    apr_socket_t* accepted = nullptr;
    if (apr_socket_accept(&accepted, listener, m_oPool) != APR_SUCCESS || !accepted)
        return false;
    m_pSocket = accepted;
    setTCPOptions(m_pSocket);
    m_strPeer = peerName(m_pSocket);
    return true;
}

apr_status_t TCPClient::send()
{
    if (!m_pSocket)
        return APR_ENOTSOCK;
    return sendPending(m_pSocket, m_strOut, m_nOutOffset);
}

void TCPClient::failSend(apr_status_t status)
{
    // A full socket is no failure: the unsent text and its offset stay, and pollOut continues from
    // there. Other statuses, including a missing socket, end the connection.
    if (!APR_STATUS_IS_EAGAIN(status))
        m_bClosed = true;
}

// Returns false when the loop still has something to do for this client, such as sending the rest
// or removing it, and true when nothing is left. Changes for a closed or HTTP connection are
// dropped and count as done.
bool TCPClient::push(UpdateType type, int64_t ts, const URI& uri, const std::string& value)
{
    if (m_bClosed || m_bHTTP)
        return true;
    // The direct way is open only while no text and no queued change waits; otherwise this change
    // would overtake older ones or land in the middle of a half-sent line.
    if (m_strOut.empty() && !hasQueued()) {
        formatCommand(type == Event ? EVENT : UPDATE, uri.name, std::string(), value, ts, m_strOut);
        m_nOutOffset = 0;
        apr_status_t st = send();
        if (st == APR_SUCCESS)
            return m_strOut.empty();
        // A failed send took no bytes, so the whole line can be discarded and the change queued
        // instead without the peer seeing part of it twice.
        m_strOut.clear();
        m_nOutOffset = 0;
        Client::push(type, ts, uri, value);
        if (!APR_STATUS_IS_EAGAIN(st))
            m_bClosed = true;
        return false;
    }
    Client::push(type, ts, uri, value);
    return false;
}

void TCPClient::poll(int16_t& events, const svg::UTCClockValue& now, int64_t& timeoutUs)
{
    if (m_bClosed) {
        events = 0;
        return;
    }
    if (m_bHTTP) {
        // Waiting for the header lines of an HTTP request, at most until the deadline; then it
        // is answered with the lines that came, and the next pass deletes the client.
        if (now.count() >= m_iHTTPDeadline) {
            answerHTTP(now, true);
            events = 0;
            // The client is closed by now and waits for no events; a zero timeout makes the poll
            // return at once so that the next pass can remove it.
            timeoutUs = 0;
            return;
        }
        events = kPollReadable;
        // Nanoseconds to microseconds: 1,500,000 ns left gives a wait of 1500. Below 1000 ns it
        // gives 0, and the loop simply comes round again.
        int64_t left = (m_iHTTPDeadline - now.count()) / 1000;
        timeoutUs = left < 0 ? 0 : left;
        return;
    }
    // Writability is requested only with something to send, since an idle connection is nearly
    // always writable and would wake the loop without end.
    events = m_strOut.empty() && !hasQueued() ? kPollReadable : kPollBoth;
}

void TCPClient::pollOut(Server&, const svg::UTCClockValue&)
{
    if (m_bClosed || m_bHTTP)
        return;
    // The rest of a partly sent line goes first; starting a queued change before that would mix
    // two lines.
    while (!m_strOut.empty()) {
        apr_status_t st = send();
        if (st != APR_SUCCESS) {
            failSend(st);
            return;
        }
    }
    UpdateType type;
    int64_t ts;
    URI uri;
    std::string expected, value;
    // read() takes a change off the queue and its text then lives in m_strOut. When the socket is
    // full, that text is what the next pollOut resumes with, so nothing is taken twice or lost.
    while (read(type, ts, uri, expected, value)) {
        Op op = type == Event ? EVENT : type == CompareUpdate ? CMPUPDATE : UPDATE;
        formatCommand(op, uri.name, expected, value, ts, m_strOut);
        m_nOutOffset = 0;
        apr_status_t st = send();
        if (st != APR_SUCCESS) {
            failSend(st);
            return;
        }
        if (!m_strOut.empty())
            return;
    }
}

bool TCPClient::execute(const std::string& line, int64_t nowUs)
{
    Op op;
    std::string name, expected, value;
    int64_t ts = 0;
    // Only an unparsable line gives false, which makes pollIn check for an HTTP request. A refused
    // subscription still counts as a handled command.
    if (!parseCommand(line, op, name, expected, value, ts))
        return false;
    // A peer addresses the local variables only; its clock may not run far ahead of ours.
    URI uri = URI::local(name);
    ts = clampPeerTimestamp(ts, nowUs);
    switch (op) {
    case SUBSCRIBE:
        // Repeating an existing subscription does not add to the count, so it is let through even
        // at the limit. Only the first refusal per client is logged.
        if (subscriptionCount() >= Limits::kMaxSubscriptionsPerClient && !subscribes(uri)) {
            if (m_uRefusedSubscriptions++ == 0)
                QOVLOG_INFO(log(), "Too many subscriptions from %s: further ones ignored", m_strPeer.c_str());
            break;
        }
        subscribe(uri);
        break;
    case UNSUBSCRIBE:
        unsubscribe(uri);
        break;
    case UPDATE:
        update(uri, value, ts);
        break;
    case CMPUPDATE:
        compareUpdate(uri, expected, value, ts);
        break;
    case EVENT:
        fire(uri, value, ts);
        break;
    }
    return true;
}

bool TCPClient::answerHTTP(const svg::UTCClockValue& now, bool timedOut)
{
    size_t lineEnd = m_strIn.find("\r\n");
    // A view into m_strIn: the buffer must stay unchanged until answerHTTPSetter has returned. The
    // answer holds strings of its own, so clearing the buffer later does not affect it.
    std::string_view request(m_strIn);
    if (hasHTTPVersion(request.substr(0, lineEnd))) {
        size_t blank = m_strIn.find("\r\n\r\n");
        if (blank == std::string::npos && !timedOut)
            return false; // the header lines follow
        // Keeps the CR LF of the last header line and drops the blank line. For "GET /update?a=1
        // HTTP/1.1", "Host: x" and a blank line, blank is 33 and 35 bytes remain.
        if (blank != std::string::npos)
            request = request.substr(0, blank + 2);
        else
            request = request.substr(0, m_strIn.rfind("\r\n") + 2); // the complete lines so far
    } else {
        request = request.substr(0, lineEnd + 2);
    }
    HTTPSetterAnswer answer = answerHTTPSetter(request);
    for (const auto& [name, value] : answer.params) {
        if (answer.path == HTTPSetterAnswer::UPDATE)
            update(URI::local(name), value, 0);
        else
            fire(URI::local(name), value, 0);
    }
    m_strOut = formatHTTPReply(answer, now.get_as_rfc822_date());
    m_nOutOffset = 0;
    // Sent here and not left to pollOut, which does nothing for closed or HTTP connections.
    send();
    m_strOut.clear();
    m_strIn.clear();
    m_bClosed = true;
    return true;
}

void TCPClient::pollIn(Server&, const svg::UTCClockValue& now)
{
    if (m_bClosed || !m_pSocket)
        return;
    if (m_bHTTP && now.count() >= m_iHTTPDeadline) {
        answerHTTP(now, true);
        return;
    }
    for (;;) {
        char buf[4096];
        apr_size_t len = sizeof buf;
        apr_status_t st = apr_socket_recv(m_pSocket, buf, &len);
        // On a failed receive len is 0, so nothing is appended. The status is looked at only at
        // the end of the round, after the buffered lines were handled.
        m_strIn.append(buf, len);
        if (m_bHTTP) {
            if (answerHTTP(now, false))
                return;
            // Bounds the buffer while headers arrive: a request that grows past the limit is
            // answered with its complete lines, as if the time had run out.
            if (m_strIn.size() > Limits::kMaxLineBytes) {
                answerHTTP(now, true);
                return;
            }
        }
        size_t eol;
        while (!m_bHTTP && (eol = m_strIn.find("\r\n")) != std::string::npos) {
            // Leaves the overlong line in the buffer for the length check below, which logs it and
            // closes the connection.
            if (eol > Limits::kMaxLineBytes)
                break;
            std::string line = m_strIn.substr(0, eol);
            if (execute(line, now.count() / 1000)) {
                m_strIn.erase(0, eol + 2);
                continue;
            }
            // Handled lines are erased, so the buffer begins with the line just tried. It is kept
            // here because answerHTTP reads the request from its start.
            if (m_strIn.compare(0, 4, "GET ") == 0) {
                m_bHTTP = true;
                m_iHTTPDeadline = now.count() + Limits::kHTTPHeaderWaitUs * 1000;
                if (answerHTTP(now, false))
                    return;
                break;
            }
            QOVLOG_INFO(log(), "Invalid request from %s ignored: %s", m_strPeer.c_str(), logExcerpt(line).c_str());
            m_strIn.erase(0, eol + 2);
        }
        if (!m_bHTTP) {
            // Measures only the unfinished or overlong line at the front, so many short commands
            // arriving together do not count against the limit, while a peer that never sends CR
            // LF cannot fill memory.
            size_t eol2 = m_strIn.find("\r\n");
            size_t lineLength = eol2 == std::string::npos ? m_strIn.size() : eol2;
            if (lineLength > Limits::kMaxLineBytes) {
                QOVLOG_INFO(log(), "Line from %s longer than %zu bytes: connection closed", m_strPeer.c_str(),
                            Limits::kMaxLineBytes);
                m_strIn.clear();
                m_bClosed = true;
                return;
            }
        }
        if (st == APR_SUCCESS)
            continue;
        // EAGAIN means the socket is drained: a partial line stays in m_strIn for the next call.
        // End of stream and other errors close the client.
        if (!APR_STATUS_IS_EAGAIN(st)) {
            // A request whose peer stopped sending still gets its answer.
            if (m_bHTTP)
                answerHTTP(now, true);
            m_bClosed = true;
        }
        return;
    }
}

} // namespace SharedVar
