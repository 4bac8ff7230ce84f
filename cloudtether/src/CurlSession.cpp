#include "cloudtether/src/CurlSession.h"

#include "cloudtether/src/Certificates.h"
#include "cloudtether/src/internal/HandOver.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstring>

std::atomic<bool> CurlSession::verbose_enable{false};

// What one queued transfer carries: everything the worker reads besides the handle.
struct CurlSession::TaskData {
    sptr session;
    CurlMessage message;
    std::string cert_file, key_file;
    Callback callback;
    void* user_data;
    GProxyResolver* resolver = nullptr; // taken when the transfer starts
    bool closedAtQueue = false;         // refused by a closed session, never given to a worker
    ~TaskData()
    {
        if (resolver)
            g_object_unref(resolver);
    }
};

namespace {

CURL* handle(void* p) { return static_cast<CURL*>(p); }

size_t headerCallback(char* buffer, size_t size, size_t nitems, void* userdata)
{
    static_cast<CurlMessage*>(userdata)->on_header(buffer, size * nitems);
    return size * nitems;
}

size_t writeCallback(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    return static_cast<CurlMessage*>(userdata)->on_write(ptr, size * nmemb) ? size * nmemb : 0;
}

void freeMessage(gpointer p) { delete static_cast<CurlMessage*>(p); }

} // namespace

GQuark CurlSession::libcurl_error_domain() { return g_quark_from_static_string("libcurl-error-quark"); }

CurlSession::sptr CurlSession::create()
{
    sptr s(new CurlSession());
    s->m_self = s;
    return s;
}

CurlSession::CurlSession()
{
    m_curl = curl_easy_init();
    m_lastResult = m_curl ? CURLE_OK : CURLE_FAILED_INIT;
    m_userAgent = "cloudtether/1.1";
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    if (v && v->version)
        m_userAgent += std::string(" libcurl/") + v->version;
    m_caFile = get_openssl_default_cert_file();
    m_proxyResolver = g_proxy_resolver_get_default();
    if (m_proxyResolver)
        g_object_ref(m_proxyResolver);
}

CurlSession::~CurlSession()
{
    // Queued transfers are dropped without their callbacks.
    for (GTask* t : m_pending)
        g_object_unref(t);
    if (m_curl)
        curl_easy_cleanup(handle(m_curl));
    curl_slist_free_all(m_headerList);
    if (m_proxyResolver)
        g_object_unref(m_proxyResolver);
}

bool CurlSession::set_client_cert(const std::string& cert_file, const std::string& key_file)
{
    if (cert_file.empty()) {
        m_clientCert.clear();
        m_clientKey.clear();
        return true;
    }
    Certificate cert;
    if (!cert.load_pem_file(cert_file)) {
        g_warning("invalid client certificate: %s", cert.error.c_str());
        return false;
    }
    if (!cert.check_private_key(key_file)) {
        g_warning("private key %s does not match certificate %s: %s", key_file.c_str(), cert_file.c_str(),
                  cert.error.c_str());
        return false;
    }
    m_clientCert = cert_file;
    m_clientKey = key_file;
    return true;
}

void CurlSession::set_proxy_resolver(GProxyResolver* resolver)
{
    if (resolver)
        g_object_ref(resolver);
    if (m_proxyResolver)
        g_object_unref(m_proxyResolver);
    m_proxyResolver = resolver;
}

std::string CurlSession::get_error() const
{
    if (m_errorBuf[0])
        return m_errorBuf;
    return curl_easy_strerror(static_cast<CURLcode>(m_lastResult));
}

void CurlSession::clear_error()
{
    m_errorBuf[0] = '\0';
    m_lastResult = CURLE_OK;
}

void CurlSession::get_url_async(const CurlMessage& message, GCancellable* cancellable, Callback callback,
                                void* user_data)
{
    sptr self(m_self); // throws std::bad_weak_ptr when not owned by a shared pointer
    GTask* task = g_task_new(nullptr, cancellable, &CurlSession::get_url_cb, nullptr);
    g_task_set_return_on_cancel(task, FALSE);
    auto* data = new TaskData{std::move(self), message, m_clientCert, m_clientKey, callback, user_data};
    g_task_set_task_data(task, data, [](gpointer p) {
        cloudtether::takeOver(p); // the last reference may go on either thread
        delete static_cast<TaskData*>(p);
    });
    if (m_closed) {
        // Answered from the main loop as every transfer is; m_busy stays as it is.
        data->closedAtQueue = true;
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the HTTPS session is closed");
        g_object_unref(task);
        return;
    }
    if (m_busy) {
        m_pending.push_back(task);
        return;
    }
    m_busy = true;
    start_task(task);
}

