#include "cloudtether/src/MQTTClient.h"

#include "cloudtether/src/Certificates.h"
#include "cloudtether/src/JsonObjectOutput.h"
#include "cloudtether/src/StatusMessages.h"
#include "cloudtether/src/internal/HandOver.h"

#include <mosquitto.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

GQuark mosquittoErrorDomain() { return g_quark_from_static_string("mosquitto-error-quark"); }

std::string resultText(int rc, int err)
{
    return rc == MOSQ_ERR_ERRNO ? g_strerror(err) : mosquitto_strerror(rc);
}

int passwordCallback(char* buf, int size, int, void*)
{
    if (size > 0)
        buf[0] = '\0';
    return 0;
}

struct ConnectTask {
    MQTTClient::sptr client;
};

// The connect workers of every client that are inside libmosquitto. A worker runs on a GLib thread
// that nothing joins, so the process's exit must wait for it before the MQTT and TLS libraries
// are torn down under it. Never destroyed: a worker may reach it during the exit.
struct ConnectWorkers {
    std::mutex lock; // guards running, closed and every client's m_workerInLibrary
    std::condition_variable idle;
    unsigned running = 0;
    bool closed = false; // the process is ending: no worker enters the library any more
};

ConnectWorkers& connectWorkers()
{
    static auto* w = new ConnectWorkers;
    return *w;
}

bool waitForWorkers(ConnectWorkers& w, std::unique_lock<std::mutex>& lock, int64_t timeout_usec)
{
    if (timeout_usec < 0) {
        w.idle.wait(lock, [&w] { return w.running == 0; });
        return true;
    }
    return w.idle.wait_for(lock, std::chrono::microseconds(timeout_usec), [&w] { return w.running == 0; });
}

// Runs before the libraries' own exit-time teardown (registered after them, see below). No bound:
// a blocked connect ends within the system's own connect and resolver time-outs, and until then
// the library must stay.
void closeConnectsAtExit()
{
    ConnectWorkers& w = connectWorkers();
    std::unique_lock<std::mutex> lock(w.lock);
    w.closed = true;
    if (w.running)
        g_debug("waiting for %u MQTT connect(s) to end before exit", w.running);
    waitForWorkers(w, lock, -1);
}

void registerExitWait()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The TLS library registers its teardown at its first initialisation; that one must come
        // first so that ours runs before it.
        OPENSSL_init_crypto(0, nullptr);
        atexit(closeConnectsAtExit);
    });
}

} // namespace

bool MQTTClient::wait_for_connects(int64_t timeout_usec)
{
    ConnectWorkers& w = connectWorkers();
    std::unique_lock<std::mutex> lock(w.lock);
    return waitForWorkers(w, lock, timeout_usec);
}

// The worker needs the instance and the chosen server only; they are reached through this shim so
// that the task function stays a plain callback.
struct MQTTConnectJob {
    mosquitto* mosq;
    bool reconnect;
    std::string host;
    int port;
    int keepalive;
    MQTTClient* client; // kept alive by the task; only its m_workerInLibrary is touched
    size_t index;
    MQTTClient::ConnectGate gate;
};

MQTTClient::sptr MQTTClient::create(const DeviceInfo& info, const Config& config)
{
    sptr c(new MQTTClient(info, config));
    c->m_self = c;
    g_debug("MQTT client %p created", static_cast<void*>(c.get()));
    return c;
}

MQTTClient::MQTTClient(const DeviceInfo& info, const Config& config)
    : m_deviceInfo(info), m_config(config), m_connectCancellable(g_cancellable_new()),
      m_actionTopicPrefix(config.root_topic + "/" + info.serial + "/action/")
{
}

