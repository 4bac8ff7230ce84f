// HttpRequest: authentication, request signing and the retry chain.
#include "device/resac/http/AWSSigV4.h"
#include "device/resac/http/HttpRequest.h"
#include "device/resac/http/internal/Curl.h"
#include "device/resac/http/internal/HttpCurlOption.h"
#include "device/resac/http/internal/HttpFactoryAccess.h"
#include "utils/Base64.h"
#include "utils/QOVError.h"

// Decides, after a response, whether a request should be sent again, and prepares the credentials
// or signature for that next attempt. retryRequest tries three causes in order: refused or
// rejected credentials, a cloud authorization to renew, and a redirect. Each branch that returns
// true has already changed the request's state, mostly through setOptionsForURL, so the caller
// only has to send again. The retry counter is shared by the credential and renewal branches and
// restarts at zero on a redirect. The SRP branch depends on a flag that completeTransfer sets when
// the server refuses the handshake.
static const int64_t REDIRECT_CACHE_LIMIT_US = 1200000000; // 20 minutes
// Clock differences up to 60 seconds are tolerated; only a larger one makes a 403 worth signing
// again.
static const int64_t SKEW_TOLERANCE_NS = 60LL * 1000000000LL;

void HttpRequest::setSRPAuth(const Credentials& credentials)
{
    Credentials::Type t{};
    std::string user, password;
    credentials.getUsernamePassword(t, user, password);
    SETOPT(CURLOPT_TLSAUTH_TYPE, "SRP");
    SETOPT(CURLOPT_TLSAUTH_USERNAME, user.empty() ? "anonymous" : user.c_str());
    SETOPT(CURLOPT_TLSAUTH_PASSWORD, password.c_str());
    // TLS 1.3 has no SRP cipher suites, so the version is capped at 1.2 to let the list below be
    // negotiated.
    SETOPT(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    SETOPT(CURLOPT_SSL_CIPHER_LIST, "-ALL:SRP-AES-256-CBC-SHA:SRP-AES-128-CBC-SHA");
    // These suites authenticate through the password and carry no server certificate, so there is
    // nothing for the certificate checks to examine. removeSRPAuth sets both options again before
    // a retry without SRP.
    SETOPT(CURLOPT_SSL_VERIFYHOST, 0L);
    SETOPT(CURLOPT_SSL_VERIFYPEER, 0L);
    m_bCertChecksOff = false;
    m_bSRPInUse = true;
}

void HttpRequest::removeSRPAuth()
{
    // completeTransfer searches this text for handshake messages, so the refused attempt's text
    // must not survive into the next one.
    m_pErrorText[0] = '\0';
    SETOPT(CURLOPT_TLSAUTH_TYPE, "");
    SETOPT(CURLOPT_SSLVERSION, 0L);
    SETOPT(CURLOPT_SSL_CIPHER_LIST, static_cast<const char*>(nullptr));
    bool verify = httpfactory::verifyCertificates(m_pFactory);
    if (verify) {
        SETOPT(CURLOPT_SSL_VERIFYHOST, 2L);
        SETOPT(CURLOPT_SSL_VERIFYPEER, 1L);
    } else {
        resac::curl::easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, 0L);
        resac::curl::easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYPEER, 0L);
    }
    m_bCertChecksOff = !verify;
}

