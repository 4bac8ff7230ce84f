// ResourceFactory: virtual hosts and the redirect cache.
#include "device/resac/ResourceFactory.h"

#include "utils/QOVError.h"

namespace {

constexpr int64_t kCleanupPeriodNanos = 600000000000LL; // ten minutes

URI originOnly(const URI& uri)
{
    return URI(uri.getOrigin());
}

bool isLocal(const URI& uri)
{
    return uri.getScheme().empty() || uri.getScheme() == "file";
}

// A decoded segment that would step out of, or sideways from, the folder it is appended to.
bool escapes(const std::string& segment)
{
    return segment == "." || segment == ".." || segment.find('/') != std::string::npos ||
           segment.find('\0') != std::string::npos;
}

} // namespace

// An incomplete mapping is ignored without an error, and a second one for the same virtual URI
// replaces the first. The key is stored as given, so it matches only if it equals what getRealURI
// looks up: a bare origin, or an origin with one top folder.
void ResourceFactory::addVirtualHost(const URI& virtualURI, URI target)
{
    if (virtualURI.getScheme().empty() || virtualURI.getHostName().empty() || target.isEmpty())
        return;
    URI::Path p = target.getPath();
    // The target is made a folder because getRealURI appends the rest of the request's path to it.
    p.setDirectory(true);
    target.setPath(p);
    QOVLOG_INFO(ms_pResourceLogger, "Mapping virtual host: %s to %s", virtualURI.toUserString(false).c_str(),
                target.toUserString(false).c_str());
    std::unique_lock<std::shared_mutex> lock(m_hostsLock);
    m_mVirtualHosts[virtualURI] = std::move(target);
}

void ResourceFactory::addVirtualHost(const std::string& host, const std::string& target)
{
    std::string text = host.find("://") == std::string::npos ? "qov://" + host : host;
    addVirtualHost(URI::fromString(text), URI::fromString(target));
}

// Tries the whole origin first and the origin with its top folder second, so a mapping of the
// origin hides those of its folders. The result is not looked up again: mappings do not chain. A
// URI that matches nothing comes back unchanged.
URI ResourceFactory::getRealURI(const URI& uri) const
{
    const std::string& scheme = uri.getScheme();
    if (scheme.empty() || scheme == "urn" || scheme == "data")
        return uri;
    // Query and fragment come from the request and replace those of the mapped target.
    auto build = [&](const URI& mapped, const URI::Path& rest) {
        URI result = mapped;
        URI::Path p = result.getPath();
        p.append(rest);
        result.setPath(p);
        result.setQuery(uri.getQuery());
        result.setFragment(uri.getFragment());
        return result;
    };
    std::shared_lock<std::shared_mutex> lock(m_hostsLock);
    auto it = m_mVirtualHosts.find(originOnly(uri));
    if (it != m_mVirtualHosts.end()) {
        URI::Path rest(uri.getPath().getSegments(), uri.getPath().isDirectory());
        return build(it->second, rest);
    }
    URI::Path top = uri.getPath().topDir();
    if (top.hasSegments()) {
        it = m_mVirtualHosts.find(URI(uri.getOrigin(), top));
        if (it != m_mVirtualHosts.end())
            return build(it->second, uri.getPath().afterTopDir());
    }
    return uri;
}

URI ResourceFactory::mapVirtualHost(const URI& uri) const
{
    URI real = getRealURI(uri);
    // Checked only when the mapping led from a non-local URI to a local one; a request that was
    // local already keeps its path as it is.
    if (isLocal(real) && !isLocal(uri)) {
        // The mapping appended the request's decoded segments to a local folder: none of them
        // may climb out of it (encoded '/', "..", NUL).
        for (const std::string& segment : uri.getPath().getSegments()) {
            if (escapes(segment))
                throw QOVError(QOVError::INPUT_NOT_VALID,
                               strfmt("Virtual host not defined: %s", uri.getOrigin().toString().c_str()));
        }
    }
    return real;
}

