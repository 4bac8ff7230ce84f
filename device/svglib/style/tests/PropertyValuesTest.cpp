/*
 * Checks how property values turn text into specified and animated values, and when an animated
 * value is reset from its base. The parsers are called directly as function objects, and a refused
 * text must leave the output as it was. The value tests write m_oAnimated or call
 * setAnimatedValue, then resolve or read at a chosen time. Staleness and the two inherit flags are
 * the state that ties those calls together, so their order within a test matters.
 */
#include "device/svglib/style/PropertyValues.h"

#include "device/svglib/style/tests/PropertyTestSupport.h"

#include <gtest/gtest.h>

#include <bit>

using namespace proptest;
using svg::Properties;

namespace {

struct SizeCase {
    const char* text;
    uint32_t bits;
};

// Expected values as IEEE single words, so an error in the last bit shows. medium is 0x41400000,
// 12.0, and neighbours differ by a factor of 1.2: large is 14.4, small is 10. larger and smaller
// come back as the markers -2.0 and -1.0, which no numeric text can produce because non-positive
// numbers are refused.
const SizeCase kSizes[] = {
    {"xx-small", 0x40DE38E3u}, {"x-small", 0x41055555u}, {"small", 0x41200000u},  {"medium", 0x41400000u},
    {"large", 0x41666667u},    {"x-large", 0x418A3D71u}, {"xx-large", 0x41A5E355u}, {"larger", 0xC0000000u},
    {"smaller", 0xBF800000u},  {"7.5", 0x40F00000u},
};

class FontSizeKeywordTest : public ::testing::TestWithParam<SizeCase> {};

} // namespace

