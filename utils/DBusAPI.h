// DBusAPI: the common base of the player's D-Bus interface families, so that the bus-owning
// code exports all of them the same way on every bus acquisition. GLib main-loop thread only.
#pragma once

#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusObjectManagerServer GDBusObjectManagerServer;

class DBusAPI {
public:
    DBusAPI() = default;
    virtual ~DBusAPI();

    DBusAPI(const DBusAPI&) = delete;
    DBusAPI& operator=(const DBusAPI&) = delete;

    // Creates this family's object skeletons, connects their method handlers and adds them to
    // `server`. Called again on every bus acquisition with a fresh server, so it exports a
    // complete set each time. The server is not bound yet during the call. Both borrowed.
    virtual void exportObjects(GDBusConnection* connection, GDBusObjectManagerServer* server) = 0;

    // The host's step on each bus acquisition: a new object-manager server rooted at "/"
    // replaces (and releases) `*server`; exportObjects runs on every non-null entry of `apis`
    // in order; then the new server is bound to the connection. `*server` is owned by the
    // caller (release it with g_object_unref, or by passing it back here).
    static void exportAll(GDBusConnection* connection, GDBusObjectManagerServer** server,
                          const std::vector<DBusAPI*>& apis);
};
