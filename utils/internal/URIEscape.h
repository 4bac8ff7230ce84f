// URI escaping internals: byte sets and append-style escape loops of the URI sources. Folder-private; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uri_detail {

// A set of byte values; constant-initialisable so that the sets below need no start-up code.
struct CharSet {
    uint64_t bits[4] = {0, 0, 0, 0};

    constexpr CharSet() = default;
    constexpr explicit CharSet(std::string_view chars)
    {
        for (char c : chars)
            add(static_cast<unsigned char>(c));
    }
    constexpr void add(unsigned char c) { bits[c >> 6] |= uint64_t(1) << (c & 63); }
    constexpr bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    constexpr CharSet operator|(const CharSet& o) const
    {
        CharSet r;
        for (int i = 0; i < 4; ++i)
            r.bits[i] = bits[i] | o.bits[i];
        return r;
    }
};

constexpr CharSet makeUnreserved()
{
    CharSet s("-._~");
    for (int c = 'A'; c <= 'Z'; ++c)
        s.add(static_cast<unsigned char>(c));
    for (int c = 'a'; c <= 'z'; ++c)
        s.add(static_cast<unsigned char>(c));
    for (int c = '0'; c <= '9'; ++c)
        s.add(static_cast<unsigned char>(c));
    return s;
}

inline constexpr CharSet UNRESERVED = makeUnreserved();

// Sets the parser and the printers use.
inline constexpr CharSet USERINFO_DECODABLE{"!$&'()*+;="};
inline constexpr CharSet USERINFO_RAW{":,"};
inline constexpr CharSet QUERY_RAW{"+;&=[]"};
inline constexpr CharSet FRAGMENT_DECODABLE{"!$&'()*+,;=:/?@"};
inline constexpr CharSet FRAGMENT_RAW{"[]"};
inline constexpr CharSet PATH_KEEP{"!$&'()*,;=:"};
inline constexpr CharSet PATH_KEEP_PLUS{"!$&'()*,;=:+"};
inline constexpr CharSet MEDIA_TYPE_KEEP{"!$&'()*+=;:@/[]\""};
inline constexpr CharSet NONE{};

// Segment encodings of Path::appendText.
enum PathForm { PATH_RAW, PATH_ESCAPED, PATH_CANONICAL, PATH_USER };

inline void appendEscape(std::string& out, unsigned char c)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    char buf[3] = {'%', HEX[c >> 4], HEX[c & 15]};
    out.append(buf, 3);
}

// Position just past the "]]" closing a bracket run that starts at pos, or npos when no run starts there.
size_t bracketRunEnd(std::string_view text, size_t pos);

// Append forms of the public escaping functions (same rules, sets precomputed).
void escapeAppend(std::string& out, std::string_view text, const CharSet& keep, bool bracketMode);
bool unescapeAppend(std::string& out, std::string_view text, bool bracketMode);
void normalizeAppend(std::string& out, std::string_view text, const CharSet& decodable, const CharSet& rawOnly,
                     bool bracketMode);
void smartEscapeAppend(std::string& out, std::string_view text, const CharSet& escape, bool bracketMode);
void smartUnescapeAppend(std::string& out, std::string_view text, const CharSet& keepEscaped, bool bracketMode);
bool validEscaping(std::string_view text, bool bracketMode);

} // namespace uri_detail
