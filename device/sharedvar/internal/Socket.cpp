/*
 * Wraps APR sockets for one poll loop. In each pass PollSet asks its sockets and socket sets which
 * events they want and how long the wait may last, runs the poll, and hands the returned events
 * back to them. Its two vectors run in parallel: entry i of one belongs to entry i of the other,
 * and a null owner marks a plain Socket. Objects are held by raw pointer, so they must outlive the
 * dispatch of the pass they were added to. Sending goes through sendNoSignal, which reports a full
 * socket as a status instead of waiting.
 */
#include "device/sharedvar/internal/Socket.h"

#include "device/sharedvar/internal/Log.h"
#include "utils/QOVError.h"

#include <apr_portable.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace SharedVar {

namespace {

std::string aprText(apr_status_t status)
{
    char buf[256];
    return apr_strerror(status, buf, sizeof buf);
}

} // namespace

// --- Socket --------------------------------------------------------------------------------

Socket::~Socket()
{
    if (m_pSocket)
        apr_socket_close(m_pSocket);
}

void Socket::close()
{
    if (m_pSocket) {
        apr_socket_close(m_pSocket);
        // Cleared so that a second close(), or the destructor after a close(), does not close the
        // same socket twice.
        m_pSocket = nullptr;
    }
}

void Socket::pollOut(Server&, const svg::UTCClockValue&) {}

void Socket::pollIn(Server&, const svg::UTCClockValue&) {}

// --- NotifySocket --------------------------------------------------------------------------

NotifySocket::~NotifySocket()
{
    // Needed although the base destructor closes too: m_pPool is destroyed before ~Socket runs,
    // and the socket lives in that pool, so ~Socket would otherwise work on freed memory.
    close();
}

void NotifySocket::close()
{
    Socket::close();
    m_pPool.reset();
}

apr_status_t NotifySocket::connect(apr_pool_t* parent)
{
    close();
    m_pPool = std::make_unique<APRPool>(parent, "NotifySocket");
    apr_status_t st = apr_socket_create(&m_pSocket, APR_INET, SOCK_DGRAM, APR_PROTO_UDP, *m_pPool);
    if (st != APR_SUCCESS) {
        // Creation failed, so whatever APR left in the pointer must not reach apr_socket_close
        // through the close() below.
        m_pSocket = nullptr;
        QOVLOG_ERROR(log(), "Could not create shared var notifcation socket: %s", aprText(st).c_str());
        close();
        return st;
    }
    apr_socket_timeout_set(m_pSocket, 0);
    apr_sockaddr_t* address = nullptr;
    // Port 0 lets the system pick a free port at bind; it is read back below because the socket
    // needs its own address to connect to itself.
    st = apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, 0, 0, *m_pPool);
    if (st != APR_SUCCESS) {
        QOVLOG_ERROR(log(), "Could not create socket address for shared var notification socket: %s",
                     aprText(st).c_str());
        close();
        return st;
    }
    st = apr_socket_bind(m_pSocket, address);
    if (st != APR_SUCCESS) {
        QOVLOG_ERROR(log(), "Could not bind shared var notification socket: %s", aprText(st).c_str());
        close();
        return st;
    }
    apr_sockaddr_t* local = nullptr;
    st = apr_socket_addr_get(&local, APR_LOCAL, m_pSocket);
    if (st != APR_SUCCESS) {
        QOVLOG_ERROR(log(), "Could get bound address for var notification socket: %s", aprText(st).c_str());
        close();
        return st;
    }
    // Once connected, the UDP socket can send without naming a destination, and it receives only
    // datagrams coming from its own address.
    st = apr_socket_connect(m_pSocket, local);
    if (st != APR_SUCCESS) {
        QOVLOG_ERROR(log(), "Could not connect var notification socket to itself: %s", aprText(st).c_str());
        close();
        return st;
    }
    return APR_SUCCESS;
}

void NotifySocket::poll(int16_t& events, const svg::UTCClockValue&, int64_t&)
{
    events = kPollReadable;
}

void NotifySocket::pollIn(Server&, const svg::UTCClockValue&)
{
    // One receive takes one datagram, here one byte of prod(). After three prods the socket stays
    // readable for up to three passes, which costs short passes but loses no wake-up.
    char buf[32];
    apr_size_t len = sizeof buf;
    if (m_pSocket)
        apr_socket_recv(m_pSocket, buf, &len);
}

