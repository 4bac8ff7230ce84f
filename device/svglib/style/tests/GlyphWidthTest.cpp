/*
 * Checks GlyphWidth, a map from spans of code points to lists of widths, filled by parse or add.
 * Spans in it never overlap, since a later one cuts those it meets.
 */
#include "device/svglib/style/GlyphWidth.h"

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"
#include "device/svglib/style/AttributeParsers.h"

using namespace svg;

namespace {

class GlyphWidthTest : public CommaLocaleTest {};

// Looks up a single code point as a span of length one, which matches whichever stored span
// contains it. An empty result means that no span does.
std::vector<float> widthsAt(const GlyphWidth& g, int32_t cp)
{
    auto it = g.find(UnicodeSpan{cp, cp});
    if (it == g.end())
        return {};
    return std::vector<float>(it->second.begin(), it->second.end());
}

TEST_F(GlyphWidthTest, spansKeepAsManyWidthsAsTheyHoldCodePoints)
{
    GlyphWidth g;
    ASSERT_TRUE(g.parse("U+41 500"));
    EXPECT_EQ(widthsAt(g, 0x41), std::vector<float>{500});
    // The span holds two code points, so the third width is dropped.
    ASSERT_TRUE(g.parse("U+41-42 1 2 3"));
    EXPECT_EQ(widthsAt(g, 0x42), (std::vector<float>{1, 2}));
    // An item without a span covers 0 to 2147483647. The size of 1 shows that parse replaces the
    // earlier content.
    ASSERT_TRUE(g.parse("10.5 20"));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g.begin()->first.first, 0);
    EXPECT_EQ(g.begin()->first.last, 2147483647);
    EXPECT_EQ(widthsAt(g, 7), (std::vector<float>{10.5f, 20}));
    EXPECT_FALSE(g.parse("U+41 x"));
    // No decimal comma: the comma starts a second item whose span is every code point.
    ASSERT_TRUE(g.parse("U+41 1,5"));
    EXPECT_EQ(widthsAt(g, 0x41), std::vector<float>{5});
}

TEST_F(GlyphWidthTest, addCutsOverlapsAndKeepsTheOuterParts)
{
    GlyphWidth g;
    vector<float> a, b;
    a.push_back(1);
    b.push_back(2);
    g.add(10, 20, a);
    // The new span splits the old one into 10-14 and 18-20, both keeping width 1, around 15-17
    // with width 2.
    g.add(15, 17, b);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(widthsAt(g, 12), std::vector<float>{1});
    EXPECT_EQ(widthsAt(g, 16), std::vector<float>{2});
    EXPECT_EQ(widthsAt(g, 19), std::vector<float>{1});
    EXPECT_EQ(g.find(UnicodeSpan{18, 18})->first.first, 18);
}

TEST_F(GlyphWidthTest, floatListTextUsesFourDecimalsAndAPoint)
{
    vector<float> v;
    EXPECT_EQ(toString(v), "");
    v.push_back(1);
    v.push_back(2.5f);
    EXPECT_EQ(toString(v), "1.0000, 2.5000");
}

} // namespace
