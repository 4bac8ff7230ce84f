#include "updater/downloader/URLFetcher.h"

#include "updater/DeviceFiles.h"
#include "updater/Limits.h"
#include "updater/Logger.h"
#include "updater/SystemPaths.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/DeviceCredentials.h"
#include "updater/downloader/FileHelpers.h"
#include "updater/downloader/RetryWait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <ne_auth.h>
#include <ne_redirect.h>
#include <ne_request.h>
#include <ne_session.h>
#include <ne_socket.h>
#include <ne_uri.h>
#include <netdb.h>
#include <unistd.h>

namespace updater {

namespace {

// Class-wide state, set once by URLFetcher::init.
struct FetcherClass {
    bool initialized = false;
    std::string proxyHost;
    unsigned proxyPort = 0;
    bool bypassLocal = true;
    std::string proxyUser, proxyPassword;
    std::string userAgent;
    std::string productName;
    std::string firmware;
    uint32_t jitter = 1; // minimal-standard generator state
};

FetcherClass g_class;

constexpr uint32_t kLcgModulus = 2147483647u;

uint32_t nextJitter()
{
    g_class.jitter = static_cast<uint32_t>((static_cast<uint64_t>(g_class.jitter) * 16807u) % kLcgModulus);
    return g_class.jitter;
}

// Uniform in [0, n] from the generator.
uint64_t jitterUpTo(uint64_t n)
{
    uint64_t r = nextJitter() - 1; // 0 .. 2^31-3
    return r % (n + 1);
}

int serverAuthHandler(void* userdata, const char* realm, int attempt, char* user, char* password)
{
    if (!userdata)
        return -1;
    return static_cast<URLFetcher*>(userdata)->serverAuth(realm, attempt, user, password, false);
}

int digestAuthHandler(void* userdata, const char* realm, int attempt, char* user, char* password)
{
    if (!userdata)
        return -1;
    return static_cast<URLFetcher*>(userdata)->serverAuth(realm, attempt, user, password, true);
}

int proxyAuthHandler(void* userdata, const char*, int attempt, char* user, char* password)
{
    if (!userdata)
        return -1;
    return static_cast<URLFetcher*>(userdata)->proxyAuth(attempt, user, password);
}

struct BodyTarget {
    ne_session* session;
    int fd;
};

int writeBody(void* userdata, const char* block, size_t len)
{
    auto* t = static_cast<BodyTarget*>(userdata);
    size_t off = 0;
    while (off < len) {
        ssize_t n = write(t->fd, block + off, len - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::string err = errnoText();
            ne_set_error(t->session, "failed writing downloaded data to file (%s)", err.c_str());
            return -1;
        }
        off += static_cast<size_t>(n);
    }
    return 0;
}

void forwardNotify(void* userdata, ne_session_status status, const ne_session_status_info* info)
{
    static_cast<URLFetcher::Notifier*>(userdata)->notify(status, info);
}

bool isRetryable(int result, int status)
{
    if (result == NE_ERROR || result == NE_CONNECT || result == NE_TIMEOUT)
        return true;
    if (result == NE_OK)
        return status == 408 || status == 429 || status == 503 || status == 504 || status == 522 || status == 524;
    return false;
}

} // namespace

bool FetchURI::forNeon(const char* text, std::string& out)
{
    const char* scheme = strstr(text, "://");
    const char* authority = scheme ? scheme + 3 : text;
    const char* end = authority + strcspn(authority, "/?#");
    const char* open = static_cast<const char*>(memchr(authority, '[', size_t(end - authority)));
    const char* close = open ? static_cast<const char*>(memchr(open, ']', size_t(end - open))) : nullptr;
    if (open && !close)
        return false;
    out = text;
    // neon's authority runs to the first "/" or the end.
    if (close && (close[1] == '\0' || close[1] == '/'))
        out.insert(size_t(close + 1 - text), 1, ':');
    return true;
}

bool FetchURI::parse(const std::string& text, FetchURI& out)
{
    ne_uri u{};
    std::string neon;
    if (!forNeon(text.c_str(), neon) || ne_uri_parse(neon.c_str(), &u) != 0) {
        ne_uri_free(&u);
        return false;
    }
    out = FetchURI();
    out.scheme = u.scheme ? u.scheme : "";
    out.host = u.host ? u.host : "";
    out.path = u.path ? u.path : "";
    out.query = u.query ? u.query : "";
    out.port = u.port;
    ne_uri_free(&u);
    return true;
}

unsigned FetchURI::effectivePort() const
{
    return port ? port : ne_uri_defaultport(scheme.c_str());
}

std::string FetchURI::toString() const
{
    std::string s = scheme + "://" + host;
    if (port)
        s += ":" + std::to_string(port);
    s += path;
    if (!query.empty())
        s += "?" + query;
    return s;
}

URLFetcher::Notifier::~Notifier() = default;
void URLFetcher::Notifier::notify(int, const void*) {}

int (*URLFetcher::ms_pfnSleep)(const struct timespec*, struct timespec*) = nanosleep;

bool URLFetcher::initialized()
{
    return g_class.initialized;
}

void URLFetcher::resetForTests()
{
    g_class = FetcherClass();
}

void URLFetcher::init(const UpdaterConfig& config)
{
    if (g_class.initialized)
        return;
    ne_sock_init();
    g_class.proxyHost = config.proxyServer;
    g_class.proxyPort = config.proxyPort;
    g_class.bypassLocal = config.proxyBypassLocalNetwork;
    g_class.proxyUser = config.proxyUser;
    g_class.proxyPassword = config.proxyPassword;
    g_class.productName = config.userAgentProductName;
    g_class.initialized = true;
    uint64_t seed = 0;
    if (readRandomBytes(&seed, sizeof seed)) {
        g_class.jitter = static_cast<uint32_t>(seed % kLcgModulus);
        if (g_class.jitter == 0)
            g_class.jitter = 1;
    }
    readCpuInfo();
    g_class.userAgent = config.userAgentBase + "/1.19";
    if (!config.userAgentProductName.empty())
        g_class.userAgent += " (" + config.userAgentProductName + ")";
    g_class.firmware = firmwareVersion();
    if (g_class.firmware.empty())
        logMessage(WARNING, "cannot read current firmware version");
    if (!setupDefaultCredentials(config.userAgentProductName))
        logMessage(WARNING, "cannot recover default authentication credentials");
}

URLFetcher::URLFetcher(const FetchURI& uri, bool repositoryOrigin)
    : m_bRepositoryOrigin(repositoryOrigin), m_credentials(uri.scheme, uri.host, uri.port)
{
    if (!g_class.initialized) {
        logMessage(ERROR, "URLFetcher class not initialized before calling constructor");
        return;
    }
    if (uri.host.empty() && uri.scheme != "file") {
        logMessage(ERROR, "URI missing host or scheme, cannot build fetcher");
        return;
    }
    if (uri.scheme.empty()) {
        logMessage(ERROR, "URI missing host or scheme, cannot build fetcher");
        return;
    }
    m_strScheme = uri.scheme;
    m_strHost = uri.host;
    m_port = uri.port;
    if (m_strScheme == "file") {
        if (!m_strHost.empty() && m_strHost != "localhost") {
            logMessage(ERROR, "only local file: URIs supported");
            return;
        }
    } else {
        if (m_port == 0)
            m_port = ne_uri_defaultport(m_strScheme.c_str());
        if (m_port == 0) {
            logMessage(ERROR, "scheme '%s' not supported", m_strScheme.c_str());
            return;
        }
        m_session = ne_session_create(m_strScheme.c_str(), m_strHost.c_str(), m_port);
        if (!m_session) {
            logMessage(ERROR, "could not open session for scheme '%s', host '%s', port %u", m_strScheme.c_str(),
                       m_strHost.c_str(), m_port);
            return;
        }
        if (m_strScheme == "https")
            ne_ssl_trust_default_ca(m_session);
        if (isReadable(SystemPaths::ms_strCredentials))
            m_credentials.load(SystemPaths::ms_strCredentials);
        ne_add_server_auth(m_session, NE_AUTH_DIGEST, digestAuthHandler, this);
        ne_add_server_auth(m_session, NE_AUTH_DEFAULT, serverAuthHandler, this);
        if (g_class.proxyHost.empty()) {
            logMessage(DEBUG, "no proxy configured");
        } else {
            if (g_class.bypassLocal && !checkLocalAddresses())
                logMessage(WARNING, "could not check if addresses for host '%s' are in local net, using proxy",
                           m_strHost.c_str());
            if (m_vLocalAddrs.empty()) {
                ne_session_proxy(m_session, g_class.proxyHost.c_str(), g_class.proxyPort);
                ne_set_proxy_auth(m_session, proxyAuthHandler, this);
                logMessage(DEBUG, "using proxy for %s", m_strHost.c_str());
            } else {
                logMessage(DEBUG, "bypassing proxy since %s is local", m_strHost.c_str());
            }
        }
        ne_redirect_register(m_session);
        ne_set_read_timeout(m_session, kReadTimeoutSeconds);
        ne_set_connect_timeout(m_session, kConnectTimeoutSeconds);
    }
    m_bValid = true;
    logMessage(DEBUG, "URI fetcher %p for scheme '%s', host '%s', port %u created", static_cast<void*>(this),
               m_strScheme.c_str(), m_strHost.c_str(), m_port);
}

URLFetcher::~URLFetcher()
{
    clearAddrList();
    if (m_session) {
        logMessage(DEBUG, "destroying session for %s://%s:%u", m_strScheme.c_str(), m_strHost.c_str(), m_port);
        ne_session_destroy(m_session);
    }
}

void URLFetcher::clearAddrList()
{
    if (m_session)
        ne_set_addrlist(m_session, nullptr, 0);
    for (auto* a : m_vLocalAddrs)
        ne_iaddr_free(a);
    m_vLocalAddrs.clear();
}

bool URLFetcher::checkLocalAddresses()
{
    clearAddrList();
    std::string host = m_strHost;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        hints.ai_flags = AI_NUMERICHOST;
    }
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        logMessage(ERROR, "failed resolving address '%s' (%s)", host.c_str(), gai_strerror(rc));
        return false;
    }
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) != 0) {
        std::string err = errnoText();
        freeaddrinfo(res);
        logMessage(ERROR, "failed getting local network addresses (%s)", err.c_str());
        return false;
    }
    for (addrinfo* a = res; a; a = a->ai_next) {
        int family = a->ai_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        const unsigned char* raw;
        size_t len;
        if (family == AF_INET) {
            raw = reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
            len = 4;
        } else {
            raw = reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
            len = 16;
        }
        for (ifaddrs* i = ifs; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != family || !i->ifa_netmask ||
                i->ifa_netmask->sa_family != family)
                continue;
            const unsigned char *ia, *im;
            if (family == AF_INET) {
                ia = reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
                im = reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr);
            } else {
                ia = reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
                im =
                    reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr);
            }
            bool same = true;
            for (size_t k = 0; k < len && same; ++k)
                same = ((raw[k] ^ ia[k]) & im[k]) == 0;
            if (same) {
                m_vLocalAddrs.push_back(ne_iaddr_make(family == AF_INET ? ne_iaddr_ipv4 : ne_iaddr_ipv6, raw));
                break;
            }
        }
    }
    freeifaddrs(ifs);
    freeaddrinfo(res);
    if (!m_vLocalAddrs.empty())
        ne_set_addrlist(m_session, const_cast<const ne_inet_addr**>(m_vLocalAddrs.data()), m_vLocalAddrs.size());
    return true;
}

