// SharedVar::Client: one subscriber endpoint of the shared-variable server (a document, a
// script, a D-Bus client, a TCP peer, the CoAP face...) with its time-ordered queue of unread
// updates, in which every variable keeps at most one pending value. Any thread; the client's
// own recursive mutex guards the queue and the subscriptions (lock order: server mutex, then
// the client's). Owned by whoever made it; deleting it unsubscribes it everywhere.
#pragma once

#include "device/sharedvar/SharedVarURI.h"
#include "utils/APRPool.h"
#include "utils/QOVMutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace svg {
class EventTrigger;
}

namespace SharedVar {

class Server;

// Told each time an update has been queued. notify runs with the server mutex and the client's
// mutex held: it must not wait for a lock whose holder may wait for either.
class UpdateNotify {
public:
    virtual void notify() = 0;
    virtual ~UpdateNotify();
};

class Client : public QOVMutex {
public:
    // Bound to server (not owned; it must outlive the client).
    explicit Client(Server* server);
    virtual ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Called by the server (with its mutex held) to hand over a change. Queues it and returns
    // true; subclasses that write it out return false when the server must wake its loop.
    // A value of a variable this client does not subscribe is dropped; events always queue
    // (at most Limits::kMaxQueuedEvents, the oldest dropped first).
    virtual bool push(UpdateType type, int64_t ts, const URI& uri, const std::string& value);

    // Takes the oldest queued update; false when there is none.
    bool read(UpdateType& type, int64_t& ts, URI& uri, std::string& expected, std::string& value);

    // Sets a variable (ts 0: now). False, sending nothing, when a newer incoming value of it is
    // still unread.
    bool update(const URI& uri, const std::string& value, int64_t ts);
    // Compare-and-set (ts 0: now); the outcome arrives later as a Value. False like update.
    bool compareUpdate(const URI& uri, const std::string& expected, const std::string& value, int64_t ts);
    // False when already subscribed; the server then pushes the known value, if any.
    bool subscribe(const URI& uri);
    // False when it was not subscribed.
    bool unsubscribe(const URI& uri);
    // Asks the server to push the known value of uri again.
    void updateMe(const URI& uri);
    // Fires an event on a name (ts 0 or less: now). Always true.
    bool fire(const URI& uri, const std::string& value, int64_t ts);
    // Fires a user-interface event on the event variable of a protocol and server. Always true.
    bool fire(Protocol protocol, const svg::EventTrigger& trigger, const std::string& server);

    // With loopback on, the client also receives the changes it makes itself.
    void setLoopback(bool on) { m_bLoopback = on; }
    bool loopback() const { return m_bLoopback; }
    // Not owned; null for none.
    void setNotify(UpdateNotify* notify);

    bool subscribes(const URI& uri);
    size_t subscriptionCount();
    bool hasQueued();
    // Events dropped because the queue held Limits::kMaxQueuedEvents unread ones.
    uint64_t droppedEvents();

    Server* server() const { return m_pServer; }

protected:
    // Unsubscribes every variable (what the destructor does); subclasses call it first in their
    // destructor, so that no change reaches a half-destroyed object.
    void unsubscribeAll();

    APRPool m_oPool; // "SharedVar::Client"; the TCP face accepts the peer's socket into it

private:
    using Queue = std::multimap<int64_t, Update>;

    void eraseQueued(Queue::iterator it);

    Server* m_pServer;
    // Guarded by the client's mutex:
    Queue m_queue;                                       // oldest first; equal stamps in push order
    std::map<URI, std::optional<Queue::iterator>> m_subs; // the pending Value of each subscription
    std::multimap<int64_t, Queue::iterator> m_events;    // the queued events, in queue order
    uint64_t m_uDroppedEvents = 0;
    bool m_bLoopback = false;
    UpdateNotify* m_pNotify = nullptr;
};

} // namespace SharedVar
