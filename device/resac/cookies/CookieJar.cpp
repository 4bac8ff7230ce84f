/*
 * Keeps HTTP cookies in an SQLite table, filling it from Set-Cookie text and building Cookie
 * header text from it. open creates the schema, prepares the statements and loads the set of known
 * domains, so it has to succeed before cookies can be stored. A received line goes through
 * parseCookieString to the longer setCookie, which expires, replaces, evicts and inserts in one
 * transaction; getCookies gathers rows for the host and its parent domains, then sorts them. The
 * statements and the domain set are shared, so m_lock is held while they are used. Times in the
 * table are whole seconds.
 */
#include "device/resac/cookies/CookieJar.h"

#include "device/resac/logs/CookieLogEntry.h"
#include "device/resac/ResourceFactory.h"
#include "utils/CryptProtect.h"
#include "utils/StringUtils.h"
#include "utils/URI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

const char* const CookieJar::VENDOR_DOMAIN = "morvanel.com";
PublicSuffix CookieJar::ms_oPublicSuffix;

// Rows hold seconds, while log entries and the UTC clock count nanoseconds.
static const int64_t NS_PER_S = 1000000000LL;

// These bits are written to the flags column, so changing one would misread rows already on disk.
enum { FLAG_HOST_ONLY = 1, FLAG_HTTP_ONLY = 2, FLAG_SECURE = 4 };

// Live at ?1 = now - session lifetime, ?2 = now.
#define LIVE_CONDITION "(expires > ?2 OR (expires = -1 AND accessed > ?1))"

CookieJar::CookieJar(const qovlog::LoggerPtr& logger, ResourceFactory* factory) : SQLite3DB(logger), m_pFactory(factory)
{
}

CookieJar::~CookieJar() = default;