int fillCredentials(const std::string& user, const std::string& password, const char* kind, char* userBuf,
                    char* passwordBuf)
{
    if (user.empty()) {
        logMessage(ERROR, "%s authentication requested but no credentials set", kind);
        return -1;
    }
    if (user.size() >= NE_ABUFSIZ) {
        logMessage(ERROR, "%s username length (%zu) exceeds maximum supported (%i)", kind, user.size(), NE_ABUFSIZ);
        return -1;
    }
    if (password.size() >= NE_ABUFSIZ) {
        logMessage(ERROR, "%s password length (%zu) exceeds maximum supported (%i)", kind, password.size(), NE_ABUFSIZ);
        return -1;
    }
    logMessage(TRACE, "attempting %s authentication as user '%s'", kind, user.c_str());
    memcpy(userBuf, user.c_str(), user.size() + 1);
    memcpy(passwordBuf, password.c_str(), password.size() + 1);
    return 0;
}

int URLFetcher::nextCredential(NetworkCredentials& set, const char* kind, const char* realm, int attempt, char* user,
                               char* password)
{
    // neon counts attempts per registered handler; the cursors restart once per request.
    if (attempt == 0 && m_bAuthFresh) {
        m_credentials.rewind();
        defaultCredentials().rewind();
        m_bAuthFresh = false;
    }
    const NetworkCredential* c = set.find(realm ? realm : "", m_pCurrentPath ? *m_pCurrentPath : "/");
    if (!c)
        return -1;
    logMessage(DEBUG, "trying %s authentication for '%s' in attempt %i", kind, c->user.c_str(), attempt);
    return fillCredentials(c->user, c->password, "http", user, password);
}

