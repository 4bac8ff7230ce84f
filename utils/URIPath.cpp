// URI::Path: decoded segments with absolute and directory flags, path arithmetic and text forms.
#include "utils/URI.h"

#include "utils/internal/URIEscape.h"

#include <cstring>

using namespace uri_detail;

namespace {

// A '/' inside a decoded segment must be escaped even for display, or it would read as a
// separator; '?' and '#' would end the path.
constexpr CharSet USER_PATH_ESCAPE{"/?#"};

inline bool isDotSegment(const std::string& s)
{
    return (s.size() == 1 && s[0] == '.') || (s.size() == 2 && s[0] == '.' && s[1] == '.');
}

inline bool isDotDot(const std::string& s)
{
    return s.size() == 2 && s[0] == '.' && s[1] == '.';
}

// End of the path text: the first '?' or '#', outside bracket runs in bracket mode.
const char* pathEnd(const char* p, bool bracketMode)
{
    // strcspn stops at the terminator as well, so without '?' or '#' the end of the string is
    // returned.
    if (!bracketMode)
        return p + strcspn(p, "?#");
    std::string_view text(p);
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '?' || c == '#')
            break;
        if (c == '[') {
            size_t e = bracketRunEnd(text, i);
            if (e != std::string_view::npos) {
                i = e;
                continue;
            }
        }
        ++i;
    }
    return p + i;
}

} // namespace

URI::Path::Path(const std::string& segment, bool directory) : m_bDirectory(directory), m_vSegments{segment} {}

URI::Path::Path(std::string&& segment, bool directory) : m_bDirectory(directory)
{
    m_vSegments.push_back(std::move(segment));
}

// A null pointer gives a path with one empty segment, which is not the same as a path without
// segments.
URI::Path::Path(const char* segment, bool directory)
    : m_bDirectory(directory), m_vSegments{std::string(segment ? segment : "")}
{
}

URI::Path::Path(const std::vector<std::string>& segments, bool directory)
    : m_bDirectory(directory), m_vSegments(segments)
{
}

URI::Path::Path(std::vector<std::string>&& segments, bool directory)
    : m_bDirectory(directory), m_vSegments(std::move(segments))
{
}

void URI::Path::clear() noexcept
{
    m_bAbsolute = false;
    m_bDirectory = false;
    m_vSegments.clear();
}

// Only segments and the directory flag are taken from other; its absolute flag is ignored, so "a/"
// with "/x" gives "a/x". When other has no segments it can turn this path into a directory but not
// undo that: "a" with "./" gives "a/".
URI::Path& URI::Path::append(const Path& other)
{
    if (other.m_vSegments.empty()) {
        m_bDirectory = m_bDirectory || other.m_bDirectory;
        return *this;
    }
    m_vSegments.insert(m_vSegments.end(), other.m_vSegments.begin(), other.m_vSegments.end());
    m_bDirectory = other.m_bDirectory;
    return *this;
}

URI::Path& URI::Path::append(std::string segment, bool directory)
{
    m_vSegments.push_back(std::move(segment));
    m_bDirectory = directory;
    return *this;
}

URI::Path URI::Path::slash(const Path& other) const
{
    Path p(*this);
    p.append(other);
    return p;
}

URI::Path URI::Path::slash(std::string segment, bool directory) const
{
    Path p(*this);
    p.append(std::move(segment), directory);
    return p;
}

// The text extends the last name, so "a/b" with ".txt" gives "a/b.txt". A directory or empty path
// has no file name to extend and gets a new segment instead.
URI::Path& URI::Path::addSuffix(const std::string& text)
{
    if (!m_bDirectory && !m_vSegments.empty())
        m_vSegments.back() += text;
    else
        m_vSegments.push_back(text);
    return *this;
}

bool URI::Path::contains(const std::string& segment) const noexcept
{
    for (const std::string& s : m_vSegments)
        if (s == segment)
            return true;
    return false;
}

// Compares whole segments, so "/ab" does not begin with "/a". With equal segment counts a
// directory prefix needs a directory: "/a" does not begin with "/a/", while "/a/b" does.
bool URI::Path::beginsWith(const Path& prefix) const noexcept
{
    if (m_bAbsolute != prefix.m_bAbsolute || prefix.m_vSegments.size() > m_vSegments.size())
        return false;
    for (size_t i = 0; i < prefix.m_vSegments.size(); ++i)
        if (m_vSegments[i] != prefix.m_vSegments[i])
            return false;
    if (prefix.m_vSegments.size() == m_vSegments.size() && prefix.m_bDirectory && !m_bDirectory)
        return false;
    return true;
}

