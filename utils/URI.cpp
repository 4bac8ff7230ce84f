// URI value, origin, host rules and the parser.
#include "utils/URI.h"

#include "utils/StringUtils.h"
#include "utils/internal/IdnModule.h"
#include "utils/internal/URIEscape.h"

#include <cstring>
#include <strings.h>

using namespace uri_detail;

// Constant-initialised, so initialisers of other static objects can use these two in whatever
// order they run.
constinit const URI::Path URI::Path::Root(true, true);
constinit const URI::Path URI::Path::Empty;
#if defined(__clang__)
// clang 14 cannot constant-initialise std::string; construct before any ordinary static instead.
const URI URI::Empty __attribute__((init_priority(101)));
#else
// constinit makes the build fail if this would need code at start-up, so the guarantee cannot get
// lost unnoticed.
constinit const URI URI::Empty;
#endif

namespace {

inline bool isAlpha(unsigned char c)
{
    // Setting bit 0x20 folds upper case onto lower case, and the cast wraps anything below 'a' to
    // a large number, so one comparison covers both ends. '@' becomes 0x60, then 255, and fails.
    return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

inline bool isDigit(unsigned char c)
{
    // Same wrap as in isAlpha: '/' lies one below '0', becomes 255 and fails.
    return static_cast<unsigned char>(c - '0') < 10;
}

inline bool isHostByte(unsigned char c)
{
    // Bytes from 0x80 up pass here so that UTF-8 names reach the IDNA conversion in
    // canonicalizeHostName.
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c >= 0x80;
}

inline bool isZoneByte(unsigned char c)
{
    return isAlpha(c) || isDigit(c) || c == '-';
}

inline bool isFreeFormScheme(std::string_view scheme)
{
    // Compared as lower case; parseFromURI has lowered the scheme by the time it asks. Hosts of
    // these schemes skip the host-name, IDNA and port rules.
    return scheme == "qov" || scheme == "project";
}

// Four decimal parts of at most 255 separated by '.', spanning exactly [s, s + n).
bool isIPv4Text(const char* s, size_t n)
{
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= n || s[i] != '.')
                return false;
            ++i;
        }
        unsigned value = 0;
        size_t first = i;
        while (i < n && isDigit(static_cast<unsigned char>(s[i]))) {
            value = value * 10 + static_cast<unsigned>(s[i] - '0');
            // Tested after each digit, so value never exceeds 2559 and cannot overflow however
            // long the run of digits is.
            if (value > 255)
                return false;
            ++i;
        }
        // Refuses an empty part, as in "1..2.3".
        if (i == first)
            return false;
    }
    // Text left over fails: "1.2.3.4.5" stops at the fourth dot.
    return i == n;
}

// RFC 4291 text form; a '%' ends the address (a zone follows that this test ignores).
bool isIPv6Text(const char* s, size_t n)
{
    if (const void* pct = memchr(s, '%', n))
        n = static_cast<size_t>(static_cast<const char*>(pct) - s);
    if (n == 0)
        return false;
    size_t i = 0;
    int groups = 0;
    bool doubleColon = false;
    if (s[0] == ':') {
        if (n < 2 || s[1] != ':')
            return false;
        doubleColon = true;
        i = 2;
        if (i == n)
            return false; // "::" alone
    }
    for (;;) {
        size_t first = i;
        // Reads at most five digits, which is enough to tell a group that is too long from a valid
        // one of one to four.
        while (i < n && i - first < 5 && hexValue(s[i]) >= 0)
            ++i;
        if (i < n && s[i] == '.') {
            if (!isIPv4Text(s + first, n - first))
                return false;
            groups += 2;
            break;
        }
        size_t len = i - first;
        if (len == 0 || len > 4)
            return false;
        ++groups;
        if (i == n)
            break;
        if (s[i] != ':')
            return false;
        ++i;
        if (i < n && s[i] == ':') {
            // A second "::" would leave it open how many zero groups each one stands for.
            if (doubleColon)
                return false;
            doubleColon = true;
            ++i;
            if (i == n)
                break;
            if (s[i] == ':')
                return false;
        } else if (i == n) {
            return false; // trailing single ':'
        }
    }
    return doubleColon ? groups <= 7 : groups == 8;
}