std::string HttpRequest::authorizeWithSigV4()
{
    // The cast also yields null when there are no credentials at all; both cases give an empty
    // authorization.
    auto* aws = dynamic_cast<AWSCredentials*>(m_pCredentials.get());
    if (!aws)
        return std::string();
    AWSCredentials::Keys keys = aws->getKeys();
    int64_t nowNs = svg::UTCClockValue::now().count();
    // The stored skew moves the local clock towards the server's. A clock reading of zero or less
    // is signed as time 0, without the skew.
    int64_t signingNs = nowNs > 0 ? nowNs + aws->clockSkew() : 0;
    std::string amzDate = sigv4::amzDate(signingNs / 1000000000LL);

    const std::string method = effectiveMethod();
    // A hash header that is already present is kept and signed as it stands. Otherwise a POST or
    // PUT is marked unsigned, while a request that a redirect turned into GET counts as having an
    // empty body.
    if (!m_mCustomHeaders.count("x-amz-content-sha256")) {
        bool unsignedPayload = !m_strMethod.empty() && !m_bMethodIsGet && m_strMethod != "GET" &&
                               m_strMethod != "HEAD" && m_strMethod != "OPTIONS" && m_strMethod != "DELETE";
        m_mCustomHeaders["x-amz-content-sha256"] = unsignedPayload ? "UNSIGNED-PAYLOAD" : sigv4::EMPTY_SHA256_HEX;
    }
    // The x-amz headers must be in the table before the loop below, which picks the headers to
    // sign from it.
    m_mCustomHeaders["x-amz-date"] = amzDate;
    if (!keys.sessionToken.empty())
        m_mCustomHeaders["x-amz-security-token"] = keys.sessionToken;

    sigv4::Request rq;
    rq.method = method;
    rq.canonicalPath = m_oCurrentURI.getPath().toCanonicalURIPath();
    for (const auto& [name, value] : m_oCurrentURI.queryStringCanonical()) {
        if (!rq.canonicalQuery.empty())
            rq.canonicalQuery += '&';
        rq.canonicalQuery += name + "=" + value;
    }
    // A custom Host is added by the loop below instead, so the host is signed exactly once.
    if (!m_mCustomHeaders.count("Host"))
        rq.headers.emplace_back("host", m_oCurrentURI.getOrigin().escapedHostPort());
    for (const auto& [name, value] : m_mCustomHeaders) {
        // The names are ci_string, so "X-Amz-Date" matches this lower-case prefix too.
        bool amz = name.size() >= 6 && name.compare(0, 6, "x-amz-") == 0;
        if (name == "Host" || name == "Content-Type" || amz)
            rq.headers.emplace_back(from_ci(name), value);
    }
    rq.payloadHash = m_mCustomHeaders["x-amz-content-sha256"];
    rq.amzDate = amzDate;
    rq.region = aws->region();
    rq.service = aws->service();
    return sigv4::sign(rq, keys.accessKeyId, keys.secretAccessKey).authorization;
}

bool HttpRequest::retryRequest()
{
    // Short-circuiting matters: the first cause that applies prepares the retry, and the later
    // ones leave the request untouched.
    return retryAuthorize() || retryTokenRenewal() || retryRedirect();
}

bool HttpRequest::retryAuthorize()
{
    // Clearing m_bSRPInUse keeps this branch from being taken twice for one refusal.
    if (m_bSRPInUse && m_bSRPRefused) {
        removeSRPAuth();
        m_bSRPInUse = false;
        return true;
    }
    if (!m_pCredentials)
        return false;
    if (m_nStatusCode == 401 && m_pCredentials->type() == Credentials::JWT) {
        // One retry is allowed for a rejected token; a second 401 throws instead of looping.
        if (++m_nAuthRetryCount == 1) {
            setOptionsForURL();
            return true;
        }
        QOVError::throwHTTPError(401, effectiveMethod().c_str(), m_oCurrentURI, "JWT token invalid", "");
    }
    if (m_nStatusCode == 403 && m_pCredentials->type() == Credentials::IAM) {
        // The attempt is counted even when the clocks turn out to agree, so a second 403 is not
        // examined for skew.
        if (++m_nAuthRetryCount != 1)
            return false;
        auto* aws = dynamic_cast<AWSCredentials*>(m_pCredentials.get());
        const std::string& dateText = responseHeader("Date");
        // Without a Date header serverNs stays 0, which fails the test below and leaves the skew
        // alone.
        int64_t serverNs = dateText.empty() ? 0 : svg::UTCClockValue::parse_http_date(dateText).count();
        int64_t nowNs = svg::UTCClockValue::now().count();
        int64_t signingNs = nowNs + aws->clockSkew();
        if (serverNs > 0 && nowNs > 0 && signingNs > 0 &&
            (serverNs - signingNs > SKEW_TOLERANCE_NS || signingNs - serverNs > SKEW_TOLERANCE_NS)) {
            // The skew is measured from the raw local clock, not from the already corrected
            // signing time. With the server at 12:10:00 and the local clock at 12:00:00 it becomes
            // +600 s, whatever it was before.
            aws->updateClockSkew(serverNs - nowNs);
            setOptionsForURL();
            return true;
        }
    }
    return false;
}

