/*
 * Builds animations from plain attribute texts and compares the path that PathInterpolator writes
 * into a target with the expected path text. The constructor parses the values, using the slot
 * function to reach the target's animated path, and computeValue then blends the value at an index
 * with the next one. The base value matters as well: to, by and additive animations start from it,
 * and it stays in place when no value can be used.
 */
#include "device/svglib/smil/PathInterpolator.h"

#include "device/svglib/graphics/Path.h"
#include "device/svglib/smil/AnimateCommon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using svg::AnimateCommon;
using svg::PathSpec;

namespace {

AnimateCommon anim(const char* values, const char* from = "", const char* to = "", const char* by = "",
                   AnimateCommon::CalcMode mode = AnimateCommon::Linear, bool additive = false)
{
    AnimateCommon a;
    a.m_valuesText = values;
    a.m_fromText = from;
    a.m_toText = to;
    a.m_byText = by;
    a.m_calcMode = mode;
    a.m_additiveSum = additive;
    return a;
}

// The cast is unchecked, so this slot may be paired with PathData targets only.
PathSpec* pathSlot(svg::AnimationTarget* t)
{
    return &static_cast<svg::PathData*>(t)->m_oAnimated;
}

svg::PathData pathOf(const char* text)
{
    svg::PathData d;
    d.setSpecifiedValue(text);
    return d;
}

// Reads the animated path, not the specified one; it holds the base value when nothing has been
// written.
std::string animated(const svg::PathData& d)
{
    return d.m_oAnimated.unparse();
}

struct PathCase {
    const char* name;
    const char* values;
    const char* from;
    const char* to;
    const char* by;
    bool additive;
    float progress;
    int index;
    const char* base;
    const char* expected;
};

class PathInterpolatorTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathInterpolatorTest, writesTheBlendedPath)
{
    const PathCase& c = GetParam();
    AnimateCommon a = anim(c.values, c.from, c.to, c.by, AnimateCommon::Linear, c.additive);
    svg::PathData target = pathOf(c.base);
    svg::PathInterpolator i(&a, pathSlot, &target);
    // The index names the value an interval starts from and the progress, 0 to 1, the place within
    // it. Index 1 of two values has no successor, so that row gives the last value itself.
    i.computeValue(&target, &a, 0, c.index, c.progress);
    EXPECT_EQ(animated(target), c.expected) << c.name;
}

// Worked rows: the to-animation goes halfway from the base point 10 0 to 30 40, giving 20 20. The
// additive sum first blends 1 1 and 3 3 to 2 2, then adds the base 10 0, giving 12 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathInterpolatorTest,
    ::testing::Values(
        PathCase{"values halfway", "M 0 0 L 10 10;M 10 0 L 20 30", "", "", "", false, 0.5f, 0, "M 1 1", "M 5 0 L 15 20"},
        PathCase{"last value", "M 0 0 L 10 10;M 10 0 L 20 30", "", "", "", false, 0, 1, "M 1 1", "M 10 0 L 20 30"},
        PathCase{"from-to", "", "M 0 0 Z", "M 4 8 Z", "", false, 0.25f, 0, "M 1 1", "M 1 2 Z"},
        // The second value's command list differs: the values fail as a whole, to takes over.
        PathCase{"mismatched values fall back to to", "M 0 0 L 1 1;M 0 0 C 1 1 2 2 3 3", "", "M 8 8 L 9 9", "",
                 false, 1, 0, "M 0 0 L 1 1", "M 8 8 L 9 9"},
        PathCase{"to-animation from the base", "", "", "M 10 20 L 30 40", "", false, 0.5f, 0, "M 0 0 L 10 0",
                 "M 5 10 L 20 20"},
        PathCase{"by-animation adds onto the base", "", "", "", "M 1 2 L 3 4", false, 1, 0, "M 10 10 L 10 10",
                 "M 11 12 L 13 14"},
        // An additive animation takes the target's commands: values of another shape do not parse.
        PathCase{"additive mismatch writes nothing", "M 0 0 L 1 1 L 2 2;M 0 0 L 1 1 L 3 3", "", "", "", true, 0.5f,
                 0, "M 0 0 L 5 5", "M 0 0 L 5 5"},
        PathCase{"additive sum", "M 1 1 L 1 1;M 3 3 L 3 3", "", "", "", true, 0.5f, 0, "M 10 0 L 0 10",
                 "M 12 2 L 2 12"},
        // Nothing usable: the path keeps its base value instead of losing its commands.
        PathCase{"no usable value", "M 0 0 L x", "", "", "", false, 0.5f, 0, "M 0 0 L 5 5", "M 0 0 L 5 5"}));

TEST(PathInterpolator, pacedPathsAreSpacedByTheMeanPointDistance)
{
    // Each step is a 3-4-5 triangle, so both distances are 5 and the middle value falls at 5 / 10
    // = 0.5. The constructor writes these key times into the AnimateCommon it is given.
    AnimateCommon a = anim("M 0 0;M 3 4;M 6 8", "", "", "", AnimateCommon::Paced);
    svg::PathData target = pathOf("M 0 0");
    svg::PathInterpolator i(&a, pathSlot, &target);
    ASSERT_EQ(i.m_values.size(), 3u);
    ASSERT_EQ(a.m_keyTimes.size(), 3u);
    EXPECT_DOUBLE_EQ(a.m_keyTimes[0], 0);
    EXPECT_DOUBLE_EQ(a.m_keyTimes[1], 0.5);
    EXPECT_DOUBLE_EQ(a.m_keyTimes[2], 1);
}

TEST(PathInterpolator, aTrailingSemicolonIsAcceptedAndEveryValueKeepsTheFirstCommands)
{
    AnimateCommon a = anim("M 0 0 L 1 1; M 2 2 L 3 3; ");
    // These values need no target, as they bring their own commands. The blank after the last
    // semicolon adds no third value, and the one command list serves both values.
    svg::PathInterpolator i(&a, pathSlot, nullptr);
    ASSERT_EQ(i.m_values.size(), 2u);
    ASSERT_EQ(i.m_commands.size(), 2u);
    EXPECT_EQ(i.m_commands[0], PathSpec::MOVE_TO);
    EXPECT_EQ(i.m_commands[1], PathSpec::LINE_TO);
    EXPECT_FALSE(i.m_bConstant);
}

} // namespace