// The zone of a bracketed literal ("%25" and the escaped zone); writes "%" and the decoded zone.
bool appendZone(std::string& host, std::string_view zoneText)
{
    // The caller has already taken the '%', so for "fe80::1%25eth0" this sees "25eth0". At least
    // one byte must follow the "25"; the host ends up as "fe80::1%eth0".
    if (zoneText.size() < 3 || zoneText[0] != '2' || zoneText[1] != '5')
        return false;
    zoneText.remove_prefix(2);
    if (zoneText.find_first_of("[]@") != std::string_view::npos)
        return false;
    std::string zone;
    if (!unescapeAppend(zone, zoneText, false))
        return false;
    // Checked after decoding, so an escaped byte has to meet the same rule as a plain one.
    for (char c : zone)
        if (!isZoneByte(static_cast<unsigned char>(c)))
            return false;
    host += '%';
    host += zone;
    return true;
}

// Pure-ASCII LDH names need no IDNA work: ToASCII leaves such labels unchanged as long as every
// label is 1 to 63 bytes without a leading or trailing hyphen. Anything else goes to libidn.
bool isPlainAsciiName(std::string_view host)
{
    size_t label = 0;
    // Starting as if after a dot treats the first label like the later ones.
    unsigned char prev = '.';
    for (char ch : host) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '.') {
            if (label == 0 || prev == '-')
                return false;
            label = 0;
        } else if (isAlpha(c) || isDigit(c)) {
            ++label;
        } else if (c == '-') {
            if (label == 0)
                return false;
            ++label;
        } else {
            return false;
        }
        if (label > 63)
            return false;
        prev = c;
    }
    // A name that is empty or ends in a dot has label 0 here and is left to libidn.
    return label != 0 && prev != '-';
}

} // namespace

// --- Origin -----------------------------------------------------------------

URI::Origin::Origin(std::string scheme, std::string host, uint32_t port)
    : m_strScheme(std::move(scheme)), m_strHost(std::move(host)), m_nPort(port ? port : defaultPort(m_strScheme))
{
}

URI::Origin::Origin(const std::string& text)
{
    // On failure the scheme and perhaps the host are already filled in, so they are dropped again.
    // Text without a scheme is no failure: it gives an empty origin.
    if (!parseFromURI(text.c_str()))
        clear();
}

void URI::Origin::clear() noexcept
{
    m_strScheme.clear();
    m_strHost.clear();
    m_nPort = 0;
}

