/*
 * Carries out a script's storage changes and passes them on. A change takes the server mutex
 * first, then the store's lock just long enough to read the old value and write the new one. With
 * the store unlocked again but the server still held, it announces the key, calls the debugger
 * hook and dispatches the event. A change the store refuses returns before any of that. Change
 * times arrive in nanoseconds, and the store and the server get them divided by 1000.
 */
#include "device/svglib/webstorage/StorageAreaInfo.h"

#include "device/resac/ResAc.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/StorageTriggerInfo.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/DebuggerHooks.h"

#include <memory>
#include <mutex>
#include <vector>

namespace svg {

namespace {

// The server mutex, when there is a server, from before the store changes until the events are
// out, so that the server sees the change and its announcement together.
class ServerHold {
public:
    explicit ServerHold(SharedVar::Server* server) : m_pServer(server)
    {
        if (m_pServer)
            m_pServer->mutex().lock();
    }
    ~ServerHold()
    {
        if (m_pServer)
            m_pServer->mutex().unlock();
    }
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;

private:
    SharedVar::Server* m_pServer;
};

void announce(SharedVar::Server* server, int64_t changeTime, const std::string& key, const std::string& value)
{
    if (server)
        server->update(nullptr, nullptr, SharedVar::Value, changeTime / 1000, SharedVar::URI::local(key), value, true);
}

// A container without a resource gives an empty string here, and an empty URI in documentURI, so a
// change can still be reported.
std::string userURI(Container* c)
{
    return c->resource() ? c->resource()->getURIUserStr() : std::string();
}

URI documentURI(Container* c)
{
    return c->resource() ? c->resource()->baseURI() : URI();
}

void debuggerHook(Container* c, StorageTriggerInfo::Operation op, WebStorageArea area, const std::string& key,
                  const std::string& oldValue, const std::string& newValue)
{
    if (DebuggerHooks* d = c->topLevel()->debugger())
        d->webstorage_hook(op, area, key, oldValue, newValue, userURI(c));
}

void dispatch(Container* c, WebStore* store, int64_t changeTime, std::shared_ptr<StorageTriggerInfo> info)
{
    c->topLevel()->dispatchStorageTrigger(UTCClockValue(changeTime), store->origin(), info, c);
}

} // namespace

bool StorageAreaInfo::setItem(const std::string& key, const std::string& value, int64_t changeTime)
{
    SharedVar::Server* server = container->topLevel()->sharedVarServer();
    // Taken before the store's lock, the same order as ChangeLock on the socket's thread; the
    // opposite order could deadlock with it. It is declared outside the inner block, so it
    // outlives the store's lock on every return.
    ServerHold hold(server);
    std::string old;
    bool existed, stored;
    {
        // One lock spans get and set, or old and existed could describe an entry that another
        // thread has replaced meanwhile. StlWebStore's operations take the lock again themselves,
        // so it has to allow nesting.
        std::lock_guard<QOVMutex> lock(*store);
        std::chrono::microseconds ts{0};
        existed = store->get(key, old, ts);
        if (!existed)
            old.clear();
        stored = store->set(key, value, std::chrono::microseconds(changeTime / 1000));
    }
    if (!stored)
        return false;
    announce(server, changeTime, key, value);
    const auto op = existed ? StorageTriggerInfo::Changed : StorageTriggerInfo::Added;
    debuggerHook(container, op, area, key, old, value);
    // Rewriting "v" over "v" sends no event, although it was stored with its new time and
    // announced. existed is part of the test because a new key with an empty value also has old
    // equal to value, and that is still an addition.
    if (!(existed && old == value))
        dispatch(container, store, changeTime,
                 std::make_shared<StorageTriggerInfo>(op, area, key, old, value, documentURI(container)));
    return true;
}

bool StorageAreaInfo::removeItem(const std::string& key, int64_t changeTime)
{
    SharedVar::Server* server = container->topLevel()->sharedVarServer();
    ServerHold hold(server);
    std::string old;
    {
        std::lock_guard<QOVMutex> lock(*store);
        std::chrono::microseconds ts{0};
        // The old value has to be read before remove takes it away. The early return releases both
        // locks through their destructors.
        if (!store->get(key, old, ts) || !store->remove(key))
            return false;
    }
    announce(server, changeTime, key, std::string());
    debuggerHook(container, StorageTriggerInfo::Removed, area, key, old, std::string());
    dispatch(container, store, changeTime,
             std::make_shared<StorageTriggerInfo>(StorageTriggerInfo::Removed, area, key, old, std::string(),
                                                  documentURI(container)));
    return true;
}

void StorageAreaInfo::clear(int64_t changeTime)
{
    SharedVar::Server* server = container->topLevel()->sharedVarServer();
    ServerHold hold(server);
    std::vector<std::string> keys;
    {
        std::lock_guard<QOVMutex> lock(*store);
        const int n = store->length();
        if (n <= 0)
            return;
        // The names are needed for the announcements and are gone after the store's clear, so they
        // are copied first, under the same lock so that the indices keep their meaning. Without a
        // server they are not used.
        if (server) {
            std::string k;
            for (int i = 0; i < n; ++i)
                if (store->key(i, k))
                    keys.push_back(k);
        }
        if (!store->clear())
            return;
    }
    for (const std::string& k : keys)
        announce(server, changeTime, k, std::string());
    debuggerHook(container, StorageTriggerInfo::Cleared, area, std::string(), std::string(), std::string());
    dispatch(container, store, changeTime,
             std::make_shared<StorageTriggerInfo>(StorageTriggerInfo::Cleared, area, std::string(), std::string(),
                                                  std::string(), documentURI(container)));
}

} // namespace svg
