#include "device/svglib/graphics/Path.h"

#include "device/svglib/graphics/GraphicsLimits.h"
#include "device/svglib/graphics/tests/ShapeFixture.h"

#include <string>
#include <vector>

namespace {

using namespace svg;
using namespace svg::shapetest;

class PathTest : public ShapeFixture {};

struct DCase {
    const char* d;
    bool drawn;
};

class PathDataTest : public PathTest, public ::testing::WithParamInterface<DCase> {};

TEST_P(PathDataTest, drawsNothingWhenThePathDataHasAnError)
{
    const DCase& c = GetParam();
    auto* p = make<Path>("path", {{"d", c.d}, {"fill", "red"}});
    frame(p, 0);
    EXPECT_EQ(m_oCtx.calls().size(), c.drawn ? 1u : 0u) << c.d;
    float x0, y0, x1, y1;
    EXPECT_EQ(p->getBoundingBox(Matrix(), false, x0, y0, x1, y1, nullptr, at(0)), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Data, PathDataTest,
                         ::testing::Values(DCase{"M 0 0 L 10 10 L 5", false}, DCase{"M 0 0 L 10 10 Z", true},
                                           DCase{"M10 10 h 20 v 20 a 5 5 0 0 1 -5 5 z", true}, DCase{"", false},
                                           DCase{"inherit", false}, DCase{"L 10 10", false}));

std::string segments(int n)
{
    std::string d = "M 0 0";
    for (int i = 0; i < n; ++i)
        d += i % 2 ? " L 0 100" : " L 100 1";
    return d;
}

// A 4K map or a traced picture holds paths of hundreds of thousands of segments. Past the
// bound of one path, or past what the document's other paths leave, a path keeps its first
// segments and draws them; the other paths still draw.
TEST_F(PathTest, aPathPastTheSegmentLimitsDrawsItsFirstSegmentsAndTheOthersDraw)
{
    const std::string tooLong = segments(int(kMaxPathSegments) + 10);
    auto* root = make<Locatable>("g", {});
    auto* cut = make<Path>("path", {{"d", tooLong.c_str()}, {"stroke", "red"}}, root);
    const PathSpec& kept = cut->pathAt(at(0));
    ASSERT_EQ(kept.commands().size(), kMaxPathSegments);
    EXPECT_EQ(kept.coordinates().size(), 2 * kMaxPathSegments);
    // The last command kept is line number kMaxPathSegments - 2 of the text (the move comes first).
    EXPECT_FLOAT_EQ(kept.coordinates()[2 * kMaxPathSegments - 2], (kMaxPathSegments - 2) % 2 ? 0.0f : 100.0f);
    const int64_t share = (kMaxDocumentPathSegments - int64_t(kMaxPathSegments)) / 3;
    const std::string third = segments(int(share) - 1);
    std::vector<Path*> shares;
    for (int i = 0; i < 3; ++i)
        shares.push_back(make<Path>("path", {{"d", third.c_str()}, {"stroke", "red"}}, root));
    const std::string more = segments(int(share) - 1);
    auto* over = make<Path>("path", {{"d", more.c_str()}, {"stroke", "red"}}, root);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(int64_t(shares[i]->pathAt(at(0)).commands().size()), share) << i;
    // What the document's budget leaves: the rest of its share.
    const int64_t left = kMaxDocumentPathSegments - int64_t(kMaxPathSegments) - 3 * share;
    EXPECT_EQ(int64_t(over->pathAt(at(0)).commands().size()), left);
    auto* small = make<Path>("path", {{"d", "M 0 0 L 10 10"}, {"stroke", "red"}}, root);
    EXPECT_TRUE(small->pathAt(at(0)).isEmpty()); // nothing left in the budget
    EXPECT_EQ(m_oDoc.pathSegments(), kMaxDocumentPathSegments);
    frame(cut, 0);
    EXPECT_EQ(m_oCtx.calls().size(), 1u);

    // A path that goes gives its share back.
    root->removeChild(shares[0], nullptr, at(0));
    auto* later = make<Path>("path", {{"d", "M 0 0 L 10 10"}, {"stroke", "red"}}, root);
    EXPECT_EQ(later->pathAt(at(0)).commands().size(), 2u);
}

// A script that writes a long path gets it cut at the same bound.
TEST_F(PathTest, aPathWrittenByATraitIsCutAtTheBound)
{
    auto* p = make<Path>("path", {{"d", "M 0 0 L 1 1"}});
    PathSpec longOne;
    ASSERT_TRUE(longOne.parse(segments(int(kMaxPathSegments) + 5).c_str()));
    EXPECT_EQ(p->setPathTrait(0, longOne, &m_oDoc), 0);
    EXPECT_EQ(p->pathAt(at(0)).commands().size(), kMaxPathSegments);
    EXPECT_EQ(m_oDoc.pathSegments(), int64_t(kMaxPathSegments));
}

TEST_F(PathTest, keepsPathLengthNonNegative)
{
    auto* p = make<Path>("path", {{"pathLength", "-4"}});
    float v = 1;
    EXPECT_EQ(p->getNumberTrait(1, false, at(0), v), 0);
    EXPECT_FLOAT_EQ(v, 0);
    EXPECT_EQ(p->setNumberTrait(1, -1, nullptr), 15);
    EXPECT_EQ(p->setNumberTrait(1, 12, nullptr), 0);
    EXPECT_EQ(p->getNumberTrait(0, false, at(0), v), 9);
}

TEST_F(PathTest, hitsItsFillThroughThePaintContext)
{
    auto* p = make<Path>("path", {{"d", "M 0 0 H 40 V 40 H 0 Z"}, {"fill", "red"}});
    p->applyAnimationAfter(at(0), nullptr);
    EXPECT_TRUE(p->isPointerEventsTarget(&m_oCtx, 20, 20, nullptr, at(0)));
    EXPECT_FALSE(p->isPointerEventsTarget(&m_oCtx, 60, 20, nullptr, at(0)));
}

TEST_F(PathTest, seesAChangedPathAfterItsLastPaint)
{
    auto* p = make<Path>("path", {{"d", "M 0 0 L 10 10"}, {"stroke", "red"}});
    frame(p, 0);
    p->applyAnimationAfter(at(40), nullptr);
    EXPECT_FALSE(p->frame().geometryChanged);
    PathSpec other;
    ASSERT_TRUE(other.parse("M 0 0 L 20 20"));
    EXPECT_EQ(p->setPathTrait(0, other, nullptr), 0);
    p->applyAnimationAfter(at(80), nullptr);
    EXPECT_TRUE(p->frame().geometryChanged);
}

} // namespace
