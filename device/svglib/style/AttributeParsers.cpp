/*
 * Turns NUL-terminated attribute text into numbers, identifiers, ids and url() references, and
 * writes float lists back as text. The cursor readers work on a local pointer and store it in the
 * caller's cursor when they finish, so where the cursor stands after a failure is part of each
 * one's contract. Numeric reading goes through internal::strtodC and internal::strtolC, with an
 * end pointer equal to the start meaning that no number was there. The functors at the end take
 * plain text instead of a cursor and ignore what follows the value. No state is kept between
 * calls.
 */
#include "device/svglib/style/AttributeParsers.h"

#include <climits>
#include <cmath>

#include "device/svglib/style/internal/CFormat.h"
#include "device/svglib/style/internal/CNumber.h"
#include "utils/Unicode.h"

namespace svg {

namespace {

const char* skipWsp(const char* p)
{
    while (isWsp(*p))
        ++p;
    return p;
}

// Length of the valid UTF-8 sequence of two or more bytes at p, or 0.
int multibyteLength(const char* p, unsigned int* codePoint)
{
    const unsigned char lead = static_cast<unsigned char>(*p);
    int n = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        n = 4;
    else
        return 0;
    for (int i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80)
            return 0; // also stops at the NUL
    // The byte tests above check only the shape of the sequence; a zero from utf8Peek rejects it
    // as well.
    const unsigned int cp = utf8Peek(p);
    if (cp == 0)
        return 0;
    *codePoint = cp;
    return n;
}

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A CSS escape at p (a backslash); on success p moves past it and the code point is returned.
bool readEscape(const char*& p, unsigned int& codePoint)
{
    const char* q = p + 1;
    // Up to six hex digits form the code point, at most 24 bits, so v cannot overflow. For "\41 b"
    // v becomes 4 * 16 + 1 = 65, the letter A.
    if (isLowerHex(*q)) {
        unsigned int v = 0;
        int digits = 0;
        while (digits < 6 && isLowerHex(*q)) {
            v = v * 16 + static_cast<unsigned int>(*q <= '9' ? *q - '0' : *q - 'a' + 10);
            ++q;
            ++digits;
        }
        // One white-space character ends the hex form and belongs to the escape. It lets a
        // following hex digit or letter stay ordinary text, so "\41 b" reads on as "Ab".
        if (isWsp(*q))
            ++q;
        codePoint = v;
        p = q;
        return true;
    }
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c >= 0x20 && c <= 0x7E) {
        codePoint = c;
        p = q + 1;
        return true;
    }
    unsigned int cp = 0;
    const int n = multibyteLength(q, &cp);
    if (n > 0) {
        codePoint = cp;
        p = q + n;
        return true;
    }
    // A backslash before the NUL, a control character or malformed UTF-8 is no escape; p has not
    // moved, so the caller can stop in front of the backslash.
    return false;
}

void appendCodePoint(unsigned int cp, std::string& out)
{
    if (cp == 0)
        return; // a NUL would cut the identifier short wherever it is used as C text
    if (cp <= 127)
        out.push_back(static_cast<char>(cp));
    else
        utf8Append(cp, out); // surrogates and values above U+10FFFF are dropped
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool parseFloat(const char*& cursor, double& out)
{
    // The cursor moves past the leading blanks even on failure, while the output is written only
    // once a number was read.
    const char* p = skipWsp(cursor);
    char* end = nullptr;
    const double v = internal::strtodC(p, &end);
    if (end == p) {
        cursor = p;
        return false;
    }
    out = v;
    cursor = skipWsp(end);
    return true;
}

bool parseFloat(const char*& cursor, float& out)
{
    // The local must be a double: it selects the double overload, where a float would call this
    // function again without end.
    double v = 0;
    if (!parseFloat(cursor, v))
        return false;
    out = static_cast<float>(v);
    return true;
}

bool parseInt(const char*& cursor, int& out)
{
    const char* p = skipWsp(cursor);
    char* end = nullptr;
    const long v = internal::strtolC(p, &end);
    if (end == p) {
        cursor = p;
        return false;
    }
    // Clamped before narrowing, so with a 64-bit long "3000000000" gives 2147483647 instead of a
    // wrapped value.
    out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    cursor = skipWsp(end);
    return true;
}

bool parseFloatDoNotSkipSpacesAtEnd(const char*& cursor, float& out)
{
    const char* p = skipWsp(cursor);
    char* end = nullptr;
    const double v = internal::strtodC(p, &end);
    if (end == p) {
        cursor = p;
        return false;
    }
    out = static_cast<float>(v);
    cursor = end;
    return true;
}

bool parseFloat(std::string text, float& out)
{
    // The named pointer matters. A temporary such as text.c_str() cannot bind to the cursor
    // reference, so passing it directly would convert it to a string and select this overload
    // again.
    const char* p = text.c_str();
    float v = 0;
    if (!parseFloat(p, v) || *p != '\0')
        return false;
    out = v;
    return true;
}

bool parseCommaWsp(const char*& cursor)
{
    const char* p = cursor;
    if (*p == ',') {
        cursor = skipWsp(p + 1);
        return true;
    }
    if (!isWsp(*p))
        return false;
    // At most one comma is taken: " , 5" leaves the cursor at the 5, but ",,5" leaves it at the
    // second comma.
    p = skipWsp(p);
    if (*p == ',')
        p = skipWsp(p + 1);
    cursor = p;
    return true;
}

bool parseCoordinate(const char*& cursor, float* out)
{
    char* end = nullptr;
    const double v = internal::strtodC(cursor, &end);
    if (end == cursor)
        return false;
    *out = static_cast<float>(v);
    cursor = end;
    return true;
}

bool parseCoordinatePair(const char*& cursor, float* x, float* y)
{
    char* end = nullptr;
    const double vx = internal::strtodC(cursor, &end);
    if (end == cursor)
        return false;
    // The separator is optional because a sign or a second point also ends a number: "10-5" reads
    // as 10 and -5, "1.5.5" as 1.5 and 0.5.
    const char* p = skipWsp(end);
    if (*p == ',')
        p = skipWsp(p + 1);
    // Stored before the second number is tried, so a caller that gets false can tell a lone number
    // (cursor moved) from no number (cursor unchanged).
    cursor = p;
    const double vy = internal::strtodC(p, &end);
    if (end == p)
        return false;
    *x = static_cast<float>(vx);
    *y = static_cast<float>(vy);
    cursor = end;
    return true;
}

bool parseIdent(const char*& cursor, std::string& out)
{
    out.clear();
    const char* p = cursor;
    unsigned int cp = 0;
    if (isAsciiLetter(*p)) {
        out.push_back(*p++);
    } else if (*p == '\\') {
        if (!readEscape(p, cp))
            return false;
        appendCodePoint(cp, out);
    } else if (const int n = multibyteLength(p, &cp); n > 0) {
        // The original bytes are copied as they stand; cp matters only for escapes, which have to
        // be encoded.
        out.append(p, static_cast<size_t>(n));
        p += n;
    } else {
        return false;
    }
    for (;;) {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || isDigit(c) || c == '-') {
            out.push_back(c);
            ++p;
        } else if (c == '\\') {
            // After the first character a bad escape ends the identifier instead of failing it,
            // and the cursor stays on the backslash.
            if (!readEscape(p, cp))
                break;
            appendCodePoint(cp, out);
        } else if (const int n = multibyteLength(p, &cp); n > 0) {
            out.append(p, static_cast<size_t>(n));
            p += n;
        } else {
            break;
        }
    }
    cursor = p;
    return true;
}

bool parseIdValue(const char*& cursor, std::string& out)
{
    out.clear();
    const char* p = cursor;
    // The cast is needed because char may be signed, and then no char would ever compare as 0x80
    // or more.
    const auto isHigh = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (isAsciiLetter(*p) || *p == '_' || isHigh(*p)) {
        // High bytes are copied one by one with no UTF-8 check, so a multibyte character passes
        // through whole.
        out.push_back(*p++);
    } else if (*p == '\\' && p[1] != '\0') {
        // Unlike in parseIdent, a backslash only quotes the next byte and has no hex form: "a\.b"
        // gives "a.b" and "\41" gives "41". The test for a NUL keeps the step of two from passing
        // the end of the text.
        out.push_back(p[1]);
        p += 2;
    } else {
        return false;
    }
    for (;;) {
        const char c = *p;
        if (isAsciiLetter(c) || isDigit(c) || c == '_' || isHigh(c)) {
            out.push_back(c);
            ++p;
        } else if (c == '\\' && p[1] != '\0') {
            out.push_back(p[1]);
            p += 2;
        } else {
            break;
        }
    }
    cursor = p;
    return true;
}

bool parseFuncXMLRI(const char*& cursor, std::string& out)
{
    const char* p = skipWsp(cursor);
    // The comparisons stop at the first mismatch, so text shorter than three characters is not
    // read beyond its NUL.
    if (p[0] != 'u' || p[1] != 'r' || p[2] != 'l') {
        cursor = p;
        return false;
    }
    p = skipWsp(p + 3);
    if (*p != '(') {
        cursor = p;
        return false;
    }
    p = skipWsp(p + 1);
    const char* start = p;
    // The IRI ends at white space or ")", and quotes get no special treatment. "url( #a )" gives
    // "#a", and "url()" succeeds with an empty IRI.
    while (*p != '\0' && *p != ')' && !isWsp(*p))
        ++p;
    out.assign(start, static_cast<size_t>(p - start));
    p = skipWsp(p);
    if (*p != ')') {
        cursor = p;
        return false;
    }
    cursor = skipWsp(p + 1);
    return true;
}

bool parseFuncXMLRI(const std::string& text, std::string& out)
{
    const char* p = text.c_str();
    // Trailing text gives false although out already holds the IRI.
    return parseFuncXMLRI(p, out) && *p == '\0';
}

std::string toString(const vector<float>& values)
{
    std::string s;
    for (uint64_t i = 0; i < values.count(); ++i) {
        if (i > 0)
            s += ", ";
        s += internal::cfmt("%.4f", static_cast<double>(values[i]));
    }
    return s;
}

namespace {

// A number read by the conversion itself (its own leading white-space skip), then whether
// optional white space and "%" follow.
bool readNumberPercent(const char* text, double& value, const char** rest, bool& percent)
{
    char* end = nullptr;
    value = internal::strtodC(text, &end);
    if (end == text)
        return false;
    // Blanks may stand between number and sign, so "50 %" counts as a percentage.
    const char* p = skipWsp(end);
    percent = *p == '%';
    *rest = percent ? p + 1 : p;
    return true;
}

} // namespace

bool ParseNumber::operator()(const char* text, float& out) const
{
    double v = 0;
    const char* rest = nullptr;
    bool percent = false;
    if (!readNumberPercent(text, v, &rest, percent))
        return false;
    out = static_cast<float>(v);
    if (percent)
        out *= 0.01f;
    return true;
}

bool ParseInteger::operator()(const char* text, int& out) const
{
    char* end = nullptr;
    const long v = internal::strtolC(text, &end);
    if (end == text) {
        // Unlike parseInt, a failure overwrites the output.
        out = 0;
        return false;
    }
    out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

bool ParseOpacityValue::operator()(const char* text, float& out) const
{
    double v = 0;
    const char* rest = nullptr;
    bool percent = false;
    if (!readNumberPercent(text, v, &rest, percent)) {
        out = 1;
        return false;
    }
    float f = static_cast<float>(v);
    if (percent)
        f *= 0.01f;
    // NaN compares false both ways; it must not leak into an opacity.
    out = !(f >= 0) ? 0.f : f > 1 ? 1.f : f;
    return true;
}

bool ParseSoundLevel::operator()(const char* text, float& out) const
{
    char* end = nullptr;
    const double v = internal::strtodC(text, &end);
    if (end != text) {
        const char* p = skipWsp(end);
        if (*p == '%') {
            out = static_cast<float>(v * 0.01);
            return true;
        }
        if (p[0] == 'd' && p[1] == 'B') {
            // Decibels become an amplitude gain, 10^(v/20), written as exp(v / 20 * ln 10): 20dB
            // gives 10, 0dB gives 1 and -20dB gives 0.1.
            out = static_cast<float>(std::exp(v * 0.05 * 2.302585092994046));
            return true;
        }
    }
    // A bare number with no unit ends here too, as does "dB" in any other letter case.
    out = 1;
    return false;
}

} // namespace svg
