/*
 * Checks svg::UnicodeRange both through its text form and through direct additions, comparing the
 * stored spans as plain first/last pairs. The parse table covers merging of touching spans,
 * replacement of earlier content, and the spans that remain when parsing fails part way.
 */
#include "device/svglib/style/UnicodeRange.h"

#include <vector>

#include <gtest/gtest.h>

using namespace svg;

namespace {

std::vector<std::pair<int32_t, int32_t>> spans(const UnicodeRange& r)
{
    std::vector<std::pair<int32_t, int32_t>> v;
    for (const UnicodeSpan& s : r)
        v.emplace_back(s.first, s.last);
    return v;
}

using Spans = std::vector<std::pair<int32_t, int32_t>>;

TEST(UnicodeRangeTest, parsesListsAndMergesAdjacentSpans)
{
    struct Case {
        const char* text;
        bool ok;
        Spans spans;
    } cases[] = {
        {"U+0-7F, U+80", true, {{0, 0x80}}},
        {"U+41-45,U+46", true, {{0x41, 0x46}}},
        {"u+4??", true, {{0x400, 0x4FF}}},
        {"U+20 - 2F , U+100", true, {{0x20, 0x2F}, {0x100, 0x100}}},
        {"", true, {}},
        {"U+20-10", false, {}},
        {"U+41,U+50-40", false, {{0x41, 0x41}}},
        {"U41", false, {}},
        {"U+41 x", false, {{0x41, 0x41}}},
        {"U+FFFFFFFFFFFF", true, {{0x7FFFFFFF, 0x7FFFFFFF}}},
    };
    for (const Case& c : cases) {
        UnicodeRange r;
        r.add(1, 2); // emptied by parse
        EXPECT_EQ(r.parse(c.text), c.ok) << c.text;
        EXPECT_EQ(spans(r), c.spans) << c.text;
    }
}

TEST(UnicodeRangeTest, addSwallowsOverlapsAndFindsContainingSpans)
{
    UnicodeRange r;
    r.add(10, 20);
    r.add(30, 40);
    r.add(50, 60);
    // Bridges all three spans: 15 lies in 10-20 and 52 in 50-60, so 10-60 is left as one.
    r.add(15, 52);
    EXPECT_EQ(spans(r), (Spans{{10, 60}}));
    // 61 stays free, so this span remains separate until 61 itself is added below.
    r.add(62, 70);
    EXPECT_EQ(spans(r), (Spans{{10, 60}, {62, 70}}));
    EXPECT_TRUE(r.contains(65));
    EXPECT_FALSE(r.contains(61));
    r.add(61, 61);
    EXPECT_EQ(spans(r), (Spans{{10, 70}}));
}

} // namespace
