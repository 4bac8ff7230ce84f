// The shared-variable D-Bus API object and its clients. Lock order: the API object's mutex, the
// server mutex, a SharedVar::Client's lock, a D-Bus client's mutex. The map of clients is under
// the API object's mutex; Update calls are issued and completed on the main context (notify only
// schedules a delivery there), so completions never run on other threads.
#include "device/sharedvar/SharedVarDBusAPI.h"

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarGlue.h"
#include "device/sharedvar/SharedVarServer.h"
#include "utils/ClassCallback.h"
#include "utils/DBusCaller.h"
#include "utils/qovlog.h"

#include <chrono>
#include <map>
#include <mutex>

namespace SharedVar {

namespace {

constexpr const char* kObjectPath = "/com/morvanel/QovPlayer/SharedVar";
constexpr const char* kError = "com.morvanel.QovPlayer.SharedVar1.Server.Error.Failed";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

const qovlog::LoggerPtr& log()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "sharedvar"));
    return s_log;
}

void fail(GDBusMethodInvocation* invocation, const char* message)
{
    g_dbus_method_invocation_return_dbus_error(invocation, kError, message);
}

} // namespace

class SharedVarDBusAPIImpl : public DBusAPI {
public:
    class Client;
    struct ClientDeleter {
        void operator()(Client* c) const;
    };

    SharedVarDBusAPIImpl() : m_gAllowed(DBusCaller::lookupGroup("telvora")) {}
    ~SharedVarDBusAPIImpl() override
    {
        std::map<uint64_t, std::unique_ptr<Client, ClientDeleter>> gone;
        std::lock_guard<std::mutex> hold(m_mutex);
        gone.swap(m_mapClients); // closed here, with the API mutex held as every closing is
    }

    void exportObjects(GDBusConnection*, GDBusObjectManagerServer* server) override
    {
        SharedVarObjectSkeleton* object = shared_var_object_skeleton_new(kObjectPath);
        SharedVarServer* s = shared_var_server_skeleton_new();
        using C = SharedVarDBusAPIImpl;
        g_signal_connect(s, "handle-add-client",
                         G_CALLBACK((class_callback<C, decltype(&C::on_add_client), &C::on_add_client>::last)), this);
        g_signal_connect(s, "handle-remove-client",
                         G_CALLBACK((class_callback<C, decltype(&C::on_remove_client), &C::on_remove_client>::last)),
                         this);
        g_signal_connect(s, "handle-subscribe",
                         G_CALLBACK((class_callback<C, decltype(&C::on_subscribe), &C::on_subscribe>::last)), this);
        g_signal_connect(s, "handle-unsubscribe",
                         G_CALLBACK((class_callback<C, decltype(&C::on_unsubscribe), &C::on_unsubscribe>::last)),
                         this);
        g_signal_connect(s, "handle-update",
                         G_CALLBACK((class_callback<C, decltype(&C::on_update), &C::on_update>::last)), this);
        g_signal_connect(s, "handle-compare-update",
                         G_CALLBACK((class_callback<C, decltype(&C::on_compare_update), &C::on_compare_update>::last)),
                         this);
        shared_var_object_skeleton_set_server(object, s);
        g_dbus_object_manager_server_export(server, G_DBUS_OBJECT_SKELETON(object));
        g_object_unref(s);
        g_object_unref(object);
    }

    void setServer(Server* server) override
    {
        std::map<uint64_t, std::unique_ptr<Client, ClientDeleter>> gone;
        std::lock_guard<std::mutex> hold(m_mutex);
        if (server != m_pServer)
            gone.swap(m_mapClients); // their SharedVar::Clients belong to the old server
        m_pServer = server;
    }
    void releaseServer(Server* server) override
    {
        std::map<uint64_t, std::unique_ptr<Client, ClientDeleter>> gone;
        std::lock_guard<std::mutex> hold(m_mutex);
        if (server != m_pServer)
            return;
        gone.swap(m_mapClients);
        m_pServer = nullptr;
    }
    void setAllowedGroup(gid_t gid) override { m_gAllowed = gid; }

    // One registered caller.
    class Client : public UpdateNotify {
    public:
        Client(SharedVarDBusAPIImpl* api, uint64_t id, std::string owner, std::string path, GMainContext* context)
            : m_strOwner(std::move(owner)), m_strPath(std::move(path)), m_nId(id),
              m_pCancellable(g_cancellable_new()), m_pApi(api), m_pContext(g_main_context_ref(context))
        {
        }
        ~Client() override
        {
            if (m_pProxy) {
                if (m_uClosedHandler)
                    g_signal_handler_disconnect(g_dbus_proxy_get_connection(G_DBUS_PROXY(m_pProxy)), m_uClosedHandler);
                g_object_unref(m_pProxy);
            }
            g_object_unref(m_pCancellable);
            g_main_context_unref(m_pContext);
        }

