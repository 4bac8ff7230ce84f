/*
 * Checks what is measured on a path: its bounding box, its length, and the point, direction or y
 * value found at a given place. computeLength fills a table keyed by the distance from the start,
 * with one entry per straight or cut piece and a last entry for the end. getPointOnPath looks
 * distances up in that table, and getYforX reads the same entries after the test has keyed them by
 * start x. The table must therefore be filled before any lookup.
 */
#include "device/svglib/graphics/PathSpec.h"

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/graphics/GraphicsLimits.h"

#include <gtest/gtest.h>

#include <cmath>

using svg::Matrix;
using svg::PathSpec;

namespace {

// A failed parse is recorded but does not stop the test, which goes on with whatever was stored
// before the error.
PathSpec parsed(const char* d)
{
    PathSpec p;
    EXPECT_TRUE(p.parse(d)) << d;
    return p;
}

// The four floats are the expected box as its smallest and then its largest corner, in the space
// after the matrix is applied.
struct BoxCase {
    const char* name;
    PathSpec path;
    Matrix m;
    float x0, y0, x1, y1;
};

// The circle has radius 10 round the origin and the angles are in radians, so the expected boxes
// can be read off the quadrants that the arc passes through.
PathSpec canvasArc(float a, float b, bool anticlockwise)
{
    PathSpec p;
    p.arc(0, 0, 10, a, b, anticlockwise);
    return p;
}

// The rectangle is recorded under its own matrix: its corners (0, 0) and (10, 10) become (100, 0)
// and (120, 20).
PathSpec transformedRect()
{
    PathSpec p;
    p.setCTM(Matrix(2, 0, 0, 2, 100, 0));
    p.rect(0, 0, 10, 10);
    return p;
}

// The corner at (10, 0) is a right angle, so an arc of radius 5 touches the two lines at (5, 0)
// and (10, 5). That gives the right and bottom edges of the expected box, while the line before it
// gives the other two.
PathSpec tangentAfterLine()
{
    PathSpec p = parsed("M -50 -50 L 0 0");
    p.arcTangent(10, 0, 10, 10, 5);
    return p;
}

class PathSpecBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(PathSpecBoxTest, coversThePathInTheMatrixSpace)
{
    const BoxCase& c = GetParam();
    // NaN fails every nearness check, so an output that is never written cannot pass by luck.
    float b[4] = {NAN, NAN, NAN, NAN};
    ASSERT_TRUE(c.path.getBoundingBox(c.m, b[0], b[1], b[2], b[3]));
    EXPECT_NEAR(b[0], c.x0, 1e-4f);
    EXPECT_NEAR(b[1], c.y0, 1e-4f);
    EXPECT_NEAR(b[2], c.x1, 1e-4f);
    EXPECT_NEAR(b[3], c.y1, 1e-4f);
}

// Some boxes are not the tightest ones: the cubic itself only reaches y = 75, but its control
// points give 100. A sweep of 7 radians is more than a full turn (about 6.283) and covers the
// whole circle. In recordedTransformWins the matrix passed in would give 0 to 50, but the one
// recorded with the rectangle is used instead. The half circle with sweep flag 1 bulges to y =
// -50, as y points down.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathSpecBoxTest,
    ::testing::Values(
        BoxCase{"line", parsed("M 0 0 L 10 20"), Matrix::identity, 0, 0, 10, 20},
        BoxCase{"scaledLine", parsed("M 0 0 L 10 20"), Matrix(2, 0, 0, 2, 0, 0), 0, 0, 20, 40},
        BoxCase{"cubicByControlPolygon", parsed("M 0 0 C 0 100 100 100 100 0"), Matrix::identity, 0, 0, 100, 100},
        BoxCase{"circle", PathSpec::Circle(50, 50, 10), Matrix::identity, 40, 40, 60, 60},
        BoxCase{"quarterArc", canvasArc(0, 1.5707964f, false), Matrix::identity, 0, 0, 10, 10},
        // Drawn increasing from 3π/2 round to π/2: the right half, not the left one.
        BoxCase{"arcEndBehindStart", canvasArc(4.712389f, 1.5707964f, false), Matrix::identity, 0, -10, 10, 10},
        BoxCase{"anticlockwiseArcEndAhead", canvasArc(1.5707964f, 4.712389f, true), Matrix::identity, 0, -10, 10, 10},
        BoxCase{"anticlockwiseQuarter", canvasArc(1.5707964f, 0, true), Matrix::identity, 0, 0, 10, 10},
        BoxCase{"fullTurnAndMore", canvasArc(0, 7, false), Matrix::identity, -10, -10, 10, 10},
        BoxCase{"recordedTransformWins", transformedRect(), Matrix(5, 0, 0, 5, 0, 0), 100, 0, 120, 20},
        BoxCase{"tangentArcOnlyWidens", tangentAfterLine(), Matrix::identity, -50, -50, 10, 5},
        BoxCase{"halfCircleArc", parsed("M 0 0 A 50 50 0 0 1 100 0"), Matrix::identity, 0, -50, 100, 0},
        BoxCase{"zeroRadiusArcIsALine", parsed("M 0 0 A 0 5 0 0 1 30 40"), Matrix::identity, 0, 0, 30, 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathSpecBoxTest, pathWithoutPointsLeavesTheOutputs)
{
    float b[4] = {1, 2, 3, 4};
    EXPECT_FALSE(PathSpec().getBoundingBox(Matrix::identity, b[0], b[1], b[2], b[3]));
    // A path holding only a close command is not empty, yet it has no point to box, so the call
    // returns false as well.
    PathSpec close;
    close.closePath();
    EXPECT_FALSE(close.getBoundingBox(Matrix::identity, b[0], b[1], b[2], b[3]));
    // The outputs keep their old values on failure, so a caller must look at the result before
    // using them.
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[3], 4.0f);
}

TEST(PathSpecTest, onlyALoneCanvasRectangleIsARect)
{
    float r[4] = {0, 0, 0, 0};
    EXPECT_TRUE(PathSpec::Rect(1, 2, 3, 4).isRect(r[0], r[1], r[2], r[3]));
    EXPECT_EQ(r[0], 1.0f);
    EXPECT_EQ(r[3], 4.0f);
    // A move to the rectangle's own corner changes nothing that is drawn, but the path then has
    // two commands and no longer counts as a lone rectangle.
    PathSpec moved;
    moved.moveTo(1, 2);
    moved.rect(1, 2, 3, 4);
    EXPECT_FALSE(moved.isRect(r[0], r[1], r[2], r[3]));
    // Four lines round a unit square are not recognised either: the command is tested, not the
    // shape.
    EXPECT_FALSE(parsed("M 0 0 L 1 0 L 1 1 L 0 1 Z").isRect(r[0], r[1], r[2], r[3]));
}

struct LengthCase {
    const char* d;
    float length;
    // The number of per-command lengths expected, which is not the number of table entries: a half
    // circle is one length here but several pieces in the table.
    int lengthEntries;
    float skipped = 0; // the length without the closing lines (the travelled-closing table)
};

class PathSpecLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PathSpecLengthTest, sumsTheDrawnPiecesOnly)
{
    svg::vector<float> lengths;
    PathSpec::Table table;
    EXPECT_NEAR(parsed(GetParam().d).computeLength(0.01f, &table, &lengths), GetParam().length, 1e-3f);
    EXPECT_EQ(lengths.count(), static_cast<uint64_t>(GetParam().lengthEntries));
}

