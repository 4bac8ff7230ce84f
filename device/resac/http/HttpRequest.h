// HttpRequest: one HTTP(S) transfer of the player over one libcurl easy handle: request description,
// per-attempt options (identity headers, proxy, cookies, credentials, signing), the libcurl callbacks,
// retries and the read-only view of the response. Subclasses drive libcurl (HttpRequestSimple blocks,
// HttpRequestAsync runs on a multiplex). One thread at a time; reusable after close().
#pragma once

#include "device/resac/ContentType.h"
#include "device/resac/credentials/Credentials.h"
#include "device/resac/http/HttpRequestHeaders.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef void CURL;
typedef void CURLSH;
struct curl_slist;

class ResourceFactory;
class ProgressCallback;
class HttpLogEntry;

class HttpRequest {
public:
    // Body sink: receives 2xx body bytes as they arrive; false aborts the transfer (QOVError 51).
    using Sink = std::function<bool(const void*, size_t)>;
    // Called with the status and the Content-Length (-1 unknown) when 2xx headers end.
    using StatusCallback = std::function<void(int, long)>;
    // Fills a buffer with request-body bytes; returns the count, 0 at the end.
    using Source = std::function<size_t(void*, size_t)>;
    // Moves the body source to an absolute offset; false refuses.
    using Rewind = std::function<bool(long)>;

    enum State { STATE_IDLE = 0, STATE_SENT = 1, STATE_ERROR_HEADERS = 2, STATE_BODY = 3, STATE_COMPLETE = 4 };

    static constexpr size_t MAX_BODY_SIZE = 16777216; // in-memory body cap

    // factory and share may be null; initiator URI and line only feed the network log.
    // Throws QOVError 13 when the easy handle cannot be made or bound to the share.
    HttpRequest(const URI& uri, ResourceFactory* factory, CURLSH* share, const URI& initiator, int line);
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;
    virtual ~HttpRequest();

    // Returns the request to state 0 keeping its configuration; throws QOVError 13 when a new
    // handle cannot be made.
    virtual void close();

    // Setters: state 0 only, else QOVError 50 "Cannot ... now".
    void setURI(const URI& uri);
    void setMethod(const std::string& method);
    void setUserAgent(const std::string& agent);
    void setReferrer(const std::string& referrer);
    void setSendMorvanelHeaders(bool send);
    void setVerbose(const qovlog::LoggerPtr& logger);
    // Name: token characters only (QOVError 49); value: no leading blank/control, no control but TAB.
    void setCustomHeader(const ci_string& name, const std::string& value);
    void setCredentials(const Credentials::Ptr& credentials);
    void setFollowRedirects(bool follow, int limit);
    // automatic false: no stored credentials, cloud authorisation or API key for this request.
    void setAutoCredentials(bool automatic, int retryLimit);
    // false: the cookie jar neither adds a Cookie header nor keeps the answer's cookies.
    void setSendCookies(bool send);
    bool sendCookies() const { return m_bSendCookies && !m_bLeftOrigin; }
    // true: once a redirect takes the request to another origin (or from https to http), it
    // sends no identity header, no stored credentials, cloud authorisation or API key, and no
    // cookie of the jar, as for a request made to that origin on an untrusted document's behalf.
    void setDeviceDataOnOriginOnly(bool onOriginOnly);
    // Any state.
    void setSelfSigned(bool selfSigned) { m_bSelfSigned = selfSigned; }
    void setMinExpectLength(int64_t length) { m_nMinExpectLength = length; }
    void setInitiator(const URI& initiator, int line);

    int state() const { return m_nState; }
    const URI& currentURI() const { return m_oCurrentURI; }
    const URI& requestURI() const { return m_oRequestURI; }
    const std::string& method() const { return m_strMethod; }
    const HttpHeaderMap& customHeaders() const { return m_mCustomHeaders; }
    bool isSelfSigned() const { return m_bSelfSigned; }
    bool certificateChecksOff() const { return m_bCertChecksOff; }
    const URI& proxyURI() const { return m_oProxyURI; }
    ResourceFactory* factory() const { return m_pFactory; }