int URLFetcher::serverAuth(const char* realm, int attempt, char* user, char* password, bool digest)
{
    // Credentials never travel over plain HTTP: a passive listener would read or replay them.
    if (m_strScheme != "https") {
        if (!m_bRefusedPlain)
            logMessage(WARNING, "not sending credentials over unencrypted %s to '%s'", m_strScheme.c_str(),
                       m_strHost.c_str());
        m_bRefusedPlain = true;
        return -1;
    }
    if (nextCredential(m_credentials, "user", realm, attempt, user, password) == 0)
        return 0;
    if (digest && m_bRepositoryOrigin)
        return nextCredential(defaultCredentials(), "default user", realm, attempt, user, password);
    return -1;
}

int URLFetcher::proxyAuth(int attempt, char* user, char* password)
{
    if (attempt == 0)
        return fillCredentials(g_class.proxyUser, g_class.proxyPassword, "proxy", user, password);
    logMessage(ERROR, "proxy authentication as user '%s' failed", g_class.proxyUser.c_str());
    return -1;
}

int URLFetcher::request(const std::string& path, int fd, bool noCache, int& status)
{
    m_strRetryAfter.clear();
    m_pCurrentPath = &path;
    m_bAuthFresh = true;
    m_bRefusedPlain = false;
    status = 0;
    ne_request* req = ne_request_create(m_session, "GET", path.c_str());
    BodyTarget target{m_session, fd};
    ne_add_response_body_reader(req, ne_accept_2xx, writeBody, &target);
    // Set per request: neon's own user-agent setter appends its name and version.
    ne_add_request_header(req, "User-Agent", g_class.userAgent.c_str());
    if (noCache) {
        ne_add_request_header(req, "Cache-Control", "no-cache");
        ne_add_request_header(req, "Pragma", "no-cache");
    }
    const DeviceFacts& facts = deviceFacts();
    if (!facts.serial.empty())
        ne_add_request_header(req, "X-morvanel-serial", facts.serial.c_str());
    if (!g_class.firmware.empty())
        ne_add_request_header(req, "X-morvanel-firmware", g_class.firmware.c_str());
    int result = ne_request_dispatch(req);
    if (result == NE_OK) {
        status = ne_get_status(req)->code;
        const char* ra = ne_get_response_header(req, "Retry-After");
        if (ra)
            m_strRetryAfter = ra;
    } else if (result == NE_AUTH && m_bRefusedPlain) {
        logMessage(ERROR, "server '%s' asks for credentials, which are only sent over https", m_strHost.c_str());
    }
    ne_request_destroy(req);
    m_pCurrentPath = nullptr;
    return result;
}

