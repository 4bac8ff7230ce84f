// CurlSession: the connector's shared HTTPS session. Each GET runs in a GLib worker, one transfer at
// a time in queue order, and is answered on the main loop of the thread that queued it. Made only by
// create(); every public operation is main-thread only.
#pragma once

#include "cloudtether/src/CurlMessage.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class CurlSession {
public:
    using sptr = std::shared_ptr<CurlSession>;
    // Exactly one of response and error is set; both live only for the call.
    using Callback = void (*)(sptr session, const CurlMessage* response, const GError* error, void* user_data);

    static sptr create();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // "libcurl-error-quark": transfer failures with libcurl's result codes.
    static GQuark libcurl_error_domain();
    // Turns on libcurl's verbose trace for transfers that start afterwards.
    static std::atomic<bool> verbose_enable; // read by the workers

    // Empty cert: no client certificate. Otherwise both must load and match (warnings on failure;
    // the stored pair is then unchanged). Queued transfers keep the pair they were queued with.
    bool set_client_cert(const std::string& cert_file, const std::string& key_file);
    // Takes a reference; null: no proxy at all. Affects transfers that start afterwards.
    void set_proxy_resolver(GProxyResolver* resolver);
    // The CA certificates that authenticate servers; OpenSSL's default file unless set.
    void set_ca_file(const std::string& ca_file) { m_caFile = ca_file; }
    // Throws std::bad_weak_ptr when the session is not owned by a shared pointer. Cancelling the
    // cancellable drops a queued transfer and aborts a running one (within a second); either way the
    // callback gets G_IO_ERROR_CANCELLED.
    void get_url_async(const CurlMessage& message, GCancellable* cancellable, Callback callback, void* user_data);
    // For the owner that goes before the process ends: drops the queued transfers, aborts the running
    // one and returns once no worker is inside libcurl and the connection is closed, so nothing of
    // libcurl or OpenSSL runs while the process exits. No callback runs after this; later transfers
    // fail with G_IO_ERROR_CANCELLED.
    void close();

    std::string get_error() const;
    void clear_error();
    const std::string& user_agent() const { return m_userAgent; }

private:
    struct TaskData;
    CurlSession();
    static void task_run(GTask* task, gpointer source, gpointer data, GCancellable* cancellable);
    static void get_url_cb(GObject* source, GAsyncResult* result, gpointer user_data);
    void start_task(GTask* task);
    int init();
    int setup_context(TaskData& data, CurlMessage& response, GCancellable* cancellable, GError** proxy_error);
    void reset_context();

    std::weak_ptr<CurlSession> m_self;
    bool m_initialized = false;
    std::string m_userAgent;
    std::string m_clientCert, m_clientKey;
    std::string m_caFile;
    GProxyResolver* m_proxyResolver = nullptr;
    void* m_curl = nullptr; // CURL*
    bool m_busy = false;
    GTask* m_running = nullptr;   // the task given to a worker, until its callback
    std::deque<GTask*> m_pending; // one reference each
    struct curl_slist* m_headerList = nullptr;
    char m_errorBuf[256] = "";
    int m_lastResult = 0; // CURLcode
    // close() waits on these until the worker has left libcurl.
    std::mutex m_transferLock;
    std::condition_variable m_transferDone;
    bool m_inTransfer = false;
    std::atomic<bool> m_closed{false};
};