MQTTClient::~MQTTClient()
{
    if (m_connected)
        publish_disconnected_message("shutdown");
    g_cancellable_cancel(m_connectCancellable);
    if (m_mosq)
        mosquitto_disconnect(m_mosq);
    update_sock_watch();
    remove_sock_watch();
    remove_timer();
    if (m_lingerSrcId) {
        g_critical("MQTT client %p lingering but destructor called!", static_cast<void*>(this));
        g_source_remove(m_lingerSrcId);
        m_lingerSrcId = 0;
    }
    if (m_mosq)
        mosquitto_destroy(m_mosq);
    g_object_unref(m_connectCancellable);
    g_debug("MQTT client %p destroyed", static_cast<void*>(this));
}

void MQTTClient::remove_all_notify()
{
    m_actionNotify.clear();
    m_connectNotify.clear();
}

std::string MQTTClient::topic(const std::string& suffix) const
{
    return m_config.root_topic + "/" + m_deviceInfo.serial + "/" + suffix;
}

bool MQTTClient::new_mosq_client()
{
    const char* id = m_deviceInfo.serial.empty() ? nullptr : m_deviceInfo.serial.c_str();
    m_mosq = mosquitto_new(id, true, this);
    if (!m_mosq) {
        g_critical("failed creating mosquitto client instance: %s", g_strerror(errno));
        return false;
    }
    mosquitto_connect_callback_set(m_mosq, cb_connect);
    mosquitto_disconnect_callback_set(m_mosq, cb_disconnect);
    mosquitto_publish_callback_set(m_mosq, cb_publish);
    mosquitto_message_callback_set(m_mosq, cb_message);
    mosquitto_subscribe_callback_set(m_mosq, cb_subscribe);
    mosquitto_unsubscribe_callback_set(m_mosq, cb_unsubscribe);
    mosquitto_log_callback_set(m_mosq, cb_log);
    int rc = mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_critical("failed setting MQTT protocol version to 3.1.1: %s", mosquitto_strerror(rc));
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        return false;
    }
    rc = mosquitto_threaded_set(m_mosq, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_critical("failed to enable mosquitto threaded mode: %s", mosquitto_strerror(rc));
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        return false;
    }
    rc = mosquitto_max_inflight_messages_set(m_mosq, 1);
    if (rc != MOSQ_ERR_SUCCESS)
        g_warning("failed to limit number of inflight messages, message ordering issues can arise: %s",
                  mosquitto_strerror(rc));
    return true;
}

bool MQTTClient::init()
{
    if (g_cancellable_is_cancelled(m_connectCancellable)) {
        g_critical("MQTT client %p initialized after it was stopped", static_cast<void*>(this));
        return false;
    }
    if (!m_mosq && !new_mosq_client())
        return false;
    if (m_config.servers.empty()) {
        g_warning("MQTT servers list is empty");
        return false;
    }
    for (size_t i = 0; i < m_config.servers.size(); ++i) {
        const auto& s = m_config.servers[i];
        if (s.host.empty()) {
            g_warning("MQTT server name empty for server #%zu", i);
            return false;
        }
        if (s.port < 1 || s.port > 65535) {
            g_warning("MQTT server port %i is invalid for server #%zu", s.port, i);
            return false;
        }
    }
    if (m_config.keepalive < 1)
        g_warning("MQTT keep-alive interval %i is invalid", m_config.keepalive);
    const bool withCert = !m_config.cert_file.empty();
    if (withCert) {
        if (m_config.key_file.empty()) {
            g_critical("MQTT client certificate %s given without its private key", m_config.cert_file.c_str());
            return false;
        }
        Certificate cert;
        if (!cert.load_pem_file(m_config.cert_file)) {
            g_warning("invalid client certificate: %s", cert.error.c_str());
            return false;
        }
        if (!cert.check_private_key(m_config.key_file)) {
            g_warning("private key %s does not match certificate %s: %s", m_config.key_file.c_str(),
                      m_config.cert_file.c_str(), cert.error.c_str());
            return false;
        }
    }
    CertificateStore store;
    if (!store.load_pem_file(m_config.ca_file)) {
        g_warning("failed to load CA certificates file %s: %s", m_config.ca_file.c_str(), store.error.c_str());
        return false;
    }
    // Peer and host name are verified against the CA file (libmosquitto's defaults, kept).
    int rc = mosquitto_tls_set(m_mosq, m_config.ca_file.c_str(), nullptr, withCert ? m_config.cert_file.c_str() : nullptr,
                               withCert ? m_config.key_file.c_str() : nullptr, passwordCallback);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_warning("failed initializing MQTT client TLS %s client certificate: %s", withCert ? "with" : "without",
                  mosquitto_strerror(rc));
        return false;
    }
    if (m_config.lwt)
        setup_last_will_testament();
    g_debug("MQTT client %p initialized with %zu servers, cert %s, cacerts %s", static_cast<void*>(this),
            m_config.servers.size(), m_config.cert_file.c_str(), m_config.ca_file.c_str());
    for (size_t i = 0; i < m_config.servers.size(); ++i)
        g_debug("MQTT server #%zu: host %s port %d", i, m_config.servers[i].host.c_str(), m_config.servers[i].port);
    return true;
}

