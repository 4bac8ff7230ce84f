/*
 * Rebuilds the D-Bus object tree on each call: a previous server is unbound and released, the API
 * objects fill a new one, and it is bound last, so objects are not exported one by one.
 */
#include "utils/DBusAPI.h"

#include <gio/gio.h>

DBusAPI::~DBusAPI() = default;

void DBusAPI::exportAll(GDBusConnection* connection, GDBusObjectManagerServer** server,
                        const std::vector<DBusAPI*>& apis)
{
    if (*server != nullptr) {
        // Unexport from the old connection before the objects go.
        g_dbus_object_manager_server_set_connection(*server, nullptr);
        g_object_unref(*server);
    }
    *server = g_dbus_object_manager_server_new("/");
    for (DBusAPI* api : apis)
        if (api != nullptr)
            api->exportObjects(connection, *server);
    g_dbus_object_manager_server_set_connection(*server, connection);
}
