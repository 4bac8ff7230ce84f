/*
 * Parses lists of code-point spans into a set whose members add keeps disjoint and non-adjacent.
 * parse splits the list, parseUnicodeSpan turns the part after U+ into numbers, and add folds each
 * span into the set. That separation is what keeps the set's overlap-based ordering consistent.
 */
#include "device/svglib/style/UnicodeRange.h"

#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/StyleLimits.h"

namespace svg {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int64_t saturate(int64_t v)
{
    return v > limits::kMaxUnicodeSpanValue ? limits::kMaxUnicodeSpanValue : v;
}

// Saturating after each digit keeps v * 16 + d far inside 64 bits; no digits at all read as 0.
int64_t readHex(const char*& p)
{
    int64_t v = 0;
    for (int d; (d = hexDigit(*p)) >= 0; ++p)
        v = saturate(v * 16 + d);
    return v;
}

} // namespace

bool parseUnicodeSpan(const char*& cursor, UnicodeSpan& out)
{
    const char* p = cursor;
    int64_t first = readHex(p);
    int64_t last = first;
    if (*p == '?') {
        while (*p == '?') {
            first = saturate(first * 16);
            last = saturate(last * 16 + 15);
            ++p;
        }
    } else {
        // Looks ahead on a copy, so blanks that no minus sign follows stay unread for the caller.
        const char* q = p;
        while (isWsp(*q))
            ++q;
        if (*q == '-') {
            ++q;
            while (isWsp(*q))
                ++q;
            last = readHex(q);
            p = q;
        }
    }
    cursor = p;
    out.first = static_cast<int32_t>(first);
    out.last = static_cast<int32_t>(last);
    return first <= last;
}

bool UnicodeRange::parse(const char* text)
{
    clear();
    const char* p = text;
    for (;;) {
        while (isWsp(*p))
            ++p;
        if (*p == 'U' || *p == 'u') {
            if (p[1] != '+')
                return false;
            p += 2;
            UnicodeSpan span;
            if (!parseUnicodeSpan(p, span))
                return false;
            add(span.first, span.last);
            while (isWsp(*p))
                ++p;
        }
        if (*p != ',')
            break;
        ++p;
    }
    return *p == '\0';
}

void UnicodeRange::add(int32_t first, int32_t last)
{
    // Widen the probe by one on each side so adjacent spans are found and merged too.
    const int32_t lo = first > INT32_MIN ? first - 1 : first;
    const int32_t hi = last < INT32_MAX ? last + 1 : last;
    // Finds the first span ending at lo or later. With 41-5A stored, adding 5B-60 probes from 5A
    // and merges to 41-60.
    auto it = lower_bound(UnicodeSpan{lo, lo});
    while (it != end() && it->first <= hi) {
        if (it->first < first)
            first = it->first;
        if (it->last > last)
            last = it->last;
        it = erase(it);
    }
    insert(UnicodeSpan{first, last});
}

} // namespace svg
