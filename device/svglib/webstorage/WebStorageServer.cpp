/*
 * Serves the web store to other processes from one thread. run accepts a connection, has
 * peerAllowed check it and hands it to serve, which reads whole requests, lets execute work on the
 * store and writes the reply. m_mutex is held during execute only, never while waiting for a
 * client, and inside it a change takes the shared-variable server's mutex and then the store's
 * lock. stop wakes the thread by shutting the sockets down, and closes the listening one after the
 * join.
 */
#include "device/svglib/webstorage/WebStorageServer.h"

#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/WebStore.h"
#include "device/svglib/webstorage/internal/ChangeLock.h"
#include "device/svglib/webstorage/WebStorageLimits.h"
#include "device/svglib/webstorage/internal/StorageRequest.h"
#include "utils/FieldStream.h"
#include "utils/QOVError.h"
#include "utils/qovlog.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace svg {

namespace {

const qovlog::LoggerPtr& log()
{
    static const qovlog::LoggerPtr s_log =
        qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "webstorageserver"));
    return s_log;
}

std::chrono::microseconds nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
}

// The announcement of a change to the shared-variable server (its mutex is held).
void announce(SharedVar::Server* server, std::chrono::microseconds ts, const std::string& key,
              const std::string& value)
{
    if (server)
        server->update(nullptr, nullptr, SharedVar::Value, ts.count(), SharedVar::URI::local(key), value, true);
}

} // namespace

// The allowed group starts as the process's effective group, so setAllowedGroup is needed only to
// choose another one or none.
WebStorageServer::WebStorageServer() : QOVThread("WebStorageServer"), m_gAllowed(getegid()),
                                       m_iIdleMs(WebStorageLimits::kIdleTimeoutMs)
{
}

WebStorageServer::~WebStorageServer()
{
    // The thread uses this object's members, so it has to be stopped before they are destroyed. An
    // exception leaving a destructor would end the program, so it is dropped here.
    try {
        stop();
    } catch (...) {
    }
}

void WebStorageServer::setWebStore(WebStore* store)
{
    // A request holds m_mutex from start to end, so once this returns no request uses the old
    // store and the owner may destroy it. Do not call it while holding the shared-variable
    // server's mutex or the store's lock: a request takes those after m_mutex, and the two threads
    // would deadlock.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_pStore = store;
}

void WebStorageServer::setSharedVarServer(SharedVar::Server* server)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_pSharedVarServer = server;
}

void WebStorageServer::start(const std::string& path)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_eState != Idle)
            return;
    }
    try {
        m_iListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_iListen < 0)
            throw QOVError::convertPosixError(QOVError::Errors(17), errno, "Could not create unix socket");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // The folder is the appliance start-up's (its owner, group and 0750 are set there): a
        // missing one is not made here, the bind fails and the server stays idle.
        ::unlink(addr.sun_path);
        // The socket file is made owner and group read-write from the start (no window in which
        // others could connect before a chmod).
        const mode_t old = ::umask(0117);
        // bind creates the socket file with mode 0777 less the umask: 0777 & ~0117 is 0660.
        const int bound = ::bind(m_iListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Kept before the umask is restored, so that the error reports bind's own reason.
        const int bindErrno = errno;
        ::umask(old);
        if (bound != 0)
            throw QOVError::convertPosixError(QOVError::Errors(30), bindErrno,
                                              strfmt("Could not bind unix socket to %s", path.c_str()).c_str());
        // Clients that connect while another is being served wait in this queue.
        if (::listen(m_iListen, 5) != 0)
            throw QOVError::convertPosixError(QOVError::Errors(31), errno,
                                              strfmt("Could not listen on unix socket to %s", path.c_str()).c_str());
        // Started last, so that run finds a socket that is already listening.
        QOVThread::start();
        QOVLOG_DEBUG(log(), "WebStorage server started and listening at %s", path.c_str());
    } catch (const std::exception& e) {
        QOVLOG_ERROR(log(), "WebStorage server could not start: %s", e.what());
        if (m_iListen >= 0)
            ::close(m_iListen);
        // Back to -1, so that a later stop does not close the same number again.
        m_iListen = -1;
    }
}

