// Held while a stored value changes and the change is announced: the shared-variable server's
// mutex (when there is a server), then the store's, released in the reverse order. One order
// everywhere, or two writers deadlock.
#pragma once

#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/WebStore.h"

namespace svg {

class ChangeLock {
public:
    ChangeLock(SharedVar::Server* server, WebStore& store) : m_pServer(server), m_store(store)
    {
        if (m_pServer)
            m_pServer->mutex().lock();
        m_store.lock();
    }
    ~ChangeLock()
    {
        m_store.unlock();
        if (m_pServer)
            m_pServer->mutex().unlock();
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

private:
    SharedVar::Server* m_pServer;
    WebStore& m_store;
};

} // namespace svg