TEST_P(FontSizeKeywordTest, givesTheExactSingleWord)
{
    float v = 0;
    ASSERT_TRUE(svg::ParseFontSize()(GetParam().text, v));
    EXPECT_EQ(std::bit_cast<uint32_t>(v), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(PropertyValues, FontSizeKeywordTest, ::testing::ValuesIn(kSizes));

TEST(PropertyValuesTest, fontSizeRefusesNonPositiveAndNonNumbers)
{
    float v = 3;
    // 1e39 is a valid number but exceeds the largest float, about 3.4e38. "Large" shows that
    // keywords are case-sensitive.
    for (const char* bad : {"0", "-2", "Large", "big", "", "1e39", "-1e39"})
        EXPECT_FALSE(svg::ParseFontSize()(bad, v)) << bad;
    EXPECT_EQ(v, 3.0f);
}

namespace {

struct DashCase {
    const char* text;
    bool ok;
    std::vector<float> list;
};

// An odd count is repeated once to make it even, so "4" gives 4 4. A list of zeros only becomes
// empty, the same result as none, while a negative entry or a doubled comma refuses the whole
// text.
const DashCase kDashes[] = {
    {"none", true, {}},
    {"5 3 2", true, {5, 3, 2, 5, 3, 2}},
    {"5,3", true, {5, 3}},
    {"0 0", true, {}},
    {"0", true, {}},
    {"", true, {}},
    {"5 -1", false, {}},
    {"5,,3", false, {}},
    {"a", false, {}},
    {"4", true, {4, 4}},
};

class DashArrayParseTest : public ::testing::TestWithParam<DashCase> {};

} // namespace

TEST_P(DashArrayParseTest, normalisesTheList)
{
    const DashCase& c = GetParam();
    // The single 9 is a marker: a refused text must leave this one-element list in place.
    svg::CoordListSpec out{9};
    EXPECT_EQ(svg::ParseDashArray()(c.text, out), c.ok);
    if (!c.ok) {
        EXPECT_EQ(out.count(), 1u); // untouched
        return;
    }
    // Must stop the test on a mismatch, since the loop below indexes out by the expected length.
    ASSERT_EQ(out.count(), c.list.size());
    for (size_t i = 0; i < c.list.size(); ++i)
        EXPECT_EQ(out[i], c.list[i]);
}

INSTANTIATE_TEST_SUITE_P(PropertyValues, DashArrayParseTest, ::testing::ValuesIn(kDashes));

TEST(PropertyValuesTest, additiveListsAddOverTheCommonPrefixAndKeepTheLongerTail)
{
    svg::CoordList list;
    list.m_oAnimated = svg::CoordListSpec{10, 20, 30};
    list.setAnimatedValue(true, "1 2");
    EXPECT_EQ(list.m_oAnimated, (svg::CoordListSpec{11, 22, 30}));
    list.m_oAnimated = svg::CoordListSpec{10};
    list.setAnimatedValue(true, "1 2 3");
    EXPECT_EQ(list.m_oAnimated, (svg::CoordListSpec{11, 2, 3}));
}

TEST(PropertyValuesTest, additiveStringsAppendAndChoicesAddTheirNumbers)
{
    svg::String s;
    s.setSpecifiedValue("ab");
    s.setAnimatedValue(true, "cd");
    EXPECT_EQ(s.m_oAnimated, "abcd");
    // Choices add the numbers behind the keywords, here to 3, whereas the font family further down
    // cannot be added and is replaced.
    svg::Choice c(&Properties::ms_mapStringToLinecap);
    c.setSpecifiedValue("round");
    c.setAnimatedValue(true, "square");
    EXPECT_EQ(c.m_oAnimated, 3);
    svg::FontFamily f;
    f.setSpecifiedValue("a,b");
    f.setAnimatedValue(true, "c");
    EXPECT_EQ(f.m_oAnimated.unparse(), "c");
}

TEST(PropertyValuesTest, opacityIsClampedAfterResolve)
{
    Properties set(nullptr);
    auto* o = static_cast<svg::OpacityValue*>(set.addProperty(svg::PROP_OPACITY));
    o->setAnimatedValue(false, "1.5");
    o->resolve(at(0));
    EXPECT_EQ(o->m_oAnimated, 1.0f);
    o->setAnimatedValue(false, "-0.2");
    o->resolve(at(0));
    EXPECT_EQ(o->m_oAnimated, 0.0f);
}

TEST(PropertyValuesTest, animatedInheritTakesTheParentValueAndAFailedParseKeepsIt)
{
    Chain chain;
    attr(chain.add(), "stroke-width", "5");
    Properties* child = chain.add();
    attr(child, "stroke-width", "2");
    auto* n = static_cast<svg::Number*>(child->slot(svg::PROP_STROKE_WIDTH));
    n->setAnimatedValue(false, "inherit");
    EXPECT_TRUE(n->m_bAnimatedInherit);
    n->resolve(at(1));
    EXPECT_EQ(n->m_oAnimated, 5.0f);
    EXPECT_FALSE(n->m_bAnimatedInherit);
    // The second text fails to parse, yet it still ends the inherit request; the 5 taken from the
    // parent stays.
    n->setAnimatedValue(true, "inherit");
    n->setAnimatedValue(false, "bogus");
    EXPECT_FALSE(n->m_bAnimatedInherit);
    EXPECT_EQ(n->m_oAnimated, 5.0f);
}

TEST(PropertyValuesTest, anIndefiniteTimeUsesTheObjectWithoutReset)
{
    Properties set(nullptr);
    attr(&set, "stroke-width", "2");
    auto* n = static_cast<svg::Number*>(set.slot(svg::PROP_STROKE_WIDTH));
    n->m_oAnimated = 8;
    // An indefinite time neither resets the value nor marks it fresh, so the read at 4 that
    // follows still restores the specified 2.
    EXPECT_EQ(Properties::getNumber(&set, svg::PROP_STROKE_WIDTH, kIndefinite), 8.0f);
    EXPECT_TRUE(n->isStale());
    EXPECT_EQ(Properties::getNumber(&set, svg::PROP_STROKE_WIDTH, at(4)), 2.0f);
    EXPECT_FALSE(n->isStale());
    n->m_oAnimated = 8; // read again at the same time: not reset a second time
    EXPECT_EQ(Properties::getNumber(&set, svg::PROP_STROKE_WIDTH, at(4)), 8.0f);
}

TEST(PropertyValuesTest, setSpecifiedValueFailureLeavesEverything)
{
    auto owned = std::make_unique<svg::Number>();
    svg::Number& n = *owned;
    ASSERT_TRUE(n.setSpecifiedValue("3"));
    // Clears the stale mark, so the check after the refused "x" can tell that a failure does not
    // set it again.
    n.applyAnimation(at(2));
    EXPECT_FALSE(n.setSpecifiedValue("x"));
    EXPECT_EQ(n.m_oSpecified, 3.0f);
    EXPECT_FALSE(n.isStale());
    EXPECT_TRUE(n.setSpecifiedValue("inherit"));
    EXPECT_TRUE(n.m_bSpecifiedInherit && n.m_bAnimatedInherit && n.isStale());
}

TEST(PropertyValuesTest, theGenericWalkKeepsTheFlagWithoutOwner)
{
    svg::Length len;
    len.setSpecifiedValue("inherit");
    // Without an owner there is no parent set to take a value from, so the request to inherit
    // stays pending.
    len.resetToBaseValue(at(0));
    EXPECT_TRUE(len.m_bAnimatedInherit);
}

TEST(PropertyValuesTest, theCopyForANewOwnerIsStaleAndUnlinked)
{
    Properties owner(nullptr);
    svg::Number source;
    source.m_eName = svg::PROP_STROKE_WIDTH;
    source.setSpecifiedValue("6");
    source.m_oAnimated = 9;
    source.applyAnimation(at(1));
    source.linkAnimation(nullptr);
    // The copy starts again from the specified 6, not from the animated 9, and takes no animations
    // along.
    svg::Number copy(source, &owner);
    EXPECT_EQ(copy.m_oSpecified, 6.0f);
    EXPECT_EQ(copy.m_oAnimated, 6.0f);
    EXPECT_TRUE(copy.animations().empty());
    EXPECT_TRUE(copy.isStale());
    EXPECT_EQ(copy.m_pOwner, &owner);
    EXPECT_EQ(copy.m_eName, svg::PROP_STROKE_WIDTH);
    source.unlinkAnimation(nullptr);
}
