// svg::UnicodeSpan and svg::UnicodeRange: code-point spans of SVG font kerning (u1/u2).
// Value types. Spans order by "A.last < B.first", so overlapping spans are equivalent and a
// one-point span {c, c} finds the span that contains c.
#pragma once

#include <cstdint>
#include <set>

namespace svg {

struct UnicodeSpan {
    int32_t first = 0;
    int32_t last = 0; // inclusive

    friend bool operator<(const UnicodeSpan& a, const UnicodeSpan& b) { return a.last < b.first; }
};

// Reads a span after "U+": hexadecimal digits, "?" wildcards or "-" and a last value.
// False when first > last. The cursor ends after the span (white space after it not skipped).
bool parseUnicodeSpan(const char*& cursor, UnicodeSpan& out);

class UnicodeRange : public std::set<UnicodeSpan> {
public:
    // Comma-separated "U+..." items; spans read before a failure stay in the set.
    bool parse(const char* text);
    // Inserts [first, last], merging every overlapping or adjacent span.
    void add(int32_t first, int32_t last);
    bool contains(int32_t codePoint) const { return find(UnicodeSpan{codePoint, codePoint}) != end(); }
};

} // namespace svg