// The directory must be empty or end with a slash, because the file name is appended as it is. On
// false the caller goes on without cookies.
bool CookieJar::open(const std::string& directory)
{
    std::string path = directory + "cookie.db";
    QOVLOG_DEBUG(m_pLogger, "Opening cookie jar db file: %s", path.c_str());
    std::lock_guard<std::mutex> lock(m_lock);

    // The values are credentials: the store is the player's alone.
    if (!directory.empty()) {
        std::string dir = directory;
        // Strips trailing slashes but keeps a lone '/', so 'cookiejar/' becomes 'cookiejar'. mkdir
        // creates one level only: the parent folder must exist.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            QOVLOG_DEBUG(m_pLogger, "Cannot create cookie jar folder %s", dir.c_str());
    }
    // Creates the file with owner-only access before SQLite would create it with wider default
    // rights; SQLite gives its WAL files the rights of the database file. The descriptor is closed
    // before SQLite opens the file, because closing any descriptor of a file drops the POSIX locks
    // the process holds on it. A failure here is left for the open below to report.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);

    if (!SQLite3DB::open(path, "WAL", "NORMAL", 10000)) {
        QOVLOG_WARN(m_pLogger, "Cannnot open cookie jar db file, cookies disabled");
        return false;
    }
    // A new SQLite database has user version 0. For an older file with the table in place, IF NOT
    // EXISTS changes nothing, so a new column needs its own migration step besides a higher
    // SCHEMA_VERSION.
    if (getUserVersion() < SCHEMA_VERSION) {
        bool ok = exec("CREATE TABLE IF NOT EXISTS cookies (domain TEXT, path TEXT, name TEXT, value TEXT, "
                       "expires INTEGER, flags INTEGER, created INTEGER, accessed INTEGER, "
                       "PRIMARY KEY (domain, path, name))") &&
                  exec("CREATE INDEX IF NOT EXISTS domain_idx ON cookies (domain ASC)") &&
                  exec("CREATE INDEX IF NOT EXISTS expires_idx ON cookies (expires ASC)") &&
                  exec("CREATE INDEX IF NOT EXISTS accessed_idx ON cookies (accessed ASC)");
        if (!ok) {
            close();
            QOVLOG_WARN(m_pLogger, "Cannnot create cookie jar db tables and index, cookies disabled");
            return false;
        }
        // Written last, so a schema that was only partly created is attempted again at the next
        // open.
        setUserVersion(SCHEMA_VERSION);
    }
    // LIVE_CONDITION takes parameters 1 and 2, hence the domain is number 3.
    m_pLiveDomain =
        prepare("SELECT path, name, value, flags, created FROM cookies WHERE domain = ?3 AND " LIVE_CONDITION, true);
    m_pLookup = prepare("SELECT rowid, flags FROM cookies WHERE domain = ? AND path = ? AND name = ?", true);
    m_pInsert = prepare("INSERT INTO cookies (domain, path, name, value, expires, flags, created, accessed) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                        true);
    m_pUpdate = prepare("UPDATE cookies SET value = ?, expires = ?, flags = ?, accessed = ? WHERE rowid = ?", true);
    m_pDeleteRow = prepare("DELETE FROM cookies WHERE rowid = ?", true);
    // The exact opposite of LIVE_CONDITION for stored rows, given that setCookie turns negative
    // expiry times into -1. Parameters 1 and 2 have the same meaning in both; a change to one
    // condition must be made in the other.
    m_pDeleteExpired = prepare(
        "DELETE FROM cookies WHERE (expires >= 0 AND expires <= ?2) OR (expires = -1 AND accessed <= ?1)", true);
    m_pCountAll = prepare("SELECT COUNT(*) FROM cookies", true);
    m_pCountDomain = prepare("SELECT COUNT(*) FROM cookies WHERE domain = ?", true);
    if (!m_pLiveDomain || !m_pLookup || !m_pInsert || !m_pUpdate || !m_pDeleteRow || !m_pDeleteExpired) {
        QOVLOG_WARN(m_pLogger, "Cannnot prepare statements for cookie jar db file, cookies disabled");
        return false;
    }
    // The set lets lookups for unknown domains skip the database. It must hold every domain that
    // has rows, or those cookies would never be sent.
    m_sDomains.clear();
    if (sqlite3_stmt* q = prepare("SELECT DISTINCT domain FROM cookies", false)) {
        std::string domain;
        while (step(q, "cookie domains"))
            if (column(q, 0, domain))
                m_sDomains.insert(domain);
        finalize(q);
    }
    return true;
}

// Limits can be raised but not lowered below the defaults, so 0 selects the default. Rows already
// stored are not trimmed here.
void CookieJar::setLimits(int maxCookieSize, int maxPerDomain, int maxCookies)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nMaxCookieSize = std::max(maxCookieSize, DEFAULT_MAX_COOKIE_SIZE);
    m_nMaxPerDomain = std::max(maxPerDomain, DEFAULT_MAX_PER_DOMAIN);
    m_nMaxCookies = std::max(maxCookies, DEFAULT_MAX_COOKIES);
}

// Prepares a less used statement at its first use and keeps it in the member passed by reference.
// The caller must hold m_lock and handle a null result, which is what it gets while the database
// is closed.
sqlite3_stmt* CookieJar::lazy(sqlite3_stmt*& stmt, const char* sql)
{
    if (!stmt && isOpen())
        stmt = prepare(sql, true);
    return stmt;
}

