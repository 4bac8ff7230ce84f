// COPY, MOVE, DELETE, MKCOL, HEAD, PROPFIND and PROPPATCH of the WebDAV store, blocking and through
// the request pool.
#include "device/resac/webdav/WebDAVManager.h"

#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/http/ProgressCallback.h"
#include "utils/QOVError.h"

#include <algorithm>

namespace {

const char* const kXMLContentType = "application/xml; charset=\"utf-8\"";

bool accepted(int status, const std::vector<int>& extra)
{
    return (status >= 200 && status <= 299) || std::find(extra.begin(), extra.end(), status) != extra.end();
}

const char* depthHeader(ResourceManager::Depth depth)
{
    switch (depth) {
    case ResourceManager::Depth0:
        return "0";
    case ResourceManager::Depth1:
        return "1";
    default:
        throw QOVError(QOVError::SYS_NOT_SUPPORTED, "No infinity requests on remote servers");
    }
}

QOVError malformedListing()
{
    return QOVError(QOVError::NET_UNKNOWN, "Malformed / empty propfind response");
}

} // namespace

void WebDAVManager::simpleOperation(const char* method, const URI& target, const URI* destination, int overwrite,
                                    ProgressCallback* progress, double weight, std::vector<int> extra)
{
    AutoHttpRequest r(getRequest(), target, method, initiatorURI, initiatorLine);
    applyAuthorization(*r, target);
    if (destination)
        r->setCustomHeader(to_ci("Destination"), destination->toString(false));
    if (overwrite >= 0)
        r->setCustomHeader(to_ci("Overwrite"), overwrite ? "T" : "F");
    std::string body;
    int status = r->perform(body, progress, weight);
    if (status == 207)
        status = parseMultiStatus(body);
    if (!accepted(status, extra))
        r->throwHTTPError(std::string());
    mergeCertificateFlags(*r);
}

void WebDAVManager::simpleOperationAsync(CompletionCallback handler, const char* method, const URI& target,
                                         const URI* destination, int overwrite, ProgressCallback* progress,
                                         double weight, std::vector<int> extra)
{
    std::unique_ptr<HttpRequestAsync> r = newHttpRequest(method, target);
    if (destination)
        r->setCustomHeader(to_ci("Destination"), destination->toString(false));
    if (overwrite >= 0)
        r->setCustomHeader(to_ci("Overwrite"), overwrite ? "T" : "F");
    r->open(progress, weight);
    pool().push(std::move(r), [this, handler, extra](std::unique_ptr<HttpRequestAsync>&& req,
                                                     const std::string& body, std::exception_ptr error) {
        if (!error) {
            int status = req->statusCode();
            if (status == 207)
                status = parseMultiStatus(body);
            if (!accepted(status, extra))
                error = req->getHTTPError(std::string());
        }
        mergeCertificateFlags(*req);
        pool().release(std::move(req));
        handler(error);
    });
}

void WebDAVManager::doCopyResource(const URI::Path& destination, const URI::Path& source, bool overwrite, Depth,
                                   ProgressCallback* progress, double weight)
{
    URI to = getFullURI(destination);
    simpleOperation("COPY", getFullURI(source), &to, overwrite ? 1 : 0, progress, weight,
                    overwrite ? std::vector<int>() : std::vector<int>{412});
}

void WebDAVManager::doCopyResourceAsync(CompletionCallback handler, const URI::Path& destination,
                                        const URI::Path& source, bool overwrite, Depth, ProgressCallback* progress,
                                        double weight)
{
    URI from = getFullURI(source);
    URI to = getFullURI(destination);
    if (progress)
        progress->updateURI(from);
    simpleOperationAsync(std::move(handler), "COPY", from, &to, overwrite ? 1 : 0, progress, weight,
                         overwrite ? std::vector<int>() : std::vector<int>{412});
}