// Reads the scheme and authority from the start of text and returns where the rest begins, or null
// when the authority is invalid. Text without a scheme comes back whole with an empty origin, so
// that the caller can read it as a path. After null the members may be partly filled. userInfo is
// written only when there is an '@', and hasAuthority only when there is a scheme, so the caller
// initialises both.
const char* URI::Origin::parseFromURI(const char* text, std::string* userInfo, bool* hasAuthority)
{
    clear();
    if (!text)
        return nullptr;
    const char* p = text;
    if (!isAlpha(static_cast<unsigned char>(*p)))
        return text;
    while (isAlpha(static_cast<unsigned char>(*p)) || isDigit(static_cast<unsigned char>(*p)) || *p == '+' ||
           *p == '-' || *p == '.')
        ++p;
    if (*p != ':')
        return text;
    m_strScheme.assign(text, p);
    // Plain ASCII folding, independent of the locale. The length stays the same, which parseText
    // relies on when it steps over "data:".
    for (char& c : m_strScheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c | 0x20);
    ++p;
    if (p[0] != '/' || p[1] != '/') {
        if (hasAuthority)
            *hasAuthority = false;
        return p;
    }
    if (hasAuthority)
        *hasAuthority = true;
    p += 2;
    const char* const authority = p;
    const char* at = nullptr;
    for (;; ++p) {
        char c = *p;
        if (c == '/' || c == '?' || c == '#' || c == '\0')
            break;
        if (c == '@' && !at)
            at = p;
    }
    const char* const end = p;
    const char* hostPort = authority;
    if (at) {
        if (userInfo)
            userInfo->assign(authority, at);
        hostPort = at + 1;
    }
    if (hostPort == end)
        return end;

    std::string_view part(hostPort, static_cast<size_t>(end - hostPort));
    if (isFreeFormScheme(m_strScheme)) {
        if (!unescapeAppend(m_strHost, part, false) || m_strHost.empty())
            return nullptr;
        for (char c : m_strHost)
            if (static_cast<unsigned char>(c) <= 0x1F)
                return nullptr;
        return end;
    }

    size_t portPos = std::string_view::npos;
    if (part[0] == '[') {
        size_t close = part.find(']', 1);
        if (close == std::string_view::npos)
            return nullptr;
        std::string_view literal = part.substr(1, close - 1);
        // After the closing bracket only a port may follow.
        if (close + 1 < part.size()) {
            if (part[close + 1] != ':')
                return nullptr;
            portPos = close + 2;
        }
        if (!isIPv6Text(literal.data(), literal.size()))
            return nullptr;
        size_t pct = literal.find('%');
        // Stored without brackets. isIPv6Text ignored the zone, so appendZone has to check it.
        m_strHost.assign(literal.substr(0, pct));
        if (pct != std::string_view::npos && !appendZone(m_strHost, literal.substr(pct + 1)))
            return nullptr;
    } else {
        // Stops at the first colon, so in "h:1:2" the second one ends up in the port and fails
        // there as a non-digit. A second '@' is refused here.
        size_t colon = 0;
        bool escaped = false;
        for (; colon < part.size() && part[colon] != ':'; ++colon) {
            char c = part[colon];
            if (c == '[' || c == ']' || c == '@')
                return nullptr;
            escaped |= c == '%';
        }
        std::string_view name = part.substr(0, colon);
        if (colon < part.size())
            portPos = colon + 1;
        if (!escaped)
            m_strHost.assign(name);
        else if (!unescapeAppend(m_strHost, name, false))
            return nullptr;
        if (m_strHost.empty()) {
            if (m_strScheme != "file" && m_strScheme != "udp" && m_strScheme != "rtp")
                return nullptr;
        } else {
            if (m_strHost.front() == '-' || m_strHost.back() == '-')
                return nullptr;
            // Runs on the decoded name, so that escapes do not widen the set of bytes a host may
            // hold.
            for (char c : m_strHost)
                if (!isHostByte(static_cast<unsigned char>(c)))
                    return nullptr;
            if (!canonicalizeHostName(m_strHost, false))
                return nullptr;
        }
    }

    if (portPos != std::string_view::npos) {
        // A colon with nothing after it is an error, not a missing port.
        if (portPos >= part.size())
            return nullptr;
        uint32_t port = 0;
        for (size_t i = portPos; i < part.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(part[i]);
            if (!isDigit(c))
                return nullptr;
            port = port * 10 + (c - '0');
            // Tested after each digit, so port stays below 655360 and cannot wrap.
            if (port > 65535)
                return nullptr;
        }
        m_nPort = port;
    }
    if (!m_strHost.empty() && m_nPort == 0)
        m_nPort = defaultPort(m_strScheme);
    return end;
}

bool URI::Origin::isIPv4() const noexcept
{
    return isIPv4Text(m_strHost.data(), m_strHost.size());
}

bool URI::Origin::isIPv6() const noexcept
{
    return isIPv6Text(m_strHost.data(), m_strHost.size());
}

// Changes nothing: it only checks the zone behind '%', which must not be empty. isIPv6 ignores the
// zone, so a full check needs both calls.
bool URI::Origin::normalizeIPv6() const noexcept
{
    size_t pct = m_strHost.find('%');
    if (pct == std::string::npos)
        return true;
    if (pct + 1 >= m_strHost.size())
        return false;
    for (size_t i = pct + 1; i < m_strHost.size(); ++i)
        if (!isZoneByte(static_cast<unsigned char>(m_strHost[i])))
            return false;
    return true;
}

bool URI::Origin::normalizeHostName(bool allowTrailingHyphen)
{
    if (m_strHost.empty())
        return true;
    if (isFreeFormScheme(m_strScheme)) {
        for (char c : m_strHost)
            if (static_cast<unsigned char>(c) <= 0x1F)
                return false;
        return true;
    }
    if (m_strHost[0] == '[') {
        if (m_strHost.size() < 2)
            return false;
        // isIPv6 and normalizeIPv6 look at m_strHost, so the brackets come off before they are
        // called; the copy restores the host when either refuses it.
        std::string saved = m_strHost;
        m_strHost = m_strHost.substr(1, m_strHost.size() - 2);
        if (isIPv6() && normalizeIPv6())
            return true;
        m_strHost = std::move(saved);
        return false;
    }
    if (m_strHost.front() == '-' || (m_strHost.back() == '-' && !allowTrailingHyphen))
        return false;
    for (char c : m_strHost)
        if (!isHostByte(static_cast<unsigned char>(c)))
            return false;
    return canonicalizeHostName(m_strHost, allowTrailingHyphen);
}

