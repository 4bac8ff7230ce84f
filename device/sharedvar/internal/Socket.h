// The pollable objects of the shared-variable loop: Socket (one APR socket), NotifySocket (the
// loop's self-wake UDP socket), OSSocketSet (descriptors a library owns) and PollSet (the
// descriptors of one pass). Loop thread, server mutex held, unless a comment says otherwise.
#pragma once

#include "device/svglib/smil/UTCClockValue.h"
#include "utils/APRPool.h"

#include <apr_network_io.h>
#include <apr_poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SharedVar {

class Server;

// APR poll flags as the loop asks for them.
inline constexpr int16_t kPollReadable = APR_POLLIN | APR_POLLHUP;                            // 0x21
inline constexpr int16_t kPollWritable = APR_POLLOUT | APR_POLLERR;                           // 0x14
inline constexpr int16_t kPollBoth = APR_POLLIN | APR_POLLOUT | APR_POLLERR | APR_POLLHUP;    // 0x35

class Socket {
public:
    Socket() = default;
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Closes the APR socket, if any, and forgets it.
    virtual void close();
    // The events to wait for (0: not polled this pass); may lower timeoutUs (preset to -1).
    virtual void poll(int16_t& events, const svg::UTCClockValue& now, int64_t& timeoutUs) = 0;
    // Writable or error.
    virtual void pollOut(Server& server, const svg::UTCClockValue& now);
    // Readable or hang-up.
    virtual void pollIn(Server& server, const svg::UTCClockValue& now);

    apr_socket_t* socket() const { return m_pSocket; }

protected:
    apr_socket_t* m_pSocket = nullptr; // owned
};

// A UDP socket on 127.0.0.1 connected to itself: one byte wakes the loop's poll.
class NotifySocket : public Socket {
public:
    ~NotifySocket() override;
    // Opens it in a pool of its own under parent; logs and returns the APR status on failure.
    apr_status_t connect(apr_pool_t* parent);
    void close() override;
    void poll(int16_t& events, const svg::UTCClockValue& now, int64_t& timeoutUs) override;
    void pollIn(Server& server, const svg::UTCClockValue& now) override;
    // Sends one byte to itself when open. Any thread; never blocks.
    void prod();
    // Bytes sent by prod (tests).
    uint64_t prods() const { return m_uProds; }

private:
    std::unique_ptr<APRPool> m_pPool;
    uint64_t m_uProds = 0;
};

// Descriptors owned by a library, polled together.
class OSSocketSet : public APRPool {
public:
    struct APRSock {
        int16_t events = 0;
        apr_socket_t* socket = nullptr;
        void* data = nullptr;
    };

    OSSocketSet();
    virtual ~OSSocketSet();

    void clearSocketSet() { m_nUsed = 0; }
    // Wraps the descriptor into the next entry (reusing its APR socket object); the entry counts
    // only when that worked.
    void addSocketToSet(int16_t events, int* fd, void* data);
    size_t size() const { return m_nUsed; }
    const APRSock& entry(size_t i) const { return m_vEntries[i]; }

    // Refills the set; may lower timeoutUs (preset to -1).
    virtual void poll(const svg::UTCClockValue& now, int64_t& timeoutUs) = 0;
    virtual void pollOut(Server& server, const svg::UTCClockValue& now, void* data);
    virtual void pollIn(Server& server, const svg::UTCClockValue& now, void* data);
    // Once per pass in which any entry had events.
    virtual void polled(Server& server, const svg::UTCClockValue& now);

private:
    std::vector<APRSock> m_vEntries;
    size_t m_nUsed = 0;
};

// The descriptors of one pass of the loop, in the order they were added.
class PollSet : public APRPool {
public:
    explicit PollSet(apr_pool_t* serverPool);

    // Lowers t (microseconds, -1: none) to what the socket or set asks for.
    void add(int64_t& t, Socket& socket, const svg::UTCClockValue& now);
    void add(int64_t& t, OSSocketSet& set, const svg::UTCClockValue& now);

    // apr_poll, repeated on EINTR. APR_SUCCESS, APR_TIMEUP or the failure.
    apr_status_t poll(int64_t timeoutUs);
    // Calls the owners of the descriptors that returned events, in order.
    void dispatch(Server& server, const svg::UTCClockValue& now);

    size_t size() const { return m_vDescriptors.size(); }

    // The poll every set calls (apr_poll); a test puts a failing one in before it starts the
    // server, to end the loop the way a failing poll would. Read by the loop thread on each poll.
    static apr_status_t (*ms_pfnPoll)(apr_pollfd_t* set, apr_int32_t count, apr_int32_t* signalled,
                                      apr_interval_time_t timeout);

private:
    static void lower(int64_t& t, int64_t wanted);

    std::vector<apr_pollfd_t> m_vDescriptors;
    std::vector<OSSocketSet*> m_vOwners; // null for a Socket
};

// TCP keep-alive with 10 s idle, no linger, no delay, non-blocking: the options of every TCP
// socket of the service (accepted peers and TCP links).
void setTCPOptions(apr_socket_t* socket);

// apr_socket_send for the non-blocking sockets of the service, without SIGPIPE when the peer
// has gone (the host process may leave the signal at its default, which ends it).
apr_status_t sendNoSignal(apr_socket_t* socket, const char* data, apr_size_t* len);

// Sends what is left of `out` from `offset` as far as the socket takes it (sendNoSignal);
// advances `offset`, and empties both once all of `out` is sent.
apr_status_t sendPending(apr_socket_t* socket, std::string& out, size_t& offset);

// The peer's host name, else its numeric address, else "???".
std::string peerName(apr_socket_t* socket);

// "s" cut to 80 characters and "..." when longer (log lines quoting peers).
std::string logExcerpt(const std::string& s);

} // namespace SharedVar