// Joins the sorted cookies into header text such as 'a=1; b=2'; the result is empty when nothing
// matches.
std::string CookieJar::getCookies(const URI& uri, int64_t now)
{
    std::vector<Cookie> cookies;
    getCookies(uri, now, cookies);
    std::string header;
    for (const Cookie& c : cookies) {
        if (!header.empty())
            header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

// Takes several Set-Cookie values separated by CRLF. Each is stored on its own, so a refused one
// does not stop the next; an empty piece has no '=' and is dropped by the parser.
void CookieJar::setCookies(const URI& uri, int64_t now, const std::string& text)
{
    size_t p = 0;
    for (;;) {
        size_t e = text.find("\r\n", p);
        setCookie(uri, now, text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos)
            break;
        p = e + 2;
    }
}

// Host-only cookies are filed under this key, which keeps ports apart: one set by h:8080 is stored
// as 'h:8080' and is not found for h:9090.
static std::string hostKey(const URI& uri)
{
    const std::string& host = uri.getHostName();
    return uri.getPort() != 0 ? host + ":" + std::to_string(uri.getPort()) : host;
}

// For a.b.com:8080 this looks up 'a.b.com:8080', 'a.b.com', 'b.com' and 'com'. Only the first
// lookup may return host-only cookies; the others find cookies set with a Domain attribute, which
// are stored without a port.
bool CookieJar::getCookies(const URI& uri, int64_t now, std::vector<Cookie>& out)
{
    out.clear();
    const std::string& host = uri.getHostName();
    if (host.empty())
        return false;
    std::string key = hostKey(uri);
    std::string path = uri.getPath().toEscapedURIPath();
    bool secure = uri.getScheme() == "https";
    std::vector<RawCookie> raw;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        getDomainCookies(key, path, now, true, true, secure, raw);
        if (key != host)
            getDomainCookies(host, path, now, false, true, secure, raw);
        if (!uri.getOrigin().isIPv4() && !uri.getOrigin().isIPv6()) {
            for (size_t dot = host.find('.'); dot != std::string::npos && dot + 1 < host.size();
                 dot = host.find('.', dot + 1))
                getDomainCookies(host.substr(dot + 1), path, now, false, true, secure, raw);
        }
    }
    // Longer paths go first, then older cookies, as RFC 6265 advises. Creation times are whole
    // seconds, so ties are likely and the stable sort keeps their query order. An update leaves
    // the created column alone, so a changed cookie keeps its place.
    std::stable_sort(raw.begin(), raw.end(), [](const RawCookie& a, const RawCookie& b) {
        if (a.pathLength != b.pathLength)
            return a.pathLength > b.pathLength;
        return a.created < b.created;
    });
    out.reserve(raw.size());
    for (RawCookie& r : raw)
        out.push_back({std::move(r.name), std::move(r.value)});
    return true;
}

// Appends the live cookies of exactly one domain key that pass the path and flag filters. The
// caller must hold m_lock, since the statement and the domain set are shared.
bool CookieJar::getDomainCookies(const std::string& domain, const std::string& requestPath, int64_t now,
                                 bool allowHostOnly, bool allowHttpOnly, bool allowSecure, std::vector<RawCookie>& list)
{
    // Most requests go to hosts that never set a cookie: they cost no query.
    if (m_sDomains.count(domain) == 0)
        return true;
    sqlite3_stmt* q = m_pLiveDomain;
    // A session cookie counts as live while its accessed time is later than now minus the session
    // lifetime. That column is written on insert and update but not here, so sending a cookie does
    // not prolong it.
    if (!bind(q, 3, domain) || !bind(q, 1, now - m_nSessionLifetime) || !bind(q, 2, now))
        return false;
    while (step(q, "cookie query")) {
        std::string path, name, value;
        int flags = 0;
        int64_t created = 0;
        column(q, 0, path);
        column(q, 1, name);
        column(q, 2, value);
        column(q, 3, flags);
        column(q, 4, created);
        if (!requestPathMatchesCookiePath(requestPath, path))
            continue;
        if ((flags & FLAG_HOST_ONLY) && !allowHostOnly)
            continue;
        if ((flags & FLAG_SECURE) && !allowSecure)
            continue;
        if ((flags & FLAG_HTTP_ONLY) && !allowHttpOnly)
            continue;
        std::string plain;
        // A value that cannot be decoded costs just this cookie, not the rest of the list.
        if (!cryptUnprotect(value, plain))
            continue;
        list.push_back({std::move(name), std::move(plain), path.size(), created});
    }
    // SQLite needs the statement reset before new values can be bound for the next domain.
    reset(q);
    return true;
}

// Parses one Set-Cookie value and stores it. False covers both a refused line and a failed store.
bool CookieJar::setCookie(const URI& uri, int64_t now, const std::string& setCookieValue)
{
    std::string name, value, domain, path;
    int64_t expires = -1;
    bool hostOnly = true, httpOnly = false, secure = false;
    if (!parseCookieString(setCookieValue, uri, now, name, value, expires, domain, path, hostOnly, httpOnly, secure))
        return false;
    // A plain connection may not set a Secure cookie, just as getCookies does not send one over
    // it.
    if (secure && uri.getScheme() != "https") {
        QOVLOG_DEBUG(m_pLogger, "Secure cookie %s refused from %s", name.c_str(), uri.toUserString().c_str());
        return false;
    }
    return setCookie(now, name, value, domain, path, expires, hostOnly, httpOnly, secure);
}

bool CookieJar::setCookie(int64_t now, const std::string& name, const std::string& value, const std::string& domain,
                          const std::string& path, int64_t expires, bool hostOnly, bool httpOnly, bool secure)
{
    int flags = (hostOnly ? FLAG_HOST_ONLY : 0) | (httpOnly ? FLAG_HTTP_ONLY : 0) | (secure ? FLAG_SECURE : 0);
    // The SQL tests for exactly -1 to recognise session cookies, so other negative values are
    // brought to that form.
    if (expires < 0)
        expires = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        QOVLOG_TRACE(m_pLogger, "Set cookies: %s for %s", name.c_str(), domain.c_str());
        // Counts the bytes of name and plain value together, before protection changes the length
        // of the value.
        if (name.size() + value.size() > static_cast<size_t>(m_nMaxCookieSize)) {
            QOVLOG_WARN(m_pLogger, "Cookies discarded because the size exceed maximum allowed size");
            return false;
        }
        std::string stored;
        if (!isOpen() || !cryptProtect(value, stored) || !begin()) {
            QOVLOG_WARN(m_pLogger, "Cookies discarded because CryptedValue failed");
            return false;
        }
        // The steps sit in one lambda so that any failure leads to the single rollback below,
        // which also brings back rows removed by the expiry step.
        auto store = [&]() -> bool {
            // Runs before the lookup and the counts, so dead rows neither take up room under the
            // limits nor get updated.
            sqlite3_stmt* d = m_pDeleteExpired;
            if (!bind(d, 1, now - m_nSessionLifetime) || !bind(d, 2, now) || !exec(d, "cookie expiry"))
                return false;
            sqlite3_stmt* l = m_pLookup;
            if (!bind(l, 1, domain) || !bind(l, 2, path) || !bind(l, 3, name))
                return false;
            int64_t rowid = -1;
            if (step(l, "cookie lookup"))
                column(l, 0, rowid);
            reset(l);
            // A server deletes a cookie by sending it with a time that has passed. Max-Age=0 gives
            // expires equal to now, which is not live, so an existing row is deleted and a missing
            // one is not created.
            bool live = expires == -1 || now < expires;
            if (rowid >= 0) {
                if (live) {
                    sqlite3_stmt* u = m_pUpdate;
                    // The update leaves domain, path and name alone, since they form the primary
                    // key that found the row, and renews the accessed time.
                    return bind(u, 1, stored) && bind(u, 2, expires) && bind(u, 3, flags) && bind(u, 4, now) &&
                           bind(u, 5, rowid) && exec(u, "cookie update");
                }
                return bind(m_pDeleteRow, 1, rowid) && exec(m_pDeleteRow, "cookie delete");
            }
            if (!live)
                return true;
            QOVLOG_DEBUG(m_pLogger, "New cookies: %s for %s", name.c_str(), domain.c_str());
            auto countOf = [&](sqlite3_stmt* c, int64_t& n) -> bool {
                n = 0;
                bool row = step(c, "cookie count");
                if (row)
                    column(c, 0, n);
                reset(c);
                return row;
            };
            // Evicts the least recently stored cookie that `oldest` (prepared, bound) names.
            auto evictOldest = [&](sqlite3_stmt* oldest) -> bool {
                if (!oldest)
                    return false;
                int64_t victim = -1;
                if (step(oldest, "cookie oldest"))
                    column(oldest, 0, victim);
                reset(oldest);
                // An empty result means there was nothing to evict and counts as success.
                return victim < 0 || (bind(m_pDeleteRow, 1, victim) && exec(m_pDeleteRow, "cookie evict"));
            };
            int64_t n = 0;
            if (!bind(m_pCountDomain, 1, domain) || !countOf(m_pCountDomain, n))
                return false;
            // A full domain loses its own oldest cookie, so one busy site does not push out the
            // cookies of others. One row goes and one comes, the total stays the same, and the
            // overall limit needs no check in this branch.
            if (n >= m_nMaxPerDomain) {
                sqlite3_stmt* o = lazy(m_pOldestDomain, "SELECT rowid FROM cookies WHERE domain = ? "
                                                        "ORDER BY accessed ASC LIMIT 1");
                if (!o || !bind(o, 1, domain) || !evictOldest(o))
                    return false;
            } else {
                if (!countOf(m_pCountAll, n))
                    return false;
                // Below the domain limit the new row adds to the total, so at the overall limit
                // the oldest cookie of the whole table makes room.
                if (n >= m_nMaxCookies &&
                    !evictOldest(lazy(m_pOldestAll, "SELECT rowid FROM cookies ORDER BY accessed ASC LIMIT 1")))
                    return false;
            }
            sqlite3_stmt* i = m_pInsert;
            // Noted before the insert: a domain listed without rows only costs a query.
            m_sDomains.insert(domain);
            // A new row gets now for both created and accessed.
            return bind(i, 1, domain) && bind(i, 2, path) && bind(i, 3, name) && bind(i, 4, stored) &&
                   bind(i, 5, expires) && bind(i, 6, flags) && bind(i, 7, now) && bind(i, 8, now) &&
                   exec(i, "cookie insert");
        };
        if (!store()) {
            rollback();
            return false;
        }
        if (!commit())
            return false;
    }
    // Reached only after the commit, with m_lock already released, so the log shows stored changes
    // and does not hold up other cookie calls.
    logCookie(now * NS_PER_S, domain, path, name, value, expires, flags);
    return true;
}

