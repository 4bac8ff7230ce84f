// SharedVar::Bridge: the link to one remote server (protocol, server text) that this player's
// subscribers need: it keeps the names to subscribe there, queues this player's changes (one per
// name, the latest) and feeds the remote updates back into the server. TCPBridge is the link over
// the TCP text protocol. Push operations and going_up run on any thread that calls the server;
// poll, pollOut, pollIn and going_down on the loop thread; always with the server mutex held (the
// link has no lock of its own).
#pragma once

#include "device/sharedvar/SharedVarCommand.h"
#include "device/sharedvar/SharedVarURI.h"
#include "device/sharedvar/internal/Socket.h"
#include "utils/AsyncGetAddrInfo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace SharedVar {

class Server;

class Bridge {
public:
    enum State { DOWN = 0, RESOLVING = 1, CONNECTING = 2, UP = 3 };
    using Queue = std::multimap<int64_t, Update>;

    Bridge(Server& server, Protocol protocol, const std::string& serverText, int defaultPort, apr_pool_t* pool);
    virtual ~Bridge();

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Every subscribed name goes back into the pending-subscribe set.
    virtual void going_up();
    // Records the time of the pass (ns) as the last-down time.
    virtual void going_down(int64_t nowNs);
    // Queue the work; false: the server must wake its loop.
    virtual bool pushSubscribe(const std::string& name);
    virtual bool pushUnsubscribe(const std::string& name);
    virtual bool pushUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts);
    virtual bool pushCompareUpdate(const std::string& name, const std::string& expected, const std::string& value,
                                   int64_t ts);
    // The URI under which a remote update of name reaches the server.
    virtual URI getVariableName(const std::string& name) = 0;

    // host[:port], [v6][:port]; a missing, unreadable or non-positive port is the default.
    static void splitHostName(const std::string& text, int defaultPort, std::string& host, int& port);

    int state() const { return m_iState; }
    Protocol protocol() const { return m_eProtocol; }
    const std::string& serverText() const { return m_strServer; }
    const std::string& host() const { return m_strHost; }
    int port() const { return m_iPort; }

    std::set<std::string>& pendingSubscribe() { return m_setPendingSubscribe; }
    std::set<std::string>& pendingUnsubscribe() { return m_setPendingUnsubscribe; }
    std::set<std::string>& subscribed() { return m_setSubscribed; }
    const Queue& queue() const { return m_queue; }
    int64_t lastDown() const { return m_iLastDown; }
    bool hasWork() const
    {
        return !m_setPendingSubscribe.empty() || !m_setPendingUnsubscribe.empty() || !m_queue.empty();
    }

protected:
    // Queues an update for a name, replacing what waited for it.
    void enqueue(Update&& update, int64_t ts);
    // Takes the oldest queued update out; false when there is none.
    bool dequeue(Update& update, int64_t& ts);
    // Puts back an update that could not be delivered, unless a newer one of its name waits.
    void requeue(Update&& update, int64_t ts);
    // The clamped timestamp of an update a peer sent.
    static int64_t peerTime(int64_t ts);

    Server& m_rServer;
    int m_iState = DOWN;
    Protocol m_eProtocol;
    std::string m_strServer;
    std::string m_strHost;
    int m_iPort = 0;
    std::set<std::string> m_setPendingSubscribe;
    std::set<std::string> m_setPendingUnsubscribe;
    std::set<std::string> m_setSubscribed;
    Queue m_queue;
    std::map<std::string, Queue::iterator> m_mapNameIndex;
    int64_t m_iLastDown = 0; // ns of the pass that last took the link down; 0 never
    AsyncGetAddrInfo m_oLookup;
    apr_pool_t* m_pPool;
};

// The link over the TCP text protocol. States: down (at least 1 s after the last failure),
// resolving, connecting, up.
class TCPBridge : public Bridge, public Socket {
public:
    TCPBridge(Server& server, const std::string& serverText, int defaultPort, apr_pool_t* pool);
    ~TCPBridge() override;

    void going_down(int64_t nowNs) override;
    bool pushSubscribe(const std::string& name) override;
    bool pushUnsubscribe(const std::string& name) override;
    bool pushUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts) override;
    bool pushCompareUpdate(const std::string& name, const std::string& expected, const std::string& value,
                           int64_t ts) override;
    URI getVariableName(const std::string& name) override;

    void close() override;
    void poll(int16_t& events, const svg::UTCClockValue& now, int64_t& timeoutUs) override;
    void pollOut(Server& server, const svg::UTCClockValue& now) override;
    void pollIn(Server& server, const svg::UTCClockValue& now) override;

private:
    // Makes the socket for the family in a new pool; false on failure.
    bool socket(int family);
    void goDown(int64_t nowNs);
    // Connects to the first looked-up address; goes up, connecting or down.
    void connectFirst(int64_t nowNs);
    // Sends what the output buffer holds from its offset; the APR status.
    apr_status_t send();
    // The line for op straight out when nothing waits; false when it must be queued.
    bool sendNow(Op op, const std::string& name, const std::string& expected, const std::string& value, int64_t ts);
    void handleLine(Server& server, const std::string& line);

    std::string m_strOut;
    size_t m_nOutOffset = 0;
    std::string m_strIn;
    std::unique_ptr<APRPool> m_pSocketPool;
};

} // namespace SharedVar
