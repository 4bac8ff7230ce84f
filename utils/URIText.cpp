// URI text forms (URI text, display text, origin text) and query strings.
#include "utils/URI.h"

#include "utils/Base64.h"
#include "utils/internal/URIEscape.h"

#include <algorithm>

using namespace uri_detail;

namespace {

// Characters that stay percent-escaped when a part is decoded for display; each set holds
// delimiters that would mislead there. Without the first, user info "a%40b" would show as "a@b"
// and move the apparent start of the host.
constexpr CharSet USERINFO_KEEP_ESCAPED{"@:/?#[]"};
constexpr CharSet QUERY_KEEP_ESCAPED{"&=#"};
constexpr CharSet FRAGMENT_KEEP_ESCAPED{"#"};

// For these schemes the host is written percent-escaped, never in brackets or as is, and no port
// is written.
inline bool isFreeFormScheme(std::string_view scheme)
{
    return scheme == "qov" || scheme == "project";
}

void appendEscapedHost(std::string& out, const URI::Origin& origin)
{
    const std::string& host = origin.getHostName();
    if (isFreeFormScheme(origin.getScheme())) {
        escapeAppend(out, host, NONE, false);
    } else if (origin.isIPv6()) {
        // An IPv6 host may carry a zone after '%', as in fe80::1%eth0: the address goes out as is
        // and the part from '%' on is escaped. Without a zone pct is npos, and append copies the
        // whole host.
        size_t pct = host.find('%');
        out += '[';
        out.append(host, 0, pct);
        if (pct != std::string::npos)
            escapeAppend(out, std::string_view(host).substr(pct), NONE, false);
        out += ']';
    } else {
        out += host;
    }
}

void appendEscapedHostPort(std::string& out, const URI::Origin& origin)
{
    appendEscapedHost(out, origin);
    uint32_t port = origin.getPort();
    // Port 0 means "no port": never written, whatever the scheme's default is.
    if (port != 0 && port != URI::defaultPort(origin.getScheme()) && !isFreeFormScheme(origin.getScheme())) {
        out += ':';
        out += std::to_string(port);
    }
}

// Calls f(key, value) for each '&'-separated piece of query that is not empty and does not start with '='.
template <typename F> void forEachQueryPiece(std::string_view query, F&& f)
{
    // i equals the size when the query ends in '&'; substr then yields an empty piece, which is
    // skipped, and the loop ends. "a=1&&b" calls f("a", "1") and f("b", "").
    size_t i = 0;
    while (i <= query.size()) {
        size_t amp = query.find('&', i);
        std::string_view piece = query.substr(i, amp == std::string_view::npos ? amp : amp - i);
        if (!piece.empty() && piece[0] != '=') {
            size_t eq = piece.find('=');
            if (eq == std::string_view::npos)
                f(piece, std::string_view());
            else
                f(piece.substr(0, eq), piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos)
            break;
        i = amp + 1;
    }
}

// True when text begins with what the parser would take for "scheme:".
bool looksLikeScheme(const std::string& text)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text[0]))
        return false;
    for (char c : text) {
        if (c == ':')
            return true;
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

// Path text that would read back differently gets a harmless dot segment in front: without an
// authority, "//x" would become a host and a relative "b:c" a scheme. Dot removal drops the "."
// again when the text is parsed.
void appendPathGuard(std::string& out, const URI& uri, bool authorityWritten)
{
    // Runs after the authority and before the path, since its text belongs between them. An
    // absolute path with an empty first segment gets "/." in front, giving "/.//x"; a relative
    // "b:c" becomes "./b:c", but only without a scheme, as a written scheme already takes the
    // first colon.
    const URI::Path& path = uri.getPath();
    if (authorityWritten || !path.hasSegments())
        return;
    const std::string& first = path.getSegments().front();
    if (path.isAbsolute()) {
        if (first.empty())
            out += "/.";
    } else if (first.empty() || (uri.getScheme().empty() && looksLikeScheme(first))) {
        out += "./";
    }
}

} // namespace

std::string URI::Origin::escapedHost() const
{
    std::string out;
    appendEscapedHost(out, *this);
    return out;
}

std::string URI::Origin::escapedHostPort() const
{
    std::string out;
    appendEscapedHostPort(out, *this);
    return out;
}