std::string MQTTClient::build_disconnected_payload(const std::string& reason)
{
    JsonObjectOutput out;
    out << DisconnectedMessage(m_deviceInfo, reason);
    out.finish();
    if (out.failed()) {
        g_critical("failed building the disconnected message");
        return "";
    }
    return out;
}

bool MQTTClient::setup_last_will_testament()
{
    const std::string t = topic("status/disconnected");
    const std::string payload = build_disconnected_payload("connection-lost");
    int rc = mosquitto_will_set(m_mosq, t.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_warning("failed to setup last will message on topic '%s' (%i): %s", t.c_str(), rc, mosquitto_strerror(rc));
        return false;
    }
    g_debug("MQTT client %p setup last will message with on topic '%s'", static_cast<void*>(this), t.c_str());
    return true;
}

void MQTTClient::notify_connect(bool connected)
{
    auto listeners = m_connectNotify; // a listener may change the list
    for (auto& fn : listeners)
        fn(connected);
}

void MQTTClient::start()
{
    notify_connect(false);
    start_connect();
}

void MQTTClient::start_connect()
{
    const size_t n = m_config.servers.size();
    if (n == 0 || !m_mosq)
        return;
    if (m_connectAttempts < n)
        ++m_connectAttempts;
    if (static_cast<long>(m_serverIndex) != m_connectedIndex) {
        m_serverIndex = (m_serverIndex + 1) % n;
        m_reconnectCurrent = false;
    }
    m_connectedIndex = -1;
    // The worker owns the instance's socket from here until the task is done: no loop step may run.
    remove_sock_watch();
    remove_timer();
    const auto& server = m_config.servers[m_serverIndex];
    auto* job = new MQTTConnectJob{m_mosq, m_reconnectCurrent, server.host, server.port, m_config.keepalive, this,
                                   m_serverIndex, m_connectGate};
    GTask* task = g_task_new(nullptr, m_connectCancellable, &MQTTClient::on_connect_task_done,
                             new ConnectTask{sptr(m_self)});
    g_task_set_return_on_cancel(task, FALSE);
    g_task_set_task_data(task, job, [](gpointer p) {
        cloudtether::takeOver(p); // the last reference may go on either thread
        delete static_cast<MQTTConnectJob*>(p);
    });
    cloudtether::handOver(job);
    registerExitWait();
    m_connectRunning = true;
    g_task_run_in_thread(task, &MQTTClient::connect_task_run);
    g_object_unref(task);
}

