/*
 * Checks how paths are stored and written: what the parser and the builders put into the command
 * and coordinate lists, and what comparing, adding, truncating and clearing do to them. Most tests
 * compare against the listing made by stored, which shows the lists as they are kept, with the end
 * point of a curve before its control points. unparse writes the usual path data order instead, so
 * the same curve looks different in the two kinds of expected text.
 */
#include "device/svglib/graphics/PathSpec.h"

#include "device/svglib/dom/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using svg::Matrix;
using svg::PathSpec;

namespace {

// "M 1 2 L 3 4" style listing of the stored commands and coordinates, in stored order.
std::string stored(const PathSpec& p)
{
    std::string out;
    // Runs through the coordinates in step with the commands. Nothing marks where a command's
    // numbers begin, so each command must use up exactly its coordinateCount.
    uint64_t at = 0;
    for (PathSpec::Command c : p.commands()) {
        if (!out.empty())
            out += ' ';
        // Codes below 100 are the path data letters themselves; the canvas commands lie above and
        // are listed as numbers, such as 106 for a rectangle.
        out += c < 100 ? std::string(1, static_cast<char>(c)) : std::to_string(static_cast<int>(c));
        for (int i = 0; i < PathSpec::coordinateCount(c); ++i) {
            char buf[32];
            // %g keeps six significant digits, so the listing cannot show smaller differences.
            snprintf(buf, sizeof buf, " %g", p.coordinates()[at++]);
            out += buf;
        }
    }
    return out;
}

struct GrammarCase {
    const char* text;
    bool ok;
    const char* commands; // stored form after the parse, also after a failure
};

class PathSpecGrammarTest : public ::testing::TestWithParam<GrammarCase> {};

// Parsing replaces the old content even when it fails, and then leaves the commands that were
// complete before the error.
TEST_P(PathSpecGrammarTest, readsAbsoluteCommandsAndKeepsThePrefixOnFailure)
{
    PathSpec p;
    p.moveTo(99, 99); // replaced by every parse
    EXPECT_EQ(p.parse(GetParam().text), GetParam().ok) << GetParam().text;
    EXPECT_EQ(stored(p), GetParam().commands) << GetParam().text;
}

// Relative and shorthand commands are stored as absolute M, L, C and Q. S mirrors the last control
// point at the current point: (3, 4) at (5, 6) gives (7, 8). T does the same for quadratics: (1,
// 1) at (2, 0) gives (3, -1), and a second T mirrors that again to (5, 1). After a line there is
// nothing to mirror and the current point itself is used. Further pairs after M become lines, and
// after a Z a relative command counts from the start of the subpath.
const GrammarCase kGrammar[] = {
    {"", true, ""},
    {"   ", true, ""},
    {"M 10 20 30 40", true, "M 10 20 L 30 40"},
    {"m 10 20 30 40", true, "M 10 20 L 40 60"},
    {"M10,20L30,40", true, "M 10 20 L 30 40"},
    {"M 10 , 20 L 30 , 40", true, "M 10 20 L 30 40"},
    {"M 10 20 +30 +40", true, "M 10 20 L 30 40"},
    {"M+10+20L+30+40", true, "M 10 20 L 30 40"},
    {"M 10 20 L 1 2 +3 4", true, "M 10 20 L 1 2 L 3 4"},
    {"L 10 20", false, ""},
    {"10 20", false, ""},
    {"M 0 0 Z 5 5", false, "M 0 0 Z"},
    {"M 0 0 L 10 10 , L 20 20", false, "M 0 0 L 10 10"},
    {"M 0 0 L 10 10,", false, "M 0 0 L 10 10"},
    {"M 0 0 L 10 10 , 20 20", true, "M 0 0 L 10 10 L 20 20"},
    {"M 0 0 L 10", false, "M 0 0"},
    {"M 0 0 H 10 V 20 h 5 v -5", true, "M 0 0 L 10 0 L 10 20 L 15 20 L 15 15"},
    {"M 0 0 C 1 2 3 4 5 6 S 7 8 9 10", true, "M 0 0 C 5 6 1 2 3 4 C 9 10 7 8 7 8"},
    {"M 0 0 L 5 5 S 7 8 9 10", true, "M 0 0 L 5 5 C 9 10 5 5 7 8"},
    {"M 0 0 c 1 2 3 4 5 6 s 1 1 2 2", true, "M 0 0 C 5 6 1 2 3 4 C 7 8 7 8 6 7"},
    {"M 0 0 Q 1 1 2 0 T 4 0", true, "M 0 0 Q 2 0 1 1 Q 4 0 3 -1"},
    {"M 0 0 L 2 0 T 4 0", true, "M 0 0 L 2 0 Q 4 0 2 0"},
    {"M 0 0 Q 1 1 2 0 T 4 0 T 6 0", true, "M 0 0 Q 2 0 1 1 Q 4 0 3 -1 Q 6 0 5 1"},
    {"M 0 0 q 1 1 2 0 t 2 0", true, "M 0 0 Q 2 0 1 1 Q 4 0 3 -1"},
    {"M 0 0 A 5 5 0 1 0 10 0", true, "M 0 0 A 5 5 0 1 0 10 0"},
    {"M 0 0 A 5 5 0 10 10 0", false, "M 0 0"},
    // The flags are two numbers like any pair: written together they are one number, and any
    // value is stored as read.
    {"M 10 10 a10 10 0 10 20 20", false, "M 10 10"},
    {"M 0 0 A 5 5 0 2 -1 10 0", true, "M 0 0 A 5 5 0 2 -1 10 0"},
    {"M 0 0 A 5 5 30 1,1 10 0", true, "M 0 0 A 5 5 30 1 1 10 0"},
    {"M 1 1 a 5 5 0 0 1 10 0", true, "M 1 1 A 5 5 0 0 1 11 1"},
    {"M 1 1 Z L 2 2 z l 1 1", true, "M 1 1 Z L 2 2 Z L 2 2"},
    {"M 0 0 L 1 1 X 2 2", false, "M 0 0 L 1 1"},
    {"M 0 0 L 1 1 +", false, "M 0 0 L 1 1"},
    {"M 0 0 1e1 .5", true, "M 0 0 L 10 0.5"},
    {"M 0 0 L 1.5.5", true, "M 0 0 L 1.5 0.5"},
    {"M0 0L3-4", true, "M 0 0 L 3 -4"},
    {"M 0 0 m 10 10 20 20 z l 1 1", true, "M 0 0 M 10 10 L 30 30 Z L 11 11"},
};

INSTANTIATE_TEST_SUITE_P(Texts, PathSpecGrammarTest, ::testing::ValuesIn(kGrammar));

// The second text is the normal form expected from unparse: absolute commands, single spaces and
// no shorthands.
struct RoundTrip {
    const char* text;
    const char* written;
};

class PathSpecUnparseTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PathSpecUnparseTest, writesPathDataThatReadsBackToTheSamePath)
{
    PathSpec p;
    ASSERT_TRUE(p.parse(GetParam().text));
    const std::string written = p.unparse();
    EXPECT_EQ(written, GetParam().written);
    PathSpec back;
    ASSERT_TRUE(back.parse(written.c_str()));
    // The texts are compared and not the paths, because writing rounds to six digits: 1234567 is
    // written as 1.23457e+06 and reads back as 1234570. A second round must change nothing more.
    EXPECT_EQ(back.unparse(), written);
    EXPECT_EQ(back.commands().count(), p.commands().count());
}

