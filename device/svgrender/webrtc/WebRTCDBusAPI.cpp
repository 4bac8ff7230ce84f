#include "device/svgrender/webrtc/WebRTCDBusAPI.h"

#include "device/svgrender/webrtc/CaptureManager.h"
#include "device/svgrender/webrtc/SessionManager.h"
#include "device/svgrender/webrtc/WebServer.h"
#include "device/svgrender/webrtc/WebRTCGlue.h"
#include "utils/DBusCaller.h"

#include <map>
#include <mutex>
#include <vector>

namespace webrtc {

DBusAPI::~DBusAPI() = default;

namespace {

constexpr const char* kObjectPath = "/com/morvanel/QovPlayer/WebRTC";
constexpr const char* kFailed = "com.morvanel.QovPlayer.WebRTC1.Server.Error.Failed";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

template <typename... A> void warn(const char* format, A... args)
{
    QOVLOG_WARN(gs_pWebRTCLogger, format, args...);
}

class WebRTCDBusAPIImpl : public DBusAPI {
public:
    class Client;
    struct ClientDeleter {
        void operator()(Client* c) const;
    };
    using ClientPtr = std::unique_ptr<Client, ClientDeleter>;

    // The player's side of one call: the proxy of the caller's client object and the messages
    // that wait for it. Outlives its removal while operations run (pending > 0, deleted).
    class Client : public SignalingChannel {
    public:
        explicit Client(WebRTCDBusAPIImpl* a) : cancellable(g_cancellable_new()), api(a) {}
        ~Client() override
        {
            if (closedId && connection)
                g_signal_handler_disconnect(connection, closedId);
            if (connection)
                g_object_unref(connection);
            if (proxy)
                g_object_unref(proxy);
            g_object_unref(cancellable);
        }

        void sendMessage(uint64_t, JSON::Ptr&& message) override
        {
            std::lock_guard<std::mutex> g(lock);
            if (deleted || !message)
                return;
            if (proxy) {
                send(*message);
                return;
            }
            if (pending > 0)
                queue.push_back(std::move(message));
        }

        // Under the lock, with a proxy.
        void send(const JSON& message)
        {
            ++pending;
            web_rtc_client_call_signaling_message(proxy, callId, compactJSON(message).c_str(), cancellable, &onSent,
                                                  this);
        }

        void startProxy(GDBusConnection* bus)
        {
            std::lock_guard<std::mutex> g(lock);
            if (deleted)
                return;
            ++pending;
            web_rtc_client_proxy_new(bus,
                                     GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                     G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
                                     sender.c_str(), callerPath.c_str(), cancellable, &onProxy, this);
        }

        // True when the caller must delete the client (deleted and nothing pending).
        bool done()
        {
            --pending;
            return deleted && pending == 0;
        }

        static void onProxy(GObject*, GAsyncResult* result, gpointer data)
        {
            auto* self = static_cast<Client*>(data);
            GError* error = nullptr;
            WebRTCClient* p = web_rtc_client_proxy_new_finish(result, &error);
            bool remove = false;
            {
                std::unique_lock<std::mutex> g(self->lock);
                if (self->done()) {
                    g.unlock();
                    if (p)
                        g_object_unref(p);
                    if (error)
                        g_error_free(error);
                    delete self;
                    return;
                }
                if (p) {
                    self->proxy = p;
                    self->connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(p));
                    g_object_ref(self->connection);
                    self->closedId = g_signal_connect(self->connection, "closed", G_CALLBACK(&onClosed), self);
                    if (!self->deleted) {
                        for (JSON::Ptr& m : self->queue)
                            self->send(*m);
                    }
                    self->queue.clear();
                } else if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    warn("Connection to dbus client '%s' failed: %s", self->callerPath.c_str(), error->message);
                    remove = !self->deleted;
                }
            }
            if (error)
                g_error_free(error);
            if (remove)
                self->api->removeCall(self->callId); // may delete self
        }

