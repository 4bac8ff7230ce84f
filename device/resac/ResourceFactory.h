// ResourceFactory: the single entry point to resources. Routes URIs to accessors, and owns what
// transfers share: the libcurl share handle, virtual hosts, redirect cache, render-log queue,
// clock and configuration. One per player, preview or media check; thread-safe as documented per
// member. The configuration is an immutable snapshot swapped by setConfig; virtual hosts are
// read under a shared lock, so request threads may run while the factory is configured.
#pragma once

#include "device/resac/cloud/CloudConfig.h"
#include "device/resac/ContentType.h"
#include "device/resac/cookies/CookieJar.h"
#include "device/resac/credentials/CredentialsStore.h"
#include "device/resac/credentials/ProxySettings.h"
#include "device/resac/logs/RenderLogEntry.h"
#include "device/resac/ResAc.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

class CacheLogEntry;
class CacheManager2;
class CookieLogEntry;
class FileFormatConverter;
class HttpLogEntry;
class HttpRequestMultiplex;
class HttpRequestPool;
class HttpRequestSimple;
class ResourceManager;
struct apr_pool_t;
namespace resac {
class CheckThreads;
class JSONLogFile;
}

class ResourceFactory {
public:
    struct CachedRedirect {
        URI target;
        bool switchToGet = false;  // HTTP 302 and 303
        int64_t expiry = 0;        // UTC ns; 0 never expires
        std::list<URI>::iterator use; // its place in the use order, most recent first
    };
    // Redirects kept at most; the least recently used goes first (a server that redirects every
    // URI elsewhere must not grow the cache for ever).
    static constexpr size_t kRedirectLimit = 1000;

    // Entries beyond this are dropped oldest first, so a player that never drains the queue
    // does not grow without bound.
    static constexpr size_t kRenderLogLimit = 1000;

    // `config` may be null (defaults until setConfig). Never throws for a missing network,
    // release file or temporary folder: those are logged and construction goes on.
    ResourceFactory(const ResourceFactoryConfig* config, const std::string& version);
    ~ResourceFactory();

    ResourceFactory(const ResourceFactory&) = delete;
    ResourceFactory& operator=(const ResourceFactory&) = delete;

    // Replaces the configuration; virtual hosts defined before stay defined. Any thread: a
    // reader sees the old or the new configuration whole.
    void setConfig(const ResourceFactoryConfig& config);
    // The configuration in force, as a snapshot that later setConfig calls leave unchanged.
    std::shared_ptr<const ResourceFactoryConfig> config() const;
    // Not owned; applied by the disk cache to downloaded files.
    void setFormatConverter(FileFormatConverter* converter) { m_pFormatConverter = converter; }
    FileFormatConverter* formatConverter() const { return m_pFormatConverter; }
    // The disk cache; null when the configuration given at construction did not enable it.
    CacheManager2* cacheManager() const { return m_pCacheManager.get(); }
    // Set when the factory starts closing: blocking transfers still running then give up,
    // so that the close (the player's stop) never waits for a slow or silent server.
    bool closing() const { return m_bClosing.load(std::memory_order_acquire); }
    // Starts the close before the factory's users are stopped (the player's teardown): from now
    // on transfers give up and waits for their data return, so that a thread held by a slow or
    // endless download can be joined at once. Any thread; the destructor does it too.
    void beginClose() { m_bClosing.store(true, std::memory_order_release); }
    // The threads of the accessors' background checks; the close waits for them (any thread).
    resac::CheckThreads& checkThreads() { return *m_pChecks; }

    // --- Opening resources (any thread) ---