// Moves and closings add neither length nor entry, but a closing still moves the current point. In
// the fourth case the last line therefore starts at (20, 0) and runs to (30, 10), which is
// sqrt(200). A line of zero length keeps its entry, so "L 0 0 L 1 0" gives two.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathSpecLengthTest,
    ::testing::Values(LengthCase{"M 0 0 L 3 4", 5, 1}, LengthCase{"M 0 0 L 10 0 M 0 10 L 10 10", 20, 2},
                      LengthCase{"M 0 0 L 10 0 L 10 10 Z", 20, 2},
                      LengthCase{"M 0 0 L 10 0 Z M 20 0 L 30 0 Z L 30 10", 20 + std::sqrt(200.0f), 3},
                      LengthCase{"M 0 0 A 50 50 0 0 1 100 0", 157.0796f, 1}, LengthCase{"M 0 0 L 0 0 L 1 0", 1, 2},
                      LengthCase{"", 0, 0}));

// Measured for a motion, a closing Z is a line back to the subpath's start with its own entry
// and length, as spelling it out with L would make it; the end entry is then its end.
class PathSpecTravelledClosingTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PathSpecTravelledClosingTest, countsTheClosingLines)
{
    svg::vector<float> lengths;
    PathSpec::Table table;
    const float length =
        parsed(GetParam().d).computeLength(0.01f, &table, &lengths, PathSpec::Closing::Travelled);
    EXPECT_NEAR(length, GetParam().length, 1e-3f);
    EXPECT_EQ(lengths.count(), static_cast<uint64_t>(GetParam().lengthEntries));
    // Measured for a script, the closing lines add nothing.
    EXPECT_NEAR(parsed(GetParam().d).computeLength(0.01f, nullptr, nullptr), GetParam().skipped, 1e-3f);
}

