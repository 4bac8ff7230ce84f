// HttpRequest: the libcurl callbacks (header, write, read, seek, debug), the completion of each
// transfer and its network-log entry. No exception leaves a callback: it is captured and rethrown
// by completeTransfer.
#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/http/HttpRequest.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/http/internal/Curl.h"
#include "device/resac/http/internal/HttpFactoryAccess.h"
#include "utils/QOVError.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

// Receives what libcurl reports during a transfer, builds the response from it, and turns the
// outcome into a normal return or an exception. The status line and headers move the request from
// sent to body or error-headers state, and that state decides whether write_callback passes bytes
// to the sink, stores them or drops them. Upload callbacks work on the body side alone, where the
// count of sent bytes ties reading to seeking. Callbacks other than the debug one record their
// exceptions, and completeTransfer rethrows them before it considers libcurl's own result. It
// closes the network-log entry in either case, and a fresh entry takes its place for a further
// attempt.
static const size_t LOG_BODY_LIMIT = 0xFFFFF;

static bool isTokenChar(char c)
{
    if (isalnum(static_cast<unsigned char>(c)))
        return true;
    // strchr also finds the terminating zero of its string, so '\0' has to be excluded first.
    return c != '\0' && strchr("!#$%'*+-.^_`|~", c) != nullptr;
}

// Returns true for any line starting with "HTTP/" and a digit, but sets code and reason only if a
// space and three digits follow. "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/2 200"
// gives 200 and an empty reason.
bool HttpRequest::parseStatusLine(const char* line, size_t length, int& code, std::string& reason)
{
    if (length < 6 || strncmp(line, "HTTP/", 5) != 0 || !isdigit(static_cast<unsigned char>(line[5])))
        return false;
    size_t p = 6;
    if (p + 1 < length && line[p] == '.' && isdigit(static_cast<unsigned char>(line[p + 1])))
        p += 2;
    // The length test covers the space and all three digits, because the line is not
    // zero-terminated.
    if (p + 4 <= length && line[p] == ' ' && isdigit(static_cast<unsigned char>(line[p + 1])) &&
        isdigit(static_cast<unsigned char>(line[p + 2])) && isdigit(static_cast<unsigned char>(line[p + 3]))) {
        code = (line[p + 1] - '0') * 100 + (line[p + 2] - '0') * 10 + (line[p + 3] - '0');
        p += 4;
        reason.clear();
        if (p < length && line[p] == ' ') {
            size_t e = length;
            while (e > p + 1 && (line[e - 1] == '\r' || line[e - 1] == '\n'))
                --e;
            reason.assign(line + p + 1, e - p - 1);
        }
    }
    return true;
}