    // Resolves `uri` against options.baseURI, maps virtual hosts, routes by scheme and wraps
    // the accessor (disk cache, calendar) as the options say. Returns the outermost accessor.
    // Throws QOVError 49 for empty URIs, unknown schemes and unmapped virtual hosts.
    ResAcPtr newResAc(URI uri, const URI& initiatorURI, int32_t initiatorLine, const ResourceOptions& options);
    // Applies the options to a freshly made accessor and wraps it; returns the outermost.
    ResAcPtr useResAc(ResAcPtr current, const ResourceOptions& options);
    // A plain network accessor (no disk cache, no calendar); QOVError 49 when it is none.
    ResAcNetPtr newHTTPResAc(const URI& uri, const URI& baseURI, const URI& initiatorURI, int32_t line);
    // The remote-store client for a folder URI. Throws QOVError 35 for bad URIs.
    std::shared_ptr<ResourceManager> newResourceManager(const URI& folder, const URI& initiatorURI, int32_t line);
    // The content type of a URI without opening it; asks the server only when `ask` is set.
    // Never throws; failure texts go to *error when given.
    ContentType getContentType(const URI& uri, const URI& initiatorURI, int32_t line, bool ask,
                               std::string* error);
    // Whether the URI names a collection (folder). Never throws.
    bool isCollection(const URI& uri, const URI& initiatorURI, int32_t line);

    // --- HTTP request objects (ResourceFactoryNet.cpp) ---

    std::unique_ptr<HttpRequestSimple> newHttpRequest(const URI& uri, const URI& initiatorURI, int32_t line);
    std::unique_ptr<HttpRequestMultiplex> newHttpRequestMultiplex();
    std::unique_ptr<HttpRequestPool> newHttpRequestPool(unsigned maxConcurrent);
    // The network accessor for an http(s) URI, with a copy of the accessor configuration.
    ResAcPtr newNetResAc(const URI& uri, const URI& initiatorURI, int32_t line, const ResAcConfig& config);
    // `ptr` as a network accessor, or null when it is none.
    static ResAcNetPtr asNetResAc(const ResAcPtr& ptr);

    // libcurl share locks; kind 0 to 7. curl_lock throws std::system_error when locking fails.
    int curl_lock(int kind);
    void curl_unlock(int kind);
    // The share handle of every request, made with libcurl's global set-up on the first call;
    // null when it could not be made. Any thread.
    void* curlShare();

    // --- Virtual hosts and redirects ---

    // Ignored unless `virtualURI` has a scheme and a host and `target` is not empty.
    void addVirtualHost(const URI& virtualURI, URI target);
    // A host without "://" is taken as "qov://host".
    void addVirtualHost(const std::string& host, const std::string& target);
    // The URI through which `uri` is opened (virtual hosts mapped).
    URI getRealURI(const URI& uri) const;
    // Remembers a followed redirect; `micros` is its validity unless permanent.
    void setCachedRedirect(const URI& source, const URI& target, bool permanent, bool switchToGet, int64_t micros);
    // A valid cached redirect of `uri`; expired entries are removed.
    bool getCachedRedirect(const URI& uri, URI& target, bool& switchToGet);
    // Removes expired redirects at most every ten minutes. Call with the redirect lock held.
    void cleanupCacheRedirects(svg::UTCClockValue now);

    // --- Render log (any thread) ---

    // Writes the content warn line and queues the entry; never blocks on logging.
    void addLog(svg::RenderLogEntry&& entry);
    // Moves every queued entry, oldest first, to the end of `out`.
    void readRenderLog(std::vector<svg::RenderLogEntry>& out);
    // Entries are queued only while collection is on (the playback controller switches it
    // with its render-log setting); off by default.
    void setRenderLogCollection(bool on);

    // --- Clock, identity, temporary files ---

    // "Now" for freshness decisions: `time` when positive, else the system time. Until the first
    // setTime (a player before its first frame) getTime reads the system clock: a clock left at
    // the factory's construction would date the first answers early by the whole start-up, and
    // their checks would come that much before their caching time.
    void setTime(svg::UTCClockValue time);
    svg::UTCClockValue getTime() const;
    // Pseudo-random number in 0 to 2^31-1 (spreads network checks). Any thread.
    int32_t rand();
    // The temporary folder, created on first use after a configuration change.
    std::string getTempPath();
    // Waits until the files an earlier run left in the temporary folder are removed. Any thread
    // but the cleaner's; once only (later calls return at once).
    void waitTempDirCleaned();
    // A new unique file in `dir` from `pattern` (ending in "XXXXXX"); empty on failure.
    std::string getTempFilename(const std::string& dir, const std::string& pattern, apr_pool_t* pool);