// Orders by scheme, then host, then port, byte by byte, so hosts should be canonical before they
// are compared. The ports are compared, not subtracted, because an unsigned difference would lose
// its sign.
int URI::Origin::compare(const Origin& other) const noexcept
{
    if (int c = m_strScheme.compare(other.m_strScheme))
        return c;
    if (int c = m_strHost.compare(other.m_strHost))
        return c;
    return m_nPort < other.m_nPort ? -1 : m_nPort > other.m_nPort ? 1 : 0;
}

// --- Host names and ports ---------------------------------------------------

bool URI::canonicalizeHostName(std::string& host, bool allowTrailingHyphen)
{
    // An allowed trailing hyphen is hidden from the checks, which would refuse it, and put back
    // afterwards: "Cam-" is tested as "Cam" and becomes "cam-". host changes only on success.
    bool trailing = allowTrailingHyphen && host.size() >= 2 && host.back() == '-';
    std::string_view name(host);
    if (trailing)
        name.remove_suffix(1);
    // The common case is lowered in place without calling libidn.
    if (isPlainAsciiName(name)) {
        for (char& c : host)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c | 0x20);
        return true;
    }
    std::string input(name);
    if (input.find('\0') != std::string::npos)
        return false; // libidn would see a shorter name
    char* output = nullptr;
    const qov::IdnModule& idn = qov::idnModule();
    int rc = idn.idna_to_ascii_8z(input.c_str(), &output, IDNA_ALLOW_UNASSIGNED | IDNA_USE_STD3_ASCII_RULES);
    if (rc != IDNA_SUCCESS || !output) {
        // libidn allocates the output, so it is released through its own free function, here and
        // after the copy below.
        if (output)
            idn.idn_free(output);
        return false;
    }
    std::string result(output);
    idn.idn_free(output);
    // ToASCII leaves labels that are already ASCII in their own case: "Bücher.Example" comes back
    // as "xn--bcher-kva.Example" and is lowered here.
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c | 0x20);
    if (trailing)
        result += '-';
    host = std::move(result);
    return true;
}

uint32_t URI::defaultPort(std::string_view scheme) noexcept
{
    struct Entry {
        std::string_view scheme;
        uint32_t port;
    };
    static constexpr Entry TABLE[] = {
        {"http", 80},        {"ws", 80},     {"https", 443},  {"wss", 443},   {"rtmps", 443},     {"rtsp", 554},
        {"ftp", 21},         {"ftpes", 21},  {"ftps", 990},   {"coap", 5683}, {"coap+tcp", 5683}, {"coaps", 5684},
        {"coaps+tcp", 5684}, {"mqtt", 1883}, {"mqtts", 8883}, {"rtmp", 1935},
    };
    // An exact match, so the scheme must be in lower case. 0 means no default is known, as for
    // "udp".
    for (const Entry& e : TABLE)
        if (e.scheme == scheme)
            return e.port;
    return 0;
}

// --- URI construction, setters, comparison ----------------------------------

URI::URI(const Origin& origin) : m_origin(origin)
{
    // With both a scheme and a host the path starts as the root; otherwise it stays as
    // default-constructed.
    if (!getScheme().empty() && !getHostName().empty())
        m_path = Path::Root;
}

URI::URI(Origin&& origin) : m_origin(std::move(origin))
{
    if (!getScheme().empty() && !getHostName().empty())
        m_path = Path::Root;
}

URI::URI(const Origin& origin, const Path& path) : m_origin(origin), m_path(path)
{
    if (!getScheme().empty() && !getHostName().empty())
        m_path.m_bAbsolute = true;
}

URI::URI(Origin&& origin, Path&& path) : m_origin(std::move(origin)), m_path(std::move(path))
{
    if (!getScheme().empty() && !getHostName().empty())
        m_path.m_bAbsolute = true;
}

URI::URI(const Path& path) : m_path(path) {}

URI::URI(Path&& path) : m_path(std::move(path)) {}

URI& URI::setOrigin(const Origin& origin)
{
    // Only the origin changes; unlike the constructors, this leaves the path as it is.
    m_origin = origin;
    return *this;
}

URI& URI::setOrigin(Origin&& origin)
{
    m_origin = std::move(origin);
    return *this;
}

URI& URI::setScheme(std::string scheme)
{
    m_origin.setScheme(std::move(scheme));
    return *this;
}

URI& URI::setHostName(std::string host)
{
    m_origin.setHostName(std::move(host));
    return *this;
}

URI& URI::setPort(uint32_t port)
{
    m_origin.setPort(port);
    return *this;
}

URI& URI::setPath(const Path& path)
{
    // The copy is a temporary, so this picks the overload below, where the dot segments are
    // handled.
    return setPath(Path(path));
}

