// TelvoraDBusAPI: the player's own remote-control interface on the system bus (reload the
// configuration, reopen the logs, take a snapshot) at /com/morvanel/QovPlayer/Telvora. Only
// root and the player's own account may call it: the shipped bus policy says so, and every
// handler checks the caller's Unix user again. GLib main-loop thread only.
#pragma once

#include "utils/DBusAPI.h"

#include <memory>
#include <sys/types.h>

inline constexpr const char* kTelvoraBusName = "com.morvanel.telvora";
inline constexpr const char* kTelvoraObjectPath = "/com/morvanel/QovPlayer/Telvora";
inline constexpr const char* kTelvoraErrorFailed = "com.morvanel.QovPlayer.Telvora1.Player.Error.Failed";
inline constexpr const char* kTelvoraErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

class TelvoraDBusAPI : public DBusAPI {
public:
    TelvoraDBusAPI();
    ~TelvoraDBusAPI() override;

    // Exports the Player object on `server`; the server keeps it alive.
    void exportObjects(GDBusConnection* connection, GDBusObjectManagerServer* server) override;

    // Whether a caller running as `uid` may use the interface: root and the player's own user.
    static bool callerAllowed(uid_t uid);
};

std::unique_ptr<TelvoraDBusAPI> makeTelvoraDBusAPI();
