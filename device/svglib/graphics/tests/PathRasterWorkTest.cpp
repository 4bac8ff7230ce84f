#include "device/svglib/graphics/PathRasterWork.h"

#include "device/svglib/graphics/GraphicsLimits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using svg::Matrix;
using svg::PathSpec;
using svg::RasterWork;

namespace {

PathSpec parsed(const std::string& d)
{
    PathSpec p;
    EXPECT_TRUE(p.parse(d.c_str())) << d;
    return p;
}

RasterWork workOf(const std::string& d, int height = 100, float half = 0, const Matrix& m = Matrix::identity)
{
    PathSpec p = parsed(d);
    return svg::estimateRasterWork(p, p.commands().size(), m, height, half, INT64_MAX);
}

// Segments between pseudo-random points of a 640 x 360 frame: each crosses many others.
std::string crossing(int segments)
{
    std::string d = "M 320 180";
    uint32_t seed = 5;
    for (int i = 1; i < segments; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned x = (seed >> 8) % 640;
        seed = seed * 1103515245u + 12345u;
        d += " L " + std::to_string(x) + " " + std::to_string((seed >> 8) % 360);
    }
    return d;
}

} // namespace

TEST(PathRasterWorkTest, countsTheRowsSegmentsCoverAndTheirCrossings)
{
    struct Case {
        const char* name;
        std::string d;
        int64_t rows, crossings;
    } cases[] = {
        // Two diagonals cross once, inside row 5; each covers 11 rows and counts one more.
        {"an X", "M 0 0 L 10 11 M 10 0 L 0 11", 24, 1},
        {"two parallels", "M 0 0 L 10 10 M 5 0 L 15 10", 22, 0},
        // A horizontal segment covers the row it lies on.
        {"a horizontal line", "M 0 5.5 L 50 5.5", 2, 0},
        {"outside the rows", "M 0 -50 L 10 -20 M 0 200 L 5 300", 2, 0},
        // The closing segment goes back to the start; the flat side on a row's edge covers none.
        {"a closed triangle", "M 0 0 L 10 10 L 20 10 Z", 11 + 1 + 11, 0},
        // Segments that share their rows but meet only at their ends do not cross.
        {"a zigzag that never crosses", "M 0 0 L 50 1 L 0 2 L 50 3 L 0 4", 4 * 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterWork w = workOf(c.d);
        EXPECT_EQ(w.rows, c.rows);
        EXPECT_EQ(w.crossings, c.crossings);
    }
}

TEST(PathRasterWorkTest, theStrokeWidthAndTheDeviceMatrixWidenWhatIsCovered)
{
    EXPECT_EQ(workOf("M 0 10 L 50 10", 100, 2).rows, 1 + 4);
    EXPECT_EQ(workOf("M 0 0 L 10 10", 100, 0, Matrix(1, 0, 0, 3, 0, 0)).rows, 1 + 30);
    // The target has 20 rows: the rest of a tall segment costs nothing.
    EXPECT_EQ(workOf("M 0 0 L 0 1000", 20).rows, 1 + 20);
}

TEST(PathRasterWorkTest, aPathWithAPointThatIsNotFiniteCountsNothing)
{
    PathSpec p;
    p.moveTo(0, 0);
    p.lineTo(std::numeric_limits<float>::infinity(), 10);
    p.lineTo(std::numeric_limits<float>::quiet_NaN(), 20);
    const RasterWork w = svg::estimateRasterWork(p, 3, Matrix::identity, 100, 1, INT64_MAX);
    EXPECT_EQ(w.total(), 0);
}

// What the engine draws of a hostile path: its first commands within the budget, the estimate of
// which agrees; a path within it is kept whole.
TEST(PathRasterWorkTest, keepsTheLongestFirstPartWithinTheBudget)
{
    const PathSpec hostile = parsed(crossing(20000));
    RasterWork whole;
    const size_t keep =
        svg::commandsWithinRasterWork(hostile, Matrix::identity, 360, 0.5f, svg::kMaxPathRasterWork, &whole);
    EXPECT_GT(whole.total(), svg::kMaxPathRasterWork);
    EXPECT_GT(keep, 1000u);
    EXPECT_LT(keep, hostile.commands().size());
    EXPECT_LE(svg::estimateRasterWork(hostile, keep, Matrix::identity, 360, 0.5f, INT64_MAX).total(),
              svg::kMaxPathRasterWork);
    // A little more would not fit as well (the cut is not far from the bound).
    EXPECT_GT(svg::estimateRasterWork(hostile, keep * 3 / 2, Matrix::identity, 360, 0.5f, INT64_MAX).total(),
              svg::kMaxPathRasterWork);

    const PathSpec small = parsed(crossing(500));
    EXPECT_EQ(svg::commandsWithinRasterWork(small, Matrix::identity, 360, 0.5f, svg::kMaxPathRasterWork),
              small.commands().size());
}
