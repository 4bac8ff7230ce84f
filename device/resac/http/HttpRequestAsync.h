// HttpRequestAsync, HttpRequestMultiplex, HttpRequestPool: non-blocking HTTP requests driven on one
// shared libcurl multi handle, and a pool that runs up to a fixed number of them at once and hands
// each finished one to its completion handler. No threads: transfers advance and handlers run only
// inside the calls of the thread that owns the pool (or multiplex). No locks.
#pragma once

#include "device/resac/http/HttpRequest.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

typedef void CURLM;
class HttpRequestMultiplex;

class HttpRequestAsync : public HttpRequest {
public:
    HttpRequestAsync(const URI& uri, HttpRequestMultiplex* multiplex, const URI& initiator, int line);
    ~HttpRequestAsync() override;

    // Registers the request with the multiplex; the body goes to sink (or to the request's own string).
    void open(Sink sink, StatusCallback status, ProgressCallback* progress, double weight);
    void open(ProgressCallback* progress, double weight);
    void send(Sink sink, StatusCallback status, Source source, Rewind rewind, const std::string& contentType,
              int64_t length, ProgressCallback* progress, double weight);
    void send(Source source, Rewind rewind, const std::string& contentType, int64_t length, ProgressCallback* progress,
              double weight);
    void send(std::string&& body, const std::string& contentType, ProgressCallback* progress, double weight);

    // True once complete (throws the transfer's error); false while running or re-sent for a retry.
    // QOVError 50 "Request not started" / "Request already done".
    bool done();
    bool done(std::string& body);

    void close() override;

    // Whether the request is registered with its multiplex (opened or sent, not yet finished).
    bool isRegistered() const;

private:
    friend class HttpRequestMultiplex;
    void startAndRegister();
    bool complete();
    void installOwnSink();
    void installOwnBody();

    HttpRequestMultiplex* m_pMultiplex;
    bool m_bFinished = false;
    int m_nResult = 0;
    uint64_t m_nBodyPos = 0;
    std::string m_strRequestBody;
    std::string m_strResponseBody;
};

class HttpRequestMultiplex {
public:
    HttpRequestMultiplex(ResourceFactory* factory, CURLSH* share);
    ~HttpRequestMultiplex();
    HttpRequestMultiplex(const HttpRequestMultiplex&) = delete;
    HttpRequestMultiplex& operator=(const HttpRequestMultiplex&) = delete;

    std::unique_ptr<HttpRequestAsync> newHttpRequest(const URI& uri, const URI& initiator, int line);
    void add(HttpRequestAsync* request);
    void remove(HttpRequestAsync* request);
    bool isRegistered(const HttpRequestAsync* request) const;
    // Drives every registered transfer; true when some finished. count := registered requests.
    bool wait(int timeoutMs, unsigned& count);

    ResourceFactory* factory() const { return m_pFactory; }
    CURLSH* share() const { return m_pShare; }

private:
    ResourceFactory* m_pFactory;
    CURLSH* m_pShare;
    CURLM* m_pMulti;
    std::vector<HttpRequestAsync*> m_vRequests; // not owned
};

class HttpRequestPool {
public:
    using Handler = std::function<void(std::unique_ptr<HttpRequestAsync>&&, const std::string&, std::exception_ptr)>;

    struct RunningRequest {
        std::unique_ptr<HttpRequestAsync> request;
        Handler handler;
    };
    struct DoneRequest {
        std::unique_ptr<HttpRequestAsync> request;
        Handler handler;
        std::string body;
        std::exception_ptr error;
    };

    // QOVError 49 "max streams must be positive" for a maximum of 0.
    HttpRequestPool(unsigned maximum, ResourceFactory* factory, CURLSH* share);
    ~HttpRequestPool();

    void setVerbose(const qovlog::LoggerPtr& logger) { m_pLogger = logger; }
    void setMinExpectLength(long length) { m_nMinExpectLength = length; }
    void setCredentials(const Credentials::Ptr& credentials) { m_pCredentials = credentials; }

    std::unique_ptr<HttpRequestAsync> newHttpRequest(const std::string& method, const URI& uri, const URI& initiator,
                                                     int line);
    // Queues an opened or sent request (QOVError 50 "Request not started" otherwise: it would
    // never finish). Runs the pool while it is full.
    void push(std::unique_ptr<HttpRequestAsync>&& request, Handler handler);
    void run();
    void flush();
    void release(std::unique_ptr<HttpRequestAsync>&& request);

    size_t running() const { return m_lRunning.size(); }
    size_t idle() const { return m_vIdle.size(); }

private:
    unsigned m_nMaximum;
    qovlog::LoggerPtr m_pLogger;
    HttpRequestMultiplex m_oMultiplex;
    std::vector<std::unique_ptr<HttpRequestAsync>> m_vIdle;
    std::list<RunningRequest> m_lRunning;
    int64_t m_nMinExpectLength = 0x4000;
    Credentials::Ptr m_pCredentials;
};