        static void onSent(GObject* source, GAsyncResult* result, gpointer data)
        {
            auto* self = static_cast<Client*>(data);
            GError* error = nullptr;
            web_rtc_client_call_signaling_message_finish(WEB_RTC_CLIENT(source), result, &error);
            bool remove = false;
            {
                std::unique_lock<std::mutex> g(self->lock);
                if (self->done()) {
                    g.unlock();
                    if (error)
                        g_error_free(error);
                    delete self;
                    return;
                }
                if (error) {
                    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
                        warn("dbus client '%s' lost: %s", self->callerPath.c_str(), error->message);
                        remove = !self->deleted;
                    } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                        warn("Update to dbus client '%s' failed: %s", self->callerPath.c_str(), error->message);
                    }
                }
            }
            if (error)
                g_error_free(error);
            if (remove)
                self->api->removeCall(self->callId);
        }

        static void onClosed(GDBusConnection*, gboolean vanished, GError* error, gpointer data)
        {
            auto* self = static_cast<Client*>(data);
            bool remove = false;
            {
                std::lock_guard<std::mutex> g(self->lock);
                if (vanished)
                    warn("dbus client '%s' vanished: %s", self->callerPath.c_str(), error ? error->message : "");
                else if (error)
                    warn("dbus client '%s' invalid: %s", self->callerPath.c_str(), error->message);
                remove = (vanished || error) && !self->deleted;
            }
            if (remove)
                self->api->removeCall(self->callId);
        }

        std::string sender;
        std::string callerPath;
        uint64_t callId = 0;
        WebRTCClient* proxy = nullptr;
        GCancellable* cancellable;
        std::mutex lock;
        WebRTCDBusAPIImpl* api;
        int32_t pending = 0;
        bool deleted = false;
        std::vector<JSON::Ptr> queue;
        GDBusConnection* connection = nullptr;
        gulong closedId = 0;
    };

    WebRTCDBusAPIImpl() : allowedGroup(DBusCaller::lookupGroup("telvora")) {}
    ~WebRTCDBusAPIImpl() override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        clients.clear();
    }

    void exportObjects(GDBusConnection*, GDBusObjectManagerServer* server) override
    {
        WebRTCObjectSkeleton* object = web_rtc_object_skeleton_new(kObjectPath);
        WebRTCServer* skeleton = web_rtc_server_skeleton_new();
        g_signal_connect(skeleton, "handle-start-call", G_CALLBACK(&onStartCall), this);
        g_signal_connect(skeleton, "handle-end-call", G_CALLBACK(&onEndCall), this);
        g_signal_connect(skeleton, "handle-signaling-message", G_CALLBACK(&onSignalingMessage), this);
        web_rtc_object_skeleton_set_server(object, skeleton);
        g_dbus_object_manager_server_export(server, G_DBUS_OBJECT_SKELETON(object));
        g_object_unref(skeleton);
        g_object_unref(object);
    }

    void setSessionManager(SessionManager* m) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        manager = m;
    }

    void setAllowedGroup(gid_t group) override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        allowedGroup = group;
    }

    size_t callCount() const override
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        return clients.size();
    }

    void removeCall(uint64_t callId)
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (manager)
            manager->handleClosed(callId);
        clients.erase(callId);
    }

