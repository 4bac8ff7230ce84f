#include "device/resac/http/HttpRequest.h"

#include "device/resac/http/internal/Curl.h"
#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/http/internal/HttpCurlOption.h"
#include "device/resac/http/internal/HttpFactoryAccess.h"
#include "utils/QOVError.h"

#include <cstring>

const qovlog::LoggerPtr HttpRequest::ms_pNetLogger =
    qovlog::getLogger(qovlog::append(qovlog::append(qovlog::TOP_LOGGER_NAME, "resource"), "net"));

// A Referer is a courtesy to the servers we fetch from; the outside WebDAV service below must not see it.
static const char* const DEFAULT_REFERRER = "http://localhost/";
static const char* const EXCLUDED_REFERRER_HOST = "webdav.dav-store.invalid";

static bool isTokenChar(char c)
{
    if (isalnum(static_cast<unsigned char>(c)))
        return true;
    return strchr("!#$%'*+-.^_`|~", c) != nullptr && c != '\0';
}

HttpRequest::HttpRequest(const URI& uri, ResourceFactory* factory, CURLSH* share, const URI& initiator, int line)
    : m_pShare(share), m_pFactory(factory), m_oRequestURI(uri), m_pErrorText(new char[CURL_ERROR_SIZE + 1])
{
    m_pErrorText[0] = '\0';
    createHandle();
    m_bNetworkLog = httpfactory::isNetworkLogEnabled(factory);
    if (m_bNetworkLog) {
        m_pLogEntry = std::make_shared<HttpLogEntry>();
        m_pLogEntry->initiatorURI = initiator;
        m_pLogEntry->initiatorLine = line;
    }
}

HttpRequest::~HttpRequest()
{
    if (m_pHeaderList)
        resac::curl::slist_free_all(m_pHeaderList);
    if (m_pCurl)
        resac::curl::easy_cleanup(m_pCurl);
}

void HttpRequest::createHandle()
{
    m_pCurl = resac::curl::easy_init();
    if (!m_pCurl)
        throw QOVError(QOVError::NET_NO_RESOURCE);
    bindHandle();
}

void HttpRequest::bindHandle()
{
    if (m_pShare && resac::curl::easy_setopt(m_pCurl, CURLOPT_SHARE, m_pShare) != CURLE_OK) {
        resac::curl::easy_cleanup(m_pCurl);
        m_pCurl = nullptr;
        throw QOVError(QOVError::NET_NO_RESOURCE);
    }
    m_pErrorText[0] = '\0';
    resac::curl::easy_setopt(m_pCurl, CURLOPT_ERRORBUFFER, m_pErrorText.get());
    resac::curl::easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
}

static void requireIdle(int state, const char* message)
{
    if (state != HttpRequest::STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, message);
}

void HttpRequest::setURI(const URI& uri)
{
    requireIdle(m_nState, "Cannot set URI now");
    m_oRequestURI = uri;
    m_oCurrentURI = URI();
}

