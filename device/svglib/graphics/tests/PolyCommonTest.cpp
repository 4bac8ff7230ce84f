/*
 * Builds polygon and polyline elements from attribute text and checks how one point list drives
 * painting, the box, hit tests and string traits. Tests that paint go through the fixture's
 * `frame()`, which updates and then paints into the recording context. The others ask the element
 * directly, so no paint is needed before a box or a trait can be read.
 */
#include "device/svglib/graphics/PolyCommon.h"

#include "device/svglib/graphics/tests/ShapeFixture.h"

namespace {

using namespace svg;
using namespace svg::shapetest;

class PolyCommonTest : public ShapeFixture {};

TEST_F(PolyCommonTest, closesPolygonsButNotPolylines)
{
    frame(make("polygon", {{"points", "10,10 50,10 50,50"}, {"fill", "red"}}), 0);
    frame(make("polyline", {{"points", "10,10 50,10 50,50"}, {"fill", "red"}}), 0);
    ASSERT_EQ(m_oCtx.calls().size(), 2u);
    EXPECT_EQ(m_oCtx.calls()[0].path, PathSpec::Polygon(CoordListSpec{10, 10, 50, 10, 50, 50}));
    EXPECT_EQ(m_oCtx.calls()[1].path, PathSpec::Polyline(CoordListSpec{10, 10, 50, 10, 50, 50}));
}

struct OddCase {
    const char* points;
    bool drawn;
};

class PolyCommonPointsTest : public PolyCommonTest, public ::testing::WithParamInterface<OddCase> {};

// Paint, box and hit test agree: an element that draws nothing takes no clicks either.
TEST_P(PolyCommonPointsTest, paintsBoxesAndHitsOnlyCompletePairLists)
{
    const OddCase& c = GetParam();
    // The probe point 20,12 lies inside the triangle: at x = 20 it spans y from 10 to 20. A list
    // of seven numbers draws nothing at all, rather than dropping the last one.
    auto* p = make<PolyCommon>("polygon", {{"points", c.points}, {"fill", "red"}});
    frame(p, 0);
    EXPECT_EQ(!m_oCtx.calls().empty(), c.drawn);
    float x0, y0, x1, y1;
    EXPECT_EQ(p->getBoundingBox(Matrix(), false, x0, y0, x1, y1, nullptr, at(0)), c.drawn);
    EXPECT_EQ(p->isPointIn(&m_oCtx, InTestFill, 20, 12, nullptr, at(0)), c.drawn);
    EXPECT_EQ(p->isPointerEventsTarget(&m_oCtx, 20, 12, nullptr, at(0)), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Lists, PolyCommonPointsTest,
                         ::testing::Values(OddCase{"10,10 50,10 50,50", true}, OddCase{"10,10 50,10 50,50 7", false},
                                           OddCase{"10", false}, OddCase{"10,10 50,,10", false},
                                           OddCase{"", false}));

TEST_F(PolyCommonTest, keepsThePointsOnInheritAndRefusesBadTraitText)
{
    auto* p = make<PolyCommon>("polyline", {{"points", "inherit"}});
    std::string text;
    EXPECT_EQ(p->getStringTrait(0, true, at(0), text), 0);
    EXPECT_EQ(text, ""); // no points: the empty text
    EXPECT_EQ(p->setStringTrait(0, "1,2 3,4", nullptr), 0);
    // A refused text answers 15 and leaves the earlier list in place, which the read below shows.
    EXPECT_EQ(p->setStringTrait(0, "1,,2", nullptr), 15);
    EXPECT_EQ(p->getStringTrait(0, false, at(0), text), 0);
    EXPECT_EQ(text, "1.0000, 2.0000, 3.0000, 4.0000");
    EXPECT_EQ(p->getStringTrait(1, false, at(0), text), 9);
}

TEST_F(PolyCommonTest, widensTheBoxByTheFullStrokeWidth)
{
    auto* p = make<PolyCommon>("polyline", {{"points", "0,0 10,10"}, {"stroke", "red"}, {"stroke-width", "2"}});
    float x0, y0, x1, y1;
    // The line spans 0 to 10. Widened by 2 on each side and scaled by 3 it spans -6 to 36; half
    // the stroke width would give -3 to 33.
    ASSERT_TRUE(p->getBoundingBox(Matrix(3, 0, 0, 3, 0, 0), true, x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_FLOAT_EQ(x0, -6);
    EXPECT_FLOAT_EQ(x1, 36);
    ASSERT_TRUE(p->getBoundingBox(Matrix(3, 0, 0, 3, 0, 0), false, x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_FLOAT_EQ(x0, 0);
}

TEST_F(PolyCommonTest, seesChangedPointsAfterItsLastPaint)
{
    auto* p = make<PolyCommon>("polygon", {{"points", "0,0 10,0 10,10"}, {"fill", "red"}});
    frame(p, 0);
    p->applyAnimationAfter(at(40), nullptr);
    EXPECT_FALSE(p->frame().geometryChanged);
    p->setStringTrait(0, "0,0 20,0 20,20", nullptr);
    p->applyAnimationAfter(at(80), nullptr);
    EXPECT_TRUE(p->frame().geometryChanged);
}

} // namespace
