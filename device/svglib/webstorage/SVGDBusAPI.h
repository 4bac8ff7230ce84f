// svg::DBusAPI: the web-storage D-Bus face of the player — the local and session areas of the
// playing document's origin at /com/morvanel/QovPlayer/LocalStorage and .../SessionStorage
// (com.morvanel.QovPlayer.WebStorage1.WebStorage). Callers must be root, the player's user or a
// member of the allowed group. Handlers on the GLib main thread; the setters from any thread.
#pragma once

#include "utils/DBusAPI.h"

#include <memory>
#include <sys/types.h>

namespace SharedVar {
class Server;
}

namespace svg {

class WebStore;

class DBusAPI : public ::DBusAPI {
public:
    // With no stores and no server; the allowed group is "telvora" when the system has it.
    static std::unique_ptr<DBusAPI> make();

    // Not owned; null for none. Once a setter returned, no handler uses the store it replaced.
    virtual void setLocalStore(WebStore* store) = 0;
    virtual void setSessionStore(WebStore* store) = 0;
    virtual void setSharedVarServer(SharedVar::Server* server) = 0;
    // setSharedVarServer(nullptr) when `server` is still the one set.
    virtual void releaseSharedVarServer(SharedVar::Server* server) = 0;
    // The group whose members may call besides root and the player's user (DBusCaller::kNoGroup:
    // nobody by group).
    virtual void setAllowedGroup(gid_t gid) = 0;
};

} // namespace svg