void NotifySocket::prod()
{
    if (!m_pSocket)
        return;
    // The send result is not checked: if the buffers are full, unread bytes are already waiting
    // and will wake the loop anyway.
    apr_size_t len = 1;
    sendNoSignal(m_pSocket, "O", &len);
    ++m_uProds;
}

// --- OSSocketSet ---------------------------------------------------------------------------

OSSocketSet::OSSocketSet() : APRPool("OSSocketSet") {}

OSSocketSet::~OSSocketSet() = default;

void OSSocketSet::addSocketToSet(int16_t events, int* fd, void* data)
{
    // Entries beyond m_nUsed are left over from earlier fills and are used again, so their APR
    // socket objects are too. The vector grows only when a fill needs more entries than before,
    // and the pool does not gain a new object per pass.
    if (m_nUsed == m_vEntries.size())
        m_vEntries.emplace_back();
    APRSock& e = m_vEntries[m_nUsed];
    e.events = events;
    e.data = data;
    // The descriptor stays the library's: the wrapper is only ever forgotten, never closed.
    if (apr_os_sock_put(&e.socket, fd, pool()) == APR_SUCCESS)
        ++m_nUsed;
}

void OSSocketSet::pollOut(Server&, const svg::UTCClockValue&, void*) {}

void OSSocketSet::pollIn(Server&, const svg::UTCClockValue&, void*) {}

void OSSocketSet::polled(Server&, const svg::UTCClockValue&) {}

// --- PollSet -------------------------------------------------------------------------------

PollSet::PollSet(apr_pool_t* serverPool) : APRPool(serverPool, "PollSet") {}

void PollSet::lower(int64_t& t, int64_t wanted)
{
    // Negative means "no limit" on either side. With t = -1, a wish of 500 gives 500; a following
    // -1 leaves 500, and a following 0 gives 0, a poll that does not wait.
    if (wanted >= 0 && (t < 0 || wanted < t))
        t = wanted;
}

void PollSet::add(int64_t& t, Socket& socket, const svg::UTCClockValue& now)
{
    int16_t events = 0;
    int64_t wanted = -1;
    socket.poll(events, now, wanted);
    if (events != 0 && socket.socket()) {
        apr_pollfd_t d{};
        d.p = pool();
        d.desc_type = APR_POLL_SOCKET;
        d.reqevents = events;
        d.desc.s = socket.socket();
        d.client_data = &socket;
        m_vDescriptors.push_back(d);
        m_vOwners.push_back(nullptr);
    }
    // Applied even when no descriptor was added: a socket that wants no events can still shorten
    // the wait, as TCPClient does after a late HTTP answer.
    lower(t, wanted);
}

void PollSet::add(int64_t& t, OSSocketSet& set, const svg::UTCClockValue& now)
{
    int64_t wanted = -1;
    set.poll(now, wanted);
    for (size_t i = 0; i < set.size(); ++i) {
        const OSSocketSet::APRSock& e = set.entry(i);
        if (e.events == 0 || !e.socket)
            continue;
        apr_pollfd_t d{};
        d.p = pool();
        d.desc_type = APR_POLL_SOCKET;
        d.reqevents = e.events;
        d.desc.s = e.socket;
        d.client_data = e.data;
        m_vDescriptors.push_back(d);
        m_vOwners.push_back(&set);
    }
    lower(t, wanted);
}

apr_status_t (*PollSet::ms_pfnPoll)(apr_pollfd_t*, apr_int32_t, apr_int32_t*, apr_interval_time_t) = apr_poll;

apr_status_t PollSet::poll(int64_t timeoutUs)
{
    for (;;) {
        apr_int32_t n = 0;
        apr_status_t st =
            ms_pfnPoll(m_vDescriptors.data(), static_cast<apr_int32_t>(m_vDescriptors.size()), &n, timeoutUs);
        // Each repetition waits the full timeout again, so a signal can make the whole wait longer
        // than timeoutUs.
        if (!APR_STATUS_IS_EINTR(st))
            return st;
    }
}