// Called once per header line. It reports every line as consumed, even after an exception; the
// recorded exception then stops the transfer at the first body bytes, or surfaces in
// completeTransfer if there are none.
size_t HttpRequest::header_callback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<HttpRequest*>(user);
    size_t n = size * count;
    // Once the body has begun, further header lines such as chunked trailers are ignored and
    // cannot alter the stored headers.
    if (self->m_nState != STATE_SENT && self->m_nState != STATE_ERROR_HEADERS)
        return n;
    try {
        if (n == 2 && data[0] == '\r' && data[1] == '\n') {
            int s = self->m_nStatusCode;
            // An interim 1xx block does not count as the end of the headers: the state stays as it
            // is and the final response is still parsed.
            self->m_bHeadersEnded = s >= 200;
            if (s >= 200 && s <= 299) {
                self->m_nState = STATE_BODY;
                ResponseSide& r = self->m_oResponse;
                if (r.sink) {
                    r.expectedLength = self->contentLength();
                    // Without a known length write_callback cannot work out shares, so the whole
                    // weight is credited here.
                    if (r.progress && r.expectedLength < 1)
                        r.progress->addProgress(r.weight);
                    if (r.status)
                        r.status(s, static_cast<long>(r.expectedLength));
                }
            } else if (s >= 300) {
                // This state still accepts a further status line, so a following response on the
                // same transfer can replace this one. The first body bytes move it on to
                // STATE_BODY.
                self->m_nState = STATE_ERROR_HEADERS;
            }
            return n;
        }
        // Starting from the current values means a status line without a readable code keeps the
        // previous code and reason.
        int code = self->m_nStatusCode;
        std::string reason = self->m_strStatusText;
        if (parseStatusLine(data, n, code, reason)) {
            self->m_nStatusCode = code;
            self->m_strStatusText = reason;
            // Each status line starts a new response, so headers of an earlier block, such as a
            // 100 Continue, do not mix with the final ones.
            self->m_mResponseHeaders.clear();
            self->m_bHeadersEnded = false;
            return n;
        }
        size_t p = 0;
        while (p < n && isTokenChar(data[p]))
            ++p;
        // The colon must directly follow the name; "Name : x" is ignored, as is a line that starts
        // with a space.
        if (p == 0 || p >= n || data[p] != ':')
            return n;
        ci_string name(data, p);
        ++p;
        while (p < n && (data[p] == ' ' || data[p] == '\t'))
            ++p;
        size_t e = n;
        while (e > p && (data[e - 1] == '\r' || data[e - 1] == '\n'))
            --e;
        while (e > p && (data[e - 1] == ' ' || data[e - 1] == '\t'))
            --e;
        // A header with an empty value is not stored at all, unlike one emptied below for its
        // control characters.
        if (e == p)
            return n;
        std::string value(data + p, e - p);
        for (char c : value)
            if (static_cast<unsigned char>(c) < 32 && c != '\t') {
                value.clear();
                break;
            }
        auto it = self->m_mResponseHeaders.find(name);
        // Repeated headers are joined in arrival order: "a=1" and "b=2" become "a=1\r\nb=2".
        // Single values cannot contain CR or LF after the check above, so the separator is
        // unambiguous.
        if (it == self->m_mResponseHeaders.end())
            self->m_mResponseHeaders.emplace(std::move(name), std::move(value));
        else
            it->second += "\r\n" + value;
    } catch (...) {
        // The first exception is kept, since later ones may only be consequences of it.
        if (!self->m_oResponse.exception)
            self->m_oResponse.exception = std::current_exception();
    }
    return n;
}

size_t HttpRequest::write_callback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<HttpRequest*>(user);
    size_t n = size * count;
    if (self->m_nState == STATE_ERROR_HEADERS)
        self->m_nState = STATE_BODY;
    if (n == 0)
        return 0;
    // Bytes arriving in any other state are reported as consumed and dropped, which lets the
    // transfer go on.
    if (self->m_nState != STATE_BODY)
        return n;
    ResponseSide& r = self->m_oResponse;
    if (r.exception)
        return 0; // already failed: any count but n makes libcurl stop the transfer
    if (r.discard)
        return n;
    try {
        int s = self->m_nStatusCode;
        // Only a 2xx body reaches the sink. An error body goes to the buffers below, so the sink
        // never receives an error page as content.
        if (r.sink && s >= 200 && s <= 299) {
            // A sink that refuses more data ends the transfer: nothing would ever resume a pause.
            if (!r.sink(data, n)) {
                r.exception = std::make_exception_ptr(QOVError(QOVError::CANCELED));
                return 0;
            }
            r.bytesToSink += static_cast<int64_t>(n);
            // Each chunk adds its share of the weight: 200 of 1000 bytes at weight 0.5 adds 0.1. A
            // false result from the progress object cancels the transfer.
            if (r.progress && r.expectedLength > 0 &&
                !r.progress->addProgress(static_cast<double>(n) * r.weight / static_cast<double>(r.expectedLength)))
                throw QOVError(QOVError::CANCELED);
            return n;
        }
        size_t taken = 0;
        // The caller's memory is filled first and the rest overflows into the buffer. With 90 of
        // 100 bytes filled, a chunk of 30 puts 10 in the target and 20 in the buffer.
        if (r.directTarget && r.directFilled < r.directCapacity) {
            taken = std::min(n, r.directCapacity - r.directFilled);
            memcpy(r.directTarget + r.directFilled, data, taken);
            r.directFilled += taken;
        }
        if (taken < n) {
            // Checked before appending, so the buffer never exceeds the limit. Bytes placed in the
            // direct target are not counted.
            if (r.buffer.size() + (n - taken) > MAX_BODY_SIZE)
                throw QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big");
            r.buffer.append(data + taken, n - taken);
        }
    } catch (...) {
        // Over the body limit or cancelled: stop reading now rather than at the end of an
        // endless body; completeTransfer throws the recorded error, not the write error.
        r.exception = std::current_exception();
        return 0;
    }
    return n;
}