// Takes time in nanoseconds but expires in seconds. A session cookie (-1) leaves the entry's
// expiry untouched. The value arrives in plain form and goes into the log that way.
void CookieJar::logCookie(int64_t time, const std::string& domain, const std::string& path, const std::string& name,
                          const std::string& value, int64_t expires, int flags)
{
    if (!m_pFactory || !m_pFactory->isCookieLogEnabled())
        return;
    auto e = std::make_shared<CookieLogEntry>();
    e->updated = time;
    e->domain = domain;
    e->path = path;
    e->name = name;
    e->value = value;
    if (expires > 0)
        e->expires = expires * NS_PER_S;
    e->hostOnly = flags & FLAG_HOST_ONLY;
    e->httpOnly = flags & FLAG_HTTP_ONLY;
    e->secure = flags & FLAG_SECURE;
    e->engine = false;
    m_pFactory->addCookieLogEntry(std::move(e));
}

// Sends each live cookie that can be decoded to the cookie log, dated by when it was last stored.
// m_lock is held throughout and std::mutex is not recursive, so the log sink must not call back
// into this jar.
void CookieJar::visitCookies()
{
    std::lock_guard<std::mutex> lock(m_lock);
    sqlite3_stmt* q = lazy(m_pLiveAll, "SELECT domain, path, name, value, expires, flags, accessed FROM cookies "
                                       "WHERE " LIVE_CONDITION);
    int64_t now = svg::UTCClockValue::now().count() / NS_PER_S;
    if (!bind(q, 1, now - m_nSessionLifetime) || !bind(q, 2, now))
        return;
    while (step(q, "cookie visit")) {
        std::string domain, path, name, value, plain;
        int64_t expires = 0, accessed = 0;
        int flags = 0;
        column(q, 0, domain);
        column(q, 1, path);
        column(q, 2, name);
        column(q, 3, value);
        column(q, 4, expires);
        column(q, 5, flags);
        column(q, 6, accessed);
        if (!cryptUnprotect(value, plain))
            continue; // one damaged value does not hide the cookies after it
        logCookie(accessed * NS_PER_S, domain, path, name, plain, expires, flags);
    }
    reset(q);
}