// A closing line gets an entry even when it has no length: "M 0 0 L 10 0 L 0 0 Z" is still 20 long
// but has three entries, and "M 5 5 Z" has one. In the second case each Z adds a line of 10, so 20
// + sqrt(200) becomes 40 + sqrt(200) and three entries become five.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathSpecTravelledClosingTest,
    ::testing::Values(LengthCase{"M 0 0 L 10 0 L 10 10 Z", 20 + std::sqrt(200.0f), 3, 20},
                      LengthCase{"M 0 0 L 10 0 Z M 20 0 L 30 0 Z L 30 10", 40 + std::sqrt(200.0f), 5,
                                 20 + std::sqrt(200.0f)},
                      LengthCase{"M 0 0 L 10 0 L 0 0 Z", 20, 3, 20}, LengthCase{"M 5 5 Z", 0, 1, 0},
                      LengthCase{"M 0 0 L 3 4", 5, 1, 5}));

TEST(PathSpecTravelledClosingTest, endsWhereTheClosingLineEndsFacingAlongIt)
{
    PathSpec::Table t;
    parsed("M 0 0 L 10 0 L 10 10 Z").computeLength(0.01f, &t, nullptr, PathSpec::Closing::Travelled);
    ASSERT_FALSE(t.empty());
    // The table is ordered by distance, so its last element is the end entry, whose start point is
    // the end of the path. The closing line runs from (10, 10) to (0, 0), hence the direction of
    // -sqrt(0.5) on both axes.
    const PathSpec::QSeg& end = t.rbegin()->second;
    EXPECT_NEAR(end.startX, 0, 1e-4f);
    EXPECT_NEAR(end.startY, 0, 1e-4f);
    EXPECT_NEAR(end.endDX, -std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(end.endDY, -std::sqrt(0.5f), 1e-4f);
    float x, y, dx, dy;
    PathSpec::getPointOnPath(20 + std::sqrt(50.0f), t, x, y, dx, dy); // half-way along the closing line
    EXPECT_NEAR(x, 5, 1e-3f);
    EXPECT_NEAR(y, 5, 1e-3f);
}

TEST(PathSpecLengthTest, lineTableHoldsThePieceAndTheEndEntry)
{
    PathSpec::Table t;
    parsed("M 0 0 L 3 4").computeLength(0.01f, &t, nullptr);
    ASSERT_EQ(t.size(), 2u);
    const PathSpec::QSeg& first = t.at(0);
    EXPECT_EQ(first.endX, 3.0f);
    EXPECT_FLOAT_EQ(first.startDX, 0.6f);
    EXPECT_FLOAT_EQ(first.endDY, 0.8f);
    // Looking up an exact float key works here because the 3-4-5 triangle gives a length of 5
    // without rounding.
    const PathSpec::QSeg& end = t.at(5);
    EXPECT_EQ(end.startX, 3.0f);
    EXPECT_EQ(end.startY, 4.0f);
}

TEST(PathSpecLengthTest, pathNotStartingWithAMoveHasNoLength)
{
    PathSpec p;
    p.lineTo(10, 0);
    PathSpec::Table t;
    // A stale entry, to show that the table is emptied even when there is nothing to measure.
    t[1] = {};
    EXPECT_EQ(p.computeLength(0.01f, &t, nullptr), 0.0f);
    EXPECT_TRUE(t.empty());
}

TEST(PathSpecLengthTest, halfCircleIsCutIntoSixPieces)
{
    PathSpec::Table t;
    parsed("M 0 0 A 50 50 0 0 1 100 0").computeLength(0.01f, &t, nullptr);
    EXPECT_EQ(t.size(), 7u); // six pieces and the end entry
}

struct EndCase {
    const char* d;
    float x, y, dx, dy;
};

class PathSpecEndEntryTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(PathSpecEndEntryTest, endsAtTheLastPointWithItsDirection)
{
    PathSpec::Table t;
    parsed(GetParam().d).computeLength(0.01f, &t, nullptr);
    ASSERT_FALSE(t.empty());
    const PathSpec::QSeg& end = t.rbegin()->second;
    EXPECT_NEAR(end.startX, GetParam().x, 1e-4f);
    EXPECT_NEAR(end.startY, GetParam().y, 1e-4f);
    EXPECT_NEAR(end.endDX, GetParam().dx, 1e-4f);
    EXPECT_NEAR(end.endDY, GetParam().dy, 1e-4f);
}

// A trailing move shifts the end to (5, 5) but keeps the direction of the last line. A closing
// that is not travelled leaves the end at (10, 0), where the drawing stopped. With nothing drawn
// at all, the direction falls back to (1, 0).
INSTANTIATE_TEST_SUITE_P(Paths, PathSpecEndEntryTest,
                         ::testing::Values(EndCase{"M 0 0 L 10 0 M 5 5", 5, 5, 1, 0},
                                           EndCase{"M 0 0 L 10 0 Z", 10, 0, 1, 0}, EndCase{"M 3 3", 3, 3, 1, 0}));

TEST(PathSpecPointTest, distancesOutsideThePathClampToItsEnds)
{
    PathSpec::Table t;
    // Two lines of 10 each: the jump between them has no length, so the total is 20 and distance
    // 10 belongs to both the end of the first and the start of the second.
    parsed("M 0 0 L 10 0 M 0 10 L 10 10").computeLength(0.01f, &t, nullptr);
    float x, y, dx, dy;
    PathSpec::getPointOnPath(-1, t, x, y, dx, dy);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    PathSpec::getPointOnPath(10, t, x, y, dx, dy); // the start of the second subpath
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 10.0f);
    // 25 is past the total of 20 and gives the end point with the direction of the last line.
    PathSpec::getPointOnPath(25, t, x, y, dx, dy);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(y, 10.0f);
    EXPECT_EQ(dx, 1.0f);
    PathSpec::getPointOnPath(15, t, x, y, dx, dy);
    EXPECT_NEAR(x, 5.0f, 1e-5f);
    EXPECT_NEAR(y, 10.0f, 1e-5f);
}