std::string URI::Origin::toString() const
{
    std::string out;
    if (!m_strScheme.empty()) {
        out += m_strScheme;
        out += ':';
    }
    if (!m_strHost.empty()) {
        out += "//";
        appendEscapedHostPort(out, *this);
        out += '/';
    }
    return out;
}

// Returns whether "//" was written, which appendPathGuard needs to know. With user false the
// stored user info is copied unchanged; with true it is decoded and shortened for display. User
// info is written only when there is a host.
bool URI::appendAuthority(std::string& out, bool user) const
{
    const std::string& scheme = getScheme();
    if (!getHostName().empty()) {
        out += "//";
        if (!m_strUserInfo.empty()) {
            if (user) {
                // The display form lands in logs and error texts: a password never shows there.
                size_t colon = m_strUserInfo.find(':');
                // Only the name before the colon is decoded: "user:pw" shows as "user:***", and a
                // plain "user" as it is, since substr takes everything when colon is npos.
                smartUnescapeAppend(out, std::string_view(m_strUserInfo).substr(0, colon), USERINFO_KEEP_ESCAPED,
                                    false);
                if (colon != std::string::npos)
                    out += ":***";
            } else
                out += m_strUserInfo;
            out += '@';
        }
        appendEscapedHostPort(out, m_origin);
    } else if (scheme == "udp" || scheme == "rtp") {
        out += "//@";
        appendEscapedHostPort(out, m_origin);
    } else {
        return false;
    }
    return true;
}

std::string URI::toString(bool bracketMode) const
{
    std::string out;
    const std::string& scheme = getScheme();
    out.reserve(scheme.size() + getHostName().size() + m_strQuery.size() + m_strFragment.size() + 32);
    if (!scheme.empty()) {
        out += scheme;
        out += ':';
    }
    if (scheme == "data") {
        if (m_pData) {
            escapeAppend(out, m_pData->getMediaType(), MEDIA_TYPE_KEEP, false);
            out += ";base64,";
            const std::vector<uint8_t>& payload = m_pData->getPayload();
            out += qov::base64Encode(payload.data(), payload.size());
        }
        return out;
    }
    // The order matters: the authority's result decides whether the path needs a guard, and the
    // guard must stand directly before the path.
    bool authority = appendAuthority(out, false);
    appendPathGuard(out, *this, authority);
    // An absolute path without segments still prints its '/': dropping it would turn file:/ into file:.
    if (m_path.hasSegments() || m_path.isDirectory() || m_path.isAbsolute())
        m_path.appendText(out, PATH_ESCAPED, bracketMode, scheme == "rtsp");
    // Query and fragment are stored already escaped, so they are copied unchanged.
    if (!m_strQuery.empty()) {
        out += '?';
        out += m_strQuery;
    }
    if (!m_strFragment.empty()) {
        out += '#';
        out += m_strFragment;
    }
    return out;
}

// Text for people, which need not read back into the same URI: the password, secret query values
// and a data payload are replaced, and escapes are decoded except for the kept delimiters.
std::string URI::toUserString(bool bracketMode) const
{
    std::string out;
    const std::string& scheme = getScheme();
    if (!scheme.empty()) {
        out += scheme;
        out += ':';
    }
    if (scheme == "data") {
        if (m_pData) {
            escapeAppend(out, m_pData->getMediaType(), MEDIA_TYPE_KEEP, false);
            out += ",[...]";
        }
        return out;
    }
    bool authority = appendAuthority(out, true);
    appendPathGuard(out, *this, authority);
    if (m_path.hasSegments() || m_path.isDirectory() || m_path.isAbsolute())
        m_path.appendText(out, PATH_USER, bracketMode, false);
    if (!m_strQuery.empty()) {
        out += '?';
        // Pre-signed addresses carry their signature and token in the query: masked before
        // decoding, so an escaped '&' in a value cannot hide where the value ends.
        std::string query = m_strQuery;
        maskSecretQueryValues(query, 0, query.size());
        smartUnescapeAppend(out, query, QUERY_KEEP_ESCAPED, bracketMode);
    }
    if (!m_strFragment.empty()) {
        out += '#';
        smartUnescapeAppend(out, m_strFragment, FRAGMENT_KEEP_ESCAPED, bracketMode);
    }
    return out;
}