// Runs one statement in its own transaction. The caller holds m_lock and has already bound the
// parameters; a null statement gives false.
bool CookieJar::runMaintenance(sqlite3_stmt* stmt, const char* name)
{
    if (!stmt || !begin())
        return false;
    if (!exec(stmt, name)) {
        rollback();
        return false;
    }
    return commit();
}

bool CookieJar::removeExpiredCookies(int64_t now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    sqlite3_stmt* d = m_pDeleteExpired;
    if (!bind(d, 1, now - m_nSessionLifetime) || !bind(d, 2, now))
        return false;
    return runMaintenance(d, "cookie expiry");
}

// Session cookies are the rows with expires at -1, so persistent ones stay, including those due to
// expire soon.
bool CookieJar::removeAllSessionCookies()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return runMaintenance(lazy(m_pDeleteSession, "DELETE FROM cookies WHERE expires < 0"), "cookie session delete");
}

bool CookieJar::clearAllCookies()
{
    std::lock_guard<std::mutex> lock(m_lock);
    sqlite3_stmt* d = lazy(m_pClearAll, "DELETE FROM cookies WHERE domain <> ? AND name <> 'clid'");
    if (!bind(d, 1, VENDOR_DOMAIN))
        return false;
    return runMaintenance(d, "cookie clear");
}