void MQTTClient::connect_task_run(GTask* task, gpointer, gpointer data, GCancellable* cancellable)
{
    auto* job = static_cast<MQTTConnectJob*>(data);
    cloudtether::takeOver(job);
    ConnectWorkers& workers = connectWorkers();
    {
        // Checked under the lock that end_connect cancels under: a cancelled connect never starts.
        std::lock_guard<std::mutex> lock(workers.lock);
        if (g_cancellable_is_cancelled(cancellable)) {
            cloudtether::handOver(job);
            g_task_return_error_if_cancelled(task);
            return;
        }
        if (workers.closed) {
            cloudtether::handOver(job);
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the process is ending");
            return;
        }
        ++workers.running;
        job->client->m_workerInLibrary = true;
    }
    if (job->gate)
        job->gate(cancellable);
    int rc;
    if (job->reconnect) {
        g_debug("MQTT client %p reconnecting to current server", static_cast<void*>(job->client));
        rc = mosquitto_reconnect(job->mosq);
    } else {
        g_debug("MQTT client %p connecting to new server #%zu host %s port %d", static_cast<void*>(job->client),
                job->index, job->host.c_str(), job->port);
        rc = mosquitto_connect(job->mosq, job->host.c_str(), job->port, job->keepalive);
    }
    int err = errno;
    // With the job the instance's state goes back to the main context; the error is made first.
    GError* error =
        rc == MOSQ_ERR_SUCCESS ? nullptr : g_error_new(mosquittoErrorDomain(), rc, "%s", resultText(rc, err).c_str());
    // The worker is a pool thread that may outlive the TLS library's exit-time clean-up, after
    // which its thread state (the random generators the TLS set-up made) is freed by nobody.
    // Released while the exit still waits for this worker.
    OPENSSL_thread_stop();
    {
        std::lock_guard<std::mutex> lock(workers.lock);
        --workers.running;
        job->client->m_workerInLibrary = false;
        workers.idle.notify_all();
    }
    cloudtether::handOver(job);
    if (!error)
        g_task_return_boolean(task, TRUE);
    else
        g_task_return_error(task, error);
}

bool MQTTClient::end_connect(int64_t deadline_usec)
{
    ConnectWorkers& w = connectWorkers();
    std::unique_lock<std::mutex> lock(w.lock);
    g_cancellable_cancel(m_connectCancellable);
    const int64_t left = deadline_usec - g_get_monotonic_time();
    return w.idle.wait_for(lock, std::chrono::microseconds(left > 0 ? left : 0), [this] { return !m_workerInLibrary; });
}

void MQTTClient::on_connect_task_done(GObject*, GAsyncResult* result, gpointer data)
{
    auto* holder = static_cast<ConnectTask*>(data);
    sptr self = std::move(holder->client);
    delete holder;
    GError* error = nullptr;
    auto* job = static_cast<MQTTConnectJob*>(g_task_get_task_data(G_TASK(result)));
    cloudtether::takeOver(job);
    const size_t index = job->index;
    cloudtether::handOver(job); // GLib's worker may drop the last reference to the task
    self->m_connectRunning = false;
    if (g_task_propagate_boolean(G_TASK(result), &error)) {
        self->m_reconnectCurrent = true;
        self->update_sock_watch();
        // Nothing else bounds the wait for CONNACK: a broker that accepts the connection and never
        // answers would leave the client waiting for ever.
        const int wait = self->m_config.keepalive > 0 ? self->m_config.keepalive : 60;
        self->m_timerSrcId = g_timeout_add_seconds(static_cast<guint>(wait), &MQTTClient::on_connack_timeout, self.get());
        return;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        if (self->m_connected) {
            self->stop_and_linger("service-reconfig");
        } else {
            // Stopped while the worker connected: the disconnect that stop left until now.
            self->disconnect_now();
            self->update_sock_watch();
        }
    } else {
        if (error->domain == mosquittoErrorDomain())
            g_warning("failed to connect to MQTT server #%zu with error %i: %s", index, error->code, error->message);
        else
            g_warning("failed running asynchronous connect: %s", error->message);
        self->schedule_reconnect();
    }
    g_error_free(error);
}

