// URI resolution, relative references, common bases and local file names.
#include "utils/URI.h"

namespace {

// References with these schemes are left as they are by resolve, even if the base has the same
// scheme.
inline bool keepsOwnReference(const std::string& scheme)
{
    return scheme == "data" || scheme == "rtp" || scheme == "udp" || scheme == "uvc";
}

} // namespace

URI& URI::resolve(const URI& base)
{
    if (keepsOwnReference(getScheme()))
        return *this;
    // A reference with another scheme, or with a host of its own, is already complete. One with
    // the base's scheme but no host, such as "http:x", goes on and is treated as relative.
    if (!getScheme().empty() && (getScheme() != base.getScheme() || !getHostName().empty()))
        return *this;
    // The scheme has to be set first, because the default port below is looked up by it.
    m_origin.setScheme(base.getScheme());
    if (!getHostName().empty()) {
        // A network-path reference: it keeps its own authority, with the new scheme's default port.
        if (getPort() == 0)
            m_origin.setPort(defaultPort(getScheme()));
        return *this;
    }
    m_origin.setHostName(base.getHostName());
    m_origin.setPort(base.getPort());
    m_strUserInfo = base.m_strUserInfo;
    if (m_path.hasSegments() || m_path.isDirectory()) {
        // An absolute result clamps ".." at the root (file:/a with ../../x gives file:/x).
        const bool absolute = m_path.isAbsolute() || base.m_path.isAbsolute();
        // Under an authority the path becomes absolute even if base has none: "x" against a base
        // with a host and an empty path gives "/x".
        m_path.resolve(base.m_path, (!getScheme().empty() && !getHostName().empty()) || absolute);
    } else {
        // The base's query is taken over only if the reference has neither a path nor a query of
        // its own.
        m_path = base.m_path;
        if (m_strQuery.empty())
            m_strQuery = base.m_strQuery;
    }
    return *this;
}

// Works only between URIs of the same origin; otherwise the URI stays complete. The origin is
// cleared after the comparison that needs it, and the query is left alone.
URI& URI::makeRelative(const URI& base)
{
    const std::string& a = getScheme();
    const std::string& b = base.getScheme();
    if (a.empty() || b.empty() || a == "urn" || a == "data" || b == "urn" || b == "data" ||
        m_origin.compare(base.m_origin) != 0)
        return *this;
    m_origin.clear();
    m_path.makeRelative(base.m_path);
    return *this;
}

// Built from origin, path and user info, so a query is not carried over. Different origins or user
// info give an empty URI.
URI URI::commonBase(const URI& a, const URI& b)
{
    if (a.m_origin.compare(b.m_origin) != 0 || a.m_strUserInfo != b.m_strUserInfo)
        return URI();
    URI uri(a.m_origin, Path::commonBase(a.m_path, b.m_path));
    uri.m_strUserInfo = a.m_strUserInfo;
    return uri;
}

// The root is removed first, so the checks see just the remainder: "/srv/a" under "/srv/" gives
// "a". On failure path is cleared, so the caller never gets a rejected remainder.
bool URI::getPathUnder(const URI& base, Path& path) const
{
    path = m_path;
    if (m_origin.compare(base.m_origin) == 0 && getScheme() != "data" && path.removeRoot(base.m_path) &&
        path.isSafeFileName() && !path.contains("..")) {
        return true;
    }
    path.clear();
    return false;
}

std::string URI::resourceName() const
{
    if (m_path.isDirectory() || !m_path.hasSegments())
        return std::string();
    return m_path.lastSegmentName();
}

URI URI::resourceDir() const
{
    return URI(m_origin, m_path.resourceDir());
}

URI URI::fromFileName(const std::string& name)
{
    // Path::fromFileName drops empty segments, so without this check "//x" would silently become
    // "/x".
    if (name.size() >= 2 && name[0] == '/' && name[1] == '/')
        return URI();
    if (name.find('\0') != std::string::npos)
        return URI(); // no file has such a name; a C call would see a shorter one
    URI uri;
    uri.m_origin.setScheme("file");
    uri.m_path = Path::fromFileName(name);
    return uri;
}

std::string URI::getFileName() const
{
    return getFileName(false);
}

std::string URI::getFileName(bool keepLeadingParents) const
{
    const std::string& scheme = getScheme();
    // A URI without a scheme counts as a local name too, and "localhost" counts as no host.
    if (!scheme.empty() && scheme != "file")
        return std::string();
    if (!getHostName().empty() && getHostName() != "localhost")
        return std::string();
    return m_path.toFileName(keepLeadingParents);
}