// In the last case h and v lead to (3, 3). The s that follows has no curve before it, so its first
// control point is (3, 3) too, and its relative pairs give (4, 4) and (5, 5).
INSTANTIATE_TEST_SUITE_P(Texts, PathSpecUnparseTest,
                         ::testing::Values(RoundTrip{"M0 0C1 2 3 4 5 6z", "M 0 0 C 1 2 3 4 5 6 Z"}, RoundTrip{"", ""},
                                           RoundTrip{"M 0.1 1234567", "M 0.1 1.23457e+06"},
                                           RoundTrip{"M 0 0 Q 1 2 3 4 A 5 6 7 1 0 8 9 L -1e-05 2",
                                                     "M 0 0 Q 1 2 3 4 A 5 6 7 1 0 8 9 L -1e-05 2"},
                                           RoundTrip{"m 1 1 h 2 v 2 s 1 1 2 2", "M 1 1 L 3 1 L 3 3 C 3 3 4 4 5 5"}));

TEST(PathSpecTest, canvasCommandsHaveNoTextForm)
{
    PathSpec p;
    p.moveTo(1, 2);
    // The rectangle is left out of the text, but its four numbers must still be stepped over, or
    // the line after it would be written with the wrong coordinates.
    p.rect(0, 0, 5, 5);
    p.lineTo(3, 4);
    EXPECT_EQ(p.unparse(), "M 1 2 L 3 4");
}