    const std::string& version() const { return m_strVersion; }
    const std::string& serialNumber() const { return m_strSerial; }
    const std::string& firmwareVersion() const { return m_strFirmware; }

    // --- Credentials and proxies (ResourceFactoryNet.cpp) ---

    // The credentials store by origin and path, refreshed from the configured credentials file.
    void setCredentials(const Credentials::Ptr& credentials, const URI& uri) { m_oCredentials.setCredentials(credentials, uri); }
    void addCredentials(const Credentials::Ptr& credentials, const URI& uri) { m_oCredentials.addCredentials(credentials, uri); }
    void removeCredentials(Credentials::Type type, const URI& uri) { m_oCredentials.removeCredentials(type, uri); }
    bool hasCredentials(Credentials::Type type, const URI& uri) { return m_oCredentials.hasCredentials(type, uri); }
    Credentials::Ptr getCredentials(Credentials::Type type, const URI& uri) { return m_oCredentials.getCredentials(type, uri); }
    void clearAllCredentials() { m_oCredentials.clearAllCredentials(); }
    CredentialsStore& credentialsStore() { return m_oCredentials; }

    void setCustomProxy(const std::string& scheme, const std::string& host, int port, bool bypassLocal,
                        const std::string& user, const std::string& password)
    {
        m_oProxy.setCustomProxy(scheme, host, port, bypassLocal, user, password);
    }
    void setUseSystemProxy() { m_oProxy.setUseSystemProxy(); }
    bool getProxyForURI(const URI::Origin& destination, URI::Origin& proxy, std::string& localAddress,
                        std::string* user = nullptr, std::string* password = nullptr)
    {
        readPendingProxyFile();
        return m_oProxy.getProxyForURI(destination, proxy, localAddress, user, password);
    }
    void loadProxyConfig(const std::string& path) { m_oProxy.loadProxyConfig(this, path); }
    ProxySettings& proxySettings() { return m_oProxy; }

    // --- Cloud configuration and request authorisation (ResourceFactoryCloud.cpp) ---

    struct AuthorizedServer {
        int version = 2;  // OAuth 1 or 2
        std::string service;
        std::string tokenParameter;  // empty: the token goes into "Authorization"
    };
    struct OAuthToken {
        std::string token;   // empty when none
        int64_t expiry = 0;  // UTC ns; 0 never expires
        bool pending = false;
        int64_t lastUsed = 0;  // UTC ns, for eviction
        uint64_t generation = 0; // tokens fetched into it so far
    };
    // Entries of one service beyond this are evicted, expired ones first: OAuth 1 keys carry the
    // whole request, so every distinct URL makes an entry.
    static constexpr size_t kTokenCacheLimit = 256;

    CloudConfig& cloudConfig() { return m_oCloud; }
    // API host name to its service. Tokens of a service go only to its own hosts. Configuration
    // time only.
    static std::map<std::string, AuthorizedServer> defaultAuthorizedServers();
    const std::map<std::string, AuthorizedServer>& authorizedServers() const { return m_mAuthorizedServers; }
    void setAuthorizedServers(std::map<std::string, AuthorizedServer> servers)
    {
        m_mAuthorizedServers = std::move(servers);
    }
    // Whether requests to `uri` get a token automatically (https, an account in the user
    // information, and a server the account's service may be sent to).
    bool hasAutoCredentials(const URI& uri) const;
    // The version tag and type text after the account in the user information; false, outputs
    // untouched, when hasAutoCredentials is false.
    bool checkMetadata(const URI& uri, std::string& versionTag, std::string& typeText) const;
    // Applies the token of the request's account: "Authorization" value in `authorization`, or a
    // query parameter of `uri`. False when the request needs none; throws the 401 error "Failed
    // to get an OAuth token" when no token could be had. Any thread; the token lock is never held
    // during the token service exchange, and one caller fetches for a given token while others
    // wait for it.
    bool authorizeRequest(svg::UTCClockValue now, const std::string& method, URI& uri, std::string& account,
                          std::string& authorization, bool renew, const std::string& contentType,
                          const std::string& body);

