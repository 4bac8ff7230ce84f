#include "device/resac/http/HttpRequestAsync.h"

#include "device/resac/http/internal/Curl.h"
#include "device/resac/http/internal/HttpFactoryAccess.h"

#include "utils/QOVError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

static void sleepMs(long ms)
{
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

HttpRequestAsync::HttpRequestAsync(const URI& uri, HttpRequestMultiplex* multiplex, const URI& initiator, int line)
    : HttpRequest(uri, multiplex->factory(), multiplex->share(), initiator, line), m_pMultiplex(multiplex)
{
}

HttpRequestAsync::~HttpRequestAsync()
{
    if (m_nState != STATE_IDLE && m_nState != STATE_COMPLETE) {
        try {
            m_pMultiplex->remove(this);
        } catch (...) {
        }
    }
}

void HttpRequestAsync::close()
{
    if (m_nState != STATE_IDLE && m_nState != STATE_COMPLETE)
        m_pMultiplex->remove(this);
    m_bFinished = false;
    m_nResult = 0;
    HttpRequest::close();
}

bool HttpRequestAsync::isRegistered() const
{
    return m_pMultiplex->isRegistered(this);
}

void HttpRequestAsync::startAndRegister()
{
    startNewRequest();
    m_pMultiplex->add(this);
}

void HttpRequestAsync::installOwnSink()
{
    m_strResponseBody.clear();
    m_oResponse.status = [this](int, long length) {
        // A HEAD answer announces the length of the body a GET would get, and carries none.
        if (length > 0 && method() != "HEAD") {
            if (static_cast<size_t>(length) > MAX_BODY_SIZE)
                throw QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big");
            m_strResponseBody.reserve(static_cast<size_t>(length));
        }
    };
    m_oResponse.sink = [this](const void* data, size_t n) {
        if (m_strResponseBody.size() + n > MAX_BODY_SIZE)
            throw QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big");
        m_strResponseBody.append(static_cast<const char*>(data), n);
        return true;
    };
}

void HttpRequestAsync::open(Sink sink, StatusCallback status, ProgressCallback* progress, double weight)
{
    m_oResponse.sink = std::move(sink);
    m_oResponse.status = std::move(status);
    m_oResponse.progress = progress;
    m_oResponse.weight = weight;
    startAndRegister();
}

void HttpRequestAsync::open(ProgressCallback* progress, double weight)
{
    installOwnSink();
    m_oResponse.progress = progress;
    m_oResponse.weight = weight;
    startAndRegister();
}

void HttpRequestAsync::send(Sink sink, StatusCallback status, Source source, Rewind rewind,
                            const std::string& contentType, int64_t length, ProgressCallback* progress, double weight)
{
    if (sink || status) {
        m_oResponse.sink = std::move(sink);
        m_oResponse.status = std::move(status);
    }
    m_oBody.source = std::move(source);
    m_oBody.rewind = std::move(rewind);
    m_oBody.length = length;
    m_oBody.sent = 0;
    m_oBody.exception = nullptr;
    bool uploadOnly = method() == "PUT" || method() == "DELETE";
    m_oResponse.progress = progress;
    m_oBody.progress = progress;
    m_oResponse.weight = uploadOnly ? 0.0 : weight * 0.5;
    m_oBody.weight = uploadOnly ? weight : weight * 0.5;
    setBodyOptions(length, contentType, -1);
    startAndRegister();
}

void HttpRequestAsync::send(Source source, Rewind rewind, const std::string& contentType, int64_t length,
                            ProgressCallback* progress, double weight)
{
    installOwnSink();
    Sink sink = m_oResponse.sink;
    StatusCallback status = m_oResponse.status;
    send(std::move(sink), std::move(status), std::move(source), std::move(rewind), contentType, length, progress,
         weight);
}

void HttpRequestAsync::send(std::string&& body, const std::string& contentType, ProgressCallback* progress,
                            double weight)
{
    installOwnSink();
    m_strRequestBody = std::move(body);
    m_nBodyPos = 0;
    setAuthorizationBody(m_strRequestBody, contentType);
    Sink sink = m_oResponse.sink;
    StatusCallback status = m_oResponse.status;
    int64_t length = static_cast<int64_t>(m_strRequestBody.size());
    send(
        std::move(sink), std::move(status),
        [this](void* buf, size_t n) {
            size_t k = std::min<size_t>(n, m_strRequestBody.size() - m_nBodyPos);
            memcpy(buf, m_strRequestBody.data() + m_nBodyPos, k);
            m_nBodyPos += k;
            return k;
        },
        [this](long offset) {
            if (offset < 0 || static_cast<size_t>(offset) > m_strRequestBody.size())
                return false;
            m_nBodyPos = static_cast<uint64_t>(offset);
            return true;
        },
        contentType, length, progress, weight);
}

bool HttpRequestAsync::complete()
{
    if (!m_bFinished) {
        if (m_nState == STATE_COMPLETE)
            throw QOVError(QOVError::INPUT_BAD_STATE, "Request already done");
        if (m_nState == STATE_IDLE)
            throw QOVError(QOVError::INPUT_BAD_STATE, "Request not started");
        return false;
    }
    m_bFinished = false;
    int result = m_nResult;
    m_nResult = 0;
    if (m_pFactory && sendCookies() && m_nState >= STATE_ERROR_HEADERS) {
        auto it = responseHeaders().find("Set-Cookie");
        if (it != responseHeaders().end())
            httpfactory::setCookies(m_pFactory, it->second, currentURI());
    }
    completeTransfer(result);
    if (retryRequest()) {
        bool canRetry = true;
        if (m_oBody.source && m_oBody.sent > 0) {
            if (!m_oBody.rewind || !m_oBody.rewind(0))
                canRetry = false;
            else
                m_oBody.sent = 0;
        }
        if (canRetry) {
            m_oResponse.buffer.clear();
            m_nBodyPos = 0;
            m_strResponseBody.clear();
            m_pMultiplex->add(this);
            return false;
        }
        return true;
    }
    if (m_oResponse.sink && m_nStatusCode >= 300) {
        if (m_oResponse.status)
            m_oResponse.status(m_nStatusCode, static_cast<long>(m_oResponse.buffer.size()));
        if (!m_oResponse.buffer.empty()) {
            m_oResponse.sink(m_oResponse.buffer.data(), m_oResponse.buffer.size());
            m_oResponse.buffer.clear();
        }
    }
    return true;
}

bool HttpRequestAsync::done()
{
    return complete();
}

bool HttpRequestAsync::done(std::string& body)
{
    if (!complete())
        return false;
    body = std::move(m_strResponseBody);
    m_strResponseBody.clear();
    return true;
}

HttpRequestMultiplex::HttpRequestMultiplex(ResourceFactory* factory, CURLSH* share)
    : m_pFactory(factory), m_pShare(share), m_pMulti(resac::curl::multi_init())
{
    if (!m_pMulti)
        throw QOVError(QOVError::NET_NO_RESOURCE);
    resac::curl::multi_setopt(m_pMulti, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

HttpRequestMultiplex::~HttpRequestMultiplex()
{
    for (HttpRequestAsync* r : m_vRequests)
        resac::curl::multi_remove_handle(m_pMulti, r->m_pCurl);
    resac::curl::multi_cleanup(m_pMulti);
}

std::unique_ptr<HttpRequestAsync> HttpRequestMultiplex::newHttpRequest(const URI& uri, const URI& initiator, int line)
{
    return std::make_unique<HttpRequestAsync>(uri, this, initiator, line);
}

bool HttpRequestMultiplex::isRegistered(const HttpRequestAsync* request) const
{
    return std::find(m_vRequests.begin(), m_vRequests.end(), request) != m_vRequests.end();
}

void HttpRequestMultiplex::add(HttpRequestAsync* request)
{
    if (isRegistered(request))
        return;
    if (resac::curl::multi_add_handle(m_pMulti, request->m_pCurl) != CURLM_OK)
        throw QOVError(QOVError::NET_NO_RESOURCE);
    request->m_nState = HttpRequest::STATE_SENT;
    m_vRequests.push_back(request);
}

void HttpRequestMultiplex::remove(HttpRequestAsync* request)
{
    auto it = std::find(m_vRequests.begin(), m_vRequests.end(), request);
    if (it == m_vRequests.end())
        return;
    m_vRequests.erase(it);
    resac::curl::multi_remove_handle(m_pMulti, request->m_pCurl);
}

bool HttpRequestMultiplex::wait(int timeoutMs, unsigned& count)
{
    count = static_cast<unsigned>(m_vRequests.size());
    if (count == 0)
        return false;
    for (;;) {
        int running = 0;
        if (resac::curl::multi_perform(m_pMulti, &running) != CURLM_OK)
            throw QOVError(QOVError::NET_NO_RESOURCE);
        if (static_cast<unsigned>(running) != count) {
            int left = 0;
            bool any = false;
            while (CURLMsg* msg = resac::curl::multi_info_read(m_pMulti, &left)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                auto it = std::find_if(m_vRequests.begin(), m_vRequests.end(),
                                       [&](HttpRequestAsync* r) { return r->m_pCurl == msg->easy_handle; });
                if (it == m_vRequests.end())
                    continue;
                HttpRequestAsync* r = *it;
                r->m_bFinished = true;
                r->m_nState = HttpRequest::STATE_COMPLETE;
                r->m_nResult = msg->data.result;
                m_vRequests.erase(it);
                --count;
                any = true;
                if (resac::curl::multi_remove_handle(m_pMulti, r->m_pCurl) != CURLM_OK)
                    throw QOVError(QOVError::NET_NO_RESOURCE);
            }
            if (any)
                return true;
        }
        if (timeoutMs == 0)
            return false;
        int ready = 0;
        if (resac::curl::multi_wait(m_pMulti, nullptr, 0, timeoutMs, &ready) != CURLM_OK)
            throw QOVError(QOVError::NET_NO_RESOURCE);
        if (ready == 0 || count == 0)
            return false;
    }
}

HttpRequestPool::HttpRequestPool(unsigned maximum, ResourceFactory* factory, CURLSH* share)
    : m_nMaximum(maximum), m_oMultiplex(factory, share)
{
    if (maximum == 0)
        throw QOVError(QOVError::INPUT_NOT_VALID, "max streams must be positive");
}

HttpRequestPool::~HttpRequestPool()
{
    try {
        flush();
    } catch (const std::exception&) {
    }
    m_lRunning.clear();
    m_vIdle.clear();
}

std::unique_ptr<HttpRequestAsync> HttpRequestPool::newHttpRequest(const std::string& method, const URI& uri,
                                                                  const URI& initiator, int line)
{
    std::unique_ptr<HttpRequestAsync> r;
    if (m_vIdle.empty()) {
        while (m_lRunning.size() >= m_nMaximum && m_vIdle.empty())
            run();
    }
    if (!m_vIdle.empty()) {
        r = std::move(m_vIdle.back());
        m_vIdle.pop_back();
    } else {
        r = m_oMultiplex.newHttpRequest(URI(), URI(), -1);
        r->setVerbose(m_pLogger);
        r->setMinExpectLength(m_nMinExpectLength);
        if (m_pCredentials)
            r->setCredentials(m_pCredentials);
    }
    r->setMethod(method);
    r->setURI(uri);
    r->setInitiator(initiator, line);
    return r;
}

void HttpRequestPool::push(std::unique_ptr<HttpRequestAsync>&& request, Handler handler)
{
    // An unopened request is never registered, so nothing would ever finish it.
    if (!request || !request->isRegistered())
        throw QOVError(QOVError::INPUT_BAD_STATE, "Request not started");
    try {
        while (m_lRunning.size() >= m_nMaximum)
            run();
    } catch (const std::exception&) {
        std::exception_ptr e = std::current_exception();
        if (handler) {
            try {
                handler(std::move(request), std::string(), e);
            } catch (const std::exception&) {
            }
        } else {
            release(std::move(request));
        }
        return;
    }
    m_lRunning.push_back(RunningRequest{std::move(request), std::move(handler)});
}

void HttpRequestPool::run()
{
    for (;;) {
        unsigned count = 0;
        if (!m_oMultiplex.wait(1000, count)) {
            sleepMs(10);
            continue;
        }
        std::list<DoneRequest> done;
        for (auto it = m_lRunning.begin(); it != m_lRunning.end();) {
            std::string body;
            std::exception_ptr error;
            bool finished = false;
            try {
                finished = it->request->done(body);
            } catch (const std::exception&) {
                error = std::current_exception();
                finished = true;
            }
            if (finished) {
                done.push_back(DoneRequest{std::move(it->request), std::move(it->handler), std::move(body), error});
                it = m_lRunning.erase(it);
            } else {
                ++it;
            }
        }
        if (done.empty())
            continue;
        for (DoneRequest& d : done) {
            if (!d.handler) {
                release(std::move(d.request));
                continue;
            }
            try {
                d.handler(std::move(d.request), d.body, d.error);
            } catch (const std::exception&) {
            }
        }
        return;
    }
}

void HttpRequestPool::flush()
{
    try {
        while (!m_lRunning.empty())
            run();
    } catch (const std::exception&) {
        std::exception_ptr e = std::current_exception();
        while (!m_lRunning.empty()) {
            RunningRequest r = std::move(m_lRunning.front());
            m_lRunning.pop_front();
            if (r.handler) {
                try {
                    r.handler(std::move(r.request), std::string(), e);
                } catch (const std::exception&) {
                }
            } else {
                release(std::move(r.request));
            }
        }
    }
}

void HttpRequestPool::release(std::unique_ptr<HttpRequestAsync>&& request)
{
    if (!request)
        return;
    request->close();
    m_vIdle.push_back(std::move(request));
}
