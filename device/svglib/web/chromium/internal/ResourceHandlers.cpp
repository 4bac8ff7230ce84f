#include "device/svglib/web/chromium/internal/ResourceHandlers.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svglib/web/WebKit.h"
#include "utils/JSON.h"
#include "utils/qovlog.h"

#include <exception>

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

LocalAnswer answer(int status)
{
    LocalAnswer a;
    a.status = status;
    a.statusText = statusText(status);
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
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
        LocalAnswer a = answer(200);
        const ContentType& type = r->getContentType();
        if (!type.fullText().empty())
            a.headers.emplace_back("Content-Type", type.fullText());
        char buffer[65536];
        while (!r->eof()) {
            const size_t n = r->read(buffer, sizeof buffer, false);
            if (n == 0)
                break;
            a.body.append(buffer, n);
            if (a.body.size() > kMaxServedBody) {
                QOVLOG_WARN(gs_pWebKitLogger, "Content too large to serve: %s", resource.toUserString().c_str());
                r->close();
                LocalAnswer failed;
                failed.failed = true;
                return failed;
            }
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
