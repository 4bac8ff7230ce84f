// MQTTClient: one MQTT 3.1.1 connection over TLS to one of a service's brokers, driven by the GLib
// main loop (socket watch and timers; only the blocking connect runs in a worker). Reconnects by
// itself, cycles through its brokers, detects stalled operations, announces itself on status
// topics and keeps a last will. Made only by create(); every operation on the main loop.
#pragma once

#include "cloudtether/src/DeviceInfo.h"
#include "cloudtether/src/MQTTClientConfig.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

class MQTTClient {
public:
    using Config = MQTTClientConfig;
    using sptr = std::shared_ptr<MQTTClient>;
    // Action name (the topic after R/S/action/), payload and its length; the payload lives for the call.
    using ActionFn = std::function<void(const std::string& action, const void* payload, int length)>;
    using ConnectFn = std::function<void(bool connected)>;

    static constexpr int HOUSEKEEPING_INTERVAL = 5;
    static constexpr int64_t STALLED_OPERATION_USEC = 60 * G_USEC_PER_SEC;
    static constexpr unsigned LINGER_SECONDS = 5;

    static sptr create(const DeviceInfo& info, const Config& config);
    // Waits until no connect worker of any client is inside libmosquitto (a negative time-out:
    // for as long as it takes); true when none is. For whoever tears the library down before the
    // process exits; the exit itself waits on its own.
    static bool wait_for_connects(int64_t timeout_usec);
    // Test seam, called on the connect worker once it has entered and just before it calls
    // libmosquitto, with the client's cancellable; null (the default): no pause. Each connect
    // started afterwards takes a copy.
    using ConnectGate = std::function<void(GCancellable* cancellable)>;
    void set_connect_gate(ConnectGate gate) { m_connectGate = std::move(gate); }
    ~MQTTClient();
    MQTTClient(const MQTTClient&) = delete;
    MQTTClient& operator=(const MQTTClient&) = delete;

    void add_action_notify(ActionFn fn) { m_actionNotify.push_back(std::move(fn)); }
    void add_connect_notify(ConnectFn fn) { m_connectNotify.push_back(std::move(fn)); }
    void remove_all_notify();

    // Makes and configures the library instance and checks the configuration; once, before start.
    bool init();
    // Tells the connect listeners false, then starts the first connection.
    void start();
    // A libmosquitto result; 9 (payload size) without sending when the payload exceeds max_msg_size.
    int publish(int* mid, const std::string& topic, int length, const void* payload, int qos, bool retain);
    // R/S/status/<name>, not retained.
    bool publish_status(const char* name, const void* payload, int length, int qos);
    void publish_disconnected_message(const std::string& reason);
    // Announces the reason when connected, then disconnects for good.
    void stop(const std::string& reason);
    // The same, and a connected client stays alive until its socket closes or 5 s pass.
    void stop_and_linger(const std::string& reason);
    std::string build_disconnected_payload(const std::string& reason);
    // For an owner that lets the client go: cancels its connecting for good (a connect not yet
    // begun never begins) and waits until the monotonic time deadline_usec for its connect worker
    // to leave libmosquitto. True when none of its workers is inside the library. A worker left
    // running keeps the client alive until its task is done.
    bool end_connect(int64_t deadline_usec);

    bool connected() const { return m_connected; }
    size_t server_index() const { return m_serverIndex; }
    bool lingering() const { return m_lingerSrcId != 0; }
    // Publishes and subscriptions still waiting for their acknowledgement.
    size_t pending_operations() const { return m_pendingOps.size(); }

private:
    MQTTClient(const DeviceInfo& info, const Config& config);
    bool new_mosq_client();
    bool setup_last_will_testament();
    void start_connect();
    static void connect_task_run(GTask* task, gpointer source, gpointer data, GCancellable* cancellable);
    static void on_connect_task_done(GObject* source, GAsyncResult* result, gpointer data);
    void schedule_reconnect();
    static gboolean on_reconnect_timer(gpointer self);
    static gboolean on_connack_timeout(gpointer self);
    static gboolean on_housekeeping(gpointer self);
    bool update_sock_watch();
    void remove_sock_watch();
    static gboolean on_sock_event(GIOChannel* channel, GIOCondition cond, gpointer self);
    void iterate_loop(GIOCondition cond);
    void subscribe_all();
    void publish_connected();
    void schedule_linger(unsigned seconds);
    static gboolean on_linger_end(gpointer self);
    void remove_timer();
    bool publish_disconnected(const std::string& reason, int* mid);
    void disconnect_now();
    void notify_connect(bool connected);
    std::string topic(const std::string& suffix) const;

    static void cb_connect(mosquitto*, void* self, int rc);
    static void cb_disconnect(mosquitto*, void* self, int rc);
    static void cb_publish(mosquitto*, void* self, int mid);
    static void cb_message(mosquitto*, void* self, const mosquitto_message* msg);
    static void cb_subscribe(mosquitto*, void* self, int mid, int qos_count, const int* granted);
    static void cb_unsubscribe(mosquitto*, void* self, int mid);
    static void cb_log(mosquitto*, void* self, int level, const char* text);

    std::weak_ptr<MQTTClient> m_self;
    const DeviceInfo& m_deviceInfo;
    Config m_config;
    mosquitto* m_mosq = nullptr;
    size_t m_serverIndex = 0;
    long m_connectedIndex = 0;
    size_t m_connectAttempts = 0;
    std::map<int, int64_t> m_pendingOps; // message id -> monotonic time it was handed over
    GIOChannel* m_sockChannel = nullptr;
    guint m_sockSrcId = 0;
    bool m_sockWantWrite = false;
    guint m_timerSrcId = 0; // housekeeping while connected, reconnect or CONNACK wait otherwise
    bool m_connected = false;
    bool m_reconnectCurrent = false;
    bool m_reconnectScheduled = false;
    GCancellable* m_connectCancellable = nullptr;
    bool m_connectRunning = false; // a connect task owns m_mosq: no library call on it until it is done
    bool m_workerInLibrary = false; // guarded by the connect workers' lock (MQTTClient.cpp)
    ConnectGate m_connectGate;
    guint m_lingerSrcId = 0;
    sptr m_lingerRef; // keeps the client alive while it lingers
    // The disconnected message of a stop: DISCONNECT waits for its acknowledgement, since with one
    // message in flight it may still be queued behind another when DISCONNECT would go out.
    int m_disconnectAfterMid = -1;
    std::string m_actionTopicPrefix;
    std::vector<ActionFn> m_actionNotify;
    std::vector<ConnectFn> m_connectNotify;
};
