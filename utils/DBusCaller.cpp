#include "utils/DBusCaller.h"

#include <gio/gio.h>
#include <grp.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace DBusCaller {

namespace {

// What the bus answered for each unique name on one connection. The bus never hands a unique
// name to a second peer, and a peer's credentials are the ones it connected with, so an answer
// holds for as long as the connection lives; the cache goes with the connection.
struct Cache {
    std::unordered_map<std::string, Credentials> bySender;
};

// Past this many callers on one connection the cache starts again (a bound on what peers that
// connect and leave can make it hold).
constexpr size_t kMaxCachedSenders = 1024;

constexpr const char* kCacheKey = "qov-dbus-caller-credentials";

std::mutex gs_cacheLock; // guards every connection's Cache and its creation

// With gs_cacheLock held.
Cache& cacheOf(GDBusConnection* connection)
{
    auto* cache = static_cast<Cache*>(g_object_get_data(G_OBJECT(connection), kCacheKey));
    if (!cache) {
        cache = new Cache;
        // The connection is finalised only when no invocation holds it, so nobody reads it then.
        g_object_set_data_full(G_OBJECT(connection), kCacheKey, cache,
                               [](gpointer p) { delete static_cast<Cache*>(p); });
    }
    return *cache;
}

bool cached(GDBusConnection* connection, const gchar* sender, Credentials& out)
{
    std::lock_guard<std::mutex> hold(gs_cacheLock);
    const Cache& cache = cacheOf(connection);
    auto it = cache.bySender.find(sender);
    if (it == cache.bySender.end())
        return false;
    out = it->second;
    return true;
}

void remember(GDBusConnection* connection, const gchar* sender, const Credentials& credentials)
{
    std::lock_guard<std::mutex> hold(gs_cacheLock);
    Cache& cache = cacheOf(connection);
    if (cache.bySender.size() >= kMaxCachedSenders)
        cache.bySender.clear();
    cache.bySender[sender] = credentials;
}

// Only a unique name (":1.42") names one peer for the bus's life; a well-known name can move.
bool isUniqueName(const gchar* sender)
{
    return sender[0] == ':';
}

} // namespace

bool credentials(GDBusMethodInvocation* invocation, Credentials& out, std::string* why)
{
    const gchar* sender = g_dbus_method_invocation_get_sender(invocation);
    GDBusConnection* connection = g_dbus_method_invocation_get_connection(invocation);
    if (!sender || !connection) {
        if (why)
            *why = "no sender";
        return false;
    }
    if (isUniqueName(sender) && cached(connection, sender, out))
        return true;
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
    if (!haveUid) {
        if (why)
            *why = "the bus gave no user";
        return false;
    }
    if (isUniqueName(sender))
        remember(connection, sender, out);
    return true;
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
