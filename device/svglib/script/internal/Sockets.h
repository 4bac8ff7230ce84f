// The script sockets: the base uSocket (a non-blocking APR socket with its pool, its address
// lookup and the status the next poll pass reports), TCP connections (uNetSocket), TCP servers
// (uNetServer) and UDP sockets (uDgramSocket). Each is the private of one script object; the
// document polls the active ones each frame (Container::runAllSockets) and nobody waits on them.
// Folder-private; player thread.
#pragma once

#include "device/svglib/script/StringEncoding.h"
#include "device/svglib/script/internal/Buffers.h"
#include "device/svglib/script/internal/Runtime.h"
#include "utils/APRPool.h"
#include "utils/AsyncGetAddrInfo.h"

#include <apr_network_io.h>
#include <apr_poll.h>

#include <deque>
#include <memory>
#include <string>

namespace svg {

// APR statuses the sockets set themselves.
constexpr apr_status_t kStatusNoMemory = 12;
constexpr apr_status_t kStatusAccess = 13;
constexpr apr_status_t kStatusInvalid = 22;
constexpr apr_status_t kStatusAborted = 103;
constexpr apr_status_t kStatusRefused = 111;
constexpr apr_status_t kStatusBadIP = 20016; // APR_EBADIP: the lookup failed
constexpr apr_status_t kStatusEOF = 70014;   // APR_EOF: the peer's end

class uSocket : public APRPool {
public:
    enum State : int32_t { CLOSED = 0, LOOKUP = 1, CONNECTING = 2, OPEN = 3, READ_ENDED = 4, WRITE_ENDED = 5 };
    // Bound, listening and connecting share the value 2.
    static constexpr int32_t BOUND = 2;

    uSocket(JSContext* cx, JSObject* object, int32_t family);
    ~uSocket() override;
    uSocket(const uSocket&) = delete;
    uSocket& operator=(const uSocket&) = delete;

    // Closes without events (the subclasses drop their queues first).
    virtual void close();
    // The lookup gave an address; true when a script function ran.
    virtual bool onLookupComplete(JSContext* cx, Container* container, const ClockValue& time, apr_sockaddr_t* address);
    virtual int16_t reqevents() { return 0; }
    virtual bool polled(JSContext* cx, Container* container, const ClockValue& time, int16_t events);
    virtual bool run(JSContext* cx, Container* container, const ClockValue& time);

    // Starts the lookup of host and port; a literal completes inside the call. False only when
    // the resolver cannot be made.
    bool lookup(JSContext* cx, Container* container, const ClockValue& time, const std::string& host, int port);
    // Makes aprSocket (this socket's family, `type` and `protocol`) non-blocking with no timeout
    // and `option` on; the first failing status, or APR_SUCCESS.
    apr_status_t createNonBlocking(int type, int protocol, apr_int32_t option);
    // The numeric text of the own or the peer's address with its port; "" and 0 when none.
    std::string localAddr(int32_t& port) const;
    std::string remoteAddr(int32_t& port) const;

    JSObject* object() const { return jsa::refObject(m_pObject); }
    ScriptRef* ref() const { return m_pObject; }

    int32_t state = CLOSED;
    int32_t family;
    apr_socket_t* aprSocket = nullptr;
    std::unique_ptr<AsyncGetAddrInfo> resolver;
    apr_status_t error = 0;

protected:
    ScriptRef* m_pObject; // held: the owning script object (its private is this socket)
};

class uNetSocket : public uSocket {
public:
    struct WriteData {
        uBuffer data;
        ScriptRef* callback = nullptr; // held and rooted while queued
        bool end = false;
        int32_t sent = 0;
    };

    uNetSocket(JSContext* cx, JSObject* object, int32_t family, bool halfOpen)
        : uSocket(cx, object, family), allowHalfOpen(halfOpen)
    {
    }
    ~uNetSocket() override;

    void close() override;
    bool onLookupComplete(JSContext* cx, Container* container, const ClockValue& time, apr_sockaddr_t* address) override;
    int16_t reqevents() override;
    bool polled(JSContext* cx, Container* container, const ClockValue& time, int16_t events) override;
    bool run(JSContext* cx, Container* container, const ClockValue& time) override;

