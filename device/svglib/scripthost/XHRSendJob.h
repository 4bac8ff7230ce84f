// svg::XHRSendJob: the transfer of one XMLHttpRequest away from the player thread, and what the
// script later reads of it (status, headers, MIME type and charset, the received bytes). Three
// kinds by scheme: HTTPSendJob (http, https), FileSendJob (qov, project: the document's
// accessor), DataSendJob (data: answered in the constructor). Also the header and content-type
// validators the request object and the multipart encoder use. Engine-free.
//
// Threads: the player thread makes the job, hands it the body, aborts it and polls it once a
// frame under its lock; a download-pool worker runs `run` and `done`. Once handed over, the job
// is destroyed by whichever side finishes last (abort of a finished job, or done of an aborted
// one).
//
// Untrusted documents (Container::isTrusted): getURL and XHR take http, https and data only;
// cross-origin requests carry no stored credentials, API keys, identity headers or cookies (these
// with withCredentials), preflight other methods and headers, and are readable only as
// Access-Control-Allow-* allow (else "error", status 0). Serial writes and HID reports of such
// documents queue nothing, HID lists no devices to them, and the background player takes only
// http, https and data addresses from them. Each refusal is a render-log line.
//
// Bodies: 16 MiB per request, checked at every append, and all bodies together within
// ms_uBudget; an arraybuffer response takes the body over uncopied and charges it to the root
// instead (over the root's limit after a collection, the response is null). A growth of 1 MiB or
// more has its pages mapped by a short-lived thread (madvise populate) while the worker
// receives; an aborted request hangs up at its next bytes.
#pragma once

#include "device/resac/ResAc.h"
#include "device/resac/http/HttpRequestHeaders.h"
#include "device/resac/http/ProgressCallback.h"
#include "utils/QOVJob.h"
#include "utils/QOVMutex.h"
#include "utils/URI.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class ResourceFactory;

namespace svg {

// The bytes a job may hold in memory.
constexpr uint32_t kXHRBodyLimit = 16777216;

// Token bytes only (no separators, no controls); bytes above 127 count as token bytes.
bool validateToken(const char* text);
bool validateToken(const char* start, const char* end);
// Printable bytes, with CR only as the start of CR LF followed by a space or a tab.
bool validateFieldValue(const char* text);
// A MIME type with parameters: the lower-cased type and the charset parameter as parsing goes.
bool validateContentType(const char* text, std::string& mimeType, std::string& charset);

// Who a script request speaks for, decided on the player thread when the job is made.
struct RequestPolicy {
    // The document may read the device's own resources (Container::isTrusted).
    bool trusted = true;
    // The document's origin as the Origin header writes it ("null" for opaque ones).
    std::string origin;
    // The request crosses origins from an untrusted document: no automatic credentials,
    // cookies or identity headers, and the answer is readable only as the peer allows.
    bool crossOrigin = false;
    // Cookies and the script's own credentials may go (withCredentials).
    bool withCredentials = false;
};

class XHRSendJob : public QOVJob, public QOVMutex {
public:
    enum State : int32_t { Idle = 0, Running = 1, HeadersReceived = 2, Done = 3, Failed = 4 };

    XHRSendJob(ResourceFactory* factory, std::string method, URI uri, std::string user, std::string password,
               bool anonymous);
    ~XHRSendJob() override;
    XHRSendJob(const XHRSendJob&) = delete;
    XHRSendJob& operator=(const XHRSendJob&) = delete;

    // A job for the URL's scheme, or null (no scheme, or one not served). `document` is the
    // accessor the document was opened from (file jobs open through it; the referrer).
    static XHRSendJob* create(ResourceFactory* factory, const std::shared_ptr<ResAc>& document,
                              const std::string& method, const URI& uri, const std::string& user,
                              const std::string& password, bool anonymous, const URI& initiator, int32_t line,
                              const RequestPolicy& policy = {});