void PollSet::dispatch(Server& server, const svg::UTCClockValue& now)
{
    bool ownerHadEvents = false;
    // Handlers run while d refers into m_vDescriptors, so they must not add to this set. Writable
    // is handled before readable; a handler that ends its connection in the first call has to
    // expect the second.
    for (size_t i = 0; i < m_vDescriptors.size(); ++i) {
        const apr_pollfd_t& d = m_vDescriptors[i];
        OSSocketSet* owner = m_vOwners[i];
        if (owner) {
            if (d.rtnevents & kPollWritable)
                owner->pollOut(server, now, d.client_data);
            if (d.rtnevents & kPollReadable)
                owner->pollIn(server, now, d.client_data);
            ownerHadEvents |= d.rtnevents != 0;
            // The entries of one set are adjacent, so a change of owner ends its run. With owners
            // A, A, null, polled() is called for A after index 1, and only if index 0 or 1 had
            // events.
            if (i + 1 == m_vDescriptors.size() || m_vOwners[i + 1] != owner) {
                if (ownerHadEvents)
                    owner->polled(server, now);
                ownerHadEvents = false;
            }
        } else {
            auto* socket = static_cast<Socket*>(d.client_data);
            if (d.rtnevents & kPollWritable)
                socket->pollOut(server, now);
            if (d.rtnevents & kPollReadable)
                socket->pollIn(server, now);
        }
    }
}

// --- helpers -------------------------------------------------------------------------------

void setTCPOptions(apr_socket_t* socket)
{
    apr_socket_timeout_set(socket, 0);
    // Turning linger off lets close return at once while the system still tries to deliver data it
    // has already accepted.
    apr_socket_opt_set(socket, APR_SO_LINGER, 0);
    apr_socket_opt_set(socket, APR_TCP_NODELAY, 1);
    // The option number 0x10000000 of the original design, unknown to APR: keep-alive probes
    // after 10 s of silence, so a peer that vanished is noticed.
    apr_socket_opt_set(socket, APR_SO_KEEPALIVE, 1);
    apr_os_sock_t fd = -1;
    if (apr_os_sock_get(&fd, socket) == APR_SUCCESS && fd >= 0) {
        int idle = 10;
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    }
}

apr_status_t sendPending(apr_socket_t* socket, std::string& out, size_t& offset)
{
    apr_size_t len = out.size() - offset;
    // APR_SUCCESS does not mean that everything went. With 10 bytes of which 6 are taken, offset
    // becomes 6 and out stays; the next call sends the other 4 and empties both. On failure len
    // comes back as 0, so offset does not move and the call can be repeated.
    apr_status_t st = sendNoSignal(socket, out.data() + offset, &len);
    offset += len;
    if (offset >= out.size()) {
        out.clear();
        offset = 0;
    }
    return st;
}

apr_status_t sendNoSignal(apr_socket_t* socket, const char* data, apr_size_t* len)
{
    apr_os_sock_t fd = -1;
    if (!socket || apr_os_sock_get(&fd, socket) != APR_SUCCESS || fd < 0) {
        *len = 0;
        return APR_ENOTSOCK;
    }
    for (;;) {
        // The flags apply to this call alone: a gone peer gives an error status instead of
        // SIGPIPE, and a full buffer gives EAGAIN even if the descriptor were blocking.
        ssize_t n = ::send(fd, data, *len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            *len = static_cast<apr_size_t>(n);
            return APR_SUCCESS;
        }
        if (errno != EINTR) {
            *len = 0;
            return APR_FROM_OS_ERROR(errno);
        }
    }
}

std::string peerName(apr_socket_t* socket)
{
    apr_sockaddr_t* sa = nullptr;
    if (!socket || apr_socket_addr_get(&sa, APR_REMOTE, socket) != APR_SUCCESS || !sa)
        return "???";
    // APR keeps both texts in pool memory; returning std::string copies them, so the name outlives
    // the socket.
    if (sa->hostname && *sa->hostname)
        return sa->hostname;
    char* ip = nullptr;
    if (apr_sockaddr_ip_get(&ip, sa) == APR_SUCCESS && ip)
        return ip;
    return "???";
}

std::string logExcerpt(const std::string& s)
{
    return s.size() > 80 ? s.substr(0, 80) + "..." : s;
}

} // namespace SharedVar
