// HttpRequestSimple: the blocking HTTP request. The calling thread drives libcurl through a multi
// handle of the request's own; send() stops when the body begins, perform() runs the whole transfer.
// AutoHttpRequest reuses one request for successive requests within a scope. One thread at a time.
#pragma once

#include "device/resac/http/HttpRequest.h"

#include <atomic>
#include <list>
#include <memory>
#include <string>

typedef void CURLM;
class ResAc;

class HttpRequestSimple : public HttpRequest {
public:
    // One part of a multipart/form-data upload.
    struct PostData {
        int kind = 0; // 1: file part; otherwise a value part
        std::string name;
        std::string value;
        URI uri;
        std::string fileName;
        std::string contentType;
    };
    using ListPostData = std::list<PostData>;

    HttpRequestSimple(const URI& uri, const URI& initiator, int line, ResourceFactory* factory, CURLSH* share);
    ~HttpRequestSimple() override;

    // Returns the final status once the response headers are in (body left to read()).
    int send();
    int send(Source source, Rewind rewind, const std::string& contentType, int64_t length, ProgressCallback* progress,
             double weight);
    int send(const std::string& body, const std::string& contentType, ProgressCallback* progress, double weight);

    // Whole transfer. Without arguments the body collects in the internal buffer (<= 16 MiB).
    int perform();
    int perform(Sink sink, StatusCallback status, ProgressCallback* progress, double weight);
    int perform(std::string& response, ProgressCallback* progress, double weight);
    int perform(Sink sink, StatusCallback status, Source source, Rewind rewind, const std::string& contentType,
                int64_t length, ProgressCallback* progress, double weight);
    int perform(std::string& response, Source source, Rewind rewind, const std::string& contentType, int64_t length,
                ProgressCallback* progress, double weight);
    int perform(std::string& response, const std::string& body, const std::string& contentType,
                ProgressCallback* progress, double weight);
    // multipart/form-data upload of values and files (files are streamed).
    int perform(std::string& response, const ListPostData& parts, ProgressCallback* progress, double weight);

    // Up to n body bytes; 0 when the body has ended.
    size_t read(void* destination, size_t n);
    // As read(), but waits for the first byte no longer than waitNs (steady ns; <= 0 no bound):
    // then returns 0 with waitedOut set, and the transfer goes on (a later read takes it up).
    size_t read(void* destination, size_t n, int64_t waitNs, bool& waitedOut);
    // Never waits: the body bytes a read returns at once, after taking in what the link has
    // brought until `want` are here (libcurl driven without a wait); `ended` once the transfer
    // is over or no body is being read, when no read waits at all.
    size_t bodyHere(size_t want, bool& ended);
    void discardResponseBody();
    void completeTransfer();
    void close() override;
    // Any thread: the transfer running and every later one give up (QOVError CANCELED) at
    // their next wait step (at most 1 s), as when the factory closes; for good.
    void abandon() { m_bAbandoned.store(true, std::memory_order_release); }

    // The boundary of the last multipart upload (fresh random text per upload).
    const std::string& multipartBoundary() const { return m_strBoundary; }

protected:
    enum Outcome { BODY_REACHED, FINISHED };
    Outcome doRequest(bool stopAtBody);
    int request(bool stopAtBody);

private:
    int driveStep(long waitMs = 1000); // one wait (at most waitMs) + perform; returns running transfers
    void installStringSink(std::string& response);
    void removeFromMulti();

    CURLM* m_pMulti = nullptr;
    bool m_bInMulti = false;
    bool m_bEnded = false;  // libcurl reported no running transfer; only completion is left
    int m_nIdleSteps = 0;
    std::string m_strBoundary;
    std::string m_strBodyCopy; // string bodies live here for the transfer
    std::atomic<bool> m_bAbandoned{false};
    size_t m_nBodyPos = 0;
};

// Scope guard: closes the request, prepares URI, method and initiator; closes again at scope end.
class AutoHttpRequest {
public:
    AutoHttpRequest(HttpRequestSimple& request, const URI& uri, const std::string& method, const URI& initiator,
                    int line);
    AutoHttpRequest(const std::unique_ptr<HttpRequestSimple>& request, const URI& uri, const std::string& method,
                    const URI& initiator, int line);
    ~AutoHttpRequest();
    AutoHttpRequest(const AutoHttpRequest&) = delete;
    AutoHttpRequest& operator=(const AutoHttpRequest&) = delete;

    HttpRequestSimple* operator->() const { return m_pRequest; }
    HttpRequestSimple& operator*() const { return *m_pRequest; }

private:
    HttpRequestSimple* m_pRequest;
};