// Absolute paths sort before relative ones, then segments decide, then their number, and the
// directory flag comes last. This gives the order "/a", "/a/", "/a/b". Zero means that both flags
// and all segments agree.
int URI::Path::compare(const Path& other) const noexcept
{
    if (m_bAbsolute != other.m_bAbsolute)
        return m_bAbsolute ? -1 : 1;
    size_t n = std::min(m_vSegments.size(), other.m_vSegments.size());
    for (size_t i = 0; i < n; ++i)
        if (int c = m_vSegments[i].compare(other.m_vSegments[i]))
            return c;
    if (m_vSegments.size() != other.m_vSegments.size())
        return m_vSegments.size() < other.m_vSegments.size() ? -1 : 1;
    if (m_bDirectory != other.m_bDirectory)
        return m_bDirectory ? 1 : -1;
    return 0;
}

const std::string& URI::Path::lastSegmentName() const noexcept
{
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::string s_empty;
    return m_vSegments.empty() ? s_empty : m_vSegments.back();
}

// Keeps the directory flag but not the absolute one: "/a/b/" gives "b/".
URI::Path URI::Path::lastSegment() const
{
    Path p;
    if (!m_vSegments.empty())
        p.m_vSegments.push_back(m_vSegments.back());
    p.m_bDirectory = m_bDirectory;
    return p;
}

URI::Path URI::Path::resourceName() const
{
    if (m_bDirectory || m_vSegments.empty())
        return Path();
    return Path(m_vSegments.back(), false);
}

// Drops the file name: "/a/b" gives "/a/", and a relative "b" gives a directory without segments,
// written as "./". A directory or empty path is returned unchanged.
URI::Path URI::Path::resourceDir() const
{
    if (m_bDirectory || m_vSegments.empty())
        return *this;
    Path p(std::vector<std::string>(m_vSegments.begin(), m_vSegments.end() - 1), true);
    p.m_bAbsolute = m_bAbsolute;
    return p;
}

// end is exclusive and may lie past the last segment. A cut before the end makes a directory, and
// a start after the first segment makes the result relative: for "/a/b/c", (0, 2) gives "/a/b/"
// and (1, 3) gives "b/c".
URI::Path URI::Path::subPath(size_t first, size_t end) const
{
    end = std::min(end, m_vSegments.size());
    first = std::min(first, end); // a caller error; clamped rather than read out of range
    Path p(std::vector<std::string>(m_vSegments.begin() + static_cast<std::ptrdiff_t>(first),
                                    m_vSegments.begin() + static_cast<std::ptrdiff_t>(end)),
           end < m_vSegments.size() ? true : m_bDirectory);
    p.m_bAbsolute = first == 0 ? m_bAbsolute : false;
    return p;
}

URI::Path URI::Path::topDir() const
{
    // In "/a" the single segment is a file directly under the root, so there is no top directory;
    // "/a/" and "/a/b" both give "/a/".
    if (!m_bAbsolute || m_vSegments.empty() || (!m_bDirectory && m_vSegments.size() < 2))
        return Path();
    Path p(m_vSegments.front(), true);
    p.m_bAbsolute = true;
    return p;
}

// The relative rest behind topDir(): "/a/b/" gives "b/". With fewer than two segments nothing is
// left and the result is an empty path.
URI::Path URI::Path::afterTopDir() const
{
    if (!m_bAbsolute || m_vSegments.size() < 2)
        return Path();
    return Path(std::vector<std::string>(m_vSegments.begin() + 1, m_vSegments.end()), m_bDirectory);
}