void WebDAVManager::doMoveResource(const URI::Path& destination, const URI::Path& source, bool overwrite)
{
    URI to = getFullURI(destination);
    simpleOperation("MOVE", getFullURI(source), &to, overwrite ? 1 : 0, nullptr, 1.0,
                    overwrite ? std::vector<int>() : std::vector<int>{412});
}

void WebDAVManager::doMoveResourceAsync(CompletionCallback handler, const URI::Path& destination,
                                        const URI::Path& source, bool overwrite)
{
    URI to = getFullURI(destination);
    simpleOperationAsync(std::move(handler), "MOVE", getFullURI(source), &to, overwrite ? 1 : 0, nullptr, 1.0,
                         overwrite ? std::vector<int>() : std::vector<int>{412});
}

void WebDAVManager::doDeleteResource(const URI::Path& path, bool missingIsSuccess, ProgressCallback* progress,
                                     double weight)
{
    URI target = getFullURI(path);
    if (progress)
        progress->updateURI(target);
    simpleOperation("DELETE", target, nullptr, -1, progress, weight,
                    missingIsSuccess ? std::vector<int>{404, 410} : std::vector<int>());
}

void WebDAVManager::doDeleteResourceAsync(CompletionCallback handler, const URI::Path& path, bool missingIsSuccess,
                                          ProgressCallback* progress, double weight)
{
    URI target = getFullURI(path);
    if (progress)
        progress->updateURI(target);
    simpleOperationAsync(std::move(handler), "DELETE", target, nullptr, -1, progress, weight,
                         missingIsSuccess ? std::vector<int>{404, 410} : std::vector<int>());
}

void WebDAVManager::doMakeCollection(const URI::Path& path, bool existingIsSuccess)
{
    simpleOperation("MKCOL", getFullURI(path), nullptr, -1, nullptr, 1.0,
                    existingIsSuccess ? std::vector<int>{405} : std::vector<int>());
}

void WebDAVManager::doMakeCollectionAsync(CompletionCallback handler, const URI::Path& path, bool existingIsSuccess)
{
    simpleOperationAsync(std::move(handler), "MKCOL", getFullURI(path), nullptr, -1, nullptr, 1.0,
                         existingIsSuccess ? std::vector<int>{405} : std::vector<int>());
}

void WebDAVManager::doHead(const URI::Path& path, MapNameProperty& result, ProgressCallback* progress,
                           double weight)
{
    URI target = getFullURI(path);
    AutoHttpRequest r(getRequest(), target, "HEAD", initiatorURI, initiatorLine);
    applyAuthorization(*r, target);
    applyCustomHeaders(*r);
    std::string body;
    int status = r->perform(body, progress, weight);
    if (status < 200 || status > 299)
        r->throwHTTPError(std::string());
    mergeCertificateFlags(*r);
    setLiveProperties(*r, result);
}

void WebDAVManager::doHeadAsync(PropertiesCallback handler, const URI::Path& path, ProgressCallback* progress,
                                double weight)
{
    std::unique_ptr<HttpRequestAsync> r = newHttpRequest("HEAD", getFullURI(path));
    r->open(progress, weight);
    pool().push(std::move(r), [this, handler](std::unique_ptr<HttpRequestAsync>&& req, const std::string&,
                                              std::exception_ptr error) {
        MapNameProperty props;
        if (!error) {
            int status = req->statusCode();
            if (status < 200 || status > 299)
                error = req->getHTTPError(std::string());
            else
                setLiveProperties(*req, props);
        }
        mergeCertificateFlags(*req);
        pool().release(std::move(req));
        handler(std::move(props), error);
    });
}

