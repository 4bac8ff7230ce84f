// SharedVar::DBusAPI: the shared-variable D-Bus face of the player
// (com.morvanel.QovPlayer.SharedVar1.Server at /com/morvanel/QovPlayer/SharedVar). Bus callers
// register client objects of their own, subscribe by name, receive each new value as an Update
// call on their object and update or compare-and-update, as their client or anonymously. Callers
// must be root, the player's user or a member of the allowed group; a client is used only by the
// caller that registered it. Handlers and call completions on the GLib main thread; setServer
// from any thread.
#pragma once

#include "utils/DBusAPI.h"

#include <memory>
#include <sys/types.h>

namespace SharedVar {

class Server;

class DBusAPI : public ::DBusAPI {
public:
    // Bounds a caller cannot pass.
    static constexpr size_t kMaxClientsPerSender = 16;
    static constexpr int kMaxUpdatesInFlight = 64; // per client; the rest wait, coalesced

    // With no server and no clients; the allowed group is "telvora" when the system has it.
    static std::unique_ptr<DBusAPI> make();

    // Not owned; null allowed. Every client made from the previous server is closed first.
    virtual void setServer(Server* server) = 0;
    // setServer(nullptr) when `server` is still the one set (a renderer going while a newer
    // one already handed its server over leaves that one).
    virtual void releaseServer(Server* server) = 0;
    // Members of this group may call besides root and the player's user (DBusCaller::kNoGroup:
    // nobody by group). Before the bus is acquired.
    virtual void setAllowedGroup(gid_t gid) = 0;
};

} // namespace SharedVar
