#include "utils/DBusCaller.h"

#include <gio/gio.h>
#include <grp.h>
#include <unistd.h>

namespace DBusCaller {

bool credentials(GDBusMethodInvocation* invocation, Credentials& out, std::string* why)
{
    const gchar* sender = g_dbus_method_invocation_get_sender(invocation);
    GDBusConnection* connection = g_dbus_method_invocation_get_connection(invocation);
    if (!sender || !connection) {
        if (why)
            *why = "no sender";
        return false;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionCredentials",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(a{sv})"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        if (why)
            *why = error ? error->message : "no reply";
        g_clear_error(&error);
        return false;
    }
    GVariant* dict = g_variant_get_child_value(reply, 0);
    bool haveUid = false;
    guint32 uid = 0;
    if (g_variant_lookup(dict, "UnixUserID", "u", &uid))
        haveUid = true;
    out.uid = static_cast<uid_t>(uid);
    out.groups.clear();
    if (GVariant* groups = g_variant_lookup_value(dict, "UnixGroupIDs", G_VARIANT_TYPE("au"))) {
        gsize n = 0;
        const guint32* ids = static_cast<const guint32*>(g_variant_get_fixed_array(groups, &n, sizeof(guint32)));
        for (gsize i = 0; i < n; ++i)
            out.groups.push_back(static_cast<gid_t>(ids[i]));
        g_variant_unref(groups);
    }
    g_variant_unref(dict);
    g_variant_unref(reply);
    if (!haveUid && why)
        *why = "the bus gave no user";
    return haveUid;
}

bool allowed(const Credentials& caller, gid_t group)
{
    if (caller.uid == 0 || caller.uid == geteuid())
        return true;
    if (group == kNoGroup)
        return false;
    for (gid_t g : caller.groups)
        if (g == group)
            return true;
    return false;
}

gid_t lookupGroup(const char* name)
{
    group g{};
    group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(name, &g, buf.data(), buf.size(), &found) != 0 || !found)
        return kNoGroup;
    return found->gr_gid;
}

} // namespace DBusCaller
