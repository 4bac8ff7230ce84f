// The web-storage D-Bus API object: the eight WebStorage1 methods on both objects, each answered
// by its handler, changes taken under the change lock (server mutex, then the store's) and
// announced to the shared-variable server.
#include "device/svglib/webstorage/SVGDBusAPI.h"

#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/WebStore.h"
#include "device/svglib/webstorage/internal/ChangeLock.h"
#include "device/svglib/webstorage/WebStorageGlue.h"
#include "utils/ClassCallback.h"
#include "utils/DBusCaller.h"
#include "utils/qovlog.h"

#include <chrono>
#include <mutex>

namespace svg {

namespace {

constexpr const char* kLocalPath = "/com/morvanel/QovPlayer/LocalStorage";
constexpr const char* kSessionPath = "/com/morvanel/QovPlayer/SessionStorage";
constexpr const char* kError = "com.morvanel.QovPlayer.WebStorage1.WebStorage.Error.Failed";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

const qovlog::LoggerPtr& log()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "webstorage"));
    return s_log;
}

// Wall-clock time in microseconds since the clock's epoch, the unit the stores keep. One second
// counts as 1000000.
int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Answers the call with the API's own error name. This finishes the invocation, so a handler must
// return afterwards without completing it again.
void fail(GDBusMethodInvocation* invocation, const char* message)
{
    g_dbus_method_invocation_return_dbus_error(invocation, kError, message);
}

} // namespace

// The handlers share one pattern: admit the caller, take m_mutex, choose the store by object path,
// work under a ChangeLock if something may change, then reply once. They return TRUE in every
// case, which tells GDBus that the call was dealt with, even when the answer was an error. Locks
// are taken in the order m_mutex, then ChangeLock; a new handler must keep to it.
class SVGDBusAPIImpl : public DBusAPI {
public:
    SVGDBusAPIImpl() : m_gAllowed(DBusCaller::lookupGroup("telvora")) {}
    ~SVGDBusAPIImpl() override = default;

    void exportObjects(GDBusConnection*, GDBusObjectManagerServer* server) override
    {
        SVGObjectSkeleton* local = svg_object_skeleton_new(kLocalPath);
        SVGWebStorage* localIface = makeSkeleton();
        svg_object_skeleton_set_web_storage(local, localIface);
        SVGObjectSkeleton* session = svg_object_skeleton_new(kSessionPath);
        SVGWebStorage* sessionIface = makeSkeleton();
        svg_object_skeleton_set_web_storage(session, sessionIface);
        // Both objects are complete, interface and signal handlers included, before they are
        // exported, so no call can reach one that is half set up.
        g_dbus_object_manager_server_export(server, G_DBUS_OBJECT_SKELETON(local));
        g_dbus_object_manager_server_export(server, G_DBUS_OBJECT_SKELETON(session));
        // The object skeletons hold their own references to the interfaces, and the server holds
        // its own to the objects. Dropping the local ones leaves the server as the owner.
        g_object_unref(localIface);
        g_object_unref(sessionIface);
        g_object_unref(local);
        g_object_unref(session);
    }
    void setLocalStore(WebStore* store) override
    {
        // Handlers hold m_mutex for as long as they use a store, so this waits for a running one
        // to finish. When it returns, the old store may be destroyed. The mutex is not recursive,
        // so nothing called from a handler under it may call a setter.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_pLocalStore = store;
    }
    void setSessionStore(WebStore* store) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_pSessionStore = store;
    }
    void setSharedVarServer(SharedVar::Server* server) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_pSharedVarServer = server;
    }
    void releaseSharedVarServer(SharedVar::Server* server) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The comparison protects a successor: if server B was set after A, a late release of A
        // leaves B in place.
        if (m_pSharedVarServer == server)
            m_pSharedVarServer = nullptr;
    }
    void setAllowedGroup(gid_t gid) override { m_gAllowed = gid; }

