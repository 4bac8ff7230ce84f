/*
 * Checks how a comma-separated list of font names is parsed, lower-cased and written back. The
 * table covers the grammar; the single tests cover the written form, the empty set, bytes outside
 * ASCII and null text.
 */
#include "device/svglib/graphics/FontSet.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* text;
    bool ok;
    // Names are expected with outer white space trimmed, quotes kept as part of the name and only
    // ASCII letters lower-cased: "ÉCOLE Sans" becomes "École sans".
    std::vector<std::string> names;
};

class FontSetParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FontSetParseTest, parsesItemsOrLeavesTheSetEmpty)
{
    const ParseCase& c = GetParam();
    svg::FontSet set;
    // Filled first so that a parse which kept old names is noticed; both a failed parse and empty
    // text must leave no names.
    set.parse("previous,contents");
    EXPECT_EQ(set.parse(c.text), c.ok) << c.text;
    EXPECT_EQ(set.names(), c.names) << c.text;
}

// One comma at the very end is accepted, but nothing may follow it: "Verdana," gives one name,
// while "Verdana, " and "a,b,," fail and give none.
INSTANTIATE_TEST_SUITE_P(
    Cases, FontSetParseTest,
    ::testing::Values(ParseCase{"Arial,sans-serif,serif", true, {"arial", "sans-serif", "serif"}},
                      ParseCase{"  Times New Roman  ,  Helvetica", true, {"times new roman", "helvetica"}},
                      ParseCase{"'Dejavu Sans', serif", true, {"'dejavu sans'", "serif"}},
                      ParseCase{"\"Quoted\"", true, {"\"quoted\""}},
                      ParseCase{"\tLoma\r\n,\nNorasi ", true, {"loma", "norasi"}},
                      ParseCase{"Verdana,", true, {"verdana"}}, ParseCase{"Verdana, ", false, {}},
                      ParseCase{",Verdana", false, {}}, ParseCase{"a,,b", false, {}}, ParseCase{"a, ,b", false, {}},
                      ParseCase{"   ", false, {}}, ParseCase{",", false, {}}, ParseCase{"a,b,,", false, {}},
                      ParseCase{"", true, {}}, ParseCase{"ÉCOLE Sans", true, {"École sans"}},
                      ParseCase{"MiXeD-Case_123", true, {"mixed-case_123"}}));

TEST(FontSetTest, unparsesLowerCasedNamesJoinedByCommas)
{
    svg::FontSet set;
    ASSERT_TRUE(set.parse("Arial, Sans-Serif ,SERIF"));
    EXPECT_EQ(set.unparse(), "arial,sans-serif,serif");
    // A second parse replaces the names of the first and does not add to them.
    ASSERT_TRUE(set.parse("  Times New Roman  ,  'My Font'"));
    EXPECT_EQ(set.unparse(), "times new roman,'my font'");
}

TEST(FontSetTest, emptySetUnparsesToTheEmptyText)
{
    svg::FontSet set;
    EXPECT_EQ(set.unparse(), "");
    EXPECT_TRUE(svg::FontSet::empty.isEmpty());
    EXPECT_EQ(svg::FontSet::empty.unparse(), "");
}

TEST(FontSetTest, nonAsciiBytesRoundTripUnchanged)
{
    svg::FontSet set;
    // Four letters of three bytes each, all above 0x7F, so lower-casing must leave all twelve
    // bytes alone.
    const char* thai = "\xE0\xB9\x82\xE0\xB8\xA5\xE0\xB8\xA1\xE0\xB8\xB2"; // โลมา
    ASSERT_TRUE(set.parse(thai));
    EXPECT_EQ(set.unparse(), thai);
    svg::FontSet again;
    ASSERT_TRUE(again.parse(set.unparse().c_str()));
    EXPECT_EQ(again, set);
}

TEST(FontSetTest, nullTextIsAnEmptySet)
{
    svg::FontSet set;
    // Gives the set a name first, so the check below shows that null text clears it.
    set.parse("a");
    EXPECT_TRUE(set.parse(nullptr));
    EXPECT_TRUE(set.isEmpty());
}

} // namespace