        // With the server mutex and the SharedVar::Client's lock held: a delivery on the main
        // context, at most one waiting at a time.
        void notify() override
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_bClosed || !m_pProxy || m_bDeliveryScheduled)
                return;
            m_bDeliveryScheduled = true;
            ++m_nPending;
            GSource* idle = g_idle_source_new();
            g_source_set_callback(
                idle, [](gpointer self) -> gboolean { static_cast<Client*>(self)->deliverLater(); return FALSE; }, this,
                nullptr);
            g_source_attach(idle, m_pContext);
            g_source_unref(idle);
        }

        // Main context, with the API mutex held: Update calls for what waits, at most
        // kMaxUpdatesInFlight at a time.
        void deliverUpdates()
        {
            SharedVar::Client* sv = m_pClient.get();
            if (!sv)
                return;
            std::lock_guard<QOVMutex> svHold(*sv);
            std::lock_guard<std::mutex> hold(m_mutex);
            if (!m_pProxy || m_bClosed)
                return;
            UpdateType type;
            int64_t ts;
            URI uri;
            std::string expected, value;
            while (m_nInFlight < kMaxUpdatesInFlight && sv->read(type, ts, uri, expected, value)) {
                if (type != Value)
                    continue;
                auto name = m_mapNames.find(uri);
                if (name == m_mapNames.end())
                    continue;
                ++m_nPending;
                ++m_nInFlight;
                using C = Client;
                shared_var_client_call_update(m_pProxy, name->second.c_str(), value.c_str(), ts, m_pCancellable,
                                              class_callback<C, decltype(&C::update_cb), &C::update_cb>::last, this);
            }
        }

        // Completions keep counting as pending until they end, so that a close meanwhile (from
        // any thread) cannot free the client under them; a closed client never touches the API
        // object, which may be gone.
        void connect_cb(GObject*, GAsyncResult* result)
        {
            GError* error = nullptr;
            SharedVarClient* proxy = shared_var_client_proxy_new_finish(result, &error);
            bool closed;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                closed = m_bClosed;
                if (!closed && proxy) {
                    m_pProxy = proxy;
                    proxy = nullptr;
                    using C = Client;
                    m_uClosedHandler =
                        g_signal_connect(g_dbus_proxy_get_connection(G_DBUS_PROXY(m_pProxy)), "closed",
                                         G_CALLBACK((class_callback<C, decltype(&C::on_closed), &C::on_closed>::last)),
                                         this);
                }
            }
            if (proxy)
                g_object_unref(proxy);
            if (!closed) {
                std::lock_guard<std::mutex> api(m_pApi->m_mutex);
                if (m_pProxy) {
                    deliverUpdates();
                } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    QOVLOG_WARN(log(), "Connection to dbus client '%s' failed: %s", m_strPath.c_str(),
                                error ? error->message : "");
                    m_pApi->removeLocked(m_nId);
                }
            }
            g_clear_error(&error);
            finishOperation(false);
        }

        void update_cb(GObject* source, GAsyncResult* result)
        {
            GError* error = nullptr;
            shared_var_client_call_update_finish(SHARED_VAR_CLIENT(source), result, &error);
            bool closed;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                closed = m_bClosed;
            }
            if (!closed) {
                std::lock_guard<std::mutex> api(m_pApi->m_mutex);
                if (error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))) {
                    QOVLOG_WARN(log(), "dbus client '%s' lost: %s", m_strPath.c_str(), error->message);
                    m_pApi->removeLocked(m_nId);
                } else {
                    if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                        QOVLOG_WARN(log(), "Update to dbus client '%s' failed: %s", m_strPath.c_str(), error->message);
                    {
                        std::lock_guard<std::mutex> hold(m_mutex);
                        --m_nInFlight;
                    }
                    deliverUpdates(); // what the bound held back
                    g_clear_error(&error);
                    finishOperation(false);
                    return;
                }
            }
            g_clear_error(&error);
            finishOperation(true);
        }

        void on_closed(GDBusConnection*, gboolean vanished, GError* error)
        {
            if (!vanished && !error)
                return;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                if (m_bClosed)
                    return;
            }
            if (vanished)
                QOVLOG_WARN(log(), "dbus client '%s' vanished: %s", m_strPath.c_str(), error ? error->message : "");
            else
                QOVLOG_WARN(log(), "dbus client '%s' invalid: %s", m_strPath.c_str(), error->message);
            std::lock_guard<std::mutex> api(m_pApi->m_mutex);
            m_pApi->removeLocked(m_nId);
        }

        void deliverLater()
        {
            bool closed;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_bDeliveryScheduled = false;
                closed = m_bClosed;
            }
            if (!closed) {
                std::lock_guard<std::mutex> api(m_pApi->m_mutex);
                deliverUpdates();
            }
            finishOperation(false);
        }

        // The end of one pending operation (an Update call when `update`); the last one of a
        // closed client frees it.
        void finishOperation(bool update)
        {
            bool free;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                --m_nPending;
                if (update)
                    --m_nInFlight;
                free = m_bClosed && m_nPending == 0;
            }
            if (free)
                delete this;
        }

        std::string m_strOwner;
        std::string m_strPath;
        std::unique_ptr<SharedVar::Client> m_pClient;
        uint64_t m_nId;
        SharedVarClient* m_pProxy = nullptr;
        GCancellable* m_pCancellable;
        std::mutex m_mutex; // guards m_pProxy, m_mapNames, m_nPending, m_nInFlight, m_bClosed, m_bDeliveryScheduled
        SharedVarDBusAPIImpl* m_pApi;
        std::map<URI, std::string> m_mapNames;
        int m_nPending = 0;  // proxy creation, Update calls and a waiting delivery
        int m_nInFlight = 0; // Update calls
        bool m_bClosed = false;
        bool m_bDeliveryScheduled = false;
        gulong m_uClosedHandler = 0;
        GMainContext* m_pContext;
    };

