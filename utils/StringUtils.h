// String helpers over std::string (UTF-8 everywhere): printf-style formatting, case mapping,
// trims, split/join, hex, number parsing. Stateless; any thread.
// White space in these helpers is any byte from 0 to 32.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <forward_list>
#include <list>
#include <locale>
#include <set>
#include <string>
#include <vector>


// printf-style formatting; the empty string when memory runs out. A "%c" of 0 ends the text. An
// encoding error (e.g. "%ls" of a wide character the C library cannot convert) ends the
// formatting at once: the result is what was formatted before it.
std::string strfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string strvfmt(const char* format, va_list args);

// Byte-wise case mapping through the locale's ctype facet (multi-byte characters stay as they are
// in the classic locale).
std::string toupper(const std::string& s, const std::locale& locale);
std::string tolower(const std::string& s, const std::locale& locale);
// Keep literals away from std::toupper/std::tolower(charT, locale), which ADL would pick.
inline std::string toupper(const char* s, const std::locale& locale)
{
    return toupper(std::string(s), locale);
}
inline std::string tolower(const char* s, const std::locale& locale)
{
    return tolower(std::string(s), locale);
}
bool equalsUpCase(const std::string& a, const std::string& b, const std::locale& locale);
bool equalsLowCase(const std::string& a, const std::string& b, const std::locale& locale);

// Case-insensitive ordering for maps and sets: upper-case forms compared as signed bytes, so
// bytes from 128 up sort before ASCII; a prefix sorts first.
class StringCompareNoCase {
public:
    explicit StringCompareNoCase(const std::locale& locale = std::locale::classic());
    bool operator()(const std::string& a, const std::string& b) const;

    struct ChCmp {
        const std::ctype<char>* ct;
        bool operator()(char a, char b) const
        {
            return static_cast<signed char>(ct->toupper(a)) < static_cast<signed char>(ct->toupper(b));
        }
    };

private:
    std::locale m_locale;
    const std::ctype<char>* m_pCtype; // owned by m_locale
};

// The C library's text for an errno value.
std::string stringerror(int errnum);

std::string trim(const std::string& s);
// Drops leading blank lines (blanks before the first text on its own line stay) and trailing
// white space.
std::string trimNL(const std::string& s);
// The words of the text joined by single blanks.
std::string trimAndStrip(const std::string& s);
// True when every byte is white space (so for the empty string).
bool isWhiteSpace(const std::string& s);

// Cut at every separator; every piece counts, empty ones included ("a,,b," gives four). The
// container is cleared first; an empty input gives no piece. The forward list receives each piece
// at its front (reverse order); the set keeps one copy of each distinct piece.
void split(const std::string& s, std::vector<std::string>& out, char separator, bool trimPieces = false);
void split(const std::string& s, std::list<std::string>& out, char separator, bool trimPieces = false);
void split(const std::string& s, std::forward_list<std::string>& out, char separator, bool trimPieces = false);
void split(const std::string& s, std::set<std::string>& out, char separator, bool trimPieces = false);

std::string join(const std::vector<std::string>& parts, const std::string& separator);
std::string join(const std::list<std::string>& parts, const std::string& separator);
std::string join(const std::forward_list<std::string>& parts, const std::string& separator);

// The value of one hexadecimal digit of either case, or -1.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// Hex pairs to bytes, high nibble first; empty on an odd length or any non-hex character.
std::vector<unsigned char> fromBase16(const std::string& s);
// Lower-case hex, two characters per byte, high nibble first.
std::string toBase16(const unsigned char* data, std::size_t size);
inline std::string toBase16(const std::vector<unsigned char>& data)
{
    return toBase16(data.data(), data.size());
}
template <std::size_t N> std::string toBase16(const std::array<unsigned char, N>& data)
{
    return toBase16(data.data(), N);
}
template <std::size_t N> std::string toBase16(const unsigned char (&data)[N])
{
    return toBase16(data, N);
}

// strtod in the C locale, whatever the process locale: "1.5" is one and a half everywhere.
double strtodC(const char* text, char** end);

// True when strtod consumes the whole, non-empty string; on false the output is 0.
bool from_string(const std::string& s, double& out);
// As above, and the value must lie from the smallest positive normal float to the largest float.
bool from_string(const std::string& s, float& out);
