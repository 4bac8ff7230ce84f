// webrtc::DBusAPI: WebRTC calls signalled over the system bus. The player's object
// /com/morvanel/QovPlayer/WebRTC serves com.morvanel.QovPlayer.WebRTC1.Server (StartCall,
// EndCall, SignalingMessage); the player's own messages go back to the caller's object through
// com.morvanel.QovPlayer.WebRTC1.Client. Unbound (every call answers "No server") until the
// streaming manager gives it the first WebRTC server's session manager. Callers must be root, the
// player's account or a member of the allowed group (the bus policy says the same). GLib main
// loop only; the API lock guards the binding, the calls and the call id counter.
#pragma once

#include "utils/DBusAPI.h"
#include "utils/JSON.h"

#include <memory>
#include <sys/types.h>

namespace webrtc {

class SessionManager;

class DBusAPI : public ::DBusAPI {
public:
    ~DBusAPI() override;
    void exportObjects(GDBusConnection* connection, GDBusObjectManagerServer* server) override = 0;
    // Null unbinds.
    virtual void setSessionManager(SessionManager* manager) = 0;
    // The group whose members may call besides root and this process's user; by default the
    // group "telvora" as it is when the object is made.
    virtual void setAllowedGroup(gid_t group) = 0;
    // Live calls (for the tests and the bench).
    virtual size_t callCount() const = 0;

    static std::unique_ptr<DBusAPI> make();

    // A SignalingMessage argument as the handler reads it: the object, or null with the refusal
    // text in *error ("Expecting a JSON object", "Signaling message has no type").
    static JSON::Ptr parseSignalingMessage(const std::string& text, const char** error);
};

} // namespace webrtc
