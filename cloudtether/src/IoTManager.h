// IoTManager: the heart of the connector. Owns the cloud services with their MQTT clients, serves the
// RPC notifier and the renderer apps on the bus, relays the cloud's actions and direct RPC calls, and
// watches the enrolment daemon. One instance per run; everything on the GLib main loop thread.
#pragma once

#include "cloudtether/src/CurlSession.h"
#include "cloudtether/src/DeviceInfo.h"
#include "cloudtether/src/IoTManagerConfig.h"
#include "cloudtether/src/ServiceConfig.h"

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;
typedef struct _SoupAuth SoupAuth;

class IoTManager {
public:
    using Config = IoTManagerConfig;
    struct Service;
    struct RpcConcentratorState;
    struct RpcAction;
    struct RpcFallbackPollData;
    struct RendererState;
    struct AppState;
    struct DirectRpcContext;
    struct DBusError;

    static constexpr const char* AWS_IOT_SERVICE = "aws-iot";
    static constexpr const char* TEST_SERVICE = "_test";
    static constexpr const char* DIRECT_RPC_URL = "http://127.0.0.1/rpc";
    static constexpr size_t MAX_PENDING_DIRECT_RPC = 50;
    static constexpr unsigned MAX_DIRECT_RPC_RETRIES = 9;
    static constexpr int64_t ENROLLMENT_TRIGGER_INTERVAL = 86400;
    static constexpr size_t MAX_CLIENT_CERT_ERRORS = 6;
    // How long the destructor waits for its MQTT clients' running connects: a connect blocked in
    // the kernel (a broker that drops packets) is left to end on its own. The stop signal's 1 s
    // grace and this wait stay within the 5 s that --kill waits for the daemon to go.
    static constexpr int64_t CONNECT_END_WAIT_USEC = 3 * G_USEC_PER_SEC;

    IoTManager(const DeviceInfo& info, const Config& config);
    ~IoTManager();
    IoTManager(const IoTManager&) = delete;
    IoTManager& operator=(const IoTManager&) = delete;

    bool init(bool system_bus);
    void set_proxy_resolver(GProxyResolver* resolver);
    void set_http_dump(int level);
    void shutdown(bool linger);

    // The action callback of every service's MQTT client; the payload may be null.
    void on_mqtt_action(const std::string& service, const std::string& action, const void* payload, size_t length);

    // The compact JSON error answer for a failed direct RPC request; empty when the request has no
    // string "id". A negative or oversized length gives an empty answer.
    static std::string direct_rpc_call_error_response(const void* body, int64_t length, const char* error,
                                                      const char* exception);
    static const char* direct_rpc_http_exception(unsigned status);

    // Monotonic seconds for the enrolment limits; tests replace it.
    using Clock = std::function<int64_t()>;
    void set_clock(Clock clock) { m_clock = std::move(clock); }
    // What "iot/terminate" does; raises SIGTERM unless replaced (tests, fuzzing).
    void set_terminate_handler(std::function<void()> fn) { m_terminate = std::move(fn); }

private:
    friend struct IoTManagerTestAccess;

    // Enrolment and services
    bool services_disabled() const;
    void load_known_services();
    bool load_service(const std::string& name);
    bool trigger_enrollment(bool force);
    static void call_enroller_trigger_done(GObject* source, GAsyncResult* result, gpointer self);
    void handle_client_cert_error(const std::string& name);
    void on_name_acquired(GDBusConnection* connection, const gchar* name);
    void on_name_lost(GDBusConnection* connection, const gchar* name);
    static void on_enroller_new(GObject* source, GAsyncResult* result, gpointer self);
    void on_enroller_owner(GParamSpec* pspec);
    void on_enroller_signal(const gchar* sender, const gchar* signal, GVariant* parameters);

