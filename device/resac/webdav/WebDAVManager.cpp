/*
 * Carries the HTTP side of a WebDAV store: it makes and reuses requests, finds out what the server
 * can do, and keeps what answers teach about the peer. Blocking calls share one request object,
 * while asynchronous ones go through a pool made on first use, whose callbacks come back into this
 * object. A basic authorization value is kept together with the origin it was learned from and is
 * added only to requests for that origin. A redirect can move the base URI, and a move to another
 * origin drops that value.
 */
#include "device/resac/webdav/WebDAVManager.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <vector>

WebDAVManager::WebDAVManager(ResourceFactory* factory_, const URI& baseURI_, const URI& givenURI_,
                             const URI& initiatorURI_, int32_t initiatorLine_)
    : ResourceManager(TypeWebDAV, factory_, baseURI_, givenURI_, initiatorURI_, initiatorLine_)
{
}

WebDAVManager::~WebDAVManager()
{
    // Pushed callbacks hold this object and use its pool, so the pool is flushed and destroyed
    // while the other members still exist. Exceptions are swallowed because one leaving a
    // destructor would end the process.
    if (m_pRequestPool) {
        try {
            m_pRequestPool->flush();
        } catch (...) {
        }
        m_pRequestPool.reset();
    }
}

void WebDAVManager::addCustomHeader(const ci_string& name, const std::string& value)
{
    m_mapCustomHeaders[name] = value;
}

void WebDAVManager::setCustomHeaders(const HeaderMap& headers)
{
    m_mapCustomHeaders = headers;
}

void WebDAVManager::applyCustomHeaders(HttpRequest& request) const
{
    for (const auto& [name, value] : m_mapCustomHeaders)
        request.setCustomHeader(name, value);
}

void WebDAVManager::applyAuthorization(HttpRequest& request, const URI& target) const
{
    // The remembered value belongs to the origin it was learned from: a target elsewhere (another
    // host, port or scheme, https to http above all) never gets it.
    if (!m_strAuthorization.empty() && target.getOrigin() == m_oAuthorizationOrigin)
        request.setCustomHeader(to_ci("Authorization"), m_strAuthorization);
}

std::unique_ptr<HttpRequestSimple>& WebDAVManager::getRequest()
{
    if (!m_pRequest) {
        if (!factory)
            throw QOVError(QOVError::INPUT_BAD_STATE, "WebDAV: no factory");
        m_pRequest = factory->newHttpRequest(URI::Empty, URI::Empty, -1);
        m_pRequest->setVerbose(gs_pManagerLogger);
    }
    // The object is shared by successive blocking calls, so it is closed before each reuse; a
    // caller must be done with it before the next getRequest. Credentials are set again each time,
    // so a change takes effect on the next call.
    m_pRequest->close();
    if (credentials)
        m_pRequest->setCredentials(credentials);
    return m_pRequest;
}

HttpRequestPool& WebDAVManager::pool()
{
    if (!m_pRequestPool) {
        if (!factory)
            throw QOVError(QOVError::INPUT_BAD_STATE, "WebDAV: no factory");
        m_pRequestPool = factory->newHttpRequestPool(maxStreams);
        m_pRequestPool->setVerbose(gs_pManagerLogger);
        // Unlike in getRequest, the credentials are handed over only when the pool is made.
        if (credentials)
            m_pRequestPool->setCredentials(credentials);
    }
    return *m_pRequestPool;
}

std::unique_ptr<HttpRequestAsync> WebDAVManager::newHttpRequest(const std::string& method, const URI& target)
{
    std::unique_ptr<HttpRequestAsync> r = pool().newHttpRequest(method, target, initiatorURI, initiatorLine);
    applyAuthorization(*r, target);
    return r;
}

void WebDAVManager::mergeCertificateFlags(const HttpRequest& request)
{
    // The flags only ever turn on: one request with a self-signed certificate or with checks off
    // marks the store from then on.
    m_bSelfSigned = m_bSelfSigned || request.isSelfSigned();
    m_bIgnoredCertificateValidation = m_bIgnoredCertificateValidation || request.certificateChecksOff();
}

void WebDAVManager::checkRedirected(const URI& reached, const URI& requested, const URI::Path& path)
{
    if (reached.compare(requested) == 0)
        return;
    URI::Path resolved = path;
    resolved.resolve(workDir, true);
    resolved.setAbsolute(false);
    const std::vector<std::string>& own = resolved.getSegments();
    const std::vector<std::string>& got = reached.getPath().getSegments();
    size_t n = own.size(), a = got.size();
    // A shorter path cannot end in the resource's own path, and the iterator arithmetic below
    // would step before its beginning.
    if (a < n)
        return;
    URI::Path tail(std::vector<std::string>(got.end() - static_cast<std::ptrdiff_t>(n), got.end()),
                   reached.getPath().isDirectory());
    if (tail.compare(resolved) != 0)
        return;
    URI::Path root(std::vector<std::string>(got.begin(), got.end() - static_cast<std::ptrdiff_t>(n)), true);
    root.setAbsolute(true);
    if (reached.getOrigin() != baseURI.getOrigin())
        forgetAuthorization();
    baseURI = URI(reached.getOrigin(), root);
}