void WebDAVManager::doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result,
                               Depth depth, ProgressCallback* progress, double weight)
{
    URI target = getFullURI(path);
    const char* depthText = depthHeader(depth);
    std::string request = makePropFindRequest(names);
    AutoHttpRequest r(getRequest(), target, "PROPFIND", initiatorURI, initiatorLine);
    applyAuthorization(*r, target);
    applyCustomHeaders(*r);
    r->setCustomHeader(to_ci("Depth"), depthText);
    std::string body;
    int status = r->perform(body, request, kXMLContentType, progress, weight);
    if (target.compare(baseURI) == 0)
        storePeerIdentity(*r);
    // The request's own URI: a redirect followed by the HTTP layer never moves the store (and
    // what it sends along) to another origin.
    checkRedirected(r->requestURI(), target, path);
    if (status == 207) {
        if (!parseMultiStatus(body, result, baseURI, target) || result.empty())
            throw malformedListing();
    } else if (status < 200 || status > 299) {
        if (!path.hasSegments())
            forgetAuthorization();
        r->throwHTTPError(std::string());
    }
    if (!path.hasSegments())
        rememberAuthorization(*r);
    mergeCertificateFlags(*r);
}

void WebDAVManager::doPropFindAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names,
                                    Depth depth, ProgressCallback* progress, double weight)
{
    URI target = getFullURI(path);
    const char* depthText = depthHeader(depth);
    std::string request = makePropFindRequest(names);
    std::unique_ptr<HttpRequestAsync> r = newHttpRequest("PROPFIND", target);
    applyCustomHeaders(*r);
    r->setCustomHeader(to_ci("Depth"), depthText);
    r->send(std::move(request), kXMLContentType, progress, weight);
    bool root = !path.hasSegments();
    pool().push(std::move(r), [this, handler, target, path, root](std::unique_ptr<HttpRequestAsync>&& req,
                                                                  const std::string& body, std::exception_ptr error) {
        MapSrcProperties result;
        try {
            if (!error) {
                if (target.compare(baseURI) == 0)
                    storePeerIdentity(*req);
                checkRedirected(req->requestURI(), target, path);
                int status = req->statusCode();
                if (status == 207) {
                    if (!parseMultiStatus(body, result, baseURI, target) || result.empty())
                        error = std::make_exception_ptr(malformedListing());
                } else if (status < 200 || status > 299) {
                    error = req->getHTTPError(std::string());
                }
            }
            if (root) {
                if (error)
                    forgetAuthorization();
                else
                    rememberAuthorization(*req);
            }
        } catch (const std::exception&) {
            if (!error)
                error = std::current_exception();
        }
        mergeCertificateFlags(*req);
        pool().release(std::move(req));
        handler(std::move(result), error);
    });
}

void WebDAVManager::doPropPatch(const URI::Path& path, const MapNameProperty& properties)
{
    if (properties.empty())
        return;
    URI target = getFullURI(path);
    std::string request = makePropPatchRequest(properties);
    AutoHttpRequest r(getRequest(), target, "PROPPATCH", initiatorURI, initiatorLine);
    applyAuthorization(*r, target);
    std::string body;
    int status = r->perform(body, request, kXMLContentType, nullptr, 1.0);
    if (status == 207)
        status = parseMultiStatus(body);
    if (status < 200 || status > 299)
        r->throwHTTPError(std::string());
    mergeCertificateFlags(*r);
}

void WebDAVManager::doPropPatchAsync(CompletionCallback handler, const URI::Path& path,
                                     const MapNameProperty& properties)
{
    if (properties.empty()) {
        handler(nullptr);
        return;
    }
    URI target = getFullURI(path);
    std::string request = makePropPatchRequest(properties);
    std::unique_ptr<HttpRequestAsync> r = newHttpRequest("PROPPATCH", target);
    r->send(std::move(request), kXMLContentType, nullptr, 1.0);
    pool().push(std::move(r), [this, handler](std::unique_ptr<HttpRequestAsync>&& req, const std::string& body,
                                              std::exception_ptr error) {
        if (!error) {
            int status = req->statusCode();
            if (status == 207)
                status = parseMultiStatus(body);
            if (status < 200 || status > 299)
                error = req->getHTTPError(std::string());
        }
        mergeCertificateFlags(*req);
        pool().release(std::move(req));
        handler(error);
    });
}