    // Response view; states 2 to 4 unless noted, else QOVError 50.
    int statusCode() const;
    const std::string& statusText() const;
    const HttpHeaderMap& responseHeaders() const;
    HttpHeaderMap moveResponseHeaders();
    const std::string& responseHeader(const ci_string& name) const;
    const URI& effectiveURI() const;
    int httpVersion() const; // 1 (1.0 and others), 2 (1.1), 3 (2)
    ContentType contentType() const;
    int64_t contentLength() const; // -1 when absent or unreadable
    svg::UTCClockValue lastModified() const;
    svg::UTCClockValue date(svg::UTCClockValue now) const;
    int64_t uploadSize() const;
    int64_t downloadSize() const; // state 4 only
    int64_t writtenSize() const;  // state 4 with a sink
    // Any state.
    bool contentRange(int64_t& first, int64_t& last, int64_t& total) const;
    URI redirectURI() const;
    std::string realm() const;
    // Freshness in microseconds; INT64_MIN when the response says nothing.
    int64_t cachingTime() const;
    [[noreturn]] void throwHTTPError(const std::string& text) const;
    std::exception_ptr getHTTPError(const std::string& text) const;
    // "Basic ..." for a server that offers Basic only and stored credentials; response states only.
    bool rememberBasicAuth(std::string& out);

    static bool parseStatusLine(const char* line, size_t length, int& code, std::string& reason);
    // Decimal reading of Content-Length, Age, Content-Range parts: optional '-', digits only.
    static bool readDecimal(const std::string& text, int64_t& value);
    // The realm of the first challenge of a WWW-/Proxy-Authenticate value; "" when malformed.
    static std::string parseRealm(const std::string& challenge);
    // A Content-Range value, with or without "bytes "; all three are -1 first.
    static bool parseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total);
    // Freshness (microseconds) from Expires and Cache-Control at the factory time now (UTC ns);
    // INT64_MIN when neither says anything.
    static int64_t computeCachingTime(const std::string& expires, const std::string& cacheControl, int64_t now);
    // A response date D moved by whole hours towards the local time L and never later than L (UTC
    // ns; L <= 0 leaves D): a server clock in the wrong time zone still gives a usable date.
    static int64_t alignDate(int64_t d, int64_t l);
    // Masks the value of credential-bearing headers in one header line (for traces).
    static std::string maskHeaderLine(const std::string& line);

    static const qovlog::LoggerPtr ms_pNetLogger;

protected:
    // Body bytes nobody took yet; consumed from the front without moving the rest each time.
    class BodyBuffer {
    public:
        size_t size() const { return m_v.size() - m_start; }
        bool empty() const { return size() == 0; }
        const char* data() const { return m_v.data() + m_start; }
        void append(const char* p, size_t n) { m_v.insert(m_v.end(), p, p + n); }
        void consume(size_t n)
        {
            m_start += n;
            if (m_start == m_v.size())
                clear();
            else if (m_start > (1u << 20) && m_start > m_v.size() / 2) {
                m_v.erase(m_v.begin(), m_v.begin() + static_cast<std::ptrdiff_t>(m_start));
                m_start = 0;
            }
        }
        void clear()
        {
            m_v.clear();
            m_start = 0;
        }

    private:
        std::vector<char> m_v;
        size_t m_start = 0;
    };
    struct ResponseSide {
        bool discard = false;
        Sink sink;
        StatusCallback status;
        char* directTarget = nullptr;
        size_t directFilled = 0;
        size_t directCapacity = 0;
        int64_t bytesToSink = 0;
        int64_t expectedLength = -1;
        ProgressCallback* progress = nullptr;
        double weight = 1.0;
        std::exception_ptr exception;
        BodyBuffer buffer;
    };
    struct BodySide {
        Source source;
        Rewind rewind;
        ProgressCallback* progress = nullptr;
        double weight = 1.0;
        int64_t length = -1;
        int64_t sent = 0;
        std::exception_ptr exception;
    };

    void startNewRequest();
    void setBodyOptions(int64_t length, const std::string& contentType, int64_t expectThreshold);
    bool retryRequest();
    void completeTransfer(int curlCode);
    [[noreturn]] void throwCurlError(int curlCode) const;
    void setOptionsForURL();
    // Records a string body for the factory's cloud authorisation.
    void setAuthorizationBody(const std::string& body, const std::string& contentType);
    std::string effectiveMethod() const; // "GET" when empty or turned into GET

    CURL* m_pCurl = nullptr;
    CURLSH* m_pShare = nullptr;
    ResourceFactory* m_pFactory = nullptr;
    int m_nState = STATE_IDLE;
    int m_nStatusCode = 0;
    // The headers of the last response ended with their blank line. A connection closed inside
    // them leaves it false, and libcurl reports such a cut response as a success.
    bool m_bHeadersEnded = false;
    ResponseSide m_oResponse;
    BodySide m_oBody;