    // Takes a malloc'd body (before the job starts).
    void setRequestBody(char* bytes, uint32_t length);
    // Destroys a finished job at once; otherwise marks it so that its worker does. The caller
    // forgets the job either way.
    void abort();
    // Appends received bytes: every append is checked against the in-memory limit and the
    // script memory budget; a failed growth fails the job. False once the job is aborted.
    bool appendResponseBytes(const void* bytes, size_t n);

    bool done() override;
    bool isHTTP() const { return m_bHTTP; }
    // Hands the body of a finished job over (malloc'd, responseLength bytes) and lets go of its
    // share of the budget; null when there is none. The length stays for the progress counts;
    // the caller owns the bytes.
    char* takeResponseData();

    // Shared (under the lock).
    State state = Idle;
    bool aborted = false;
    bool uploadProgressed = false;
    uint32_t uploadedBytes = 0;
    bool newData = false;
    char* responseData = nullptr;
    uint32_t responseCapacity = 0;
    uint32_t responseLength = 0;
    uint32_t expectedLength = 0xFFFFFFFF;
    std::string errorMessage;
    // Set by the job: the answer may not be shown to the script (cross-origin refused).
    bool corsRefused = false;

    HttpHeaderMap requestHeaders;
    bool useCredentials = true;
    int32_t status = 0;
    std::string statusText;
    std::string responseMimeType;
    std::string responseCharset;
    HttpHeaderMap responseHeaders;
    std::string method;
    std::string user, password;
    ResourceFactory* factory;
    char* requestBody = nullptr;
    uint32_t requestBodyLength = 0;
    bool anonymous;
    int64_t startTime = 0;
    URI uri;
    RequestPolicy policy;

    // What every job's bytes may take together beside the script heap (the script memory
    // limit); the player sets it, tests lower it.
    static std::atomic<uint64_t> ms_uBudget;
    static std::atomic<uint64_t> ms_uHeld;

protected:
    // Parses the response Content-Type into the MIME type and charset.
    void takeContentType(const std::string& value);
    // Grows the buffer for `need` bytes; false when it cannot (limit, budget, allocation).
    // Under the lock.
    bool grow(uint64_t need, std::string& why);
    // Maps the pages the last growth added in one go, outside the lock: touched one by one
    // while the bytes arrive, the fresh pages of a large body cost the worker more than
    // receiving them.
    void prefault();
    void joinPrefaulter();
    bool m_bHTTP = false;

private:
    // Growths smaller than this fault their pages as the bytes come.
    static constexpr size_t kPrefaultMin = 1u << 20;
    uint32_t m_uCharged = 0;  // what this job holds of ms_uHeld
    char* m_pFresh = nullptr; // the stretch the last growth added, not yet mapped
    size_t m_uFresh = 0;
    std::thread m_oPrefaulter; // the worker's only; joined before the buffer moves or goes
};

class HTTPSendJob : public XHRSendJob, public ProgressCallback {
public:
    HTTPSendJob(ResourceFactory* factory, const std::shared_ptr<ResAc>& document, std::string method, URI uri,
                std::string user, std::string password, bool anonymous, URI initiator, int32_t line);
    void run() override;
    bool updateProgress(double) override;
    bool addProgress(double) override;

    URI initiator;
    int32_t initiatorLine;
    std::string referrer;

    // The referrer of requests from documents that have no http(s) address of their own.
    static const char* const kDefaultReferrer;

private:
    int doTheJob();
    // A preflight for a cross-origin request that is not simple; false refuses it.
    bool preflight(std::string& why);
    // Whether the answer may be shown to the document (Access-Control-Allow-*).
    bool corsAllows(const HttpHeaderMap& headers) const;
};

class FileSendJob : public XHRSendJob {
public:
    FileSendJob(ResourceFactory* factory, const std::shared_ptr<ResAc>& document, std::string method, URI uri,
                bool anonymous, const URI& initiator, int32_t line);
    void run() override;

    std::shared_ptr<ResAc> resource;
};

class DataSendJob : public XHRSendJob {
public:
    DataSendJob(ResourceFactory* factory, std::string method, URI uri, bool anonymous, const URI& initiator,
                int32_t line);
    void run() override {}
};

} // namespace svg
