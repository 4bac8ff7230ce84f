#include "device/svglib/web/chromium/internal/NetworkLog.h"

#include "device/svglib/web/devtools/DevToolsFraming.h"
#include "utils/Base64.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>

namespace svg::chromium {

namespace {

// A number of the browser's message as an integer of type T, `otherwise` when it is not one
// that type holds (not finite, or out of its range: a conversion would be undefined).
template <typename T> T wholeOr(double v, T otherwise)
{
    constexpr double kLow = double(std::numeric_limits<T>::min()), kHigh = double(std::numeric_limits<T>::max());
    return std::isfinite(v) && v >= kLow && v < kHigh ? static_cast<T>(v) : otherwise;
}

struct ErrorCode {
    int32_t code;
    const char* name;
};

constexpr ErrorCode kErrors[] = {
    {-2, "ERR_FAILED"}, {-3, "ERR_ABORTED"}, {-4, "ERR_INVALID_ARGUMENT"}, {-5, "ERR_INVALID_HANDLE"},
    {-6, "ERR_FILE_NOT_FOUND"}, {-7, "ERR_TIMED_OUT"}, {-8, "ERR_FILE_TOO_BIG"}, {-9, "ERR_UNEXPECTED"},
    {-10, "ERR_ACCESS_DENIED"}, {-11, "ERR_NOT_IMPLEMENTED"}, {-100, "ERR_CONNECTION_CLOSED"},
    {-101, "ERR_CONNECTION_RESET"}, {-102, "ERR_CONNECTION_REFUSED"}, {-103, "ERR_CONNECTION_ABORTED"},
    {-104, "ERR_CONNECTION_FAILED"}, {-105, "ERR_NAME_NOT_RESOLVED"}, {-106, "ERR_INTERNET_DISCONNECTED"},
    {-107, "ERR_SSL_PROTOCOL_ERROR"}, {-108, "ERR_ADDRESS_INVALID"}, {-109, "ERR_ADDRESS_UNREACHABLE"},
    {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"}, {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
    {-112, "ERR_NO_SSL_VERSIONS_ENABLED"}, {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
    {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"}, {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"}, {-202, "ERR_CERT_AUTHORITY_INVALID"}, {-203, "ERR_CERT_CONTAINS_ERRORS"},
    {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"}, {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
    {-206, "ERR_CERT_REVOKED"}, {-207, "ERR_CERT_INVALID"}, {-208, "ERR_CERT_WEAK_SIGNATURE_ALGORITHM"},
    {-210, "ERR_CERT_NON_UNIQUE_NAME"}, {-211, "ERR_CERT_WEAK_KEY"}, {-212, "ERR_CERT_NAME_CONSTRAINT_VIOLATION"},
    {-213, "ERR_CERT_VALIDITY_TOO_LONG"}, {-300, "ERR_INVALID_URL"}, {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-302, "ERR_UNKNOWN_URL_SCHEME"}, {-310, "ERR_TOO_MANY_REDIRECTS"}, {-311, "ERR_UNSAFE_REDIRECT"},
    {-312, "ERR_UNSAFE_PORT"}, {-320, "ERR_INVALID_RESPONSE"}, {-321, "ERR_INVALID_CHUNKED_ENCODING"},
    {-322, "ERR_METHOD_NOT_SUPPORTED"}, {-323, "ERR_UNEXPECTED_PROXY_AUTH"}, {-324, "ERR_EMPTY_RESPONSE"},
    {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"}, {-400, "ERR_CACHE_MISS"}, {-501, "ERR_INSECURE_RESPONSE"},
};


// A header object as "name: value\r\n" lines, and the value of its content type.
std::string headerBlock(const JSON* headers, std::string* contentType)
{
    std::string out;
    if (!headers || headers->type != JSON::TypeObject)
        return out;
    for (const auto& [k, v] : headers->each()) {
        const std::string value = v && v->type == JSON::TypeString ? v->toString() : std::string();
        out += k + ": " + value + "\r\n";
        if (contentType && (k == "Content-Type" || k == "content-type"))
            *contentType = value;
    }
    return out;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool passwordLike(const std::string& name)
{
    const std::string n = lower(name);
    for (const char* w : {"pass", "pwd", "secret", "token", "credential"})
        if (n.find(w) != std::string::npos)
            return true;
    return false;
}

} // namespace

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string trimmedCookieName(const std::string& text)
{
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t'))
        ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t'))
        --b;
    return text.substr(a, b - a);
}

std::shared_ptr<CookieLogEntry> cookieLogEntry(const JSON* cookie, int64_t now)
{
    auto e = std::make_shared<CookieLogEntry>();
    std::string domain = devtools::stringOf(cookie, "domain");
    e->hostOnly = domain.empty() || domain[0] != '.';
    if (!e->hostOnly)
        domain.erase(0, 1);
    e->domain = domain;
    e->name = devtools::stringOf(cookie, "name");
    e->value = devtools::stringOf(cookie, "value");
    e->path = devtools::stringOf(cookie, "path");
    e->updated = now;
    // Seconds since the epoch; a session cookie has none.
    const double expires = devtools::numberOf(cookie, "expires", -1);
    if (!devtools::boolOf(cookie, "session") && std::isfinite(expires) && expires > 0 && expires < 9.2e9)
        e->expires = static_cast<int64_t>(expires * 1e9);
    e->secure = devtools::boolOf(cookie, "secure");
    e->httpOnly = devtools::boolOf(cookie, "httpOnly");
    e->engine = true;
    return e;
}

const char* errorName(int32_t code)
{
    for (const ErrorCode& e : kErrors)
        if (e.code == code)
            return e.name;
    return "ERR_UNKNOWN";
}

std::string errorNameOfText(const std::string& text)
{
    std::string name = text.rfind("net::", 0) == 0 ? text.substr(5) : text;
    for (const ErrorCode& e : kErrors)
        if (name == e.name)
            return name;
    return "ERR_UNKNOWN";
}

int32_t errorCodeOfName(const std::string& text)
{
    const std::string name = text.rfind("net::", 0) == 0 ? text.substr(5) : text;
    for (const ErrorCode& e : kErrors)
        if (name == e.name)
            return e.code;
    return 0;
}

std::string certificateErrorText(int32_t code)
{
    if (code > -200 || code <= -300)
        return std::string();
    switch (code) {
    case -200:
        return "Common name invalid";
    case -201:
        return "Date invalid / Expired certificate";
    case -202:
        return "Authority invalid";
    case -203:
        return "Certificate contains errors";
    case -204:
        return "No revocation mechanism";
    case -205:
        return "Unable to check revocation";
    case -206:
        return "Revoked";
    case -207:
        return "Invalid certificate";
    case -208:
        return "Weak signature algorithm";
    case -210:
        return "Non unique name";
    case -211:
        return "Weak key";
    case -212:
        return "Name constraint violation";
    case -213:
        return "Validity too long";
    default:
        return "Unknown validation error";
    }
}

bool isCredentialForm(const ContentType& type, const std::string& contentTypeText, const std::string& body)
{
    (void)type;
    const std::string t = lower(contentTypeText);
    if (t.find("application/x-www-form-urlencoded") != std::string::npos) {
        size_t start = 0;
        while (start <= body.size()) {
            size_t end = body.find('&', start);
            if (end == std::string::npos)
                end = body.size();
            const std::string field = body.substr(start, end - start);
            if (passwordLike(field.substr(0, field.find('='))))
                return true;
            start = end + 1;
        }
        return false;
    }
    if (t.find("multipart/") != std::string::npos) {
        // Each part names its field in its Content-Disposition header.
        const std::string b = lower(body);
        for (size_t at = b.find("name=\""); at != std::string::npos; at = b.find("name=\"", at + 6)) {
            const size_t end = b.find('"', at + 6);
            if (end != std::string::npos && passwordLike(b.substr(at + 6, end - at - 6)))
                return true;
        }
        return false;
    }
    return false;
}

void NetworkRecorder::takeResponse(Request& r, const JSON* response, int64_t now)
{
    HttpLogEntry& e = *r.entry;
    e.status = wholeOr<int>(devtools::numberOf(response, "status", 0), 0);
    // A response without a status text is an HTTP/2 (or later) one.
    e.protocol = devtools::stringOf(response, "statusText").empty() ? "HTTP/2" : "HTTP/1.1";
    std::string type;
    e.responseHeaders = headerBlock(response ? response->get("headers") : nullptr, &type);
    e.responseType.updateFromContentType(type);
    e.ip = devtools::stringOf(response, "remoteIPAddress");
    e.port = wholeOr<int>(devtools::numberOf(response, "remotePort", 0), 0);
    r.responseNs = now;
}

void NetworkRecorder::complete(Request& r, int64_t endNs)
{
    HttpLogEntry& e = *r.entry;
    e.totalTime = r.startNs > 0 && endNs > r.startNs ? (endNs - r.startNs) / 1000 : 0;
    e.sentTime = r.startNs > 0 && r.responseNs > r.startNs ? (r.responseNs - r.startNs) / 1000 : 0;
}

std::string NetworkRecorder::onEvent(const std::string& method, const JSON* p)
{
    const std::string id = devtools::stringOf(p, "requestId");
    if (id.empty())
        return std::string();
    const int64_t now = nowNs();
    if (method == "Network.requestWillBeSent") {
        auto it = m_mapRequests.find(id);
        if (it != m_mapRequests.end()) {
            // A redirect: the earlier leg is complete with the redirect response.
            if (const JSON* redirect = p->get("redirectResponse")) {
                takeResponse(it->second, redirect, now);
                complete(it->second, now);
                m_vCompleted.push_back(it->second.entry);
            }
            m_mapRequests.erase(it);
        }
        if (m_mapRequests.size() >= 4096)
            return std::string(); // a page that never finishes its requests does not grow this
        Request r;
        r.entry = std::make_shared<HttpLogEntry>();
        const JSON* request = p->get("request");
        HttpLogEntry& e = *r.entry;
        e.uri = URI::fromString(devtools::stringOf(request, "url"));
        e.method = devtools::stringOf(request, "method");
        std::string type;
        e.requestHeaders = headerBlock(request ? request->get("headers") : nullptr, &type);
        e.requestType.updateFromContentType(type);
        const std::string referrer = devtools::stringOf(request, "referrer");
        e.initiatorURI = URI::fromString(referrer.empty() ? devtools::stringOf(p->get("initiator"), "url") : referrer);
        std::string body;
        if (const JSON* entries = request ? request->get("postDataEntries") : nullptr)
            for (const JSON::Ptr& part : entries->values()) {
                const std::string b64 = devtools::stringOf(part.get(), "bytes");
                const std::vector<unsigned char> bytes = qov::base64Decode(b64.data(), b64.size());
                body.append(bytes.begin(), bytes.end());
            }
        e.uploadLength = static_cast<int64_t>(body.size());
        if (ContentType::isTextual(e.requestType) && !isCredentialForm(e.requestType, type, body))
            e.requestBody = body;
        const double wall = devtools::numberOf(p, "wallTime", 0);
        r.startNs = wall > 0 && std::isfinite(wall) && wall < 1e11 ? static_cast<int64_t>(wall * 1e9) : now;
        e.time = r.startNs;
        m_mapRequests[id] = std::move(r);
        return std::string();
    }
    auto it = m_mapRequests.find(id);
    if (it == m_mapRequests.end())
        return std::string();
    Request& r = it->second;
    if (method == "Network.responseReceived") {
        takeResponse(r, p->get("response"), now);
    } else if (method == "Network.loadingFinished") {
        r.entry->contentLength = wholeOr<int64_t>(devtools::numberOf(p, "encodedDataLength", -1), -1);
        complete(r, now);
        r.finished = true;
        return id;
    } else if (method == "Network.loadingFailed") {
        r.entry->error = errorNameOfText(devtools::stringOf(p, "errorText"));
        complete(r, now);
        m_vCompleted.push_back(r.entry);
        m_mapRequests.erase(it);
    }
    return std::string();
}

std::shared_ptr<HttpLogEntry> NetworkRecorder::finish(const std::string& requestId, const std::string& body,
                                                      bool base64)
{
    auto it = m_mapRequests.find(requestId);
    if (it == m_mapRequests.end() || !it->second.finished)
        return nullptr;
    std::shared_ptr<HttpLogEntry> e = it->second.entry;
    m_mapRequests.erase(it);
    std::string bytes;
    if (base64) {
        const std::vector<unsigned char> raw = qov::base64Decode(body.data(), body.size());
        bytes.assign(raw.begin(), raw.end());
    } else {
        bytes = body;
    }
    if (bytes.size() > kBodyCapture + 1)
        bytes.resize(kBodyCapture + 1);
    e->responseBody = std::move(bytes);
    return e;
}

std::shared_ptr<HttpLogEntry> NetworkRecorder::takeCompleted()
{
    if (m_vCompleted.empty())
        return nullptr;
    std::shared_ptr<HttpLogEntry> e = m_vCompleted.front();
    m_vCompleted.erase(m_vCompleted.begin());
    return e;
}

} // namespace svg::chromium
