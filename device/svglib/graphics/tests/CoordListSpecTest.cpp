/*
 * Table-driven cases run the parser over good and bad texts and check both its answer and the
 * values left in the list. Two more tests fix the written form and check that it reads back to an
 * equal list.
 */
#include "device/svglib/graphics/CoordListSpec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using svg::CoordListSpec;

struct ListCase {
    const char* text;
    bool ok;
    // Values read before a fault stay in the list, so a failing case can still expect some:
    // "10,,20" gives false and {10}.
    std::vector<float> values;
};

class CoordListSpecParseTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(CoordListSpecParseTest, readsNumbersSeparatedByWhiteSpaceAndSingleCommas)
{
    const ListCase& c = GetParam();
    // The list starts with 99 so that a parse which kept old content fails the count: ",10" must
    // leave 0 values, not 1.
    CoordListSpec list{99};
    EXPECT_EQ(list.parse(c.text), c.ok) << c.text;
    // Stops the test here on a mismatch, as the loop below would index past the end of a shorter
    // list.
    ASSERT_EQ(list.count(), c.values.size()) << c.text;
    for (size_t i = 0; i < c.values.size(); ++i)
        EXPECT_FLOAT_EQ(list[i], c.values[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, CoordListSpecParseTest,
    ::testing::Values(ListCase{"10,20 30,40 50,60", true, {10, 20, 30, 40, 50, 60}},
                      ListCase{"10 20 30 40 50 60", true, {10, 20, 30, 40, 50, 60}},
                      ListCase{"10 , 20", true, {10, 20}}, ListCase{"10,20,", true, {10, 20}},
                      ListCase{"10,,20", false, {10}}, ListCase{",10", false, {}}, ListCase{"", true, {}},
                      ListCase{"   ", false, {}}, ListCase{"1e2\t-3.5\n.5", true, {100, -3.5f, 0.5f}},
                      ListCase{"1 2 x", false, {1, 2}}));

TEST(CoordListSpecTest, writesFourDecimalsJoinedByCommas)
{
    EXPECT_EQ(CoordListSpec().unparse(), "none");
    EXPECT_EQ((CoordListSpec{1, -2.5f, 1.0f / 3}).unparse(), "1.0000,-2.5000,0.3333");
}

TEST(CoordListSpecTest, readsItsOwnTextFormBack)
{
    // These values are exact in four decimals. 1/3 would be written as 0.3333 and read back as a
    // different float.
    CoordListSpec list{1.5f, -2, 1e6f};
    CoordListSpec back;
    ASSERT_TRUE(back.parse(list.unparse().c_str()));
    EXPECT_EQ(back, list);
}

} // namespace
