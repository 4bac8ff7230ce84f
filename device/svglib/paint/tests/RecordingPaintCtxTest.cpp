#include "device/svglib/paint/testing/RecordingPaintCtx.h"

#include <gtest/gtest.h>

#include <memory>

using svg::Matrix;
using svg::PathSpec;
using svg::RecordingPaintCtx;

namespace {

struct HitCase {
    const char* name;
    svg::InTest test;
    const char* d; // path data; empty for the canvas circle of radius 10 round (50, 50)
    Matrix ctm;
    float x, y;
    // When set, x and y are device coordinates and are held against the path after ctm; otherwise
    // they are in the path's own user space.
    bool device;
    int fillRule;
    bool hit;
};

PathSpec pathOf(const char* d)
{
    if (!*d)
        return PathSpec::Circle(50, 50, 10);
    PathSpec p;
    // A fatal assertion needs a function returning void, so a path that does not parse is reported
    // here and the test goes on with it.
    EXPECT_TRUE(p.parse(d));
    return p;
}

class RecordingHitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(RecordingHitTest, answersGeometrically)
{
    const HitCase& c = GetParam();
    RecordingPaintCtx ctx;
    svg::Properties::PaintParams params;
    params.fillRule = c.fillRule;
    // Both paints are solid, so a test for painted parts may hit either the fill or the stroke.
    params.fill.type = svg::PaintServer::SOLID;
    params.stroke.type = svg::PaintServer::SOLID;
    // Reaches one unit to each side of the outline: the right edge at 30 covers 29 to 31, which
    // takes in 30.5 but not the middle at 20.
    params.strokeWidth = 2;
    EXPECT_EQ(ctx.isPointIn(c.test, c.ctm, pathOf(c.d), params, c.x, c.y, svg::ClipList(), c.device), c.hit);
    ASSERT_EQ(ctx.calls().size(), 1u);
    EXPECT_EQ(ctx.calls()[0].op, "isPointIn");
}

const char* kSquare = "M 10 10 L 30 10 L 30 30 L 10 30 Z";
// Both squares run in the same direction, so the winding number inside the inner one is 2: nonzero
// fills it, even-odd leaves it open.
const char* kNested = "M 0 0 L 40 0 L 40 40 L 0 40 Z M 10 10 L 30 10 L 30 30 L 10 30 Z";

// The point (58, 58) lies in the circle's box but about 11.3 from its centre, beyond the radius of
// 10. Under the doubling matrix the square covers 20 to 60 on the device, so device point (50, 50)
// hits, while (15, 15) misses although it is inside the unmapped square. The bounding box is half
// open: its left and top edges count, its right edge does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingHitTest,
    ::testing::Values(
        HitCase{"fillInside", svg::InTestFill, kSquare, Matrix::identity, 20, 20, false, 0, true},
        HitCase{"fillOutside", svg::InTestFill, kSquare, Matrix::identity, 35, 20, false, 0, false},
        HitCase{"strokeOnTheEdge", svg::InTestStroke, kSquare, Matrix::identity, 30.5f, 20, false, 0, true},
        HitCase{"strokeMissesTheMiddle", svg::InTestStroke, kSquare, Matrix::identity, 20, 20, false, 0, false},
        HitCase{"nonzeroFillsTheHole", svg::InTestFill, kNested, Matrix::identity, 20, 20, false, 0, true},
        HitCase{"evenoddLeavesTheHole", svg::InTestFill, kNested, Matrix::identity, 20, 20, false, 1, false},
        HitCase{"circle", svg::InTestFill, "", Matrix::identity, 57, 50, false, 0, true},
        HitCase{"circleCorner", svg::InTestFill, "", Matrix::identity, 58, 58, false, 0, false},
        HitCase{"userPointThroughTheMatrix", svg::InTestFill, kSquare, Matrix(2, 0, 0, 2, 0, 0), 20, 20, false, 0,
                true},
        HitCase{"devicePointAgainstTheMappedPath", svg::InTestFill, kSquare, Matrix(2, 0, 0, 2, 0, 0), 50, 50, true, 0,
                true},
        HitCase{"devicePointOutsideTheMappedPath", svg::InTestFill, kSquare, Matrix(2, 0, 0, 2, 0, 0), 15, 15, true, 0,
                false},
        HitCase{"boxLeftEdgeIn", svg::InTestBoundingBox, kSquare, Matrix::identity, 10, 10, false, 0, true},
        HitCase{"boxRightEdgeOut", svg::InTestBoundingBox, kSquare, Matrix::identity, 30, 20, false, 0, false},
        HitCase{"noneNeverHits", svg::InTestNone, kSquare, Matrix::identity, 20, 20, false, 0, false},
        HitCase{"paintedFill", svg::InTestPainted, kSquare, Matrix::identity, 20, 20, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingPaintCtxTest, paintedSkipsAFillOfNone)
{
    RecordingPaintCtx ctx;
    svg::Properties::PaintParams params;
    params.fill.type = svg::PaintServer::NONE;
    params.stroke.type = svg::PaintServer::SOLID;
    params.strokeWidth = 2;
    const PathSpec square = pathOf(kSquare);
    // The middle is covered only by the fill, which paints nothing here. The next point lies on
    // the left edge, where the stroke does paint.
    EXPECT_FALSE(ctx.isPointIn(svg::InTestPainted, Matrix::identity, square, params, 20, 20, svg::ClipList(), false));
    EXPECT_TRUE(ctx.isPointIn(svg::InTestPainted, Matrix::identity, square, params, 10, 20, svg::ClipList(), false));
    // Asks about the shape alone, so the same middle point hits although the fill is none.
    EXPECT_TRUE(
        ctx.isPointIn(svg::InTestFillOrStroke, Matrix::identity, square, params, 20, 20, svg::ClipList(), false));
}

TEST(RecordingPaintCtxTest, recordsMatrixClipAndParameters)
{
    RecordingPaintCtx ctx(100, 100);
    svg::Properties::PaintParams params;
    params.fillOpacity = 0.25f;
    svg::ClipList clips;
    // Reaches below the 100 high area on purpose: the recorded clip is the intersection and ends
    // at 100.
    clips.append(svg::Region{10, 10, 50, 200});
    ctx.fill(Matrix(1, 0, 0, 1, 5, 6), PathSpec::Rect(0, 0, 10, 10), params, 0.5f, clips);
    // The last argument asks for no clipping, so the list is passed but must not show in the
    // recorded clip.
    ctx.fillAndStroke(Matrix::identity, PathSpec::Rect(0, 0, 10, 10), params, 1, clips, true);
    ASSERT_EQ(ctx.calls().size(), 2u);
    const auto& fill = ctx.calls()[0];
    EXPECT_EQ(fill.op, "fill");
    EXPECT_EQ(fill.ctm, Matrix(1, 0, 0, 1, 5, 6));
    EXPECT_EQ(fill.clip, (svg::Region{10, 10, 50, 100}));
    // The paint's own opacity and that of the call are recorded side by side, not multiplied into
    // 0.125.
    EXPECT_EQ(fill.params.fillOpacity, 0.25f);
    EXPECT_EQ(fill.opacity, 0.5f);
    float x, y, w, h;
    EXPECT_TRUE(fill.path.isRect(x, y, w, h));
    EXPECT_EQ(ctx.calls()[1].clip, (svg::Region{0, 0, 100, 100})); // unclipped: only the area
}

TEST(RecordingPaintCtxTest, similarContextsAreRecordingChildrenCountedOnTheRoot)
{
    RecordingPaintCtx root(100, 100);
    // Leaves no entry either: the single recorded call found on the root below belongs to the
    // child.
    EXPECT_EQ(root.createSimilar(svg::PaintCtx::UsageScene, 30, 20, svg::SurfaceA8, 5, 6), nullptr); // no device
    root.setRecordsSimilar(true);
    std::unique_ptr<svg::PaintCtx> child(root.createSimilar(svg::PaintCtx::UsageScene, 30, 20, svg::SurfaceA8, 5, 6));
    ASSERT_TRUE(child);
    auto* recording = dynamic_cast<RecordingPaintCtx*>(child.get());
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(child->getType(), svg::SurfaceA8);
    std::unique_ptr<svg::PaintCtx> grandchild(
        child->createSimilar(svg::PaintCtx::UsageRaster, 4, 4, svg::SurfaceARGB, 0, 0));
    // The grandchild is counted here too, although it was made from the child.
    EXPECT_EQ(root.similarCount(), 2);
    ASSERT_EQ(root.calls().size(), 1u);
    EXPECT_EQ(root.calls()[0].op, "createSimilar");
    // The position and size become edges: 5 + 30 = 35 and 6 + 20 = 26.
    EXPECT_EQ(root.calls()[0].rect, (svg::Region{5, 6, 35, 26}));
    ASSERT_EQ(recording->calls().size(), 1u); // the child's own call stays with the child
}

TEST(RecordingPaintCtxTest, filterSlotsAreRecordedAndAnswerNoSurface)
{
    RecordingPaintCtx ctx(100, 100);
    svg::Region result;
    float resultOpacity = 1;
    const float matrix[4][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};
    const float k[4] = {0, 1, 1, 0};
    const svg::Region area{1, 2, 30, 40}, clip{0, 0, 50, 50};
    // The inputs may be null here because the recording context paints nothing; it notes the call
    // and returns false.
    EXPECT_FALSE(ctx.filterGaussian(0, 0, nullptr, area, 2, 2, result, false));
    EXPECT_FALSE(ctx.filterComposition(clip, svg::SurfaceARGB, svg::Properties::Xor, 0, 0, nullptr, area,
                                       svg::ColorSpec(), 0.5f, 0, 0, nullptr, area, svg::ColorSpec(), 1, result,
                                       resultOpacity));
    EXPECT_FALSE(ctx.filterColorMatrix(0, 0, nullptr, area, matrix));
    EXPECT_FALSE(ctx.filterArithmetic(clip, k, 0, 0, nullptr, area, svg::ColorSpec(), 1, 0, 0, nullptr, area,
                                      svg::ColorSpec(), 1, result));
    EXPECT_FALSE(ctx.filterColorSpace(0, 0, nullptr, area, true));
    const char* ops[] = {"filterGaussian", "filterComposition", "filterColorMatrix", "filterArithmetic",
                         "filterColorSpace"};
    ASSERT_EQ(ctx.calls().size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(ctx.calls()[i].op, ops[i]);
    // The blur records the area of its input, whereas the two filters that combine a pair of
    // inputs record the clip they were given.
    EXPECT_EQ(ctx.calls()[0].rect, area);
    EXPECT_EQ(ctx.calls()[1].rect, clip);
    EXPECT_EQ(ctx.calls()[1].op2, svg::Properties::Xor);
    // This is the opacity of the first input; the second was passed with 1.
    EXPECT_EQ(ctx.calls()[1].opacity, 0.5f);
    EXPECT_EQ(ctx.calls()[3].rect, clip);
}

} // namespace
