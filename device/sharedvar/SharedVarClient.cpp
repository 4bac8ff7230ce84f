/*
 * Keeps the updates waiting for one subscriber and passes its own changes on to the server. The
 * server's updates arrive through push() and leave through read() in order of their timestamps.
 * The queue has two indexes holding iterators into it: m_subs with at most one waiting value for
 * each subscribed URI, and m_events with the other updates by timestamp. Whatever leaves the queue
 * must leave its index too, or a dangling iterator stays behind. The object is its own mutex,
 * which is released before the server is called.
 */
#include "device/sharedvar/SharedVarClient.h"

#include "device/sharedvar/SharedVarEvent.h"
#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/internal/Log.h"
#include "device/svglib/dom/OrderedReport.h"

#include <mutex>
#include <vector>

namespace SharedVar {

UpdateNotify::~UpdateNotify() = default;

// The server is held as a plain pointer and not owned. It must outlive the client's subscriptions,
// because the destructor still calls it to end them.
Client::Client(Server* server) : m_oPool("SharedVar::Client"), m_pServer(server) {}

Client::~Client()
{
    unsubscribeAll();
}

void Client::unsubscribeAll()
{
    // The URIs are copied under the lock so that the server can be called without it, and so that
    // changes to m_subs meanwhile cannot disturb the loop.
    std::vector<URI> subs;
    {
        std::lock_guard<QOVMutex> hold(*this);
        for (const auto& s : m_subs)
            subs.push_back(s.first);
    }
    try {
        for (const URI& uri : subs)
            m_pServer->unsubscribe(this, uri);
    } catch (...) {
        // The rest are skipped: the server is going away with them.
    }
    // Updates may have been pushed since the copy was made, so everything is cleared under a new
    // lock. The three containers go together because two of them point into the queue.
    std::lock_guard<QOVMutex> hold(*this);
    m_subs.clear();
    m_events.clear();
    m_queue.clear();
}

// The caller must hold the lock. The index entry is removed first, while the iterator is still
// valid for the comparison.
void Client::eraseQueued(Queue::iterator it)
{
    if (it->second.type != Value) {
        // Several events can have the same timestamp, so the timestamp only narrows the search and
        // the iterator identifies the right one.
        auto range = m_events.equal_range(it->first);
        for (auto e = range.first; e != range.second; ++e) {
            if (e->second == it) {
                m_events.erase(e);
                break;
            }
        }
    } else {
        auto s = m_subs.find(it->second.uri);
        if (s != m_subs.end() && s->second && *s->second == it)
            s->second.reset();
    }
    m_queue.erase(it);
}

bool Client::push(UpdateType type, int64_t ts, const URI& uri, const std::string& value)
{
    std::lock_guard<QOVMutex> hold(*this);
    // At most one value waits for each URI: a new one replaces the unread one and is queued under
    // its own timestamp. After pushes at 10 and 20 only the second is left. Values for a URI that
    // is not subscribed are dropped, still with true.
    if (type == Value) {
        auto s = m_subs.find(uri);
        if (s == m_subs.end())
            return true;
        if (s->second) {
            m_queue.erase(*s->second);
            s->second.reset();
        }
        s->second = m_queue.emplace(ts, Update(type, uri, std::string(), value));
    } else {
        // Events (and anything else but values) are never merged. Unread ones are kept up to a
        // bound, so a reader that never reads cannot grow the queue for ever; the oldest goes.
        if (m_events.size() >= Limits::kMaxQueuedEvents) {
            // The iterator is copied out first, because it is stored in the index entry that is
            // erased next.
            Queue::iterator oldest = m_events.begin()->second;
            m_events.erase(m_events.begin());
            m_queue.erase(oldest);
            // Warns at the first dropped event and then once per full bound, so with a bound of
            // 100 at drops 1, 101 and 201. The counter has already grown when the message is
            // written.
            if (m_uDroppedEvents++ % Limits::kMaxQueuedEvents == 0)
                QOVLOG_WARN(log(), "A shared variable client reads too slowly: %llu unread events dropped so far",
                            static_cast<unsigned long long>(m_uDroppedEvents));
        }
        auto it = m_queue.emplace(ts, Update(type, uri, std::string(), value));
        m_events.emplace(ts, it);
    }
    // Called with the lock held, so setNotify() cannot change the pointer during the call. An
    // implementation should return quickly, as it holds up other users of this client.
    if (m_pNotify)
        m_pNotify->notify();
    return true;
}

// Returns false on an empty queue and leaves the arguments untouched. The fields are copied before
// the entry is erased, since that ends the iterator's validity.
bool Client::read(UpdateType& type, int64_t& ts, URI& uri, std::string& expected, std::string& value)
{
    std::lock_guard<QOVMutex> hold(*this);
    if (m_queue.empty())
        return false;
    auto it = m_queue.begin();
    type = it->second.type;
    ts = it->first;
    uri = it->second.uri;
    expected = it->second.expected;
    value = it->second.value;
    eraseQueued(it);
    return true;
}

bool Client::update(const URI& uri, const std::string& value, int64_t ts)
{
    if (ts == 0)
        ts = nowMicros();
    {
        std::lock_guard<QOVMutex> hold(*this);
        auto s = m_subs.find(uri);
        // With a value waiting at 200, a local update at 150 is refused and nothing is sent. One
        // at 200 or later removes the waiting value, so the reader does not get the outdated one
        // afterwards.
        if (s != m_subs.end() && s->second) {
            if ((*s->second)->first > ts)
                return false; // a newer incoming value wins over this older local one
            m_queue.erase(*s->second);
            s->second.reset();
        }
    }
    m_pServer->update(this, nullptr, Value, ts, uri, value, false);
    return true;
}

bool Client::compareUpdate(const URI& uri, const std::string& expected, const std::string& value, int64_t ts)
{
    if (ts == 0)
        ts = nowMicros();
    {
        std::lock_guard<QOVMutex> hold(*this);
        auto s = m_subs.find(uri);
        // Unlike in update(), a waiting value that is not newer stays queued, because the outcome
        // of the comparison is not known here. The result true says only that the request was
        // passed on.
        if (s != m_subs.end() && s->second && (*s->second)->first > ts)
            return false;
    }
    m_pServer->compareUpdate(this, nullptr, ts, uri, expected, value);
    return true;
}

bool Client::subscribe(const URI& uri)
{
    {
        std::lock_guard<QOVMutex> hold(*this);
        // The entry is made before the server is told, because push() drops values for unknown
        // URIs and the first one could otherwise be lost. A repeated subscription returns false
        // without a call to the server.
        if (!m_subs.emplace(uri, std::nullopt).second)
            return false;
    }
    m_pServer->subscribe(this, uri);
    return true;
}

bool Client::unsubscribe(const URI& uri)
{
    // The server is told even if the URI is not subscribed here. Afterwards the waiting value is
    // removed, but events already queued for the URI can still be read.
    m_pServer->unsubscribe(this, uri);
    std::lock_guard<QOVMutex> hold(*this);
    auto s = m_subs.find(uri);
    if (s == m_subs.end())
        return false;
    if (s->second)
        m_queue.erase(*s->second);
    m_subs.erase(s);
    return true;
}

void Client::updateMe(const URI& uri)
{
    m_pServer->updateMe(this, uri);
}

bool Client::fire(const URI& uri, const std::string& value, int64_t ts)
{
    // Unlike in update(), negative timestamps are replaced by the current time as well. Events do
    // not look at waiting values, so they are sent in any case.
    if (ts <= 0)
        ts = nowMicros();
    m_pServer->update(this, nullptr, Event, ts, uri, value, false);
    return true;
}

bool Client::fire(Protocol protocol, const svg::EventTrigger& trigger, const std::string& server)
{
    std::string name, fields;
    int64_t ts = 0;
    // Fills in the name, which becomes part of the URI, the fields, which are sent as the value,
    // and the timestamp.
    formatEvent(trigger, name, fields, ts);
    if (ts < 1)
        ts = nowMicros();
    m_pServer->update(this, nullptr, Event, ts, URI(protocol, server, name), fields, false);
    return true;
}

void Client::setNotify(UpdateNotify* notify)
{
    std::lock_guard<QOVMutex> hold(*this);
    m_pNotify = notify;
}

bool Client::subscribes(const URI& uri)
{
    std::lock_guard<QOVMutex> hold(*this);
    return m_subs.count(uri) != 0;
}

size_t Client::subscriptionCount()
{
    std::lock_guard<QOVMutex> hold(*this);
    return m_subs.size();
}

bool Client::hasQueued()
{
    std::lock_guard<QOVMutex> hold(*this);
    return !m_queue.empty();
}

uint64_t Client::droppedEvents()
{
    std::lock_guard<QOVMutex> hold(*this);
    // A running total: unsubscribeAll() empties the queue but does not reset it.
    return m_uDroppedEvents;
}

} // namespace SharedVar
