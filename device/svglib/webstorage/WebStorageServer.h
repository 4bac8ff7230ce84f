// svg::WebStorageServer: the thread "WebStorageServer" that lets other processes of the device
// read and change the local web store of the playing document over a UNIX-domain stream socket
// (NUL-terminated fields; GET, SET, CREATE, CMPXCHG, REMOVE, LIST), one client at a time. Only
// root, the player's user and members of the allowed group may connect. Every change is
// announced to the shared-variable server. start/stop/the setters from the controlling thread;
// the store and server pointers may be swapped from any thread.
#pragma once

#include "utils/QOVThread.h"

#include <chrono>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace SharedVar {
class Server;
}

namespace svg {

class WebStore;

class WebStorageServer : public QOVThread {
public:
    WebStorageServer();
    ~WebStorageServer() override;

    // Not owned; null for none. A request in progress finishes with the old pointer first.
    void setWebStore(WebStore* store);
    void setSharedVarServer(SharedVar::Server* server);
    // Peers allowed besides root and this process's user: members of this group (default: this
    // process's group; (gid_t)-1 for nobody by group). Set before start.
    void setAllowedGroup(gid_t gid) { m_gAllowed = gid; }
    // How long a connection may stay silent (tests shorten it). Set before start.
    void setIdleTimeout(int ms) { m_iIdleMs = ms; }

    // Binds the socket at path (its folder made 0750 when missing; the socket file 0660) and
    // starts the thread. Failures are logged ("WebStorage server could not start: %s") and leave
    // the server idle. Does nothing unless the thread is idle.
    void start(const std::string& path);
    void stop();

protected:
    void run() override;

private:
    void serve(int fd);
    // One request under the thread mutex (the caller holds it); the reply's fields out.
    void execute(int command, const std::vector<std::string>& fields, std::chrono::microseconds now,
             std::vector<std::string>& reply);
    bool peerAllowed(int fd) const;

    int m_iListen = -1;
    int m_iClient = -1;                         // under m_clientMutex
    SharedVar::Server* m_pSharedVarServer = nullptr; // under QOVThread::m_mutex
    WebStore* m_pStore = nullptr;               // under QOVThread::m_mutex
    std::mutex m_clientMutex;                   // guards m_iClient between the thread and stop
    gid_t m_gAllowed;
    int m_iIdleMs;
};

} // namespace svg