void CurlSession::start_task(GTask* task)
{
    auto* data = static_cast<TaskData*>(g_task_get_task_data(task));
    // The worker gets its own reference to the resolver in force now.
    data->resolver = m_proxyResolver ? static_cast<GProxyResolver*>(g_object_ref(m_proxyResolver)) : nullptr;
    m_running = task;
    cloudtether::handOver(data);
    g_task_run_in_thread(task, &CurlSession::task_run);
    g_object_unref(task);
}

void CurlSession::close()
{
    for (GTask* t : m_pending)
        g_object_unref(t);
    m_pending.clear();
    if (m_running)
        static_cast<TaskData*>(g_task_get_task_data(m_running))->callback = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_transferLock);
        m_closed = true; // the progress callback aborts a running transfer on this
        m_transferDone.wait(lock, [this] { return !m_inTransfer; });
    }
    // No worker can enter libcurl any more: the handle and its connection go now, on this thread.
    if (m_curl) {
        curl_easy_cleanup(handle(m_curl));
        m_curl = nullptr;
    }
}

int CurlSession::init()
{
    CURL* c = handle(m_curl);
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(c, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, m_errorBuf);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_AUTOREFERER, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_USERAGENT, m_userAgent.c_str());
    // Servers are always verified, peer and host name, against the CA file.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, m_caFile.empty() ? nullptr : m_caFile.c_str());
    m_lastResult = rc;
    m_initialized = rc == CURLE_OK;
    return rc;
}

int CurlSession::setup_context(TaskData& data, CurlMessage& response, GCancellable* cancellable, GError** proxy_error)
{
    CURL* c = handle(m_curl);
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    for (const auto& h : response.req_headers) {
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* next = curl_slist_append(m_headerList, line.c_str());
        if (!next) {
            m_lastResult = CURLE_OUT_OF_MEMORY;
            return m_lastResult;
        }
        m_headerList = next;
    }
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(c, opt, value);
    };
    set(CURLOPT_VERBOSE, verbose_enable ? 1L : 0L);
    set(CURLOPT_HEADERFUNCTION, headerCallback);
    set(CURLOPT_HEADERDATA, &response);
    set(CURLOPT_WRITEFUNCTION, writeCallback);
    set(CURLOPT_WRITEDATA, &response);
    set(CURLOPT_TIMEOUT, static_cast<long>(response.timeout));
    set(CURLOPT_HTTPHEADER, m_headerList);
    std::string cert = data.cert_file;
    if (!cert.empty()) {
        if (cert[0] != '/')
            cert = "./" + cert; // libcurl takes a bare name for a certificate store entry
        set(CURLOPT_SSLCERTTYPE, "PEM");
        set(CURLOPT_SSLCERT, cert.c_str());
        set(CURLOPT_SSLKEYTYPE, "PEM");
        set(CURLOPT_SSLKEY, data.key_file.c_str());
        set(CURLOPT_KEYPASSWD, "");
    }
    if (rc != CURLE_OK) {
        m_lastResult = rc;
        return rc;
    }
    std::string proxy;
    if (data.resolver) {
        gchar** proxies = g_proxy_resolver_lookup(data.resolver, response.url.c_str(), cancellable, proxy_error);
        if (!proxies) {
            m_lastResult = CURLE_COULDNT_RESOLVE_PROXY;
            return m_lastResult;
        }
        if (proxies[0] && strcmp(proxies[0], "direct://") != 0)
            proxy = proxies[0];
        g_strfreev(proxies);
    }
    // An empty proxy means none at all, whatever the environment says.
    set(CURLOPT_PROXY, proxy.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_URL, response.url.c_str());
    m_lastResult = rc;
    return rc;
}

void CurlSession::reset_context()
{
    CURL* c = handle(m_curl);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_SSLCERT, nullptr);
    curl_easy_setopt(c, CURLOPT_SSLKEY, nullptr);
    curl_easy_setopt(c, CURLOPT_KEYPASSWD, nullptr);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, nullptr);
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
}