private:
    // With m_mutex held: the entry leaves the map and its client is closed.
    void removeLocked(uint64_t id)
    {
        auto it = m_mapClients.find(id);
        if (it != m_mapClients.end())
            m_mapClients.erase(it);
    }

    bool admit(GDBusMethodInvocation* invocation)
    {
        DBusCaller::Credentials who;
        std::string why;
        if (DBusCaller::credentials(invocation, who, &why) && DBusCaller::allowed(who, m_gAllowed))
            return true;
        QOVLOG_WARN(log(), "D-Bus call %s refused for caller %s%s%s", g_dbus_method_invocation_get_method_name(invocation),
                    g_dbus_method_invocation_get_sender(invocation), why.empty() ? "" : ": ", why.c_str());
        g_dbus_method_invocation_return_dbus_error(invocation, kAccessDenied, "Caller is not allowed");
        return false;
    }

    // The client checks (m_mutex held); null after answering the error.
    Client* checked(GDBusMethodInvocation* invocation, uint64_t id)
    {
        auto it = m_mapClients.find(id);
        if (it == m_mapClients.end()) {
            fail(invocation, "Invalid client id");
            return nullptr;
        }
        if (it->second->m_strOwner != g_dbus_method_invocation_get_sender(invocation)) {
            fail(invocation, "Client is not owned by caller");
            return nullptr;
        }
        return it->second.get();
    }

    gboolean on_add_client(SharedVarServer* s, GDBusMethodInvocation* invocation, const gchar* address)
    {
        if (!admit(invocation))
            return TRUE;
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_pServer) {
            fail(invocation, "No server");
            return TRUE;
        }
        const std::string sender = g_dbus_method_invocation_get_sender(invocation);
        size_t owned = 0;
        for (const auto& [id, c] : m_mapClients)
            owned += c->m_strOwner == sender;
        if (owned >= kMaxClientsPerSender) {
            fail(invocation, "Too many clients");
            return TRUE;
        }
        const uint64_t id = ++m_nLastId;
        GMainContext* context = g_main_context_ref_thread_default();
        std::unique_ptr<Client, ClientDeleter> c(new Client(this, id, sender, address, context));
        g_main_context_unref(context);
        Client* client = c.get();
        client->m_pClient.reset(m_pServer->newClient());
        client->m_pClient->setNotify(client);
        m_mapClients.emplace(id, std::move(c));
        {
            std::lock_guard<std::mutex> cl(client->m_mutex);
            ++client->m_nPending;
            using C = Client;
            // On the caller's own bus connection (the one the call came in on).
            shared_var_client_proxy_new(g_dbus_method_invocation_get_connection(invocation),
                                        GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                        G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
                                        sender.c_str(), address, client->m_pCancellable,
                                        class_callback<C, decltype(&C::connect_cb), &C::connect_cb>::last, client);
        }
        shared_var_server_complete_add_client(s, invocation, id);
        return TRUE;
    }

    gboolean on_remove_client(SharedVarServer* s, GDBusMethodInvocation* invocation, guint64 id)
    {
        if (!admit(invocation))
            return TRUE;
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!checked(invocation, id))
            return TRUE;
        removeLocked(id);
        shared_var_server_complete_remove_client(s, invocation);
        return TRUE;
    }

    gboolean on_subscribe(SharedVarServer* s, GDBusMethodInvocation* invocation, guint64 id, const gchar* name)
    {
        if (!admit(invocation))
            return TRUE;
        std::lock_guard<std::mutex> hold(m_mutex);
        Client* c = checked(invocation, id);
        if (!c)
            return TRUE;
        if (!m_pServer) {
            fail(invocation, "Cannot subscribe");
            return TRUE;
        }
        const URI uri = m_pServer->splitName(name);
        bool recorded;
        {
            std::lock_guard<std::mutex> cl(c->m_mutex);
            recorded = c->m_mapNames.emplace(uri, name).second;
        }
        if (!c->m_pClient->subscribe(uri)) {
            // Only the entry this call made goes: an earlier subscription keeps its name.
            if (recorded) {
                std::lock_guard<std::mutex> cl(c->m_mutex);
                c->m_mapNames.erase(uri);
            }
            fail(invocation, "Cannot subscribe");
            return TRUE;
        }
        shared_var_server_complete_subscribe(s, invocation);
        return TRUE;
    }

    gboolean on_unsubscribe(SharedVarServer* s, GDBusMethodInvocation* invocation, guint64 id, const gchar* name)
    {
        if (!admit(invocation))
            return TRUE;
        std::lock_guard<std::mutex> hold(m_mutex);
        Client* c = checked(invocation, id);
        if (!c)
            return TRUE;
        if (!m_pServer) {
            fail(invocation, "Cannot unsubscribe");
            return TRUE;
        }
        const URI uri = m_pServer->splitName(name);
        if (!c->m_pClient->unsubscribe(uri)) {
            fail(invocation, "Cannot unsubscribe");
            return TRUE;
        }
        {
            std::lock_guard<std::mutex> cl(c->m_mutex);
            c->m_mapNames.erase(uri);
        }
        shared_var_server_complete_unsubscribe(s, invocation);
        return TRUE;
    }

    gboolean on_update(SharedVarServer* s, GDBusMethodInvocation* invocation, guint64 id, const gchar* name,
                       const gchar* value, gint64 timestamp)
    {
        if (!admit(invocation))
            return TRUE;
        if (timestamp == 0)
            timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        std::lock_guard<std::mutex> hold(m_mutex);
        Client* c = nullptr;
        if (id != 0 && !(c = checked(invocation, id)))
            return TRUE;
        if (!m_pServer) {
            fail(invocation, "Cannot update");
            return TRUE;
        }
        const URI uri = m_pServer->splitName(name);
        if (c) {
            if (!c->m_pClient->update(uri, value, timestamp)) {
                fail(invocation, "Cannot update");
                return TRUE;
            }
        } else {
            m_pServer->update(nullptr, nullptr, Value, timestamp, uri, value, false);
        }
        shared_var_server_complete_update(s, invocation);
        return TRUE;
    }

    gboolean on_compare_update(SharedVarServer* s, GDBusMethodInvocation* invocation, guint64 id, const gchar* name,
                               const gchar* compare, const gchar* value, gint64 timestamp)
    {
        if (!admit(invocation))
            return TRUE;
        std::lock_guard<std::mutex> hold(m_mutex);
        Client* c = nullptr;
        if (id != 0 && !(c = checked(invocation, id)))
            return TRUE;
        if (!m_pServer) {
            fail(invocation, "Cannot compare update");
            return TRUE;
        }
        const URI uri = m_pServer->splitName(name);
        if (c) {
            if (!c->m_pClient->compareUpdate(uri, compare, value, timestamp)) {
                fail(invocation, "Cannot compare update");
                return TRUE;
            }
        } else {
            m_pServer->compareUpdate(nullptr, nullptr, timestamp, uri, compare, value);
        }
        shared_var_server_complete_compare_update(s, invocation);
        return TRUE;
    }

    std::mutex m_mutex; // guards m_pServer, m_nLastId and m_mapClients; handlers hold it while they use the server
    Server* m_pServer = nullptr;
    std::map<uint64_t, std::unique_ptr<Client, ClientDeleter>> m_mapClients;
    uint64_t m_nLastId = 0;
    gid_t m_gAllowed;
};

// Closing: the SharedVar::Client goes (it unsubscribes from its server); with operations in
// flight they are cancelled and the last completion frees the client, else it goes now.
void SharedVarDBusAPIImpl::ClientDeleter::operator()(Client* c) const
{
    std::unique_ptr<SharedVar::Client> sv;
    int pending;
    {
        std::lock_guard<std::mutex> hold(c->m_mutex);
        sv = std::move(c->m_pClient);
        c->m_bClosed = true;
        pending = c->m_nPending;
    }
    sv.reset();
    if (pending > 0)
        g_cancellable_cancel(c->m_pCancellable);
    else
        delete c;
}

std::unique_ptr<DBusAPI> DBusAPI::make()
{
    return std::make_unique<SharedVarDBusAPIImpl>();
}

} // namespace SharedVar