std::string URLFetcher::fetchErrorText(int result) const
{
    switch (result) {
    case NE_OK:
        return m_session ? ne_get_error(m_session) : "no error";
    case NE_ERROR:
        return m_session ? ne_get_error(m_session) : "generic error";
    case NE_LOOKUP:
        return "server or proxy hostname lookup failed";
    case NE_AUTH:
        return "authentication failed on server";
    case NE_PROXYAUTH:
        return "authentication failed on proxy";
    case NE_CONNECT:
        return "could not connect to server";
    case NE_TIMEOUT:
        return "connection timed out";
    case NE_FAILED:
        return "the precondition failed";
    case NE_RETRY:
        return "retry the request";
    case NE_REDIRECT:
        return "received server redirect";
    default:
        return "<unknown error code>";
    }
}

bool URLFetcher::waitBeforeRetry()
{
    long long base = retryAfterSeconds(m_strRetryAfter, time(nullptr));
    logMessage(TRACE, "base wait is %lld seconds", base);
    long long wait = boundedRetryWait(base) + static_cast<long long>(jitterUpTo(kRetryJitterSeconds));
    logMessage(INFO, "waiting %lld seconds before retry", wait);
    long nanos = static_cast<long>(jitterUpTo(999999999));
    long long left = wait;
    bool first = true;
    while (left > 0 || first) {
        long long step = left > kRetrySleepStepSeconds ? kRetrySleepStepSeconds : left;
        timespec ts{static_cast<time_t>(step), first ? nanos : 0};
        first = false;
        if (ms_pfnSleep(&ts, nullptr) != 0) {
            if (errno == EINTR) {
                logMessage(INFO, "retry wait interrupted by signal");
            } else {
                std::string err = errnoText();
                logMessage(ERROR, "retry wait failed: %s", err.c_str());
            }
            return false;
        }
        left -= step;
        if (left > 0)
            logMessage(INFO, "still waiting %lld seconds before retry", left);
    }
    return true;
}