    // --- Cookies and JSON logs (ResourceFactoryLogs.cpp); any thread ---

    // The cookie jar of every HTTP request of this factory, opened on first use (a run that makes
    // no HTTP request never opens its database); at construction when the cookie log is on, so
    // that the log lists the stored cookies at start.
    CookieJar& cookieJar();
    // Makes ready now what the first HTTP request would otherwise make on its own thread: libcurl
    // joins the process (curlShare) and the cookie jar's database is opened. Called once a
    // document that names a network medium is parsed, before its clock starts, so that its first
    // request costs no frame the module's loading and the jar's creation. Any thread; cheap after
    // the first call.
    void prepareNetwork();
    // Whether prepareNetwork ran: a later document need not look for a network medium.
    bool networkPrepared() const { return m_bNetworkPrepared.load(std::memory_order_acquire); }

    // Restart (truncate) or close a log; a null path with enable keeps the log on without a file.
    void enableNetworkLog(bool enable, const char* path);
    void enableCookieLog(bool enable, const char* path);
    void enableCacheLog(bool enable, const char* path);
    bool isNetworkLogEnabled() const;
    bool isCookieLogEnabled() const;
    bool isCacheLogEnabled() const;
    // The factory owns the entries from here; a network entry is masked and converted in place
    // before it is written.
    void addNetworkLogEntry(std::shared_ptr<HttpLogEntry>&& entry);
    void addCookieLogEntry(std::shared_ptr<CookieLogEntry>&& entry);
    void addCacheLogEntry(std::shared_ptr<CacheLogEntry>&& entry);

    // Release file read at construction; settable for tests and other installations.
    static std::string ms_strReleaseFile;
    static const std::string ms_strUserAgent;
    static const qovlog::LoggerPtr ms_pResourceLogger;
    static const qovlog::LoggerPtr ms_pMediaLogger;
    static const qovlog::LoggerPtr ms_pNetLogger;

private:
    void readReleaseFile();
    // Credentials file and proxy file of the configuration just installed.
    void applyNetConfig();
    // Lists what an earlier run left in the temporary folder and hands its removal to
    // m_oTempCleaner: the start does not wait on thousands of unlinks of a killed run's files.
    void cleanTempDir();
    // getRealURI for opening: throws QOVError 49 "Virtual host not defined" when the path would
    // leave a local folder that a virtual host maps to.
    URI mapVirtualHost(const URI& uri) const;

    // Makes the disk cache when the configuration enables it (ResourceFactoryCache.cpp).
    void startCacheManager();
    // Ends and joins the disk cache's thread and download pool; the manager stays until it is
    // released. Destructor only.
    void stopCacheManager();
    // Seams to the disk cache, the calendar converter and the remote stores, each in its own
    // file so that those layers fill them in.
    ResAcPtr wrapInCache(const ResAcPtr& current, const ResourceOptions& options, int64_t& expiry, bool reuse);
    ResAcPtr newCalendarResAc(const ResAcPtr& inner);
    std::shared_ptr<ResourceManager> makeResourceManager(const URI& real, const URI& given, const URI& initiatorURI,
                                                         int32_t line);
    // PROPFIND of one property through the remote-store client of `folder`: getcontenttype of
    // `name` (contentType) into `value`, or whether `folder` itself is a collection.
    bool askProperty(const URI& folder, const std::string& name, bool contentType, const URI& initiatorURI,
                     int32_t line, std::string& value);
    // Content type of a HEAD response.
    ContentType headContentType(const URI& uri, const URI& initiatorURI, int32_t line);

    std::string m_strVersion;
    std::string m_strSerial;
    std::string m_strFirmware;

    std::mutex m_renderLogLock;  // guards m_qRenderLog, m_bRenderLogOn, m_uRenderLogDropped
    std::deque<svg::RenderLogEntry> m_qRenderLog;
    bool m_bRenderLogOn = false;
    size_t m_uRenderLogDropped = 0;  // drops since the last warning