private:
    bool admit(GDBusMethodInvocation* invocation)
    {
        DBusCaller::Credentials who;
        std::string why;
        gid_t group;
        {
            std::lock_guard<std::recursive_mutex> g(lock);
            group = allowedGroup;
        }
        if (DBusCaller::credentials(invocation, who, &why) && DBusCaller::allowed(who, group))
            return true;
        warn("D-Bus call %s refused for caller %s%s%s", g_dbus_method_invocation_get_method_name(invocation),
             g_dbus_method_invocation_get_sender(invocation), why.empty() ? "" : ": ", why.c_str());
        g_dbus_method_invocation_return_dbus_error(invocation, kAccessDenied, "Caller is not allowed");
        return false;
    }

    static void fail(GDBusMethodInvocation* invocation, const char* text)
    {
        g_dbus_method_invocation_return_dbus_error(invocation, kFailed, text);
    }

    // The live call of `callId` started by this sender, or null with the call answered.
    Client* owned(GDBusMethodInvocation* invocation, uint64_t callId)
    {
        auto it = clients.find(callId);
        if (it == clients.end()) {
            fail(invocation, "Invalid call id");
            return nullptr;
        }
        if (it->second->sender != g_dbus_method_invocation_get_sender(invocation)) {
            fail(invocation, "Call is not owned by caller");
            return nullptr;
        }
        return it->second.get();
    }

    static gboolean onStartCall(WebRTCServer* skeleton, GDBusMethodInvocation* invocation, const gchar* caller,
                                const gchar* endpoint, gpointer data)
    {
        auto* self = static_cast<WebRTCDBusAPIImpl*>(data);
        if (!self->admit(invocation))
            return TRUE;
        std::unique_lock<std::recursive_mutex> g(self->lock);
        if (!self->manager) {
            fail(invocation, "No server");
            return TRUE;
        }
        uint64_t callId = ++self->lastCallId;
        if (callId == 0) {
            fail(invocation, "No server");
            return TRUE;
        }
        ClientPtr client(new Client(self));
        if (!self->manager->newSession(endpoint, client.get(), callId)) {
            fail(invocation, "No server");
            return TRUE;
        }
        client->sender = g_dbus_method_invocation_get_sender(invocation);
        client->callerPath = caller;
        client->callId = callId;
        client->startProxy(g_dbus_method_invocation_get_connection(invocation));
        Client* c = client.get();
        self->clients[callId] = std::move(client);
        (void)c;
        self->manager->handleHello(callId, nullptr);
        g.unlock();
        web_rtc_server_complete_start_call(skeleton, invocation, callId);
        return TRUE;
    }

    static gboolean onEndCall(WebRTCServer* skeleton, GDBusMethodInvocation* invocation, guint64 callId, gpointer data)
    {
        auto* self = static_cast<WebRTCDBusAPIImpl*>(data);
        if (!self->admit(invocation))
            return TRUE;
        {
            std::lock_guard<std::recursive_mutex> g(self->lock);
            if (!self->owned(invocation, callId))
                return TRUE;
            if (self->manager)
                self->manager->handleClosed(callId);
            self->clients.erase(callId);
        }
        web_rtc_server_complete_end_call(skeleton, invocation);
        return TRUE;
    }

    static gboolean onSignalingMessage(WebRTCServer* skeleton, GDBusMethodInvocation* invocation, guint64 callId,
                                       const gchar* message, gpointer data)
    {
        auto* self = static_cast<WebRTCDBusAPIImpl*>(data);
        if (!self->admit(invocation))
            return TRUE;
        {
            std::lock_guard<std::recursive_mutex> g(self->lock);
            if (!self->owned(invocation, callId))
                return TRUE;
            if (!self->manager) {
                fail(invocation, "No server");
                return TRUE;
            }
            const char* refused = nullptr;
            JSON::Ptr parsed = parseSignalingMessage(message ? message : "", &refused);
            if (!parsed) {
                fail(invocation, refused);
                return TRUE;
            }
            // Other type names are dropped, as the websocket channel drops them.
            StreamWebSocketHandler::dispatch(self->manager, callId, parsed.get());
        }
        web_rtc_server_complete_signaling_message(skeleton, invocation);
        return TRUE;
    }

    mutable std::recursive_mutex lock;
    SessionManager* manager = nullptr;
    std::map<uint64_t, ClientPtr> clients;
    uint64_t lastCallId = 0;
    gid_t allowedGroup;
};

void WebRTCDBusAPIImpl::ClientDeleter::operator()(Client* c) const
{
    if (!c)
        return;
    bool now;
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->deleted = true;
        now = c->pending == 0;
        if (!now)
            g_cancellable_cancel(c->cancellable);
    }
    if (now)
        delete c;
}

} // namespace

JSON::Ptr DBusAPI::parseSignalingMessage(const std::string& text, const char** error)
{
    JSON::Ptr parsed = JSON::parse(text);
    if (!parsed || parsed->type != JSON::TypeObject) {
        *error = "Expecting a JSON object";
        return nullptr;
    }
    const JSON* type = parsed->get("type");
    if (!type || type->type != JSON::TypeString) {
        *error = "Signaling message has no type";
        return nullptr;
    }
    return parsed;
}

std::unique_ptr<DBusAPI> DBusAPI::make()
{
    return std::make_unique<WebRTCDBusAPIImpl>();
}

} // namespace webrtc
