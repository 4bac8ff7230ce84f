// C-locale number conversion for the attribute readers: strtod/strtof/strtol with the "C"
// grammar whatever the process locale. Internal to device/svglib/style; any thread.
//
// strtodC and strtofC read the plain decimal form (sign, up to 19 significant digits, point,
// exponent) themselves when the value is one correctly rounded operation on exact operands
// (Clinger's fast path: mantissa and power of ten both exact), which is what strtod's own
// correctly rounded result is then too; everything else (more digits, large exponents, leading
// blanks, hex, inf, nan, no digits) goes to strtod_l. Same value bits and end pointer either
// way; attribute numbers are nearly always the short kind. strtolC likewise reads up to 18
// digits itself.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace svg::internal {

// The "C" locale object, made once and kept for the life of the process.
locale_t cLocale();

namespace cnumber {

// A decimal number as written: mantissa digits without the point, the power of ten to apply.
struct Decimal {
    uint64_t mantissa = 0;
    int64_t exponent = 0;
    bool negative = false;
    const char* end = nullptr;
};

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// False when the text is not of the plain form with at most 19 significant digits: the full
// reader decides then.
inline bool scanDecimal(const char* s, Decimal& d)
{
    const char* p = s;
    if (*p == '-' || *p == '+') {
        d.negative = *p == '-';
        ++p;
    }
    // Hex floats and "0x" alone are strtod's.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        return false;
    int significant = 0;
    bool anyDigit = false;
    int64_t fractionDigits = 0;
    for (; isDigit(*p); ++p) {
        anyDigit = true;
        if (significant == 0 && *p == '0')
            continue;
        if (++significant > 19)
            return false;
        d.mantissa = d.mantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (*p == '.') {
        ++p;
        for (; isDigit(*p); ++p) {
            anyDigit = true;
            ++fractionDigits;
            if (significant == 0 && *p == '0')
                continue;
            if (++significant > 19)
                return false;
            d.mantissa = d.mantissa * 10 + static_cast<uint64_t>(*p - '0');
        }
    }
    if (!anyDigit)
        return false; // ".", "", "-", blanks, inf, nan
    int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (*q == '-' || *q == '+') {
            negativeExponent = *q == '-';
            ++q;
        }
        if (isDigit(*q)) {
            for (; isDigit(*q); ++q)
                if (exponent < 100000)
                    exponent = exponent * 10 + (*q - '0');
            if (negativeExponent)
                exponent = -exponent;
            p = q;
        } // else "1e", "1e+": the exponent is not part of the number
    }
    d.exponent = exponent - fractionDigits;
    d.end = p;
    return true;
}

inline constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr float kPow10f[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The fast path; false leaves the text to strtod_l/strtof_l.
template <class T> inline bool fastRead(const char* s, T& value, char** end)
{
    constexpr bool isDouble = sizeof(T) == sizeof(double);
    constexpr uint64_t kMaxExactMantissa = isDouble ? (uint64_t(1) << 53) : (uint64_t(1) << 24);
    constexpr int64_t kMaxExactPower = isDouble ? 22 : 10;
    Decimal d;
    if (!scanDecimal(s, d))
        return false;
    T v;
    if (d.mantissa == 0) {
        v = d.negative ? -T(0) : T(0);
    } else if (d.mantissa <= kMaxExactMantissa && d.exponent >= -kMaxExactPower && d.exponent <= kMaxExactPower) {
        // Signed before the operation, so directed rounding modes round the signed value.
        const T m = d.negative ? -static_cast<T>(d.mantissa) : static_cast<T>(d.mantissa);
        const T power = isDouble ? static_cast<T>(kPow10[d.exponent < 0 ? -d.exponent : d.exponent])
                                 : static_cast<T>(kPow10f[d.exponent < 0 ? -d.exponent : d.exponent]);
        v = d.exponent < 0 ? m / power : m * power;
    } else {
        return false;
    }
    value = v;
    if (end)
        *end = const_cast<char*>(d.end);
    return true;
}

} // namespace cnumber

inline double strtodC(const char* s, char** end)
{
    double v;
    if (cnumber::fastRead(s, v, end))
        return v;
    return strtod_l(s, end, cLocale());
}
inline float strtofC(const char* s, char** end)
{
    float v;
    if (cnumber::fastRead(s, v, end))
        return v;
    return strtof_l(s, end, cLocale());
}
inline long strtolC(const char* s, char** end)
{
    // Up to 18 digits cannot overflow a long: read here; blanks, longer texts and no digits
    // are strtol_l's.
    const char* p = s;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (cnumber::isDigit(*p)) {
        const char* digits = p;
        long v = 0;
        for (; cnumber::isDigit(*p) && p - digits < 18; ++p)
            v = v * 10 + (*p - '0');
        if (!cnumber::isDigit(*p)) {
            if (end)
                *end = const_cast<char*>(p);
            return negative ? -v : v;
        }
    }
    return strtol_l(s, end, 10, cLocale());
}

} // namespace svg::internal