void WebStorageServer::stop()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_eState == Idle || m_eState == Finished) {
            if (m_eState == Finished) {
                // Ended by itself (accept failed): join below.
            } else {
                return;
            }
        }
    }
    try {
        // The request to end comes before the wake-up calls, because run looks at m_eState at the
        // top of its loop and again after accept.
        stopNoWait();
        // Makes a blocked accept4 fail. Closing the descriptor would not reliably wake a thread
        // already waiting in it.
        if (m_iListen >= 0)
            ::shutdown(m_iListen, SHUT_RD);
        {
            // run clears m_iClient under this mutex before it closes the descriptor, so the number
            // seen here still belongs to the client. The shutdown ends serve's poll, and read then
            // reports the end of the stream.
            std::lock_guard<std::mutex> hold(m_clientMutex);
            if (m_iClient >= 0)
                ::shutdown(m_iClient, SHUT_RDWR);
        }
        join();
    } catch (const std::exception& e) {
        QOVLOG_ERROR(log(), "WebStorage server could not stop: %s", e.what());
    }
    // Closed only after the join: earlier, the number could be given to another file while run
    // still passes it to accept4.
    if (m_iListen >= 0)
        ::close(m_iListen);
    m_iListen = -1;
}

// Decides from the credentials the kernel recorded for the peer, not from anything the client
// sends. The cheap tests come first: root or the same user, then the peer's main group, then its
// supplementary groups. A failed query refuses the peer.
bool WebStorageServer::peerAllowed(int fd) const
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    if (cred.uid == 0 || cred.uid == ::geteuid())
        return true;
    // (gid_t)-1 means nobody is let in by group, so it must not get as far as the comparisons.
    if (m_gAllowed == static_cast<gid_t>(-1))
        return false;
    if (cred.gid == m_gAllowed)
        return true;
    // The peer's supplementary groups.
    std::vector<gid_t> groups(64);
    len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) {
        if (errno != ERANGE)
            return false;
        // On ERANGE the kernel has put the needed byte count into len. With 100 groups of 4 bytes
        // each, len is 400 and the vector grows to 101 entries for the second try.
        groups.resize(len / sizeof(gid_t) + 1);
        len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0)
            return false;
    }
    // len now holds the bytes filled in, so 3 groups give 12 bytes and 3 passes. Going through the
    // whole vector would also compare its unused zero entries, which read as group 0.
    for (size_t i = 0; i < len / sizeof(gid_t); ++i)
        if (groups[i] == m_gAllowed)
            return true;
    return false;
}

void WebStorageServer::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_eState != Running)
                return;
        }
        const int fd = ::accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal only restarts the loop. Another accept error ends the thread, including the
            // one that stop causes with its shutdown.
            if (errno == EINTR)
                continue;
            return;
        }
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // The state may have changed while accept4 was waiting, so a connection that arrives
            // during a stop is dropped unserved.
            if (m_eState != Running) {
                ::close(fd);
                return;
            }
        }
        {
            std::lock_guard<std::mutex> hold(m_clientMutex);
            // Published so that stop can interrupt a client that is being served.
            m_iClient = fd;
        }
        if (peerAllowed(fd))
            serve(fd);
        else
            QOVLOG_WARN(log(), "WebStorage client refused: not the player's user or group");
        {
            std::lock_guard<std::mutex> hold(m_clientMutex);
            // Withdrawn before the close, or stop could shut down an unrelated descriptor that has
            // been given the same number.
            m_iClient = -1;
        }
        ::close(fd);
    }
}