    mutable std::shared_mutex m_hostsLock;  // guards m_mVirtualHosts
    std::map<URI, URI> m_mVirtualHosts;

    mutable std::mutex m_clockLock;  // guards m_iClock; always taken last
    int64_t m_iClock = 0;            // 0: not set yet, the system clock's time

    std::shared_ptr<CacheManager2> m_pCacheManager;  // null while the disk cache is not available
    std::mutex m_setConfigLock;  // one setConfig at a time; taken before m_configLock
    mutable std::mutex m_configLock;  // guards the pointer m_pConfig; the object never changes
    std::shared_ptr<const ResourceFactoryConfig> m_pConfig = std::make_shared<const ResourceFactoryConfig>();

    std::mutex m_randLock;  // guards m_uRandState
    uint32_t m_uRandState = 0;

    std::mutex m_redirectLock;  // guards m_mRedirects and m_iLastRedirectCleanup
    std::map<URI, CachedRedirect> m_mRedirects;
    std::list<URI> m_lRedirectUse; // keys of m_mRedirects, most recently used first
    int64_t m_iLastRedirectCleanup = 0;

    std::mutex m_tempLock;  // guards m_strTempDir and m_bTempDirChecked
    std::string m_strTempDir;
    bool m_bTempDirChecked = false;
    // Removes the files an earlier run left in the temporary folder; its own copies only, stopped
    // and joined first by the destructor.
    std::jthread m_oTempCleaner;
    FileFormatConverter* m_pFormatConverter = nullptr;
    std::once_flag m_oCookieJarOnce; // guards the opening of m_oCookieJar
    std::atomic<bool> m_bNetworkPrepared{false}; // prepareNetwork ran
    std::once_flag m_oCurlOnce;    // guards the making of m_pCurlShare and m_bCurlInit
    void* m_pCurlShare = nullptr;  // CURLSH*
    std::mutex m_aCurlLocks[8];
    bool m_bCurlInit = false;
    std::atomic<bool> m_bClosing{false};
    std::unique_ptr<resac::CheckThreads> m_pChecks; // own lock

    CredentialsStore m_oCredentials{this};  // own lock
    ProxySettings m_oProxy;                 // own lock
    // The configuration's proxy file is read by the first proxy question, not by setConfig: a
    // run that makes no request (a preview of local files) never reads it.
    std::mutex m_proxyFileLock;                     // guards m_strPendingProxyFile; held while reading it
    std::string m_strPendingProxyFile;              // empty: nothing left to read
    std::atomic<bool> m_bProxyFilePending{false};   // m_strPendingProxyFile is not empty
    void readPendingProxyFile();

    struct TokenRequest;
    // Asks the token service; empty token on failure (logged). No lock held.
    void fetchToken(const TokenRequest& rq, bool renewing, std::string& token, int64_t& expiry);
    // The entry of `key`, made (and the service's entries bounded) when missing. Token lock held.
    OAuthToken& tokenEntry(const std::string& service, const std::string& key, int64_t now);

    CloudConfig m_oCloud;  // own lock
    std::map<std::string, AuthorizedServer> m_mAuthorizedServers;
    std::mutex m_tokenLock;  // guards m_mTokens; released before the cloud lock is taken
    std::condition_variable m_tokenWait;  // a pending fetch ended
    std::map<std::string, std::map<std::string, OAuthToken>> m_mTokens;  // service, token key

    // Each log has its own lock.
    std::unique_ptr<resac::JSONLogFile> m_pNetworkLog;
    std::unique_ptr<resac::JSONLogFile> m_pCookieLog;
    std::unique_ptr<resac::JSONLogFile> m_pCacheLog;
    CookieJar m_oCookieJar{ms_pNetLogger, this};  // own lock
    void initLogs();  // construction, before anything logs
    // Opens the configured cookie store and lists it into the cookie log; construction only.
    // Opens the jar of the configured folder; lists its cookies in the cookie log when `visit`.
    void openCookieJar(bool visit);
    // Switches the logs as the configuration just installed names them.
    void applyLogConfig();
};