// The map holds the entries and the list their order of use, most recent first. Each entry keeps
// the iterator of its list node, so both must change together under m_redirectLock.
void ResourceFactory::setCachedRedirect(const URI& source, const URI& target, bool permanent, bool switchToGet,
                                        int64_t micros)
{
    std::lock_guard<std::mutex> lock(m_redirectLock);
    URI key = source;
    // The fragment is not part of the key; getCachedRedirect drops it as well.
    key.setFragment(std::string());
    auto [it, inserted] = m_mRedirects.try_emplace(key);
    CachedRedirect& entry = it->second;
    if (inserted) {
        m_lRedirectUse.push_front(key);
        entry.use = m_lRedirectUse.begin();
    } else {
        // splice moves the node without invalidating the iterator kept in the entry.
        m_lRedirectUse.splice(m_lRedirectUse.begin(), m_lRedirectUse, entry.use);
    }
    entry.target = target;
    entry.switchToGet = switchToGet;
    int64_t now = getTime().count();
    // An expiry of 0 means the entry does not expire: it stays for permanent redirects and when
    // the clock gives no positive time.
    int64_t expiry = 0;
    if (!permanent && now > 0) {
        int64_t delta;
        // Microseconds become nanoseconds: 5000000 gives 5000000000 added to now. A lifetime too
        // long for 64 bits is capped at the largest value instead of wrapping into the past.
        if (__builtin_mul_overflow(micros, int64_t(1000), &delta) || __builtin_add_overflow(now, delta, &expiry))
            expiry = INT64_MAX;
    }
    entry.expiry = expiry;
    // The new entry is at the front by now, so eviction from the back takes the least recently
    // used ones. The map goes first because its key is read from the list node.
    while (m_mRedirects.size() > kRedirectLimit) {
        m_mRedirects.erase(m_lRedirectUse.back());
        m_lRedirectUse.pop_back();
    }
    cleanupCacheRedirects(svg::UTCClockValue(now));
}

// On a miss or an expired entry it returns false and leaves both output arguments untouched. A hit
// counts as a use and moves the entry to the front.
bool ResourceFactory::getCachedRedirect(const URI& uri, URI& target, bool& switchToGet)
{
    std::lock_guard<std::mutex> lock(m_redirectLock);
    URI key = uri;
    if (!key.getFragment().empty())
        key.setFragment(std::string());
    if (hasAutoCredentials(key))
        key.setUserInfo(std::string());
    auto it = m_mRedirects.find(key);
    if (it == m_mRedirects.end())
        return false;
    // An entry is already expired at the exact moment of its expiry. Its list node is erased
    // first, as the iterator to it is lost with the map entry.
    if (it->second.expiry > 0 && !(getTime().count() < it->second.expiry)) {
        m_lRedirectUse.erase(it->second.use);
        m_mRedirects.erase(it);
        return false;
    }
    m_lRedirectUse.splice(m_lRedirectUse.begin(), m_lRedirectUse, it->second.use);
    target = it->second.target;
    switchToGet = it->second.switchToGet;
    return true;
}

// The caller must hold m_redirectLock; it is not taken here, and setCachedRedirect calls this with
// it held.
void ResourceFactory::cleanupCacheRedirects(svg::UTCClockValue now)
{
    int64_t t = now.count();
    if (m_iLastRedirectCleanup > 0 && t < m_iLastRedirectCleanup + kCleanupPeriodNanos)
        return;
    // The first call only records the time. Later ones sweep at most once per period: after a
    // sweep at 1000 s, calls before 1600 s return at once.
    if (m_iLastRedirectCleanup > 0) {
        for (auto it = m_mRedirects.begin(); it != m_mRedirects.end();) {
            if (it->second.expiry > 0 && !(t < it->second.expiry)) {
                m_lRedirectUse.erase(it->second.use);
                it = m_mRedirects.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_iLastRedirectCleanup = t;
}