TEST(PathSpecTest, equalityComparesCodesAndEveryCoordinate)
{
    PathSpec a, b;
    ASSERT_TRUE(a.parse("M 0 0 L 1 1"));
    // Different text for the same path: the comma and the implied line leave no trace in what is
    // stored.
    ASSERT_TRUE(b.parse("M 0,0 1,1"));
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(b.parse("M 0 0 L 1 1.0001"));
    EXPECT_FALSE(a == b);
    PathSpec n1, n2;
    n1.moveTo(NAN, 0);
    n2.moveTo(NAN, 0);
    EXPECT_FALSE(n1 == n2); // NaN never equals anything
}

TEST(PathSpecTest, additionAddsMatchingPathsAndCopiesOthers)
{
    PathSpec a, b;
    ASSERT_TRUE(a.parse("M 1 1 A 5 5 0 0 1 10 0"));
    ASSERT_TRUE(b.parse("M 1 2 A 1 1 10 1 0 1 1"));
    a += b;
    // Every coordinate is added, the rotation and the flags of the arc included: radii 5 + 1,
    // rotation 0 + 10, flags 0 + 1 and 1 + 0, end point (10 + 1, 0 + 1).
    EXPECT_EQ(stored(a), "M 2 3 A 6 6 10 1 1 11 1");
    PathSpec c;
    ASSERT_TRUE(c.parse("M 0 0 L 4 4"));
    // An arc and a line cannot be added, so the left side becomes a copy of the right one.
    a += c;
    EXPECT_TRUE(a == c);
}

TEST(PathSpecTest, truncateKeepsTheFirstCommandsWithTheirCoordinates)
{
    PathSpec p;
    ASSERT_TRUE(p.parse("M 1 2 C 3 4 5 6 7 8 A 5 5 0 1 0 9 9 Z L 4 4"));
    p.truncate(9); // longer than the path: nothing changes
    EXPECT_EQ(p.commands().size(), 5u);
    p.truncate(3);
    ASSERT_EQ(p.commands().size(), 3u);
    EXPECT_EQ(p.commands()[2], PathSpec::ARC_TO);
    // Two numbers for the move, six for the curve and seven for the arc; the last one is the y of
    // the arc's end point.
    ASSERT_EQ(p.coordinates().size(), 15u);
    EXPECT_FLOAT_EQ(p.coordinates()[14], 9.0f);
    p.truncate(0);
    EXPECT_TRUE(p.isEmpty());
}

TEST(PathSpecTest, clearReleasesBothLists)
{
    PathSpec p = PathSpec::Line(0, 0, 1, 1);
    p.clear();
    EXPECT_TRUE(p.isEmpty());
    // Clearing gives the memory back as well, and does not only set the counts to zero.
    EXPECT_EQ(p.commands().capacity(), 0u);
    EXPECT_EQ(p.coordinates().capacity(), 0u);
}