gboolean MQTTClient::on_connack_timeout(gpointer p)
{
    auto* self = static_cast<MQTTClient*>(p);
    self->m_timerSrcId = 0;
    const int wait = self->m_config.keepalive > 0 ? self->m_config.keepalive : 60;
    g_warning("MQTT client %p got no CONNACK within %d seconds, disconnecting", p, wait);
    mosquitto_disconnect(self->m_mosq);
    self->update_sock_watch();
    self->schedule_reconnect();
    return G_SOURCE_REMOVE;
}

void MQTTClient::remove_timer()
{
    if (m_timerSrcId) {
        g_source_remove(m_timerSrcId);
        m_timerSrcId = 0;
    }
    m_reconnectScheduled = false;
}

void MQTTClient::schedule_reconnect()
{
    m_connected = false;
    remove_timer();
    if (g_cancellable_is_cancelled(m_connectCancellable))
        return;
    // A keep-alive of 0 must not make a client whose brokers all refuse spin: at least 1 s.
    guint delay = static_cast<guint>(m_config.keepalive > 1 ? m_config.keepalive : 1);
    if (m_connectedIndex == -1 && m_connectAttempts < m_config.servers.size()) {
        delay = 0;
        g_debug("MQTT client %p scheduling immediate reconnect for server switching", static_cast<void*>(this));
    }
    m_timerSrcId = g_timeout_add_seconds(delay, &MQTTClient::on_reconnect_timer, this);
    m_reconnectScheduled = true;
}

gboolean MQTTClient::on_reconnect_timer(gpointer p)
{
    auto* self = static_cast<MQTTClient*>(p);
    g_debug("MQTT client %p reconnect time up", p);
    self->m_reconnectScheduled = false;
    self->m_timerSrcId = 0;
    self->start_connect();
    return G_SOURCE_REMOVE;
}

void MQTTClient::remove_sock_watch()
{
    if (m_sockSrcId) {
        g_source_remove(m_sockSrcId);
        m_sockSrcId = 0;
    }
    if (m_sockChannel) {
        g_io_channel_unref(m_sockChannel);
        m_sockChannel = nullptr;
    }
}

bool MQTTClient::update_sock_watch()
{
    const int fd = m_mosq ? mosquitto_socket(m_mosq) : -1;
    if (m_sockChannel && g_io_channel_unix_get_fd(m_sockChannel) != fd)
        remove_sock_watch();
    if (fd < 0)
        return false;
    if (!m_sockChannel)
        m_sockChannel = g_io_channel_unix_new(fd);
    const bool want = mosquitto_want_write(m_mosq);
    if (want != m_sockWantWrite || !m_sockSrcId) {
        if (m_sockSrcId)
            g_source_remove(m_sockSrcId);
        int cond = G_IO_IN | G_IO_PRI | G_IO_ERR | G_IO_HUP | G_IO_NVAL;
        if (want)
            cond |= G_IO_OUT;
        m_sockSrcId = g_io_add_watch(m_sockChannel, static_cast<GIOCondition>(cond), &MQTTClient::on_sock_event, this);
        m_sockWantWrite = want;
    }
    return true;
}