    // Sends what the OS takes now and queues the rest; true when everything went out in the call.
    bool send(JSContext* cx, Container* container, const uint8_t* bytes, int32_t length, JS::HandleObject callback,
              bool end, const ClockValue& time);
    bool flush(JSContext* cx, Container* container, const ClockValue& time);
    bool receive(JSContext* cx, Container* container, const ClockValue& time);

    bool allowHalfOpen;
    int64_t bytesRead = 0;
    int64_t bytesWritten = 0;
    bool noDelay = false;
    double timeout = 0; // milliseconds; 0: none
    bool paused = false;
    StringEncoding encoding = StringEncoding::None;
    ClockValue lastActivity{ClockValue::Indefinite, ticks{0}};
    // The idle period a "timeout" was emitted for (its start): one emission per idle period.
    ClockValue timeoutEmittedFor{ClockValue::Indefinite, ticks{0}};
    int32_t bufferSize = 0;
    // The decoder of string data with the bytes of a character cut by the last read.
    ChunkDecoder decoder{StringEncoding::UTF8};
    std::deque<std::unique_ptr<WriteData>> writeQueue;

private:
    bool emitClose(JSContext* cx, Container* container, const ClockValue& time);
    bool peerEnded(JSContext* cx, Container* container, const ClockValue& time);
    bool deliver(JSContext* cx, Container* container, const ClockValue& time, const uint8_t* chunk, int32_t n,
                 bool final);
    void dropQueue();
};

class uNetServer : public uSocket {
public:
    uNetServer(JSContext* cx, JSObject* object, int32_t family, bool halfOpen)
        : uSocket(cx, object, family), allowHalfOpen(halfOpen)
    {
    }
    void close() override;
    bool onLookupComplete(JSContext* cx, Container* container, const ClockValue& time, apr_sockaddr_t* address) override;
    int16_t reqevents() override { return state == BOUND ? APR_POLLIN : 0; }
    bool polled(JSContext* cx, Container* container, const ClockValue& time, int16_t events) override;

    bool allowHalfOpen;
    apr_sockaddr_t* boundAddress = nullptr;

private:
    bool accept(JSContext* cx, Container* container, const ClockValue& time);
};

class uDgramSocket : public uSocket {
public:
    struct SendData {
        uBuffer data;
        std::unique_ptr<AsyncGetAddrInfo> resolver;
        // A lookup that failed before start returned: the resolver is then idle without
        // addresses, so its failure is kept here for the callback.
        std::string lookupFailure;
        ScriptRef* callback = nullptr; // held and rooted while queued
    };

    uDgramSocket(JSContext* cx, JSObject* object, int32_t family) : uSocket(cx, object, family) {}
    ~uDgramSocket() override;

    void close() override;
    bool onLookupComplete(JSContext* cx, Container* container, const ClockValue& time, apr_sockaddr_t* address) override;
    int16_t reqevents() override;
    bool polled(JSContext* cx, Container* container, const ClockValue& time, int16_t events) override;

    // Opens the OS socket (closing first) with the multicast settings.
    void open();
    // False only when a record cannot be allocated.
    bool send(JSContext* cx, Container* container, const ClockValue& time, const uint8_t* bytes, int32_t length,
              int port, const std::string& host, JS::HandleObject callback);

    int32_t multicastTTL = -1;
    int32_t multicastLoopback = -1;
    std::deque<std::unique_ptr<SendData>> sendQueue;

private:
    // Whether a callback ran; `handled` tells whether the datagram is done with.
    bool trySend(JSContext* cx, Container* container, const ClockValue& time, SendData& record, const uint8_t* bytes,
                 int32_t length, bool& handled);
    void release(std::unique_ptr<SendData>& record);
};

// The name of a status for an "error" event's `code` ("" when it has none).
const char* socketErrorName(apr_status_t status);
// Adds the socket to the document's set (rooting its object); nothing when it is there.
void addSocket(Container* container, uSocket* socket);
// Fills the document's socket seams (installScriptEngine) or empties them.
void installSocketSeams(bool on);

// The net and dgram modules on their module objects (NetModule.cpp, DgramModule.cpp).
bool initNetModule(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject module);
bool initDgramModule(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject module);

// Whether the running document may open what a script asked for: untrusted documents reach only
// their own host and may not listen, bind or join groups; nobody binds below 1024.
bool mayConnectTo(Container* container, const std::string& host);
bool mayBind(Container* container, int port);

} // namespace svg
