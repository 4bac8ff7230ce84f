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

// Long self-crossing paths stroked for seconds a frame: past the limit of one path, or of all
// paths of the document, a path draws nothing and the others still draw.
TEST_F(PathTest, aPathPastTheSegmentLimitsDrawsNothingAndTheOthersDraw)
{
    const std::string tooLong = segments(int(kMaxPathSegments));
    auto* root = make<Locatable>("g", {});
    auto* refused = make<Path>("path", {{"d", tooLong.c_str()}, {"stroke", "red"}}, root);
    const std::string share = segments(int(kMaxDocumentPathSegments / 4) - 2);
    std::vector<Path*> shares;
    for (int i = 0; i < 5; ++i)
        shares.push_back(make<Path>("path", {{"d", share.c_str()}, {"stroke", "red"}}, root));
    auto* small = make<Path>("path", {{"d", "M 0 0 L 10 10"}, {"stroke", "red"}}, root);
    EXPECT_TRUE(refused->pathAt(at(0)).isEmpty());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(shares[i]->pathAt(at(0)).isEmpty()) << i;
    EXPECT_TRUE(shares[4]->pathAt(at(0)).isEmpty()); // past the document's budget
    EXPECT_FALSE(small->pathAt(at(0)).isEmpty());
    EXPECT_LE(m_oDoc.pathSegments(), kMaxDocumentPathSegments);
    frame(small, 0);
    EXPECT_EQ(m_oCtx.calls().size(), 1u);

    // A path that goes gives its share back.
    root->removeChild(shares[0], nullptr, at(0));
    auto* later = make<Path>("path", {{"d", share.c_str()}, {"stroke", "red"}}, root);
    EXPECT_FALSE(later->pathAt(at(0)).isEmpty());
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