// Removes "." and lets ".." cancel the name before it. In absoluteMode the result is always
// absolute and a ".." at the root is dropped; otherwise leading ".." segments are kept, because
// what they climb from is not known yet.
URI::Path& URI::Path::removeDotSegments(bool absoluteMode)
{
    bool any = false;
    // Looks first, so that the usual path without dot segments is not rebuilt.
    for (const std::string& s : m_vSegments)
        if (!s.empty() && s[0] == '.' && isDotSegment(s)) {
            any = true;
            break;
        }
    if (any) {
        std::vector<std::string> out;
        out.reserve(m_vSegments.size());
        bool lastRemoved = false;
        for (std::string& s : m_vSegments) {
            // Assumed removed until the segment is pushed below. If the last segment was removed,
            // the path now ends in a directory: "/a/b/.." becomes "/a/" and "a/." becomes "a/".
            lastRemoved = true;
            if (s.size() == 1 && s[0] == '.')
                continue;
            if (isDotDot(s)) {
                // A ".." may cancel only a real name. In a relative "../.." the second one must
                // not remove the first, or two levels up would turn into none.
                if (!out.empty() && !isDotDot(out.back())) {
                    out.pop_back();
                    continue;
                }
                if (out.empty() && absoluteMode)
                    continue;
            }
            lastRemoved = false;
            out.push_back(std::move(s));
        }
        m_vSegments = std::move(out);
        if (lastRemoved)
            m_bDirectory = true;
    }
    if (absoluteMode) {
        m_bAbsolute = true;
        // The root has no segments and counts as a directory.
        if (m_vSegments.empty())
            m_bDirectory = true;
    }
    return *this;
}

// Makes the path relative to root: "/a/b" without "/a" gives "b". All segments are compared before
// anything is erased, so the path is unchanged when false is returned. If nothing remains, the
// path stands for the root itself and becomes a directory.
bool URI::Path::removeRoot(const Path& root)
{
    if (m_bAbsolute != root.m_bAbsolute || root.m_vSegments.size() > m_vSegments.size())
        return false;
    for (size_t i = 0; i < root.m_vSegments.size(); ++i)
        if (m_vSegments[i] != root.m_vSegments[i])
            return false;
    m_vSegments.erase(m_vSegments.begin(), m_vSegments.begin() + static_cast<std::ptrdiff_t>(root.m_vSegments.size()));
    m_bAbsolute = false;
    if (m_vSegments.empty())
        m_bDirectory = true;
    return true;
}

// Merges a relative path with base, then removes dot segments; an absolute path gets just the
// second step. "c" gives "/a/c" against "/a/b", but "/a/b/c" against "/a/b/", because a last
// segment that is not a directory is a file name and is dropped.
URI::Path& URI::Path::resolve(const Path& base, bool absoluteMode)
{
    if (!m_bAbsolute) {
        m_bAbsolute = base.m_bAbsolute;
        // "./" has no segments but has the directory flag, so against "/a/b" it gives "/a/". A
        // fully empty path takes over base as a whole, file name included.
        if (!m_vSegments.empty() || m_bDirectory) {
            size_t keep = base.m_vSegments.size();
            if (!base.m_bDirectory && keep > 0)
                --keep;
            m_vSegments.insert(m_vSegments.begin(), base.m_vSegments.begin(),
                               base.m_vSegments.begin() + static_cast<std::ptrdiff_t>(keep));
        } else {
            m_vSegments = base.m_vSegments;
            m_bDirectory = base.m_bDirectory;
        }
    }
    return removeDotSegments(absoluteMode);
}

// n counts the leading segments both paths share, c the directory levels of base; c - n of them
// have to be climbed with "..". For "/a/x" against "/a/b/c/d", n is 1 and c goes from 4 to 3,
// which gives "../../x". Unless both paths are absolute, nothing changes.
URI::Path& URI::Path::makeRelative(const Path& base)
{
    if (!m_bAbsolute || !base.m_bAbsolute)
        return *this;
    size_t n = 0;
    while (n < m_vSegments.size() && n < base.m_vSegments.size() && m_vSegments[n] == base.m_vSegments[n])
        ++n;
    size_t c = base.m_vSegments.size();
    m_bAbsolute = false;
    if (!base.m_bDirectory) {
        if (m_vSegments.empty() || n == 0) {
            if (c == 0)
                return *this;
            // The last segment of base is a file name and not a level to climb from, so it is not
            // counted.
            --c;
        } else if (n == c) {
            // All of base matched, its file name included. That name has to stay in the result, so
            // both counts step back by one: "/a/b/d" against "/a/b" gives "b/d".
            --n;
            --c;
        } else {
            --c;
        }
    }
    m_vSegments.erase(m_vSegments.begin(), m_vSegments.begin() + static_cast<std::ptrdiff_t>(n));
    if (c > n)
        m_vSegments.insert(m_vSegments.begin(), c - n, std::string(".."));
    return *this;
}