void CurlSession::task_run(GTask* task, gpointer, gpointer task_data, GCancellable* cancellable)
{
    auto* data = static_cast<TaskData*>(task_data);
    cloudtether::takeOver(data);
    // Everything the main context reads of the result is made before it is handed over.
    auto fail = [&](GError* error) {
        cloudtether::handOver(data);
        g_task_return_error(task, error);
    };
    if (g_cancellable_is_cancelled(cancellable)) {
        fail(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the transfer was cancelled"));
        return;
    }
    CurlSession* s = data->session.get();
    {
        std::lock_guard<std::mutex> lock(s->m_transferLock);
        if (s->m_closed) {
            fail(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the HTTPS session is closed"));
            return;
        }
        s->m_inTransfer = true;
    }
    // Everything up to the end of this block may touch the handle; close() waits for its end.
    struct Leave {
        CurlSession* s;
        ~Leave()
        {
            std::lock_guard<std::mutex> lock(s->m_transferLock);
            s->m_inTransfer = false;
            s->m_transferDone.notify_all();
        }
    };
    auto* response = new CurlMessage(std::move(data->message));
    int rc = CURLE_OK;
    GError* proxyError = nullptr;
    std::string text;
    {
        Leave leave{s};
        s->clear_error();
        if (!s->m_curl) {
            delete response;
            fail(g_error_new_literal(libcurl_error_domain(), CURLE_FAILED_INIT, "curl_easy_init() failed"));
            return;
        }
        rc = s->m_initialized ? CURLE_OK : s->init();
        if (rc == CURLE_OK)
            rc = s->setup_context(*data, *response, cancellable, &proxyError);
        if (rc == CURLE_OK) {
            curl_easy_setopt(handle(s->m_curl), CURLOPT_NOPROGRESS, 0L);
            // Called at least once a second while the transfer runs, also while nothing arrives.
            curl_xferinfo_callback progress = [](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                auto* t = static_cast<GTask*>(p);
                const CurlSession* session = static_cast<TaskData*>(g_task_get_task_data(t))->session.get();
                return session->m_closed || g_cancellable_is_cancelled(g_task_get_cancellable(t)) ? 1 : 0;
            };
            curl_easy_setopt(handle(s->m_curl), CURLOPT_XFERINFOFUNCTION, progress);
            curl_easy_setopt(handle(s->m_curl), CURLOPT_XFERINFODATA, task);
            rc = curl_easy_perform(handle(s->m_curl));
            s->m_lastResult = rc;
        }
        if (rc == CURLE_OK) {
            long code = 0;
            curl_easy_getinfo(handle(s->m_curl), CURLINFO_RESPONSE_CODE, &code);
            response->status = static_cast<int>(code);
            const char* type = nullptr;
            if (curl_easy_getinfo(handle(s->m_curl), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
                response->content_type = type;
            response->resp_end_tstamp = g_get_real_time() / G_USEC_PER_SEC;
        }
        text = s->get_error();
        s->reset_context();
        // The worker is a pool thread that may exit at any time, also while the process exits:
        // after OpenSSL's exit-time clean-up its thread state (the random generators) is freed
        // by nobody. Released here, before the answer lets the caller go on.
        OPENSSL_thread_stop();
    }
    if (rc == CURLE_OK) {
        cloudtether::handOver(data);
        g_task_return_pointer(task, response, freeMessage);
        return;
    }
    delete response;
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        if (proxyError)
            g_error_free(proxyError);
        fail(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the transfer was cancelled"));
        return;
    }
    fail(proxyError ? proxyError : g_error_new(libcurl_error_domain(), rc, "%s", text.c_str()));
}

void CurlSession::get_url_cb(GObject*, GAsyncResult* result, gpointer)
{
    GTask* task = G_TASK(result);
    auto* data = static_cast<TaskData*>(g_task_get_task_data(task));
    cloudtether::takeOver(data);
    sptr session = data->session;
    GError* error = nullptr;
    auto* response = static_cast<CurlMessage*>(g_task_propagate_pointer(task, &error));
    if (data->callback)
        data->callback(session, response, error, data->user_data);
    const bool refused = data->closedAtQueue;
    cloudtether::handOver(data); // GLib's worker may drop the last reference to the task
    if (refused) {
        delete response;
        g_error_free(error);
        return;
    }
    session->m_running = nullptr;
    if (session->m_pending.empty()) {
        session->m_busy = false;
    } else {
        GTask* next = session->m_pending.front();
        session->m_pending.pop_front();
        session->start_task(next);
    }
    delete response;
    if (error)
        g_error_free(error);
}