private:
    void resetRequestState(const URI& uri);
    void setInvariantOptions();
    void createHandle();
    void bindHandle();
    bool retryAuthorize();
    bool retryTokenRenewal();
    bool retryRedirect();
    void setSRPAuth(const Credentials& credentials);
    void removeSRPAuth();
    std::string authorizeWithSigV4();
    // Explicit credentials of the request go only to the origin of the request URI, never
    // from https down to http.
    bool explicitCredentialsAllowed() const;
    // Off the request's origin with device data kept to it: this attempt leaves the device's
    // headers, cookies and automatic credentials behind, even if a later redirect comes back.
    void leaveOriginIfOff();
    void completeLog(const std::exception* error);
    void newLogEntry();
    bool requireResponse(const char* message) const;

    static size_t header_callback(char* data, size_t size, size_t count, void* user);
    static size_t write_callback(char* data, size_t size, size_t count, void* user);
    static size_t read_callback(char* buffer, size_t size, size_t count, void* user);
    static int seek_callback(void* user, int64_t offset, int origin);
    static int debug_callback(CURL* handle, int kind, char* data, size_t size, void* user);

    URI m_oCurrentURI;
    URI m_oRequestURI;
    std::string m_strMethod;
    Credentials::Ptr m_pCredentials;
    std::string m_strUserAgent;
    std::string m_strReferrer;
    bool m_bSendMorvanelHeaders = true;
    bool m_bFollowRedirects = true;
    int m_nRedirectLimit = 5;
    bool m_bAutoCredentials = true;
    bool m_bSendCookies = true;
    bool m_bDeviceDataOnOriginOnly = false;
    bool m_bLeftOrigin = false; // this attempt was redirected off the origin with the above on
    int m_nAuthRetryLimit = 2;
    qovlog::LoggerPtr m_pVerbose;
    HttpHeaderMap m_mCustomHeaders;
    HttpHeaderMap m_mResponseHeaders;
    std::unique_ptr<char[]> m_pErrorText; // CURLOPT_ERRORBUFFER, 256 bytes
    std::string m_strStatusText;
    std::string m_strAuthUserInfo;
    std::string m_strAuthBody;
    std::string m_strAuthContentType;
    URI m_oProxyURI;
    int64_t m_nMinExpectLength = 16384;
    std::shared_ptr<HttpLogEntry> m_pLogEntry;
    bool m_bNetworkLog = false;
    bool m_bSelfSigned = false;
    bool m_bCertChecksOff = false;
    // The last transfer ended in a libcurl error (a name that did not resolve, a refused
    // connection): close() makes a new handle, so that nothing of that attempt is kept.
    bool m_bTransferFailed = false;
    int m_nRedirectCount = 0;
    bool m_bMethodIsGet = false;
    bool m_bExplicitAuth = false;
    int m_nAuthRetryCount = 0;
    bool m_bCloudAuthorized = false;
    bool m_bSRPInUse = false;
    bool m_bSRPRefused = false;
    curl_slist* m_pHeaderList = nullptr;
};