TEST(PathSpecPointTest, emptyTableWritesNothing)
{
    // The sevens are marks that no lookup here would produce; they must survive both calls.
    float x = 7, y = 7, dx = 7, dy = 7;
    PathSpec::getPointOnPath(1, PathSpec::Table(), x, y, dx, dy);
    float yy = 7;
    PathSpec::getYforX(1, PathSpec::Table(), yy);
    EXPECT_EQ(x, 7.0f);
    EXPECT_EQ(dy, 7.0f);
    EXPECT_EQ(yy, 7.0f);
}

struct ArcDirectionCase {
    const char* d;
    float startDX, startDY; // travel direction at the start of the arc
};

class PathSpecArcDirectionTest : public ::testing::TestWithParam<ArcDirectionCase> {};

// Motion with rotate="auto" reads these directions: they follow the travel for either sweep.
TEST_P(PathSpecArcDirectionTest, arcDirectionsFaceTheTravel)
{
    PathSpec::Table t;
    const float total = parsed(GetParam().d).computeLength(0.01f, &t, nullptr);
    float x, y, dx, dy;
    PathSpec::getPointOnPath(0, t, x, y, dx, dy);
    EXPECT_NEAR(dx, GetParam().startDX, 1e-4f);
    EXPECT_NEAR(dy, GetParam().startDY, 1e-4f);
    PathSpec::getPointOnPath(total, t, x, y, dx, dy);
    EXPECT_NEAR(dx, -GetParam().startDX, 1e-4f); // a half circle ends facing back
    EXPECT_NEAR(dy, -GetParam().startDY, 1e-4f);
    // Half-way round, the travel is parallel to the chord from (0, 0) to (100, 0), whichever side
    // the arc bulges to.
    PathSpec::getPointOnPath(total / 2, t, x, y, dx, dy);
    EXPECT_NEAR(dx, 1.0f, 1e-3f);
}