URI& URI::setPath(Path&& path)
{
    m_path = std::move(path);
    m_path.removeDotSegments(!getScheme().empty() && !getHostName().empty());
    return *this;
}

URI& URI::setQuery(std::string query)
{
    // Stored as given, whereas parseText checks and normalises the escapes. The fragment and user
    // info setters do the same, so values meant to equal parsed ones must already be in normalised
    // form.
    m_strQuery = std::move(query);
    return *this;
}

URI& URI::setFragment(std::string fragment)
{
    m_strFragment = std::move(fragment);
    return *this;
}

URI& URI::setUserInfo(std::string userInfo)
{
    m_strUserInfo = std::move(userInfo);
    return *this;
}

// The first differing part decides, in the order origin, user info, path, query, fragment.
int URI::compare(const URI& other) const noexcept
{
    if (int c = m_origin.compare(other.m_origin))
        return c;
    if (int c = m_strUserInfo.compare(other.m_strUserInfo))
        return c;
    if (int c = m_path.compare(other.m_path))
        return c;
    if (int c = m_strQuery.compare(other.m_strQuery))
        return c;
    return m_strFragment.compare(other.m_strFragment);
}

// --- Parser -----------------------------------------------------------------

URI URI::fromString(const std::string& text, bool bracketMode)
{
    // Passing a C string means that the text ends at its first NUL byte.
    return fromString(text.c_str(), bracketMode);
}

URI URI::fromString(const char* text, bool bracketMode)
{
    // One object throughout, so that the result is built in place.
    URI uri;
    // parseText may fail with some parts already set, so the object is replaced by an empty one. A
    // null text gives an empty URI too.
    if (text && !uri.parseText(text, bracketMode))
        uri = URI();
    return uri;
}

// Fills this object, which must be freshly constructed because the parts are appended, and returns
// false at the first invalid one. The order follows the text: each step leaves p where the next
// one starts.
bool URI::parseText(const char* text, bool bracketMode)
{
    // Bounded before anything is copied; strnlen stops at the first byte past the bound.
    if (strnlen(text, kMaxTextLength + 1) > kMaxTextLength && strncasecmp(text, "data:", 5) != 0)
        return false;
    std::string networkPath;
    if (text[0] == '/' && text[1] == '/') {
        networkPath.reserve(strlen(text) + 5);
        networkPath = "file:";
        networkPath += text;
        text = networkPath.c_str();
    }
    URI& uri = *this;
    std::string userInfo;
    bool hasAuthority = false;
    const char* p = uri.m_origin.parseFromURI(text, &userInfo, &hasAuthority);
    if (!p)
        return false;
    if (!userInfo.empty()) {
        if (userInfo.find_first_of("[]") != std::string::npos)
            return false;
        uri.m_strUserInfo.reserve(userInfo.size());
        normalizeAppend(uri.m_strUserInfo, userInfo, USERINFO_DECODABLE, USERINFO_RAW, false);
    }
    const std::string& scheme = uri.getScheme();
    if (scheme == "data") {
        if (!uri.m_strUserInfo.empty() || !uri.getHostName().empty())
            return false;
        // Skips the scheme and its colon; everything after them goes to the data parser, so the
        // path, query and fragment steps below do not apply.
        if (!uri.parseFromDataURI(text + scheme.size() + 1))
            return false;
        return true;
    }
    p = uri.m_path.parseFromURI(p, bracketMode);
    if (!p)
        return false;
    if (*p == '?') {
        ++p;
        std::string_view rest(p);
        // The query ends at '#', or at the end of the text when hash is npos.
        size_t hash = bracketMode ? findSkipPattern(rest, '#', 0) : rest.find('#');
        std::string_view query = rest.substr(0, hash);
        if (!validEscaping(query, bracketMode))
            return false;
        uri.m_strQuery.reserve(query.size());
        normalizeAppend(uri.m_strQuery, query, NONE, QUERY_RAW, bracketMode);
        // Advances by the raw length; the normalised query may differ in size.
        p += query.size();
    }
    if (*p == '#') {
        std::string_view fragment(p + 1);
        if (!validEscaping(fragment, bracketMode))
            return false;
        uri.m_strFragment.reserve(fragment.size());
        normalizeAppend(uri.m_strFragment, fragment, FRAGMENT_DECODABLE, FRAGMENT_RAW, bracketMode);
    }
    uri.m_path.removeDotSegments(!scheme.empty() && hasAuthority);
    return true;
}
