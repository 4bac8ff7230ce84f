// HTTP header names: ci_char_traits (ASCII a-z folded to upper case, nothing else), ci_string and
// the ordered header table keyed by it. Value types; header-only; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>

struct ci_char_traits : public std::char_traits<char> {
    static constexpr char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
    static constexpr bool eq(char a, char b) { return fold(a) == fold(b); }
    static constexpr bool lt(char a, char b)
    {
        return static_cast<unsigned char>(fold(a)) < static_cast<unsigned char>(fold(b));
    }
    static constexpr int compare(const char* a, const char* b, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (lt(a[i], b[i]))
                return -1;
            if (lt(b[i], a[i]))
                return 1;
        }
        return 0;
    }
    static constexpr const char* find(const char* s, size_t n, char c)
    {
        for (size_t i = 0; i < n; ++i)
            if (eq(s[i], c))
                return s + i;
        return nullptr;
    }
};

using ci_string = std::basic_string<char, ci_char_traits>;

// Header name to value, iterated in case-insensitive name order.
using HttpHeaderMap = std::map<ci_string, std::string>;

inline ci_string to_ci(const std::string& s)
{
    return ci_string(s.data(), s.size());
}

inline std::string from_ci(const ci_string& s)
{
    return std::string(s.data(), s.size());
}
