// CookieJar: the persistent cookie store ("cookie.db") shared by every HTTP request of one resource
// factory, with the Set-Cookie parser and the matching rules. Any thread: every operation takes the
// jar lock for its database work; the static parsing and matching functions take no lock.
#pragma once

#include "device/resac/cookies/PublicSuffix.h"
#include "utils/SQLite3DB.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class ResourceFactory;
class URI;

// Times handed to the jar are whole seconds since the Unix epoch (UTC).
class CookieJar : private SQLite3DB {
public:
    struct Cookie {
        std::string name;
        std::string value;
    };
    struct RawCookie {
        std::string name;
        std::string value;
        uint64_t pathLength = 0;
        int64_t created = 0;
    };

    static constexpr int DEFAULT_MAX_COOKIE_SIZE = 4096; // bytes of name plus value
    static constexpr int DEFAULT_MAX_PER_DOMAIN = 50;
    static constexpr int DEFAULT_MAX_COOKIES = 3000;
    static constexpr int SESSION_LIFETIME = 172800; // s a session cookie lives after its last store
    static constexpr int SCHEMA_VERSION = 400;
    // Cookies of this domain and cookies named "clid" survive clearAllCookies and eraseCookie.
    static const char* const VENDOR_DOMAIN;

    static PublicSuffix ms_oPublicSuffix;

    // Warnings go to `logger`; `factory` (may be null) receives the cookie-log entries.
    CookieJar(const qovlog::LoggerPtr& logger, ResourceFactory* factory);
    ~CookieJar() override;

    // Opens or creates directory + "cookie.db" (mode 0600; the directory itself is made when
    // missing). False leaves cookies disabled: reads give nothing, stores fail.
    bool open(const std::string& directory);
    // Raises the limits; a value below its default leaves the default.
    void setLimits(int maxCookieSize, int maxPerDomain, int maxCookies);

    // The Cookie header value for a request to `uri`; empty when there is none.
    std::string getCookies(const URI& uri, int64_t now);
    // Stores every Set-Cookie value of a response ("\r\n"-separated).
    void setCookies(const URI& uri, int64_t now, const std::string& text);

    bool getCookies(const URI& uri, int64_t now, std::vector<Cookie>& out);
    // False when the value does not parse, or when a Secure cookie comes over another scheme
    // than https (a plain-text peer must not overwrite a secure cookie).
    bool setCookie(const URI& uri, int64_t now, const std::string& setCookieValue);
    bool setCookie(int64_t now, const std::string& name, const std::string& value, const std::string& domain,
                   const std::string& path, int64_t expires, bool hostOnly, bool httpOnly, bool secure);
    // Appends the live cookies of one domain key that the request may see. Jar lock held.
    bool getDomainCookies(const std::string& domain, const std::string& requestPath, int64_t now, bool allowHostOnly,
                          bool allowHttpOnly, bool allowSecure, std::vector<RawCookie>& list);
    // One cookie-log entry per live cookie.
    void visitCookies();

    bool removeExpiredCookies(int64_t now);
    bool removeAllSessionCookies();
    bool clearAllCookies();
    bool eraseCookie(const std::string& domain, const std::string& path, const std::string& name);

    int maxCookieSize() const { return m_nMaxCookieSize; }
    int maxPerDomain() const { return m_nMaxPerDomain; }
    int maxCookies() const { return m_nMaxCookies; }

    // --- Parsing and matching (pure; any thread) ---

    // One Set-Cookie value received from `uri`. False when it has no name/value pair.
    static bool parseCookieString(const std::string& header, const URI& uri, int64_t now, std::string& name,
                                  std::string& value, int64_t& expires, std::string& domain, std::string& path,
                                  bool& hostOnly, bool& httpOnly, bool& secure);
    // Unix seconds; -1 not a cookie date, 0 for 1601 to 1969, INT32_MAX beyond what the
    // conversion can represent.
    static int64_t parseCookieDate(const std::string& text);
    static bool domainMatches(const std::string& host, const std::string& domain);
    static std::string getDefaultPath(const URI& uri);
    static bool requestPathMatchesCookiePath(const std::string& requestPath, const std::string& cookiePath);

private:
    // Prepared on first use, kept by the database.
    sqlite3_stmt* lazy(sqlite3_stmt*& stmt, const char* sql);
    void logCookie(int64_t time, const std::string& domain, const std::string& path, const std::string& name,
                   const std::string& value, int64_t expires, int flags);
    bool runMaintenance(sqlite3_stmt* stmt, const char* name);

    std::mutex m_lock; // guards the connection, the statements and the limits
    int m_nMaxCookieSize = DEFAULT_MAX_COOKIE_SIZE;
    int m_nMaxPerDomain = DEFAULT_MAX_PER_DOMAIN;
    int m_nMaxCookies = DEFAULT_MAX_COOKIES;
    const int m_nSessionLifetime = SESSION_LIFETIME;
    ResourceFactory* m_pFactory;
    // Domains that may hold cookies (every domain stored since open; deletions leave theirs):
    // a domain outside it holds none.
    std::unordered_set<std::string> m_sDomains;

    sqlite3_stmt* m_pLiveDomain = nullptr;
    sqlite3_stmt* m_pLookup = nullptr;
    sqlite3_stmt* m_pInsert = nullptr;
    sqlite3_stmt* m_pUpdate = nullptr;
    sqlite3_stmt* m_pDeleteRow = nullptr;
    sqlite3_stmt* m_pDeleteExpired = nullptr;
    sqlite3_stmt* m_pCountAll = nullptr;
    sqlite3_stmt* m_pCountDomain = nullptr;
    sqlite3_stmt* m_pDeleteSession = nullptr;
    sqlite3_stmt* m_pOldestAll = nullptr;
    sqlite3_stmt* m_pOldestDomain = nullptr;
    sqlite3_stmt* m_pLiveAll = nullptr;
    sqlite3_stmt* m_pClearAll = nullptr;
    sqlite3_stmt* m_pEraseOne = nullptr;
};
