// HttpRequest: the read-only view of the response (status, headers, dates, freshness, redirect
// target, realm) and the conversion of an unsuccessful status into its exception.
#include "device/resac/http/HttpRequest.h"
#include "device/resac/http/internal/Curl.h"
#include "device/resac/http/internal/HttpFactoryAccess.h"
#include "utils/QOVError.h"

#include <climits>
#include <cstdlib>

// Relies on the order of the state enum: a state below STATE_ERROR_HEADERS counts as having no
// response, so a new state must be placed with this test in mind. The result is true or an
// exception, not false.
bool HttpRequest::requireResponse(const char* message) const
{
    if (m_nState < STATE_ERROR_HEADERS)
        throw QOVError(QOVError::INPUT_BAD_STATE, message);
    return true;
}

// Strict parse: a blank, a plus sign or trailing text makes it fail. value is written only on
// success, so a preset such as the -1 in contentLength() survives a failure.
bool HttpRequest::readDecimal(const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    size_t i = 0;
    bool negative = text[0] == '-';
    if (negative)
        i = 1;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        int d = c - '0';
        // Tested before the multiplication, because signed overflow is undefined. With v =
        // 922337203685477580 a digit 7 still fits and gives INT64_MAX; a digit 8 lowers the bound
        // to 922337203685477579 and the text is refused.
        if (v > (INT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = negative ? -v : v;
    return true;
}

int HttpRequest::statusCode() const
{
    requireResponse("Cannot get status code now");
    return m_nStatusCode;
}

const std::string& HttpRequest::statusText() const
{
    requireResponse("Cannot get status code now");
    return m_strStatusText;
}

const HttpHeaderMap& HttpRequest::responseHeaders() const
{
    requireResponse("Cannot get response headers now");
    return m_mResponseHeaders;
}

HttpHeaderMap HttpRequest::moveResponseHeaders()
{
    requireResponse("Cannot get response headers now");
    HttpHeaderMap m = std::move(m_mResponseHeaders);
    // A moved-from map has unspecified content. Clearing it turns later look-ups into plain
    // misses, so contentLength() then gives -1.
    m_mResponseHeaders.clear();
    return m;
}

// A missing header and an empty one look the same to the caller. The static string keeps the
// returned reference valid on a miss; a found value belongs to the map and leaves with it in
// moveResponseHeaders().
const std::string& HttpRequest::responseHeader(const ci_string& name) const
{
    static const std::string empty;
    requireResponse("Cannot get response header now");
    auto it = m_mResponseHeaders.find(name);
    return it == m_mResponseHeaders.end() ? empty : it->second;
}

const URI& HttpRequest::effectiveURI() const
{
    requireResponse("Cannot get effective URI now");
    return m_oCurrentURI;
}

// The result is a code, not a version number: 2 for HTTP/1.1, 3 for HTTP/2 and 1 for everything
// else, including a libcurl that does not know the query.
int HttpRequest::httpVersion() const
{
    requireResponse("Cannot get http version now");
    long v = 0;
    CURLcode rc = resac::curl::easy_getinfo(m_pCurl, CURLINFO_HTTP_VERSION, &v);
    if (rc == CURLE_UNKNOWN_OPTION)
        return 1;
    if (rc != CURLE_OK)
        throwCurlError(rc);
    if (v == CURL_HTTP_VERSION_1_1)
        return 2;
    if (v == CURL_HTTP_VERSION_2_0)
        return 3;
    return 1;
}

ContentType HttpRequest::contentType() const
{
    requireResponse("Cannot get the content type now");
    char* ct = nullptr;
    resac::curl::easy_getinfo(m_pCurl, CURLINFO_CONTENT_TYPE, &ct);
    // libcurl leaves the pointer null when there was no Content-Type, and a std::string must not
    // be built from null.
    return ContentType(ct ? std::string(ct) : std::string());
}

// -1 stands for both a missing header and one that is not a number.
int64_t HttpRequest::contentLength() const
{
    requireResponse("Cannot get content length now");
    auto it = m_mResponseHeaders.find("Content-Length");
    int64_t v = -1;
    if (it == m_mResponseHeaders.end() || !readDecimal(it->second, v))
        return -1;
    return v;
}

svg::UTCClockValue HttpRequest::lastModified() const
{
    requireResponse("Cannot get last modified time now");
    auto it = m_mResponseHeaders.find("Last-Modified");
    if (it == m_mResponseHeaders.end())
        return svg::UTCClockValue();
    return svg::UTCClockValue::parse_http_date(it->second);
}

svg::UTCClockValue HttpRequest::date(svg::UTCClockValue now) const
{
    requireResponse("Cannot get last modified time now");
    auto it = m_mResponseHeaders.find("Date");
    if (it == m_mResponseHeaders.end())
        return svg::UTCClockValue();
    int64_t d = svg::UTCClockValue::parse_http_date(it->second).count();
    if (d <= 0)
        return svg::UTCClockValue();
    auto age = m_mResponseHeaders.find("Age");
    int64_t a = 0;
    // Age is in seconds and the clock value in nanoseconds, so an Age of 120 adds 120000000000.
    // The upper bound keeps the product within int64_t; an Age that is unreadable, negative or
    // beyond it is ignored.
    if (age != m_mResponseHeaders.end() && readDecimal(age->second, a) && a > 0 && a < INT64_MAX / 1000000000LL)
        d += a * 1000000000LL;
    return svg::UTCClockValue(alignDate(d, now.count()));
}

// Shifts d by whole hours to bring it close to l, but not past it. With l = 12:00 and d = 09:58
// the gap is 122 minutes; (122 + 30) / 60 gives q = 2 and the result 11:58. With d = 11:10, q is 1
// and the sum 12:10 is cut to 12:00. Without a local time (l <= 0) d comes back unchanged.
int64_t HttpRequest::alignDate(int64_t d, int64_t l)
{
    if (l <= 0)
        return d;
    const int64_t hour = 3600LL * 1000000000LL;
    int64_t q = (l - d + hour / 2) / hour;
    return std::min(l, d + q * hour);
}

int64_t HttpRequest::uploadSize() const
{
    requireResponse("Cannot get upload size now");
    curl_off_t v = 0;
    CURLcode rc = resac::curl::easy_getinfo(m_pCurl, CURLINFO_SIZE_UPLOAD_T, &v);
    if (rc == CURLE_OK)
        return v;
    // A libcurl that lacks this query yields 0; other failures throw.
    if (rc != CURLE_UNKNOWN_OPTION)
        throwCurlError(rc);
    return 0;
}

// Stricter than uploadSize(): the headers are not enough, the transfer must have completed.
int64_t HttpRequest::downloadSize() const
{
    if (m_nState != STATE_COMPLETE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot get download size now");
    curl_off_t v = 0;
    CURLcode rc = resac::curl::easy_getinfo(m_pCurl, CURLINFO_SIZE_DOWNLOAD_T, &v);
    if (rc == CURLE_OK)
        return v;
    if (rc != CURLE_UNKNOWN_OPTION)
        throwCurlError(rc);
    return 0;
}

int64_t HttpRequest::writtenSize() const
{
    if (m_nState != STATE_COMPLETE || !m_oResponse.sink)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot get written size now");
    return m_oResponse.bytesToSink;
}

// Does not check the state; without the header it returns false and leaves all three values at -1.
bool HttpRequest::contentRange(int64_t& first, int64_t& last, int64_t& total) const
{
    first = last = total = -1;
    auto it = m_mResponseHeaders.find("Content-Range");
    return it != m_mResponseHeaders.end() && parseContentRange(it->second, first, last, total);
}

bool HttpRequest::parseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total)
{
    first = last = total = -1;
    std::string v = value;
    if (v.compare(0, 6, "bytes ") == 0)
        v.erase(0, 6);
    if (v.size() >= 2 && v.compare(0, 2, "*/") == 0) {
        int64_t t;
        if (!readDecimal(v.substr(2), t) || t < 0)
            return false;
        total = t;
        return true;
    }
    size_t slash = v.find('/');
    if (slash == std::string::npos)
        return false;
    std::string range = v.substr(0, slash);
    size_t dash = range.find('-');
    if (dash == std::string::npos)
        return false;
    int64_t f, l;
    if (!readDecimal(range.substr(0, dash), f) || f < 0)
        return false;
    first = f;
    std::string lt = range.substr(dash + 1);
    if (lt.empty() || !readDecimal(lt, l) || l < 0 || l < f)
        return false;
    last = l;
    std::string tt = v.substr(slash + 1);
    if (tt.empty())
        return false;
    if (tt == "*")
        return true;
    int64_t t;
    // last is a position counted from 0, so the total must be greater: 0-499/500 passes, 0-499/499
    // is refused.
    if (!readDecimal(tt, t) || t < 0 || t <= l)
        return false;
    total = t;
    return true;
}

// Gives an empty URI, not an exception, when there is no response, no Location or a target that is
// neither http nor https.
URI HttpRequest::redirectURI() const
{
    if (m_nState < STATE_ERROR_HEADERS)
        return URI();
    auto it = m_mResponseHeaders.find("Location");
    if (it == m_mResponseHeaders.end())
        return URI();
    URI target = URI::fromString(it->second, false);
    // A Location without a scheme is relative to the URI that answered, which after earlier
    // redirects may differ from the one requested.
    if (target.getScheme().empty()) {
        if (!target.getPath().hasSegments() && !target.getPath().isAbsolute() && !target.getPath().isDirectory() &&
            target.getQuery().empty())
            return target;
        target.resolve(m_oCurrentURI);
    }
    // Comes after resolving, so that a relative target is judged by the scheme it took over.
    if (target.getScheme() != "http" && target.getScheme() != "https")
        return URI();
    // The old fragment is kept unless the target brings its own: from /x#s, a Location of /y leads
    // to /y#s.
    if (!m_oCurrentURI.getFragment().empty() && target.getFragment().empty())
        target.setFragment(m_oCurrentURI.getFragment());
    return target;
}

static bool isToken(char c)
{
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    if (isalnum(static_cast<unsigned char>(c)))
        return true;
    return c != '\0' && std::string("!#$%'*+-.^_`|~").find(c) != std::string::npos;
}

// Walks over one challenge: a scheme, spaces, then name=value pairs parted by commas. For Basic
// realm="a b", x=1 it skips Basic, stores a b, reads x and returns a b. A syntax error gives an
// empty string even if the realm was already read; of repeated realms the last counts.
std::string HttpRequest::parseRealm(const std::string& v)
{
    size_t p = 0, n = v.size();
    while (p < n && isToken(v[p]))
        ++p;
    if (p == 0 || p >= n || v[p] != ' ')
        return std::string();
    while (p < n && v[p] == ' ')
        ++p;
    std::string realm;
    bool any = false;
    while (p < n) {
        size_t s = p;
        while (p < n && isToken(v[p]))
            ++p;
        if (p == s || p >= n || v[p] != '=')
            return std::string();
        std::string name = v.substr(s, p - s);
        ++p;
        std::string value;
        if (p < n && v[p] == '"') {
            ++p;
            size_t vs = p;
            for (;;) {
                if (p >= n)
                    return std::string();
                char c = v[p];
                if (static_cast<unsigned char>(c) < 32 && c != '\t')
                    return std::string();
                // Steps over both characters, or the value would end at the escaped quote.
                if (c == '\\' && p + 1 < n && v[p + 1] == '"') {
                    p += 2;
                    continue;
                }
                if (c == '"')
                    break;
                ++p;
            }
            value = v.substr(vs, p - vs);
            ++p;
        } else {
            size_t vs = p;
            while (p < n && isToken(v[p]))
                ++p;
            value = v.substr(vs, p - vs);
        }
        any = true;
        if (name == "realm")
            realm = value;
        while (p < n && v[p] == ' ')
            ++p;
        if (p >= n)
            break;
        if (v[p] != ',')
            return std::string();
        ++p;
        while (p < n && v[p] == ' ')
            ++p;
    }
    return any ? realm : std::string();
}

std::string HttpRequest::realm() const
{
    if (m_nState < STATE_ERROR_HEADERS)
        return std::string();
    const char* header = m_nStatusCode == 401   ? "WWW-Authenticate"
                         : m_nStatusCode == 407 ? "Proxy-Authenticate"
                                                : nullptr;
    if (!header)
        return std::string();
    auto it = m_mResponseHeaders.find(header);
    if (it == m_mResponseHeaders.end())
        return std::string();
    return parseRealm(it->second);
}

int64_t HttpRequest::cachingTime() const
{
    const std::string& expires = responseHeader("Expires");
    const std::string& cc = responseHeader("Cache-Control");
    // The clock is read only when there is an Expires date to compare with it.
    return computeCachingTime(expires, cc, expires.empty() ? 0 : httpfactory::now(m_pFactory));
}

// Works in microseconds. INT64_MIN means that the headers say nothing about caching, which differs
// from 0, do not reuse.
int64_t HttpRequest::computeCachingTime(const std::string& expires, const std::string& cc, int64_t now)
{
    int64_t result = INT64_MIN;
    if (!expires.empty()) {
        int64_t e = svg::UTCClockValue::parse_http_date(expires).count();
        // Nanoseconds become microseconds: an expiry 60 s ahead gives 60000000. A date already
        // past, or an unknown current time, gives 0.
        if (e > 0)
            result = (now > 0 && e > now) ? (e - now) / 1000 : 0;
    }
    if (!cc.empty()) {
        // Cache-Control is handled second so that it overrides Expires, and these directives win
        // over a max-age in the same header.
        if (cc.find("no-store") != std::string::npos || cc.find("no-cache") != std::string::npos ||
            cc.find("must-revalidate") != std::string::npos) {
            result = 0;
        } else {
            size_t p = cc.find("max-age=");
            if (p != std::string::npos) {
                // Saturates at 2^31-1 seconds: a huge max-age must not wrap into a short or negative one.
                long long secs = strtoll(cc.c_str() + p + 8, nullptr, 10);
                if (secs > INT32_MAX)
                    secs = INT32_MAX;
                if (secs < INT32_MIN)
                    secs = INT32_MIN;
                result = static_cast<int64_t>(secs) * 1000000;
            }
        }
    }
    return result;
}

void HttpRequest::throwHTTPError(const std::string& text) const
{
    int s = m_nStatusCode;
    const URI& uri = m_oCurrentURI.isEmpty() ? m_oRequestURI : m_oCurrentURI;
    if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) {
        URI target = redirectURI();
        std::string message = "HTTP " + (m_strMethod.empty() ? std::string("GET") : m_strMethod) + " " +
                              QOVError::truncateName(uri.toUserString(), 100) + " -> " + std::to_string(s) + " " +
                              QOVError::truncateName(target.toUserString(), 100);
        // The flag passed before the message marks 301 and 308 as permanent.
        throw QOVRedirectError(QOVError::NET_REDIRECT, uri, target, s == 301 || s == 308, message);
    }
    std::string realmText;
    const URI* target = &uri;
    if (s == 401 || s == 407) {
        realmText = realm();
        // With 407 it is the proxy that wants credentials, so the error names the proxy and not
        // the server.
        if (s == 407)
            target = &m_oProxyURI;
    }
    QOVError::throwHTTPError(s, effectiveMethod().c_str(), *target, realmText, text.empty() ? m_strStatusText : text);
}

// Throws and catches at once to get an exception_ptr that can be stored and rethrown later; it is
// null if nothing was thrown.
std::exception_ptr HttpRequest::getHTTPError(const std::string& text) const
{
    try {
        throwHTTPError(text);
    } catch (const std::exception&) {
        return std::current_exception();
    }
    return nullptr;
}