void HttpRequest::setMethod(const std::string& method)
{
    requireIdle(m_nState, "Cannot set method now");
    // The method goes into the request line as it is: anything but a token could add lines.
    for (char c : method)
        if (!isTokenChar(c))
            throw QOVError(QOVError::INPUT_NOT_VALID, "Invalid character in method");
    m_strMethod = method;
    for (char& c : m_strMethod)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

void HttpRequest::setUserAgent(const std::string& agent)
{
    requireIdle(m_nState, "Cannot set user agent now");
    m_strUserAgent = agent;
}

void HttpRequest::setReferrer(const std::string& referrer)
{
    requireIdle(m_nState, "Cannot set referrer now");
    m_strReferrer = referrer;
}

void HttpRequest::setSendMorvanelHeaders(bool send)
{
    requireIdle(m_nState, "Cannot set morvanel headers now");
    m_bSendMorvanelHeaders = send;
}

void HttpRequest::setVerbose(const qovlog::LoggerPtr& logger)
{
    requireIdle(m_nState, "Cannot set verbose now");
    m_pVerbose = logger;
}

void HttpRequest::setCustomHeader(const ci_string& name, const std::string& value)
{
    requireIdle(m_nState, "Cannot add custom header now");
    for (char c : name)
        if (!isTokenChar(c))
            throw QOVError(QOVError::INPUT_NOT_VALID, "Invalid character in custom header name");
    if (!value.empty()) {
        if (static_cast<unsigned char>(value[0]) < '!')
            throw QOVError(QOVError::INPUT_NOT_VALID, "Invalid character in custom header value");
        for (char c : value)
            if (static_cast<unsigned char>(c) < 32 && c != '\t')
                throw QOVError(QOVError::INPUT_NOT_VALID, "Invalid character in custom header value");
    }
    m_mCustomHeaders[name] = value;
}

void HttpRequest::setCredentials(const Credentials::Ptr& credentials)
{
    requireIdle(m_nState, "Cannot set credentials now");
    m_pCredentials = credentials;
}

void HttpRequest::setFollowRedirects(bool follow, int limit)
{
    requireIdle(m_nState, "Cannot set follow redirects now");
    m_bFollowRedirects = follow;
    m_nRedirectLimit = limit;
}

void HttpRequest::setAutoCredentials(bool automatic, int retryLimit)
{
    requireIdle(m_nState, "Cannot set auto credentials now");
    m_bAutoCredentials = automatic;
    m_nAuthRetryLimit = retryLimit;
}

void HttpRequest::setSendCookies(bool send)
{
    requireIdle(m_nState, "Cannot set cookies now");
    m_bSendCookies = send;
}

void HttpRequest::setDeviceDataOnOriginOnly(bool onOriginOnly)
{
    requireIdle(m_nState, "Cannot set device data now");
    m_bDeviceDataOnOriginOnly = onOriginOnly;
}

void HttpRequest::setInitiator(const URI& initiator, int line)
{
    if (m_pLogEntry) {
        m_pLogEntry->initiatorURI = initiator;
        m_pLogEntry->initiatorLine = line;
    }
}

void HttpRequest::setAuthorizationBody(const std::string& body, const std::string& contentType)
{
    if (m_pFactory) {
        m_strAuthBody = body;
        m_strAuthContentType = contentType;
    }
}

std::string HttpRequest::effectiveMethod() const
{
    return (m_strMethod.empty() || m_bMethodIsGet) ? std::string("GET") : m_strMethod;
}

void HttpRequest::throwCurlError(int curlCode) const
{
    const URI& uri = m_oCurrentURI.isEmpty() ? m_oRequestURI : m_oCurrentURI;
    QOVError::throwCurlError(curlCode, effectiveMethod().c_str(), uri, m_pErrorText.get());
}

void HttpRequest::startNewRequest()
{
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot request now");
    if (m_oRequestURI.getScheme().empty() && !m_oRequestURI.getPath().hasSegments())
        throw QOVError(QOVError::INPUT_BAD_STATE, "Must set an URI before send");
    if (m_pFactory && m_bSendMorvanelHeaders) {
        httpfactory::Identity id = httpfactory::identity(m_pFactory);
        if (!id.serial.empty())
            m_mCustomHeaders["X-morvanel-serial"] = id.serial;
        if (!id.version.empty())
            m_mCustomHeaders["X-telvora-version"] = id.version;
        if (!id.firmware.empty())
            m_mCustomHeaders["X-morvanel-firmware"] = id.firmware;
    }
    resetRequestState(m_oRequestURI);
    m_bHeadersEnded = false;
    m_bLeftOrigin = false;
    // A remembered redirect starts the attempt at its target: off the origin, the same as when
    // the server redirects.
    leaveOriginIfOff();
    m_bExplicitAuth = m_mCustomHeaders.count("Authorization") || m_pCredentials;
    setInvariantOptions();
    setOptionsForURL();
    if (m_pLogEntry)
        m_pLogEntry->time = svg::UTCClockValue::now().count();
}

void HttpRequest::resetRequestState(const URI& uri)
{
    m_oCurrentURI = uri;
    m_nRedirectCount = 0;
    m_bMethodIsGet = false;
    if (!uri.isEmpty()) {
        URI target;
        bool toGet = false;
        if (httpfactory::getCachedRedirect(m_pFactory, m_oCurrentURI, target, toGet)) {
            m_oCurrentURI = target;
            m_bMethodIsGet = toGet && !m_strMethod.empty() && m_strMethod != "GET" && m_strMethod != "HEAD";
        }
    }
    m_bExplicitAuth = false;
    m_nAuthRetryCount = 0;
    m_bCloudAuthorized = m_bSRPInUse = m_bSRPRefused = false;
    if (m_pHeaderList) {
        resac::curl::slist_free_all(m_pHeaderList);
        m_pHeaderList = nullptr;
    }
}

bool HttpRequest::explicitCredentialsAllowed() const
{
    const URI::Origin& from = m_oRequestURI.getOrigin();
    const URI::Origin& to = m_oCurrentURI.getOrigin();
    if (from.getScheme() == "https" && to.getScheme() != "https")
        return false;
    return from.compare(to) == 0;
}

void HttpRequest::leaveOriginIfOff()
{
    if (m_bDeviceDataOnOriginOnly && !m_bLeftOrigin && !explicitCredentialsAllowed()) {
        m_bLeftOrigin = true;
        m_mCustomHeaders.erase("X-morvanel-serial");
        m_mCustomHeaders.erase("X-telvora-version");
        m_mCustomHeaders.erase("X-morvanel-firmware");
    }
}

void HttpRequest::setInvariantOptions()
{
    m_pErrorText[0] = '\0';
    bool trace = m_pVerbose && qovlog::isEnabled(m_pVerbose, qovlog::Level::Trace);
    if (m_bNetworkLog || trace) {
        SETOPT(CURLOPT_VERBOSE, 1L);
        SETOPT(CURLOPT_DEBUGFUNCTION, &HttpRequest::debug_callback);
        SETOPT(CURLOPT_DEBUGDATA, this);
    }
    bool verify = httpfactory::verifyCertificates(m_pFactory);
    if (httpfactory::distrustDefaultCAs(m_pFactory)) {
        resac::curl::easy_setopt(m_pCurl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        resac::curl::easy_setopt(m_pCurl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    resac::curl::easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    resac::curl::easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    m_bCertChecksOff = !verify;
    resac::curl::easy_setopt(m_pCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    SETOPT(CURLOPT_USERAGENT,
           m_strUserAgent.empty() ? httpfactory::defaultUserAgent().c_str() : m_strUserAgent.c_str());
    bool referrable = !m_strReferrer.empty() || m_strMethod.empty() || m_strMethod == "GET" || m_strMethod == "POST" ||
                      m_bMethodIsGet;
    if (referrable && m_oCurrentURI.getHostName() != EXCLUDED_REFERRER_HOST)
        SETOPT(CURLOPT_REFERER, m_strReferrer.empty() ? DEFAULT_REFERRER : m_strReferrer.c_str());
    // Media bodies are large: fewer, larger reads from the socket, as the command-line client
    // does. Only a read size: a handle that refuses it transfers with its own.
    resac::curl::easy_setopt(m_pCurl, CURLOPT_BUFFERSIZE, 102400L);
    SETOPT(CURLOPT_LOW_SPEED_LIMIT, 1L);
    SETOPT(CURLOPT_LOW_SPEED_TIME, static_cast<long>(httpfactory::lowSpeedTime(m_pFactory)));
    SETOPT(CURLOPT_CONNECTTIMEOUT, static_cast<long>(httpfactory::connectTimeout(m_pFactory)));
    if (!m_strMethod.empty() && m_strMethod != "GET" && !(m_strMethod == "PUT" && m_oBody.source)) {
        if (m_strMethod == "HEAD")
            SETOPT(CURLOPT_NOBODY, 1L);
        else if (m_strMethod == "POST")
            SETOPT(CURLOPT_POST, 1L);
        else
            SETOPT(CURLOPT_CUSTOMREQUEST, m_strMethod.c_str());
    }
    SETOPT(CURLOPT_WRITEFUNCTION, &HttpRequest::write_callback);
    SETOPT(CURLOPT_WRITEDATA, this);
    SETOPT(CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    SETOPT(CURLOPT_HEADERFUNCTION, &HttpRequest::header_callback);
    SETOPT(CURLOPT_HEADERDATA, this);
    SETOPT(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    SETOPT(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    if (m_pCredentials && Credentials::matches(Credentials::HTTP, m_pCredentials->type())) {
        Credentials::Type t{};
        std::string user, password;
        if (m_pCredentials->getUsernamePassword(t, user, password)) {
            SETOPT(CURLOPT_USERNAME, user.c_str());
            SETOPT(CURLOPT_PASSWORD, password.c_str());
        }
        if (m_pCredentials->type() == Credentials::HTTP && (m_strMethod == "POST" || m_strMethod == "PUT"))
            m_mCustomHeaders.erase("Expect");
    }
    if (m_pCredentials && Credentials::matches(Credentials::SRP, m_pCredentials->type()))
        setSRPAuth(*m_pCredentials);
}

void HttpRequest::setOptionsForURL()
{
    m_pErrorText[0] = '\0';
    if (m_pHeaderList) {
        resac::curl::slist_free_all(m_pHeaderList);
        m_pHeaderList = nullptr;
    }
    std::string authorization, cookies;
    bool crossOrigin = !explicitCredentialsAllowed();
    if (m_pFactory) {
        URI::Origin proxy;
        std::string proxyUser, proxyPassword;
        if (httpfactory::getProxyForURI(m_pFactory, m_oCurrentURI.getOrigin(), proxy, proxyUser, proxyPassword) &&
            !proxy.getScheme().empty() && !proxy.getHostName().empty()) {
            m_oProxyURI = URI(proxy);
            std::string text = proxy.getScheme() + "://" + proxy.escapedHost();
            SETOPT(CURLOPT_PROXY, text.c_str());
            SETOPT(CURLOPT_PROXYPORT, static_cast<long>(proxy.getPort()));
            Credentials::Ptr pc;
            if (!proxyUser.empty() || !proxyPassword.empty())
                pc = std::make_shared<UserCredentials>(Credentials::HTTP, proxyUser, proxyPassword);
            else
                pc = httpfactory::getCredentials(m_pFactory, Credentials::HTTP, m_oProxyURI);
            Credentials::Type t{};
            std::string user, password;
            if (pc && pc->getUsernamePassword(t, user, password)) {
                SETOPT(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
                SETOPT(CURLOPT_PROXYUSERNAME, user.c_str());
                SETOPT(CURLOPT_PROXYPASSWORD, password.c_str());
            }
        } else {
            m_oProxyURI = URI();
            SETOPT(CURLOPT_PROXY, static_cast<const char*>(nullptr));
        }

        if (!m_bExplicitAuth && m_bAutoCredentials && !m_bLeftOrigin)
            m_bCloudAuthorized = httpfactory::authorizeRequest(
                m_pFactory, m_bMethodIsGet ? "GET" : m_strMethod, m_oCurrentURI, m_strAuthUserInfo, authorization,
                m_nAuthRetryCount > 0, m_strAuthContentType, m_strAuthBody);
        else
            m_bCloudAuthorized = false;

        if (sendCookies())
            cookies = httpfactory::getCookies(m_pFactory, m_oCurrentURI);

        if (!m_bExplicitAuth && m_bAutoCredentials && !m_bLeftOrigin) {
            m_bSRPInUse = false;
            if (m_oCurrentURI.getScheme() == "https") {
                Credentials::Ptr srp =
                    httpfactory::getCredentials(m_pFactory, Credentials::SRP, URI(m_oCurrentURI.getOrigin()));
                if (srp)
                    setSRPAuth(*srp);
            }
            if (!m_bCloudAuthorized) {
                Credentials::Ptr c = httpfactory::getCredentials(m_pFactory, Credentials::HTTP, m_oCurrentURI);
                Credentials::Type t{};
                std::string user, password;
                if (c && c->getUsernamePassword(t, user, password)) {
                    SETOPT(CURLOPT_USERNAME, user.c_str());
                    SETOPT(CURLOPT_PASSWORD, password.c_str());
                    if (c->type() == Credentials::HTTP && (m_strMethod == "POST" || m_strMethod == "PUT"))
                        m_mCustomHeaders.erase("Expect");
                } else {
                    SETOPT(CURLOPT_USERNAME, static_cast<const char*>(nullptr));
                    SETOPT(CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
                }
            }
        } else {
            m_bSRPInUse = false;
        }
    }

    if (crossOrigin) {
        // Credential headers the caller set are for the request URI's origin as well; the target
        // gets its own cookies from the jar instead.
        m_mCustomHeaders.erase("Cookie");
        m_mCustomHeaders.erase("Authorization");
        m_mCustomHeaders.erase("x-api-key");
        m_mCustomHeaders.erase("x-amz-security-token");
    }
    if (crossOrigin && m_bExplicitAuth) {
        // The request's own credentials belong to the request URI's origin: never hand them to
        // another origin, nor from https down to http.
        SETOPT(CURLOPT_USERNAME, static_cast<const char*>(nullptr));
        SETOPT(CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
        m_mCustomHeaders.erase("Authorization");
        m_mCustomHeaders.erase("x-amz-security-token");
        if (m_pCredentials && Credentials::matches(Credentials::SRP, m_pCredentials->type())) {
            removeSRPAuth();
            m_bSRPInUse = false;
        }
    } else if (m_pCredentials) {
        if (m_pCredentials->type() == Credentials::IAM)
            authorization = authorizeWithSigV4();
        if (auto* jwt = dynamic_cast<JWTCredentials*>(m_pCredentials.get())) {
            std::string token = jwt->getToken(m_nAuthRetryCount > 0);
            if (!token.empty())
                authorization = "Bearer " + token;
        }
    }

    if (m_bMethodIsGet)
        SETOPT(CURLOPT_HTTPGET, 1L);

    for (const auto& [name, value] : m_mCustomHeaders) {
        std::string line = from_ci(name) + ": " + value;
        curl_slist* l = resac::curl::slist_append(m_pHeaderList, line.c_str());
        if (!l)
            throw QOVError(QOVError::SYS_NO_MEMORY);
        m_pHeaderList = l;
    }
    auto append = [this](const std::string& line) {
        curl_slist* l = resac::curl::slist_append(m_pHeaderList, line.c_str());
        if (!l)
            throw QOVError(QOVError::SYS_NO_MEMORY);
        m_pHeaderList = l;
    };
    if (!cookies.empty() && !m_mCustomHeaders.count("Cookie"))
        append("Cookie: " + cookies);
    if (!authorization.empty())
        append("Authorization: " + authorization);
    if (m_pFactory && m_bAutoCredentials && !m_bLeftOrigin && !m_mCustomHeaders.count("x-api-key")) {
        std::string key = httpfactory::apiKeyFor(m_pFactory, m_oCurrentURI);
        if (!key.empty())
            append("x-api-key: " + key);
    }
    SETOPT(CURLOPT_HTTPHEADER, m_pHeaderList);
    std::string url = m_oCurrentURI.toString(false);
    SETOPT(CURLOPT_URL, url.c_str());
    if (m_pLogEntry) {
        m_pLogEntry->method = effectiveMethod();
        m_pLogEntry->uri = m_oCurrentURI;
    }
}

void HttpRequest::setBodyOptions(int64_t length, const std::string& contentType, int64_t expectThreshold)
{
    if (length < -1)
        throw QOVError(QOVError::INPUT_NOT_VALID, "Invalid content length");
    int64_t threshold = expectThreshold < 0 ? m_nMinExpectLength : expectThreshold;
    SETOPT(CURLOPT_READFUNCTION, &HttpRequest::read_callback);
    SETOPT(CURLOPT_READDATA, &m_oBody);
    SETOPT(CURLOPT_SEEKFUNCTION, &HttpRequest::seek_callback);
    SETOPT(CURLOPT_SEEKDATA, &m_oBody);
    if (m_strMethod != "POST") {
        SETOPT(CURLOPT_UPLOAD, 1L);
        SETOPT(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    } else {
        SETOPT(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    }
    if (length == -1)
        m_mCustomHeaders["Transfer-Encoding"] = "chunked";
    else if (length < threshold)
        m_mCustomHeaders["Expect"] = "";
    if (!contentType.empty())
        setCustomHeader("Content-Type", contentType);
    else if (!m_mCustomHeaders.count("Content-Type"))
        m_mCustomHeaders["Content-Type"] = "application/octet-stream";
    if (m_pLogEntry)
        m_pLogEntry->requestType.updateFromContentType(m_mCustomHeaders["Content-Type"]);
}

void HttpRequest::close()
{
    if (m_nState == STATE_IDLE)
        return;
    // A handle whose transfer failed keeps state a reset does not clear (after a name that did
    // not resolve, libcurl refused every later CURLOPT_BUFFERSIZE on it: each retry failed at
    // once without asking anyone). Connections and names live in the factory's share anyway.
    if (m_nState == STATE_COMPLETE && !m_bTransferFailed) {
        resac::curl::easy_reset(m_pCurl);
        bindHandle();
    } else {
        resac::curl::easy_cleanup(m_pCurl);
        m_pCurl = nullptr;
        createHandle();
    }
    m_oResponse = ResponseSide();
    m_oBody = BodySide();
    m_nState = STATE_IDLE;
    m_bTransferFailed = false;
    resetRequestState(URI());
    m_strMethod.clear();
    m_mCustomHeaders.clear();
    m_mResponseHeaders.clear();
    m_strAuthUserInfo.clear();
    m_strAuthBody.clear();
    m_strAuthContentType.clear();
    m_oProxyURI = URI();
    m_pErrorText[0] = '\0';
    m_nStatusCode = 0;
    m_bHeadersEnded = false;
    m_strStatusText.clear();
    m_bNetworkLog = httpfactory::isNetworkLogEnabled(m_pFactory);
    if (m_bNetworkLog) {
        URI initiator = m_pLogEntry ? m_pLogEntry->initiatorURI : URI();
        int line = m_pLogEntry ? m_pLogEntry->initiatorLine : -1;
        m_pLogEntry = std::make_shared<HttpLogEntry>();
        m_pLogEntry->initiatorURI = initiator;
        m_pLogEntry->initiatorLine = line;
    } else {
        m_pLogEntry.reset();
    }
}