// Relies on StorageRequestReader::next having delivered exactly the number of fields the command
// takes, so f is indexed without checks. A null store is answered like a missing key, an empty
// list or a failed change.
void WebStorageServer::execute(int command, const std::vector<std::string>& f, std::chrono::microseconds now,
                           std::vector<std::string>& reply)
{
    WebStore* store = m_pStore;
    SharedVar::Server* server = m_pSharedVarServer;
    std::string value;
    std::chrono::microseconds ts{0};
    // value and ts are captured by reference and are filled by get before a change, so the reply
    // carries the previous entry. A SET of "b" over "a" answers MODIFIED, "a" and the old time.
    auto item = [&](const char* word) {
        reply = {word, value, std::to_string(ts.count())};
    };
    switch (command) {
    case StorageRequest::GET:
        if (store && store->get(f[0], value, ts))
            item("FOUND");
        else
            reply = {"NOT FOUND"};
        return;
    case StorageRequest::LIST: {
        std::vector<std::string> keys;
        if (store)
            store->list(keys);
        // The count tells the client how many fields follow: keys a and b give LISTED, 2, a, b.
        reply = {"LISTED", std::to_string(keys.size())};
        reply.insert(reply.end(), keys.begin(), keys.end());
        return;
    }
    case StorageRequest::SET:
    case StorageRequest::CREATE: {
        const bool create = command == StorageRequest::CREATE;
        const std::chrono::microseconds stamp = StorageRequestReader::timestamp(f[2], now);
        // The failure reply is set first and replaced on success, so a missing store or a refused
        // set needs no branch of its own.
        reply = {create ? "NOT CREATED" : "NOT SET"};
        if (!store)
            return;
        // Spans the read, the write and the announcement, so no other writer that takes these
        // locks gets in between. Without it two CREATEs of one key could both succeed.
        ChangeLock change(server, *store);
        const bool existed = store->get(f[0], value, ts);
        if (create && existed) {
            item("EXISTED");
        } else if (store->set(f[0], f[1], stamp)) {
            announce(server, stamp, f[0], f[1]);
            if (existed)
                item("MODIFIED");
            else
                reply = {"CREATED"};
        }
        return;
    }
    // Fields are the key, the expected value, the new value and the time. If the store has "1",
    // then expecting "1" and offering "2" stores "2" and answers EXCHANGED with "1", while
    // expecting "0" changes nothing and answers DIFFERED with "1". An absent key answers NOT SET.
    case StorageRequest::CMPXCHG: {
        const std::chrono::microseconds stamp = StorageRequestReader::timestamp(f[3], now);
        reply = {"NOT SET"};
        if (!store)
            return;
        ChangeLock change(server, *store);
        if (!store->get(f[0], value, ts))
            return;
        if (value != f[1]) {
            item("DIFFERED");
        } else if (store->set(f[0], f[2], stamp)) {
            announce(server, stamp, f[0], f[2]);
            item("EXCHANGED");
        }
        return;
    }
    case StorageRequest::REMOVE: {
        // The removed entry keeps no time, so this stamp only dates the announcement.
        const std::chrono::microseconds stamp = StorageRequestReader::timestamp(f[1], now);
        reply = {"MISSING"};
        if (!store)
            return;
        ChangeLock change(server, *store);
        if (!store->get(f[0], value, ts))
            return;
        if (store->remove(f[0])) {
            announce(server, stamp, f[0], std::string());
            item("REMOVED");
        } else {
            reply = {"NOT REMOVED"};
        }
        return;
    }
    }
}

void WebStorageServer::serve(int fd)
{
    // Replies that the client does not take time out like silence does.
    timeval tv{m_iIdleMs / 1000, (m_iIdleMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int idleMs = m_iIdleMs;
    StorageRequestReader reader([fd, idleMs](char* buffer, size_t size) -> long {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The limit applies to each wait, not to the whole request: a client that keeps
            // sending small pieces stays connected.
            const int r = ::poll(&p, 1, idleMs);
            if (r == 0)
                return -1; // idle too long
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            // poll also returns on a hang-up or a socket error; read then gives the rest of the
            // data, 0 at the end or a failure.
            const ssize_t n = ::read(fd, buffer, size);
            if (n < 0 && errno == EINTR)
                continue;
            return static_cast<long>(n);
        }
    });
    QOVWriteBuffer out(fd);
    StorageRequest req;
    for (;;) {
        const StorageRequestReader::Status st = reader.next(req);
        if (st != StorageRequestReader::Ok) {
            if (st == StorageRequestReader::TooLong)
                QOVLOG_WARN(log(), "WebStorage client closed: a field longer than %zu bytes",
                            WebStorageLimits::kMaxFieldBytes);
            else if (st == StorageRequestReader::Cut)
                QOVLOG_WARN(log(), "WebStorage client closed: request cut short, not carried out");
            return;
        }
        // Taken once the request is complete, so a relative time such as "+5" counts from when it
        // is carried out, not from when its first byte came.
        const std::chrono::microseconds now = nowUs();
        const std::vector<std::string>& f = req.fields;
        std::vector<std::string> reply;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            execute(req.command, f, now, reply);
        }
        bool ok = true;
        // size() + 1 sends the terminating NUL as well, so "FOUND" takes 6 bytes. After one failed
        // write the remaining fields are skipped.
        for (const std::string& field : reply)
            ok = ok && out.write(field.c_str(), field.size() + 1);
        if (!ok)
            return;
        // The client may wait for this reply before it sends more, so it must not stay in the
        // buffer while the reader waits.
        out.flush();
    }
}

} // namespace svg