bool CookieJar::eraseCookie(const std::string& domain, const std::string& path, const std::string& name)
{
    // This one pair is protected from erasure and is refused before the lock is taken.
    if (domain == VENDOR_DOMAIN && name == "clid")
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    sqlite3_stmt* d = lazy(m_pEraseOne, "DELETE FROM cookies WHERE domain = ? AND path = ? AND name = ?");
    if (!bind(d, 1, domain) || !bind(d, 2, path) || !bind(d, 3, name))
        return false;
    return runMaintenance(d, "cookie erase");
}

// --- Parsing and matching ---

static void lowerASCII(std::string& s)
{
    // Changes A to Z only, so the result does not depend on the locale and bytes of UTF-8 text
    // pass unchanged.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

static bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Splits a Set-Cookie value into its parts and fills the outputs with defaults first, so a true
// result leaves none unset. Unknown attributes are ignored, and where an attribute is repeated the
// later usable one generally wins.
bool CookieJar::parseCookieString(const std::string& header, const URI& uri, int64_t now, std::string& name,
                                  std::string& value, int64_t& expires, std::string& domain, std::string& path,
                                  bool& hostOnly, bool& httpOnly, bool& secure)
{
    const std::string& host = uri.getHostName();
    size_t semi = header.find(';');
    size_t eq = header.find('=');
    // The first '=' must come before the first ';'. In 'a=b=c; Path=/' the name is 'a' and the
    // value 'b=c', while 'a; Path=/' is refused.
    if (eq == std::string::npos || (semi != std::string::npos && eq > semi))
        return false;
    name = trim(header.substr(0, eq));
    value = trim(header.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1));
    expires = -1;
    domain.clear();
    path.clear();
    hostOnly = true;
    httpOnly = false;
    secure = false;
    bool maxAgeSeen = false;

    size_t p = semi;
    // p stands on the ';' in front of the next attribute. It is moved forward before the piece is
    // examined, so the continue statements below cannot repeat a piece.
    while (p != std::string::npos) {
        size_t start = p + 1;
        p = header.find(';', start);
        std::string piece = header.substr(start, p == std::string::npos ? std::string::npos : p - start);
        std::string attr, val;
        size_t e = piece.find('=');
        if (e != std::string::npos) {
            attr = trim(piece.substr(0, e));
            val = trim(piece.substr(e + 1));
        } else {
            attr = trim(piece);
        }
        lowerASCII(attr);
        if (attr == "expires") {
            // Max-Age has priority over Expires in either order: a later Expires is skipped here,
            // and a later Max-Age overwrites expires.
            if (maxAgeSeen)
                continue;
            int64_t t = parseCookieDate(val);
            // An unreadable date leaves the cookie as it was, by default a session cookie.
            if (t >= 0)
                expires = t;
        } else if (attr == "max-age") {
            if (val.empty())
                continue;
            if (val == "-") {
                expires = now;
                maxAgeSeen = true;
                continue;
            }
            bool negative = val[0] == '-';
            size_t i = negative ? 1 : 0;
            int64_t n = 0;
            bool ok = true;
            for (; i < val.size(); ++i) {
                // Checks the limit before multiplying, as signed overflow is undefined. A value
                // such as '12x' is dropped with maxAgeSeen still false, so an Expires attribute
                // can take effect.
                if (!isDigit(val[i]) || n > INT64_MAX / 10 || (n == INT64_MAX / 10 && val[i] - '0' > INT64_MAX % 10)) {
                    ok = false;
                    break;
                }
                n = n * 10 + (val[i] - '0');
            }
            if (!ok)
                continue;
            if (!negative)
                expires = (n > INT64_MAX - now) ? 0 : now + n;
            else
                expires = n == 0 ? now : 0;
            maxAgeSeen = true;
        } else if (attr == "domain") {
            // Dots at both ends are removed, so '.example.com' and 'example.com' mean the same. An
            // empty value or one of dots alone is ignored.
            size_t b = val.find_first_not_of('.');
            if (b == std::string::npos)
                continue;
            size_t l = val.find_last_not_of('.');
            domain = val.substr(b, l - b + 1);
        } else if (attr == "path") {
            if (!val.empty() && val[0] == '/')
                path = val;
            else
                path.clear();
        } else if (attr == "secure") {
            // The name alone decides: whatever value follows it is not looked at.
            secure = true;
        } else if (attr == "httponly") {
            httpOnly = true;
        }
    }

    // A Domain attribute has to pass three tests: a valid host name, a registrable domain, and a
    // match with the host that sent it. If one fails, the cookie is not refused but falls back to
    // host-only under the sender's key.
    if (!domain.empty()) {
        if (!URI::canonicalizeHostName(domain, false))
            domain.clear();
        else if (!ms_oPublicSuffix.isRegistrable(domain))
            domain.clear();
        if (!domain.empty()) {
            if (domainMatches(host, domain))
                hostOnly = false;
            else
                domain.clear();
        }
    }
    if (domain.empty())
        domain = hostKey(uri);
    if (path.empty())
        path = getDefaultPath(uri);
    return true;
}

