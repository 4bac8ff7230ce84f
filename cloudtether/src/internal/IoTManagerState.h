// The IoT manager's records: a loaded service, its concentrator states and renderer apps, and one
// direct RPC call. Main loop only; every GLib callback that refers to a record is removed before
// the record goes.
#pragma once

#include "cloudtether/src/AWSIoTCredsProvider.h"
#include "cloudtether/src/IoTManager.h"
#include "cloudtether/src/MQTTClient.h"

#include <libsoup/soup.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _IoT1App IoT1App;

struct IoTManager::DBusError {
    std::string name;
    std::string message;
};

struct IoTManager::RpcAction {
    enum Type : unsigned { RPC_ACTION_TYPE_POLL = 0, RPC_ACTION_TYPE_NOTIFY = 1 };
    enum Source : unsigned { SOURCE_MQTT = 1, SOURCE_FALLBACK = 2, SOURCE_RESTART = 3 };

    std::string notification; // empty for polls
    Type type = RPC_ACTION_TYPE_POLL;
    uint32_t source = SOURCE_MQTT;
};

struct IoTManager::RpcConcentratorState {
    std::shared_ptr<AWSIoTCredsProvider> creds_provider;
    uint64_t credentials_request_id = 0;
    std::list<RpcAction> pending_actions;
    guint fallback_poll_timer = 0;
    guint fallback_override_timer = 0;
    uint32_t fallback_poll_armed = 0;
    uint32_t fallback_poll_timeout = 0;
    bool fallback_poll_started = false;
    uint32_t fallback_poll_interval = 0;
    uint32_t fallback_poll_start_delay = 0;

    RpcConcentratorState() = default;
    RpcConcentratorState(const RpcConcentratorState&) = delete;
    RpcConcentratorState& operator=(const RpcConcentratorState&) = delete;
    ~RpcConcentratorState() { cleanup(); }

    void set_fallback_poll_times(uint32_t interval, uint32_t start_delay);
    // Whether the fallback timer must be (re)armed for the next period, drawn with 10 % jitter.
    bool update_fallback_poll_timeout();
    // Merges with an equal pending action (same type and text).
    void add_action(RpcAction action);
    void cleanup();
};

struct IoTManager::RpcFallbackPollData {
    IoTManager* manager;
    std::string service_name;
    Service* service;
    const RPCServiceConfig* config;
    RpcConcentratorState* state;

    static void destroy(gpointer data) { delete static_cast<RpcFallbackPollData*>(data); }
};

struct IoTManager::AppState : std::enable_shared_from_this<AppState> {
    IoTManager* manager = nullptr;
    AppConfig config;
    std::shared_ptr<AWSIoTCredsProvider> creds_provider;
    IoT1App* skeleton = nullptr;
    GDBusObjectSkeleton* object = nullptr;
    std::map<std::string, guint> clients; // unique bus name -> name watch

    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    std::string object_path() const;
    static gboolean on_get_endpoint_info(IoT1App* skeleton, GDBusMethodInvocation* invocation, gpointer self);
    static gboolean on_start(IoT1App* skeleton, GDBusMethodInvocation* invocation, gpointer self);
    static gboolean on_stop(IoT1App* skeleton, GDBusMethodInvocation* invocation, gpointer self);
    static void on_client_vanished(GDBusConnection* connection, const gchar* name, gpointer self);
    bool remove_client(const std::string& name);
    void send_credentials_signal(const std::string& client);
    void on_credentials_notify();
};

struct IoTManager::RendererState {
    GDBusObjectManagerServer* object_manager = nullptr; // own reference
    std::vector<std::shared_ptr<AppState>> apps;

    RendererState() = default;
    RendererState(const RendererState&) = delete;
    RendererState& operator=(const RendererState&) = delete;
    ~RendererState();
    void cleanup();
};

struct IoTManager::Service {
    MQTTClient::sptr mqtt;
    bool connected = false;
    ServiceConfig config;
    std::map<std::string, RpcConcentratorState> concentrators;
    std::unique_ptr<RendererState> renderer = std::make_unique<RendererState>();

    Service() = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service();
    void cleanup(bool linger, const std::string& reason);
};

struct IoTManager::DirectRpcContext {
    IoTManager* manager;
    std::string service;
    SoupMessage* msg; // one reference
    bool in_flight = false; // queued on the session (not waiting for a retry)

    DirectRpcContext(IoTManager* m, std::string s, SoupMessage* message)
        : manager(m), service(std::move(s)), msg(message)
    {
    }
    DirectRpcContext(const DirectRpcContext&) = delete;
    DirectRpcContext& operator=(const DirectRpcContext&) = delete;
    ~DirectRpcContext()
    {
        if (msg)
            g_object_unref(msg);
    }
};

// The string "id" member of a JSON RPC request, for the log; empty when there is none.
std::string direct_rpc_request_id(const void* body, size_t length);