TEST(PathSpecTest, buildersReserveEightCommands)
{
    // Room for eight commands is reserved even though a circle needs just one.
    EXPECT_EQ(PathSpec::Circle(0, 0, 10).commands().capacity(), 8u);
    EXPECT_EQ(stored(PathSpec::Circle(0, 0, 10)), "102 0 0 10 0 6.28319");
    // The listing above rounds to 6.28319, so the full turn is checked once more at float
    // precision.
    EXPECT_EQ(PathSpec::Circle(0, 0, 10).coordinates()[4], 6.2831855f);
    EXPECT_EQ(stored(PathSpec::Ellipse(1, 2, 3, 4)), "104 1 2 3 4 0 0 6.28319");
    EXPECT_EQ(stored(PathSpec::Line(1, 2, 3, 4)), "M 1 2 L 3 4");
    EXPECT_EQ(stored(PathSpec::Rect(1, 2, 3, 4)), "106 1 2 3 4");
}

struct RoundRectCase {
    float rx, ry;
    const char* commands;
};

class PathSpecRoundRectTest : public ::testing::TestWithParam<RoundRectCase> {};

TEST_P(PathSpecRoundRectTest, clampsRadiiOrFallsBackToARectangle)
{
    EXPECT_EQ(stored(PathSpec::RoundRect(0, 0, 100, 50, GetParam().rx, GetParam().ry)), GetParam().commands);
}

// Each corner is a quarter ellipse, listed by centre, radii, a zero and its two angles, beginning
// at the top right. The straight sides are not stored as lines of their own; they come from
// joining one arc to the next. Radii are limited to half of each side, so 80 and 80 on a 100 x 50
// rectangle become 50 and 25. If either radius is zero, negative or as tiny as 0.004, a plain
// rectangle is stored.
INSTANTIATE_TEST_SUITE_P(
    Radii, PathSpecRoundRectTest,
    ::testing::Values(RoundRectCase{10, 10,
                                    "104 90 10 10 10 0 4.71239 6.28319 104 90 40 10 10 0 0 1.5708 "
                                    "104 10 40 10 10 0 1.5708 3.14159 104 10 10 10 10 0 3.14159 4.71239 Z"},
                      RoundRectCase{0.004f, 10, "106 0 0 100 50"}, RoundRectCase{0, 0, "106 0 0 100 50"},
                      RoundRectCase{10, -1, "106 0 0 100 50"},
                      RoundRectCase{80, 80,
                                    "104 50 25 50 25 0 4.71239 6.28319 104 50 25 50 25 0 0 1.5708 "
                                    "104 50 25 50 25 0 1.5708 3.14159 104 50 25 50 25 0 3.14159 4.71239 Z"}));

// A width of zero or a negative height is stored as given, and the radii are dropped.
TEST(PathSpecTest, roundRectOfAnEmptyRectangleIsThePlainRectangle)
{
    EXPECT_EQ(stored(PathSpec::RoundRect(1, 2, 0, 50, 5, 5)), "106 1 2 0 50");
    EXPECT_EQ(stored(PathSpec::RoundRect(1, 2, 10, -3, 5, 5)), "106 1 2 10 -3");
}

struct PolyCase {
    std::vector<float> numbers;
    const char* polyline;
    const char* polygon;
};

class PathSpecPolyTest : public ::testing::TestWithParam<PolyCase> {};

TEST_P(PathSpecPolyTest, readsPairsAndClosesPolygonsOfMoreThanTwoNumbers)
{
    svg::vector<float> list;
    for (float v : GetParam().numbers)
        list.append(v);
    EXPECT_EQ(stored(PathSpec::Polyline(list)), GetParam().polyline);
    EXPECT_EQ(stored(PathSpec::Polygon(list)), GetParam().polygon);
}

// A number without a partner is ignored, but it still counts when deciding whether to close: {1,
// 2, 3} yields a single point, yet the polygon gets its Z, while {1, 2} does not.
INSTANTIATE_TEST_SUITE_P(Lists, PathSpecPolyTest,
                         ::testing::Values(PolyCase{{}, "", ""}, PolyCase{{1}, "", ""},
                                           PolyCase{{1, 2}, "M 1 2", "M 1 2"}, PolyCase{{1, 2, 3}, "M 1 2", "M 1 2 Z"},
                                           PolyCase{{1, 2, 3, 4, 5}, "M 1 2 L 3 4", "M 1 2 L 3 4 Z"}));

} // namespace