bool URLFetcher::get(const std::string& path, int fd, bool noCache, const std::string& displayName)
{
    if (!m_bValid)
        return false;
    logMessage(TRACE, "URLFetcher::get() this = %p", static_cast<void*>(this));
    if (!m_session) {
        bool ok = copyFile(path, fd);
        if (!ok)
            resetFile(fd);
        return ok;
    }
    int retries = 0;
    int status = 0;
    for (;;) {
        m_iLastResult = request(path, fd, noCache, status);
        m_iLastStatus = status;
        if (m_iLastResult == NE_REDIRECT) {
            resetFile(fd);
            return false;
        }
        if (retries < kMaxFetchRetries && isRetryable(m_iLastResult, status)) {
            std::string why = fetchErrorText(m_iLastResult);
            logMessage(WARNING, "failed fetching '%s' (%s); retrying", displayName.c_str(), why.c_str());
            ++retries;
            if (!resetFile(fd)) {
                logMessage(ERROR, "failed rewinding, cannot retry");
                break;
            }
            if (!waitBeforeRetry()) {
                logMessage(ERROR, "failed wait, cannot retry");
                break;
            }
            continue;
        }
        break;
    }
    if (m_iLastResult == NE_OK && status >= 200 && status <= 299) {
        if (retries > 0)
            logMessage(INFO, "fetched '%s' in retry %i", displayName.c_str(), retries);
        return true;
    }
    std::string why = fetchErrorText(m_iLastResult);
    logMessage(ERROR, "failed fetching '%s' (%s)", displayName.c_str(), why.c_str());
    if (m_iLastResult == NE_LOOKUP)
        logMessage(ERROR, "make sure that a network gateway and DNS servers are configured\nand that the unit is "
                          "connected to the network");
    if (m_iLastResult == NE_PROXYAUTH)
        logMessage(ERROR, "make sure the proper username and password are configured in the proxy settings");
    resetFile(fd);
    return false;
}

bool URLFetcher::matches(const FetchURI& uri) const
{
    return uri.scheme == m_strScheme && uri.host == m_strHost && uri.effectivePort() == m_port;
}

void URLFetcher::closeConnection()
{
    if (m_session)
        ne_close_connection(m_session);
}

void URLFetcher::setNotifier(Notifier* notifier)
{
    m_pNotifier = notifier;
    if (m_session)
        ne_set_notifier(m_session, notifier ? forwardNotify : nullptr, notifier);
}

bool URLFetcher::redirectLocation(FetchURI& out) const
{
    if (!m_session || m_iLastResult != NE_REDIRECT)
        return false;
    const ne_uri* u = ne_redirect_location(m_session);
    if (!u)
        return false;
    out = FetchURI();
    out.scheme = u->scheme ? u->scheme : "";
    out.host = u->host ? u->host : "";
    out.path = u->path ? u->path : "";
    out.query = u->query ? u->query : "";
    out.port = u->port;
    return true;
}

} // namespace updater
