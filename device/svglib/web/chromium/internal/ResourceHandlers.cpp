#include "device/svglib/web/chromium/internal/ResourceHandlers.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/ResAcCached2.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svglib/web/WebKit.h"
#include "utils/JSON.h"
#include "utils/qovlog.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <strings.h>

namespace svg::chromium {

namespace {

const char* statusText(int status)
{
    switch (status) {
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return status >= 200 && status < 300 ? "OK" : "Error";
    }
}

// The cache's own options for a copy: freshness from the server's headers, as data.
ResourceOptions copyOptions()
{
    ResourceOptions o;
    o.freshness = ResourceOptions::FRESHNESS_HTTP;
    o.usage = ResourceOptions::USAGE_DATA;
    o.logErrors = false;
    return o;
}

// The cache's accessor of `request`, or null when the factory would not put it in the cache.
ResAcPtr cachedAccessor(ResourceFactory* factory, const URI& request)
{
    if (!factory || !factory->cacheManager() || request.isEmpty())
        return nullptr;
    ResAcPtr r = factory->newResAc(request, URI(), -1, copyOptions());
    if (r && r->type() != ResAc::TYPE_CACHED) {
        // Not stored (the floor, a failing storage): nothing is asked of the network here.
        r->close();
        return nullptr;
    }
    return r;
}

LocalAnswer answer(int status)
{
    LocalAnswer a;
    a.status = status;
    a.statusText = statusText(status);
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

// A 200 with the accessor's type and whole body; false when the body is over kMaxServedBody.
bool readAnswer(ResAc& r, LocalAnswer& out)
{
    LocalAnswer a = answer(200);
    const ContentType& type = r.getContentType();
    if (!type.fullText().empty())
        a.headers.emplace_back("Content-Type", type.fullText());
    char buffer[65536];
    while (!r.eof()) {
        const size_t n = r.read(buffer, sizeof buffer, false);
        if (n == 0)
            break;
        a.body.append(buffer, n);
        if (a.body.size() > kMaxServedBody)
            return false;
    }
    out = std::move(a);
    return true;
}

} // namespace

LocalAnswer serveFakeOrigin(ResourceFactory* factory, const URI& realBase, const std::string& method,
                            const URI& request, const URI& referrer)
{
    if (request.isEmpty()) {
        LocalAnswer a;
        a.failed = true;
        return a;
    }
    if (method != "GET")
        return answer(405);
    // Only names below the base: a dot segment (the browser's or an escaped one) would leave it.
    for (const std::string& s : request.getPath().getSegments())
        if (s == "." || s == ".." || s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
            return answer(404);
    if (!factory)
        return answer(404);
    URI resource = realBase;
    URI::Path path = realBase.getPath();
    path.append(request.getPath().getSegments().empty() ? URI::Path() :
                URI::Path(request.getPath().getSegments(), request.getPath().isDirectory()));
    resource.setPath(path);
    resource.setQuery(std::string());
    resource.setFragment(std::string());
    try {
        ResAcPtr r = factory->newResAc(resource, referrer, -1, ResourceOptions());
        if (!r || !r->get(ResAc::GET_DEFAULT))
            return answer(404);
        LocalAnswer a;
        if (!readAnswer(*r, a)) {
            QOVLOG_WARN(gs_pWebKitLogger, "Content too large to serve: %s", resource.toUserString().c_str());
            r->close();
            LocalAnswer failed;
            failed.failed = true;
            return failed;
        }
        if (r->isLengthKnown())
            a.headers.emplace_back("Content-Length", std::to_string(a.body.size()));
        r->close();
        return a;
    } catch (const std::exception& e) {
        QOVLOG_DEBUG(gs_pWebKitLogger, "Cannot read %s: %s", resource.toUserString().c_str(), e.what());
        return answer(404);
    }
}

bool pageCopyKind(const std::string& resourceType)
{
    return resourceType == "Document" || resourceType == "Stylesheet" || resourceType == "Script" ||
           resourceType == "Image" || resourceType == "Font";
}

std::string answerETag(const JSON* headers)
{
    if (headers)
        for (const JSON::Ptr& h : headers->values()) {
            const JSON* name = h ? h->get("name") : nullptr;
            const JSON* value = h ? h->get("value") : nullptr;
            if (name && value && name->type == JSON::TypeString && value->type == JSON::TypeString &&
                strcasecmp(name->toString().c_str(), "etag") == 0)
                return value->toString();
        }
    return std::string();
}

bool worthKeeping(const std::string& resourceType, const JSON* headers)
{
    long long length = -1;
    std::string type;
    if (headers)
        for (const JSON::Ptr& h : headers->values()) {
            const JSON* name = h ? h->get("name") : nullptr;
            const JSON* value = h ? h->get("value") : nullptr;
            if (!name || !value || name->type != JSON::TypeString || value->type != JSON::TypeString)
                continue;
            const std::string n = name->toString(), v = value->toString();
            if (strcasecmp(n.c_str(), "content-length") == 0) {
                char* end = nullptr;
                errno = 0;
                const long long l = strtoll(v.c_str(), &end, 10);
                length = errno == 0 && end != v.c_str() && l >= 0 ? l : -1;
            } else if (strcasecmp(n.c_str(), "content-type") == 0) {
                type = v;
            }
        }
    if (strncasecmp(type.c_str(), "multipart/", 10) == 0)
        return false;
    if (length > static_cast<long long>(kMaxServedBody))
        return false;
    return length >= 0 || (resourceType != "Image" && resourceType != "Font");
}

std::string serverAway(const std::string& errorReason)
{
    // "Failed" is left out: a refused certificate is reported so, and it stays refused.
    static const std::pair<const char*, const char*> kAway[] = {
        {"ConnectionRefused", "net::ERR_CONNECTION_REFUSED"}, {"ConnectionReset", "net::ERR_CONNECTION_RESET"},
        {"ConnectionClosed", "net::ERR_CONNECTION_CLOSED"},   {"ConnectionAborted", "net::ERR_CONNECTION_ABORTED"},
        {"ConnectionFailed", "net::ERR_CONNECTION_FAILED"},   {"NameNotResolved", "net::ERR_NAME_NOT_RESOLVED"},
        {"InternetDisconnected", "net::ERR_INTERNET_DISCONNECTED"},
        {"AddressUnreachable", "net::ERR_ADDRESS_UNREACHABLE"}, {"TimedOut", "net::ERR_TIMED_OUT"}};
    for (const auto& [reason, name] : kAway)
        if (errorReason == reason)
            return name;
    return std::string();
}

bool readPageCopy(ResourceFactory* factory, const URI& request, LocalAnswer& out)
{
    try {
        ResAcPtr r = cachedAccessor(factory, request);
        auto* cached = dynamic_cast<ResAcCached2*>(r.get());
        CacheMetaData* entry = cached ? cached->entry() : nullptr;
        // Only a whole copy: a part would wait for a download from the server that is away.
        if (!entry || entry->checkData(false, entry->version(), -1, true) <= 0) {
            if (r)
                r->close();
            return false;
        }
        if (!r->get(ResAc::GET_BACKGROUND) || (r->isLengthKnown() && r->length() > static_cast<int64_t>(kMaxServedBody))) {
            r->close();
            return false;
        }
        LocalAnswer a;
        if (!readAnswer(*r, a)) {
            r->close();
            return false;
        }
        r->close();
        a.headers.emplace_back("Content-Length", std::to_string(a.body.size()));
        out = std::move(a);
        return true;
    } catch (const std::exception& e) {
        QOVLOG_DEBUG(gs_pWebKitLogger, "No stored copy of %s: %s", request.toUserString().c_str(), e.what());
        return false;
    }
}

void keepPageCopy(ResourceFactory* factory, const URI& request, const std::multimap<std::string, std::string>& headers,
                  const std::string& etag)
{
    try {
        ResAcPtr r = cachedAccessor(factory, request);
        if (!r)
            return;
        // The browser's answer names the very version the cache holds whole: that is the
        // server's word that the copy is current, as a "304" to the cache's own check would be,
        // so the server is not asked a second time for what it just sent.
        auto* cached = dynamic_cast<ResAcCached2*>(r.get());
        if (CacheMetaData* entry = cached ? cached->entry() : nullptr;
            entry && !etag.empty() && entry->etag() == etag && entry->checkData(false, entry->version(), -1, true) > 0) {
            entry->updateCheckTime(svg::UTCClockValue::now());
            r->close();
            return;
        }
        for (const auto& [name, value] : headers)
            r->addCustomHeader(ci_string(name.c_str()), value);
        // Does not wait: a new entry's download, or a due check, runs on the cache's pool.
        r->get(ResAc::GET_BACKGROUND);
        r->close();
    } catch (const std::exception& e) {
        QOVLOG_DEBUG(gs_pWebKitLogger, "No copy kept of %s: %s", request.toUserString().c_str(), e.what());
    }
}

LocalAnswer serveOAuth(ResourceFactory* factory, const std::string& method, const URI& request,
                       const URI::Origin& pageOrigin)
{
    auto withOrigin = [&](LocalAnswer a) {
        if (!pageOrigin.getScheme().empty()) {
            std::string origin = pageOrigin.toString();
            while (!origin.empty() && origin.back() == '/')
                origin.pop_back();
            a.headers.emplace_back("Access-Control-Allow-Origin", origin);
        }
        return a;
    };
    if (request.isEmpty()) {
        LocalAnswer a;
        a.failed = true;
        return a;
    }
    if (method != "GET")
        return withOrigin(answer(405));
    const URI::Path& path = request.getPath();
    const bool renew = path.numSegments() == 1 && path.lastSegmentName() == "renew";
    if (path.numSegments() != 1 || (!renew && path.lastSegmentName() != "authorize"))
        return withOrigin(answer(404));
    URI::QueryMap q = request.queryString();
    auto it = q.find("account");
    if (it == q.end() || !factory)
        return withOrigin(answer(403));
    std::string account = it->second;
    const std::string m = q.count("method") ? q["method"] : "GET";
    URI target = q.count("uri") ? URI::fromString(q["uri"]) : request;
    std::string header;
    try {
        // The factory authorises only https requests to the account's own service hosts.
        if (!factory->authorizeRequest(UTCClockValue::now(), m, target, account, header, renew, q["contentType"],
                                       q["content"]))
            return withOrigin(answer(403));
    } catch (const std::exception& e) {
        QOVLOG_DEBUG(gs_pWebKitLogger, "Authorisation failed: %s", e.what());
        return withOrigin(answer(401));
    }
    LocalAnswer a = withOrigin(answer(200));
    JSON::Ptr body = JSON::Object();
    body->setString("header", header);
    body->stringify(a.body, 4);
    a.headers.emplace_back("Content-Type", "application/json");
    a.headers.emplace_back("Content-Length", std::to_string(a.body.size()));
    return a;
}

} // namespace svg::chromium
