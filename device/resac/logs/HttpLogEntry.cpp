#include "device/resac/logs/HttpLogEntry.h"

#include "device/resac/logs/internal/LogMasking.h"

#include "utils/JSON.h"
#include "utils/Unicode.h"

#include <glib.h>

#include <vector>

#include <strings.h>

static bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

static void maskCredential(std::string& text, size_t begin, size_t end)
{
    size_t n = end - begin;
    if (n <= 12) {
        text.replace(begin, n, n, '*');
        return;
    }
    for (size_t i = begin + 3; i < end - 3; ++i)
        text[i] = '*';
}

static size_t skipBlanks(const std::string& text, size_t p, size_t end)
{
    while (p < end && isBlank(text[p]))
        ++p;
    return p;
}

static void maskAll(std::string& text, size_t begin, size_t end)
{
    for (size_t i = begin; i < end; ++i)
        text[i] = '*';
}

// A credential value running from begin to end (trailing blanks included): one word keeps the
// first and last three characters when longer than 12; anything longer is masked whole.
static void maskValue(std::string& text, size_t begin, size_t end)
{
    while (end > begin && isBlank(text[end - 1]))
        --end;
    if (end == begin)
        return;
    for (size_t i = begin; i < end; ++i)
        if (isBlank(text[i])) {
            maskAll(text, begin, end);
            return;
        }
    maskCredential(text, begin, end);
}

// Cookie pairs "a=1; b=2" (or one Set-Cookie value, firstOnly): every value becomes '*'.
static void maskCookieValues(std::string& text, size_t p, size_t end, bool firstOnly)
{
    while (p < end) {
        size_t semi = text.find(';', p);
        if (semi == std::string::npos || semi > end)
            semi = end;
        size_t eq = text.find('=', p);
        if (eq != std::string::npos && eq < semi) {
            size_t v = skipBlanks(text, eq + 1, semi);
            size_t ve = semi;
            while (ve > v && isBlank(text[ve - 1]))
                --ve;
            maskAll(text, v, ve);
        }
        if (firstOnly)
            return;
        p = semi + 1;
    }
}

// Token parameters are masked by the one rule the display form of a URI uses.
static void maskQueryTokens(std::string& text, size_t begin, size_t end)
{
    URI::maskSecretQueryValues(text, begin, end);
}

static void maskLine(std::string& text, size_t begin, size_t end)
{
    size_t p = begin;
    while (p < end && (isalnum(static_cast<unsigned char>(text[p])) || text[p] == '-'))
        ++p;
    if (p >= end || text[p] != ':') {
        // The request line: its target may carry tokens.
        size_t q = text.find('?', begin);
        if (q != std::string::npos && q < end)
            maskQueryTokens(text, q + 1, end);
        return;
    }
    std::string name = text.substr(begin, p - begin);
    p = skipBlanks(text, p + 1, end);
    if (!strcasecmp(name.c_str(), "authorization") || !strcasecmp(name.c_str(), "proxy-authorization")) {
        // Every scheme: the scheme word stays readable, its credentials do not.
        size_t s = p;
        while (p < end && !isBlank(text[p]))
            ++p;
        size_t rest = skipBlanks(text, p, end);
        if (rest == end)
            maskValue(text, s, end); // a bare credential without scheme
        else
            maskValue(text, rest, end);
    } else if (!strcasecmp(name.c_str(), "x-api-key") || !strcasecmp(name.c_str(), "x-amz-security-token")) {
        maskValue(text, p, end);
    } else if (!strcasecmp(name.c_str(), "location") || !strcasecmp(name.c_str(), "content-location")) {
        // Redirect targets are URIs like request URIs: pre-signed ones carry their signature.
        logmask::maskURIText(text, p, end);
    } else if (!strcasecmp(name.c_str(), "cookie")) {
        maskCookieValues(text, p, end, false);
    } else if (!strcasecmp(name.c_str(), "set-cookie")) {
        maskCookieValues(text, p, end, true);
    }
}

void HttpLogEntry::obfuscateHeaderBlock(std::string& headers)
{
    size_t p = 0;
    while (p < headers.size()) {
        size_t e = headers.find_first_of("\r\n", p);
        if (e == std::string::npos)
            e = headers.size();
        if (e > p)
            maskLine(headers, p, e);
        p = e + 1;
    }
}

void HttpLogEntry::obfuscateCredentials()
{
    obfuscateHeaderBlock(requestHeaders);
    obfuscateHeaderBlock(responseHeaders);
    uri = logmask::forLog(uri);
    initiatorURI = logmask::forLog(initiatorURI);
    // Configuration and credential files, and token requests: their bodies are secrets.
    if (initiatorURI.getScheme() == "qov" &&
        (initiatorURI.getHostName() == "config" || initiatorURI.getHostName() == "oauth")) {
        requestBody.clear();
        responseBody.clear();
    }
}