// The result is a directory as soon as one path goes on behind the shared part: "/x/y" and "/x/z"
// give "/x/", as do "/x" and "/x/y". Two equal file paths give that file path. An absolute and a
// relative path share nothing.
URI::Path URI::Path::commonBase(const Path& a, const Path& b)
{
    if (a.m_bAbsolute != b.m_bAbsolute)
        return Path();
    size_t n = 0;
    while (n < a.m_vSegments.size() && n < b.m_vSegments.size() && a.m_vSegments[n] == b.m_vSegments[n])
        ++n;
    bool directory;
    if (n < a.m_vSegments.size())
        directory = true; // they differ at a segment, or b ran out first
    else
        directory = a.m_bDirectory || b.m_vSegments.size() > n || b.m_bDirectory;
    Path p(std::vector<std::string>(a.m_vSegments.begin(), a.m_vSegments.begin() + static_cast<std::ptrdiff_t>(n)),
           directory);
    p.m_bAbsolute = a.m_bAbsolute;
    return p;
}

// Returns where the path ended, or null on a broken escape. Segments are added to those already
// there and the flags are set but not reset, so start with an empty path, and discard it after a
// null result, since it may be partly filled.
const char* URI::Path::parseFromURI(const char* text, bool bracketMode)
{
    if (!bracketMode)
        return parsePlain(text);
    const char* end = pathEnd(text, bracketMode);
    if (end == text)
        return end;
    const char* p = text;
    if (*p == '/') {
        m_bAbsolute = true;
        ++p;
    }
    // A lone "/" is the root: absolute, a directory, and without segments.
    if (p == end) {
        m_bDirectory = true;
        return end;
    }
    std::string_view rest(p, static_cast<size_t>(end - p));
    size_t start = 0;
    for (;;) {
        size_t slash;
        if (!bracketMode) {
            slash = rest.find('/', start);
        } else {
            // A '/' inside a bracket run does not separate: "[[a/b]]/c" has the two segments
            // "[[a/b]]" and "c".
            slash = start;
            while (slash < rest.size() && rest[slash] != '/') {
                size_t e = rest[slash] == '[' ? bracketRunEnd(rest, slash) : std::string_view::npos;
                slash = e != std::string_view::npos ? e : slash + 1;
            }
            if (slash >= rest.size())
                slash = std::string_view::npos;
        }
        // Cutting comes before unescaping, so a "%2F" ends up as a '/' within its segment and does
        // not split it.
        std::string_view piece = rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
        std::string& segment = m_vSegments.emplace_back();
        if (piece.find('%') == std::string_view::npos) {
            segment.assign(piece);
        } else if (!unescapeAppend(segment, piece, bracketMode)) {
            return nullptr;
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
        // A final slash sets the directory flag and adds no empty segment. An empty segment in the
        // middle, as in "a//b", is kept.
        if (start == rest.size()) {
            m_bDirectory = true;
            break;
        }
    }
    return end;
}

// parseFromURI without bracket runs: one pass to find the end and count the segments, one to cut them.
const char* URI::Path::parsePlain(const char* text)
{
    const char* end = text;
    size_t slashes = 0;
    for (;; ++end) {
        char c = *end;
        if (c == '/')
            ++slashes;
        else if (c == '?' || c == '#' || c == '\0')
            break;
    }
    if (end == text)
        return end;
    const char* p = text;
    if (*p == '/') {
        m_bAbsolute = true;
        ++p;
        --slashes;
    }
    if (p == end) {
        m_bDirectory = true;
        return end;
    }
    // One more than the separating slashes is an upper bound: "/a/b/" has three slashes, less the
    // leading one, so room for three is reserved and two are used.
    m_vSegments.reserve(m_vSegments.size() + slashes + 1);
    for (;;) {
        const char* e = p;
        // Remembers whether this segment has a '%', so that the others can be copied without a
        // decoding pass.
        bool escaped = false;
        while (e < end && *e != '/') {
            escaped |= *e == '%';
            ++e;
        }
        std::string& segment = m_vSegments.emplace_back();
        if (!escaped)
            segment.assign(p, e);
        else if (!unescapeAppend(segment, std::string_view(p, static_cast<size_t>(e - p)), false))
            return nullptr;
        if (e == end)
            break;
        p = e + 1;
        if (p == end) {
            m_bDirectory = true;
            break;
        }
    }
    return end;
}

// A broken escape gives the same empty path as empty text, so the caller cannot tell them apart.
URI::Path URI::Path::fromEscapedURIPath(const std::string& text)
{
    Path p;
    if (!p.parseFromURI(text.c_str(), false))
        return Path();
    return p;
}

// File names carry no escapes, so '%' stays an ordinary character. Unlike in parseFromURI, empty
// pieces are dropped: "a//b" has two segments.
URI::Path URI::Path::fromFileName(const std::string& name)
{
    Path p;
    size_t i = 0;
    const size_t n = name.size();
    if (n > 0 && name[0] == '/')
        p.m_bAbsolute = true;
    while (i < n) {
        size_t slash = name.find('/', i);
        size_t len = (slash == std::string::npos ? n : slash) - i;
        if (len > 0)
            p.m_vSegments.emplace_back(name, i, len);
        if (slash == std::string::npos)
            break;
        i = slash + 1;
    }
    if (n > 0 && name[n - 1] == '/' && !p.m_vSegments.empty())
        p.m_bDirectory = true;
    // With false, leading ".." segments survive, so "../x" keeps its meaning; isSafeFileName
    // decides later whether they are acceptable.
    p.removeDotSegments(false);
    return p;
}

void URI::Path::appendText(std::string& out, int form, bool bracketMode, bool keepPlus) const
{
    if (m_bAbsolute)
        out += '/';
    if (m_vSegments.empty()) {
        // A relative directory without segments is written as "./", because an empty string would
        // read back as an empty path, which resolve treats differently.
        if (!m_bAbsolute && m_bDirectory)
            out += "./";
        return;
    }
    bool first = true;
    for (const std::string& s : m_vSegments) {
        if (!first)
            out += '/';
        first = false;
        switch (form) {
        case PATH_RAW:
            out += s;
            break;
        case PATH_ESCAPED:
            escapeAppend(out, s, keepPlus ? PATH_KEEP_PLUS : PATH_KEEP, bracketMode);
            break;
        case PATH_CANONICAL:
            // Passes an empty keep set and no bracket mode, whatever the caller asked for, so the
            // canonical text depends on the path alone.
            escapeAppend(out, s, NONE, false);
            break;
        default:
            smartEscapeAppend(out, s, USER_PATH_ESCAPE, bracketMode);
            break;
        }
    }
    if (m_bDirectory)
        out += '/';
}

// Writes segments as they are, so one that contains '/' looks like two. toFileName checks for this
// before it uses the text.
std::string URI::Path::toString() const
{
    std::string out;
    appendText(out, PATH_RAW, false, false);
    return out;
}

bool URI::Path::isSafeFileName() const noexcept
{
    return isSafeFileName(false);
}

// Decoded segments can hold a '/' (from "%2F"), which would add a directory level, or a NUL, which
// would end the name early in a C call; both are refused. With keepLeadingParents a relative
// "../../x" passes, while "../x/../y" fails, as leading ends at the first real name.
bool URI::Path::isSafeFileName(bool keepLeadingParents) const noexcept
{
    bool leading = keepLeadingParents && !m_bAbsolute; // a configuration name may climb with its leading ".." run
    for (const std::string& s : m_vSegments) {
        if (s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
            return false;
        if (isDotDot(s)) {
            if (!leading)
                return false;
            continue;
        }
        leading = false;
        if (s.size() == 1 && s[0] == '.')
            return false;
    }
    return true;
}

std::string URI::Path::toFileName() const
{
    return toFileName(false);
}

// An empty result means that the name was refused, or that the path itself is empty.
std::string URI::Path::toFileName(bool keepLeadingParents) const
{
    if (!isSafeFileName(keepLeadingParents))
        return std::string();
    return toString();
}

std::string URI::Path::toEscapedURIPath(bool bracketMode, bool keepPlus) const
{
    std::string out;
    appendText(out, PATH_ESCAPED, bracketMode, keepPlus);
    return out;
}

std::string URI::Path::toCanonicalURIPath() const
{
    std::string out;
    appendText(out, PATH_CANONICAL, false, false);
    return out;
}

std::string URI::Path::toUserURIPath(bool bracketMode) const
{
    std::string out;
    appendText(out, PATH_USER, bracketMode, false);
    return out;
}
