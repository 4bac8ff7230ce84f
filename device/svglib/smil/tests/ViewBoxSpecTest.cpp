/*
 * Checks how viewBox texts are read, added and kept apart from the process locale. A table of
 * texts goes through parse, which must either consume the whole text and set the value or fail and
 * leave it unchanged. Two further tests cover the cursor form, which stops after its own part of a
 * longer text, and the += operator.
 */
#include "device/svglib/smil/ViewBoxSpec.h"

#include "device/svglib/dom/tests/CommaLocale.h"

#include <gtest/gtest.h>

namespace {

using svg::ViewBoxSpec;

struct ViewBoxCase {
    const char* text;
    bool ok;
    bool none;
    float x, y, w, h;
};

class ViewBoxSpecTest : public ::testing::TestWithParam<ViewBoxCase> {};

TEST_P(ViewBoxSpecTest, readsTheWholeTextOrLeavesTheValueAlone)
{
    const ViewBoxCase& c = GetParam();
    ViewBoxSpec v;
    v.none = false;
    // No accepted row expects a 7, so a number that parse forgot to write shows up. The rows for
    // none expect zeros, so parse has to clear the four numbers as well as set the flag.
    v.x = 7;
    v.y = 7;
    v.width = 7;
    v.height = 7;
    const ViewBoxSpec before = v;
    ASSERT_EQ(v.parse(c.text), c.ok) << c.text;
    if (!c.ok) {
        EXPECT_EQ(v, before) << c.text;
        return;
    }
    EXPECT_EQ(v.none, c.none) << c.text;
    EXPECT_FLOAT_EQ(v.x, c.x) << c.text;
    EXPECT_FLOAT_EQ(v.y, c.y) << c.text;
    EXPECT_FLOAT_EQ(v.width, c.w) << c.text;
    EXPECT_FLOAT_EQ(v.height, c.h) << c.text;
}

// One comma with blanks around it is a single separator, while two commas in a row are an error. A
// zero width is accepted but a negative one is refused.
INSTANTIATE_TEST_SUITE_P(Grammar, ViewBoxSpecTest,
                         ::testing::Values(ViewBoxCase{"0 0 100 50", true, false, 0, 0, 100, 50},
                                           ViewBoxCase{"0,0,100,50", true, false, 0, 0, 100, 50},
                                           ViewBoxCase{" 0 , 0 ,\t100 ,\n50 ", true, false, 0, 0, 100, 50},
                                           ViewBoxCase{"-10 -2.5e1 1.5 .5", true, false, -10, -25, 1.5f, 0.5f},
                                           ViewBoxCase{"0 0 0 50", true, false, 0, 0, 0, 50},
                                           ViewBoxCase{"none", true, true, 0, 0, 0, 0},
                                           ViewBoxCase{"  none  ", true, true, 0, 0, 0, 0},
                                           ViewBoxCase{"none 1", false, false, 0, 0, 0, 0},
                                           ViewBoxCase{"0 0 -1 50", false, false, 0, 0, 0, 0},
                                           ViewBoxCase{"0 0 100 -50", false, false, 0, 0, 0, 0},
                                           ViewBoxCase{"0 0 100", false, false, 0, 0, 0, 0},
                                           ViewBoxCase{"0 0 100 50 7", false, false, 0, 0, 0, 0},
                                           ViewBoxCase{"0,,0,100,50", false, false, 0, 0, 0, 0},
                                           ViewBoxCase{"0 0 100 50px", false, false, 0, 0, 0, 0},
                                           ViewBoxCase{"", false, false, 0, 0, 0, 0},
                                           ViewBoxCase{"a b c d", false, false, 0, 0, 0, 0}));

TEST(ViewBoxSpecCursorTest, leavesWhatFollowsNoneToTheCaller)
{
    ViewBoxSpec v;
    v.none = false;
    const char* text = " none ; rest";
    const char* p = text;
    ASSERT_TRUE(ViewBoxSpec::parseViewBox(p, v));
    EXPECT_TRUE(v.none);
    // The cursor has also passed the blank after the word, so the caller sees its own separator
    // first.
    EXPECT_STREQ(p, "; rest");
}

TEST(ViewBoxSpecAddTest, addsTheFourNumbersAndPassesNoneOver)
{
    ViewBoxSpec a, b, none;
    ASSERT_TRUE(a.parse("1 2 3 4"));
    ASSERT_TRUE(b.parse("10 20 30 40"));
    ViewBoxSpec sum = a;
    sum += b;
    EXPECT_EQ(sum.x, 11.0f);
    EXPECT_EQ(sum.height, 44.0f);
    EXPECT_FALSE(sum.none);
    sum = a;
    sum += none;
    EXPECT_EQ(sum, a);
    sum = none;
    // Starting from none, the sum has to become b and lose the none flag, since the comparison
    // covers the whole value.
    sum += b;
    EXPECT_EQ(sum, b);
}

class ViewBoxCommaLocaleTest : public CommaLocaleTest {};

TEST_F(ViewBoxCommaLocaleTest, readsNumbersInTheCLocaleWhateverTheProcessLocale)
{
    ViewBoxSpec v;
    ASSERT_TRUE(v.parse("0.5 1.5 2.5 3.5"));
    EXPECT_FLOAT_EQ(v.x, 0.5f);
    EXPECT_FLOAT_EQ(v.height, 3.5f);
    // With the comma as a separator this text holds six numbers, 0 5 1 5 2 5, and parse takes
    // exactly four.
    EXPECT_FALSE(v.parse("0,5 1,5 2,5"));
}

} // namespace