// The user pointer here is the BodySide, not the request as in the header and write callbacks. A
// source that returns 0 ends the upload.
size_t HttpRequest::read_callback(char* buffer, size_t size, size_t count, void* user)
{
    auto* body = static_cast<BodySide*>(user);
    try {
        size_t n = body->source(buffer, size * count);
        // seek_callback computes relative positions from this count, so it must match what the
        // source has delivered.
        body->sent += static_cast<int64_t>(n);
        if (body->progress && body->length > 0 &&
            !body->progress->addProgress(static_cast<double>(n) * body->weight / static_cast<double>(body->length)))
            throw QOVError(QOVError::CANCELED);
        return n;
    } catch (...) {
        if (!body->exception)
            body->exception = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

int HttpRequest::seek_callback(void* user, int64_t offset, int origin)
{
    auto* body = static_cast<BodySide*>(user);
    try {
        // Without a rewind function the body can be read only once. CANTSEEK tells libcurl that
        // seeking is impossible, while FAIL below makes the transfer fail.
        if (!body->rewind)
            return CURL_SEEKFUNC_CANTSEEK;
        int64_t target;
        // All origins become an absolute position: with 300 bytes sent, SEEK_CUR and -300 give 0.
        // SEEK_END needs a known length, as a negative length means unknown.
        if (origin == SEEK_SET)
            target = offset;
        else if (origin == SEEK_CUR)
            target = body->sent + offset;
        else if (origin == SEEK_END && body->length >= 0)
            target = body->length + offset;
        else
            return CURL_SEEKFUNC_CANTSEEK;
        // A target equal to the length is allowed, being the end of the body. With an unknown
        // length only negative targets are refused.
        if (target < 0 || (body->length >= 0 && target > body->length))
            return CURL_SEEKFUNC_CANTSEEK;
        if (!body->rewind(static_cast<long>(target)))
            return CURL_SEEKFUNC_CANTSEEK;
        // Updated only after the rewind succeeded, so a refused seek leaves the count matching the
        // source.
        body->sent = target;
        return CURL_SEEKFUNC_OK;
    } catch (...) {
        if (!body->exception)
            body->exception = std::current_exception();
        return CURL_SEEKFUNC_FAIL;
    }
}

// Headers whose values are secrets: masked whole in traces, whatever the scheme.
static bool isCredentialHeader(const std::string& name)
{
    static const char* const names[] = {"authorization", "proxy-authorization", "x-api-key", "x-amz-security-token",
                                        "cookie",        "set-cookie"};
    for (const char* n : names)
        if (!strcasecmp(name.c_str(), n))
            return true;
    return false;
}

// "Authorization: Bearer x" becomes "Authorization: *****", scheme included. Lines without a colon
// or with another name go through the general masking instead.
std::string HttpRequest::maskHeaderLine(const std::string& line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || !isCredentialHeader(line.substr(0, colon))) {
        std::string masked = line; // the request line may carry token parameters
        HttpLogEntry::obfuscateHeaderBlock(masked);
        return masked;
    }
    return line.substr(0, colon) + ": *****";
}

// Feeds the trace log and the network log independently. It returns 0 and swallows exceptions, so
// a logging failure does not end the transfer.
int HttpRequest::debug_callback(CURL*, int kind, char* data, size_t size, void* user)
{
    auto* self = static_cast<HttpRequest*>(user);
    try {
        if (self->m_pVerbose && qovlog::isEnabled(self->m_pVerbose, qovlog::Level::Trace)) {
            if (kind == CURLINFO_TEXT) {
                size_t e = size;
                while (e > 0 && (data[e - 1] == '\r' || data[e - 1] == '\n'))
                    --e;
                QOVLOG_TRACE(self->m_pVerbose, "CURL %s", std::string(data, e).c_str());
            } else if (kind == CURLINFO_HEADER_IN || kind == CURLINFO_HEADER_OUT) {
                const char* prefix = kind == CURLINFO_HEADER_IN ? " <-- " : " --> ";
                // One call may carry several header lines. They are split so that each is masked
                // by its own name; masking the block whole would look only at the first name. The
                // empty pieces between CR and LF are skipped.
                size_t p = 0;
                while (p < size) {
                    size_t e = p;
                    while (e < size && data[e] != '\r' && data[e] != '\n')
                        ++e;
                    if (e > p)
                        QOVLOG_TRACE(self->m_pVerbose, "%s%s", prefix,
                                     maskHeaderLine(std::string(data + p, e - p)).c_str());
                    p = e + 1;
                }
            }
        }
        if (self->m_bNetworkLog && self->m_pLogEntry) {
            HttpLogEntry& e = *self->m_pLogEntry;
            switch (kind) {
            case CURLINFO_HEADER_OUT:
                e.requestHeaders.append(data, size);
                break;
            case CURLINFO_HEADER_IN:
                e.responseHeaders.append(data, size);
                break;
            // Bodies are cut at the cap itself: the chunk that crosses it would overshoot by
            // up to a whole read buffer.
            case CURLINFO_DATA_OUT:
                // The size test also keeps the subtraction from wrapping below zero. With 1048000
                // bytes stored, a chunk of 16384 adds only the 575 left under the cap.
                if (e.requestBody.size() < LOG_BODY_LIMIT)
                    e.requestBody.append(data, std::min(size, LOG_BODY_LIMIT - e.requestBody.size()));
                break;
            case CURLINFO_DATA_IN:
                if (e.responseBody.size() < LOG_BODY_LIMIT)
                    e.responseBody.append(data, std::min(size, LOG_BODY_LIMIT - e.responseBody.size()));
                break;
            default:
                break;
            }
        }
    } catch (...) {
    }
    return 0;
}

// Called with libcurl's result when a transfer ends. Callback exceptions are checked first because
// an aborting callback also produces a curl error, which would hide the real cause. A normal
// return does not mean success: the HTTP status may be an error, or SRP may have been refused.
void HttpRequest::completeTransfer(int curlCode)
{
    if (curlCode != CURLE_OK)
        m_bTransferFailed = true;
    try {
        if (m_oBody.exception) {
            // If both sides failed, the response's exception is the one reported.
            std::exception_ptr e = m_oResponse.exception ? m_oResponse.exception : m_oBody.exception;
            std::rethrow_exception(e);
        }
        if (m_oResponse.exception)
            std::rethrow_exception(m_oResponse.exception);
        if (curlCode == CURLE_OK && !m_bHeadersEnded) {
            // A response cut inside its headers is a failed transfer, not an empty body.
            const URI& uri = m_oCurrentURI.isEmpty() ? m_oRequestURI : m_oCurrentURI;
            QOVError::throwCurlError(CURLE_PARTIAL_FILE, effectiveMethod().c_str(), uri,
                                     "the response ended inside its headers");
        }
        if (curlCode != CURLE_OK) {
            try {
                throwCurlError(curlCode);
            } catch (const QOVError& e) {
                // A failed SRP handshake is told apart only by the text in the error buffer. A bad
                // MAC or unknown identity is reported as an authentication error rather than a
                // connection error.
                if (m_bSRPInUse && e.code() == QOVError::NET_CONNECT) {
                    std::string text = m_pErrorText.get();
                    if (text.find("bad record mac") != std::string::npos ||
                        text.find("identity not found") != std::string::npos)
                        throw QOVAuthError(QOVError::NET_SRP_AUTH, m_oCurrentURI, e.what(), "");
                    // If the caller did not supply SRP credentials, a refused handshake is no
                    // error: the flag makes retryAuthorize switch SRP off and send again. With SRP
                    // credentials the original error is rethrown.
                    if (text.find("handshake failure") != std::string::npos &&
                        (!m_pCredentials || m_pCredentials->type() != Credentials::SRP)) {
                        m_bSRPRefused = true;
                        completeLog(nullptr);
                        return;
                    }
                }
                throw;
            }
        }
    } catch (const std::exception& e) {
        // Errors thrown by the inner handler arrive here too. The log is closed before the
        // rethrow, which keeps the exception's exact type.
        completeLog(&e);
        throw;
    }
    completeLog(nullptr);
}

// Fills the current log entry from the handle, hands it over and installs a successor. Values
// libcurl cannot supply are skipped, so a partly failed transfer still gets an entry.
void HttpRequest::completeLog(const std::exception* error)
{
    if (!m_bNetworkLog || !m_pLogEntry)
        return;
    HttpLogEntry& e = *m_pLogEntry;
    try {
        // The numbers are libcurl's version constants, where 3 is HTTP/2 and 2 is HTTP/1.1. Before
        // any headers have been processed, 1 is used.
        int v = m_nState >= STATE_ERROR_HEADERS ? httpVersion() : 1;
        e.protocol = v == 3 ? "HTTP/2" : v == 2 ? "HTTP/1.1" : "HTTP/1.0";
    } catch (...) {
    }
    char* ip = nullptr;
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
        e.ip = ip;
    long port = 0;
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK)
        e.port = static_cast<int>(port);
    // These times are in microseconds and run from the start of the transfer, not from the
    // previous phase: a lookup of 5000 and a connect of 20000 mean that connecting took 15000.
    curl_off_t t;
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_TOTAL_TIME_T, &t) == CURLE_OK)
        e.totalTime = t;
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_NAMELOOKUP_TIME_T, &t) == CURLE_OK)
        e.lookupTime = t;
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_CONNECT_TIME_T, &t) == CURLE_OK)
        e.connectTime = t;
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_PRETRANSFER_TIME_T, &t) == CURLE_OK)
        e.sentTime = t;
    if (error)
        e.error = error->what();
    else
        e.status = m_nStatusCode;
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &t) == CURLE_OK)
        e.contentLength = t;
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &t) == CURLE_OK)
        e.uploadLength = t;
    try {
        if (m_nState >= STATE_ERROR_HEADERS)
            e.responseType = contentType();
    } catch (...) {
    }
    // The successor copies only what identifies the request, so a retry logs its own headers,
    // bodies and times. It must be built while e still refers to the current entry.
    auto next = std::make_shared<HttpLogEntry>();
    next->requestType = e.requestType;
    next->initiatorURI = e.initiatorURI;
    next->initiatorLine = e.initiatorLine;
    next->method = e.method;
    next->uri = e.uri;
    next->time = svg::UTCClockValue::now().count();
    // The finished entry is detached before it is handed over, so later callbacks write to the
    // successor and not to an entry already in the log.
    std::shared_ptr<HttpLogEntry> done = std::move(m_pLogEntry);
    m_pLogEntry = std::move(next);
    httpfactory::addNetworkLogEntry(m_pFactory, std::move(done));
}