// Folds ASCII letters only, whatever the locale. The words in the list match anywhere in the name,
// so "X-Amz-Signature" is secret; "key" and "sig" must be the whole name, or "monkey" and "design"
// would match too.
bool URI::isSecretQueryName(std::string_view decodedName)
{
    std::string n(decodedName);
    for (char& c : n)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    static const char* const words[] = {"token", "secret", "signature", "password", "apikey", "api_key", "credential"};
    for (const char* w : words)
        if (n.find(w) != std::string::npos)
            return true;
    return n == "key" || n == "sig";
}

// Overwrites values in place with one '*' per byte, so the length and other offsets stay valid.
// The scan starts at begin and ends at end or at the first space, tab or '#': "a=1&token=xy#z"
// becomes "a=1&token=**#z".
void URI::maskSecretQueryValues(std::string& text, size_t begin, size_t end)
{
    auto stops = [](char c) { return c == ' ' || c == '\t' || c == '#'; };
    end = std::min(end, text.size());
    size_t p = begin;
    while (p < end && !stops(text[p])) {
        size_t e = p;
        while (e < end && text[e] != '&' && !stops(text[e]))
            ++e;
        // find may run past this piece, hence the eq < e test. The name is decoded before the
        // check so that "%74oken" counts as "token".
        size_t eq = text.find('=', p);
        if (eq != std::string::npos && eq < e &&
            isSecretQueryName(unescapeURI(std::string_view(text).substr(p, eq - p))))
            for (size_t i = eq + 1; i < e; ++i)
                text[i] = '*';
        p = e < end && text[e] == '&' ? e + 1 : e;
        if (p == e)
            break;
    }
}

// The first of several equal keys wins: "a=1&a=2" gives a = "1". Keys are compared after decoding,
// so "%61" and "a" are the same key.
URI::QueryMap URI::queryString() const
{
    QueryMap map;
    forEachQueryPiece(m_strQuery, [&map](std::string_view key, std::string_view value) {
        std::string k;
        unescapeAppend(k, key, false);
        if (map.find(k) != map.end())
            return;
        std::string v;
        unescapeAppend(v, value, false);
        map.emplace(std::move(k), std::move(v));
    });
    return map;
}

// Same pieces and the same first-wins rule as queryString(), but keys and values are normalized
// instead of decoded.
URI::QueryMap URI::queryStringCanonical() const
{
    QueryMap map;
    forEachQueryPiece(m_strQuery, [&map](std::string_view key, std::string_view value) {
        std::string k;
        normalizeAppend(k, key, NONE, NONE, false);
        if (map.find(k) != map.end())
            return;
        std::string v;
        normalizeAppend(v, value, NONE, NONE, false);
        map.emplace(std::move(k), std::move(v));
    });
    return map;
}

// Unlike in queryString(), the last of equal keys wins and empty pieces count: "a=1&&a=2" gives a
// = "2" plus an empty key, and an empty query gives one empty entry. query must not be a string
// held in map, which is cleared before the text is read.
void URI::splitQueryString(const std::string& query, QueryMap& map, bool bracketMode)
{
    map.clear();
    std::string_view text(query);
    size_t i = 0;
    for (;;) {
        size_t amp = bracketMode ? findSkipPattern(text, '&', i) : text.find('&', i);
        std::string_view piece = text.substr(i, amp == std::string_view::npos ? amp : amp - i);
        size_t eq = bracketMode ? findSkipPattern(piece, '=', 0) : piece.find('=');
        std::string key;
        std::string value;
        unescapeAppend(key, piece.substr(0, eq), false);
        if (eq != std::string_view::npos)
            unescapeAppend(value, piece.substr(eq + 1), false);
        map[std::move(key)] = std::move(value);
        if (amp == std::string_view::npos)
            break;
        i = amp + 1;
    }
}

// Entries come out in map order. An entry with an empty key is written as "=value", which
// splitQueryString reads back but queryString() skips.
std::string URI::makeQueryString(const QueryMap& map, bool bracketMode)
{
    std::string out;
    for (const auto& [key, value] : map) {
        if (!out.empty()) // every entry writes at least '='
            out += '&';
        escapeAppend(out, key, NONE, bracketMode);
        out += '=';
        escapeAppend(out, value, NONE, bracketMode);
    }
    return out;
}

URI& URI::setQuery(const QueryMap& query, bool bracketMode)
{
    m_strQuery = makeQueryString(query, bracketMode);
    return *this;
}