bool HttpRequest::retryTokenRenewal()
{
    if (!m_bCloudAuthorized || (m_nStatusCode != 401 && m_nStatusCode != 403))
        return false;
    // With a limit of 2, two renewals are tried and the third refusal throws. The error reports
    // 401 even if the last response was a 403.
    if (++m_nAuthRetryCount > m_nAuthRetryLimit)
        QOVError::throwHTTPError(401, effectiveMethod().c_str(), m_oCurrentURI, "Failed to get an OAuth token", "");
    QOVLOG_DEBUG(ms_pNetLogger, "Request: %s %s needs renewed authorization: %d", effectiveMethod().c_str(),
                 m_oCurrentURI.toUserString().c_str(), m_nStatusCode);
    setOptionsForURL();
    return true;
}

bool HttpRequest::retryRedirect()
{
    int s = m_nStatusCode;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308)
        return false;
    if (!m_pFactory || !m_bFollowRedirects)
        return false;
    URI target = redirectURI();
    if (target.isEmpty())
        return false;
    QOVLOG_INFO(ms_pNetLogger, "%s: Redirect %s to %s", effectiveMethod().c_str(), m_oCurrentURI.toUserString().c_str(),
                target.toUserString().c_str());
    // The limit counts followed redirects: with a limit of 5 the sixth one throws, naming the URI
    // first requested.
    if (++m_nRedirectCount > m_nRedirectLimit)
        throw QOVError(QOVError::NET_TOO_MANY_REDIRECTS, m_oRequestURI.toUserString());
    // A relative target needs the URI that sent it, so this must run before m_oCurrentURI is
    // replaced.
    target.resolve(m_oCurrentURI);
    int64_t t = cachingTime();
    // Times are in microseconds. A negative caching time means the full 20 minutes, and an hour
    // (3600000000) is cut to 1200000000.
    int64_t duration = t < 0 ? REDIRECT_CACHE_LIMIT_US : std::min(t, REDIRECT_CACHE_LIMIT_US);
    httpfactory::setCachedRedirect(m_pFactory, m_oCurrentURI, target, s == 301 || s == 308, s == 302 || s == 303,
                                   duration);
    m_oCurrentURI = target;
    leaveOriginIfOff();
    // After 302 or 303 a POST continues as GET; 301, 307 and 308 keep the method. m_strMethod
    // itself is not changed.
    if ((s == 302 || s == 303) && m_strMethod != "GET" && m_strMethod != "HEAD" && !m_strMethod.empty())
        m_bMethodIsGet = true;
    // An explicitly set Authorization header is dropped on every followed redirect, before the
    // options for the target are built.
    if (m_bExplicitAuth)
        m_mCustomHeaders.erase("Authorization");
    // The target starts its own renewals; setOptionsForURL decides whether it is cloud-authorised
    // (clearing that afterwards left a refused token on the target without renewal).
    m_nAuthRetryCount = 0;
    setOptionsForURL();
    return true;
}

bool HttpRequest::rememberBasicAuth(std::string& out)
{
    if (m_nState < STATE_ERROR_HEADERS)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot get auth type now");
    long avail = 0;
    // The value is a bit mask and must equal Basic exactly: a server offering Basic and Digest
    // together gives false.
    if (resac::curl::easy_getinfo(m_pCurl, CURLINFO_HTTPAUTH_AVAIL, &avail) != CURLE_OK ||
        avail != static_cast<long>(CURLAUTH_BASIC))
        return false;
    if (!m_pFactory)
        return false;
    Credentials::Ptr c = httpfactory::getCredentials(m_pFactory, Credentials::HTTP, m_oCurrentURI);
    Credentials::Type t{};
    std::string user, password;
    if (!c || !c->getUsernamePassword(t, user, password))
        return false;
    // User "a" with password "b" gives "a:b" and so "Basic YTpi". On every false return, out is
    // left unchanged.
    std::string in = user + ":" + password;
    out = "Basic " + qov::base64Encode(in.data(), in.size());
    return true;
}