gboolean MQTTClient::on_sock_event(GIOChannel*, GIOCondition cond, gpointer p)
{
    auto* self = static_cast<MQTTClient*>(p);
    sptr keep(self->m_self.lock()); // a listener may drop the last outside reference
    const guint me = self->m_sockSrcId;
    self->iterate_loop(cond);
    self->update_sock_watch();
    return self->m_sockSrcId == me && me != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean MQTTClient::on_housekeeping(gpointer p)
{
    auto* self = static_cast<MQTTClient*>(p);
    sptr keep(self->m_self.lock());
    const guint me = self->m_timerSrcId;
    self->iterate_loop(static_cast<GIOCondition>(0));
    self->update_sock_watch();
    return self->m_timerSrcId == me && me != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void MQTTClient::iterate_loop(GIOCondition cond)
{
    int rc = MOSQ_ERR_SUCCESS;
    int version = mosquitto_lib_version(nullptr, nullptr, nullptr);
    if (m_connected || version > 1005003) {
        if (cond & ~G_IO_OUT)
            rc = mosquitto_loop_read(m_mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && (cond & G_IO_OUT))
            rc = mosquitto_loop_write(m_mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(m_mosq);
    } else {
        rc = mosquitto_loop(m_mosq, 0, 1);
    }
    bool judge = true;
    switch (rc) {
    case MOSQ_ERR_SUCCESS:
        break;
    case MOSQ_ERR_NO_CONN:
        if (m_connected)
            g_critical("no low-level MQTT connection but MQTTClient is connected");
        else
            judge = false;
        break;
    case MOSQ_ERR_CONN_LOST:
        g_debug("MQTT client %p connection lost", static_cast<void*>(this));
        break;
    case MOSQ_ERR_TLS:
        g_warning("MQTT client %p failed with TLS error", static_cast<void*>(this));
        break;
    case MOSQ_ERR_ERRNO:
        g_warning("MQTT client failed with errno %i: %s", errno, g_strerror(errno));
        break;
    default:
        g_warning("MQTT client loop failed with unknown code %i: %s", rc, mosquitto_strerror(rc));
        break;
    }
    bool timedOut = false;
    if (judge && !m_pendingOps.empty()) {
        const int64_t now = g_get_monotonic_time();
        for (const auto& [mid, sent] : m_pendingOps) {
            if (now - sent > STALLED_OPERATION_USEC) {
                g_warning("MQTT operation (mid=%d) timed out after %li microseconds, disconnecting", mid,
                          static_cast<long>(now - sent));
                m_pendingOps.clear();
                mosquitto_disconnect(m_mosq);
                m_connected = false;
                timedOut = true;
                break;
            }
        }
    }
    if (m_connected)
        return;
    if (m_lingerSrcId)
        schedule_linger(0); // the connection is gone; nothing is left to flush
    else if ((rc != MOSQ_ERR_SUCCESS || timedOut) && !m_reconnectScheduled)
        schedule_reconnect();
}

void MQTTClient::cb_connect(mosquitto*, void* p, int rc)
{
    auto* self = static_cast<MQTTClient*>(p);
    g_debug("MQTT client %p connect (%i): %s", p, rc, mosquitto_connack_string(rc));
    if (rc != 0) {
        self->schedule_reconnect();
        return;
    }
    self->m_connectAttempts = 0;
    self->m_connectedIndex = static_cast<long>(self->m_serverIndex);
    const auto& s = self->m_config.servers[self->m_serverIndex];
    g_message("MQTT connected to server #%zu host %s port %d", self->m_serverIndex, s.host.c_str(), s.port);
    self->m_pendingOps.clear();
    self->m_connected = true;
    self->notify_connect(true);
    if (self->m_timerSrcId)
        g_source_remove(self->m_timerSrcId);
    self->m_reconnectScheduled = false;
    self->m_timerSrcId = g_timeout_add_seconds(HOUSEKEEPING_INTERVAL, &MQTTClient::on_housekeeping, self);
    self->subscribe_all();
}

void MQTTClient::cb_disconnect(mosquitto*, void* p, int rc)
{
    auto* self = static_cast<MQTTClient*>(p);
    g_debug("MQTT client %p disconnect (%i): %s", p, rc, rc == 0 ? "client initiated" : "unexpected");
    if (rc != 0) {
        const auto& s = self->m_config.servers[self->m_serverIndex];
        g_message("MQTT connection lost from server #%zu host %s port %d", self->m_serverIndex, s.host.c_str(), s.port);
    }
    // A reconnect that is already armed (a CONNACK wait that ran out) keeps its time.
    if (self->m_reconnectScheduled)
        self->m_connected = false;
    else
        self->schedule_reconnect();
    self->notify_connect(false);
}

void MQTTClient::subscribe_all()
{
    const std::string filter = m_actionTopicPrefix + "#";
    int mid = 0;
    int rc = mosquitto_subscribe(m_mosq, &mid, filter.c_str(), 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_warning("failed to subscribe to topic filter '%s' (%i): %s", filter.c_str(), rc, mosquitto_strerror(rc));
        return;
    }
    m_pendingOps[mid] = g_get_monotonic_time();
    g_message("subscribed to topic filter '%s' with message id %i", filter.c_str(), mid);
    update_sock_watch();
}

void MQTTClient::cb_subscribe(mosquitto*, void* p, int mid, int, const int*)
{
    auto* self = static_cast<MQTTClient*>(p);
    g_debug("MQTT client %p subscribed: message id %i", p, mid);
    if (self->m_pendingOps.erase(mid))
        g_debug("subscribe operation (mid=%d) is removed", mid);
    else
        g_warning("subscribe operation (mid=%d) not found in pending operations", mid);
    self->publish_connected();
}

void MQTTClient::cb_unsubscribe(mosquitto*, void* p, int mid)
{
    g_debug("MQTT client %p unsubscribed: message id %i", p, mid);
}

void MQTTClient::cb_publish(mosquitto*, void* p, int mid)
{
    auto* self = static_cast<MQTTClient*>(p);
    if (self->m_pendingOps.erase(mid))
        g_debug("publish operation (mid=%d) is removed", mid);
    else
        g_warning("publish operation (mid=%d) not found in pending operations", mid);
    g_debug("MQTT client %p published: message id %i", p, mid);
    if (mid == self->m_disconnectAfterMid)
        self->disconnect_now();
}

void MQTTClient::cb_message(mosquitto*, void* p, const mosquitto_message* msg)
{
    auto* self = static_cast<MQTTClient*>(p);
    const char* t = msg ? msg->topic : nullptr;
    g_debug("MQTT client %p received message on topic %s", p, t ? t : "(nil)");
    if (!t || strncmp(t, self->m_actionTopicPrefix.c_str(), self->m_actionTopicPrefix.size()) != 0)
        return;
    const std::string action = t + self->m_actionTopicPrefix.size();
    auto listeners = self->m_actionNotify;
    for (auto& fn : listeners)
        fn(action, msg->payload, msg->payloadlen);
}

void MQTTClient::cb_log(mosquitto*, void* p, int level, const char* text)
{
    GLogLevelFlags l;
    switch (level) {
    case MOSQ_LOG_INFO: l = G_LOG_LEVEL_INFO; break;
    case MOSQ_LOG_NOTICE: l = G_LOG_LEVEL_MESSAGE; break;
    case MOSQ_LOG_WARNING: l = G_LOG_LEVEL_WARNING; break;
    case MOSQ_LOG_ERR: l = G_LOG_LEVEL_CRITICAL; break;
    case MOSQ_LOG_DEBUG: l = G_LOG_LEVEL_DEBUG; break;
    default: l = G_LOG_LEVEL_WARNING; break;
    }
    g_log(nullptr, l, "MQTT client %p: %s", p, text ? text : "");
}

int MQTTClient::publish(int* mid, const std::string& t, int length, const void* payload, int qos, bool retain)
{
    if (length < 0 || (m_config.max_msg_size != 0 && m_config.max_msg_size < static_cast<uint64_t>(length)))
        return MOSQ_ERR_PAYLOAD_SIZE;
    int id = 0;
    int rc = mosquitto_publish(m_mosq, &id, t.c_str(), length, payload, qos, retain);
    if (mid)
        *mid = id;
    if (rc == MOSQ_ERR_SUCCESS) {
        m_pendingOps[id] = g_get_monotonic_time();
        g_debug("MQTT client %p published to topic filter '%s' with message id %d", static_cast<void*>(this), t.c_str(),
                id);
        update_sock_watch();
    }
    return rc;
}

bool MQTTClient::publish_status(const char* name, const void* payload, int length, int qos)
{
    if (qos < 0 || qos > 2) {
        g_critical("invalid QoS %i for a status message", qos);
        return false;
    }
    if (length < 0 || length >= INT_MAX) {
        g_critical("invalid status message length %i", length);
        return false;
    }
    if (!name || !*name) {
        g_critical("status message without a name");
        return false;
    }
    const std::string t = topic(std::string("status/") + name);
    int mid = 0;
    errno = 0;
    int rc = publish(&mid, t, length, payload, qos, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_warning("failed to publish to topic '%s' (%i): %s", t.c_str(), rc, resultText(rc, errno).c_str());
        return false;
    }
    g_message("published to topic '%s' with message id %i", t.c_str(), mid);
    return true;
}

void MQTTClient::publish_connected()
{
    JsonObjectOutput out;
    out << ConnectedMessage(m_deviceInfo);
    out.finish();
    if (out.failed()) {
        g_critical("failed building the connected message");
        return;
    }
    const std::string payload = out;
    const std::string t = topic("status/connected");
    int mid = 0;
    errno = 0;
    int rc = publish(&mid, t, static_cast<int>(payload.size()), payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_warning("failed to publish to topic '%s' (%i): %s", t.c_str(), rc, resultText(rc, errno).c_str());
        return;
    }
    g_message("published to topic '%s' with message id %i", t.c_str(), mid);
}

bool MQTTClient::publish_disconnected(const std::string& reason, int* mid)
{
    const std::string payload = build_disconnected_payload(reason);
    const std::string t = topic("status/disconnected");
    errno = 0;
    int rc = publish(mid, t, static_cast<int>(payload.size()), payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_warning("failed to publish to topic '%s' (%i): %s", t.c_str(), rc, resultText(rc, errno).c_str());
        g_warning("Failed to publish disconnected message");
        return false;
    }
    g_message("published to topic '%s' with message id %i", t.c_str(), mid ? *mid : 0);
    return true;
}

void MQTTClient::publish_disconnected_message(const std::string& reason)
{
    int mid = 0;
    publish_disconnected(reason, &mid);
}

void MQTTClient::disconnect_now()
{
    m_disconnectAfterMid = -1;
    if (m_mosq)
        mosquitto_disconnect(m_mosq);
}

void MQTTClient::stop(const std::string& reason)
{
    int mid = 0;
    const bool announced = m_connected && publish_disconnected(reason, &mid);
    g_cancellable_cancel(m_connectCancellable);
    if (announced)
        m_disconnectAfterMid = mid;
    // A running connect owns the instance: the disconnect, and the socket watch whose loop steps
    // would run beside the worker's TLS set-up, wait for its end (on_connect_task_done).
    if (m_connectRunning)
        return;
    if (!announced)
        disconnect_now();
    update_sock_watch();
}

void MQTTClient::stop_and_linger(const std::string& reason)
{
    stop(reason);
    if (m_connected)
        schedule_linger(LINGER_SECONDS);
}

void MQTTClient::schedule_linger(unsigned seconds)
{
    if (m_lingerSrcId)
        g_source_remove(m_lingerSrcId);
    if (!m_lingerRef)
        m_lingerRef = m_self.lock();
    m_lingerSrcId = seconds ? g_timeout_add_seconds(seconds, &MQTTClient::on_linger_end, this)
                            : g_idle_add(&MQTTClient::on_linger_end, this);
}

gboolean MQTTClient::on_linger_end(gpointer p)
{
    auto* self = static_cast<MQTTClient*>(p);
    g_debug("MQTT client %p linger end", p);
    self->m_lingerSrcId = 0;
    if (self->m_disconnectAfterMid != -1)
        self->disconnect_now(); // never acknowledged: leave anyway
    sptr last = std::move(self->m_lingerRef); // may be the last reference: dropped on return
    return G_SOURCE_REMOVE;
}