// RFC 6265 5.1.1 delimiters.
static bool isDateDelimiter(unsigned char c)
{
    // The colon, 0x3A, is left out on purpose by these ranges, so '08:49:37' stays one token,
    // whereas '06-Nov-94' splits into three.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT and nothing else.
static bool parseTime(const std::string& t, int& h, int& m, int& s)
{
    // Collected locally and copied out at the end, so a token that fails halfway leaves the
    // caller's values untouched.
    int parts[3] = {0, 0, 0};
    size_t p = 0;
    for (int k = 0; k < 3; ++k) {
        size_t b = p;
        // Takes at most two digits; in '123:00:00' the 3 stands where a colon is required and the
        // token is refused.
        while (p < t.size() && isDigit(t[p]) && p - b < 2)
            parts[k] = parts[k] * 10 + (t[p++] - '0');
        if (p == b)
            return false;
        if (k < 2) {
            if (p >= t.size() || t[p] != ':')
                return false;
            ++p;
        }
    }
    if (p != t.size())
        return false;
    h = parts[0];
    m = parts[1];
    s = parts[2];
    return true;
}

// Returns seconds since 1970, or -1 for an unusable date. Tokens are recognised by form, not by
// position: 'Sun, 06 Nov 1994 08:49:37 GMT' gives day 6, month 10, year 1994 and the time, or
// 784111777. 'Sun' matches no month and 'GMT' comes when the month is known, so both are passed
// over.
int64_t CookieJar::parseCookieDate(const std::string& text)
{
    if (text.empty())
        return -1;
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && isDateDelimiter(static_cast<unsigned char>(text[p])))
            ++p;
        size_t b = p;
        while (p < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[p])))
            ++p;
        if (p == b)
            break;
        std::string tok = text.substr(b, p - b);
        // The order of these tests matters. '08:49:37' also starts with a digit and would be taken
        // for day 8 if the day came first; likewise the first remaining number is the day, and a
        // year is recognised only after it.
        if (!haveTime && parseTime(tok, hour, minute, second)) {
            haveTime = true;
        } else if (!haveDay && isDigit(tok[0])) {
            day = tok[0] - '0';
            if (tok.size() > 1 && isDigit(tok[1]))
                day = day * 10 + (tok[1] - '0');
            haveDay = true;
        } else if (!haveMonth && tok.size() > 2 && isalpha(static_cast<unsigned char>(tok[0])) &&
                   static_cast<unsigned char>(tok[0]) < 0x80) {
            std::string m = tok.substr(0, 3);
            lowerASCII(m);
            for (int i = 0; i < 12; ++i)
                if (m == months[i]) {
                    // Months count from 0, as struct tm expects.
                    month = i;
                    haveMonth = true;
                }
        } else if (!haveYear && tok.size() >= 2 && isDigit(tok[0]) && isDigit(tok[1])) {
            year = 0;
            for (size_t i = 0; i < tok.size() && i < 4 && isDigit(tok[i]); ++i)
                year = year * 10 + (tok[i] - '0');
            haveYear = true;
        }
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear)
        return -1;
    // Two-digit years turn at 70: '94' becomes 1994 and '37' becomes 2037.
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    else if (year >= 100 && year <= 1600)
        return -1;
    if (day == 0 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return -1;
    // Years before 1970 that got this far give 0, a valid time that has passed, so the cookie is
    // treated as expired rather than as having no date.
    if (year < 1970)
        return 0;
    struct tm tm = {};
    // struct tm counts years from 1900.
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    errno = 0;
    // timegm reads the fields as UTC, so the local time zone plays no part.
    time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1) && errno != 0)
        return year > 2037 ? 2147483647 : -1;
    return static_cast<int64_t>(t);
}

bool CookieJar::domainMatches(const std::string& host, const std::string& domain)
{
    if (host == domain)
        return true;
    // A host of digits and dots is an IPv4 address and matches only itself, which the test above
    // has settled.
    if (host.find_first_not_of("0123456789.") == std::string::npos)
        return false;
    return domain.size() < host.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// Used when no Path is given: the request path up to, but without, its last slash. '/a/b/c' gives
// '/a/b', and '/a' gives '/'.
std::string CookieJar::getDefaultPath(const URI& uri)
{
    std::string path = uri.getPath().toEscapedURIPath();
    if (path.empty() || path[0] != '/')
        return "/";
    size_t last = path.rfind('/');
    if (last == 0)
        return "/";
    return path.substr(0, last);
}

bool CookieJar::requestPathMatchesCookiePath(const std::string& requestPath, const std::string& cookiePath)
{
    if (cookiePath.empty() || cookiePath[0] != '/' || cookiePath.size() > requestPath.size() ||
        requestPath.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    // A prefix counts only at a segment boundary: '/foo' matches '/foo' and '/foo/bar' but not
    // '/foobar'. The size test comes first, so the index stays within the request path.
    return cookiePath.size() == requestPath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}