static std::string fromUTF16(const std::string& bytes, size_t start, bool bigEndian)
{
    size_t units = (bytes.size() - start) / 2;
    std::vector<unsigned short> u(units);
    for (size_t i = 0; i < units; ++i) {
        unsigned char a = static_cast<unsigned char>(bytes[start + 2 * i]);
        unsigned char b = static_cast<unsigned char>(bytes[start + 2 * i + 1]);
        u[i] = bigEndian ? static_cast<unsigned short>((a << 8) | b) : static_cast<unsigned short>((b << 8) | a);
    }
    std::string out;
    utf16To8N(u.data(), static_cast<int>(units), out);
    return out;
}

void HttpLogEntry::normalizeBody(std::string& body, const ContentType& type)
{
    if (!ContentType::isTextual(type)) {
        body.clear();
        return;
    }
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        body.erase(0, 3);
        return;
    }
    if (body.compare(0, 2, "\xFF\xFE") == 0) {
        body = fromUTF16(body, 2, false);
        return;
    }
    if (body.compare(0, 2, "\xFE\xFF") == 0) {
        body = fromUTF16(body, 2, true);
        return;
    }
    std::string charset = type.param("charset");
    for (char& c : charset)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    ContentType::getCharsetFromXML(body.data(), body.size(), charset);
    if (charset.empty() || charset == "utf-8" || charset == "us-ascii" || charset == "ascii")
        return;
    if (charset == "utf-16" || charset == "utf-16be") {
        body = fromUTF16(body, 0, true);
        return;
    }
    if (charset == "utf-16le") {
        body = fromUTF16(body, 0, false);
        return;
    }
    gsize written = 0;
    gchar* converted =
        g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8", charset.c_str(), nullptr, &written, nullptr);
    if (!converted) {
        body.clear();
        return;
    }
    body.assign(converted, written);
    g_free(converted);
}

void HttpLogEntry::normalizeTextBodies()
{
    normalizeBody(requestBody, requestType);
    normalizeBody(responseBody, responseType);
}

std::unique_ptr<JSON> HttpLogEntry::serialize() const
{
    JSON::Ptr o = JSON::Object();
    o->set("method", JSON::String(method));
    o->set("proto", JSON::String(protocol));
    // Masked again here: an entry need not have gone through obfuscateCredentials.
    o->set("uri", JSON::String(logmask::forLog(uri).toString()));
    if (time > 0)
        o->set("time", JSON::Number(static_cast<double>(time / 1000000)));
    if (!initiatorURI.isEmpty()) {
        JSON::Ptr i = JSON::Object();
        i->set("uri", JSON::String(logmask::forLog(initiatorURI).toString()));
        if (initiatorLine > 0)
            i->set("lineNo", JSON::Number(initiatorLine));
        o->set("initiator", std::move(i));
    }
    if (status > 0)
        o->set("status", JSON::Number(status));
    if (!error.empty())
        o->set("error", JSON::String(error));
    if (!ip.empty()) {
        o->set("ip", JSON::String(ip));
        if (port > 0)
            o->set("port", JSON::Number(port));
    }
    if (totalTime > 0) {
        o->set("total", JSON::Number(static_cast<double>(totalTime)));
        if (lookupTime >= 0)
            o->set("lookup", JSON::Number(static_cast<double>(lookupTime)));
        if (connectTime >= 0)
            o->set("connect", JSON::Number(static_cast<double>(connectTime)));
        if (sentTime >= 0)
            o->set("sent", JSON::Number(static_cast<double>(sentTime)));
    }
    if (uploadLength > 0)
        o->set("uploadLength", JSON::Number(static_cast<double>(uploadLength)));
    if (contentLength >= 0)
        o->set("contentLength", JSON::Number(static_cast<double>(contentLength)));
    if (!requestHeaders.empty())
        o->set("requestHeaders", JSON::String(requestHeaders));
    if (!requestType.mimeType().empty())
        o->set("requestType", JSON::String(requestType.mimeType()));
    if (!requestBody.empty())
        o->set("requestBody", JSON::String(requestBody));
    if (!responseHeaders.empty())
        o->set("responseHeaders", JSON::String(responseHeaders));
    if (!responseType.mimeType().empty())
        o->set("responseType", JSON::String(responseType.mimeType()));
    if (!responseBody.empty())
        o->set("responseBody", JSON::String(responseBody));
    return o;
}
