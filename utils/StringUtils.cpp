/*
 * Formats, maps, cuts, joins and converts byte strings, returning new strings or filling the
 * caller's container. The overloads for the different containers are thin: split feeds each piece
 * from one cutter to a small inserter, and join goes through one template. Number parsing runs
 * through strtod bound to a "C" locale handle, the only object the calls share. Failures come back
 * as an empty result or false.
 */
#include "utils/StringUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

// Formats into a 512-byte buffer and repeats once the needed length is known. A text of 600 bytes
// makes the first pass return 600, so the second runs with 601.
std::string strvfmt(const char* format, va_list args)
{
    std::string buf;
    size_t size = 512;
    try {
        for (;;) {
            buf.resize(size);
            va_list copy;
            // vsnprintf uses up the list it is given, and a second pass needs the arguments again.
            va_copy(copy, args);
            int n = vsnprintf(buf.data(), size, format, copy);
            va_end(copy);
            if (n < 0) {
                // An encoding error fails the same way at every size: what was written stands.
                buf.resize(strnlen(buf.data(), size));
                return buf;
            }
            // n leaves out the closing NUL, so n equal to size is already cut short: 512 bytes of
            // text need 513.
            if (static_cast<size_t>(n) >= size) {
                size = static_cast<size_t>(n) + 1;
                continue;
            }
            // A "%c" of 0 ends the text there.
            buf.resize(buf.find('\0') == std::string::npos ? static_cast<size_t>(n) : buf.find('\0'));
            return buf;
        }
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::string strfmt(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = strvfmt(format, args);
    va_end(args);
    return s;
}

namespace {

inline bool isWS(char c)
{
    // Where char is signed, bytes from 128 up would be negative and pass as blanks without the
    // cast, and trimming would cut into UTF-8 characters.
    return static_cast<unsigned char>(c) <= 32;
}

// Measures first so that the result is allocated once. The parts are counted by hand because
// std::forward_list has no size().
template <typename Container> std::string joinAll(const Container& parts, const std::string& separator)
{
    size_t total = 0;
    size_t count = 0;
    for (const std::string& p : parts) {
        total += p.size();
        ++count;
    }
    if (count == 0)
        return std::string();
    // The separator stands only between parts: "a" and "b" with ", " need 2 + 2 * 1 = 4 bytes. The
    // count is at least 1 here, so the subtraction cannot wrap.
    total += separator.size() * (count - 1);
    if (total == 0)
        return std::string();
    std::string out;
    out.reserve(total);
    bool first = true;
    for (const std::string& p : parts) {
        if (!first)
            out += separator;
        out += p;
        first = false;
    }
    return out;
}

// Calls add(piece) for every piece in input order.
template <typename Add> void splitInto(const std::string& s, char separator, bool trimPieces, Add add)
{
    if (s.empty())
        return;
    size_t start = 0;
    for (;;) {
        // After a final separator start equals s.size(); find then returns npos and substr gives
        // an empty piece, which is why "a," yields "a" and "".
        size_t pos = s.find(separator, start);
        std::string piece = s.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        add(trimPieces ? trim(piece) : std::move(piece));
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
}

} // namespace

std::string toupper(const std::string& s, const std::locale& locale)
{
    const auto& ct = std::use_facet<std::ctype<char>>(locale);
    std::string out(s);
    ct.toupper(out.data(), out.data() + out.size());
    return out;
}

std::string tolower(const std::string& s, const std::locale& locale)
{
    const auto& ct = std::use_facet<std::ctype<char>>(locale);
    std::string out(s);
    ct.tolower(out.data(), out.data() + out.size());
    return out;
}

// Comparing the sizes first is valid because the facet maps one byte to one byte, so case mapping
// never changes a length.
bool equalsUpCase(const std::string& a, const std::string& b, const std::locale& locale)
{
    if (a.size() != b.size())
        return false;
    const auto& ct = std::use_facet<std::ctype<char>>(locale);
    for (size_t i = 0; i < a.size(); ++i)
        if (ct.toupper(a[i]) != ct.toupper(b[i]))
            return false;
    return true;
}

bool equalsLowCase(const std::string& a, const std::string& b, const std::locale& locale)
{
    if (a.size() != b.size())
        return false;
    const auto& ct = std::use_facet<std::ctype<char>>(locale);
    for (size_t i = 0; i < a.size(); ++i)
        if (ct.tolower(a[i]) != ct.tolower(b[i]))
            return false;
    return true;
}

// The facet is taken from the member, not the parameter, because it lives only as long as a locale
// holding it. m_locale must therefore stay declared before m_pCtype. Copies of the comparer stay
// valid, since a copied locale shares its facets.
StringCompareNoCase::StringCompareNoCase(const std::locale& locale)
    : m_locale(locale), m_pCtype(&std::use_facet<std::ctype<char>>(m_locale))
{
}

bool StringCompareNoCase::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), ChCmp{m_pCtype});
}