    // RPC notifier
    void on_rpc_notifier_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                              const gchar* interface, const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation);
    std::string rpc_subscribe(const char* sender, const char* path);
    void rpc_unsubscribe(const char* sender, const std::string& id);
    uint64_t rpc_start_credentials_request(const char* sender, const std::string& service, const std::string& id);
    Service& dbus_find_service_descriptor(const std::string& service, const char* method);
    RpcConcentratorState& dbus_find_rpc_concentrator_state(const std::string& service, const std::string& id,
                                                           const char* method);
    const RPCServiceConfig& dbus_find_rpc_service_config(const std::string& service, const std::string& id,
                                                         const char* method);
    bool caller_allowed(GDBusConnection* connection, const char* sender);
    bool is_subscriber(const char* sender) const;
    void call_rpc_service(const std::string& subscriber, const std::string& service);
    void call_rpc_concentrator(const std::string& subscriber, const std::string& service, const std::string& id);
    void call_subscriber(GDBusProxy* proxy, const char* method, GVariant* args, const char* error_text);
    void handle_rpc_notifier_error(GDBusProxy* proxy, const GError* error, const char* text);
    static void call_rpc_done(GObject* source, GAsyncResult* result, gpointer data);

    // Concentrators
    bool init_rpc_concentrators(const std::string& name, const std::string& cert_file, const ServiceConfig& config,
                                std::map<std::string, RpcConcentratorState>& concentrators);
    void do_rpc_pending_actions(const std::string& service, const RPCServiceConfig& config,
                                RpcConcentratorState& state);
    void do_rpc_pending_actions_and_creds(const std::string& service, const RPCServiceConfig& config,
                                          RpcConcentratorState& state);
    void call_rpc_credentials(const std::string& service, const RPCServiceConfig& config, RpcConcentratorState& state);
    void call_rpc_credentials_n(const std::string& service, const std::string& id);
    void call_rpc_poll(const RpcAction& action, const std::string& service, const RPCServiceConfig& config,
                       RpcConcentratorState& state);
    void call_rpc_notify(const RpcAction& action, const std::string& service, const RPCServiceConfig& config,
                         RpcConcentratorState& state);
    void process_pending_notifications();
    void on_mqtt_connect(const std::string& service, bool connected);
    void setup_rpc_fallback_poll(const std::string& name, Service& service, const RPCServiceConfig& config,
                                 RpcConcentratorState& state);
    void setup_rpc_fallback_poll_override(const std::string& name, Service& service, const RPCServiceConfig& config,
                                          RpcConcentratorState& state, unsigned interval, unsigned start_delay,
                                          unsigned duration);
    static gboolean on_rpc_fallback_poll_timeout(gpointer data);
    static gboolean on_rpc_fallback_override_end(gpointer data);

    // Renderer apps
    bool init_renderer_services(const std::string& name, const std::string& cert_file, const ServiceConfig& config,
                                RendererState& renderer);

    // MQTT actions
    void handle_rpc_poll(const std::string& service, const RPCPollAction& action);
    bool ignore_if_admin_action_not_allowed(const std::string& service, const std::string& action);

    // Direct RPC
    void add_direct_rpc_call(const std::string& service, const void* payload, size_t length);
    void queue_next_direct_rpc_call();
    static gboolean submit_queued_direct_rpc_call(gpointer self);
    static void on_direct_rpc_message_done(SoupSession* session, SoupMessage* msg, gpointer context);
    bool on_direct_rpc_call_response(DirectRpcContext* context);
    static void on_authenticate(SoupSession* session, SoupMessage* msg, SoupAuth* auth, gboolean retrying,
                                gpointer self);

    CurlSession::sptr curl_session;
    SoupSession* soup_session = nullptr;
    const DeviceInfo& info;
    const Config& config;
    std::map<std::string, std::unique_ptr<Service>> services;
    uint64_t next_credentials_request_id = 1;
    unsigned owner_id = 0;
    GDBusConnection* bus = nullptr;
    bool name_lost = false;
    GDBusProxy* enroller = nullptr;
    uint32_t object_path_counter = 0;
    bool enroller_present = false;
    unsigned rpc_notifier_registration_id = 0;
    std::map<std::string, GDBusProxy*> rpc_notifier_subscribers; // one reference each
    unsigned renderer_services_owner_id = 0;
    GDBusObjectManagerServer* renderer_services = nullptr;
    std::list<std::unique_ptr<DirectRpcContext>> direct_rpc_pending;
    std::unique_ptr<DirectRpcContext> direct_rpc_queued;
    unsigned direct_rpc_retries = 0;
    size_t client_cert_errors = 0;
    int64_t last_enrollment_trigger = 0;

    // Cancelled when the manager goes, so late completions of its asynchronous calls touch nothing.
    GCancellable* m_cancellable = nullptr;
    std::set<uid_t> m_allowedUids;
    Clock m_clock;
    std::function<void()> m_terminate;
};