// The chord of 100 is the diameter of a circle of radius 50, so both arcs are exact half circles.
// Sweep 1 leaves the start upwards (negative y) and sweep 0 downwards.
INSTANTIATE_TEST_SUITE_P(Sweeps, PathSpecArcDirectionTest,
                         ::testing::Values(ArcDirectionCase{"M 0 0 A 50 50 0 0 1 100 0", 0, -1},
                                           ArcDirectionCase{"M 0 0 A 50 50 0 0 0 100 0", 0, 1}));

TEST(PathSpecYforXTest, straightLineGivesYEqualToX)
{
    PathSpec::Table t;
    PathSpec::Table byX;
    parsed("M 0 0 L 1 1").computeLength(0.01f, &t, nullptr);
    // Keying by start x needs x to grow along the path, since pieces with the same start x would
    // replace each other. The end entry starts at x = 1 and so closes the range for the last
    // lookup.
    for (const auto& [key, seg] : t)
        byX[seg.startX] = seg;
    for (float x : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
        float y = -1;
        PathSpec::getYforX(x, byX, y);
        EXPECT_NEAR(y, x, 1e-6f);
    }
}

TEST(PathSpecYforXTest, keySplineTableFollowsTheCurve)
{
    // The ease-in-out key spline 0.42 0 0.58 1 as its table is built: the cubic from (0, 0) to
    // (1, 1) re-keyed by start x.
    PathSpec p;
    p.moveTo(0, 0);
    // curveTo takes the end point first and the two control points after it.
    p.curveTo(1, 1, 0.42f, 0, 0.58f, 1);
    PathSpec::Table t, byX;
    p.computeLength(0.02f, &t, nullptr);
    for (const auto& [key, seg] : t)
        byX[seg.startX] = seg;
    float y = -1;
    PathSpec::getYforX(0.5f, byX, y);
    EXPECT_NEAR(y, 0.5f, 1e-3f); // symmetric curve
    PathSpec::getYforX(0.1f, byX, y);
    // The curve starts flat, so y is still about 0.02 at x = 0.1, where a straight line would give
    // 0.1.
    EXPECT_NEAR(y, 0.0195f, 5e-3f);
}

// With no tolerance every curve is cut to the full depth of 65,536 pieces; forty of them would
// pass the piece limit, where the table stops growing and the length stays close.
TEST(PathSpecLengthTest, curvesStopBeingCutAtThePieceLimit)
{
    std::string d = "M 0 0";
    for (int i = 0; i < 40; ++i)
        d += " c 10 30 20 -30 30 0";
    const PathSpec p = parsed(d.c_str());
    PathSpec::Table t;
    const float length = p.computeLength(0, &t, nullptr);
    // The extra one is the end entry.
    EXPECT_LE(t.size(), svg::kMaxPathPieces + 1);
    // Guards the test itself: a table far below the limit would mean that the cutting had never
    // come near it.
    EXPECT_GT(t.size(), svg::kMaxPathPieces / 2);
    // Measured again with the usual tolerance, the length must agree to 1 %, so reaching the limit
    // must not drop the rest of the path.
    EXPECT_NEAR(length, p.computeLength(0.01f, nullptr, nullptr), 0.01f * length);
}

} // namespace