std::string stringerror(int errnum)
{
    char buf[256];
    buf[0] = 0;
    // The returned pointer may refer to a constant text instead of buf, so buf itself must not be
    // used.
    return std::string(strerror_r(errnum, buf, sizeof buf)); // the GNU form returns the text
}

std::string trim(const std::string& s)
{
    // For a string of blanks only, b runs up to e, the second loop does nothing and the result is
    // empty.
    size_t b = 0, e = s.size();
    while (b < e && isWS(s[b]))
        ++b;
    while (e > b && isWS(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string trimNL(const std::string& s)
{
    size_t first = 0;
    while (first < s.size() && isWS(s[first]))
        ++first;
    if (first == s.size())
        return std::string();
    size_t start = 0;
    // Goes back from the first text byte to the line break nearest to it. In "\n  ab\n" the text
    // starts at 3, the break at 0 sets start to 1, and the result is "  ab". Without a break start
    // stays 0 and the indentation is kept.
    for (size_t i = first; i > 0; --i) {
        if (s[i - 1] == '\n' || s[i - 1] == '\r') {
            start = i;
            break;
        }
    }
    size_t e = s.size();
    while (e > first && isWS(s[e - 1]))
        --e;
    return s.substr(start, e - start);
}

std::string trimAndStrip(const std::string& s)
{
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isWS(s[i]))
            ++i;
        size_t b = i;
        while (i < s.size() && !isWS(s[i]))
            ++i;
        if (i > b) {
            // The blank goes in before a word and not after it, so trailing white space leaves
            // nothing behind: " a \t b " gives "a b".
            if (!out.empty())
                out += ' ';
            out.append(s, b, i - b);
        }
    }
    return out;
}

bool isWhiteSpace(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), isWS);
}

void split(const std::string& s, std::vector<std::string>& out, char separator, bool trimPieces)
{
    // Cleared before s is read, so s must not be an element of out.
    out.clear();
    splitInto(s, separator, trimPieces, [&](std::string&& p) { out.push_back(std::move(p)); });
}

void split(const std::string& s, std::list<std::string>& out, char separator, bool trimPieces)
{
    out.clear();
    splitInto(s, separator, trimPieces, [&](std::string&& p) { out.push_back(std::move(p)); });
}

void split(const std::string& s, std::forward_list<std::string>& out, char separator, bool trimPieces)
{
    out.clear();
    // Pushing at the front turns "a,b,c" into c, b, a.
    splitInto(s, separator, trimPieces, [&](std::string&& p) { out.push_front(std::move(p)); });
}

void split(const std::string& s, std::set<std::string>& out, char separator, bool trimPieces)
{
    out.clear();
    splitInto(s, separator, trimPieces, [&](std::string&& p) { out.insert(std::move(p)); });
}

std::string join(const std::vector<std::string>& parts, const std::string& separator)
{
    return joinAll(parts, separator);
}

std::string join(const std::list<std::string>& parts, const std::string& separator)
{
    return joinAll(parts, separator);
}

std::string join(const std::forward_list<std::string>& parts, const std::string& separator)
{
    return joinAll(parts, separator);
}

// A failure and an empty input both give an empty vector, so a caller that must tell them apart
// has to check the input. "4aF0" gives the bytes 0x4a and 0xf0.
std::vector<unsigned char> fromBase16(const std::string& s)
{
    std::vector<unsigned char> out;
    if (s.size() % 2 != 0)
        return out;
    out.reserve(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            return std::vector<unsigned char>();
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return out;
}

std::string toBase16(const unsigned char* data, std::size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return out;
}

namespace {

// Made once and never freed: the scans of every thread share it.
locale_t cLocale()
{
    // A local static is initialised by the first caller while others wait, so concurrent first
    // uses are fine.
    static const locale_t s_c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_c;
}

} // namespace

double strtodC(const char* text, char** end)
{
    return strtod_l(text, end, cLocale());
}

bool from_string(const std::string& s, double& out)
{
    const char* begin = s.c_str();
    char* end = nullptr;
    double v = strtodC(begin, &end);
    // The whole string, embedded NULs included, must be consumed.
    if (end == begin || static_cast<size_t>(end - begin) != s.size()) {
        out = 0;
        return false;
    }
    out = v;
    return true;
}

bool from_string(const std::string& s, float& out)
{
    out = 0;
    // Parsed as a double so that the range is checked before narrowing: converting a value beyond
    // float's range is undefined.
    double v;
    if (!from_string(s, v))
        return false;
    if (!(v >= 1.1754943508222875e-38 && v <= 3.4028234663852886e38)) // NaN fails too
        return false;
    out = static_cast<float>(v);
    return true;
}