ResourceManager::ServerCapabilities WebDAVManager::parseServerCapabilities(const std::string& dav,
                                                                           std::string allow)
{
    // The HTTP layer joins repeated header lines with CR LF (a server may send DAV twice).
    std::string davList = dav;
    // A DAV text of "1", CR LF, "2" becomes "1,,2", so both classes are found as separate list
    // entries.
    for (std::string* text : {&davList, &allow})
        for (char& c : *text)
            if (c == '\r' || c == '\n')
                c = ',';
    std::vector<std::string> classes;
    split(davList, classes, ',', true);
    bool class1 = std::find(classes.begin(), classes.end(), "1") != classes.end();
    bool class2 = std::find(classes.begin(), classes.end(), "2") != classes.end();
    for (char& c : allow)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    std::vector<std::string> methods;
    split(allow, methods, ',', true);
    auto has = [&](const char* m) { return std::find(methods.begin(), methods.end(), m) != methods.end(); };
    ServerCapabilities c;
    // Without an Allow list, class 1 alone decides these four. With one, class 1 still grants them
    // whatever the list omits: "GET,PUT" gives no write on its own, as DELETE and MKCOL are
    // absent, but does together with class 1.
    if (methods.empty()) {
        c.write = c.copyMove = c.propFind = c.davClass1 = class1;
    } else {
        c.read = has("GET");
        c.write = (has("PUT") && has("DELETE") && has("MKCOL")) || class1;
        c.copyMove = (has("COPY") && has("MOVE")) || class1;
        c.propFind = has("PROPFIND") || class1;
        c.davClass1 = class1;
    }
    c.davClass2 = class2;
    return c;
}

namespace {

ResourceManager::ServerCapabilities capabilitiesOf(const HttpRequest& request)
{
    int status = request.statusCode();
    ResourceManager::ServerCapabilities c;
    if (status >= 200 && status <= 299)
        c = WebDAVManager::parseServerCapabilities(request.responseHeader(to_ci("DAV")),
                                                   request.responseHeader(to_ci("Allow")));
    // Reading is assumed whatever the answer was, even if it failed or its Allow list has no GET.
    c.read = 1;
    return c;
}

} // namespace

ResourceManager::ServerCapabilities WebDAVManager::doGetServerCapabilities()
{
    AutoHttpRequest r(getRequest(), baseURI, "OPTIONS", initiatorURI, initiatorLine);
    applyAuthorization(*r, baseURI);
    std::string body;
    r->perform(body, nullptr, 1.0);
    mergeCertificateFlags(*r);
    return capabilitiesOf(*r);
}

void WebDAVManager::doGetServerCapabilitiesAsync(CapabilitiesCallback handler)
{
    std::unique_ptr<HttpRequestAsync> r = newHttpRequest("OPTIONS", baseURI);
    r->open(nullptr, 1.0);
    // The capabilities and certificate flags are read before the request goes back to the pool,
    // since it is moved away there. A parsing exception is turned into the handler's error instead
    // of escaping into the pool.
    pool().push(std::move(r), [this, handler](std::unique_ptr<HttpRequestAsync>&& req, const std::string&,
                                              std::exception_ptr error) {
        ServerCapabilities c;
        if (!error) {
            try {
                c = capabilitiesOf(*req);
            } catch (const std::exception&) {
                error = std::current_exception();
                c = ServerCapabilities();
            }
        }
        mergeCertificateFlags(*req);
        pool().release(std::move(req));
        handler(c, error);
    });
}

void WebDAVManager::doAsyncFlush()
{
    // With no pool nothing was sent asynchronously, so none is created just to flush it.
    if (m_pRequestPool)
        m_pRequestPool->flush();
}

void WebDAVManager::storePeerIdentity(const HttpRequest& request)
{
    m_strPeerSerial = request.responseHeader(to_ci("X-morvanel-serial"));
    m_strPeerHardware = request.responseHeader(to_ci("X-morvanel-hw"));
    m_strPeerVersion = request.responseHeader(to_ci("X-telvora-version"));
    m_strPeerFirmware = request.responseHeader(to_ci("X-morvanel-firmware"));
}

void WebDAVManager::rememberAuthorization(HttpRequest& request)
{
    std::string value;
    if (request.rememberBasicAuth(value)) {
        m_strAuthorization = value;
        // Value and origin are stored as a pair, since applyAuthorization compares this origin
        // with each target.
        m_oAuthorizationOrigin = request.requestURI().getOrigin();
        if (qovlog::isEnabled(gs_pManagerLogger, qovlog::Level::Debug)) {
            URI shown = baseURI;
            // The user information may hold a password, so it is removed from the copy that gets
            // logged.
            shown.setUserInfo(std::string());
            QOVLOG_DEBUG(gs_pManagerLogger, "Remembering basic authentication for '%s'",
                         shown.toUserString().c_str());
        }
    } else {
        // An answer without a basic value also drops the one remembered earlier.
        forgetAuthorization();
    }
}

void WebDAVManager::forgetAuthorization()
{
    m_strAuthorization.clear();
    m_oAuthorizationOrigin = URI::Origin();
}