private:
    class Enumerator : public WebStore::EnumerateCallback {
    public:
        explicit Enumerator(GVariantBuilder* builder) : m_pBuilder(builder) {}
        bool item(const std::string& key, const std::string& value, std::chrono::microseconds ts) override
        {
            // Each entry maps the key to a pair of value and timestamp. The arguments are
            // variadic, so the timestamp must be exactly a gint64 to match "x". The builder copies
            // the strings, which need only live for this call.
            g_variant_builder_add(m_pBuilder, "{s(sx)}", key.c_str(), value.c_str(), static_cast<gint64>(ts.count()));
            return true;
        }

    private:
        GVariantBuilder* m_pBuilder;
    };

    // Called once per object, so both have the same handlers on the same instance. The handlers
    // tell the objects apart only by the path of the invocation, through chosen().
    SVGWebStorage* makeSkeleton()
    {
        SVGWebStorage* s = svg_web_storage_skeleton_new();
        using C = SVGDBusAPIImpl;
        // GLib passes the user data, here this, as the last argument of a signal handler. The
        // connections hold a plain pointer, so this object must outlive any call that the
        // skeletons can still deliver.
        g_signal_connect(s, "handle-get", G_CALLBACK((class_callback<C, decltype(&C::on_get), &C::on_get>::last)),
                         this);
        g_signal_connect(s, "handle-set", G_CALLBACK((class_callback<C, decltype(&C::on_set), &C::on_set>::last)),
                         this);
        g_signal_connect(s, "handle-create",
                         G_CALLBACK((class_callback<C, decltype(&C::on_create), &C::on_create>::last)), this);
        g_signal_connect(s, "handle-set-if",
                         G_CALLBACK((class_callback<C, decltype(&C::on_set_if), &C::on_set_if>::last)), this);
        g_signal_connect(s, "handle-remove",
                         G_CALLBACK((class_callback<C, decltype(&C::on_remove), &C::on_remove>::last)), this);
        g_signal_connect(s, "handle-list", G_CALLBACK((class_callback<C, decltype(&C::on_list), &C::on_list>::last)),
                         this);
        g_signal_connect(s, "handle-dump", G_CALLBACK((class_callback<C, decltype(&C::on_dump), &C::on_dump>::last)),
                         this);
        g_signal_connect(s, "handle-clear",
                         G_CALLBACK((class_callback<C, decltype(&C::on_clear), &C::on_clear>::last)), this);
        return s;
    }

    // False (the call answered with an access error) unless the caller may use web storage.
    bool admit(GDBusMethodInvocation* invocation)
    {
        DBusCaller::Credentials who;
        std::string why;
        // Both parts must hold: credentials that cannot be obtained refuse the call, whatever the
        // group. The reason is filled in for the log only; the caller gets a fixed text.
        if (DBusCaller::credentials(invocation, who, &why) && DBusCaller::allowed(who, m_gAllowed))
            return true;
        // Logged before the error is returned, because returning it gives up the invocation that
        // the method and sender names are read from.
        QOVLOG_WARN(log(), "D-Bus call %s refused for caller %s%s%s", g_dbus_method_invocation_get_method_name(invocation),
                    g_dbus_method_invocation_get_sender(invocation), why.empty() ? "" : ": ", why.c_str());
        g_dbus_method_invocation_return_dbus_error(invocation, kAccessDenied, "Caller is not allowed");
        return false;
    }

    // Any path other than the local one selects the session store, which is enough for the two
    // objects exported. The result may be null and is valid only while m_mutex is held, so call it
    // under that lock.
    WebStore* chosen(GDBusMethodInvocation* invocation) const
    {
        return g_strcmp0(g_dbus_method_invocation_get_object_path(invocation), kLocalPath) == 0 ? m_pLocalStore
                                                                                               : m_pSessionStore;
    }

    // Callers hold m_mutex, which guards the server pointer, and call this only after the store
    // accepted the change. Without a server it does nothing. An empty value stands for a removed
    // key.
    void announce(int64_t ts, const std::string& key, const std::string& value)
    {
        if (m_pSharedVarServer)
            m_pSharedVarServer->update(nullptr, nullptr, SharedVar::Value, ts, SharedVar::URI::local(key), value, true);
    }

    gboolean on_get(SVGWebStorage* s, GDBusMethodInvocation* invocation, const gchar* key)
    {
        if (!admit(invocation))
            return TRUE;
        std::lock_guard<std::mutex> hold(m_mutex);
        WebStore* store = chosen(invocation);
        std::string value;
        std::chrono::microseconds ts{0};
        const bool found = store && store->get(key, value, ts);
        // A missing key and a missing store get the same reply: false, an empty value and 0. The
        // flag is what sets them apart from a key stored with an empty value.
        svg_web_storage_complete_get(s, invocation, found, found ? value.c_str() : "", found ? ts.count() : 0);
        return TRUE;
    }

    gboolean on_set(SVGWebStorage* s, GDBusMethodInvocation* invocation, const gchar* key, const gchar* value,
                    gint64 timestamp)
    {
        if (!admit(invocation))
            return TRUE;
        // A timestamp of 0 asks for the current time; any other value is stored as given.
        if (timestamp == 0)
            timestamp = nowUs();
        std::lock_guard<std::mutex> hold(m_mutex);
        WebStore* store = chosen(invocation);
        if (!store) {
            fail(invocation, "Variable store failed");
            return TRUE;
        }
        std::string old;
        std::chrono::microseconds oldTs{0};
        bool found, stored;
        {
            // Reading the old value, writing the new one and announcing it form one step under
            // this lock. Otherwise another writer could slip in between, and the old value
            // returned would not be the one replaced. The block ends before the reply is sent.
            ChangeLock change(m_pSharedVarServer, *store);
            found = store->get(key, old, oldTs);
            if ((stored = store->set(key, value, std::chrono::microseconds(timestamp))))
                announce(timestamp, key, value);
        }
        if (!stored) {
            fail(invocation, "Variable store failed");
            return TRUE;
        }
        // The first result is true when the key is new. Setting "b" over a stored "a" replies
        // false, "a" and the timestamp that "a" had.
        svg_web_storage_complete_set(s, invocation, !found, found ? old.c_str() : "", found ? oldTs.count() : 0);
        return TRUE;
    }

    gboolean on_create(SVGWebStorage* s, GDBusMethodInvocation* invocation, const gchar* key, const gchar* value,
                       gint64 timestamp)
    {
        if (!admit(invocation))
            return TRUE;
        if (timestamp == 0)
            timestamp = nowUs();
        std::lock_guard<std::mutex> hold(m_mutex);
        WebStore* store = chosen(invocation);
        if (!store) {
            fail(invocation, "Variable creation failed");
            return TRUE;
        }
        std::string current;
        std::chrono::microseconds currentTs{0};
        bool found, stored = false;
        {
            ChangeLock change(m_pSharedVarServer, *store);
            found = store->get(key, current, currentTs);
            // The store is written only when the key is absent, and the lookup sits under the same
            // lock, so of two callers creating one key just one succeeds.
            if (!found && (stored = store->set(key, value, std::chrono::microseconds(timestamp))))
                announce(timestamp, key, value);
        }
        // An existing key is not an error: the reply is false with the value and timestamp that
        // stay in place. An error is sent only when the write itself failed.
        if (found)
            svg_web_storage_complete_create(s, invocation, FALSE, current.c_str(), currentTs.count());
        else if (!stored)
            fail(invocation, "Variable creation failed");
        else
            svg_web_storage_complete_create(s, invocation, TRUE, "", 0);
        return TRUE;
    }

    gboolean on_set_if(SVGWebStorage* s, GDBusMethodInvocation* invocation, const gchar* key, const gchar* ifEquals,
                       const gchar* value, gint64 date)
    {
        if (!admit(invocation))
            return TRUE;
        if (date == 0)
            date = nowUs();
        std::lock_guard<std::mutex> hold(m_mutex);
        WebStore* store = chosen(invocation);
        if (!store) {
            // A missing store is answered like a missing key, not with an error as in on_set and
            // on_create.
            svg_web_storage_complete_set_if(s, invocation, FALSE, FALSE, "", 0);
            return TRUE;
        }
        std::string current;
        std::chrono::microseconds currentTs{0};
        bool found, equal = false, stored = false;
        {
            ChangeLock change(m_pSharedVarServer, *store);
            found = store->get(key, current, currentTs);
            // Compare and swap: the value is replaced only if it is still what the caller last
            // saw. With "5" stored, a call expecting "4" changes nothing and gets true, false and
            // "5", from which it can try again.
            equal = found && current == ifEquals;
            if (equal && (stored = store->set(key, value, std::chrono::microseconds(date))))
                announce(date, key, value);
        }
        if (!found)
            svg_web_storage_complete_set_if(s, invocation, FALSE, FALSE, "", 0);
        else if (!equal)
            svg_web_storage_complete_set_if(s, invocation, TRUE, FALSE, current.c_str(), currentTs.count());
        else if (!stored)
            fail(invocation, "Variable store failed");
        else
            svg_web_storage_complete_set_if(s, invocation, TRUE, TRUE, current.c_str(), currentTs.count());
        return TRUE;
    }

    gboolean on_remove(SVGWebStorage* s, GDBusMethodInvocation* invocation, const gchar* key, gint64 timestamp)
    {
        if (!admit(invocation))
            return TRUE;
        std::lock_guard<std::mutex> hold(m_mutex);
        WebStore* store = chosen(invocation);
        if (!store) {
            svg_web_storage_complete_remove(s, invocation, FALSE, "", 0);
            return TRUE;
        }
        std::string old;
        std::chrono::microseconds oldTs{0};
        bool found, removed = false;
        {
            ChangeLock change(m_pSharedVarServer, *store);
            found = store->get(key, old, oldTs);
            // Only a key that was found and really removed is announced, with the caller's
            // timestamp passed on as it came.
            if (found && (removed = store->remove(key)))
                announce(timestamp, key, std::string());
        }
        if (!found)
            svg_web_storage_complete_remove(s, invocation, FALSE, "", 0);
        else if (!removed)
            fail(invocation, "Variable erase failed");
        else
            svg_web_storage_complete_remove(s, invocation, TRUE, old.c_str(), oldTs.count());
        return TRUE;
    }

    gboolean on_list(SVGWebStorage* s, GDBusMethodInvocation* invocation)
    {
        if (!admit(invocation))
            return TRUE;
        std::vector<std::string> keys;
        {
            // The keys are copied under the lock and the reply is built after it, so sending does
            // not hold up the setters or other handlers.
            std::lock_guard<std::mutex> hold(m_mutex);
            if (WebStore* store = chosen(invocation))
                store->list(keys);
        }
        std::vector<const gchar*> v;
        // The array borrows the characters of the strings in keys, so keys must stay unchanged
        // until the reply is made. The null added at the end marks the end of the array for GLib.
        for (const std::string& k : keys)
            v.push_back(k.c_str());
        v.push_back(nullptr);
        svg_web_storage_complete_list(s, invocation, v.data());
        return TRUE;
    }

    gboolean on_dump(SVGWebStorage* s, GDBusMethodInvocation* invocation)
    {
        if (!admit(invocation))
            return TRUE;
        GVariantBuilder builder;
        // The full type is given up front so that an empty or missing store still yields a valid,
        // empty dictionary.
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{s(sx)}"));
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (WebStore* store = chosen(invocation)) {
                Enumerator e(&builder);
                store->enumerate(e);
            }
        }
        svg_web_storage_complete_dump(s, invocation, g_variant_builder_end(&builder));
        return TRUE;
    }

    // The removed values are announced empty, key by key, so that subscribers drop them and
    // nothing writes them back into the store later.
    gboolean on_clear(SVGWebStorage* s, GDBusMethodInvocation* invocation)
    {
        if (!admit(invocation))
            return TRUE;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (WebStore* store = chosen(invocation)) {
                ChangeLock change(m_pSharedVarServer, *store);
                // The names must be collected before clear(), as they cannot be read afterwards.
                // They serve only the announcements, so without a server the listing is skipped.
                std::vector<std::string> keys;
                if (m_pSharedVarServer)
                    store->list(keys);
                if (store->clear()) {
                    // One time is taken for the whole clear, so all removed keys carry the same
                    // timestamp.
                    const int64_t now = nowUs();
                    for (const std::string& k : keys)
                        announce(now, k, std::string());
                }
            }
        }
        svg_web_storage_complete_clear(s, invocation);
        return TRUE;
    }

    std::mutex m_mutex; // guards the three pointers; held by every handler while it uses them
    WebStore* m_pLocalStore = nullptr;
    WebStore* m_pSessionStore = nullptr;
    SharedVar::Server* m_pSharedVarServer = nullptr;
    gid_t m_gAllowed;
};

std::unique_ptr<DBusAPI> DBusAPI::make()
{
    return std::make_unique<SVGDBusAPIImpl>();
}

} // namespace svg
